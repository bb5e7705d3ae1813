/*
 * Builds modal windows, plain and tabbed, each living in a UI context of its own. A modal is
 * created hidden, shown by opening it, and then kept current by Update events, whose handler
 * queues the next one. Menu actions arrive as events and are looked up in a per-modal table that
 * also supplies the prompts in the footer. The tabbed variant adds a tab bar in the header:
 * choosing a tab only records an index, and the following Update fills the body. Tabs can refuse
 * to be left, which blocks both a tab change and closing.
 */
#include "tolvakui/screens/ui_modal.hpp"

#include <cstdio>
#include <utility>

#include "tolvakinput/input_types.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/binding_label.hpp"
#include "tolvakui/runtime/menu_action_mapping.hpp"
#include "tolvakui/screens/ui_binding_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui {

namespace {

using theme::color;

// Device number that means there is nothing to show prompts for. It is also the starting value of
// FooterInput, so returning an empty one reports no device and profile -1.
constexpr std::int32_t no_device = 2;

// Events the overlay registers for, although its handler does nothing with them.
constexpr std::uint32_t overlay_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                         event_bit(EventType::Hover) | event_bit(EventType::Enable);

// Kept by the modal as two separate fields after each footer drawing, so that a later Update can
// tell whether the prompts are out of date.
struct FooterInput {
    std::int32_t device = no_device;
    std::int32_t profile = -1;
};

// The device and profile whose bindings the footer shows: in single-player
// mode the active input's own profile; otherwise player 0's device and the
// profile selected for it.
FooterInput footer_input() {
    using tolvakinput::InputDevice;
    namespace profiles = tolvakinput::profiles;
    if (tolvakinput::players::is_single_player_mode()) {
        if (get_cont_active()) {
            return {static_cast<std::int32_t>(InputDevice::Controller), profiles::get_sp_controller_profile_index()};
        }
        return {static_cast<std::int32_t>(InputDevice::Keyboard), profiles::get_sp_keyboard_profile_index()};
    }
    const InputDevice device = tolvakinput::players::get_player_input_device(0, false);
    const auto device_number = static_cast<std::int32_t>(device);
    // Return before the profile lookup, which would otherwise be asked about a device that does
    // not exist.
    if (device_number == no_device) {
        return {};
    }
    return {device_number, profiles::get_input_profile_for_player(0, device)};
}

// The bindings of the action's game input that the footer shows, in slot
// order: not empty, and no key the UI feeds in for controller buttons.
std::vector<tolvakinput::InputField> shown_bindings(std::int32_t profile, tolvakinput::GameInput input) {
    std::vector<tolvakinput::InputField> shown;
    // Slots 0 and 1 are examined, so the result holds at most two fields. An empty result makes
    // render_menu_actions leave out the whole prompt.
    for (std::size_t slot = 0; slot < 2; slot++) {
        const tolvakinput::InputField field = tolvakinput::profiles::get_input_binding(profile, input, slot);
        const auto kind = static_cast<tolvakinput::InputKind>(field.input_type);
        if (kind == tolvakinput::InputKind::None) {
            continue;
        }
        // The kind is tested first because the id is only checked against the fake-mapped keys for
        // keyboard fields; a controller field with the same number is kept.
        if (kind == tolvakinput::InputKind::Keyboard && menu_action_mapping::is_sdl_input_fake_mapped(field.input_id)) {
            continue;
        }
        shown.push_back(field);
    }
    return shown;
}

// Absolute position with all four edges at zero stretches the element over its containing block
// without needing a width or height.
void fill_parent(Element& e) {
    e.set_position(Position::Absolute);
    e.set_top(0.0f, Unit::Dp);
    e.set_right(0.0f, Unit::Dp);
    e.set_bottom(0.0f, Unit::Dp);
    e.set_left(0.0f, Unit::Dp);
}

// Makes a context, opens it just long enough to build a T under its root document, and closes it
// again. T needs a constructor taking the context and modal type after its id and parent. The
// context is not shown here; that is left to open_locked.
template <class T>
T* create_in_new_context(const UiLock& lock, ModalType modal_type) {
    ContextId context = create_context_locked(lock);
    context.open();
    auto* root = static_cast<Document*>(context.get_root_element());
    T* modal = make_element<T>(root, context, modal_type);
    context.close();
    return modal;
}

} // namespace

// --- ModalOverlay ---------------------------------------------------------------------

ModalOverlay::ModalOverlay(ResourceId id, Element* parent, Modal* owner)
        : Element(id, parent, overlay_events, "div", false), modal(owner) {}

void ModalOverlay::process_event(const Event&) {}

// --- Modal -----------------------------------------------------------------------------

Modal::Modal(ResourceId id, Document* parent, ContextId modal_context, ModalType modal_type)
        : Element(id, parent, event_bit(EventType::MenuAction), "div", false), type(modal_type),
          context(modal_context) {
    // Stays hidden until open_locked switches it to Block.
    set_display(Display::None);
    fill_parent(*this);

    // Must exist before the first menu action is registered at the end of this constructor,
    // because that draws the footer as a child of the overlay.
    overlay = make_element<ModalOverlay>(this, this);
    overlay->set_display(Display::Block);
    fill_parent(*overlay);
    overlay->set_background_color(color::BGOverlay);

    auto* wrapper = make_element<Element>(overlay, 0u, "div", false);
    wrapper->set_display(Display::Flex);
    fill_parent(*wrapper);
    // Keeps 64 dp free on each side of the frame; the footer, also 64 dp high and pinned to the
    // bottom, sits in the lower strip.
    wrapper->set_padding(64.0f, Unit::Dp);
    wrapper->set_align_items(AlignItems::Center);
    wrapper->set_justify_content(JustifyContent::Center);

    modal_frame = make_element<Element>(wrapper, 0u, "div", false);
    modal_frame->set_display(Display::Flex);
    modal_frame->set_position(Position::Relative);
    modal_frame->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    modal_frame->set_flex_direction(FlexDirection::Column);
    modal_frame->set_width(100.0f, Unit::Percent);
    modal_frame->set_max_width(1920.0f, Unit::Dp);
    modal_frame->set_height(100.0f, Unit::Percent);
    modal_frame->set_margin_auto();
    modal_frame->set_border_width(theme::border::width, Unit::Dp);
    modal_frame->set_border_radius(theme::border::radius_lg, Unit::Dp);
    modal_frame->set_border_color(color::Border);
    modal_frame->set_background_color(color::ModalOverlay);
    modal_frame->set_as_navigation_container(NavigationType::Vertical);
    modal_frame->set_nav_wrapping(true);

    header = make_element<ConfigHeaderFooter>(modal_frame, true);
    header->set_padding_top(0.0f, Unit::Dp);
    header->set_padding_bottom(0.0f, Unit::Dp);
    header->set_padding_left(8.0f, Unit::Dp);
    header->set_padding_right(8.0f, Unit::Dp);
    // Same radius as the frame, so the header's upper corners follow the frame's rounded outline.
    header->set_border_top_left_radius(theme::border::radius_lg, Unit::Dp);
    header->set_border_top_right_radius(theme::border::radius_lg, Unit::Dp);

    body = make_element<Element>(modal_frame, 0u, "div", false);
    body->set_display(Display::Flex);
    body->set_position(Position::Relative);
    // Grows to take the height that the header leaves in the frame's column.
    body->set_flex(1.0f, 1.0f);
    body->set_flex_direction(FlexDirection::Row);
    body->set_width(100.0f, Unit::Percent);

    // Gives every modal a way to close from the menu. The callback receives the lock and passes it
    // on to close_locked.
    set_menu_action_callback_locked(
        MenuAction::Toggle, [this](const UiLock& lock) { close_locked(lock); }, "Close");
}

Modal::~Modal() = default;

// Takes the UI lock and forwards to the locked variant. The variants that accept a UiLock are for
// callers that already hold it.
Modal* Modal::create_modal(ModalType modal_type) {
    const UiLock lock;
    return create_modal_locked(lock, modal_type);
}

Modal* Modal::create_modal_locked(const UiLock& lock, ModalType modal_type) {
    return create_in_new_context<Modal>(lock, modal_type);
}

void Modal::open() {
    const UiLock lock;
    open_locked(lock);
}

bool Modal::close() {
    const UiLock lock;
    return close_locked(lock);
}

// Opening a modal that is already shown does not show its context a second time. Setting is_open
// lets the Update handler begin checking whether the footer needs redrawing.
void Modal::open_locked(const UiLock& lock) {
    if (!is_context_shown_locked(lock, context)) {
        show_context_locked(lock, context);
    }
    is_open = true;
    set_display(Display::Block);
}

// Hiding is skipped when the context is not shown, but is_open is cleared and the close callback
// runs on each call. This version never refuses, so it returns true; TabbedModal's version can
// return false.
bool Modal::close_locked(const UiLock& lock) {
    if (is_context_shown_locked(lock, context)) {
        set_display(Display::None);
        hide_context_locked(lock, context);
    }
    is_open = false;
    if (on_close_callback) {
        on_close_callback();
    }
    return true;
}

// Replaces any earlier callback; an empty function means closing notifies nobody.
void Modal::set_on_close_callback(std::function<void()> callback) { on_close_callback = std::move(callback); }

// Each action has one entry, so registering it again replaces both callback and label. With an
// empty label the action still works but gets no prompt in the footer.
void Modal::set_menu_action_callback(MenuAction action, std::function<void()> callback, const std::string& label) {
    menu_action_callbacks[action] = MenuActionCallback{EventCallback{std::move(callback)}, label};
    render_menu_actions();
}

void Modal::set_menu_action_callback_locked(MenuAction action, std::function<void(const UiLock&)> callback,
                                            const std::string& label) {
    menu_action_callbacks[action] = MenuActionCallback{EventCallback{std::move(callback)}, label};
    render_menu_actions();
}

// Removing an action that was never registered changes nothing in the table; the footer is redrawn
// either way.
void Modal::remove_menu_action_callback(MenuAction action) {
    menu_action_callbacks.erase(action);
    render_menu_actions();
}

// Rebuilds the prompts from the action table. The footer element is created on the first call and
// only emptied on later ones, so its layout is set once. An action labelled "Close" with two shown
// bindings becomes one span holding "Close:" followed by two binding labels.
void Modal::render_menu_actions() {
    if (footer != nullptr) {
        footer->clear_children();
    } else {
        footer = make_element<Element>(overlay, 0u, "div", false);
        // Both sides pinned, so that the auto margins centre it under the
        // modal when the window is wider than its largest width.
        footer->set_position(Position::Absolute);
        footer->set_bottom(0.0f, Unit::Dp);
        footer->set_left(0.0f, Unit::Dp);
        footer->set_right(0.0f, Unit::Dp);
        footer->set_margin_left_auto();
        footer->set_margin_right_auto();
        footer->set_padding_left(64.0f, Unit::Dp);
        footer->set_padding_right(64.0f, Unit::Dp);
        footer->set_width(100.0f, Unit::Percent);
        // Equals the frame's 1920 dp limit plus the footer's 64 dp padding on both sides.
        footer->set_max_width(2048.0f, Unit::Dp);
        footer->set_height(64.0f, Unit::Dp);
        footer->set_display(Display::Flex);
        footer->set_justify_content(JustifyContent::FlexStart);
        footer->set_align_items(AlignItems::Center);
        footer->set_gap(32.0f, Unit::Dp);
    }
    const FooterInput input = footer_input();
    // Recorded before the early return for a missing device. Otherwise the remembered pair would
    // keep differing from footer_input's result, and the empty footer would be redrawn at each
    // Update.
    footer_input_device = input.device;
    footer_profile_index = input.profile;
    if (input.device == no_device) {
        footer_profile_index = -1;
        return;
    }
    // Prompts follow this fixed order, not the order in which actions were registered.
    for (const MenuAction action : menu_action_order) {
        const auto bound = menu_action_callbacks.find(action);
        if (bound == menu_action_callbacks.end() || bound->second.label.empty()) {
            continue;
        }
        const tolvakinput::GameInput game_input = menu_action_mapping::game_input_from_menu_action(action);
        // COUNT stands for an action without a game input, so there are no bindings to look up.
        if (game_input == tolvakinput::GameInput::COUNT) {
            continue;
        }
        const std::vector<tolvakinput::InputField> bindings = shown_bindings(input.profile, game_input);
        if (bindings.empty()) {
            continue;
        }
        auto* prompt = make_element<Element>(footer, 0u, "span", false);
        prompt->set_display(Display::Flex);
        prompt->set_flex_direction(FlexDirection::Row);
        prompt->set_align_items(AlignItems::Center);
        prompt->set_gap(4.0f, Unit::Dp);
        prompt->set_color(color::TextA80);
        make_element<Label>(prompt, bound->second.label + ":", theme::Typography::Heading6);
        for (const tolvakinput::InputField& binding : bindings) {
            show_binding(*make_element<Label>(prompt, "", theme::Typography::Heading6), binding);
        }
    }
}

void Modal::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        if (is_open) {
            // Polling is how a changed device or profile is noticed while the modal is open, for
            // instance when the player moves from keyboard to controller in single-player mode.
            const FooterInput input = footer_input();
            if (input.device != footer_input_device || input.profile != footer_profile_index) {
                render_menu_actions();
            }
        }
        // Queued even while closed, so the chain of updates is unbroken when the modal opens
        // again.
        queue_update();
    } else if (event.type == EventType::MenuAction) {
        // Actions without an entry are ignored.
        const auto bound = menu_action_callbacks.find(std::get<EventMenuAction>(event.variant).action);
        if (bound != menu_action_callbacks.end()) {
            // The callback may rebind the action: run a copy.
            const EventCallback callback = bound->second.callback;
            callback(event);
        }
    }
}

// --- TabbedModal -------------------------------------------------------------------------

TabbedModal::TabbedModal(ResourceId id, Document* parent, ContextId modal_context, ModalType modal_type)
        : Modal(id, parent, modal_context, modal_type) {
    // The base constructor has already registered Toggle. No tab bar exists until the first tab is
    // added, hence the null check when the callback runs.
    set_menu_action_callback(
        MenuAction::Back,
        [this] {
            if (tab_set != nullptr) {
                tab_set->focus_on_active_tab();
            }
        },
        "Back");
    set_menu_action_callback(
        MenuAction::TabLeft, [this] { navigate_tab_direction(-1); }, "Previous Tab");
    set_menu_action_callback(
        MenuAction::TabRight, [this] { navigate_tab_direction(+1); }, "Next Tab");
}

TabbedModal::~TabbedModal() = default;

TabbedModal* TabbedModal::create_modal(ModalType modal_type) {
    const UiLock lock;
    return create_modal_locked(lock, modal_type);
}

TabbedModal* TabbedModal::create_modal_locked(const UiLock& lock, ModalType modal_type) {
    return create_in_new_context<TabbedModal>(lock, modal_type);
}

// Any of the three callbacks may be empty, since each is tested before it is called.
void TabbedModal::add_tab(const std::string& title, const std::string& id,
                          std::function<void(ContextId, Element*)> render_callback,
                          std::function<bool(TabCloseContext)> can_close_callback,
                          std::function<void(TabCloseContext)> close_callback) {
    TabContext tab;
    tab.title = title;
    tab.id = id;
    tab.render_callback = std::move(render_callback);
    tab.can_close_callback = std::move(can_close_callback);
    tab.close_callback = std::move(close_callback);
    add_tab(std::move(tab));
}

// A tab's position in tabs must equal its index in the tab set, because the other methods use one
// number for both. Appending to both in the same order keeps them aligned. Growing the vector may
// move its elements, so references to tabs do not outlast a call.
void TabbedModal::add_tab(TabContext tab) {
    tabs.push_back(std::move(tab));
    initialize_tab(tabs.back());
}

void TabbedModal::initialize_tab(TabContext& tab) {
    // The first tab creates the tab bar, so a null tab_set means that no tab has been added yet.
    if (tab_set == nullptr) {
        header->set_padding_left(0.0f, Unit::Dp);
        tab_set = make_element<TabSet>(header->left);
        tab_set->set_change_tab_callback([this](std::int32_t index) { on_tab_change(index); });
    }
    tab_set->add_tab(tab.title);
}

// Lets the old tab refuse first, then tells it that it is being left, and only then records the
// new index. With tab 1 selected and tab 2 chosen, a refusal puts the tab bar back on 1 and leaves
// selected_tab at 1, so the body is not rebuilt.
void TabbedModal::on_tab_change(std::int32_t index) {
    if (is_tab_index(selected_tab)) {
        const TabContext& old = tabs[static_cast<std::size_t>(selected_tab)];
        if (old.can_close_callback && !old.can_close_callback(TabCloseContext::TabChange)) {
            tab_set->set_active_tab(selected_tab, false);
            return;
        }
        if (old.close_callback) {
            old.close_callback(TabCloseContext::TabChange);
        }
    }
    // Only the number changes here; the Update handler sees that it differs from rendered_tab and
    // draws the content.
    selected_tab = index;
}

void TabbedModal::navigate_tab_direction(std::int32_t direction) {
    if (tabs.empty() || tab_set == nullptr) {
        return;
    }
    const std::int32_t next = tab_set->get_next_tab_in_direction(tab_set->get_active_tab(), direction);
    tab_set->set_active_tab(next, true);
    // When on_tab_change refuses the move, selected_tab still holds the old index and differs from
    // next, so focus is left alone.
    if (next == selected_tab) {
        tab_set->focus_on_active_tab();
    }
}

// Goes through the tab set instead of writing selected_tab, so the tab bar shows the choice too.
void TabbedModal::set_selected_tab(std::int32_t index) {
    if (tab_set != nullptr) {
        tab_set->set_active_tab(index, true);
    }
}

// The first tab with this id wins; an unknown id has no effect.
void TabbedModal::set_selected_tab(const std::string& id) {
    if (tab_set == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < tabs.size(); i++) {
        if (tabs[i].id == id) {
            set_selected_tab(static_cast<std::int32_t>(i));
            return;
        }
    }
}

// Hiding leaves the entry in tabs, so the indexes of the other tabs stay valid.
void TabbedModal::set_tab_visible(const std::string& id, bool visible) {
    if (tab_set == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < tabs.size(); i++) {
        if (tabs[i].id == id) {
            tab_set->set_tab_visible(static_cast<std::int32_t>(i), visible);
            return;
        }
    }
}

void TabbedModal::open_locked(const UiLock& lock) {
    Modal::open_locked(lock);
    if (tab_set != nullptr) {
        tab_set->focus_on_active_tab();
        // Takes over the tab bar's active tab even though nobody has picked one, so that the next
        // Update has content to draw on first opening.
        on_tab_change(tab_set->get_active_tab());
    }
}

// The selected tab is asked before anything is hidden. If it refuses, the result is false and the
// modal stays open with its state unchanged. If it agrees, its close callback runs ahead of the
// modal's own close callback.
bool TabbedModal::close_locked(const UiLock& lock) {
    if (is_tab_index(selected_tab)) {
        const TabContext& current = tabs[static_cast<std::size_t>(selected_tab)];
        if (current.can_close_callback && !current.can_close_callback(TabCloseContext::ModalClose)) {
            return false;
        }
        if (current.close_callback) {
            current.close_callback(TabCloseContext::ModalClose);
        }
    }
    return Modal::close_locked(lock);
}

void TabbedModal::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        // Drawing is put off until here, so several changes between two updates cost one rebuild.
        // Going from tab 0 to 1 and back to 0 in that time leaves the body as it was.
        if (selected_tab != rendered_tab) {
            body->clear_children();
            // A tab without a render callback has no content.
            if (is_tab_index(selected_tab) && tabs[static_cast<std::size_t>(selected_tab)].render_callback) {
                tabs[static_cast<std::size_t>(selected_tab)].render_callback(context, body);
            }
            // Set for a tab without content as well; otherwise the body would be cleared again at
            // every Update.
            rendered_tab = selected_tab;
            // From here the keys move through the tab's own rows.
            std::fprintf(stderr, "TOLVAKUI_TAB rendered=%s\n",
                         is_tab_index(selected_tab) ? tabs[static_cast<std::size_t>(selected_tab)].id.c_str() : "-");
        }
        queue_update();
    }
    // The base handler still has to run for Update, to refresh the footer, and for menu actions,
    // which it dispatches.
    Modal::process_event(event);
}

} // namespace tolvakui
