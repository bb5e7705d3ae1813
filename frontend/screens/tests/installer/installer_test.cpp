// Dropped files installed through the UI runtime on a temporary
// configuration folder: what each kind of dropped file gives (texts in the
// prompt, files in the whole temporary root, contents against sha256sum of
// the source or of the archive entry), the overwrite prompt and its
// answers, and how finishing and cancelling treat the files already
// installed.
#include "tolvakui/screens/ui_mod_installer.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "installer_support.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "runtime_support.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using installer_test::Entry;
using installer_test::Root;
using installer_test::sha256_of;
using installer_test::sha256_of_entry;
using tolvakui::ButtonStyle;
using tolvakui::ModInstaller;
using tolvakui::detail::PromptCall;

const std::string loose_library_text = "The provided mod(s) must be installed without extracting the ZIP file(s). "
                                       "Please install the mod ZIP file(s) directly.";

// An installed file and where its bytes come from: a dropped file, or an
// entry of a dropped archive.
struct Content {
    std::string installed; // relative to the mods folder
    std::string dropped;   // relative to the drop folder
    std::string entry;     // empty: the dropped file itself
};

// One drop and all it should leave behind. Empty texts mean that no error prompt is shown. The
// tree is compared whole, so an unexpected file fails the row just as a missing one does.
struct DropRow {
    const char* label;
    // Writes the dropped files and whatever the mods folder holds before;
    // returns the drop in order.
    std::function<std::list<fs::path>(const Root&)> prepare;
    std::vector<std::string> texts; // "{drop}" stands for the drop folder
    std::vector<std::string> tree;  // the temporary root afterwards, as Root::tree gives it
    std::vector<Content> contents;
};

// The temporary root is known only at run time, so expected texts carry a marker instead. Only the
// first marker is replaced, and a text without one comes back unchanged.
std::string expand(std::string text, const Root& root) {
    const std::string marker = "{drop}";
    if (const std::size_t at = text.find(marker); at != std::string::npos) {
        text.replace(at, marker.size(), root.drop().string());
    }
    return text;
}

// Linux file systems commonly allow 255 bytes for one file name, so an entry of this name cannot
// be created there.
const std::string long_name = std::string(1020, 'n') + ".tkm"; // 1024 bytes

// Both game_id and id are "other", so the expected text "(other)" does not tell which of the two
// it quotes.
const std::string other_game_manifest =
    R"({"game_id": "other", "id": "other", "display_name": "Other", "version": "1.0.0", "authors": ["Tester"],)"
    R"( "minimum_tolvak_version": "0.1.0"})";

// Each row runs on a Root of its own. A row that expects a text also expects nothing newly
// installed: one refused file or entry keeps the rest of its drop out as well.
const std::vector<DropRow> drop_rows = {
    {"a good container",
     [](const Root& r) { return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))}; },
     {},
     {"app/", "app/mods/", "app/mods/Foo.tkm"},
     {{"Foo.tkm", "Foo.tkm", ""}}},
    {"a container named in capitals is a package",
     [](const Root& r) { return std::list<fs::path>{r.write(r.drop() / "Foo.TKM", r.container("foo", "Foo"))}; },
     {"No mods found in Foo.TKM."},
     {"app/", "app/mods/"},
     {}},
    {"a texture pack whose database is named in capitals",
     [](const Root& r) {
         // The database entry is found whatever its case, unlike the ".tkm" extension in the row
         // before, where capitals turn a container into a plain package.
         return std::list<fs::path>{r.zip(r.drop() / "Pack.xpk", {{"XELU.JSON", "{}"}, {"tex/0.png", "png"}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/Pack.xpk"},
     {{"Pack.xpk", "Pack.xpk", ""}}},
    {"a texture pack that holds a manifest is a mod",
     [](const Root& r) {
         // There is a manifest but no texture database in this archive, so the manifest alone must
         // be enough for an .xpk to be accepted.
         return std::list<fs::path>{
             r.zip(r.drop() / "Skin.xpk", {{"mod.json", installer_test::manifest("skin", "S")}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/Skin.xpk"},
     {{"Skin.xpk", "Skin.xpk", ""}}},
    {"a container for a different game",
     [](const Root& r) {
         return std::list<fs::path>{r.zip(r.drop() / "Other.tkm", {{"mod.json", other_game_manifest}})};
     },
     {"Other.tkm is a mod for a different game (other)."},
     {"app/", "app/mods/"},
     {}},
    {"a package holding a mod for a different game",
     [](const Root& r) {
         // Bar.tkm is a good mod and comes first, yet it must not be installed either. The text
         // names the inner Other.tkm, not the package.
         return std::list<fs::path>{
             r.zip(r.drop() / "Set.zip", {{"Bar.tkm", r.container("bar", "Bar")},
                                          {"Other.tkm", r.zip_bytes({{"mod.json", other_game_manifest}})}})};
     },
     {"Other.tkm is a mod for a different game (other)."},
     {"app/", "app/mods/"},
     {}},
    {"a container without a manifest",
     [](const Root& r) {
         // A readable zip, so it is the lack of "mod.json" that refuses it. This text quotes the
         // full path of the dropped file, hence the marker.
         return std::list<fs::path>{r.zip(r.drop() / "Foo.tkm", {{"readme.txt", "no manifest"}})};
     },
     {"{drop}/Foo.tkm is not a mod."},
     {"app/", "app/mods/"},
     {}},
    {"a package of two mods and a library",
     [](const Root& r) {
         // The README is passed over silently: it is neither installed nor reported. The other
         // three entries keep their names in the mods folder.
         return std::list<fs::path>{r.zip(r.drop() / "Set.zip", {{"Bar.tkm", r.container("bar", "Bar")},
                                                                 {"Baz.offline.tkm", r.container("baz", "Baz")},
                                                                 {"libbaz.so", "ELF library"},
                                                                 {"README.md", "read me"}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/Bar.tkm", "app/mods/Baz.offline.tkm", "app/mods/libbaz.so"},
     {{"Bar.tkm", "Set.zip", "Bar.tkm"},
      {"Baz.offline.tkm", "Set.zip", "Baz.offline.tkm"},
      {"libbaz.so", "Set.zip", "libbaz.so"}}},
    {"a mod entry whose name holds .so. is a mod and a library",
     [](const Root& r) {
         // The name fits both the ".so." pattern of a versioned library and the mod extension. It
         // must still end up as one installed file, without an error.
         return std::list<fs::path>{r.zip(r.drop() / "X.zip", {{"x.so.tkm", r.container("x", "X")}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/x.so.tkm"},
     {{"x.so.tkm", "X.zip", "x.so.tkm"}}},
    {"a package of a library only",
     [](const Root& r) {
         // A library does not count as a mod, so the package is refused and the library is not
         // left behind either.
         return std::list<fs::path>{r.zip(r.drop() / "Lib.zip", {{"libfoo.so", "ELF"}})};
     },
     {"No mods found in Lib.zip."},
     {"app/", "app/mods/"},
     {}},
    {"a package without entries",
     [](const Root& r) { return std::list<fs::path>{r.zip(r.drop() / "Empty.zip", {})}; },
     {"No mods found in Empty.zip."},
     {"app/", "app/mods/"},
     {}},
    {"a package whose only mod is invalid",
     [](const Root& r) {
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"Bad.tkm", "not a zip"}})};
     },
     {"Invalid mod (Bad.tkm) in P.zip."},
     {"app/", "app/mods/"},
     {}},
    {"an entry in a folder the mods folder lacks",
     [](const Root& r) {
         // The entry would go to app/mods/mods/Foo.tkm. The installer is expected to report the
         // lacking folder, not to create it, so the tree shows no second "mods/".
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"mods/Foo.tkm", r.container("foo", "Foo")}})};
     },
     {"Unable to write to mod directory."},
     {"app/", "app/mods/"},
     {}},
    {"an entry in a folder the mods folder has",
     [](const Root& r) {
         // This folder is the only difference from the row before, and it is enough to let the
         // same entry install.
         fs::create_directory(r.mods() / "mods");
         return std::list<fs::path>{r.zip(r.drop() / "P.zip", {{"mods/Foo.tkm", r.container("foo", "Foo")}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/mods/", "app/mods/mods/Foo.tkm"},
     {{"mods/Foo.tkm", "P.zip", "mods/Foo.tkm"}}},
    {"entries whose names leave the mods folder",
     [](const Root& r) {
         // Four of the five names are refused, by parent steps, an absolute path, excess length
         // and backslashes, which gives one text each. Good.tkm is valid but stays out because the
         // drop had errors. An escaped "../../x.so" would land directly in the root, where the
         // tree would show it.
         return std::list<fs::path>{r.zip(r.drop() / "Evil.zip", {{"../../x.so", "ELF"},
                                                                  {"/abs/x.tkm", r.container("abs", "Abs")},
                                                                  {long_name, r.container("long", "Long")},
                                                                  {"..\\..\\y.tkm", r.container("y", "Y")},
                                                                  {"Good.tkm", r.container("good", "Good")}})};
     },
     {"Unable to write to mod directory.", "Unable to write to mod directory.", "Unable to write to mod directory.",
      "Unable to write to mod directory."},
     {"app/", "app/mods/"},
     {}},
    {"a loose library beside a container refuses the drop",
     [](const Root& r) {
         // The library refuses the whole drop with a single text, although the container beside it
         // is good and comes first.
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo")),
                                    r.write(r.drop() / "libfoo.so", "ELF")};
     },
     {loose_library_text},
     {"app/", "app/mods/"},
     {}},
    {"an archive named like a versioned library",
     [](const Root& r) {
         // The ".so." in the name makes the dropped file count as a library although it is a zip
         // with a good mod. Inside a package the same pattern does no such harm, as the x.so.tkm
         // row shows.
         return std::list<fs::path>{r.zip(r.drop() / "cool.so.mods.zip", {{"Foo.tkm", r.container("foo", "Foo")}})};
     },
     {loose_library_text},
     {"app/", "app/mods/"},
     {}},
    {"a text file beside a good mod",
     [](const Root& r) {
         // The bad file comes first and the good one after it. Only the bad one is named, and
         // neither is installed.
         return std::list<fs::path>{r.write(r.drop() / "notes.txt", "notes"),
                                    r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"notes.txt is not a valid zip or mod."},
     {"app/", "app/mods/"},
     {}},
    {"a deprecated mod, single and in a package",
     [](const Root& r) {
         // The id "old_mod" is marked as deprecated in SetUp. The text names the file for a single
         // container, and the entry, not P.zip, for a package.
         return std::list<fs::path>{r.write(r.drop() / "Old.tkm", r.container("old_mod", "Old")),
                                    r.zip(r.drop() / "P.zip", {{"Old2.tkm", r.container("old_mod", "Old")}})};
     },
     {"Ignoring Old.tkm for installation. This mod is known to cause issues. Please uninstall it",
      "Ignoring Old2.tkm for installation. This mod is known to cause issues. Please uninstall it"},
     {"app/", "app/mods/"},
     {}},
    {"a stale staged copy blocks a single container",
     [](const Root& r) {
         // A single container is staged under its final name plus ".new" and does not overwrite a
         // file already there. The stale file must also outlast the clean-up, because this drop
         // did not make it.
         r.write(r.mods() / "Foo.tkm.new", "stale");
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"Unable to install Foo.tkm to mod directory."},
     {"app/", "app/mods/", "app/mods/Foo.tkm.new"},
     {}},
    {"a dangling link at the staged name is never followed",
     [](const Root& r) {
         // The link points at a path in the root that does not exist. Afterwards the link must
         // still be there with the same target, and no "outside" may have appeared. The target is
         // absolute, so the expected tree needs the "{root}" marker.
         fs::create_symlink(r.path() / "outside" / "planted", r.mods() / "Foo.tkm.new");
         return std::list<fs::path>{r.write(r.drop() / "Foo.tkm", r.container("foo", "Foo"))};
     },
     {"Unable to install Foo.tkm to mod directory."},
     {"app/", "app/mods/", "app/mods/Foo.tkm.new -> " + std::string("{root}/outside/planted")},
     {}},
    {"a stale staged copy and a link are replaced inside a package",
     [](const Root& r) {
         // Entries of a package replace what occupies their staged names, unlike a single
         // container. If B.tkm were still a link, the tree would show it with " -> " and its
         // target.
         r.write(r.mods() / "A.tkm.new", "stale");
         fs::create_symlink(r.path() / "outside" / "planted", r.mods() / "B.tkm.new");
         return std::list<fs::path>{
             r.zip(r.drop() / "P.zip", {{"A.tkm", r.container("a", "A")}, {"B.tkm", r.container("b", "B")}})};
     },
     {},
     {"app/", "app/mods/", "app/mods/A.tkm", "app/mods/B.tkm"},
     {{"A.tkm", "P.zip", "A.tkm"}, {"B.tkm", "P.zip", "B.tkm"}}},
    {"two files give their texts in drop order",
     [](const Root& r) {
         // The names are in reverse alphabetical order, so sorted texts would fail the row.
         return std::list<fs::path>{r.write(r.drop() / "b.txt", "b"), r.write(r.drop() / "a.txt", "a")};
     },
     {"b.txt is not a valid zip or mod.", "a.txt is not a valid zip or mod."},
     {"app/", "app/mods/"},
     {}},
};

// Gives one string more than there are newlines. For "a\nb" the first pass takes "a" and moves to
// 2, the second takes "b" and moves to 4, past the size of 3, which ends the loop. An empty text
// gives one empty line, and a trailing newline adds an empty last one, so a stray newline in a
// prompt fails the comparison.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The UI runtime with a temporary configuration folder; every prompt call
// recorded.
class Installer : public tolvakui::test::UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        // The game the fixture mods are for ("jorvo"); the mods of any other
        // are refused.
        static const bool registered = [] {
            tolvak::GameEntry entry;
            entry.display_name = "Installer test";
            entry.game_id = u8"installer.test";
            // Must equal the game_id that manifest() writes, or the fixture mods would be refused
            // as foreign. The static initialiser runs once per process, however many tests use the
            // fixture.
            entry.mod_game_id = "jorvo";
            return tolvak::register_game(entry);
        }();
        (void)registered;
        tolvak::mods::register_deprecated_mod("old_mod", tolvak::mods::DeprecationStatus::UninstallRequired, {});
        // The watcher captures this fixture, so it must not outlive it; TearDown removes it before
        // anything else.
        tolvakui::detail::set_prompt_watcher([this](const PromptCall& call) {
            std::lock_guard lock{calls_mutex};
            calls.push_back(call);
        });
    }
    void TearDown() override {
        tolvakui::detail::set_prompt_watcher({});
        // The deprecation is not tied to the fixture's lifetime, so it is taken back here for the
        // tests that follow in the same process.
        tolvak::mods::register_deprecated_mod("old_mod", tolvak::mods::DeprecationStatus::NotDeprecated, {});
        tolvak::mods::close_mods();
        UiRuntime::TearDown();
    }

    // The prompt calls of one drop.
    std::vector<PromptCall> drop(const std::list<fs::path>& files) {
        // Throws away calls left from earlier steps, so that the result holds just those made
        // while drop_files ran.
        take_calls();
        tolvakui::drop_files(std::vector<fs::path>(files.begin(), files.end()));
        return take_calls();
    }
    std::vector<PromptCall> take_calls() {
        std::lock_guard lock{calls_mutex};
        return std::exchange(calls, {});
    }
    // Answers the open prompt as the player does: the accept action on its
    // confirm button (the focus moved there from the cancel button), or the
    // back action.
    void answer(bool accept) {
        if (accept) {
            // The keys are only queued, so a frame has to follow them before Accept is sent;
            // otherwise the cancel button would still have the focus.
            frame();
            tolvakui::queue_event(tolvakui::test::key_down(SDLK_LEFT));
            tolvakui::queue_event(tolvakui::test::key_up(SDLK_LEFT));
            frame();
        }
        EXPECT_TRUE(tolvakui::activate_prompt_action(accept ? tolvakui::MenuAction::Accept : tolvakui::MenuAction::Back,
                                                     false));
    }

    // The texts of the "Error Installing Mods" prompt among the calls (none
    // when it was not shown), answered.
    std::vector<std::string> error_texts(const std::vector<PromptCall>& shown) {
        // Only the first "info" call counts, and it is answered so that no prompt stays open for
        // the next row or case. No prompt gives an empty list, whereas a prompt with an empty text
        // would give one empty line, so the two cannot be confused.
        for (const PromptCall& call : shown) {
            if (call.operation == "info") {
                EXPECT_EQ(call.header, "Error Installing Mods");
                EXPECT_EQ(call.button, "OK");
                EXPECT_EQ(call.style, ButtonStyle::Tertiary);
                answer(true);
                return lines_of(call.text);
            }
        }
        return {};
    }

    std::mutex calls_mutex;
    std::vector<PromptCall> calls;
};

TEST_F(Installer, EachKindOfDropGivesItsTextsAndFiles) {
    for (const DropRow& row : drop_rows) {
        SCOPED_TRACE(row.label);
        // Made anew for each row and destroyed at its end, so files planted for one row cannot
        // affect the next.
        Root root;
        const std::list<fs::path> files = row.prepare(root);
        std::vector<std::string> expected_texts;
        for (const std::string& text : row.texts) {
            expected_texts.push_back(expand(text, root));
        }
        const std::vector<PromptCall> shown = drop(files);
        // Stops the test before the two indexed calls below. Each drop in the table, refused or
        // not, first shows the waiting notification and closes it again.
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[0].operation, "notification");
        EXPECT_EQ(shown[0].header, "Installing Mods");
        EXPECT_EQ(shown[0].text, "Please Wait");
        EXPECT_EQ(shown[1].operation, "close");
        EXPECT_EQ(error_texts(shown), expected_texts);
        std::vector<std::string> expected_tree;
        for (std::string path : row.tree) {
            if (const std::size_t at = path.find("{root}"); at != std::string::npos) {
                // The 6 is the length of "{root}". Only the row with the dangling link uses the
                // marker.
                path.replace(at, 6, root.path().string());
            }
            expected_tree.push_back(path);
        }
        EXPECT_EQ(root.tree(), expected_tree);
        for (const Content& content : row.contents) {
            const fs::path source = root.drop() / content.dropped;
            // For Set.zip the installed Bar.tkm is compared with what unzip gives for that entry,
            // for a single file with the dropped file itself. Reading the source again also
            // requires that installing copied it and did not move it.
            EXPECT_EQ(sha256_of(root.mods() / content.installed),
                      content.entry.empty() ? sha256_of(source) : sha256_of_entry(source, content.entry))
                << content.installed;
        }
    }
}

// What staging records: ids, names and versions from the manifest or the
// texture pack's name, libraries on the first staged container, and whether
// a final path is taken.
TEST_F(Installer, StagedInstallationsDescribeWhatTheyInstall) {
    Root root;
    // Only this old library is in the way, not a mod. It is the reason why "bar", the mod that
    // carries the package's library, needs confirmation although no Bar.tkm is installed.
    root.write(root.mods() / "libbaz.so", "old library");
    const std::list<fs::path> files = {
        root.zip(root.drop() / "Set.zip", {{"Pack.xpk", root.zip_bytes({{"xelu.json", "{}"}})},
                                           {"Bar.tkm", root.container("bar", "Bar Mod", "1.2.3")},
                                           {"Baz.offline.tkm", root.container("baz", "Baz")},
                                           {"libbaz.so", "ELF"}}),
        root.zip(root.drop() / "Single.xpk", {{"xelu.json", "{}"}}),
    };
    ModInstaller::Result result;
    ModInstaller::start_mod_installation(files, {}, result);
    EXPECT_TRUE(result.error_messages.empty());
    struct Expected {
        std::string id;
        std::string name;
        tolvak::Version version;
        std::string file;
        std::list<fs::path> libraries;
        bool confirm;
    };
    // The order is that of the dropped files and, within a package, of its entries. The library
    // goes to Bar.tkm: Pack.xpk comes earlier but is a texture pack, and Baz.offline.tkm comes
    // later, although its name resembles the library's. A texture pack takes its id and name from
    // the file name.
    const std::vector<Expected> expected = {
        {"Pack", "Pack", {}, "Pack.xpk", {}, false},
        {"bar", "Bar Mod", {1, 2, 3, {}}, "Bar.tkm", {root.mods() / "libbaz.so"}, true},
        {"baz", "Baz", {1, 0, 0, {}}, "Baz.offline.tkm", {}, false},
        {"Single", "Single", {0, 0, 0, {}}, "Single.xpk", {}, false},
    };
    // The loop advances an iterator beside the expected rows, so a shorter list has to stop the
    // test here.
    ASSERT_EQ(result.installations.size(), expected.size());
    auto installation = result.installations.begin();
    for (const Expected& row : expected) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(installation->mod_id, row.id);
        EXPECT_EQ(installation->display_name, row.name);
        EXPECT_EQ(installation->mod_version.to_string(), row.version.to_string());
        EXPECT_EQ(installation->mod_file, root.mods() / row.file);
        EXPECT_EQ(installation->additional_files, row.libraries);
        EXPECT_EQ(installation->needs_overwrite_confirmation, row.confirm);
        // Staging puts the new file beside its final path with ".new" appended; only finishing
        // moves it into place.
        EXPECT_TRUE(fs::exists(root.mods() / (row.file + ".new")));
        ++installation;
    }
    // Seeded with a text so that the check after the call shows that cancelling clears the list
    // and does not just add nothing.
    std::vector<std::string> errors = {"left over"};
    ModInstaller::cancel_mod_installation(result, errors);
    EXPECT_TRUE(errors.empty());
    // Cancelling removes every staged copy but leaves the library that was there before.
    EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/", "app/mods/libbaz.so"}));
}

// A hostile package: its entries that leave the mods folder are refused,
// the rest is staged.
TEST_F(Installer, HostileEntriesLeaveTheRestOfThePackage) {
    Root root;
    const fs::path package = root.zip(root.drop() / "Evil.zip", {{"../../x.tkm", root.container("x", "X")},
                                                                 {"Good.tkm", root.container("good", "Good")}});
    ModInstaller::Result result;
    ModInstaller::start_mod_installation({package}, {}, result);
    // Staging itself does not give up the package at the first error: Good.tkm is staged all the
    // same. Abandoning the whole drop happens above this level, as the Evil.zip row of the table
    // shows through drop_files.
    EXPECT_EQ(result.error_messages, (std::list<std::string>{"Unable to write to mod directory."}));
    ASSERT_EQ(result.installations.size(), 1u);
    EXPECT_EQ(result.installations.front().mod_file, root.mods() / "Good.tkm");
    EXPECT_EQ(sha256_of(root.mods() / "Good.tkm.new"), sha256_of_entry(package, "Good.tkm"));
    std::vector<std::string> errors;
    ModInstaller::cancel_mod_installation(result, errors);
    // Taken from app/mods, "../../x.tkm" would be x.tkm directly in the root, so this comparison
    // would also reveal an escaped entry.
    EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/"}));
}

// A drop that would replace an installed Foo.tkm asks first: one line per
// replaced mod, named from the opened mod loaded from that file or "?";
// the answer finishes or drops the staging.
TEST_F(Installer, OverwritesAreConfirmedFirst) {
    struct Case {
        const char* label;
        std::string installed_name; // empty: the installed file is no opened mod
        bool confirm;
        bool remove_staged; // the staged copy vanishes before the answer
        std::string line;
        std::vector<std::string> errors;
        bool new_installed;
    };
    // With an equal name the line gives it once with both versions; with another name it gives
    // both mods in full. A file that no opened mod was loaded from appears as "?" with version
    // 0.0.0.
    const Case cases[] = {
        {"the same mod, confirmed", "Foo", true, false, "Foo (1.0.0 -> 2.0.0)", {}, true},
        {"another name, cancelled", "Old Foo", false, false, "Old Foo (1.0.0) -> Foo (2.0.0)", {}, false},
        {"no opened mod", "", true, false, "? (0.0.0) -> Foo (2.0.0)", {}, true},
        {"the staged copy vanished", "Foo", true, true, "Foo (1.0.0 -> 2.0.0)", {"Unable to rename Foo.tkm."}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        // Has to come after the Root, which registers the configuration folder that the mods
        // belong to.
        tolvak::mods::initialize_mods();
        const fs::path installed = root.write(
            root.mods() / "Foo.tkm", root.container("foo", row.installed_name.empty() ? "Foo" : row.installed_name));
        // The installed file is a valid container in every case. Skipping the scan is what leaves
        // it without an opened mod, so the "?" does not come from a damaged file.
        if (!row.installed_name.empty()) {
            tolvak::mods::scan_mods();
        }
        // Taken now because a confirmed overwrite replaces the file at this path.
        const std::string old_digest = sha256_of(installed);
        const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo", "2.0.0"));

        const std::vector<PromptCall> shown = drop({dropped});
        // The notification, its close and the choice, and no error prompt. Index 2 is read below,
        // so another count stops the test.
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[2].operation, "choice");
        EXPECT_EQ(shown[2].header, "Overwrite Mods?");
        EXPECT_EQ(shown[2].text, row.line);
        EXPECT_EQ(shown[2].button, "Overwrite");
        // A destructive choice, shown as the quit prompt shows its own.
        EXPECT_EQ(shown[2].style, ButtonStyle::Danger);
        EXPECT_EQ(shown[2].cancel_style, ButtonStyle::Tertiary);
        EXPECT_TRUE(fs::exists(root.mods() / "Foo.tkm.new")) << "the staged copy waits for the answer";

        if (row.remove_staged) {
            // Removed while the prompt is open, so the confirmed overwrite finds nothing to
            // rename. It must report that and keep the old file.
            fs::remove(root.mods() / "Foo.tkm.new");
        }
        answer(row.confirm);
        EXPECT_EQ(error_texts(take_calls()), row.errors);
        // True only for the cancelled case. In the last case the rename fails, but the mod has
        // been closed by then, so its id is no longer found either.
        const bool still_open = !row.installed_name.empty() && !row.confirm;
        EXPECT_EQ(tolvak::mods::get_mod_id_from_filename("Foo.tkm"), still_open ? "foo" : "")
            << "overwriting closes the opened mods first";
        // Only paths below app/mods/ count, so whatever else opening mods may put under the root
        // does not matter here.
        std::vector<std::string> mods_folder;
        for (const std::string& path : root.tree()) {
            if (path.starts_with("app/mods/")) {
                mods_folder.push_back(path);
            }
        }
        EXPECT_EQ(mods_folder, (std::vector<std::string>{"app/mods/", "app/mods/Foo.tkm"}));
        EXPECT_EQ(sha256_of(installed), row.new_installed ? sha256_of(dropped) : old_digest);
        // Closed before the Root goes away, since the cancelled case still has a mod open from its
        // folder.
        tolvak::mods::close_mods();
    }
}

// While a game is active a drop does nothing at all.
TEST_F(Installer, NothingIsInstalledWhileAGameIsActive) {
    Root root;
    const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo"));
    tolvakui::test::world().game_active = true;
    // Not even the waiting notification appears, which sets this apart from a refused drop with
    // its notification and close.
    EXPECT_TRUE(drop({dropped}).empty());
    EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/"}));
}

// Files dropped on a window reach the installer through SDL's queue and the
// input's pump, one drop per begin/complete pair: a good container lands in
// the mods folder, a hostile package leaves nothing. Drops completed before
// the UI is built wait for it and then take the same road, in their order.
TEST_F(Installer, FilesDroppedOnAWindowReachTheInstaller) {
    struct Case {
        const char* label;
        bool built_before_the_drops;
    };
    const Case cases[] = {
        {"the UI is built", true},
        {"the UI is built after the drops", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        const fs::path good = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo"));
        const fs::path hostile = root.zip(root.drop() / "Evil.zip", {{"../../evil.so", "ELF"},
                                                                     {"/abs/evil.tkm", root.container("evil", "Evil")},
                                                                     {"../Mal.tkm", root.container("mal", "Mal")}});
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* window = SDL_CreateWindow("drops", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // The input's pump reaches the UI only through these functions: one takes the dropped
        // files, the other tells whether the UI is there to receive them.
        tolvakinput::UiServices services;
        services.drop_files = tolvakui::drop_files;
        services.is_ui_built = tolvakui::is_ui_built;
        tolvakinput::set_ui_services(services);
        if (!row.built_before_the_drops) {
            // Taken down before the first drop, so that both drops complete while there is no UI
            // and have to be held.
            tolvakui::deinit_ui();
        }

        const auto drop_on_window = [&](const fs::path& file) {
            const Uint32 window_id = SDL_GetWindowID(window);
            SDL_Event event{};
            event.drop = SDL_DropEvent{SDL_DROPBEGIN, SDL_GetTicks(), nullptr, window_id};
            SDL_PushEvent(&event);
            // The path is allocated with SDL's own allocator because the receiver of an
            // SDL_DROPFILE event is the one to release it with SDL_free.
            event.drop = SDL_DropEvent{SDL_DROPFILE, SDL_GetTicks(), SDL_strdup(file.c_str()), window_id};
            SDL_PushEvent(&event);
            event.drop = SDL_DropEvent{SDL_DROPCOMPLETE, SDL_GetTicks(), nullptr, window_id};
            SDL_PushEvent(&event);
            // Pumped after each drop, so the two files arrive as two separate drops and not as one
            // list.
            tolvakinput::handle_events();
        };
        take_calls();
        drop_on_window(good);
        drop_on_window(hostile);
        if (!row.built_before_the_drops) {
            EXPECT_EQ(take_calls().size(), 0u) << "no prompt before the UI is built";
            EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/"})) << "nothing staged yet";
            // The UI is built again only after the checks that nothing was prompted or staged. The
            // held drops must have gone through after one frame and one more pump.
            tolvakui::init_ui(nullptr, nullptr);
            frame(0);
            tolvakinput::handle_events();
        }
        const std::vector<PromptCall> shown = take_calls();
        std::vector<std::string> operations;
        for (const PromptCall& call : shown) {
            operations.push_back(call.operation);
        }
        // The good container gives the first notification and close, the hostile package the
        // second pair and the error prompt. Both cases must give this same sequence, which also
        // proves the order of the held drops.
        EXPECT_EQ(operations, (std::vector<std::string>{"notification", "close", "notification", "close", "info"}));
        EXPECT_EQ(error_texts(shown),
                  (std::vector<std::string>{"Unable to write to mod directory.", "Unable to write to mod directory.",
                                            "Unable to write to mod directory."}));
        EXPECT_TRUE(tolvakui::is_context_shown(tolvakui::config::get_config_context_id()))
            << "the drop opened the settings modal";

        // The services, the queue and the window are global to the process, so each case clears
        // them before the next one sets up its own.
        tolvakinput::set_ui_services({});
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // An escaped "../../evil.so" would show up as evil.so in the root and "../Mal.tkm" as
        // app/Mal.tkm.
        EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/", "app/mods/Foo.tkm"}));
        EXPECT_EQ(sha256_of(root.mods() / "Foo.tkm"), sha256_of(good));
        tolvak::mods::close_mods();
    }
}

// Finishing and cancelling a drop that replaces Foo.tkm.
TEST_F(Installer, CompletionReplacesOrKeepsTheInstalledFile) {
    struct Case {
        const char* label;
        bool finish;
        bool remove_staged; // the staged copy vanishes before finishing
        bool leftover_old;  // an interrupted earlier swap left Foo.tkm.old
        std::vector<std::string> errors;
        bool new_installed;
    };
    // No prompt is involved here: the case itself decides between finishing and cancelling, even
    // though the installation is marked as needing confirmation.
    const Case cases[] = {
        {"finished", true, false, false, {}, true},
        {"cancelled", false, false, false, {}, false},
        {"the staged copy vanished", true, true, false, {"Unable to rename Foo.tkm."}, false},
        {"a leftover of an earlier swap", true, false, true, {}, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        const fs::path installed = root.write(root.mods() / "Foo.tkm", root.container("foo", "Foo", "1.0.0"));
        const std::string old_digest = sha256_of(installed);
        if (row.leftover_old) {
            // The leftover must neither block the swap nor survive it: the tree below has no
            // Foo.tkm.old.
            root.write(root.mods() / "Foo.tkm.old", "older");
        }
        const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo", "2.0.0"));
        ModInstaller::Result result;
        ModInstaller::start_mod_installation({dropped}, {}, result);
        ASSERT_EQ(result.installations.size(), 1u);
        EXPECT_TRUE(result.installations.front().needs_overwrite_confirmation);
        if (row.remove_staged) {
            fs::remove(root.mods() / "Foo.tkm.new");
        }
        std::vector<std::string> errors;
        if (row.finish) {
            ModInstaller::finish_mod_installation(result, errors);
        } else {
            ModInstaller::cancel_mod_installation(result, errors);
        }
        EXPECT_EQ(errors, row.errors);
        // The same tree holds for all four cases: one Foo.tkm and no ".new" or ".old" beside it.
        // Only its digest tells whether the old or the new version is installed.
        EXPECT_EQ(root.tree(), (std::vector<std::string>{"app/", "app/mods/", "app/mods/Foo.tkm"}));
        EXPECT_EQ(sha256_of(installed), row.new_installed ? sha256_of(dropped) : old_digest);
    }
}

// A process killed in the middle of a swap leaves the old or the new file
// in place, never neither.
TEST_F(Installer, AKilledSwapLeavesTheOldOrTheNewFile) {
    using jorvo::files::detail::WriteStep;
    struct Case {
        const char* label;
        WriteStep step;
        bool new_installed;
    };
    // At the first step the new bytes are written out but the final name still belongs to the old
    // file; at the second the name has just changed over.
    const Case cases[] = {
        {"before the rename", WriteStep::synced, false},
        {"after the rename", WriteStep::renamed, true},
    };
    // Static so that the observer lambda can read it without a capture. It is set before the fork,
    // which gives the child its own copy of the value.
    static WriteStep kill_at;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        Root root;
        const fs::path installed = root.write(root.mods() / "Foo.tkm", root.container("foo", "Foo", "1.0.0"));
        const std::string old_digest = sha256_of(installed);
        const fs::path dropped = root.write(root.drop() / "Foo.tkm", root.container("foo", "Foo", "2.0.0"));
        ModInstaller::Result result;
        // Staged in the parent, so that the child does nothing but the swap.
        ModInstaller::start_mod_installation({dropped}, {}, result);
        ASSERT_EQ(result.installations.size(), 1u);

        kill_at = row.step;
        // The child works on a copy of the parent's memory but on the same files. The observer it
        // installs therefore never affects the test process, while the effect of its swap remains
        // visible.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGKILL cannot be caught and no destructor runs, so the folder stays exactly as it
            // was at the chosen step.
            jorvo::files::detail::set_step_observer([](WriteStep step, std::size_t) {
                if (step == kill_at) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
            std::vector<std::string> errors;
            ModInstaller::finish_mod_installation(result, errors);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the step is never reported, the child leaves through _exit(0) and this fails, so a
        // kill that did not happen cannot pass as a success.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // A missing file would make sha256sum fail and the helper throw, so this line also covers
        // the case of neither file being in place.
        EXPECT_EQ(sha256_of(installed), row.new_installed ? sha256_of(dropped) : old_digest);
    }
}

} // namespace
