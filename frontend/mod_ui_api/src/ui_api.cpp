// The mod UI exports for contexts, styles, elements, style properties,
// input values, navigation and callbacks. Each is a thin adapter: arguments
// from the guest, handles resolved in the context open on the calling
// thread, one toolkit call, the result back into the register file. The
// style setters come from lists of names, one per argument shape, from
// which both their bodies and their entries in the export list are made.
#include "tolvakui/api/ui_api.hpp"

#include <array>
#include <string>

#include "libtolvak/overlays.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_radio.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "ui_api_guest.hpp"

// The style setters by argument shape: each name X is the export
// tolvakui_X calling Style::X.
#define TOLVAKUI_AUTO_SETTERS(X)                                                                                       \
    X(set_margin_auto)                                                                                                 \
    X(set_margin_left_auto)                                                                                            \
    X(set_margin_top_auto)                                                                                             \
    X(set_margin_right_auto)                                                                                           \
    X(set_margin_bottom_auto)                                                                                          \
    X(set_width_auto)                                                                                                  \
    X(set_height_auto)                                                                                                 \
    X(set_flex_basis_auto)

// Each takes one bare float with no unit, so these exports have two arguments: the target handle
// and the number.
#define TOLVAKUI_NUMBER_SETTERS(X)                                                                                     \
    X(set_opacity)                                                                                                     \
    X(set_flex_grow)                                                                                                   \
    X(set_flex_shrink)

// Name and the value's type.
#define TOLVAKUI_KEYWORD_SETTERS(X)                                                                                    \
    X(set_display, Display)                                                                                            \
    X(set_justify_content, JustifyContent)                                                                             \
    X(set_flex_direction, FlexDirection)                                                                               \
    X(set_align_items, AlignItems)                                                                                     \
    X(set_overflow, Overflow)                                                                                          \
    X(set_overflow_x, Overflow)                                                                                        \
    X(set_overflow_y, Overflow)                                                                                        \
    X(set_font_style, FontStyle)                                                                                       \
    X(set_font_weight, std::uint32_t)                                                                                  \
    X(set_text_align, TextAlign)                                                                                       \
    X(set_drag, Drag)                                                                                                  \
    X(set_cursor, Cursor)                                                                                              \
    X(set_visibility, Visibility)                                                                                      \
    X(set_position, Position)                                                                                          \
    X(set_tab_index, TabIndex)

// Each takes a number and then its unit as two separate arguments. Names that also accept auto,
// such as set_width and set_flex_basis, have that form as a separate export in the auto list,
// because auto carries neither a number nor a unit.
#define TOLVAKUI_LENGTH_SETTERS(X)                                                                                     \
    X(set_left)                                                                                                        \
    X(set_top)                                                                                                         \
    X(set_right)                                                                                                       \
    X(set_bottom)                                                                                                      \
    X(set_width)                                                                                                       \
    X(set_height)                                                                                                      \
    X(set_min_width)                                                                                                   \
    X(set_min_height)                                                                                                  \
    X(set_max_width)                                                                                                   \
    X(set_max_height)                                                                                                  \
    X(set_padding)                                                                                                     \
    X(set_padding_left)                                                                                                \
    X(set_padding_top)                                                                                                 \
    X(set_padding_right)                                                                                               \
    X(set_padding_bottom)                                                                                              \
    X(set_margin)                                                                                                      \
    X(set_margin_left)                                                                                                 \
    X(set_margin_top)                                                                                                  \
    X(set_margin_right)                                                                                                \
    X(set_margin_bottom)                                                                                               \
    X(set_border_width)                                                                                                \
    X(set_border_left_width)                                                                                           \
    X(set_border_top_width)                                                                                            \
    X(set_border_right_width)                                                                                          \
    X(set_border_bottom_width)                                                                                         \
    X(set_border_radius)                                                                                               \
    X(set_border_top_left_radius)                                                                                      \
    X(set_border_top_right_radius)                                                                                     \
    X(set_border_bottom_left_radius)                                                                                   \
    X(set_border_bottom_right_radius)                                                                                  \
    X(set_flex_basis)                                                                                                  \
    X(set_font_size)                                                                                                   \
    X(set_letter_spacing)                                                                                              \
    X(set_line_height)                                                                                                 \
    X(set_gap)                                                                                                         \
    X(set_row_gap)                                                                                                     \
    X(set_column_gap)

// Each takes the guest address of a colour rather than the colour itself, so the adapter has to
// read guest memory before it can call the setter.
#define TOLVAKUI_COLOR_SETTERS(X)                                                                                      \
    X(set_color)                                                                                                       \
    X(set_background_color)                                                                                            \
    X(set_border_color)                                                                                                \
    X(set_border_left_color)                                                                                           \
    X(set_border_top_color)                                                                                            \
    X(set_border_right_color)                                                                                          \
    X(set_border_bottom_color)

namespace tolvakui::api {

namespace {

// Shared by the three navigation exports through nav_element; tolvakui_register_callback makes the
// same check with its own text.
constexpr const char* nav_no_context = "attempted to set element navigation with no active context";
// Reported for argument 0, the element whose navigation is being changed.
constexpr const char* nav_not_element = "attempted to set navigation on non-element or element not found in context";
// Reported for argument 2 of tolvakui_set_nav, so a mod can tell a bad target from a bad source
// element.
constexpr const char* nav_target_not_element =
    "attempted to set element navigation to non-element or target element not found in context";

// Wraps the raw word in a ContextId and does no lookup of its own. A context argument names its
// context directly, whereas element and style handles are looked up in the context open on the
// calling thread.
ContextId context_arg(const GuestCall& call, int i) { return ContextId{call.u32(i)}; }

// --- Contexts and styles ------------------------------------------------------------

void tolvakui_create_context(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_context"};
    // The id is returned as a signed word because integer results are sign-extended into v0. The
    // low 32 bits are unchanged, so an id of 0x80000001 comes back as 0xFFFFFFFF80000001 and still
    // reads as 0x80000001 when the mod passes it in again and context_arg takes it with u32.
    call.result(static_cast<std::int32_t>(create_context().slot_id));
}

void tolvakui_open_context(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_open_context"};
    // From here on, exports that take a handle without a context argument, such as the style
    // setters and tolvakui_set_text, look that handle up in this context.
    context_arg(call, 0).open();
}

void tolvakui_close_context(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_close_context"};
    // The mod passes the id again when closing. It has to close its context before it calls
    // tolvak_run_ui_callbacks, which opens and closes a context around each callback and needs
    // none open on its thread when it starts.
    context_arg(call, 0).close();
}

void tolvakui_context_root(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_context_root"};
    // Reads no argument and returns the same constant whichever context the mod has in mind. The
    // handle gets its meaning where it is used: as an element it is the root of the open context,
    // as a parent it is the root of the context passed in the same call.
    call.result(root_element_handle);
}

void tolvakui_show_context(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_show_context"};
    show_context(context_arg(call, 0), "");
}

void tolvakui_hide_context(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_hide_context"};
    hide_context(context_arg(call, 0));
}

void tolvakui_set_context_captures_input(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_context_captures_input"};
    // The flag is a whole guest word, so a non-zero value such as 2 counts as true and only 0
    // turns capturing off.
    context_arg(call, 0).set_captures_input(call.u32(1) != 0);
}

void tolvakui_set_context_captures_mouse(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_context_captures_mouse"};
    context_arg(call, 0).set_captures_mouse(call.u32(1) != 0);
}

void tolvakui_create_style(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_style"};
    // The style belongs to the context named in the argument, which need not be the open one. Its
    // slot id then serves as argument 0 of the style setters, which take styles and elements alike
    // through resolve_target, so a mod must have this context open when it sets properties on the
    // style.
    call.result(static_cast<std::int32_t>(context_arg(call, 0).create_style()->get_resource_id().slot_id));
}

// --- Elements --------------------------------------------------------------------------

void tolvakui_create_element(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_element"};
    const ContextId context = context_arg(call, 0);
    // The parent is resolved against the context argument, not the open context, so -2 means the
    // root of the context named in this same call. -1 gives no parent.
    Element* parent = resolve_parent(context, call.s32(1));
    // Makes a plain div. The mod gets back a handle, never a host pointer, and later calls turn
    // that handle into the element again.
    call.result(handle_of(create_in<Element>(context, parent, 0u, "div", false)));
}

void tolvakui_create_button(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_button"};
    const ContextId context = context_arg(call, 0);
    // The text is copied out of guest memory into a host string before the parent is resolved and
    // the button is made. The local keeps it alive for the whole create_in call.
    const std::string text = call.string(2);
    Element* parent = resolve_parent(context, call.s32(1));
    // The style number comes straight from the mod, so the values of the ButtonStyle enumerators
    // are part of the mod interface: renumbering them would change the look that already built
    // mods ask for. The size is not exposed and is fixed at Large.
    call.result(
        handle_of(create_in<Button>(context, parent, text, static_cast<ButtonStyle>(call.s32(3)), ButtonSize::Large)));
}

void tolvakui_create_label(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_label"};
    const ContextId context = context_arg(call, 0);
    // Label is given a string_view rather than a string, so this local has to stay alive until
    // create_in has returned.
    const std::string text = call.string(2);
    Element* parent = resolve_parent(context, call.s32(1));
    // As with buttons, the style is a raw enumerator value, which ties the numbering of LabelStyle
    // to the mods that use it.
    call.result(
        handle_of(create_in<Label>(context, parent, std::string_view{text}, static_cast<LabelStyle>(call.u32(3)))));
}

void tolvakui_create_textinput(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_textinput"};
    const ContextId context = context_arg(call, 0);
    // Differs from tolvakui_create_passwordinput only in the last argument, true here and false
    // there. Both make a TextInput, so a mod reads and writes their contents through the same
    // input text exports.
    call.result(handle_of(create_in<TextInput>(context, resolve_parent(context, call.s32(1)), true)));
}

void tolvakui_create_passwordinput(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_passwordinput"};
    const ContextId context = context_arg(call, 0);
    call.result(handle_of(create_in<TextInput>(context, resolve_parent(context, call.s32(1)), false)));
}

void tolvakui_create_labelradio(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_labelradio"};
    const ContextId context = context_arg(call, 0);
    const std::uint32_t options = call.u32(2);
    // The count stays unsigned and is widened to 64 bits before it is multiplied by the four bytes
    // of an address. In 32 bits a count of 0x40000000 would give a size of 0 and pass as an empty
    // array; in 64 bits it gives 4294967296. A count of 0 checks zero bytes and makes a group with
    // no options.
    const std::uint32_t count = call.u32(3);
    // Every option's address is read before the group is built.
    call.require_in_window(options, std::uint64_t{count} * 4);
    Element* parent = resolve_parent(context, call.s32(1));
    Radio* radio = create_in<Radio>(context, parent);
    // Options are added in array order. Two reads are needed for each: the address from the table,
    // then the string at that address. With options at 0x80100000, the address of option 2 is read
    // from 0x80100008.
    for (std::uint32_t i = 0; i < count; ++i) {
        radio->add_option(call.string_at(call.word_at(options + 4 * i)));
    }
    call.result(handle_of(radio));
}

void tolvakui_create_slider(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_slider"};
    const ContextId context = context_arg(call, 0);
    // Argument 3 is the last one in a register, a3. Arguments 4, 5 and 6 come from the guest stack
    // at sp+16, sp+20 and sp+24. The floats are passed as their raw bits in integer words, so 1.0
    // arrives as 0x3F800000.
    const float min = call.f32(3), max = call.f32(4), step = call.f32(5), value = call.f32(6);
    Element* parent = resolve_parent(context, call.s32(1));
    // Argument 2 chooses the slider type and is read here, since the constructor needs it. The
    // four numbers are applied afterwards through setters.
    Slider* slider = create_in<Slider>(context, parent, static_cast<SliderType>(call.u32(2)));
    slider->set_min_value(min);
    slider->set_max_value(max);
    slider->set_step_value(step);
    // The value goes in last, so set_value runs with the new minimum, maximum and step already in
    // place rather than the slider's initial ones.
    slider->set_value(value);
    call.result(handle_of(slider));
}

void tolvakui_destroy_element(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_destroy_element"};
    // Argument 0 is the parent and argument 1 the child to remove, so a mod must know both. The
    // parent is an ordinary element handle looked up in the open context.
    Element* parent = require_element(call, call.s32(0),
                                      "attempted to remove child from non-element or element not found in context");
    // The child is a plain resource id, so the special handles -1 and -2 are not translated for
    // it. A false return from remove_child is reported to the mod as a wrong parent.
    if (!parent->remove_child(ResourceId{call.u32(1)}, true)) {
        call.fail("attempted to remove child from wrong parent");
    }
}

// --- Style properties ---------------------------------------------------------------------

#define TOLVAKUI_DEFINE_AUTO(setter)                                                                                   \
    void tolvakui_##setter(std::uint8_t* rdram, tolvak_context* ctx) {                                                 \
        GuestCall call{rdram, ctx, "tolvakui_" #setter};                                                               \
        resolve_target(call.s32(0))->setter();                                                                         \
    }
// The argument is the bit pattern of a float, not an integer: set_opacity with 0x3F000000 calls
// Style::set_opacity with 0.5.
#define TOLVAKUI_DEFINE_NUMBER(setter)                                                                                 \
    void tolvakui_##setter(std::uint8_t* rdram, tolvak_context* ctx) {                                                 \
        GuestCall call{rdram, ctx, "tolvakui_" #setter};                                                               \
        resolve_target(call.s32(0))->setter(call.f32(1));                                                              \
    }
// The second macro parameter is the type the word is cast to. For most names that is an
// enumeration, whose numbering mods therefore depend on. For set_font_weight it is std::uint32_t,
// so the cast changes nothing and a weight of 700 arrives as 700.
#define TOLVAKUI_DEFINE_KEYWORD(setter, type)                                                                          \
    void tolvakui_##setter(std::uint8_t* rdram, tolvak_context* ctx) {                                                 \
        GuestCall call{rdram, ctx, "tolvakui_" #setter};                                                               \
        resolve_target(call.s32(0))->setter(static_cast<type>(call.u32(1)));                                           \
    }
// Argument 1 is the number as float bits and argument 2 the Unit enumerator. For set_width, the
// words 0x42480000 and u call set_width with 50.0 and the unit numbered u.
#define TOLVAKUI_DEFINE_LENGTH(setter)                                                                                 \
    void tolvakui_##setter(std::uint8_t* rdram, tolvak_context* ctx) {                                                 \
        GuestCall call{rdram, ctx, "tolvakui_" #setter};                                                               \
        resolve_target(call.s32(0))->setter(call.f32(1), static_cast<Unit>(call.u32(2)));                              \
    }
// Argument 1 is an address, and the four bytes there are r, g, b and a in that order. With the
// address 0x80200000, the alpha is the byte at 0x80200003. The colour is read into a host value
// before the target is resolved, so the setter never sees guest memory.
#define TOLVAKUI_DEFINE_COLOR(setter)                                                                                  \
    void tolvakui_##setter(std::uint8_t* rdram, tolvak_context* ctx) {                                                 \
        GuestCall call{rdram, ctx, "tolvakui_" #setter};                                                               \
        const Color color = call.color(1);                                                                             \
        resolve_target(call.s32(0))->setter(color);                                                                    \
    }
// Defines one adapter function per listed name. The same lists are expanded again inside the
// exports array, so adding a name to a list both defines the function and exports it. The name
// must match a Style method that takes the arguments of that list's shape, or the expansion does
// not compile.
TOLVAKUI_AUTO_SETTERS(TOLVAKUI_DEFINE_AUTO)
TOLVAKUI_NUMBER_SETTERS(TOLVAKUI_DEFINE_NUMBER)
TOLVAKUI_KEYWORD_SETTERS(TOLVAKUI_DEFINE_KEYWORD)
TOLVAKUI_LENGTH_SETTERS(TOLVAKUI_DEFINE_LENGTH)
TOLVAKUI_COLOR_SETTERS(TOLVAKUI_DEFINE_COLOR)

// --- Text and input values -------------------------------------------------------------------

void tolvakui_set_text(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_text"};
    // The guest string is copied before the element is looked up, so set_text works on host memory
    // only.
    const std::string text = call.string(1);
    require_element(call, call.s32(0), "attempted to set text of non-element or element not found in context")
        ->set_text(text);
}

void tolvakui_set_input_text(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_input_text"};
    // Sets what an input holds, through set_input_text, as opposed to the element's own text,
    // which tolvakui_set_text changes.
    const std::string text = call.string(1);
    require_element(call, call.s32(0), "attempted to set input text of non-element or element not found in context")
        ->set_input_text(text);
}

void tolvakui_get_input_text(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_get_input_text"};
    // The string goes back as the guest address of a newly allocated heap block, not as a pointer
    // into the element. Two calls therefore return two separate blocks, and later typing does not
    // change a block already returned.
    call.result_string(
        require_element(call, call.s32(0), "attempted to get input text of non-element or element not found in context")
            ->get_input_text());
}

// Shared by the integer and float getters; the text after it is shared by the two setters.
constexpr const char* get_value_not_element = "attempted to get value of non-element or element not found in context";
constexpr const char* set_value_not_element = "attempted to set value of non-element or element not found in context";

void tolvakui_get_input_value_u32(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_get_input_value_u32"};
    // The cast keeps the 32 bits and satisfies the signed result path. A value of 0xFFFFFFFF is
    // returned as -1, which a mod that treats the result as unsigned reads as 0xFFFFFFFF again.
    call.result(
        static_cast<std::int32_t>(require_element(call, call.s32(0), get_value_not_element)->get_input_value_u32()));
}

void tolvakui_get_input_value_float(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_get_input_value_float"};
    // The result goes into f0, not v0, so a mod has to declare this import as returning float.
    // That is also why its entry is marked Result::Float.
    call.result_float(require_element(call, call.s32(0), get_value_not_element)->get_input_value_float());
}

void tolvakui_set_input_value_u32(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_input_value_u32"};
    // ElementValue is built from an unsigned integer here and from a float in
    // tolvakui_set_input_value_float. The export a mod chooses thus decides the type of value the
    // element receives.
    require_element(call, call.s32(0), set_value_not_element)->set_input_value(ElementValue{call.u32(1)});
}

void tolvakui_set_input_value_float(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_input_value_float"};
    // The word is read as float bits. An integer 1 passed here would be 0x00000001, a tiny number
    // close to zero, and not 1.0, so the mod has to pass a real float.
    require_element(call, call.s32(0), set_value_not_element)->set_input_value(ElementValue{call.f32(1)});
}

// --- Navigation and callbacks ------------------------------------------------------------------

Element* nav_element(const GuestCall& call) {
    // Tested before the lookup so that a missing context is reported as such, and not as an
    // element that could not be found. It is the common first step of the three navigation
    // exports.
    if (!has_current_context()) {
        call.fail(nav_no_context);
    }
    return require_element(call, call.s32(0), nav_not_element);
}

void tolvakui_set_nav(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_nav"};
    // nav_element checks the context and resolves argument 0. The target is looked up after it in
    // the same open context, so the context check covers both, and a bad source element is
    // reported before a bad target.
    Element* element = nav_element(call);
    Element* target = require_element(call, call.s32(2), nav_target_not_element);
    // The arguments arrive as element, direction, target, with the direction in the middle. The
    // link is set by one call on the first element; the target is only passed to it.
    element->set_nav(static_cast<NavDirection>(call.u32(1)), target);
}

void tolvakui_set_nav_auto(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_nav_auto"};
    // Takes a direction but no target. This form and tolvakui_set_nav_none are separate exports,
    // so tolvakui_set_nav can require that its target is a real element.
    nav_element(call)->set_nav_auto(static_cast<NavDirection>(call.u32(1)));
}

void tolvakui_set_nav_none(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_nav_none"};
    nav_element(call)->set_nav_none(static_cast<NavDirection>(call.u32(1)));
}

void tolvakui_register_callback(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_register_callback"};
    // The open context is stored with the callback below, so registration has no meaning without
    // one.
    if (!has_current_context()) {
        call.fail("attempted to register callback with no active context");
    }
    Element* element = require_element(call, call.s32(0),
                                       "attempted to register callback on non-element or element not found in context");
    // Argument 1 is the guest address of the mod's function and argument 2 a word the mod chooses.
    // When an event is run later, tolvak_run_ui_callbacks opens the recorded context and calls
    // that function with the element's id in a0, the address of the event record in a1 and the
    // mod's word in a2.
    element->register_callback(get_current_context(), call.u32(1), call.u32(2));
}

// --- The list ------------------------------------------------------------------------------------

// The argument kinds by their names, for this list only.
namespace export_list {

using enum Arg;

// Builds one record from a brace list of argument kinds. The list may hold at most
// max_export_args, seven, since the loop stores into a fixed array without testing k. The result
// defaults to None, so an export that returns something has to say so in its entry.
constexpr UiExport entry(const char* name, tolvak_func_t function, std::initializer_list<Arg> args,
                         Result result = Result::None) {
    // The argument array starts zeroed, and zero is Arg::Context. For {Element, Float} the count
    // is 2 and the five slots after it read as Context, so readers must go through arguments(),
    // which stops at arg_count.
    UiExport out{name, function, {}, args.size(), result};
    std::size_t k = 0;
    for (const Arg arg : args) {
        out.args[k++] = arg;
    }
    return out;
}

// The trailing comma is part of the macro, so that a whole setter list can expand in the middle of
// the array initialiser. Element here is the argument kind brought in by the using declaration,
// not the widget class.
#define TOLVAKUI_ENTRY_AUTO(setter) entry("tolvakui_" #setter, tolvakui_##setter, {Element}),
// The kinds must follow the body that TOLVAKUI_DEFINE_NUMBER makes: s32(0) is the Element and
// f32(1) the Float.
#define TOLVAKUI_ENTRY_NUMBER(setter) entry("tolvakui_" #setter, tolvakui_##setter, {Element, Float}),
// Accepts the type so that it fits the keyword list but does not use it: whatever the enumeration,
// the argument travels as one 32-bit Value.
#define TOLVAKUI_ENTRY_KEYWORD(setter, type) entry("tolvakui_" #setter, tolvakui_##setter, {Element, Value}),
// The number and its unit are two arguments, so a length setter has three kinds in all.
#define TOLVAKUI_ENTRY_LENGTH(setter) entry("tolvakui_" #setter, tolvakui_##setter, {Element, Float, Value}),
// Color means that the word is an address to read four bytes from, unlike Value, which is the
// argument itself.
#define TOLVAKUI_ENTRY_COLOR(setter) entry("tolvakui_" #setter, tolvakui_##setter, {Element, Color}),

// Each entry must agree with its function: the kinds stand in the order of the argument indexes
// the body reads, and the result matches the result call it makes. The compiler does not compare
// them. For tolvakui_create_slider, kind 2 is the Value read with u32(2) and kinds 3 to 6 are the
// Floats read with f32(3) to f32(6), which fills all seven slots. Results are written as
// Result::Float or Result::String because the bare names are argument kinds here.
const UiExport exports[] = {
    entry("tolvakui_create_context", tolvakui_create_context, {}, Result::Int),
    entry("tolvakui_open_context", tolvakui_open_context, {Context}),
    entry("tolvakui_close_context", tolvakui_close_context, {Context}),
    entry("tolvakui_context_root", tolvakui_context_root, {}, Result::Int),
    entry("tolvakui_show_context", tolvakui_show_context, {Context}),
    entry("tolvakui_hide_context", tolvakui_hide_context, {Context}),
    entry("tolvakui_set_context_captures_input", tolvakui_set_context_captures_input, {Context, Value}),
    entry("tolvakui_set_context_captures_mouse", tolvakui_set_context_captures_mouse, {Context, Value}),
    entry("tolvakui_create_style", tolvakui_create_style, {Context}, Result::Int),

    entry("tolvakui_create_element", tolvakui_create_element, {Context, Parent}, Result::Int),
    entry("tolvakui_create_button", tolvakui_create_button, {Context, Parent, String, Value}, Result::Int),
    entry("tolvakui_create_label", tolvakui_create_label, {Context, Parent, String, Value}, Result::Int),
    entry("tolvakui_create_textinput", tolvakui_create_textinput, {Context, Parent}, Result::Int),
    entry("tolvakui_create_passwordinput", tolvakui_create_passwordinput, {Context, Parent}, Result::Int),
    entry("tolvakui_create_labelradio", tolvakui_create_labelradio, {Context, Parent, StringArray, Count}, Result::Int),
    entry("tolvakui_create_slider", tolvakui_create_slider, {Context, Parent, Value, Float, Float, Float, Float},
          Result::Int),
    entry("tolvakui_destroy_element", tolvakui_destroy_element, {Element, Child}),

    // clang-format off
    TOLVAKUI_AUTO_SETTERS(TOLVAKUI_ENTRY_AUTO)
    TOLVAKUI_NUMBER_SETTERS(TOLVAKUI_ENTRY_NUMBER)
    TOLVAKUI_KEYWORD_SETTERS(TOLVAKUI_ENTRY_KEYWORD)
    TOLVAKUI_LENGTH_SETTERS(TOLVAKUI_ENTRY_LENGTH)
    TOLVAKUI_COLOR_SETTERS(TOLVAKUI_ENTRY_COLOR)
    // clang-format on

    entry("tolvakui_set_text", tolvakui_set_text, {Element, String}),
    entry("tolvakui_set_input_text", tolvakui_set_input_text, {Element, String}),
    entry("tolvakui_get_input_text", tolvakui_get_input_text, {Element}, Result::String),
    entry("tolvakui_get_input_value_u32", tolvakui_get_input_value_u32, {Element}, Result::Int),
    entry("tolvakui_get_input_value_float", tolvakui_get_input_value_float, {Element}, Result::Float),
    entry("tolvakui_set_input_value_u32", tolvakui_set_input_value_u32, {Element, Value}),
    entry("tolvakui_set_input_value_float", tolvakui_set_input_value_float, {Element, Float}),

    entry("tolvakui_set_nav", tolvakui_set_nav, {Element, Value, Element}),
    entry("tolvakui_set_nav_auto", tolvakui_set_nav_auto, {Element, Value}),
    entry("tolvakui_set_nav_none", tolvakui_set_nav_none, {Element, Value}),

    entry("tolvakui_register_callback", tolvakui_register_callback, {Element, Function, Value}),
};

} // namespace export_list

} // namespace

// The span points into an array at namespace scope, so callers may keep it, and its length follows
// the array as entries are added.
std::span<const UiExport> ui_exports() { return export_list::exports; }

} // namespace tolvakui::api

namespace tolvakui {

// Names are registered first and the callback sink last. The runner is registered by hand, so code
// that walks ui_exports() does not come across it.
void register_ui_exports() {
    api::register_exports(api::ui_exports());
    register_ui_image_exports();
    // Not one of the UI exports proper: how mod code has its callbacks run.
    tolvak::overlays::register_base_export("tolvak_run_ui_callbacks", tolvak_run_ui_callbacks);
    // Connects the two halves of callback delivery: elements hand their events to
    // queue_ui_callback, and the records wait there until a mod calls tolvak_run_ui_callbacks on a
    // guest thread.
    set_mod_callback_sink(queue_ui_callback);
}

} // namespace tolvakui
