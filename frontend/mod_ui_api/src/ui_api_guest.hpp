// One call of a mod UI export as translated code makes it: the arguments in
// a0..a3 and on the guest stack, the results in v0 or f0, guest memory read
// only inside the open guest window, and the fatal mod error that ends the
// process under the export's name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"

namespace tolvakui::api {

// The handles a mod passes for "no element" and "the root element".
inline constexpr std::int32_t no_element_handle = -1;
inline constexpr std::int32_t root_element_handle = -2;

class GuestCall {
public:
    GuestCall(std::uint8_t* rdram, tolvak_context* ctx, const char* name) : rdram_(rdram), ctx_(ctx), name_(name) {}

    // Argument i: a0..a3 for 0-3, then the words at sp+16, sp+20, ...
    std::uint32_t u32(int i) const;
    std::int32_t s32(int i) const { return static_cast<std::int32_t>(u32(i)); }
    // The IEEE-754 single whose bits are the argument.
    float f32(int i) const;
    // The NUL-terminated string at the argument's address, ending at the
    // guest window's end when no NUL comes first.
    std::string string(int i) const;
    std::string string_at(std::uint32_t address) const;
    // Four bytes r, g, b, a at the argument's address.
    Color color(int i) const;
    // The guest word at an address.
    std::uint32_t word_at(std::uint32_t address) const;

    // v0 (sign-extended) and the low half of f0 (the high half stays).
    void result(std::int32_t value) const;
    void result_float(float value) const;
    // A copy of the text in a new guest heap block; v0 = its address, or 0
    // when the heap has no room.
    void result_string(std::string_view text) const;

    // Ends the process unless [address, address + size) lies in the guest
    // window (an empty range always does).
    void require_in_window(std::uint32_t address, std::uint64_t size) const;

    // "Fatal error in mod - <reason>" through the message box, then the exit
    // with status 1 under the export's name.
    [[noreturn]] void
    fail(std::string_view reason,
         kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) const;

    std::uint8_t* rdram() const { return rdram_; }
    tolvak_context* ctx() const { return ctx_; }
    const char* name() const { return name_; }

private:
    std::uint8_t* rdram_;
    tolvak_context* ctx_;
    const char* name_;
};

// The UI lock for an export that reaches the UI state. The game thread calls
// the exports without the lock, maybe with a context of the mod open (one
// that the mod opened, or a callback's): that context is closed first, so
// the lock taken is the export's own, and opened again after its release.
// An export called by a thread that holds the lock otherwise is a fatal
// error of the lock, not a second hold.
class ExportUiLock {
public:
    ExportUiLock() = default;
    ExportUiLock(const ExportUiLock&) = delete;
    ExportUiLock& operator=(const ExportUiLock&) = delete;

private:
    // In this order: the context closes before the lock is taken and opens
    // after it is released.
    CallerContextClosed caller_;
    UiLock lock_;
};

// Resolving handles in the context open on the calling thread: -2 its
// root, -1 nothing, any other a lookup (whose misuse is the toolkit's
// context error).
Style* resolve(std::int32_t handle);
// The same for a setter's target, which must exist: -1 is the toolkit's
// "not found" context error.
Style* resolve_target(std::int32_t handle);
// A parent for a new element: -2 the root of `context`, -1 none, any other
// an element of the open context.
Element* resolve_parent(ContextId context, std::int32_t handle);
// An element or the fatal mod error with the message.
Element* require_element(const GuestCall& call, std::int32_t handle, std::string_view message);

// Reserves an id in `context` (the open one), builds the element with it and
// the arguments, hands it over.
template <class T, class... Args>
T* create_in(ContextId context, Element* parent, Args&&... args) {
    const ResourceId id = context.create_resource_impl(true);
    return static_cast<T*>(context.add_resource_impl(id, std::make_unique<T>(id, parent, std::forward<Args>(args)...)));
}

// Registers each export of the list under its name for mods.
void register_exports(std::span<const UiExport> list);

// The handle a mod is given for a resource.
inline std::int32_t handle_of(const Style* resource) {
    return static_cast<std::int32_t>(resource->get_resource_id().slot_id);
}

} // namespace tolvakui::api
