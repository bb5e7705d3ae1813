/*
 * Decodes the arguments of a mod's call from guest registers and memory, and writes its results
 * back. The argument readers build on u32, and the reads through guest pointers check the window
 * first, so a bad pointer ends in fail rather than in a host read out of bounds. The free
 * functions below turn a mod's handles into UI objects and differ in what they do with -1 and with
 * a wrong kind of resource.
 */
#include "ui_api_guest.hpp"

#include <bit>
#include <cstdio>

#include "libtolvak/heap.hpp"
#include "libtolvak/overlays.hpp"

namespace tolvakui::api {

namespace {
// Arguments past a0..a3 sit above the callee's 16-byte argument save area.
constexpr std::uint32_t stack_arguments_offset = 16;
constexpr int register_arguments = 4;
} // namespace

std::uint32_t GuestCall::u32(int i) const {
    switch (i) {
    case 0: return static_cast<std::uint32_t>(ctx_->r4);
    case 1: return static_cast<std::uint32_t>(ctx_->r5);
    case 2: return static_cast<std::uint32_t>(ctx_->r6);
    case 3: return static_cast<std::uint32_t>(ctx_->r7);
    default:
        // Argument 4 is at sp+16 and argument 5 at sp+20. word_at checks the address, so a bad
        // stack pointer is a fatal mod error too.
        return word_at(static_cast<std::uint32_t>(ctx_->r29) + stack_arguments_offset +
                       4u * static_cast<std::uint32_t>(i - register_arguments));
    }
}

float GuestCall::f32(int i) const { return std::bit_cast<float>(u32(i)); }

std::string GuestCall::string(int i) const { return string_at(u32(i)); }

std::string GuestCall::string_at(std::uint32_t address) const {
    // One byte is enough, since the read below stops by itself at the window's end.
    require_in_window(address, 1);
    return tolvak::read_guest_string(rdram_, address);
}

Color GuestCall::color(int i) const {
    const std::uint32_t address = u32(i);
    require_in_window(address, 4);
    return Color{tolvak::read_u8(rdram_, address), tolvak::read_u8(rdram_, address + 1),
                 tolvak::read_u8(rdram_, address + 2), tolvak::read_u8(rdram_, address + 3)};
}

std::uint32_t GuestCall::word_at(std::uint32_t address) const {
    require_in_window(address, 4);
    // A word at an unaligned address is read byte by byte, as the guest's
    // lwl/lwr pair would.
    std::uint32_t word = 0;
    // Big-endian: the bytes 12 34 56 78 become 0x12345678.
    for (std::uint32_t k = 0; k < 4; ++k) {
        word = word << 8 | tolvak::read_u8(rdram_, address + k);
    }
    return word;
}

void GuestCall::result(std::int32_t value) const { ctx_->r2 = tolvak::sign_extend(static_cast<std::uint32_t>(value)); }

void GuestCall::result_float(float value) const { ctx_->f0.u32l = std::bit_cast<std::uint32_t>(value); }

void GuestCall::result_string(std::string_view text) const {
    void* block = tolvak::alloc(rdram_, text.size() + 1);
    if (block == nullptr) {
        // The mod sees a null address and must test for it.
        ctx_->r2 = 0;
        return;
    }
    const std::uint32_t address = tolvak::guest_address(rdram_, block);
    for (std::size_t k = 0; k < text.size(); ++k) {
        tolvak::write_u8(rdram_, address + static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(text[k]));
    }
    tolvak::write_u8(rdram_, address + static_cast<std::uint32_t>(text.size()), 0);
    // The address has its top bit set, so the 64-bit register must hold it sign-extended, as
    // 0xFFFFFFFF80400000 for 0x80400000.
    ctx_->r2 = tolvak::sign_extend(address);
}

void GuestCall::require_in_window(std::uint32_t address, std::uint64_t size) const {
    // Nothing is read for no bytes, wherever the address points.
    if (size == 0) {
        return;
    }
    const std::uint64_t offset = tolvak::guest_offset(address);
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With 2 bytes left, a size of 4 fails as 4 > 2.
    if (offset >= tolvak::guest_writable_size || size > tolvak::guest_writable_size - offset) {
        char text[128];
        std::snprintf(text, sizeof text, "%s was given 0x%llX bytes at 0x%08X, outside guest memory", name_,
                      static_cast<unsigned long long>(size), address);
        fail(text);
    }
}

void GuestCall::fail(std::string_view reason, kavrun::error_handling::source_location where) const {
    const std::string text = "Fatal error in mod - " + std::string(reason);
    // File and line stay those of the C++ caller, but the function name becomes the export's,
    // which the exit line then shows.
    kavrun::error_handling::fatal(text.c_str(), 1,
                                  kavrun::error_handling::source_location{where.file_name(), where.line(), name_});
}

void register_exports(std::span<const UiExport> list) {
    for (const UiExport& e : list) {
        tolvak::overlays::register_base_export(e.name, e.function);
    }
}

Style* resolve(std::int32_t handle) {
    if (handle == root_element_handle) {
        return get_current_context().get_root_element();
    }
    if (handle == no_element_handle) {
        return nullptr;
    }
    return *ResourceId{static_cast<std::uint32_t>(handle)};
}

Style* resolve_target(std::int32_t handle) {
    Style* style = resolve(handle);
    // Reached for -1, for which resolve returns null without a lookup.
    if (style == nullptr) {
        context_error(ContextId{}, ContextErrorType::GetResourceNotFound);
    }
    return style;
}

Element* resolve_parent(ContextId context, std::int32_t handle) {
    if (handle == root_element_handle) {
        // The root comes from the context passed in, not from the open one as in resolve.
        return context.get_root_element();
    }
    if (handle == no_element_handle) {
        return nullptr;
    }
    return ResourceId{static_cast<std::uint32_t>(handle)}.as_element();
}

Element* require_element(const GuestCall& call, std::int32_t handle, std::string_view message) {
    Style* style = resolve(handle);
    // The cast below is valid only for an element. fail does not return, so neither null nor a
    // plain style gets there.
    if (style == nullptr || !style->is_element()) {
        call.fail(message);
    }
    return static_cast<Element*>(style);
}

} // namespace tolvakui::api
