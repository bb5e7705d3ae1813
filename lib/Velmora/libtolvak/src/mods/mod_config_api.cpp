// The functions mods call for their settings, version, dependencies, save
// file and paths. Each takes its arguments from a0..a2 and leaves its result
// in v0 or f0; those that act for the calling mod receive its index as a
// bound third argument.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "libtolvak/save.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/safe_path.hpp"

namespace tolvak::mods {

namespace {

// Guest registers are 64 bits wide; the cast keeps the low half, which holds the guest address.
std::string argument_string(std::uint8_t* rdram, const tolvak_context* ctx) {
    return read_guest_string(rdram, static_cast<std::uint32_t>(ctx->r4));
}

// A copy of the text in a new guest heap block (the smallest multiple of 16
// above its length); its guest address, or 0 when the heap has no room.
std::uint64_t new_guest_string(std::uint8_t* rdram, const std::string& text) {
    // The rounding leaves room for the terminating zero: 15 characters take 16 bytes and 16
    // characters take 32. An empty text still gets a 16-byte block.
    void* block = tolvak::alloc(rdram, (text.size() + 16) & ~std::size_t{15});
    if (block == nullptr) {
        return 0;
    }
    const std::uint32_t address = guest_address(rdram, block);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Goes through the guest accessor byte by byte, which leaves the layout of guest memory to
        // that function.
        write_u8(rdram, address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    write_u8(rdram, address + static_cast<std::uint32_t>(text.size()), 0);
    // A 32-bit value sits sign-extended in a 64-bit MIPS register, so 0x80001000 is returned as
    // 0xFFFFFFFF80001000.
    return sign_extend(address);
}

// Uses the overload that reports through an error code, so no exception from it passes into the
// calling mod; on failure the path is used as given. The text is UTF-8.
std::string absolute_text(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::u8string text = (error ? path : absolute).u8string();
    return std::string(text.begin(), text.end());
}

// Converts the setting to an integer: a bool gives 1 or 0, and a real number goes through
// to_stored_integer. A string, an unknown option or an unknown mod gives 0, which a mod cannot
// tell from a stored 0.
void tolvak_get_config_u32(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    const config::ConfigValueVariant value = get_mod_config_value(mod_index, argument_string(rdram, ctx));
    std::uint32_t result = 0;
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        result = *number;
    } else if (const auto* real = std::get_if<double>(&value)) {
        result = static_cast<std::uint32_t>(config::to_stored_integer(*real));
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        result = *flag ? 1 : 0;
    }
    ctx->r2 = sign_extend(result);
}

void tolvak_get_config_double(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    const config::ConfigValueVariant value = get_mod_config_value(mod_index, argument_string(rdram, ctx));
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        ctx->f0.d = static_cast<double>(*number);
    } else if (const auto* real = std::get_if<double>(&value)) {
        ctx->f0.d = *real;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        ctx->f0.d = *flag ? 1.0 : 0.0;
    } else {
        // No numeric value, as with a string or an unknown option; all bits zero read as 0.0.
        ctx->f0.u64 = 0;
    }
}

// The mod owns the returned block and gives it back through tolvak_free_config_string. A 0 means
// that the setting holds no string or the heap is full, whereas an empty string gives a real
// address.
void tolvak_get_config_string(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    const config::ConfigValueVariant value = get_mod_config_value(mod_index, argument_string(rdram, ctx));
    const auto* text = std::get_if<std::string>(&value);
    ctx->r2 = text != nullptr ? new_guest_string(rdram, *text) : 0;
}

void tolvak_free_config_string(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    // A mod may pass on the 0 from a failed string call without checking it first.
    if (address != 0) {
        // The heap works with host pointers, so the guest address becomes an offset into rdram.
        tolvak::free(rdram, rdram + guest_offset(address));
    }
}

// Writes major, minor and patch to the addresses in a0, a1 and a2; the version's suffix is not
// passed on. An address that fails the check below is skipped while the others are still written.
void tolvak_get_mod_version(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    const Version version = get_mod_version(mod_index);
    const std::uint32_t targets[] = {static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r5),
                                     static_cast<std::uint32_t>(ctx->r6)};
    const std::int32_t values[] = {version.major, version.minor, version.patch};
    for (int i = 0; i < 3; ++i) {
        // A word outside the writable window is not written.
        if (guest_offset(targets[i]) <= guest_writable_size - 4) {
            write_u32(rdram, targets[i], static_cast<std::uint32_t>(values[i]));
        }
    }
}

// The mod's own id goes along with the name it asks for. A refused name leaves the current save
// file in use, and the mod gets no result that tells it so.
void tolvak_change_save_file(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    const std::string name = argument_string(rdram, ctx);
    const std::string mod_id = get_mod_id(mod_index);
    // Both become names inside the save folder: plain file names only.
    if (!is_plain_file_name(name) || !is_plain_file_name(mod_id)) {
        std::fprintf(stderr, "TOLVAK_MODS save_file=refused mod=%s reason=not_a_plain_file_name\n", mod_id.c_str());
        return;
    }
    kavrun::change_save_file(std::u8string(mod_id.begin(), mod_id.end()), std::u8string(name.begin(), name.end()));
}

// The string is a new guest block on each call, or 0 when the heap is full; the mod has to free
// it, as with the other path functions.
void tolvak_get_save_file_path(std::uint8_t* rdram, tolvak_context* ctx) {
    ctx->r2 = new_guest_string(rdram, absolute_text(kavrun::get_save_file_path()));
}

void tolvak_get_mod_folder_path(std::uint8_t* rdram, tolvak_context* ctx) {
    ctx->r2 = new_guest_string(rdram, absolute_text(get_mods_directory()));
}

void tolvak_get_mod_file_path(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    ctx->r2 = new_guest_string(rdram, absolute_text(get_mod_path(mod_index)));
}

void tolvak_is_dependency_met(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t mod_index) {
    // The enum's number goes straight to the mod, so changing the values of DependencyStatus would
    // change what existing mods read.
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(is_dependency_met(mod_index, argument_string(rdram, ctx))));
}

} // namespace

// Functions that take the bound mod index go through register_ext_base_export and the others
// through register_base_export. The strings are the names mods import, so renaming one breaks the
// mods that use it.
void register_config_exports() {
    overlays::register_ext_base_export("tolvak_get_config_u32", tolvak_get_config_u32);
    overlays::register_ext_base_export("tolvak_get_config_double", tolvak_get_config_double);
    overlays::register_ext_base_export("tolvak_get_config_string", tolvak_get_config_string);
    overlays::register_base_export("tolvak_free_config_string", tolvak_free_config_string);
    overlays::register_ext_base_export("tolvak_get_mod_version", tolvak_get_mod_version);
    overlays::register_ext_base_export("tolvak_change_save_file", tolvak_change_save_file);
    overlays::register_base_export("tolvak_get_save_file_path", tolvak_get_save_file_path);
    overlays::register_base_export("tolvak_get_mod_folder_path", tolvak_get_mod_folder_path);
    overlays::register_ext_base_export("tolvak_get_mod_file_path", tolvak_get_mod_file_path);
    overlays::register_ext_base_export("tolvak_is_dependency_met", tolvak_is_dependency_met);
}

} // namespace tolvak::mods
