/*
 * Copies a GPU texture into zstd-compressed blocks in CPU memory and builds a new texture from
 * such blocks. Both directions cut the image into the same bands of rows, one sample at a time, so
 * a block's index alone tells which rows and sample it holds. Capture runs a compute shader per
 * band and reads the result back; restore validates the whole state first, then draws each band
 * through a pixel shader. The band-sized buffers are reused, so the GPU has to be done with one
 * band before the CPU moves on to the next.
 */
#include "xelu/state/state_texture.hpp"

#include <algorithm>
#include <cstring>

#include <zstd.h>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/shader_modules.hpp"
#include "xelu/state/state_io.hpp"

namespace XELU {

namespace {

using StateIO::check;

// D32_FLOAT takes the depth path on restore; the two others are written as colour targets.
bool isStateFormat(vondo::RenderFormat format) {
    return format == vondo::RenderFormat::R16G16B16A16_UNORM || format == vondo::RenderFormat::R8G8B8A8_UNORM ||
           format == vondo::RenderFormat::D32_FLOAT;
}

// Rounds the bands up so that a short last one counts: height 240 with 100 rows per band and 4
// samples gives 3 * 4 = 12 blocks. This has to agree with forEachBand, whose index is used to look
// up blocks.
uint64_t blockCount(const StateTexture& texture, uint32_t rows) {
    return uint64_t(texture.multisampling.sampleCount) * ((uint64_t(texture.height) + rows - 1) / rows);
}

std::unique_ptr<vondo::RenderShader> createShader(vondo::RenderDevice* device, const ShaderModule& module,
                                                  const char* entry, vondo::RenderShaderFormat format) {
    return device->createShader(module.words, module.byteSize(), entry, format);
}

// Capture passes the compute stage and restore the pixel stage. The set layout comes from the same
// builder that later creates the descriptor set, so the two match.
std::unique_ptr<vondo::RenderPipelineLayout> createLayout(vondo::RenderDevice* device,
                                                          const vondo::RenderDescriptorSetBuilder& set,
                                                          vondo::RenderShaderStageFlags pushStage) {
    vondo::RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, sizeof(interop::StateCB), pushStage);
    builder.addDescriptorSet(set.getDesc());
    builder.end();
    return builder.create(device);
}

// Runs the bands of a state texture in block order: sample by sample, rows
// from the top.
template <typename Band>
void forEachBand(const StateTexture& texture, uint32_t rows, Band band) {
    uint64_t block = 0;
    for (uint32_t sample = 0; sample < texture.multisampling.sampleCount; sample++) {
        // With height 240 and 100 rows per band, the bands start at 0, 100 and 200 and hold 100,
        // 100 and 40 rows. A rows value of zero would never advance.
        for (uint32_t first = 0; first < texture.height; first += rows) {
            // The values follow the member order of StateCB: width, row count, first row, sample.
            const interop::StateCB constants = {texture.width, std::min(rows, texture.height - first), first, sample};
            band(block++, constants);
        }
    }
}

// The texel size is the same for all accepted formats, so a band's size depends only on its width
// and rows. It never exceeds BlockBytes when the row count comes from validateShape.
uint64_t bandBytes(const interop::StateCB& constants) {
    return uint64_t(constants.width) * constants.rows * StateTexture::TexelBytes;
}

} // namespace

// Checks the description without looking at the blocks and returns how many whole rows fit in one
// block. If a block held 1000 bytes and a row took 240, the result would be 4. The dimension check
// comes first because a zero width would divide by zero at the end.
uint32_t validateShape(const StateTexture& texture) {
    check(texture.width >= 1 && texture.width <= StateTexture::MaxDimension && texture.height >= 1 &&
              texture.height <= StateTexture::MaxDimension,
          "Invalid save-state GPU texture dimensions");
    check(isStateFormat(texture.format), "Unsupported save-state GPU texture format");
    const uint32_t samples = texture.multisampling.sampleCount;
    // Limits the count before it drives the loop over the sample locations below.
    check(samples == 1 || samples == 2 || samples == 4 || samples == 8, "Unsupported save-state GPU sample count");
    if (texture.multisampling.sampleLocationsEnabled) {
        for (uint32_t i = 0; i < samples; i++) {
            const vondo::RenderMultisamplingLocation& location = texture.multisampling.sampleLocations[i];
            check(location.x >= -8 && location.x <= 7 && location.y >= -8 && location.y <= 7,
                  "Invalid save-state GPU sample location");
        }
    }
    return uint32_t(StateTexture::BlockBytes / (uint64_t(texture.width) * StateTexture::TexelBytes));
}

// Decompresses one block that must hold exactly the expected number of bytes. The buffer is sized
// from the texture's shape, and the size declared in the data has to match it before anything is
// allocated.
std::vector<uint8_t> unpack(std::span<const uint8_t> block, uint64_t expected) {
    // Capture compresses into a buffer of this bound, so a block it wrote cannot be longer.
    check(!block.empty() && block.size() <= ZSTD_compressBound(expected), "Invalid save-state GPU block length");
    const unsigned long long declared = ZSTD_getFrameContentSize(block.data(), block.size());
    const size_t frame = ZSTD_findFrameCompressedSize(block.data(), block.size());
    // zstd reports an unknown or unreadable content size as a huge value, which cannot equal a
    // band's size. Requiring the frame to fill the block rejects trailing bytes and a second
    // frame.
    check(declared == expected && !ZSTD_isError(frame) && frame == block.size(),
          "Invalid save-state GPU compressed extent");
    std::vector<uint8_t> bytes(expected);
    const size_t written = ZSTD_decompress(bytes.data(), bytes.size(), block.data(), block.size());
    check(!ZSTD_isError(written) && written == expected, "Corrupt save-state GPU block");
    return bytes;
}

void validateStateTexture(const StateTexture& texture) {
    const uint32_t rows = validateShape(texture);
    // The loop below indexes blocks by band number, so the count has to match first.
    check(texture.blocks.size() == blockCount(texture, rows), "Invalid save-state GPU block count");
    uint64_t compressed = 0;
    forEachBand(texture, rows, [&](uint64_t block, const interop::StateCB& constants) {
        compressed += texture.blocks[block].size();
        check(compressed <= StateTexture::CompressedBudget, "Save-state GPU data exceeds file budget");
        // The texels are dropped here; the call only proves that the block decodes to the right
        // size. Restore decodes it again when uploading, which keeps one band of texels in memory
        // at a time.
        unpack(texture.blocks[block], bandBytes(constants));
    });
}

// The size, format and multisampling must describe the given texture, since they are not compared
// with it. No barrier moves the texture back afterwards, so it is left in the SHADER_READ layout.
StateTexture captureStateTexture(RenderWorker* worker, vondo::RenderShaderFormat shaderFormat,
                                 vondo::RenderTexture* texture, uint32_t width, uint32_t height,
                                 vondo::RenderFormat format, const vondo::RenderMultisampling& multisampling) {
    check(worker != nullptr && texture != nullptr, "Missing save-state GPU texture owner");
    check(shaderFormat == vondo::RenderShaderFormat::SPIRV, "Unsupported save-state GPU shader backend");
    StateTexture state;
    state.width = width;
    state.height = height;
    state.format = format;
    state.multisampling = multisampling;
    const uint32_t rows = validateShape(state);
    worker->waitIfPending();

    vondo::RenderDevice* device = worker->device;
    const bool multisampled = multisampling.sampleCount > 1;
    vondo::RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // Later writes to the set use the slots returned here, not the binding numbers passed in.
    const uint32_t sourceSlot = setBuilder.addTexture(1);
    const uint32_t destinationSlot = setBuilder.addReadWriteStructuredBuffer(2);
    setBuilder.end();
    // Declared so that the set goes first and the pipeline before its layout.
    std::unique_ptr<vondo::RenderTextureView> view;
    std::unique_ptr<vondo::RenderBuffer> readback;
    std::unique_ptr<vondo::RenderBuffer> output;
    std::unique_ptr<vondo::RenderPipelineLayout> layout =
        createLayout(device, setBuilder, vondo::RenderShaderStageFlag::COMPUTE);
    // A multisampled texture is a different resource type in a shader, hence the two variants.
    std::unique_ptr<vondo::RenderShader> shader = createShader(
        device, multisampled ? shader_modules::StateReadCSMS : shader_modules::StateReadCS, "CSMain", shaderFormat);
    std::unique_ptr<vondo::RenderPipeline> pipeline;
    std::unique_ptr<vondo::RenderDescriptorSet> set = setBuilder.create(device);
    check(layout != nullptr && shader != nullptr && set != nullptr, "Cannot create save-state GPU read shader");

    vondo::RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    pipeline = device->createComputePipeline(pipelineDesc);
    // The shader writes to this buffer, and a copy then moves the data to one the CPU can map.
    // Each holds one full block, the most a band can need.
    output = device->createBuffer(
        vondo::RenderBufferDesc::DefaultBuffer(StateTexture::BlockBytes, vondo::RenderBufferFlag::STORAGE));
    readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(StateTexture::BlockBytes));
    vondo::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = vondo::RenderTextureViewDimension::TEXTURE_2D;
    view = texture->createTextureView(viewDesc);
    check(pipeline != nullptr && output != nullptr && readback != nullptr && view != nullptr,
          "Cannot allocate save-state GPU readback");
    const vondo::RenderBufferStructuredView elements{uint32_t(StateTexture::TexelBytes), 0};
    // The layout named here has to match the one the barrier sets before each dispatch.
    set->setTexture(sourceSlot, texture, vondo::RenderTextureLayout::SHADER_READ, view.get());
    set->setBuffer(destinationSlot, output.get(), StateTexture::BlockBytes, &elements);

    uint64_t compressed = 0;
    // The index is ignored because appending in band order puts each block at that same position.
    forEachBand(state, rows, [&](uint64_t, const interop::StateCB& constants) {
        const uint64_t bytes = bandBytes(constants);
        {
            // The braces end this object's life before the readback buffer is mapped, since the
            // CPU must not read it until the recorded copy has run.
            RenderWorkerExecution execution(worker);
            vondo::RenderCommandList* list = worker->commandList.get();
            const vondo::RenderTextureBarrier readable{texture, vondo::RenderTextureLayout::SHADER_READ};
            const vondo::RenderBufferBarrier writable{output.get(), 2};
            list->barriers(vondo::RenderBarrierStage::COMPUTE, &writable, 1, &readable, 1);
            list->setPipeline(pipeline.get());
            list->setComputePipelineLayout(layout.get());
            list->setComputeDescriptorSet(set.get(), 0);
            list->setComputePushConstants(0, &constants, 0, sizeof(constants));
            // Rounds up to whole groups of 8, so a width of 321 gives 41 and 30 rows give 4.
            // Rounding down would lose the last columns or rows.
            list->dispatch((constants.width + 7) / 8, (constants.rows + 7) / 8, 1);
            const vondo::RenderBufferBarrier copy[] = {{output.get(), 1}, {readback.get(), 2}};
            // Makes the shader's writes visible to the copy that follows.
            list->barriers(vondo::RenderBarrierStage::COPY, copy, 2, nullptr, 0);
            list->copyBufferRegion(readback.get(), output.get(), bytes);
        }
        const vondo::RenderRange range{0, bytes};
        const void* mapped = readback->map(0, &range);
        check(mapped != nullptr, "Cannot map save-state GPU readback");
        // With a destination of this size, zstd cannot run out of room even on data that does not
        // shrink.
        std::vector<uint8_t> block(ZSTD_compressBound(bytes));
        const size_t size = ZSTD_compress(block.data(), block.size(), mapped, bytes, 1);
        // Unmapping before the error test means a failed compression does not leave the buffer
        // mapped.
        readback->unmap(0, nullptr);
        check(!ZSTD_isError(size), "Cannot compress save-state GPU samples");
        block.resize(size);
        compressed += size;
        // Validation applies the same limit, so a captured texture is not refused for its size on
        // restore.
        check(compressed <= StateTexture::CompressedBudget, "Save-state GPU data exceeds file budget");
        state.blocks.push_back(std::move(block));
    });
    return state;
}

// Returns a new texture owned by the caller, left in the write layout of its last band. The flags
// apply to colour textures only; a depth texture ignores them.
std::unique_ptr<vondo::RenderTexture> prepareStateTexture(RenderWorker* worker, vondo::RenderShaderFormat shaderFormat,
                                                          const StateTexture& state, vondo::RenderTextureFlags flags) {
    check(worker != nullptr, "Missing save-state GPU worker");
    check(shaderFormat == vondo::RenderShaderFormat::SPIRV, "Unsupported save-state GPU shader backend");
    // Decodes all the blocks before the texture is created, so bad data is found before GPU work
    // starts.
    validateStateTexture(state);
    const uint32_t rows = validateShape(state);
    worker->waitIfPending();

    vondo::RenderDevice* device = worker->device;
    const bool depth = state.format == vondo::RenderFormat::D32_FLOAT;
    // The texels arrive by drawing, so the texture must be usable as an attachment. A plain buffer
    // copy could not fill a multisampled one.
    vondo::RenderTextureDesc textureDesc = vondo::RenderTextureDesc::Texture2D(
        state.width, state.height, 1, state.format,
        depth ? vondo::RenderTextureFlag::DEPTH_TARGET : (flags | vondo::RenderTextureFlag::RENDER_TARGET));
    textureDesc.multisampling = state.multisampling;
    std::unique_ptr<vondo::RenderTexture> texture = device->createTexture(textureDesc);
    check(texture != nullptr, "Cannot allocate restored GPU texture");

    vondo::RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t sourceSlot = setBuilder.addStructuredBuffer(1);
    setBuilder.end();
    const vondo::RenderTexture* attachment = texture.get();
    vondo::RenderFramebufferDesc framebufferDesc;
    if (depth) {
        framebufferDesc.depthAttachment = attachment;
    } else {
        // The description keeps the address of this local pointer, which therefore has to live
        // until the framebuffer is created.
        framebufferDesc.colorAttachments = &attachment;
        framebufferDesc.colorAttachmentsCount = 1;
    }
    // Declared so that the set and the framebuffer go first and the pipeline
    // before its layout.
    std::unique_ptr<vondo::RenderBuffer> upload;
    std::unique_ptr<vondo::RenderBuffer> source;
    std::unique_ptr<vondo::RenderPipelineLayout> layout =
        createLayout(device, setBuilder, vondo::RenderShaderStageFlag::PIXEL);
    std::unique_ptr<vondo::RenderShader> vertex =
        createShader(device, shader_modules::FullScreenVS, "VSMain", shaderFormat);
    std::unique_ptr<vondo::RenderShader> pixel = createShader(
        device, depth ? shader_modules::StateWriteDepthPS : shader_modules::StateWritePS, "PSMain", shaderFormat);
    std::unique_ptr<vondo::RenderPipeline> pipeline;
    std::unique_ptr<vondo::RenderDescriptorSet> set = setBuilder.create(device);
    std::unique_ptr<vondo::RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
    check(framebuffer != nullptr && set != nullptr && layout != nullptr && vertex != nullptr && pixel != nullptr,
          "Cannot create save-state GPU write shader");

    vondo::RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertex.get();
    pipelineDesc.pixelShader = pixel.get();
    // The pipeline's sample count has to equal that of the attachment it draws into.
    pipelineDesc.multisampling = state.multisampling;
    if (depth) {
        pipelineDesc.depthEnabled = true;
        pipelineDesc.depthWriteEnabled = true;
        // The new texture has no defined contents yet, so a real comparison could reject saved
        // depths. The test stays enabled because depth writes depend on it.
        pipelineDesc.depthFunction = vondo::RenderComparisonFunction::ALWAYS;
        pipelineDesc.depthTargetFormat = state.format;
    } else {
        pipelineDesc.renderTargetCount = 1;
        pipelineDesc.renderTargetFormat[0] = state.format;
    }
    pipeline = device->createGraphicsPipeline(pipelineDesc);
    source = device->createBuffer(
        vondo::RenderBufferDesc::DefaultBuffer(StateTexture::BlockBytes, vondo::RenderBufferFlag::STORAGE));
    upload = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(StateTexture::BlockBytes));
    check(pipeline != nullptr && source != nullptr && upload != nullptr, "Cannot allocate save-state GPU upload");
    const vondo::RenderBufferStructuredView elements{uint32_t(StateTexture::TexelBytes), 0};
    set->setBuffer(sourceSlot, source.get(), StateTexture::BlockBytes, &elements);

    forEachBand(state, rows, [&](uint64_t block, const interop::StateCB& constants) {
        const uint64_t bytes = bandBytes(constants);
        const std::vector<uint8_t> texels = unpack(state.blocks[block], bytes);
        void* mapped = upload->map();
        check(mapped != nullptr, "Cannot map save-state GPU upload");
        // Unpack has already made sure that texels holds exactly this many bytes.
        std::memcpy(mapped, texels.data(), bytes);
        const vondo::RenderRange written{0, bytes};
        upload->unmap(0, &written);

        // Lives until the end of the lambda, so it is gone before the next band overwrites the
        // upload buffer.
        RenderWorkerExecution execution(worker);
        vondo::RenderCommandList* list = worker->commandList.get();
        // From the second band on, the pixel shader was the last to read this buffer, so it has to
        // become a copy destination again.
        const vondo::RenderBufferBarrier copyDestination{source.get(), 2};
        list->barriers(vondo::RenderBarrierStage::COPY, &copyDestination, 1, nullptr, 0);
        list->copyBufferRegion(source.get(), upload.get(), bytes);
        const vondo::RenderBufferBarrier readable{source.get(), 1};
        const vondo::RenderTextureBarrier target{texture.get(), depth ? vondo::RenderTextureLayout::DEPTH_WRITE
                                                                      : vondo::RenderTextureLayout::COLOR_WRITE};
        list->barriers(vondo::RenderBarrierStage::GRAPHICS, &readable, 1, &target, 1);
        list->setFramebuffer(framebuffer.get());
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(layout.get());
        list->setGraphicsDescriptorSet(set.get(), 0);
        // For the same rows, these constants and the buffer's contents are all that differ between
        // one sample's draw and another's.
        list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        // The viewport spans the whole texture for each band, so pixel positions stay absolute and
        // the scissor alone picks the rows.
        const vondo::RenderViewport viewport{0.0f, 0.0f, float(state.width), float(state.height), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        // One row past the band (the shader discards it): lavapipe drops the
        // samples below the pixel centre in a scissor's last row.
        const vondo::RenderRect scissor{0, int32_t(constants.firstRow), int32_t(state.width),
                                        int32_t(std::min(constants.firstRow + constants.rows + 1, state.height))};
        list->setScissors(&scissor, 1);
        // No vertex data is bound, so the vertex shader has to place the three vertices by itself.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        list->drawInstanced(3, 1, 0, 0);
    });
    return texture;
}

} // namespace XELU
