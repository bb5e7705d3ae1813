// The file browser's dialog state, actions and per-frame update with its
// worker thread, headless: the test thread is the UI thread, reads are
// awaited by joining their worker, and a hook on the reading thread holds a
// read at its first entry.
#include <filesystem>
#include <future>
#include <list>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "file_browser_internal.hpp"
#include "dialog_result.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvakui/runtime/program.hpp"

namespace {

namespace file = tolvakui::file;
namespace fs = std::filesystem;
using Paths = std::list<fs::path>;
using tolvakui::UiLock;

file::Browser& state() { return file::detail::browser(); }

// Runs frames until no read is under way.
void settle() {
    file::update_file_dialog();
    while (state().scan) {
        state().scan->worker.join();
        file::update_file_dialog();
    }
}

// Holds the first read that starts at its first entry, on the reading
// thread, until released; later reads pass.
class HeldRead {
public:
    HeldRead() {
        file::detail::set_read_entry_hook([this] {
            if (!held_) {
                held_ = true;
                entered_.set_value();
                released_.wait();
            }
        });
    }
    // The read may still be running: it is let go, stopped and joined first.
    ~HeldRead() {
        if (!released_set_) {
            release();
        }
        file::shutdown_file_dialog();
        file::detail::set_read_entry_hook({});
    }
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;
    void wait_until_held() { entered_.get_future().wait(); }
    void release() {
        released_set_ = true;
        release_.set_value();
    }

private:
    bool held_ = false; // the reading threads' alone
    bool released_set_ = false;
    std::promise<void> entered_, release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

using Result = tolvakui::file::test::DialogResult;

class FileBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.z64", "a.z64", "notes.txt"}) {
            jorvo_test::write_text(tree / name, "x");
        }
        fs::create_directory(tree / "sub");
        fs::create_directory(tree / "other");
        jorvo_test::write_text(tree / "other/c.z64", "x");
    }
    // The browser's context goes as the UI's deinit takes it (there is no
    // UI here): its elements are destroyed with their context open.
    void TearDown() override {
        file::shutdown_file_dialog();
        tolvakui::destroy_all_contexts();
        file::detail::set_read_entry_hook({});
        file::detail::set_thread_starter({});
    }

    void open_one(Result& result) { tolvakui::file::test::open_rom_dialog(result); }
    void open_many(Result& result) { tolvakui::file::test::open_files_dialog(result); }

    jorvo_test::TempFolder tree{"browser"};
    fs::path folder = fs::canonical(tree.path());
};

TEST_F(FileBrowser, OneFileDialogRefusesASecondAndDeliversTheChoiceOnce) {
    Result first, second;
    open_one(first);
    EXPECT_TRUE(state().is_open);
    EXPECT_EQ(state().title, "Load ROM");
    // The first dialog starts in the installation folder.
    EXPECT_EQ(state().pending_path, std::optional<fs::path>{tolvakui::file::get_install_path()});
    file::detail::navigate(tree.path());
    settle();
    EXPECT_EQ(state().listing.folder, folder);
    ASSERT_EQ(state().listing.entries.size(), 4u); // other, sub, a.z64, b.z64

    open_one(second);
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.chosen);
    EXPECT_TRUE(second.paths.empty());
    EXPECT_TRUE(state().is_open);

    file::detail::choose(folder / "a.z64");
    EXPECT_EQ(first.calls, 0);
    file::update_file_dialog();
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.chosen);
    EXPECT_EQ(first.paths, Paths{folder / "a.z64"});
    EXPECT_FALSE(state().is_open);
    file::update_file_dialog();
    EXPECT_EQ(first.calls, 1);
}

TEST_F(FileBrowser, ACallbackThatOpensTheNextDialog) {
    Result next;
    int calls = 0;
    fs::path delivered;
    // The callback gets the hold it runs under and opens the next dialog
    // with it.
    {
        const UiLock lock;
        file::open_file_dialog_locked(lock,
                                      [&](const UiLock& held, bool chosen, const fs::path& path) {
                                          calls++;
                                          EXPECT_TRUE(chosen);
                                          EXPECT_EQ(&held, &UiLock::held());
                                          delivered = path;
                                          file::open_file_dialog_locked(
                                              held, [&next](const UiLock&, bool, const fs::path&) { next.calls++; },
                                              {"Load ROM", {".z64"}});
                                      },
                                      {"Load ROM", {".z64"}});
    }
    file::detail::navigate(tree.path());
    settle();
    file::detail::choose(folder / "b.z64");
    file::update_file_dialog();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(delivered, folder / "b.z64");
    EXPECT_TRUE(state().is_open);
    EXPECT_EQ(state().pending_path, std::optional<fs::path>{folder});
    file::update_file_dialog();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(next.calls, 0);
}

TEST_F(FileBrowser, GoingToAFileOfTheFilterChoosesIt) {
    Result result;
    open_one(result);
    file::detail::go((tree / "b.z64").string());
    settle();
    EXPECT_EQ(state().listing.folder, folder);
    EXPECT_TRUE(state().listing.entries.empty());
    EXPECT_EQ(result.calls, 0);
    file::update_file_dialog();
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, Paths{folder / "b.z64"});
}

TEST_F(FileBrowser, SeveralFilesInTheOrderChosen) {
    struct Case {
        const char* label;
        void (*finish)();
        bool chosen;
    };
    const Case cases[] = {
        {"Open selected", file::detail::open_selected, true},
        {"Cancel", file::detail::cancel, false},
    };
    for (const Case& c : cases) {
        Result result;
        open_many(result);
        EXPECT_EQ(state().title, "Select files") << c.label;
        EXPECT_TRUE(state().extensions.empty()) << c.label;
        file::detail::navigate(tree.path());
        settle();
        // Every extension is listed.
        EXPECT_EQ(state().listing.entries.size(), 5u) << c.label;
        file::detail::choose(folder / "b.z64");
        file::detail::choose(folder / "a.z64");
        file::detail::go("other");
        settle();
        file::detail::choose(folder / "other/c.z64");
        file::detail::choose(folder / "a.z64"); // chosen twice: unselected
        EXPECT_TRUE(state().needs_redraw || state().is_open) << c.label;
        c.finish();
        file::update_file_dialog();
        EXPECT_EQ(result.calls, 1) << c.label;
        EXPECT_EQ(result.chosen, c.chosen) << c.label;
        EXPECT_EQ(result.paths, (Paths{folder / "b.z64", folder / "other/c.z64"})) << c.label;
        EXPECT_FALSE(state().is_open) << c.label;
    }
    // Open selected with nothing chosen delivers false.
    Result empty;
    open_many(empty);
    file::detail::open_selected();
    file::update_file_dialog();
    EXPECT_EQ(empty.calls, 1);
    EXPECT_FALSE(empty.chosen);
}

TEST_F(FileBrowser, PagesAndPlaces) {
    EXPECT_EQ(file::detail::page_count(0), 1u);
    EXPECT_EQ(file::detail::page_count(10), 1u);
    EXPECT_EQ(file::detail::page_count(11), 2u);
    EXPECT_EQ(file::detail::page_count(50), 5u);
    EXPECT_EQ(file::detail::page_count(51), 6u);

    for (int i = 0; i < 8; ++i) {
        jorvo_test::write_text(tree / ("f" + std::to_string(i) + ".z64"), "x");
    }
    Result result;
    open_one(result);
    file::detail::navigate(tree.path());
    settle();
    ASSERT_EQ(state().listing.entries.size(), 12u);
    file::detail::previous_page();
    EXPECT_EQ(state().page, 0u);
    // Two presses of Next on the second-to-last page leave the last one.
    file::detail::next_page();
    file::detail::next_page();
    file::update_file_dialog();
    EXPECT_EQ(state().page, 1u);
    EXPECT_FALSE(state().needs_redraw);
    file::detail::previous_page();
    file::update_file_dialog();
    EXPECT_EQ(state().page, 0u);

    struct Place {
        const char* label;
        void (*press)();
        fs::path target;
    };
    const Place places[] = {
        {"Go with a relative text", [] { file::detail::go("sub/dir"); }, folder / "sub/dir"},
        {"Go with an absolute text", [] { file::detail::go("/run/media"); }, "/run/media"},
        {"Up", file::detail::up, folder.parent_path()},
        {"Game folder", file::detail::game_folder, file::get_install_path()},
    };
    for (const Place& place : places) {
        place.press();
        EXPECT_EQ(state().pending_path, std::optional<fs::path>{place.target}) << place.label;
        state().pending_path.reset();
    }
    file::detail::go("");
    EXPECT_FALSE(state().pending_path.has_value());
    state().listing.folder = "/";
    file::detail::up();
    EXPECT_EQ(state().pending_path, std::optional<fs::path>{"/"});
}

// A read held at its first entry is superseded by a newer navigation: it
// stops, its listing is never shown, and the newest location is read next.
TEST_F(FileBrowser, ASupersededReadIsDroppedAndTheNewestLocationRead) {
    HeldRead hold;
    Result result;
    open_one(result);
    file::detail::navigate(tree / "other");
    file::update_file_dialog();
    ASSERT_TRUE(state().scan);
    hold.wait_until_held();

    file::detail::navigate(tree / "sub");
    file::detail::navigate(tree.path());
    hold.release();
    state().scan->worker.join();
    file::update_file_dialog();
    // The held read is dropped; the newest location is being read.
    EXPECT_TRUE(state().listing.folder.empty());
    EXPECT_FALSE(state().pending_path.has_value());
    ASSERT_TRUE(state().scan);
    state().scan->worker.join();
    file::update_file_dialog();
    EXPECT_EQ(state().listing.folder, folder);
    EXPECT_EQ(state().listing.entries.size(), 4u);
    EXPECT_FALSE(state().scan);
}

// Closing does not wait for a read: the callback runs in the same frame.
TEST_F(FileBrowser, ClosingWhileAReadRunsDeliversAtOnce) {
    HeldRead hold;
    Result result;
    open_one(result);
    file::detail::navigate(tree.path());
    file::update_file_dialog();
    hold.wait_until_held();
    file::detail::cancel();
    file::update_file_dialog();
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.chosen);
    EXPECT_TRUE(result.paths.empty());
    EXPECT_TRUE(state().scan); // stopped, not joined
    hold.release();
}

TEST_F(FileBrowser, AThreadThatCannotStartLeavesNoRead) {
    Result result;
    open_one(result);
    file::detail::navigate(tree.path());
    settle();
    const std::size_t shown = state().listing.entries.size();
    file::detail::set_thread_starter([](std::function<void(std::stop_token)>) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    file::detail::navigate(tree / "other");
    file::update_file_dialog();
    EXPECT_FALSE(state().scan);
    EXPECT_FALSE(state().pending_path.has_value());
    EXPECT_EQ(state().listing.folder, folder);
    EXPECT_EQ(state().listing.entries.size(), shown);
    EXPECT_TRUE(state().is_open);
}

TEST_F(FileBrowser, ShutdownWithADialogOpenNeverCallsTheCallback) {
    Result result;
    open_one(result);
    file::detail::navigate(tree.path());
    file::update_file_dialog();
    file::shutdown_file_dialog();
    EXPECT_EQ(result.calls, 0);
    EXPECT_FALSE(state().is_open);
    EXPECT_FALSE(state().scan);
    EXPECT_EQ(state().context.slot_id, tolvakui::no_slot_id);
    EXPECT_EQ(state().title, "Select file");
    EXPECT_TRUE(state().listing.folder.empty());
    // While closed the update does nothing.
    file::update_file_dialog();
    EXPECT_EQ(result.calls, 0);
}

} // namespace
