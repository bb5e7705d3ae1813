/*
 * Runs the mod list screen: draggable rows on one side, the details of the selected mod on the
 * other, and a footer for installing, refreshing and opening the folder. refresh_mods reads the
 * details in their stored order, create_mod_list turns them into rows and spacers, and
 * mod_selected fills the details panel, whose callbacks lead back into the menu. Rows, mod_details
 * and active_index share one numbering, which must stay in step. Code outside the menu reaches it
 * through the global mod_menu pointer and mostly leaves work for the next Update event.
 * update_game_mod_id has to run before a menu is created.
 */
#include "tolvakui/screens/ui_mod_menu.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "kavrun/session.hpp"
#include "libtolvak/mods.hpp"
#include "tolvakui/screens/ui_config_page_options_menu.hpp"
#include "tolvakui/screens/ui_mod_details_panel.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/runtime/file_browser.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

// POSIX leaves the declaration of this variable to the program; it hands our environment to the
// spawned file manager.
extern char** environ;

namespace tolvakui {

// The menu created last, or null when there is none; set by the constructor and cleared by the
// destructor.
ModMenu* mod_menu = nullptr;
// Created on first need and then shared by later menus and by all mods, so its contents are
// rebuilt each time a mod is configured.
Modal* mod_config_modal = nullptr;

namespace {

using theme::color;

// UI thread only.
std::string current_game_mod_id;

// In dp, the height of one row: a 120 dp thumbnail plus 4 dp of padding above and below. An open
// gap thus takes the room of the row that would land there.
constexpr float gap_height = 128.0f;
// At this speed a gap opens or closes fully in 0.128 seconds.
constexpr float spacer_speed_dp_per_second = 1000.0f;
constexpr float snap_distance = 0.01f;

// Guards registered_texture_pack_switch, which is only read and written as a whole under this
// lock.
std::mutex texture_pack_switch_mutex;
TexturePackSwitch registered_texture_pack_switch;

// Hands out a copy, so the callbacks run after the mutex is released and may themselves register
// another switch without a deadlock.
TexturePackSwitch texture_pack_switch() {
    std::lock_guard lock{texture_pack_switch_mutex};
    return registered_texture_pack_switch;
}

void switch_texture_pack(const TexturePackSwitch& pack_switch, const std::string& mod_id, bool enabled) {
    // Either operation may be left empty, and the request is then ignored.
    const auto& operation = enabled ? pack_switch.enable : pack_switch.disable;
    if (operation) {
        operation(mod_id);
    }
}

// Opens the menu's context, closing the one open on this thread first and
// opening it again at the end.
class MenuScope {
public:
    // Members are initialised in declaration order and before the body, so the context open on
    // this thread is closed before the menu's is opened.
    explicit MenuScope(ContextId menu_context) : context(menu_context), previous(try_close_current_context()) {
        context.open();
    }
    ~MenuScope() {
        context.close();
        // Without a slot there was no earlier context to return to.
        if (previous.slot_id != no_slot_id) {
            previous.open();
        }
    }
    // A copy would close the menu's context a second time when destroyed.
    MenuScope(const MenuScope&) = delete;
    MenuScope& operator=(const MenuScope&) = delete;

private:
    ContextId context;
    ContextId previous;
};

} // namespace

// The name under which a thumbnail is queued, shown and released, so all three must build it here.
// The id "abc" gives "?/mods/abc/thumb".
std::string generate_thumbnail_src_for_mod(const std::string& mod_id) { return "?/mods/" + mod_id + "/thumb"; }

// --- Rows -----------------------------------------------------------------------------

ModEntryView::ModEntryView(ResourceId id, Element* parent)
        : Element(id, parent, event_bit(EventType::Update), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    set_height_auto();
    set_padding(4.0f, Unit::Dp);
    set_border_left_width(2.0f, Unit::Dp);
    set_border_color(color::WhiteA5);
    set_background_color(color::WhiteA5);
    set_cursor(Cursor::Pointer);
    set_color(color::Text);

    checked_style.set_border_color(color::BorderSolid);
    checked_style.set_color(color::White);
    checked_style.set_background_color(color::WhiteA20);
    hover_style.set_border_color(color::BorderHard);
    checked_hover_style.set_border_color(color::Text);
    focus_style.set_border_color(color::SecondaryA80);

    thumbnail = make_element<Image>(this, std::string_view{});
    thumbnail->set_width(120.0f, Unit::Dp);
    thumbnail->set_height(120.0f, Unit::Dp);
    thumbnail->set_min_width(120.0f, Unit::Dp);
    thumbnail->set_min_height(120.0f, Unit::Dp);
    thumbnail->set_background_color(color::BGOverlay);

    body = make_element<Element>(this, 0u, "div", false);
    body->set_width_auto();
    body->set_margin_left(16.0f, Unit::Dp);
    body->set_padding_top(8.0f, Unit::Dp);
    body->set_padding_bottom(8.0f, Unit::Dp);
    body->set_max_height(120.0f, Unit::Dp);
    body->set_overflow_y(Overflow::Hidden);
    name_label = make_element<Label>(body, LabelStyle::Large);
    description_label = make_element<Label>(body, LabelStyle::Normal);
    description_label->set_margin_top(4.0f, Unit::Dp);
    description_label->set_color(color::TextDim);

    // The styles are handed over by address, which is why they are members of the row. The pair of
    // states gives a selected row its own border while hovered.
    add_style(&checked_style, checked_state);
    add_style(&hover_style, hover_state);
    add_style(&checked_hover_style, {checked_state, hover_state});
    add_style(&focus_style, focus_state);
}

ModEntryView::~ModEntryView() = default;

void ModEntryView::process_event(const Event& event) {
    // Each Update queues the next one for as long as the row has focus, which keeps the colour
    // pulsing; the chain ends at the first Update after focus is gone. set_focused does not start
    // it, so its callers queue an update themselves.
    if (event.type == EventType::Update && is_style_enabled(focus_state)) {
        focus_style.set_color(get_pulse_color(750));
        apply_styles();
        queue_update();
    }
}

void ModEntryView::set_mod_details(const tolvak::mods::ModDetails& details) {
    name_label->set_text(details.display_name);
    description_label->set_text(details.short_description);
}

void ModEntryView::set_mod_thumbnail(const std::string& source) { thumbnail->set_src(source); }

// A mod that is off stays readable at half opacity instead of being hidden.
void ModEntryView::set_mod_enabled(bool enabled) { set_opacity(enabled ? 1.0f : 0.5f); }

void ModEntryView::set_selected(bool selected) { set_style_enabled(checked_state, selected); }

void ModEntryView::set_focused(bool focused) { set_style_enabled(focus_state, focused); }

// The interactive shell around a ModEntryView, which does the drawing. It keeps its position in
// the list for good: after a reorder the button stays at its index and is given another mod's
// details.
ModEntryButton::ModEntryButton(ResourceId id, Element* parent, std::uint32_t index)
        : Element(id, parent,
                  event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                      event_bit(EventType::Drag),
                  "div", false),
          mod_index(index) {
    set_drag(Drag::Drag);
    enable_focus();
    view = make_element<ModEntryView>(this);
}

ModEntryButton::~ModEntryButton() = default;

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        // Called without a check, and an empty std::function would throw, so both callbacks must
        // be installed before the row can receive events. create_mod_list does that right after
        // creating it.
        selected_callback(mod_index);
        view->set_focused(active);
        // Starts the pulse after focus is gained.
        view->queue_update();
        if (active) {
            scroll_into_view(false);
        }
        break;
    }
    case EventType::Drag: drag_callback(mod_index, std::get<EventDrag>(event.variant)); break;
    case EventType::Hover: view->set_style_enabled(hover_state, std::get<EventHover>(event.variant).active); break;
    default: break;
    }
}

void ModEntryButton::set_mod_selected_callback(std::function<void(std::uint32_t)> callback) {
    selected_callback = std::move(callback);
}

void ModEntryButton::set_mod_drag_callback(std::function<void(std::uint32_t, EventDrag)> callback) {
    drag_callback = std::move(callback);
}

void ModEntryButton::set_mod_details(const tolvak::mods::ModDetails& details) { view->set_mod_details(details); }
void ModEntryButton::set_mod_thumbnail(const std::string& source) { view->set_mod_thumbnail(source); }
void ModEntryButton::set_mod_enabled(bool enabled) { view->set_mod_enabled(enabled); }

// Selection and primary focus move together, so the selected row is also the list's preferred
// focus target.
void ModEntryButton::set_selected(bool selected) {
    view->set_selected(selected);
    set_as_primary_focus(selected);
}

void ModEntryButton::set_focused(bool focused) {
    view->set_focused(focused);
    view->queue_update();
    if (focused) {
        scroll_into_view(false);
    }
}

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    // The border is there from the start, only transparent. Activating the spacer therefore
    // changes colours and not its size.
    set_border_width(theme::border::width, Unit::Dp);
    set_border_color(color::Transparent);
}

ModEntrySpacer::~ModEntrySpacer() = default;

// Keeps the height as a plain number beside the style, because the animation computes its next
// step from it.
void ModEntrySpacer::apply_height(float new_height) {
    height = new_height;
    set_height(height, Unit::Dp);
}

// Ends the animation or asks for another step. Snapping to the exact target within 0.01 dp stops
// the updates and leaves no rounding remainder.
void ModEntrySpacer::check_height_distance() {
    if (std::fabs(height - target_height) < snap_distance) {
        apply_height(target_height);
    } else {
        queue_update();
    }
}

// Without animation the height is set at once. An Update still queued from an earlier animation
// then finds no distance left and ends by itself.
void ModEntrySpacer::set_target_height(float target, bool animate) {
    target_height = target;
    if (!animate) {
        apply_height(target_height);
        return;
    }
    // Restarts the clock, otherwise the first step would count all the time since the previous
    // animation and jump.
    last_update_time = detail::time_since_start().count();
    check_height_distance();
}

void ModEntrySpacer::set_active(bool is_active) {
    active = is_active;
    if (active) {
        set_border_color(color::PrimaryL);
        set_background_color(color::PrimaryL, 63);
    } else {
        set_border_color(color::Transparent);
        set_background_color(color::Transparent);
    }
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    const std::int64_t now = detail::time_since_start().count();
    // The counts are nanoseconds, turned into seconds here; the lower bound of zero keeps a step
    // from running backwards.
    const float elapsed = std::max(0.0f, static_cast<float>(now - last_update_time) / 1'000'000'000.0f);
    last_update_time = now;
    const float limit = spacer_speed_dp_per_second * elapsed;
    // Moves towards the target by at most the limit and never past it. After 16 ms the limit is 16
    // dp: opening from 0 to 128 gives 16, while closing from 10 to 0 takes only the remaining 10.
    const float step =
        height > target_height ? std::max(target_height - height, -limit) : std::min(target_height - height, limit);
    apply_height(height + step);
    check_height_distance();
}

// --- The menu ------------------------------------------------------------------------------

ModMenu::ModMenu(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    // The mod list is fetched by this id, so a menu without one is refused. The copy taken below
    // means a later update_game_mod_id affects only menus created afterwards.
    if (current_game_mod_id.empty()) {
        throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    }
    game_mod_id = current_game_mod_id;
    // Remembered so that the free functions below can enter the menu's context again from outside.
    context = get_current_context();
    mod_menu = this;

    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);

    body = make_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    body->set_width(100.0f, Unit::Percent);
    body->set_height(100.0f, Unit::Percent);

    list_column = make_element<Container>(body, FlexDirection::Column, JustifyContent::Center);
    list_column->set_as_navigation_container(NavigationType::Vertical);
    list_column->set_as_primary_focus(true);
    list_column->set_display(Display::Block);
    list_column->set_flex_basis(100.0f, Unit::Percent);
    list_column->set_align_items(AlignItems::Center);
    list_column->set_height(100.0f, Unit::Percent);
    list_column->set_background_color(color::BGShadow);
    list_column->set_border_bottom_left_radius(16.0f, Unit::Dp);

    list = make_element<ScrollContainer>(list_column, ScrollDirection::Vertical);

    details_panel = make_element<ModDetailsPanel>(body);
    details_panel->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
    details_panel->set_mod_configure_pressed_callback_locked(
        [this](const UiLock& lock) { mod_configure_requested_locked(lock); });

    no_mods_panel = make_element<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween);
    no_mods_panel->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    no_mods_panel->set_display(Display::None);
    make_element<Element>(no_mods_panel, 0u, "div", false);
    make_element<Label>(no_mods_panel, std::string_view{"You have no mods. Go get some!"}, LabelStyle::Header);
    make_element<Element>(no_mods_panel, 0u, "div", false);

    footer = make_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_align_items(AlignItems::Center);
    footer->set_background_color(color::BGShadow);
    footer->set_border_top_width(theme::border::width, Unit::Dp);
    footer->set_border_top_color(color::BorderSoft);
    footer->set_padding(20.0f, Unit::Dp);
    footer->set_gap(20.0f, Unit::Dp);
    footer->set_border_bottom_left_radius(16.0f, Unit::Dp);
    footer->set_border_bottom_right_radius(16.0f, Unit::Dp);

    install_button = make_element<Button>(footer, "Install Mods", ButtonStyle::Primary, ButtonSize::Large);
    install_button->add_pressed_callback_locked([this](const UiLock& lock) { open_install_dialog_locked(lock); });
    // An empty element that takes up the spare width and so pushes the refresh and folder buttons
    // to the far end.
    Element* push = make_element<Element>(footer, 0u, "div", false);
    push->set_flex_grow(1.0f);
    push->set_flex_shrink(0.0f);
    refresh_button = make_element<IconButton>(footer, "icons/Reset.svg", ButtonStyle::Secondary, IconButtonSize::Large);
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    open_folder_button = make_element<Button>(footer, "Open Mods Folder", ButtonStyle::Tertiary, ButtonSize::Large);
    open_folder_button->add_pressed_callback([this] { open_mods_folder(); });

    // One reusable picture of the row being dragged. It is positioned absolutely within the menu,
    // so it follows the pointer without moving the list, and it stays hidden between drags.
    drag_view = make_element<ModEntryView>(this);
    drag_view->set_display(Display::None);
    drag_view->set_position(Position::Absolute);
    drag_view->set_selected(true);

    // The modal is created while the menu's context is closed. The context has to be open again
    // before refresh_mods adds the rows.
    context.close();
    create_mod_config_modal();
    context.open();
    refresh_mods(false);
}

ModMenu::~ModMenu() {
    // A newer menu may already have replaced the pointer, and destroying the older one must not
    // clear it.
    if (mod_menu == this) {
        mod_menu = nullptr;
    }
}

// A mod counts as on when the user enabled it or when it was enabled automatically.
bool ModMenu::mod_shown_enabled(const std::string& mod_id) const {
    return tolvak::mods::is_mod_enabled(mod_id) || tolvak::mods::is_mod_auto_enabled(mod_id);
}

// Releases the thumbnails of the previous list before the same names are queued again. The folder
// is not rescanned while a game is running, even when asked, but the list is still read and
// rebuilt.
void ModMenu::refresh_mods(bool scan_mods) {
    for (const std::string& source : thumbnail_sources) {
        release_image(source);
    }
    if (scan_mods && !kavrun::is_game_active()) {
        tolvak::mods::scan_mods();
    }
    mod_details = tolvak::mods::get_all_mod_details(game_mod_id);
    create_mod_list();
}

// Rebuilds all rows from mod_details. The pointer lists are emptied along with the children they
// point to, and active_index goes to -1 so that mod_selected does not touch a row that is gone.
void ModMenu::create_mod_list() {
    list->clear_children();
    rows.clear();
    spacers.clear();
    active_index = -1;
    // Rows carry their index as 32 bits, so a longer list could not be numbered.
    if (mod_details.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("Mod list exceeds the supported UI index range");
    }
    for (std::size_t k = 0; k < mod_details.size(); ++k) {
        const tolvak::mods::ModDetails& details = mod_details[k];
        const std::string source = generate_thumbnail_src_for_mod(details.mod_id);
        std::vector<char> bytes = tolvak::mods::get_mod_thumbnail(details.mod_id);
        if (!bytes.empty()) {
            queue_image_from_bytes_file(source, bytes);
            thumbnail_sources.insert(source);
        }
        spacers.push_back(make_element<ModEntrySpacer>(list));
        ModEntryButton* row = make_element<ModEntryButton>(list, static_cast<std::uint32_t>(k));
        row->set_mod_selected_callback([this](std::uint32_t index) { mod_selected(index); });
        row->set_mod_drag_callback([this](std::uint32_t index, EventDrag drag) { mod_dragged(index, drag); });
        row->set_mod_details(details);
        row->set_mod_thumbnail(source);
        row->set_mod_enabled(mod_shown_enabled(details.mod_id));
        rows.push_back(row);
    }
    // For n rows there are n + 2 spacers. With three rows, spacers 0 to 2 sit above their rows,
    // spacer 3 is the drop gap after the last row, and spacer 4 is never a drop gap but is held
    // open during a drag.
    spacers.push_back(make_element<ModEntrySpacer>(list));
    spacers.push_back(make_element<ModEntrySpacer>(list));
    row_offsets.assign(rows.size(), 0.0f);
    if (!rows.empty()) {
        body->set_display(Display::Flex);
        no_mods_panel->set_display(Display::None);
        // A list with rows always starts with the first one selected, so the details panel is
        // never left unfilled.
        mod_selected(0);
    } else {
        body->set_display(Display::None);
        no_mods_panel->set_display(Display::Flex);
    }
}

// Moves the selection: the old row is unmarked first, then the panel is filled from the new mod.
// An index that is no row leaves nothing selected and the panel as it was.
void ModMenu::mod_selected(std::uint32_t index) {
    if (is_row(active_index)) {
        rows[static_cast<std::size_t>(active_index)]->set_selected(false);
    }
    active_index = static_cast<std::int32_t>(index);
    if (!is_row(active_index)) {
        return;
    }
    const tolvak::mods::ModDetails& details = mod_details[index];
    const bool auto_enabled = tolvak::mods::is_mod_auto_enabled(details.mod_id);
    const bool shown_enabled = tolvak::mods::is_mod_enabled(details.mod_id) || auto_enabled;
    const tolvak::mods::DeprecationStatus status = tolvak::mods::get_mod_deprecation_status(details.mod_id);
    const bool deprecated = tolvak::mods::is_mod_deprecated(details.mod_id, details.version);
    // A mod that is enabled automatically or deprecated cannot be switched by hand at all, and the
    // same flag makes the panel show its note. Any other mod can be switched when no game is
    // running, or at any time if it is runtime toggleable.
    const bool locked = auto_enabled || deprecated;
    const bool toggle_usable = !locked && (details.runtime_toggleable || !kavrun::is_game_active());
    const bool has_options = !tolvak::mods::get_mod_config_schema(details.mod_id).options.empty();
    details_panel->set_mod_details(details, generate_thumbnail_src_for_mod(details.mod_id), shown_enabled,
                                   toggle_usable, locked, has_options, status);
    rows[index]->set_selected(true);
}

void ModMenu::mod_toggled(bool enabled) {
    if (!is_row(active_index)) {
        return;
    }
    tolvak::mods::enable_mod(mod_details[static_cast<std::size_t>(active_index)].mod_id, enabled);
    // All rows are refreshed, not just the toggled one, because the shown state includes automatic
    // enabling, which can change for other mods too.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        rows[k]->set_mod_enabled(mod_shown_enabled(mod_details[k].mod_id));
    }
}

// Finds the gap that stands for a target index while the dragged row is hidden. Moving down, the
// mod lands below the row now at the target: dragging 1 to 3 opens spacer 4. Moving up or staying,
// it lands above: 1 to 0 opens spacer 0, and 1 to 1 opens spacer 1.
ModEntrySpacer* ModMenu::gap_for(std::uint32_t dragged, std::uint32_t target) const {
    return spacers[dragged < target ? target + 1 : target];
}

// Follows one drag through its phases. Start measures the rows and swaps the dragged one for
// drag_view and a gap, Move shifts the gap to the nearest position, and End stores the new order
// and refills the rows. drag_target carries the result from one phase to the next.
void ModMenu::mod_dragged(std::uint32_t index, EventDrag drag) {
    if (index >= rows.size()) {
        return;
    }
    ModEntryButton* row = rows[index];
    switch (drag.phase) {
    case DragPhase::Start: {
        const float menu_top = get_absolute_top();
        // All measuring comes before the row is hidden, since hiding it changes the layout. The
        // offsets stay fixed for the whole drag, so opening and closing gaps does not disturb the
        // search for the nearest row.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            row_offsets[k] = rows[k]->get_offset_top();
        }
        const float width = row->get_client_width();
        const float height_px = row->get_client_height();
        drag_row_left = row->get_absolute_left();
        drag_row_top = row->get_absolute_top();
        row->set_display(Display::None);
        row->get_view()->set_focused(false);
        row->get_view()->queue_update();
        const tolvak::mods::ModDetails& details = mod_details[index];
        drag_view->set_display(Display::Flex);
        drag_view->set_mod_details(details);
        drag_view->set_mod_thumbnail(generate_thumbnail_src_for_mod(details.mod_id));
        drag_view->set_mod_enabled(mod_shown_enabled(details.mod_id));
        drag_view->set_left(0.0f, Unit::Px);
        drag_view->set_top(drag_row_top - menu_top, Unit::Px);
        drag_view->set_width(width, Unit::Px);
        drag_view->set_height(height_px, Unit::Px);
        drag_start_x = drag.x;
        drag_start_y = drag.y;
        drag_target = index;
        // Opened without animation, so the gap takes the hidden row's place at once and the rows
        // below do not jump.
        spacers[index]->set_target_height(gap_height, false);
        spacers[index]->set_active(true);
        spacers.back()->set_target_height(gap_height, false);
        break;
    }
    case DragPhase::Move: {
        const float menu_top = get_absolute_top();
        const float scroll_top = list->get_scroll_top();
        const float dy = drag.y - drag_start_y;
        drag_view->set_left(0.0f, Unit::Px);
        drag_view->set_top(dy + drag_row_top - menu_top, Unit::Px);
        // Turns the dragged row's top into a position within the list's content, comparable with
        // row_offsets. With menu top 100, scroll 50 and a row at offset 256, the row starts at
        // 306; moved down by 80 it gives 80 + 306 + 50 - 100 = 336.
        const float position = dy + drag_row_top + scroll_top - menu_top;
        std::uint32_t candidate = 0;
        float best = std::numeric_limits<float>::max();
        for (std::size_t k = 0; k < row_offsets.size(); ++k) {
            const float distance = std::fabs(position - row_offsets[k]);
            // Offsets grow down the list, so distances first shrink and then grow, and the search
            // can stop at the first that is not smaller. For position 336 and offsets 0, 128, 256
            // and 384 the distances are 336, 208, 80 and 48, so row 3 wins. On a tie the upper row
            // is kept.
            if (!(distance < best)) {
                break;
            }
            best = distance;
            candidate = static_cast<std::uint32_t>(k);
        }
        if (candidate == drag_target) {
            break;
        }
        // The old gap must be looked up before drag_target changes, because gap_for depends on it.
        ModEntrySpacer* old_gap = gap_for(index, drag_target);
        old_gap->set_target_height(0.0f, true);
        old_gap->set_active(false);
        drag_target = candidate;
        ModEntrySpacer* new_gap = gap_for(index, drag_target);
        new_gap->set_target_height(gap_height, true);
        new_gap->scroll_into_view(true);
        new_gap->set_active(true);
        break;
    }
    case DragPhase::End: {
        row->set_display(Display::Block);
        // The mark is taken off this button because its mod may now belong to another index;
        // mod_selected below marks the right one.
        row->get_view()->set_selected(false);
        row->set_as_primary_focus(false);
        ModEntrySpacer* gap = gap_for(index, drag_target);
        gap->set_target_height(0.0f, false);
        gap->set_active(false);
        drag_view->set_display(Display::None);
        tolvak::mods::set_mod_index(game_mod_id, mod_details[index].mod_id, drag_target);
        // The order is read back rather than worked out here, and the existing rows are refilled
        // in place. Rebuilding the list would destroy the very row whose drag event is being
        // handled.
        mod_details = tolvak::mods::get_all_mod_details(game_mod_id);
        for (std::size_t k = 0; k < rows.size() && k < mod_details.size(); ++k) {
            rows[k]->set_mod_details(mod_details[k]);
            rows[k]->set_mod_thumbnail(generate_thumbnail_src_for_mod(mod_details[k].mod_id));
            rows[k]->set_mod_enabled(mod_shown_enabled(mod_details[k].mod_id));
        }
        mod_selected(drag_target);
        // For the last position the spacer at the end is scrolled to instead, which brings the
        // bottom of the list into view.
        if (drag_target + 1 < rows.size()) {
            rows[drag_target]->scroll_into_view(true);
        } else {
            spacers.back()->scroll_into_view(true);
        }
        spacers.back()->set_target_height(0.0f, false);
        break;
    }
    default: break;
    }
}

void ModMenu::open_install_dialog() {
    CallerContextClosed caller;
    const UiLock lock;
    open_install_dialog_locked(lock);
}

// The callback captures nothing, so it does not need this menu to exist when the dialog answers. A
// cancelled dialog does nothing.
void ModMenu::open_install_dialog_locked(const UiLock& lock) {
    file::open_file_dialog_multiple_locked(
        lock, [](const UiLock& held, bool chosen, const std::list<std::filesystem::path>& paths) {
            if (chosen) {
                drop_files_locked(held, std::vector<std::filesystem::path>(paths.begin(), paths.end()));
            }
        });
}

void ModMenu::open_mods_folder() {
    // The folder is one argument of the program found on the PATH; no shell
    // sees it. The child is reaped off the UI thread, so frames go on while
    // the file manager starts; a failed start is not reported.
    const std::string folder = tolvak::mods::get_mods_directory().string();
    char program[] = "xdg-open";
    // The argument array takes writable char pointers, so the path is copied into a buffer of its
    // own and terminated by hand.
    std::vector<char> folder_argument(folder.begin(), folder.end());
    folder_argument.push_back('\0');
    char* argv[] = {program, folder_argument.data(), nullptr};
    pid_t child = 0;
    // A non-zero result means no child to wait for, so no thread is started.
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    std::thread([child] {
        int status = 0;
        // waitpid can be interrupted by a signal before the child ends, and only that case is
        // tried again. The thread has its own copy of the process id and does not depend on this
        // call's locals.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Empty when no row is selected; callers use that as the sign for no mod.
std::string ModMenu::selected_mod_id() const {
    return is_row(active_index) ? mod_details[static_cast<std::size_t>(active_index)].mod_id : std::string{};
}

void ModMenu::mod_configure_requested() {
    CallerContextClosed caller;
    const UiLock lock;
    mod_configure_requested_locked(lock);
}

// Fills the shared modal with the selected mod's options and opens it. Nothing happens without a
// selection or when the mod has no config.
void ModMenu::mod_configure_requested_locked(const UiLock& lock) {
    if (!is_row(active_index)) {
        return;
    }
    const tolvak::mods::ModDetails& details = mod_details[static_cast<std::size_t>(active_index)];
    tolvak::config::Config* config = tolvak::mods::get_mod_config(details.mod_id);
    if (config == nullptr) {
        return;
    }
    // From here to the end of the function new elements belong to the modal's context instead of
    // the caller's.
    const HeldContextSwap scope{lock, mod_config_modal->get_context()};
    // The live menu when the modal closes, which need not be this one.
    mod_config_modal->set_on_close_callback([] {
        if (mod_menu != nullptr) {
            mod_menu->mod_config_closed();
        }
    });

    Container* group = mod_config_modal->get_header()->left;
    group->set_padding(16.0f, Unit::Dp);
    group->set_padding_left(20.0f, Unit::Dp);
    group->set_gap(24.0f, Unit::Dp);
    group->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    // The header still holds the previous opening's button and title, which would otherwise pile
    // up.
    group->clear_children();
    Button* back = make_element<Button>(group, "Back", ButtonStyle::Secondary, ButtonSize::Medium);
    back->add_pressed_callback_locked([](const UiLock& held) { mod_config_modal->close_locked(held); });
    ContextId modal_context = mod_config_modal->get_context();
    // Installed anew on every opening, because the previous callback points at a Back button that
    // has just been cleared away. The action closes the modal only when Back has focus; from
    // anywhere else it first moves the focus there.
    mod_config_modal->set_menu_action_callback_locked(
        MenuAction::Back,
        [back, modal_context](const UiLock& held) mutable {
            if (modal_context.get_focused_element() == back) {
                mod_config_modal->close_locked(held);
            } else {
                back->focus();
            }
        },
        "");
    make_element<Label>(group, std::string_view{details.display_name}, theme::Typography::Heading3);

    Element* modal_body = mod_config_modal->get_body();
    modal_body->clear_children();
    make_element<ConfigPageOptionsMenu>(modal_body, config, false, std::function<void(ContextId, Element*)>{});
    mod_config_modal->open_locked(lock);
    // With Back focused from the start, the back action closes the modal at once if the user has
    // not moved on.
    back->focus();
}

// Looks the config up again through the current selection, saves it and returns the focus to the
// configure button, even when there is no config. Only then are the options searched for a texture
// pack switch, and the search ends at the first one found.
void ModMenu::mod_config_closed() {
    const std::string mod_id = selected_mod_id();
    tolvak::config::Config* config = mod_id.empty() ? nullptr : tolvak::mods::get_mod_config(mod_id);
    if (config != nullptr) {
        config->save_config();
    }
    details_panel->get_configure_button()->focus();
    if (config == nullptr) {
        return;
    }
    for (const tolvak::config::ConfigOption& option : config->get_config_schema().options) {
        if (handle_special_config_options(option, config->get_option_value(option.id))) {
            break;
        }
    }
}

// The result tells whether the option is the texture pack switch, not whether anything was
// switched: it is also true without a selected mod or with a value of another type. An Enum counts
// as on for any number but 0, so 0 disables the pack and 1 or 2 enable it.
bool ModMenu::handle_special_config_options(const tolvak::config::ConfigOption& option,
                                            const tolvak::config::ConfigValueVariant& value) {
    const TexturePackSwitch pack_switch = texture_pack_switch();
    // With no switch registered, or none that can recognise an option, every option is treated as
    // an ordinary one.
    if (!pack_switch.is_switch_option || !pack_switch.is_switch_option(option, true)) {
        return false;
    }
    const std::string mod_id = selected_mod_id();
    if (mod_id.empty()) {
        return true;
    }
    if (option.type == tolvak::config::ConfigOptionType::Enum) {
        if (const auto* number = std::get_if<std::uint32_t>(&value)) {
            switch_texture_pack(pack_switch, mod_id, *number != 0);
        }
    } else if (option.type == tolvak::config::ConfigOptionType::Bool) {
        if (const auto* flag = std::get_if<bool>(&value)) {
            switch_texture_pack(pack_switch, mod_id, *flag);
        }
    }
    return true;
}

// This setter and the two after it differ only in the type of value they store, and all ignore the
// change when no row is selected.
void ModMenu::mod_enum_option_changed(const std::string& option_id, std::uint32_t value) {
    if (is_row(active_index)) {
        tolvak::mods::set_mod_config_value(selected_mod_id(), option_id, value);
    }
}

void ModMenu::mod_string_option_changed(const std::string& option_id, const std::string& value) {
    if (is_row(active_index)) {
        tolvak::mods::set_mod_config_value(selected_mod_id(), option_id, value);
    }
}

void ModMenu::mod_number_option_changed(const std::string& option_id, double value) {
    if (is_row(active_index)) {
        tolvak::mods::set_mod_config_value(selected_mod_id(), option_id, value);
    }
}

// Goes straight to the registered switch without storing a config value; 0 disables the pack and
// any other number enables it.
void ModMenu::mod_hd_textures_enabled_changed(std::uint32_t value) {
    if (is_row(active_index)) {
        switch_texture_pack(texture_pack_switch(), selected_mod_id(), value != 0);
    }
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    // Refreshes asked for by update_mod_list_locked are carried out here, so the rows are rebuilt
    // in the menu's own Update and not inside the caller.
    if (refresh_pending) {
        refresh_mods(scan_on_refresh);
        refresh_pending = false;
        scan_on_refresh = false;
    }
    const bool game_active = kavrun::is_game_active();
    // Installing and rescanning are closed off once a game runs.
    if (game_active) {
        install_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    if (is_row(active_index)) {
        const tolvak::mods::ModDetails& details = mod_details[static_cast<std::size_t>(active_index)];
        // Repeats the conditions of mod_selected, because a game may have started since the panel
        // was filled. It can only take the toggle away; making it usable again is left to the next
        // selection.
        if (tolvak::mods::is_mod_auto_enabled(details.mod_id) ||
            tolvak::mods::is_mod_deprecated(details.mod_id, details.version) ||
            (!details.runtime_toggleable && game_active)) {
            details_panel->disable_toggle();
        }
    }
}

// --- Free functions -------------------------------------------------------------------------

void create_mod_config_modal() {
    // Repeated calls keep the existing modal, so each new menu can ask for it.
    if (mod_config_modal == nullptr) {
        mod_config_modal = Modal::create_modal(ModalType::Default);
    }
}

// Replaces the whole set of callbacks at once. An operation already under way keeps the copy it
// took.
void set_texture_pack_switch(TexturePackSwitch texture_pack_switch) {
    std::lock_guard lock{texture_pack_switch_mutex};
    registered_texture_pack_switch = std::move(texture_pack_switch);
}

void update_game_mod_id(const std::string& mod_game_id) { current_game_mod_id = mod_game_id; }

// A reference to the live value, so its content changes with the next update_game_mod_id.
const std::string& get_game_mod_id() { return current_game_mod_id; }

void update_mod_list(bool scan_mods) {
    CallerContextClosed caller;
    UiLock lock;
    update_mod_list_locked(lock, scan_mods);
}

// Only records the request and queues an Update, which does the work. Without a menu the request
// is dropped, since a new menu reads the list when it is created.
void update_mod_list_locked(const UiLock& lock, bool scan_mods) {
    if (mod_menu == nullptr) {
        return;
    }
    const HeldContextSwap scope{lock, mod_menu->context};
    mod_menu->refresh_pending = true;
    mod_menu->scan_on_refresh = scan_mods;
    mod_menu->queue_update();
}

// The queued Update lets the menu see the running game and disable its buttons and, where needed,
// the toggle. The pointer is checked only after the lock is taken, and the scope, declared last,
// restores the context before the lock is released.
void process_game_started() {
    CallerContextClosed caller;
    UiLock lock;
    if (mod_menu == nullptr) {
        return;
    }
    MenuScope scope{mod_menu->context};
    mod_menu->queue_update();
}

} // namespace tolvakui
