// Mod textures and image views. A texture is known to the UI under the name
// "?/mod_api/<id>"; its bytes are copied out of guest memory through a
// per-thread scratch buffer into the render interface's image queue (under
// the UI lock, which the exports take themselves: the UI state may be ending
// on its own thread meanwhile), and image views show it by that name.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "ui_api_guest.hpp"

namespace tolvakui::api {

namespace {

constexpr std::string_view mod_texture_prefix = "?/mod_api/";

// The live ids and the next one; the mutex guards both.
struct TextureState {
    std::mutex mutex;
    std::unordered_set<std::uint32_t> live;
    std::uint32_t next_id = 0;
};
TextureState texture_state;

// Keeps its capacity between calls on the same thread.
thread_local std::vector<char> swapped_image_bytes;

std::uint32_t get_new_texture_id() {
    std::lock_guard lock{texture_state.mutex};
    const std::uint32_t id = texture_state.next_id++;
    texture_state.live.insert(id);
    return id;
}

std::string get_texture_name(std::uint32_t id) { return std::string(mod_texture_prefix) + std::to_string(id); }

// The guest bytes in the guest's memory order.
const std::vector<char>& copy_guest_bytes(const GuestCall& call, std::uint32_t address, std::uint64_t size) {
    call.require_in_window(address, size);
    swapped_image_bytes.resize(size);
    for (std::uint64_t k = 0; k < size; ++k) {
        swapped_image_bytes[k] =
            static_cast<char>(tolvak::read_u8(call.rdram(), address + static_cast<std::uint32_t>(k)));
    }
    return swapped_image_bytes;
}

void tolvakui_create_texture_rgba32(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_texture_rgba32"};
    const std::uint32_t id = get_new_texture_id();
    const std::uint32_t width = call.u32(1), height = call.u32(2);
    // In 64 bits: a 32-bit product would wrap and copy too little.
    const std::uint64_t size = std::uint64_t{width} * height * 4;
    const std::vector<char>& pixels = copy_guest_bytes(call, call.u32(0), size);
    {
        const ExportUiLock ui;
        queue_image_from_bytes_rgba32(get_texture_name(id), pixels, width, height);
    }
    call.result(static_cast<std::int32_t>(id));
}

void tolvakui_create_texture_image_bytes(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_texture_image_bytes"};
    const std::uint32_t id = get_new_texture_id();
    const std::vector<char>& bytes = copy_guest_bytes(call, call.u32(0), call.u32(1));
    {
        const ExportUiLock ui;
        queue_image_from_bytes_file(get_texture_name(id), bytes);
    }
    call.result(static_cast<std::int32_t>(id));
}

void tolvakui_destroy_texture(std::uint8_t* rdram, tolvak_context* ctx) {
    // The failure is reported under the name of the registry's operation.
    GuestCall call{rdram, ctx, "release_texture"};
    const std::uint32_t id = call.u32(0);
    const std::string name = get_texture_name(id);
    // The UI's texture store is the UI thread's: the UI lock first, then the
    // registry's.
    const ExportUiLock ui;
    std::lock_guard lock{texture_state.mutex};
    if (texture_state.live.erase(id) == 0) {
        call.fail("attempted to destroy texture that doesn't exist!");
    }
    release_image(name);
}

void tolvakui_create_imageview(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_create_imageview"};
    const ContextId context{call.u32(0)};
    Element* parent = resolve_parent(context, call.s32(1));
    call.result(handle_of(create_in<Image>(context, parent, std::string_view{get_texture_name(call.u32(2))})));
}

void tolvakui_set_imageview_texture(std::uint8_t* rdram, tolvak_context* ctx) {
    GuestCall call{rdram, ctx, "tolvakui_set_imageview_texture"};
    require_element(call, call.s32(0), "attempted to set texture of non-element")
        ->set_src(get_texture_name(call.u32(1)));
}

const UiExport image_exports[] = {
    {"tolvakui_create_texture_rgba32",
     tolvakui_create_texture_rgba32,
     {Arg::Bytes, Arg::Value, Arg::Value},
     3,
     Result::Int},
    {"tolvakui_create_texture_image_bytes",
     tolvakui_create_texture_image_bytes,
     {Arg::Bytes, Arg::Value},
     2,
     Result::Int},
    {"tolvakui_destroy_texture", tolvakui_destroy_texture, {Arg::Texture}, 1, Result::None},
    {"tolvakui_create_imageview", tolvakui_create_imageview, {Arg::Context, Arg::Parent, Arg::Texture}, 3, Result::Int},
    {"tolvakui_set_imageview_texture", tolvakui_set_imageview_texture, {Arg::Element, Arg::Texture}, 2, Result::None},
};

} // namespace

std::span<const UiExport> ui_image_exports() { return image_exports; }

} // namespace tolvakui::api

namespace tolvakui {

void register_ui_image_exports() { api::register_exports(api::ui_image_exports()); }

} // namespace tolvakui
