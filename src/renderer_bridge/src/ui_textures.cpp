// The texture side of the UI's render interface: uploads on the interface's
// copy queue and the images registered by name.
#include <cstring>
#include <stdexcept>

#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace tolvakui {

// Blocks until the GPU has finished the copy. That wait is what lets the callers reuse the one
// command list and upload buffer, and free their staging memory afterwards.
void RmlRenderInterface_XELU_impl::submit_copy() {
    const vondo::RenderCommandList* lists[] = {copy_command_list.get()};
    copy_queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copy_fence.get());
    copy_queue->waitForCommandFence(copy_fence.get());
}

// Uploads tightly packed RGBA pixels, four bytes each, and stores the texture under the given
// handle. On failure it returns false and adds nothing to textures.
bool RmlRenderInterface_XELU_impl::create_texture(uiengine::TextureHandle texture_handle, const uint8_t* source,
                                                  uiengine::Vector2i dimensions) {
    using namespace vondo;
    const uint32_t width = static_cast<uint32_t>(dimensions.x), height = static_cast<uint32_t>(dimensions.y);
    std::unique_ptr<RenderTexture> texture =
        device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    if (!texture) {
        return false;
    }
    const uint64_t row_bytes = uint64_t(width) * 4;
    // Rounds the row up to a multiple of 256 bytes: a width of 100 gives 400 bytes and a pitch of
    // 512, a width of 64 gives exactly 256.
    const uint64_t pitch = (row_bytes + 255) / 256 * 256;
    if (upload_buffer_size < pitch * height) {
        upload_buffer.reset();
        // Half as much again is allocated so that slightly larger textures fit later: 512 bytes by
        // 100 rows needs 51200 and reserves 76800.
        const uint64_t size = pitch * height * 3 / 2;
        upload_buffer = device->createBuffer(RenderBufferDesc::UploadBuffer(size));
        if (!upload_buffer) {
            // The old buffer is already gone here, so the size must drop to 0 or the next call
            // would map a null buffer.
            upload_buffer_size = 0;
            return false;
        }
        upload_buffer_size = size;
    }
    auto* bytes = static_cast<uint8_t*>(upload_buffer->map());
    if (!bytes) {
        return false;
    }
    // Padded rows are copied one at a time because source has no padding; only when both strides
    // agree can one copy do.
    if (pitch != row_bytes) {
        for (uint32_t y = 0; y < height; y++) {
            std::memcpy(bytes + y * pitch, source + y * row_bytes, row_bytes);
        }
    } else {
        std::memcpy(bytes, source, row_bytes * height);
    }
    upload_buffer->unmap();

    copy_command_list->begin();
    RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COPY_DEST};
    copy_command_list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    // The footprint takes its row length in pixels, hence pitch / 4: a pitch of 512 becomes 128.
    copy_command_list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get()),
        RenderTextureCopyLocation::PlacedFootprint(upload_buffer.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1,
                                                   static_cast<uint32_t>(pitch / 4)));
    copy_command_list->end();
    submit_copy();

    auto handle = std::make_shared<TextureHandle>();
    handle->set = texture_set_builder.create(device);
    if (!handle->set) {
        return false;
    }
    handle->set->setTexture(texture_descriptor_index, texture.get(), RenderTextureLayout::SHADER_READ);
    handle->texture = std::move(texture);
    textures.emplace(texture_handle, std::move(handle));
    return true;
}

// An empty image succeeds with handle 0 and no GPU texture. Otherwise the handle number is used up
// even if the creation fails.
bool RmlRenderInterface_XELU_impl::GenerateTexture(uiengine::TextureHandle& texture_handle, const uint8_t* source,
                                                   uiengine::Vector2i dimensions) {
    if (dimensions.x == 0 || dimensions.y == 0) {
        texture_handle = 0;
        return true;
    }
    texture_handle = next_texture_handle++;
    return create_texture(texture_handle, source, dimensions);
}

// A name that was never queued still succeeds, with the shared handle 1 and a size of 1 by 1.
bool RmlRenderInterface_XELU_impl::LoadTexture(uiengine::TextureHandle& texture_handle,
                                               uiengine::Vector2i& texture_dimensions, const std::string& source) {
    flush_image_from_bytes_queue();
    const auto it = image_from_bytes_map.find(source);
    if (it == image_from_bytes_map.end()) {
        texture_handle = 1;
        texture_dimensions = {1, 1};
        return true;
    }
    const ImageFromBytes& image = it->second;
    // The width limit keeps width * 4 within 32 bits: 1073741823 * 4 is 4294967292, while one
    // pixel more would wrap to 0. The byte count is computed in 64 bits for the same reason.
    if (image.type == ImageFromBytesType::RGBA32 &&
        (image.width == 0 || image.height == 0 || image.width > 1073741823u ||
         image.bytes.size() < uint64_t(image.width) * image.height * 4)) {
        return false;
    }

    // Declared outside the recording because the copy reads from it until submit_copy returns.
    std::unique_ptr<vondo::RenderBuffer> staging;
    std::unique_ptr<XELU::Texture> texture;
    copy_command_list->begin();
    if (image.type == ImageFromBytesType::File) {
        texture = XELU::TextureCache::loadTextureFromBytes(device, copy_command_list.get(), image.bytes, staging);
    } else {
        // The texture cache refuses sizes beyond its limits with an
        // exception; that is a refused image like the others.
        try {
            texture = std::make_unique<XELU::Texture>();
            XELU::TextureCache::setRGBA32(texture.get(), device, copy_command_list.get(), image.bytes.data(),
                                          image.bytes.size(), image.width, image.height, image.width * 4, staging);
        } catch (const std::invalid_argument&) {
            texture.reset();
        }
    }
    // Closed and submitted even if the image was refused, so that the list is ready for the next
    // begin.
    copy_command_list->end();
    submit_copy();
    if (!texture || !texture->texture) {
        return false;
    }

    auto handle = std::make_shared<TextureHandle>();
    handle->set = texture_set_builder.create(device);
    if (!handle->set) {
        return false;
    }
    handle->set->setTexture(texture_descriptor_index, texture->texture.get(), vondo::RenderTextureLayout::SHADER_READ);
    handle->texture = std::move(texture->texture);
    texture_handle = next_texture_handle++;
    texture_dimensions = {static_cast<int>(texture->width), static_cast<int>(texture->height)};
    textures.emplace(texture_handle, std::move(handle));
    return true;
}

// Handles 0 and 1 stand for the empty image and the unknown name; they are shared and own no entry
// made here.
void RmlRenderInterface_XELU_impl::ReleaseTexture(uiengine::TextureHandle texture_handle) {
    if (texture_handle == 0 || texture_handle == 1) {
        return;
    }
    textures.erase(texture_handle);
}

// The first image queued under a name wins: try_emplace leaves an existing entry alone and the
// later image is dropped. The name is copied out first because image is moved in the same call.
void RmlRenderInterface_XELU_impl::flush_image_from_bytes_queue() {
    ImageFromBytes image;
    while (image_from_bytes_queue.try_dequeue(image)) {
        std::string name = image.src;
        image_from_bytes_map.try_emplace(std::move(name), std::move(image));
    }
}

} // namespace tolvakui
