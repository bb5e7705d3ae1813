// The file browser's view in the headless UI runtime: the dialog is opened
// as the program opens it, its folder reads run on their worker and are
// awaited by joining it, buttons are pressed with real key events through
// the UI's event queue (focus, then Return), and what the page shows is read
// from the engine's tree.
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_browser_internal.hpp"
#include "dialog_result.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "runtime_support.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "uiengine/element.hpp"

namespace tolvakui::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::list<fs::path>;

file::Browser& state() { return file::detail::browser(); }
TextInput* path_field() { return static_cast<TextInput*>(state().path_input); }

// The texts under an engine element, in document order.
void collect_texts(const uiengine::Element& element, std::vector<std::string>& texts) {
    if (const auto* text = dynamic_cast<const uiengine::ElementText*>(&element)) {
        texts.push_back(text->GetText());
        return;
    }
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        collect_texts(*element.GetChild(i), texts);
    }
}

std::string text_of(const Element* element) {
    std::vector<std::string> texts;
    collect_texts(*element->get_base(), texts);
    std::string joined;
    for (const std::string& text : texts) {
        joined += text;
    }
    return joined;
}

using Result = tolvakui::file::test::DialogResult;

class BrowserView : public UiRuntime {
protected:
    void SetUp() override {
        UiRuntime::SetUp();
        for (const char* name : {"b.z64", "a.z64", "notes.txt"}) {
            jorvo_test::write_text(tree / name, "x");
        }
        fs::create_directory(tree / "sub");
    }
    void TearDown() override {
        file::shutdown_file_dialog();
        UiRuntime::TearDown();
    }

    void open_one(Result& result) { tolvakui::file::test::open_rom_dialog(result); }
    void open_many(Result& result) { tolvakui::file::test::open_files_dialog(result); }
    // Frames until no read is under way, then one more to show the texts.
    void settle() {
        frame();
        while (state().scan) {
            state().scan->worker.join();
            frame();
        }
        frame();
    }
    void show(const fs::path& location) {
        file::detail::navigate(location);
        settle();
    }
    // A left click at the middle of the element.
    void press(Element* element) {
        ASSERT_NE(element, nullptr);
        int x = 0;
        int y = 0;
        {
            file::ContextScope scope;
            tolvakui::ui_runtime().ui_state->context->Update();
            x = static_cast<int>(element->get_absolute_left() + element->get_client_width() / 2);
            y = static_cast<int>(element->get_absolute_top() + element->get_client_height() / 2);
        }
        SDL_Event up = mouse_button_down(x, y);
        up.type = SDL_MOUSEBUTTONUP;
        up.button.state = SDL_RELEASED;
        queue_event(mouse_motion(x, y));
        queue_event(mouse_button_down(x, y));
        queue_event(up);
        frame();
    }
    // The buttons of the page, by their labels.
    std::vector<std::string> rows() {
        std::vector<std::string> labels;
        for (const Element* row : state().list->get_children()) {
            labels.push_back(text_of(row));
        }
        return labels;
    }
    Element* row(const std::string& label) {
        for (Element* element : state().list->get_children()) {
            if (text_of(element) == label) {
                return element;
            }
        }
        return nullptr;
    }
    // A button of the panel outside the list, by its label.
    Element* button_labelled(const std::string& label) {
        Element* found = nullptr;
        const std::function<void(Element*)> walk = [&](Element* element) {
            if (found == nullptr && element->get_type_name() == "Button" && text_of(element) == label) {
                found = element;
            }
            for (Element* child : element->get_children()) {
                walk(child);
            }
        };
        walk(state().context.get_root_element());
        return found;
    }
    std::vector<std::string> place_labels() {
        std::vector<std::string> labels;
        for (const char* label : {"Up", "Game folder", "Home", "Drives / SD card", "Filesystem"}) {
            if (button_labelled(label) != nullptr) {
                labels.push_back(label);
            }
        }
        return labels;
    }
    bool focused(const Element* element) { return element->is_pseudo_class_set("focus"); }

    jorvo_test::TempFolder tree{"browser_view"};
    fs::path folder = fs::canonical(tree.path());
};

TEST_F(BrowserView, AOneFileDialogShowsItsFolderAndChoosesAFileFromItsRow) {
    Result result;
    open_one(result);
    frame();
    EXPECT_EQ(text_of(state().title_label), "Load ROM");
    EXPECT_FALSE(state().open_selected_button->get_base()->IsVisible()) << "no Open selected in one-file mode";
    show(tree.path());
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] sub", "a.z64", "b.z64"}));
    EXPECT_EQ(text_of(state().status_label), "Choose a file. Use Up to open the parent folder.");
    EXPECT_EQ(text_of(state().page_label), "1 / 1");
    EXPECT_EQ(path_field()->get_text(), folder.string());
    EXPECT_TRUE(focused(state().list->get_children().front())) << "the first row has the focus";

    press(row("b.z64"));
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, Paths{folder / "b.z64"});
}

// Ten entries a page: sub, a.z64 and b.z64 with 7 more files are one page,
// with 8 more two.
TEST_F(BrowserView, PagesOfTenEntries) {
    const struct {
        int more;
        const char* label;
        const char* last;
        std::size_t last_rows;
    } sizes[] = {{7, "1 / 1", "1 / 1", 10}, {8, "1 / 2", "2 / 2", 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.label);
        for (int i = 0; i < size.more; ++i) {
            jorvo_test::write_text(tree / ("f" + std::to_string(i) + ".z64"), "x");
        }
        Result result;
        open_one(result);
        show(tree.path());
        EXPECT_EQ(text_of(state().page_label), size.label);
        EXPECT_EQ(rows().size(), 10u);
        EXPECT_FALSE(state().previous_button->is_enabled());
        const bool more_pages = std::string(size.label) != "1 / 1";
        EXPECT_EQ(state().next_button->is_enabled(), more_pages);
        if (more_pages) {
            // Two presses of Next on the second-to-last page leave the last.
            file::detail::next_page();
            press(state().next_button);
            frame();
        }
        EXPECT_EQ(text_of(state().page_label), size.last);
        EXPECT_EQ(rows().size(), size.last_rows);
        EXPECT_EQ(state().previous_button->is_enabled(), more_pages);
        EXPECT_FALSE(state().next_button->is_enabled());
        press(state().cancel_button);
        EXPECT_EQ(result.calls, 1);
        EXPECT_FALSE(result.chosen);
    }
}

TEST_F(BrowserView, SeveralFilesAreMarkedAndOpenedInTheOrderChosen) {
    Result result;
    open_many(result);
    show(tree.path());
    EXPECT_EQ(text_of(state().title_label), "Select files");
    EXPECT_TRUE(state().open_selected_button->get_base()->IsVisible());
    EXPECT_FALSE(state().open_selected_button->is_enabled());
    EXPECT_EQ(text_of(state().status_label), "Select files, then choose Open selected.");

    press(row("b.z64"));
    frame();
    press(row("a.z64"));
    frame();
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] sub", "[Selected] a.z64", "[Selected] b.z64", "notes.txt"}));
    EXPECT_TRUE(state().open_selected_button->is_enabled());
    press(row("[Selected] a.z64"));
    frame();
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] sub", "a.z64", "[Selected] b.z64", "notes.txt"}));
    press(row("notes.txt"));
    frame();
    EXPECT_EQ(result.calls, 0);
    press(state().open_selected_button);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.paths, (Paths{folder / "b.z64", folder / "notes.txt"}));
}

TEST_F(BrowserView, GoTakesATextRelativeToTheFolderShown) {
    fs::create_directory(tree / "sub/dir");
    jorvo_test::write_text(tree / "sub/dir/c.z64", "x");
    Result result;
    open_one(result);
    show(tree.path());
    path_field()->set_text("sub/dir");
    press(button_labelled("Go"));
    settle();
    EXPECT_EQ(path_field()->get_text(), (folder / "sub/dir").string());
    EXPECT_EQ(rows(), std::vector<std::string>{"c.z64"});

    // A folder that cannot be read: its message on the status line, the
    // dialog still usable.
    path_field()->set_text((folder / "missing").string());
    press(button_labelled("Go"));
    settle();
    EXPECT_TRUE(text_of(state().status_label).starts_with("Cannot read this folder: "))
        << text_of(state().status_label);
    EXPECT_EQ(path_field()->get_text(), (folder / "missing").string());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(focused(state().cancel_button)) << "an empty page focuses Cancel";
    press(button_labelled("Up"));
    settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] sub", "a.z64", "b.z64"}));
    EXPECT_TRUE(state().is_open);
}

// The path field takes the keys that edit it. A click puts the focus there
// also when it makes the mouse the active input. Backspace pressed past the
// emptied field, afresh or held, edits only the field: the browser stays
// open and no prompt opens. Enter goes to the typed folder as "Go" does;
// Ctrl+A selects the whole text, which the next letter replaces.
TEST_F(BrowserView, ThePathFieldTakesItsKeys) {
    fs::create_directory(tree / "sub/dir");
    jorvo_test::write_text(tree / "sub/dir/c.z64", "x");
    const auto type = [](const std::string& text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        text.copy(event.text.text, sizeof(event.text.text) - 1);
        queue_event(event);
    };
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "Backspace held" : "Backspace pressed afresh");
        Result result;
        open_one(result);
        show(tree.path());
        // Keyboard mode first: the click then makes the mouse active.
        queue_event(key_down(SDLK_DOWN));
        queue_event(key_up(SDLK_DOWN));
        frame();
        press(path_field());
        frame();
        ASSERT_TRUE(focused(path_field()));
        path_field()->set_text("0123456789");
        for (int i = 0; i < 60; ++i) {
            queue_event(key_down(SDLK_BACKSPACE, held && i > 0));
            if (!held) {
                queue_event(key_up(SDLK_BACKSPACE));
            }
            frame();
        }
        queue_event(key_up(SDLK_BACKSPACE));
        frame();
        EXPECT_EQ(path_field()->get_text(), "");
        EXPECT_TRUE(state().is_open);
        EXPECT_EQ(result.calls, 0);
        EXPECT_FALSE(is_prompt_open());

        type("sub/dir");
        queue_event(key_down(SDLK_RETURN));
        queue_event(key_up(SDLK_RETURN));
        settle();
        EXPECT_EQ(rows(), std::vector<std::string>{"c.z64"});
        EXPECT_EQ(path_field()->get_text(), (folder / "sub/dir").string());

        {
            file::ContextScope scope;
            path_field()->focus();
        }
        SDL_Event select_all = key_down(SDLK_a);
        select_all.key.keysym.mod = KMOD_LCTRL;
        queue_event(select_all);
        queue_event(key_up(SDLK_a));
        frame();
        type("x");
        frame();
        EXPECT_EQ(path_field()->get_text(), "x");
        file::shutdown_file_dialog();
    }
}

TEST_F(BrowserView, AnEmptyFolderShowsTheHintAndOnePage) {
    fs::create_directory(tree / "empty");
    Result result;
    open_one(result);
    show(tree / "empty");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(text_of(state().page_label), "1 / 1");
    EXPECT_EQ(text_of(state().status_label), "No matching files in this folder. Choose another location above.");
    EXPECT_TRUE(focused(state().cancel_button));
}

// The places row is built with the first dialog, from HOME at that moment;
// each case builds it in a fresh process.
TEST_F(BrowserView, ThePlacesFollowHome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* label;
        const char* home; // null: unset
        std::vector<std::string> places;
    } cases[] = {
        {"HOME set", "/tmp", {"Up", "Game folder", "Home", "Drives / SD card", "Filesystem"}},
        {"HOME empty", "", {"Up", "Game folder", "Drives / SD card", "Filesystem"}},
        {"HOME unset", nullptr, {"Up", "Game folder", "Drives / SD card", "Filesystem"}},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                file::shutdown_file_dialog();
                if (c.home != nullptr) {
                    setenv("HOME", c.home, 1);
                } else {
                    unsetenv("HOME");
                }
                Result result;
                open_one(result);
                frame();
                std::_Exit(place_labels() == c.places ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.label;
    }
}

// Also once the mouse has become the active input and taken the focus from
// the button: the keys still reach the browser.
TEST_F(BrowserView, EscapeAndBackspaceCancelFromAnyButtonAlsoWhileAFolderIsReadOrAfterTheMouseMoved) {
    for (const bool mouse_moved : {false, true}) {
        // Backspace first: Escape leaves the mouse the active input.
        for (const SDL_Keycode key : {SDLK_BACKSPACE, SDLK_ESCAPE}) {
            SCOPED_TRACE(std::to_string(key) + (mouse_moved ? " after the mouse moved" : ""));
            Result result;
            open_one(result);
            show(tree.path());
            Element* last = nullptr;
            {
                file::ContextScope scope;
                state().next_button->focus();
                state().cancel_button->focus();
                last = button_labelled("Filesystem");
                last->focus();
            }
            if (mouse_moved) {
                queue_event(mouse_motion(300, 300));
                queue_event(mouse_motion(5, 5));
                frame();
                ASSERT_FALSE(focused(last));
            }
            file::detail::navigate(tree / "sub");
            queue_event(key_down(key));
            queue_event(key_up(key));
            frame();
            frame();
            EXPECT_EQ(result.calls, 1);
            EXPECT_FALSE(result.chosen);
            EXPECT_FALSE(state().is_open);
        }
    }
}

} // namespace
} // namespace tolvakui::test
