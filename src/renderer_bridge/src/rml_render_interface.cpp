/*
 * Records the UI engine's geometry into a command list. The constructor builds the pipelines and
 * shared objects; a frame is then start, the RenderGeometry calls and end, with transform and
 * scissor held as state that later draws read. Buffers, textures in use and the multisampled layer
 * are kept per command list, so a list may begin a new frame only when the device has finished its
 * previous one. With several samples, drawing goes to a layer that end resolves and blends over
 * the caller's framebuffer. The wrapper at the end owns the implementation and needs init before
 * it can forward calls.
 */
#include "jorvo/renderer_bridge/rml_render_interface.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <stdexcept>

#include "ui_interface_shaders.hpp"

namespace tolvakui {

namespace {

constexpr uint32_t vertex_size = sizeof(uiengine::Vertex);
// Starting sizes only, 512 vertices and 1024 indices for each command list; append replaces a
// buffer that turns out too small.
constexpr uint32_t first_vertex_buffer_size = 512 * vertex_size;
constexpr uint32_t first_index_buffer_size = 1024 * sizeof(uint32_t);
// The caller's framebuffer has to have this format as well, because the pipelines that draw into
// it are built for it.
constexpr vondo::RenderFormat target_format = vondo::RenderFormat::B8G8R8A8_UNORM;

// Turns a null result into an exception, so the code after each creation can use the object
// without a test. The second argument completes the message, as in "the device did not create the
// sampler".
template <class T>
std::unique_ptr<T> created(std::unique_ptr<T> object, const char* what) {
    if (!object) {
        throw std::runtime_error(std::string("UI render interface: the device did not create ") + what);
    }
    return object;
}

struct PushConstants {
    float mvp[16];
    float translation[2];
};
// Sixteen floats and two more, at 4 bytes each, make 72. The layout declares this size and draws
// push the whole struct, so a new member also has to be matched in the vertex shader.
static_assert(sizeof(PushConstants) == 72);

} // namespace

RmlRenderInterface_XELU_impl::RmlRenderInterface_XELU_impl(vondo::RenderInterface* render_interface_in,
                                                           vondo::RenderDevice* device_in, uint32_t sample_count)
        : render_interface(render_interface_in), device(device_in) {
    using namespace vondo;
    // Zero leaves the choice to this code: 8 samples if the device's support mask has bit 8 set
    // for the target format, otherwise 1, which turns multisampling off. Any other count is taken
    // as given, without asking the device.
    if (sample_count == 0) {
        sample_count = (device->getSampleCountsSupported(target_format) & 8u) ? 8u : 1u;
    }
    multisampling.sampleCount = sample_count;

    RenderSamplerDesc sampler;
    sampler.minFilter = RenderFilter::LINEAR;
    sampler.magFilter = RenderFilter::LINEAR;
    sampler.mipmapMode = RenderMipmapMode::LINEAR;
    sampler.addressU = sampler.addressV = sampler.addressW = RenderTextureAddressMode::CLAMP;
    sampler.mipLODBias = -0.5f;
    sampler.anisotropyEnabled = false;
    sampler.maxAnisotropy = 16;
    sampler.comparisonEnabled = false;
    sampler.comparisonFunc = RenderComparisonFunction::NEVER;
    sampler.borderColor = RenderBorderColor::OPAQUE_BLACK;
    sampler.minLOD = 0.0f;
    sampler.maxLOD = FLT_MAX;
    linear_sampler = created(device->createSampler(sampler), "the sampler");

    // The blobs go only to a device that takes SPIR-V.
    const RenderShaderFormat format = render_interface->getCapabilities().shaderFormat;
    const bool spirv = format == RenderShaderFormat::SPIRV;
    vertex_shader = created(device->createShader(spirv ? InterfaceVSBlobSPIRV : nullptr,
                                                 spirv ? InterfaceVSBlobSPIRVSize : 0, "VSMain", format),
                            "the vertex shader");
    pixel_shader = created(device->createShader(spirv ? InterfacePSBlobSPIRV : nullptr,
                                                spirv ? InterfacePSBlobSPIRVSize : 0, "PSMain", format),
                           "the pixel shader");

    sampler_set_builder.begin();
    sampler_set_builder.addImmutableSampler(1, linear_sampler.get());
    sampler_set_builder.end();
    sampler_set = created(sampler_set_builder.create(device), "the sampler set");

    // Only described here, not created: start later makes one set per command list from this
    // builder for the composite. The returned index is where the screen texture is put into that
    // set.
    texture_set_builder.begin();
    texture_descriptor_index = texture_set_builder.addTexture(2);
    texture_set_builder.end();

    RenderPipelineLayoutBuilder layout;
    layout.begin();
    layout.addPushConstant(0, 0, 0, sizeof(PushConstants), RenderShaderStageFlag::VERTEX);
    // The order of these two calls fixes the set numbers: the sampler set is bound as 0 and a
    // texture set as 1 when drawing.
    layout.addDescriptorSet(sampler_set_builder.getDesc());
    layout.addDescriptorSet(texture_set_builder.getDesc());
    layout.end();
    pipeline_layout = created(layout.create(device), "the pipeline layout");

    // A member rather than a local, because the calls that bind vertex buffers pass its address
    // again.
    vertex_slot = RenderInputSlot{0, vertex_size, RenderInputSlotClassification::PER_VERTEX_DATA};
    // The offsets 0, 8 and 12 stand for two floats, four colour bytes and two floats. They have to
    // follow the member layout of uiengine::Vertex, whose size is the stride.
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
        {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12},
    };
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipeline_layout.get();
    desc.vertexShader = vertex_shader.get();
    desc.pixelShader = pixel_shader.get();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    // Triangles are drawn whichever way they wind, and without a depth test the order of the draws
    // alone decides what lies on top.
    desc.cullMode = RenderCullMode::NONE;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.stencilEnabled = false;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = target_format;
    // A reference into desc, so the change to srcBlend further down alters the description for the
    // composite pipeline, after the other pipelines have been created from it.
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    // Alpha adds up as coverage instead of being multiplied by itself: 0.5 drawn over 0.5 gives
    // 0.5 + 0.5 * (1 - 0.5) = 0.75. The composite depends on this value in the multisampled layer.
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.inputSlots = &vertex_slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    pipeline = created(device->createGraphicsPipeline(desc), "the pipeline");

    if (multisampling.sampleCount > 1) {
        desc.multisampling = multisampling;
        pipeline_ms = created(device->createGraphicsPipeline(desc), "the multisampled pipeline");
        // The multisampled layer holds colours already multiplied by their
        // alpha (drawn by source alpha over transparent black): it goes
        // over the frame by its alpha alone, which gives the frame the
        // drawing without multisampling gives.
        desc.multisampling = RenderMultisampling{};
        // For example, red 1.0 at alpha 0.5 is stored in the layer as 0.5. Blending by source
        // alpha once more would bring it down to 0.25 before it reached the frame.
        blend.srcBlend = RenderBlend::ONE;
        pipeline_composite = created(device->createGraphicsPipeline(desc), "the composite pipeline");
        // A triangle over the whole clip square, texture coordinates 0..1
        // over the square.
        const uiengine::Vertex screen[3] = {
            {{-1.0f, 1.0f}, {255, 255, 255, 255}, {0.0f, 0.0f}},
            {{-1.0f, -3.0f}, {255, 255, 255, 255}, {0.0f, 2.0f}},
            {{3.0f, 1.0f}, {255, 255, 255, 255}, {2.0f, 0.0f}},
        };
        screen_vertex_buffer_size = sizeof(screen);
        // Filled once here and shared by all command lists, as its contents do not depend on the
        // target's size.
        screen_vertex_buffer =
            created(device->createBuffer(RenderBufferDesc::UploadBuffer(sizeof(screen), RenderBufferFlag::VERTEX)),
                    "the screen vertex buffer");
        void* bytes = screen_vertex_buffer->map();
        if (!bytes) {
            throw std::runtime_error("UI render interface: the screen vertex buffer cannot be mapped");
        }
        std::memcpy(bytes, screen, sizeof(screen));
        screen_vertex_buffer->unmap();
    }

    copy_queue = created(device->createCommandQueue(RenderCommandListType::COPY), "the copy queue");
    copy_command_list = created(copy_queue->createCommandList(), "the copy command list");
    copy_fence = created(device->createCommandFence(), "the copy fence");
}

RmlRenderInterface_XELU_impl::~RmlRenderInterface_XELU_impl() {
    // Textures and frame resources go before the objects they were made
    // with.
    frame_resources.clear();
    textures.clear();
}

// Leaves the new buffer unmapped and does not touch used, so the caller has to map it and settle
// the offset. The old buffer moves to the current frame's stale list, since recorded draws may
// still refer to it; current_frame must therefore be set.
void RmlRenderInterface_XELU_impl::grow(DynamicBuffer& buffer, uint32_t size) {
    if (buffer.mapped) {
        unmap(buffer);
    }
    if (buffer.buffer) {
        current_frame->stale_buffers.push_back(std::move(buffer.buffer));
    }
    buffer.buffer =
        created(device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(size, buffer.flags)), "a geometry buffer");
    buffer.size = size;
}

// Reserves space and returns its byte offset; the buffer must be mapped. With 9000 bytes used of
// 10240, a request for 3000 needs 12000, so a buffer of 18000 is made and the draw starts at
// offset 0 in it. The caller has to read buffer and mapped after this call, as both may have
// changed.
uint32_t RmlRenderInterface_XELU_impl::append(DynamicBuffer& buffer, uint32_t bytes) {
    // A buffer too small for this draw is replaced by one of half again
    // what the frame needs so far; earlier draws keep reading the old one.
    if (buffer.used + bytes > buffer.size) {
        const uint32_t n = buffer.used + bytes;
        grow(buffer, n + n / 2);
        map(buffer);
        buffer.used = 0;
    }
    const uint32_t offset = buffer.used;
    buffer.used += bytes;
    return offset;
}

void RmlRenderInterface_XELU_impl::map(DynamicBuffer& buffer) {
    buffer.mapped = static_cast<uint8_t*>(buffer.buffer->map());
    if (!buffer.mapped) {
        throw std::runtime_error("UI render interface: a geometry buffer cannot be mapped");
    }
}

void RmlRenderInterface_XELU_impl::unmap(DynamicBuffer& buffer) {
    if (buffer.mapped) {
        buffer.buffer->unmap();
        buffer.mapped = nullptr;
    }
}

// The projection is on the left so that the transform is applied to a position first. Has to run
// after a change to either factor.
void RmlRenderInterface_XELU_impl::update_mvp() { mvp = projection * transform; }

// Looks the list up without creating an entry, so a list that was never started gives null.
const RmlRenderInterface_XELU_impl::FrameResources*
RmlRenderInterface_XELU_impl::frame_resources_of(const vondo::RenderCommandList* list) const {
    const auto it = frame_resources.find(list);
    return it == frame_resources.end() ? nullptr : &it->second;
}

void RmlRenderInterface_XELU_impl::start(vondo::RenderCommandList* list, int width, int height, bool continues_frame) {
    using namespace vondo;
    command_list = list;
    // The first start with a list creates its entry; later ones find the buffers and textures
    // again.
    current_frame = &frame_resources[list];
    FrameResources& frame = *current_frame;
    if (!continues_frame) {
        // Drops the references that kept the previous frame's textures alive. A continuing frame
        // keeps them, because draws already in the list use them.
        frame.used_textures.clear();
    }

    if (!frame.vertex_buffer.buffer) {
        frame.vertex_buffer.flags = RenderBufferFlag::VERTEX;
        frame.index_buffer.flags = RenderBufferFlag::INDEX;
        grow(frame.vertex_buffer, first_vertex_buffer_size);
        grow(frame.index_buffer, first_index_buffer_size);
        if (multisampling.sampleCount > 1) {
            frame.screen_set = created(texture_set_builder.create(device), "the screen set");
        }
    }

    const bool multisampled = multisampling.sampleCount > 1;
    if (multisampled) {
        // The layer is rebuilt only when the size changes. The framebuffer goes first because it
        // refers to the old multisampled texture, and the screen set has to be pointed at the new
        // resolved one.
        if (frame.width != width || frame.height != height) {
            frame.screen_framebuffer.reset();
            RenderTextureDesc desc =
                RenderTextureDesc::Texture2D(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1,
                                             target_format, RenderTextureFlag::RENDER_TARGET);
            frame.screen_texture = created(device->createTexture(desc), "the screen texture");
            // The same description serves twice: first with one sample for the texture that end
            // resolves into and reads, then with the chosen count for the texture that is drawn
            // to.
            desc.multisampling = multisampling;
            frame.screen_texture_ms = created(device->createTexture(desc), "the multisampled screen texture");
            const RenderTexture* attachments[] = {frame.screen_texture_ms.get()};
            RenderFramebufferDesc framebuffer;
            framebuffer.colorAttachments = attachments;
            framebuffer.colorAttachmentsCount = 1;
            frame.screen_framebuffer = created(device->createFramebuffer(framebuffer), "the screen framebuffer");
            frame.screen_set->setTexture(texture_descriptor_index, frame.screen_texture.get(),
                                         RenderTextureLayout::SHADER_READ);
        }
        list->setPipeline(pipeline_ms.get());
    } else {
        // No framebuffer is set on this path, so the caller must have bound the target before the
        // first draw.
        list->setPipeline(pipeline.get());
    }
    list->setGraphicsPipelineLayout(pipeline_layout.get());
    list->setGraphicsDescriptorSet(sampler_set.get(), 0);

    frame.width = width;
    frame.height = height;
    target_width = width;
    target_height = height;

    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Maps pixels to clip space with y turned over: x becomes 2x / w - 1 and y becomes 1 - 2y / h.
    // On a target 1280 wide, x = 640 lands on 0 and x = 1280 on 1, while y = 0 lands on 1, the top
    // edge.
    projection.m = {2.0f / w, 0.0f, 0.0f,    0.0f, 0.0f,  -2.0f / h, 0.0f, 0.0f,
                    0.0f,     0.0f, 0.0001f, 0.0f, -1.0f, 1.0f,      0.0f, 1.0f};
    update_mvp();

    // Mapped for the whole span from start to end, so draws can copy straight into the buffers.
    map(frame.vertex_buffer);
    map(frame.index_buffer);
    // A new frame writes from offset 0 again and lets go of the buffers outgrown last time. A
    // continuing one appends behind the existing data, which the list's earlier draws have yet to
    // read.
    if (!continues_frame) {
        frame.stale_buffers.clear();
        frame.vertex_buffer.used = 0;
        frame.index_buffer.used = 0;
    }

    // The layer is cleared for a continuing frame too: end has already blended the earlier part
    // over the framebuffer, and keeping it would blend it twice.
    if (multisampled) {
        RenderTextureBarrier barrier{frame.screen_texture_ms.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(frame.screen_framebuffer.get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 0.0f});
    }
}

void RmlRenderInterface_XELU_impl::RenderGeometry(const uiengine::Vertex* vertices, int num_vertices,
                                                  const int* indices, int num_indices,
                                                  uiengine::TextureHandle texture_handle,
                                                  const uiengine::Vector2f& translation) {
    using namespace vondo;
    // The scissor region, clamped to the target: regions from clipping may
    // lie partly or wholly outside it, and an empty one draws nothing.
    RenderRect rect{0, 0, target_width, target_height};
    if (scissor_enabled) {
        // Widened to 64 bits so that adding the width or height cannot overflow. On a target 1280
        // wide, x = -20 with width 100 gives 0 to 80, and x = 1300 with width 50 gives 1280 to
        // 1280, which is empty.
        const int64_t left = scissor_x, top = scissor_y;
        const int64_t right = left + scissor_width, bottom = top + scissor_height;
        rect.left = static_cast<int32_t>(std::clamp<int64_t>(left, 0, target_width));
        rect.top = static_cast<int32_t>(std::clamp<int64_t>(top, 0, target_height));
        rect.right = static_cast<int32_t>(std::clamp<int64_t>(right, 0, target_width));
        rect.bottom = static_cast<int32_t>(std::clamp<int64_t>(bottom, 0, target_height));
    }
    // Leaves before any buffer space is taken or any command recorded.
    if (rect.right <= rect.left || rect.bottom <= rect.top || num_vertices <= 0 || num_indices <= 0) {
        return;
    }

    // Handles 0 and 1 are built in and made at their first use, as one white and one transparent
    // texel. Any other handle must already be in the map, or at() below throws.
    if (!textures.count(texture_handle)) {
        if (texture_handle == 0) {
            const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            create_texture(0, white, {1, 1});
        } else if (texture_handle == 1) {
            const uint8_t transparent[4] = {0, 0, 0, 0};
            create_texture(1, transparent, {1, 1});
        }
    }
    const std::shared_ptr<TextureHandle>& handle = textures.at(texture_handle);

    FrameResources& frame = *current_frame;
    const uint32_t vertex_bytes = static_cast<uint32_t>(num_vertices) * vertex_size;
    // Both reservations come before the copies, and the mapped pointers are read only afterwards,
    // because append may swap the buffer underneath.
    const uint32_t vertex_offset = append(frame.vertex_buffer, vertex_bytes);
    const uint32_t index_bytes = static_cast<uint32_t>(num_indices) * sizeof(uint32_t);
    const uint32_t index_offset = append(frame.index_buffer, index_bytes);

    std::memcpy(frame.vertex_buffer.mapped + vertex_offset, vertices, vertex_bytes);
    // The indices go in unchanged and count from this draw's own first vertex: the vertex buffer
    // is bound at vertex_offset, so the draw call needs no base vertex.
    std::memcpy(frame.index_buffer.mapped + index_offset, indices, index_bytes);

    const RenderViewport viewport{0.0f, 0.0f, static_cast<float>(target_width), static_cast<float>(target_height),
                                  0.0f, 1.0f};
    command_list->setViewports(&viewport, 1);
    command_list->setScissors(&rect, 1);
    const RenderIndexBufferView index_view{RenderBufferReference(frame.index_buffer.buffer.get(), index_offset),
                                           RenderFormat::R32_UINT};
    command_list->setIndexBuffer(&index_view);
    const RenderVertexBufferView vertex_view{RenderBufferReference(frame.vertex_buffer.buffer.get(), vertex_offset)};
    command_list->setVertexBuffers(0, &vertex_view, 1, &vertex_slot);

    // Shares ownership until the list begins its next new frame, so a texture removed from the map
    // in the meantime outlives the recorded draw. A texture drawn several times is listed several
    // times.
    frame.used_textures.push_back(handle);
    // The flag belongs to the texture and not to the command list, so the barrier is recorded
    // once, in the list that draws it first.
    if (!handle->transitioned) {
        RenderTextureBarrier barrier{handle->texture.get(), RenderTextureLayout::SHADER_READ};
        command_list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        handle->transitioned = true;
    }
    command_list->setGraphicsDescriptorSet(handle->set.get(), 1);

    PushConstants constants;
    std::memcpy(constants.mvp, mvp.m.data(), sizeof(constants.mvp));
    constants.translation[0] = translation.x;
    constants.translation[1] = translation.y;
    command_list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    command_list->drawIndexedInstanced(static_cast<uint32_t>(num_indices), 1, 0, 0, 0);
}

// Must follow start on the same list. The framebuffer argument is used only when multisampling is
// on; otherwise the draws have already gone to the target.
void RmlRenderInterface_XELU_impl::end(vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer) {
    using namespace vondo;
    FrameResources& frame = *current_frame;
    if (multisampling.sampleCount > 1) {
        // The order matters: both textures change layout before the resolve, and the resolved one
        // has to become readable before the composite samples it. The next start returns the
        // multisampled texture to the drawing layout.
        const RenderTextureBarrier to_resolve[] = {
            {frame.screen_texture_ms.get(), RenderTextureLayout::RESOLVE_SOURCE},
            {frame.screen_texture.get(), RenderTextureLayout::RESOLVE_DEST},
        };
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        list->resolveTexture(frame.screen_texture.get(), frame.screen_texture_ms.get());
        RenderTextureBarrier to_read{frame.screen_texture.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        list->setFramebuffer(framebuffer);
        // Replaces the multisampled pipeline, since the caller's framebuffer is drawn with one
        // sample. The sets are bound anew, with the resolved layer in the place where draws bind
        // their texture.
        list->setPipeline(pipeline_composite.get());
        list->setGraphicsPipelineLayout(pipeline_layout.get());
        list->setGraphicsDescriptorSet(sampler_set.get(), 0);
        list->setGraphicsDescriptorSet(frame.screen_set.get(), 1);
        // The composite sets its own viewport: a frame without draws has
        // set none.
        const RenderViewport viewport{0.0f, 0.0f, static_cast<float>(target_width), static_cast<float>(target_height),
                                      0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const RenderRect rect{0, 0, target_width, target_height};
        list->setScissors(&rect, 1);
        const RenderVertexBufferView view{RenderBufferReference(screen_vertex_buffer.get(), 0)};
        list->setVertexBuffers(0, &view, 1, &vertex_slot);
        PushConstants constants{};
        uiengine::Matrix4f identity;
        std::memcpy(constants.mvp, identity.m.data(), sizeof(constants.mvp));
        list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        list->drawInstanced(3, 1, 0, 0);
    }
    unmap(frame.vertex_buffer);
    unmap(frame.index_buffer);
    // Ends the span in which RenderGeometry may be called, as it works through both pointers.
    command_list = nullptr;
    current_frame = nullptr;
}

// Null goes back to the identity. Since only the matrices change, this may be called outside start
// and end, and the transform stays in force for later frames until it is replaced.
void RmlRenderInterface_XELU_impl::SetTransform(const uiengine::Matrix4f* new_transform) {
    transform = new_transform ? *new_transform : uiengine::Matrix4f::Identity();
    update_mvp();
}

// Takes effect at the next draw. start does not reset it, so the setting carries over from one
// frame to the next.
void RmlRenderInterface_XELU_impl::EnableScissorRegion(bool enable) { scissor_enabled = enable; }

// Stored as given, even if negative or beyond the target; RenderGeometry clamps it against the
// size in force at the draw.
void RmlRenderInterface_XELU_impl::SetScissorRegion(int x, int y, int width, int height) {
    scissor_x = x;
    scissor_y = y;
    scissor_width = width;
    scissor_height = height;
}

// --- The wrapper -------------------------------------------------------------

RmlRenderInterface_XELU::RmlRenderInterface_XELU() = default;
RmlRenderInterface_XELU::~RmlRenderInterface_XELU() = default;

void RmlRenderInterface_XELU::init(vondo::RenderInterface* render_interface, vondo::RenderDevice* device,
                                   uint32_t sample_count) {
    // The old implementation is destroyed before the new one is built, so the two never hold
    // device objects together. If the constructor throws, impl stays empty.
    impl.reset();
    impl = std::make_unique<RmlRenderInterface_XELU_impl>(render_interface, device, sample_count);
}

void RmlRenderInterface_XELU::reset() { impl.reset(); }

// Null before init and after reset. The pointer is not owned by the caller, and another init makes
// it invalid.
uiengine::RenderInterface* RmlRenderInterface_XELU::get_rml_interface() { return impl.get(); }

void RmlRenderInterface_XELU::start(vondo::RenderCommandList* list, int width, int height, bool continues_frame) {
    impl->start(list, width, height, continues_frame);
}

void RmlRenderInterface_XELU::end(vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer) {
    impl->end(list, framebuffer);
}

void RmlRenderInterface_XELU::queue_image_from_bytes_rgba32(const std::string& src, const std::vector<uint8_t>& bytes,
                                                            uint32_t width, uint32_t height) {
    impl->queue_image(ImageFromBytes{ImageFromBytesType::RGBA32, width, height, src, bytes});
}

void RmlRenderInterface_XELU::queue_image_from_bytes_file(const std::string& src, const std::vector<uint8_t>& bytes) {
    // The width and height are passed as 0 because this call is not told the size; the File type
    // marks the bytes as a whole file instead of raw pixels.
    impl->queue_image(ImageFromBytes{ImageFromBytesType::File, 0, 0, src, bytes});
}

} // namespace tolvakui
