// The UI's render interface on the render API: the engine's geometry,
// scissor, transforms and textures recorded into the frame's command list,
// optionally through a multisampled target composited at the end; textures
// uploaded synchronously on a copy queue of its own, and images registered
// by name from any thread through the image-from-bytes queue.
#pragma once

#include <concurrentqueue.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "uiengine/render_interface.hpp"
#include "vondo/render_descriptor_set.hpp"
#include "vondo/render_interface.hpp"

namespace tolvakui {

enum class ImageFromBytesType : uint32_t {
    File = 0,   // the bytes of an encoded image file (PNG or DDS)
    RGBA32 = 1, // raw RGBA8 pixels of `width` x `height`
};

struct ImageFromBytes {
    ImageFromBytesType type = ImageFromBytesType::File;
    uint32_t width = 0, height = 0;
    std::string src;
    std::vector<uint8_t> bytes;
};

class RmlRenderInterface_XELU_impl : public uiengine::RenderInterface {
public:
    // `sample_count` 0 takes 8 samples when the device has them for BGRA8
    // targets, else 1; another value is used as given (1 draws directly).
    // Throws std::runtime_error naming the GPU object the device did not
    // create.
    RmlRenderInterface_XELU_impl(vondo::RenderInterface* render_interface, vondo::RenderDevice* device,
                                 uint32_t sample_count = 0);
    ~RmlRenderInterface_XELU_impl() override;

    // uiengine::RenderInterface.
    void RenderGeometry(const uiengine::Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                        uiengine::TextureHandle texture, const uiengine::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(int x, int y, int width, int height) override;
    void SetTransform(const uiengine::Matrix4f* transform) override;
    bool LoadTexture(uiengine::TextureHandle& texture_handle, uiengine::Vector2i& texture_dimensions,
                     const std::string& source) override;
    bool GenerateTexture(uiengine::TextureHandle& texture_handle, const uint8_t* source,
                         uiengine::Vector2i source_dimensions) override;
    void ReleaseTexture(uiengine::TextureHandle texture_handle) override;

    // A start that continues the frame goes on after the geometry of the
    // list's earlier pass in the same frame, which the list still has to
    // draw.
    void start(vondo::RenderCommandList* list, int width, int height, bool continues_frame = false);
    void end(vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer);

    bool create_texture(uiengine::TextureHandle texture_handle, const uint8_t* source,
                        uiengine::Vector2i source_dimensions);
    void flush_image_from_bytes_queue();
    void queue_image(ImageFromBytes image) { image_from_bytes_queue.enqueue(std::move(image)); }

    uint32_t sample_count() const { return multisampling.sampleCount; }

    struct TextureHandle {
        std::unique_ptr<vondo::RenderTexture> texture;
        std::unique_ptr<vondo::RenderDescriptorSet> set;
        bool transitioned = false;
        ~TextureHandle() {
            set.reset();
            texture.reset();
        }
    };

    struct DynamicBuffer {
        std::unique_ptr<vondo::RenderBuffer> buffer;
        uint32_t size = 0;
        uint32_t used = 0;
        uint8_t* mapped = nullptr;
        vondo::RenderBufferFlags flags = vondo::RenderBufferFlag::NONE;
    };

    struct FrameResources {
        DynamicBuffer vertex_buffer, index_buffer;
        std::unique_ptr<vondo::RenderTexture> screen_texture_ms, screen_texture;
        std::unique_ptr<vondo::RenderFramebuffer> screen_framebuffer;
        std::unique_ptr<vondo::RenderDescriptorSet> screen_set;
        std::list<std::unique_ptr<vondo::RenderBuffer>> stale_buffers;
        std::vector<std::shared_ptr<TextureHandle>> used_textures;
        int32_t width = 0, height = 0;
    };

    // Read by the tests: the resources of a command list (null before its
    // first start), and whether a handle is registered.
    const FrameResources* frame_resources_of(const vondo::RenderCommandList* list) const;
    bool has_texture(uiengine::TextureHandle texture_handle) const { return textures.count(texture_handle) != 0; }

private:
    void grow(DynamicBuffer& buffer, uint32_t size);
    // Room for `bytes` more in the frame's buffer; returns where they go.
    uint32_t append(DynamicBuffer& buffer, uint32_t bytes);
    void map(DynamicBuffer& buffer);
    void unmap(DynamicBuffer& buffer);
    void update_mvp();
    // Runs the copy list and waits for it.
    void submit_copy();

    vondo::RenderInterface* render_interface;
    vondo::RenderDevice* device;
    int32_t scissor_x = 0, scissor_y = 0, scissor_width = 0, scissor_height = 0;
    int32_t target_width = 0, target_height = 0;
    vondo::RenderMultisampling multisampling;
    uiengine::Matrix4f projection, transform, mvp;
    std::unordered_map<uint64_t, std::shared_ptr<TextureHandle>> textures;
    uint64_t next_texture_handle = 2;
    std::unordered_map<const vondo::RenderCommandList*, FrameResources> frame_resources;
    FrameResources* current_frame = nullptr;
    std::unique_ptr<vondo::RenderSampler> linear_sampler;
    std::unique_ptr<vondo::RenderShader> vertex_shader, pixel_shader;
    vondo::RenderDescriptorSetBuilder sampler_set_builder;
    std::unique_ptr<vondo::RenderDescriptorSet> sampler_set;
    vondo::RenderDescriptorSetBuilder texture_set_builder;
    std::unique_ptr<vondo::RenderPipelineLayout> pipeline_layout;
    // `pipeline_composite` blends the resolved multisampled layer (colours
    // premultiplied) over the frame.
    std::unique_ptr<vondo::RenderPipeline> pipeline, pipeline_ms, pipeline_composite;
    std::unique_ptr<vondo::RenderBuffer> screen_vertex_buffer;
    uint64_t screen_vertex_buffer_size = 0;
    std::unique_ptr<vondo::RenderCommandQueue> copy_queue;
    std::unique_ptr<vondo::RenderCommandList> copy_command_list;
    std::unique_ptr<vondo::RenderCommandFence> copy_fence;
    std::unique_ptr<vondo::RenderBuffer> upload_buffer;
    uint64_t upload_buffer_size = 0;
    uint32_t texture_descriptor_index = 0;
    vondo::RenderInputSlot vertex_slot;
    vondo::RenderCommandList* command_list = nullptr;
    bool scissor_enabled = false;
    moodycamel::ConcurrentQueue<ImageFromBytes> image_from_bytes_queue;
    std::unordered_map<std::string, ImageFromBytes> image_from_bytes_map;
};

// What the UI runtime holds: empty until init, and after reset.
class RmlRenderInterface_XELU {
public:
    RmlRenderInterface_XELU();
    ~RmlRenderInterface_XELU();

    // Replaces any implementation with a new one; throws (and stays empty)
    // when the device cannot create the interface's GPU objects.
    void init(vondo::RenderInterface* render_interface, vondo::RenderDevice* device, uint32_t sample_count = 0);
    void reset();
    // The interface the engine draws through; null when empty.
    uiengine::RenderInterface* get_rml_interface();
    RmlRenderInterface_XELU_impl* get_impl() { return impl.get(); }

    // Both require an implementation.
    void start(vondo::RenderCommandList* list, int width, int height, bool continues_frame = false);
    void end(vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer);

    // Any thread: registers an image under `src` for LoadTexture.
    void queue_image_from_bytes_rgba32(const std::string& src, const std::vector<uint8_t>& bytes, uint32_t width,
                                       uint32_t height);
    void queue_image_from_bytes_file(const std::string& src, const std::vector<uint8_t>& bytes);

private:
    std::unique_ptr<RmlRenderInterface_XELU_impl> impl;
};

} // namespace tolvakui
