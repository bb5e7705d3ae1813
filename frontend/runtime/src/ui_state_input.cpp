// Input translation in the draw hook: SDL keyboard and mouse events go to
// the engine; controller buttons and the left stick become the keys the
// documents understand, with their own repeat; the same step answers the
// prompt, opens the settings during play and decides the active input.
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "kavrun/session.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/menu_action_mapping.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_screens.hpp"
#include "ui_state_internal.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/dump.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/navigation.hpp"

namespace tolvakui {

namespace {

// A UI started without the general tab (tests and tools that declare no
// settings) has no switches to follow: both read as off.
bool general_switch(bool (*getter)()) {
    try {
        return getter();
    } catch (const std::runtime_error&) {
        return false;
    }
}

using uiengine::Input::KeyIdentifier;

// A held arrow repeats first after 500 ms, then every 50 ms, which is 20 times a second.
constexpr std::int64_t repeat_delay_ns = 500'000'000;
constexpr std::int64_t repeat_interval_ns = 50'000'000;
constexpr float stick_press_threshold = 0.5f;
constexpr float stick_release_threshold = 0.15f;
constexpr int mouse_mode_distance = 100;
// Scancodes name the physical key, so these two do not move with the keyboard layout.
constexpr int escape_scancode = SDL_SCANCODE_ESCAPE;
constexpr int debug_scancode = SDL_SCANCODE_F8;

using detail::HeldKey;

detail::InputRecord& draw_input() { return *ui_runtime().input_record; }

// The state must exist before this is called; activate_mouse tests the pointer itself first.
UIState& runtime_state() { return *ui_runtime().ui_state; }

std::atomic<bool>& active_controller_flag() { return ui_runtime().cont_active; }

std::uint64_t controller_source(const SDL_ControllerButtonEvent& event) {
    // Bit 63 keeps a controller button apart from a keyboard scancode, and the 31-bit mask keeps
    // the instance id out of that bit. Instance 2 with button 3 gives 0x8000000200000003.
    return (std::uint64_t{1} << 63) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(event.which) & 0x7FFFFFFFu) << 32) | event.button;
}

// Records a press; true when the key was already held, from any source.
bool record_press(KeyIdentifier key, std::uint64_t source) {
    bool duplicate = false;
    bool recorded = false;
    for (const HeldKey& slot : draw_input().discrete_edges) {
        // The two questions differ: duplicate looks at the key alone, recorded at the key with its
        // source. If Up is held on the keyboard and then pressed on the d-pad, the second press is
        // a duplicate but still gets its own slot, so the key stays held until both are let go.
        duplicate |= slot.key == key;
        recorded |= slot.key == key && slot.source == source;
    }
    if (!recorded) {
        for (HeldKey& slot : draw_input().discrete_edges) {
            // KI_UNKNOWN marks a free slot, so callers must not record that key. When every slot
            // is taken the press is not stored, and the result still tells whether the key was
            // held.
            if (slot.key == uiengine::Input::KI_UNKNOWN) {
                slot = {key, source};
                break;
            }
        }
    }
    return duplicate;
}

void record_release(KeyIdentifier key, std::uint64_t source) {
    // Key and source must both match, so letting go of one source leaves the same key held by
    // another. A release whose press was not recorded changes nothing.
    for (HeldKey& slot : draw_input().discrete_edges) {
        if (slot.key == key && slot.source == source) {
            slot = {};
            return;
        }
    }
}

// A text field that takes the keys now: the focused element, when it is one
// and enabled.
bool text_field_focused() {
    // With no focused element the cast yields null, which counts as no text field.
    const auto* input =
        dynamic_cast<const uiengine::ElementFormControlInput*>(runtime_state().context->GetFocusElement());
    return input != nullptr && !input->HasAttribute("disabled");
}

bool is_arrow_key(int sdl_key) {
    return sdl_key == SDLK_UP || sdl_key == SDLK_DOWN || sdl_key == SDLK_LEFT || sdl_key == SDLK_RIGHT;
}

// Sends a key-down with no modifiers and no key-up after it; repeats are further calls of this
// function.
void press_in_engine(int sdl_key) { runtime_state().context->ProcessKeyDown(convert_sdl_to_rml(sdl_key), 0); }

// Only the arrow keys repeat: a held button never goes back, confirms or
// changes tabs more than once.
void start_repeat(int sdl_key) {
    // Returning here leaves a running repeat alone: pressing a confirm button while an arrow is
    // held does not stop the arrow.
    if (!is_arrow_key(sdl_key)) {
        return;
    }
    // There is one repeat at a time, so the newest arrow takes over from an older one that is
    // still held.
    draw_input().latest_controller_key_pressed = sdl_key;
    draw_input().next_repeat_time = detail::steady_now_ns() + repeat_delay_ns;
}

// The debug key writes the UI tree to standard error (the engine has no
// debugger window).
void write_tree_dump() {
    const std::string dump = detail::dump_ui_tree();
    std::fprintf(stderr, "%s", dump.c_str());
}

void index_elements(Element* element, std::unordered_map<const uiengine::Element*, const Element*>& elements) {
    // Maps the engine's element to its wrapper, depth first, so that the dump can look up the
    // wrapper from the engine's side. The element must not be null.
    elements.emplace(element->get_base(), element);
    for (Element* child : element->get_children()) {
        index_elements(child, elements);
    }
}

void open_settings_from_controller(const UiLock& lock, const SDL_ControllerButtonEvent& event) {
    // Stays -1 unless a profile is found, and check_menu_button_pressed answers false for a
    // negative profile.
    int profile = -1;
    if (tolvakinput::players::is_single_player_mode()) {
        // In single-player mode the one shared profile decides, whichever controller sent the
        // button; otherwise the sending controller's own profile does.
        profile = tolvakinput::profiles::get_sp_controller_profile_index();
    } else {
        // The locked controller must live until the profile lookup below is done, since the lookup
        // uses the pointer it holds. If it cannot be had, the press opens nothing.
        tolvakinput::LockedController controller = tolvakinput::lock_controller(event.which, -1);
        if (!controller) {
            return;
        }
        profile = tolvakinput::profiles::get_controller_profile_index_from_sdl_controller(controller.get());
    }
    if (check_menu_button_pressed(profile, tolvakinput::GameInput::TOGGLE_MENU, event.button)) {
        ui_screens().open_settings(lock);
    }
}

// An arrow pressed while the pointer was the active input moves on from the
// item under the pointer, as if that item had the focus: it is given the
// focus before the arrow reaches the engine, which then moves it along.
void focus_item_under_pointer() {
    // Events are handled before update_active_input_and_focus runs, so during the queue this flag
    // still tells which input was active before this frame.
    if (!runtime_state().mouse_active) {
        return;
    }
    const ShownContext* top = detail::top_mouse_capturing_context();
    if (top == nullptr || top->first.slot_id == no_slot_id) {
        return;
    }
    ContextId id = top->first;
    // The element queries run between open and close; the code up to the close must not return
    // early, or the context would stay open.
    id.open();
    Element* focused = id.get_focused_element();
    // An element that can hold the focus keeps it; the hovered one steps in when there is none.
    if (focused == nullptr || focused->is_focusable() != 1) {
        const auto* root = dynamic_cast<const Document*>(id.get_root_element());
        Element* hovered = root != nullptr ? root->get_hovered_element_record() : nullptr;
        if (hovered != nullptr && hovered->is_focusable() == 1) {
            hovered->focus();
        }
    }
    id.close();
}

// Handles one event in a fixed order: the prompt's claim on a button, the record of held keys, the
// prompt's answers, the engine, and last the settings. A step that uses up the event returns, so
// the later ones do not act on the same press.
void process_event(const UiLock& lock, const SDL_Event& event, bool settings_shown, bool input_disabled) {
    // A claimed press stops before it is recorded as held, so it starts no repeat and opens no
    // settings; its release then finds no slot to clear.
    if (event.type == SDL_CONTROLLERBUTTONDOWN &&
        prompt_physical_face_owns(event.cbutton.which, event.cbutton.button)) {
        return;
    }
    // Both answers are taken before the prompt can be closed below, so the event is judged by the
    // contexts that were shown when it arrived.
    const bool captures_input = is_context_capturing_input_locked(lock);
    const bool captures_mouse = is_context_capturing_mouse_locked(lock);
    uiengine::Context* context = runtime_state().context.get();
    const auto pass = [&](bool when) {
        if (when) {
            RmlSDL::InputEventHandler(context, event);
        }
    };

    // Stays false for events that are not presses, so the duplicate checks below do not hold them
    // back.
    bool duplicate = false;
    MenuAction action = MenuAction::None;
    switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN: {
        const KeyIdentifier key = convert_sdl_to_rml(cont_button_to_key(event.cbutton));
        // A button that stands for no key is not recorded, because KI_UNKNOWN would look like a
        // free slot.
        if (key != uiengine::Input::KI_UNKNOWN) {
            duplicate = record_press(key, controller_source(event.cbutton));
        }
        action = menu_action_mapping::menu_action_from_rml_key(key);
        break;
    }
    case SDL_KEYDOWN: {
        const KeyIdentifier key = convert_sdl_to_rml(event.key.keysym.sym);
        action = menu_action_mapping::menu_action_from_rml_key(key);
        if (event.key.repeat != 0 && action != MenuAction::None) {
            // A held key's repeats never answer a prompt, open or close a
            // page: only a fresh press does. Backspace still repeats in a
            // text field, which takes it as an edit.
            if (!input_disabled && captures_input && key == uiengine::Input::KI_BACK && text_field_focused()) {
                draw_input().frame_input.keyboard = true;
                draw_input().frame_input.non_mouse = true;
                pass(true);
            }
            return;
        }
        // The range test counts on the arrows standing together in the engine's enum, with left
        // first and down last.
        const bool arrow = key >= uiengine::Input::KI_LEFT && key <= uiengine::Input::KI_DOWN;
        // Letters and other keys without a menu action are not recorded, so they do not become
        // duplicates and typing passes freely. An arrow's own repeat is not recorded either and
        // stays a non-duplicate.
        if ((arrow || action != MenuAction::None) && event.key.repeat == 0 && key != uiengine::Input::KI_UNKNOWN) {
            duplicate = record_press(key, event.key.keysym.scancode);
        }
        break;
    }
    case SDL_CONTROLLERBUTTONUP:
        record_release(convert_sdl_to_rml(cont_button_to_key(event.cbutton)), controller_source(event.cbutton));
        break;
    case SDL_KEYUP: record_release(convert_sdl_to_rml(event.key.keysym.sym), event.key.keysym.scancode); break;
    default: break;
    }

    // A key already held from another source cannot answer or close the prompt a second time.
    if (!duplicate) {
        // When the prompt does not take the action, the event goes on to the steps below like any
        // other.
        if (is_prompt_open() && (action == MenuAction::Accept || action == MenuAction::Back) &&
            activate_prompt_action_locked(lock, action, false)) {
            return;
        }
        if (is_prompt_open()) {
            // Closing the prompt ends the event here; otherwise the same Escape would go on to the
            // settings step at the end.
            if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == escape_scancode) {
                close_prompt_locked(lock);
                return;
            }
            if (event.type == SDL_CONTROLLERBUTTONDOWN && cont_button_to_key(event.cbutton) == SDLK_F15) {
                close_prompt_locked(lock);
                return;
            }
        }
    }

    // This stands outside the input_disabled check, so a release that arrives while input is
    // disabled still ends the repeat. Releasing a button that stands for another key leaves it
    // running.
    if (event.type == SDL_CONTROLLERBUTTONUP &&
        cont_button_to_key(event.cbutton) == draw_input().latest_controller_key_pressed) {
        draw_input().latest_controller_key_pressed = 0;
    }

    // With input disabled the engine gets nothing from this event and the frame's flags stay as
    // they are, so it does not change the active input.
    if (!input_disabled) {
        switch (event.type) {
        case SDL_KEYDOWN:
            // Escape does not count as keyboard input: pressing it neither switches away from the
            // mouse nor hides the cursor, though the engine still receives it below.
            if (event.key.keysym.scancode != escape_scancode) {
                if (event.key.keysym.scancode == debug_scancode &&
                    general_switch([] { return ui_screens().debug_mode_enabled(); })) {
                    write_tree_dump();
                }
                draw_input().frame_input.keyboard = true;
                draw_input().frame_input.non_mouse = true;
            }
            if (captures_input) {
                if (duplicate) {
                    return;
                }
                // The focus must be in place before the arrow is passed on, since the engine moves
                // from the focused element.
                if (is_arrow_key(event.key.keysym.sym)) {
                    focus_item_under_pointer();
                }
                pass(true);
            }
            break;
        case SDL_MOUSEMOTION: {
            // The distance is measured from the last stored position, not from the previous event,
            // so small moves add up. From (0, 0), a move to (60, 0) is too short; a further one to
            // (60, 80) makes 100 and is enough.
            const double dx = event.motion.x - runtime_state().last_mouse_position[0];
            const double dy = event.motion.y - runtime_state().last_mouse_position[1];
            if (!runtime_state().mouse_active && std::hypot(dx, dy) < mouse_mode_distance) {
                pass(captures_input);
            } else {
                runtime_state().last_mouse_position = {event.motion.x, event.motion.y};
                // While the controller is the active input, motion is passed on but does not claim
                // the frame for the mouse. A button press on the mouse does.
                if (active_controller_flag().load(std::memory_order_relaxed)) {
                    pass(captures_input);
                } else {
                    draw_input().frame_input.mouse = true;
                    pass(captures_mouse);
                }
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            draw_input().frame_input.mouse = true;
            // focus_step reads this to tell a click outside a text field from mere pointer
            // movement.
            draw_input().frame_input.mouse_pressed = true;
            pass(captures_mouse);
            break;
        case SDL_MOUSEBUTTONUP:
        // Letting go of a button or turning the wheel reaches the engine without making the mouse
        // the active input.
        case SDL_MOUSEWHEEL: pass(captures_mouse); break;
        case SDL_CONTROLLERAXISMOTION: {
            const int axis = event.caxis.axis;
            // Past this check the axis is 0 or 1, which makes it a valid index into axis_held and
            // axis_pressed_key.
            if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) {
                pass(captures_input);
                break;
            }
            // The range becomes -1.0 to just under 1.0. A raw 16384 gives exactly 0.5, which does
            // not yet pass the press threshold; 16385 does.
            const float value = static_cast<float>(event.caxis.value) / 32768.0f;
            bool& held = runtime_state().axis_held[static_cast<std::size_t>(axis)];
            const int key = cont_axis_to_key(event.caxis, value);
            if (std::fabs(value) > stick_press_threshold) {
                draw_input().frame_input.controller = true;
                draw_input().frame_input.non_mouse = true;
                if (!held) {
                    // Marked as held even when no context captures input, so a stick already
                    // pushed when a menu opens does not press an arrow until it has been let go
                    // and pushed again.
                    held = true;
                    if (captures_input) {
                        press_in_engine(key);
                        start_repeat(key);
                        draw_input().axis_pressed_key[static_cast<std::size_t>(axis)] = key;
                    }
                }
            } else if (held && std::fabs(value) < stick_release_threshold) {
                held = false;
                // The repeat stops only if it belongs to this axis. After Right on one axis and
                // then Down on the other, Down is repeating, and letting the first axis go leaves
                // it so.
                if (draw_input().latest_controller_key_pressed ==
                    draw_input().axis_pressed_key[static_cast<std::size_t>(axis)]) {
                    draw_input().latest_controller_key_pressed = 0;
                }
            }
            pass(captures_input);
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN: {
            const int key = cont_button_to_key(event.cbutton);
            // An unmapped or duplicate press sends no key, but below it still counts as controller
            // input.
            if (key != 0 && captures_input && !duplicate) {
                if (is_arrow_key(key)) {
                    focus_item_under_pointer();
                }
                press_in_engine(key);
                start_repeat(key);
            }
            draw_input().frame_input.controller = true;
            draw_input().frame_input.non_mouse = true;
            pass(captures_input);
            break;
        }
        case SDL_USEREVENT:
            // The code is used as the axis index. Marking the axis held swallows its next
            // deflection: no arrow is sent until the stick has dropped below the release
            // threshold.
            if (event.user.code == 0 || event.user.code == 1) {
                runtime_state().axis_held[static_cast<std::size_t>(event.user.code)] = true;
            }
            pass(captures_input);
            break;
        default: pass(captures_input); break;
        }
    }

    // Reached with input disabled too. The settings open on a fresh press during a started game,
    // and not while they are already shown.
    if (settings_shown || duplicate || !kavrun::is_game_started()) {
        return;
    }
    if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == escape_scancode) {
        ui_screens().open_settings(lock);
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        open_settings_from_controller(lock, event.cbutton);
    }
}

// Switching to keyboard or controller puts the focus on an element of the
// top mouse-capturing context; switching to the mouse removes it.
void focus_step(bool non_mouse_seen) {
    const ShownContext* top = detail::top_mouse_capturing_context();
    if (top == nullptr || top->second == nullptr) {
        return;
    }
    ContextId id = top->first;
    uiengine::ElementDocument* document = top->second;
    // With the controller active but no new input this frame, the branch is entered and does
    // nothing, which also keeps the blur below from running.
    if (active_controller_flag().load(std::memory_order_relaxed) || non_mouse_seen) {
        if (non_mouse_seen && id.slot_id != no_slot_id) {
            id.open();
            Element* focused = id.get_focused_element();
            // Focus is moved only when nothing usable has it. The order is the hovered element,
            // the context's autofocus element, then the search along the tab order.
            if (focused == nullptr || focused->is_focusable() != 1) {
                const auto* root = dynamic_cast<const Document*>(id.get_root_element());
                Element* hovered = root != nullptr ? root->get_hovered_element_record() : nullptr;
                // The context's own autofocus element (a prompt's safe
                // button) before the first element of the tab order.
                Element* own = id.get_autofocus_element();
                if (hovered != nullptr && hovered->is_focusable() == 1) {
                    hovered->focus();
                } else if (own != nullptr && own->is_focusable() == 1) {
                    own->focus();
                } else if (uiengine::Element* autofocus = find_autofocus_element(document)) {
                    autofocus->Focus();
                }
            }
            id.close();
        }
    } else if (runtime_state().mouse_active && runtime_state().mouse_active_changed) {
        // A text field keeps the focus, since it is where the typed keys go,
        // unless a click landed elsewhere: the click that made the mouse
        // active may just have put the focus there.
        uiengine::Element* leaf = document->GetFocusLeafNode();
        const bool text_field = dynamic_cast<uiengine::ElementFormControlInput*>(leaf) != nullptr;
        if (leaf != nullptr &&
            (!text_field || (draw_input().frame_input.mouse_pressed && !leaf->IsPseudoClassSet("hover")))) {
            leaf->Blur();
        }
    }
}

} // namespace

uiengine::Input::KeyIdentifier convert_sdl_to_rml(int sdl_keycode) {
    const KeyIdentifier key = RmlSDL::ConvertKey(sdl_keycode);
    // Counts from F15 in both enums, so SDLK_F17 becomes KI_F15 + 2. The engine's table is asked
    // first and wins where it knows the key.
    if (key == uiengine::Input::KI_UNKNOWN && sdl_keycode >= SDLK_F15 && sdl_keycode <= SDLK_F24) {
        return static_cast<KeyIdentifier>(uiengine::Input::KI_F15 + (sdl_keycode - SDLK_F15));
    }
    return key;
}

int cont_button_to_key(const SDL_ControllerButtonEvent& event) {
    const int profile = tolvakinput::profiles::get_input_profile_for_player(0, tolvakinput::InputDevice::Controller);
    if (profile >= 0) {
        // The table's order decides when one button is bound to several menu inputs: the first
        // match wins. Bindings also come before the fixed d-pad arrows below, so a rebound d-pad
        // button gives its bound key.
        for (const menu_action_mapping::key_to_action& entry : menu_action_mapping::rml_key_to_action) {
            if (check_menu_button_pressed(profile, entry.mapping.game_input, event.button)) {
                return entry.mapping.sdl_keycode;
            }
        }
    }
    switch (event.button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
    default: return 0;
    }
}

int cont_axis_to_key(const SDL_ControllerAxisEvent& event, float value) {
    switch (event.axis) {
    // Only the sign matters here; the size is checked by the caller against its thresholds. SDL's
    // vertical axis is negative upwards.
    case SDL_CONTROLLER_AXIS_LEFTX: return value < 0.0f ? SDLK_LEFT : SDLK_RIGHT;
    case SDL_CONTROLLER_AXIS_LEFTY: return value < 0.0f ? SDLK_UP : SDLK_DOWN;
    default: return 0;
    }
}

bool check_menu_button_pressed(int profile, tolvakinput::GameInput input, int button) {
    if (profile < 0) {
        return false;
    }
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const tolvakinput::InputField field = tolvakinput::profiles::get_input_binding(profile, input, slot);
        // An empty binding has type 0 and must be skipped, or its id could match by chance, as an
        // id of 0 would match button 0.
        if (field.input_type != 0 && field.input_id == button) {
            return true;
        }
    }
    return false;
}

uiengine::Element* find_autofocus_element(uiengine::Element* start) {
    uiengine::Element* first_reached = nullptr;
    uiengine::Element* element = start;
    while (element != nullptr) {
        if (element->HasAttribute("autofocus")) {
            return element;
        }
        uiengine::Element* next = uiengine::FindNextTabElement(element, true);
        if (next == nullptr) {
            return nullptr;
        }
        if (first_reached == nullptr) {
            // Coming back to the first element reached means the tab order has wrapped without an
            // autofocus element. From start S with the order A, B, A the walk ends at the second A
            // and returns A.
            first_reached = next;
        } else if (next == first_reached) {
            return first_reached;
        }
        element = next;
    }
    return nullptr;
}

namespace detail {

std::string dump_ui_tree() {
    std::unordered_map<const uiengine::Element*, const Element*> elements;
    for (int index = 0; index < runtime_state().context->GetNumDocuments(); ++index) {
        ContextId context = get_context_from_document(runtime_state().context->GetDocument(index));
        // Documents that belong to no context have no wrappers to index; the dump still lists
        // them, with empty annotations.
        if (context.slot_id != no_slot_id) {
            index_elements(context.get_root_element(), elements);
        }
    }
    const auto label = [](const uiengine::ElementDocument& document) {
        return "ctx=" +
               std::to_string(get_context_from_document(const_cast<uiengine::ElementDocument*>(&document)).slot_id);
    };
    // Holds the map by reference, so it may be used only while this function runs, as DumpContext
    // does below.
    const auto annotate = [&elements](const uiengine::Element& base) {
        const auto found = elements.find(&base);
        if (found == elements.end()) {
            return uiengine::DumpAnnotation{};
        }
        return uiengine::DumpAnnotation{std::string(found->second->get_type_name()),
                                        found->second->get_enabled_style_names()};
    };
    return uiengine::DumpContext(*runtime_state().context, label, annotate);
}

void apply_background_input_mode() {
    const bool mode = general_switch([] { return ui_screens().background_input_mode_enabled(); });
    // The hint is set on the first call and after that only when the setting changes, not on each
    // frame.
    if (!draw_input().background_mode_initialized || mode != draw_input().last_background_mode) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, mode ? "1" : "0");
        draw_input().background_mode_initialized = true;
    }
    draw_input().last_background_mode = mode;
}

void process_queued_events(const UiLock& lock) {
    const bool settings_shown = is_context_shown_locked(lock, ui_screens().settings_context());
    const bool input_disabled = tolvakinput::all_input_disabled();
    // Cleared before the queue is drained, so afterwards the flags are the sum of this frame's
    // events and stay readable for the steps that follow.
    draw_input().frame_input = {};
    SDL_Event event;
    while (try_deque_event(event)) {
        process_event(lock, event, settings_shown, input_disabled);
    }
}

void send_due_repeat() {
    if (draw_input().latest_controller_key_pressed != 0 && steady_now_ns() >= draw_input().next_repeat_time) {
        press_in_engine(draw_input().latest_controller_key_pressed);
        // Adds to the due time rather than to the current time, so a late frame does not shift the
        // rhythm. After a press at 0 ms the repeats fall due at 500, 550 and 600 ms, with at most
        // one sent per call.
        draw_input().next_repeat_time += repeat_interval_ns;
    }
}

void update_active_input_and_focus() {
    // A frame without input keeps the previous answer. If controller and mouse both acted in one
    // frame, the controller wins.
    if (draw_input().frame_input.mouse || draw_input().frame_input.controller || draw_input().frame_input.keyboard) {
        active_controller_flag().store(draw_input().frame_input.controller, std::memory_order_relaxed);
    }
    // Must come before focus_step, which reads the mouse_active and mouse_active_changed values
    // set here.
    runtime_state().update_primary_input(draw_input().frame_input.mouse, draw_input().frame_input.non_mouse);
    focus_step(draw_input().frame_input.non_mouse);
}

} // namespace detail

bool get_cont_active() { return active_controller_flag().load(std::memory_order_relaxed); }

void set_cont_active(bool active) { active_controller_flag().store(active, std::memory_order_relaxed); }

void activate_mouse() {
    UiRuntime& runtime = ui_runtime();
    // Declared before the lock, so it takes effect before the lock is taken and is undone after
    // the lock is released.
    CallerContextClosed caller;
    const UiLock lock;
    if (runtime.ui_state == nullptr) {
        return;
    }
    // Acts like a frame with mouse input only. The controller flag is not touched, so while it is
    // set, focus_step leaves the focus as it is.
    runtime.ui_state->update_primary_input(true, false);
    focus_step(false);
}

} // namespace tolvakui

void UIState::update_primary_input(bool mouse_input, bool non_mouse_input) {
    // True only for the call that makes the switch; the next call clears it again.
    mouse_active_changed = false;
    // Keyboard or controller input wins over mouse input from the same frame.
    if (non_mouse_input) {
        if (mouse_active) {
            mouse_active = false;
            mouse_active_changed = true;
        }
        any_input_seen = true;
        tolvakui::set_cursor_visible(false);
    } else if (mouse_input) {
        if (!mouse_active) {
            mouse_active = true;
            mouse_active_changed = true;
        }
        any_input_seen = true;
        tolvakui::set_cursor_visible(true);
    } else if (any_input_seen) {
        tolvakui::set_cursor_visible(mouse_active);
    }
    const tolvakui::ShownContext* top = tolvakui::detail::top_mouse_capturing_context();
    if (top == nullptr || top->second == nullptr) {
        return;
    }
    uiengine::Element* window = top->second->GetElementById("window");
    if (window == nullptr) {
        return;
    }
    if (mouse_active) {
        // The attribute is touched only when it differs from the mode, so unchanged frames do not
        // write to the document.
        if (!window->HasAttribute("mouse-active")) {
            window->SetAttribute("mouse-active", uiengine::Variant(true));
        }
    } else if (window->HasAttribute("mouse-active")) {
        window->RemoveAttribute("mouse-active");
    }
}
