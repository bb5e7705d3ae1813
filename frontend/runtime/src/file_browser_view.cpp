// The file browser's view: the element tree of its context, the actions of
// its buttons and the page of entries drawn from the browser state. Runs on
// the UI thread with the browser's context open.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "file_browser_internal.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/runtime/program.hpp"

namespace tolvakui::file {
namespace {

const Unit dp = Unit::Dp;
const Unit percent = Unit::Percent;

// The dialog's panel: the back and close menu actions (Backspace, Escape
// and the controller's bound buttons, bubbling up from the focused element)
// cancel the dialog.
class Panel : public Element {
public:
    // Subscribes to menu actions alone; process_event still checks the type before std::get, which
    // would throw on an event holding another variant.
    Panel(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {}
    void process_event(const Event& event) override {
        if (event.type != EventType::MenuAction) {
            return;
        }
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        if (action == MenuAction::Back || action == MenuAction::Toggle) {
            detail::cancel();
        }
    }
};

// A row whose focusable children are reached with left and right.
Element* row(Element* parent) {
    // Only the container is set up here; callers add the children, which then lie side by side
    // with a gap of 12 dp.
    Element* element = make_element<Element>(parent, 0, "div", false);
    element->set_display(Display::Flex);
    element->set_flex_direction(FlexDirection::Row);
    element->set_gap(12, dp);
    element->set_as_navigation_container(NavigationType::Horizontal);
    return element;
}

// The action takes no arguments, so whatever it needs must be captured by the caller. The returned
// pointer matters only for buttons whose state changes later.
Button* button(Element* parent, const std::string& label, std::function<void()> action) {
    Button* element = make_element<Button>(parent, label, ButtonStyle::Secondary, ButtonSize::Medium);
    element->add_pressed_callback(std::move(action));
    return element;
}

// The rows of the listing's page, the first one returned (null for none).
Element* add_entry_rows(Browser& b) {
    const std::size_t count = b.listing.entries.size();
    // The page number counts from zero and the last page may be short. If a page held 20 rows,
    // page 2 of 45 entries would run from 40 to 45. A page past the end gives no rows, since first
    // is then not below end.
    const std::size_t first = b.page * entries_per_page;
    const std::size_t end = std::min(count, first + entries_per_page);
    Element* first_row = nullptr;
    for (std::size_t index = first; index < end; ++index) {
        const BrowserEntry& entry = b.listing.entries[index];
        // Compares whole paths, not names, so a file of the same name chosen in another folder is
        // not marked here.
        const bool selected =
            std::any_of(b.selected.begin(), b.selected.end(),
                        [&entry](const std::filesystem::path& path) { return path.compare(entry.path) == 0; });
        // A folder keeps its folder mark even if its path were among the selected ones.
        const char* prefix = entry.is_directory ? "[Folder] " : selected ? "[Selected] " : "";
        // The action owns copies of the path and the folder flag, because entry refers into the
        // listing's vector and must not be needed once the button is pressed.
        Button* entry_button =
            button(b.list, prefix + path_text(entry.path.filename()), [path = entry.path, folder = entry.is_directory] {
                if (folder) {
                    detail::navigate(path);
                } else {
                    detail::choose(path);
                }
            });
        entry_button->set_justify_content(JustifyContent::FlexStart);
        entry_button->set_overflow_x(Overflow::Hidden);
        if (first_row == nullptr) {
            first_row = entry_button;
        }
    }
    return first_row;
}

} // namespace

namespace detail {

// Builds the tree once and stores the element pointers in the browser state. It must run before
// show_dialog, show_reading, show_status and render_page, which use those pointers without a null
// check.
void create_browser(const UiLock& lock) {
    Browser& b = browser();
    b.context = create_context_locked(lock);
    // The context the caller had open is closed before this one opens, and opened again at the
    // end, so the caller finds its own context as it left it.
    ContextId previous = try_close_current_context();
    b.context.open();
    using theme::color;
    Element* root = b.context.get_root_element();

    Element* backdrop = make_element<Element>(root, 0, "div", false);
    backdrop->set_position(Position::Absolute);
    backdrop->set_inset(0, dp);
    backdrop->set_background_color(color::BGOverlay);

    Panel* panel = make_element<Panel>(root);
    panel->set_position(Position::Absolute);
    panel->set_top(3, percent);
    panel->set_left(4, percent);
    panel->set_width(92, percent);
    panel->set_height(94, percent);
    panel->set_padding(24, dp);
    panel->set_background_color(color::Background1);
    panel->set_border_color(color::BorderSoft);
    panel->set_border_width(2, dp);
    panel->set_display(Display::Flex);
    panel->set_flex_direction(FlexDirection::Column);
    panel->set_gap(12, dp);
    panel->set_as_navigation_container(NavigationType::Vertical);

    b.title_label = make_element<Label>(panel, "Select file", LabelStyle::Header);

    Element* path_row = row(panel);
    auto* path_input = make_element<TextInput>(path_row, true);
    path_input->set_flex(1, 1);
    b.path_input = path_input;
    // Submitting the text field and pressing Go take the same path, each reading the text at that
    // moment rather than when the tree is built.
    path_input->set_submit_callback([path_input] { go(path_input->get_text()); });
    button(path_row, "Go", [path_input] { go(path_input->get_text()); });

    Element* places = row(panel);
    places->set_overflow_x(Overflow::Auto);
    button(places, "Up", up);
    button(places, "Game folder", game_folder);
    // HOME is read once, here, and the path is kept in the action. With the variable unset or
    // empty the button is not made at all.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        button(places, "Home", [home = std::filesystem::path(home)] { navigate(home); });
    }
    button(places, "Drives / SD card", [] { navigate("/run/media"); });
    button(places, "Filesystem", [] { navigate("/"); });

    b.status_label = make_element<Label>(panel, "", LabelStyle::Normal);

    b.list = make_element<Element>(panel, 0, "div", false);
    b.list->set_display(Display::Flex);
    b.list->set_flex_direction(FlexDirection::Column);
    b.list->set_gap(6, dp);
    // The list takes the height the other rows leave and scrolls within it, so a long page does
    // not push the bottom row out of the panel.
    b.list->set_flex(1, 1);
    b.list->set_overflow_y(Overflow::Auto);
    b.list->set_as_navigation_container(NavigationType::Vertical);

    Element* bottom = row(panel);
    b.previous_button = button(bottom, "Previous", previous_page);
    b.page_label = make_element<Label>(bottom, "", LabelStyle::Normal);
    b.next_button = button(bottom, "Next", next_page);
    b.open_selected_button = button(bottom, "Open selected", open_selected);
    b.cancel_button = button(bottom, "Cancel", cancel);

    b.context.close();
    if (previous.slot_id != no_slot_id) {
        previous.open();
    }
}

// Applies what differs between dialogs to the shared tree: the title, and the "Open selected"
// button, which takes no room when only one file can be chosen.
void show_dialog() {
    Browser& b = browser();
    b.title_label->set_text(b.title);
    b.open_selected_button->set_display(b.multiple ? Display::Flex : Display::None);
}

// Removes the old rows and disables paging and opening, so nothing from the previous listing can
// be pressed during the read. Cancel stays enabled.
void show_reading(const std::filesystem::path& location) {
    Browser& b = browser();
    b.status_label->set_text("Reading folder...");
    b.path_input->set_text(path_text(location));
    b.list->clear_children();
    b.previous_button->set_enabled(false);
    b.next_button->set_enabled(false);
    b.open_selected_button->set_enabled(false);
}

void show_status(const std::string& text) { browser().status_label->set_text(text); }

void render_page() {
    Browser& b = browser();
    b.list->clear_children();
    // Replaces the requested location with the folder the listing names, which
    // read_browser_directory has resolved, or the parent folder when a file was given.
    b.path_input->set_text(path_text(b.listing.folder));
    const std::size_t count = b.listing.entries.size();
    const std::size_t pages = page_count(count);
    b.page_label->set_text(std::to_string(b.page + 1) + " / " + std::to_string(pages));
    b.previous_button->set_enabled(b.page != 0);
    // Adding one instead of subtracting keeps this right for zero pages, where an unsigned pages -
    // 1 would wrap. On page 2 of 3 pages, 3 < 3 disables Next.
    b.next_button->set_enabled(b.page + 1 < pages);
    b.open_selected_button->set_enabled(!b.selected.empty());
    // An error comes first but does not suppress the rows: a folder over the entry limit has both
    // a message and the entries read so far.
    if (!b.listing.error.empty()) {
        b.status_label->set_text(b.listing.error);
    } else if (count != 0) {
        b.status_label->set_text(b.multiple ? "Select files, then choose Open selected."
                                            : "Choose a file. Use Up to open the parent folder.");
    } else {
        b.status_label->set_text("No matching files in this folder. Choose another location above.");
    }
    Element* first_row = add_entry_rows(b);
    // Clearing the list may have removed the focused row, so focus goes to the first new row, or
    // to Cancel when there is none, keeping the dialog usable without a mouse.
    Element* target = first_row != nullptr ? first_row : b.cancel_button;
    b.context.set_autofocus_element(target);
    target->focus();
}

} // namespace detail

} // namespace tolvakui::file
