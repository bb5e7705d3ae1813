// The UI functions mods call: each is a host function in the calling
// convention of translated code, imported by its name from the base
// dependency. One list holds every export with the kinds of its arguments
// and of its result; registration and the tests both read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tolvak.h"
#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui::api {

// How an argument is passed (every one is a 32-bit word in a0..a3 or on the
// guest stack from sp+16).
enum class Arg : std::uint8_t {
    Context,     // a context id
    Element,     // a resource handle: -1 none, -2 the open context's root
    Parent,      // a parent handle: -1 none, -2 the root of the context argument
    Child,       // a resource id
    Value,       // a 32-bit integer or enumeration value
    Float,       // the bits of an IEEE-754 single
    String,      // guest address of a NUL-terminated string
    StringArray, // guest address of an array of string addresses
    Count,       // the length of the string array
    Color,       // guest address of four bytes r, g, b, a
    Function,    // guest address of a mod function
    Texture,     // a texture id
    Bytes,       // guest address of a block of bytes
};

enum class Result : std::uint8_t {
    None,
    Int,    // v0, sign-extended
    Float,  // the low half of f0
    String, // v0 = guest address of a new heap block
};

inline constexpr std::size_t max_export_args = 7;

struct UiExport {
    const char* name;
    tolvak_func_t function;
    std::array<Arg, max_export_args> args;
    std::size_t arg_count;
    Result result;

    std::span<const Arg> arguments() const { return {args.data(), arg_count}; }
};

// Queued mod callbacks past this many are dropped until the queue is run
// (nothing may run it: an element that pulses queues one every frame).
inline constexpr std::size_t mod_callback_queue_cap = 65536;

// The contexts, styles, elements, setters, values, navigation and callback
// exports, in the order they are registered.
std::span<const UiExport> ui_exports();
// The textures and image views.
std::span<const UiExport> ui_image_exports();

} // namespace tolvakui::api

namespace tolvakui {

// Registers every UI export with the runtime core's base exports and makes
// the mod callback queue the elements' callback sink (start-up, once).
void register_ui_exports();
// Registers the textures and image views (the end of register_ui_exports).
void register_ui_image_exports();

// Copies the event and the callback into the queue of pending mod callbacks,
// from which mod code is called later on the game side.
void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback);

} // namespace tolvakui

// Runs the queued mod UI callbacks on the calling guest thread, each with a
// 16-byte event record in the caller's argument save area (sp..sp+15) and its
// own context open; returns when the queue is empty. The calling thread must
// have no UI context open. Mods import it from the base dependency under
// this name.
extern "C" void tolvak_run_ui_callbacks(std::uint8_t* rdram, tolvak_context* ctx);
