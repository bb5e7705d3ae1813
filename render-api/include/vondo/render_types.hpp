// Plain records and enumerations that cross the render API. Pointers inside
// records are borrowed for the duration of the call that receives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Declared at global scope because the type belongs to SDL. The swap chain record only stores a
// pointer to it, so users of this header need no SDL headers.
struct SDL_Window;

namespace vondo {

// Forward declarations are enough here because the records below hold these classes only through
// pointers. A record that stored one by value would need its full definition included first.
class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;
class RenderPipeline;
class RenderAccelerationStructure;

// The enumerators come from the format table: each VONDO_FORMAT row expands to "name = value," and
// the Vulkan, byte and block columns are dropped here. The macro is undefined straight after, so
// the same table can be included again under another definition. Values are written out in the
// table, so reordering rows does not renumber formats.
enum class RenderFormat : uint32_t {
    UNKNOWN = 0,
#define VONDO_FORMAT(value, name, vk, bytes, block) name = value,
#include "vondo/render_format_list.inc"
#undef VONDO_FORMAT
};

// Size in bytes of one texel or block; 0 for values outside the table.
uint32_t RenderFormatSize(RenderFormat format);
// 4 for the block-compressed formats, 1 for every other value.
uint32_t RenderFormatBlockWidth(RenderFormat format);
// The format's name as written in the table, "UNKNOWN" outside it.
const char* RenderFormatName(RenderFormat format);
bool RenderFormatIsDepth(RenderFormat format);

enum class RenderHeapType : uint32_t {
    UNKNOWN = 0,
    DEFAULT = 1,
    UPLOAD = 2,
    READBACK = 3,
    GPU_UPLOAD = 4
};

using RenderBufferFlags = uint32_t;
namespace RenderBufferFlag {
// Each flag is a single bit, so flags combine with | and are tested with &. For example VERTEX |
// INDEX is 0x3. The bits are not contiguous: SHADER_BINDING_TABLE is bit 8 and INDIRECT is bit 11
// (0x800), so count the shifts, not the lines, when adding a flag.
constexpr RenderBufferFlags NONE = 0;
constexpr RenderBufferFlags VERTEX = 1u << 0;
constexpr RenderBufferFlags INDEX = 1u << 1;
constexpr RenderBufferFlags STORAGE = 1u << 2;
constexpr RenderBufferFlags CONSTANT = 1u << 3;
constexpr RenderBufferFlags FORMATTED = 1u << 4;
constexpr RenderBufferFlags ACCELERATION_STRUCTURE = 1u << 5;
constexpr RenderBufferFlags ACCELERATION_STRUCTURE_INPUT = 1u << 6;
constexpr RenderBufferFlags ACCELERATION_STRUCTURE_SCRATCH = 1u << 7;
constexpr RenderBufferFlags SHADER_BINDING_TABLE = 1u << 8;
constexpr RenderBufferFlags INDIRECT = 1u << 11;
} // namespace RenderBufferFlag

enum class RenderTextureDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3
};
// Values 1 to 3 match RenderTextureDimension, but TEXTURE_CUBE has no counterpart there. On the
// texture side, cube use is expressed by RenderTextureFlag::CUBE instead, so the two enumerations
// cannot be cast into each other for every value.
enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
    TEXTURE_CUBE = 4
};
enum class RenderTextureArrangement : uint32_t {
    UNKNOWN = 0,
    ROW_MAJOR = 1
};

using RenderTextureFlags = uint32_t;
namespace RenderTextureFlag {
constexpr RenderTextureFlags NONE = 0;
constexpr RenderTextureFlags RENDER_TARGET = 1u << 0;
constexpr RenderTextureFlags DEPTH_TARGET = 1u << 1;
constexpr RenderTextureFlags STORAGE = 1u << 2;
// Bit 3 has no name in this set, so CUBE is 0x10 and not 0x8.
constexpr RenderTextureFlags CUBE = 1u << 4;
} // namespace RenderTextureFlag

// IDENTITY is zero, so a zero-initialised channel keeps its own component. ZERO and ONE select
// constants, not channels, which is why R starts at 3.
enum class RenderSwizzle : uint8_t {
    IDENTITY = 0,
    ZERO = 1,
    ONE = 2,
    R = 3,
    G = 4,
    B = 5,
    A = 6
};

enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10
};

enum class RenderFilter : uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2
};
enum class RenderMipmapMode : uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2
};
enum class RenderTextureAddressMode : uint32_t {
    UNKNOWN = 0,
    WRAP = 1,
    MIRROR = 2,
    CLAMP = 3,
    BORDER = 4,
    MIRROR_ONCE = 5
};
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0,
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8
};
enum class RenderBorderColor : uint32_t {
    UNKNOWN = 0,
    TRANSPARENT_BLACK = 1,
    OPAQUE_BLACK = 2,
    OPAQUE_WHITE = 3
};

using RenderShaderStageFlags = uint32_t;
namespace RenderShaderStageFlag {
constexpr RenderShaderStageFlags NONE = 0;
constexpr RenderShaderStageFlags VERTEX = 1u << 0;
constexpr RenderShaderStageFlags GEOMETRY = 1u << 1;
constexpr RenderShaderStageFlags PIXEL = 1u << 2;
constexpr RenderShaderStageFlags COMPUTE = 1u << 3;
constexpr RenderShaderStageFlags RAYGEN = 1u << 4;
constexpr RenderShaderStageFlags ANY_HIT = 1u << 5;
constexpr RenderShaderStageFlags CLOSEST_HIT = 1u << 6;
constexpr RenderShaderStageFlags MISS = 1u << 7;
// Bit 8 is unnamed here, so CALLABLE is 0x200.
constexpr RenderShaderStageFlags CALLABLE = 1u << 9;
} // namespace RenderShaderStageFlag

enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0,
    KEEP = 1,
    ZERO = 2,
    REPLACE = 3,
    INCREMENT_AND_CLAMP = 4,
    DECREMENT_AND_CLAMP = 5,
    INVERT = 6,
    INCREMENT_AND_WRAP = 7,
    DECREMENT_AND_WRAP = 8
};
enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0,
    POINT_LIST = 1,
    LINE_LIST = 2,
    LINE_STRIP = 3,
    TRIANGLE_LIST = 4,
    TRIANGLE_STRIP = 5,
    TRIANGLE_FAN = 6
};
enum class RenderCullMode : uint32_t {
    UNKNOWN = 0,
    NONE = 1,
    FRONT = 2,
    BACK = 3
};
// Every value but COUNTER_CLOCKWISE means clockwise.
enum class RenderFrontFace : uint32_t {
    CLOCKWISE = 1,
    COUNTER_CLOCKWISE = 2
};
enum class RenderBlend : uint32_t {
    UNKNOWN = 0,
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    // For colour this factor is the smaller of source alpha and one minus destination alpha; for
    // alpha it is one.
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12,
    INV_BLEND_FACTOR = 13,
    // The SRC1 factors read the pixel shader's second colour output, so they need dual-source
    // blending and a shader that writes that output.
    SRC1_COLOR = 14,
    INV_SRC1_COLOR = 15,
    SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17
};
// SUBTRACT is source minus destination and REV_SUBTRACT is destination minus source. MIN and MAX
// compare the unscaled colours, so the blend factors have no effect with them.
enum class RenderBlendOperation : uint32_t {
    UNKNOWN = 0,
    ADD = 1,
    SUBTRACT = 2,
    REV_SUBTRACT = 3,
    MIN = 4,
    MAX = 5
};
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0,
    CLEAR = 1,
    SET = 2,
    COPY = 3,
    COPY_INVERTED = 4,
    NOOP = 5,
    INVERT = 6,
    AND = 7,
    NAND = 8,
    OR = 9,
    NOR = 10,
    XOR = 11,
    EQUIV = 12,
    // The REVERSE forms invert the destination and the INVERTED forms invert the source.
    // AND_REVERSE is s & ~d while AND_INVERTED is ~s & d; with s = 1100 and d = 1010 they give
    // 0100 and 0010. The OR pair follows the same pattern.
    AND_REVERSE = 13,
    AND_INVERTED = 14,
    OR_REVERSE = 15,
    OR_INVERTED = 16
};
enum class RenderInputSlotClassification : uint32_t {
    UNKNOWN = 0,
    PER_VERTEX_DATA = 1,
    PER_INSTANCE_DATA = 2
};
enum class RenderShaderFormat : uint32_t {
    UNKNOWN = 0,
    // The value 1 has no name, so this enumeration must not be treated as a dense range.
    SPIRV = 2
};

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11
};
enum class RenderCommandListType : uint32_t {
    UNKNOWN = 0,
    DIRECT = 1,
    COMPUTE = 2,
    COPY = 3
};

using RenderBarrierStages = uint32_t;
namespace RenderBarrierStage {
constexpr RenderBarrierStages NONE = 0;
constexpr RenderBarrierStages GRAPHICS = 1u << 0;
constexpr RenderBarrierStages COMPUTE = 1u << 1;
constexpr RenderBarrierStages COPY = 1u << 2;
constexpr RenderBarrierStages INDIRECT = 1u << 3;
// Spelled out as the union of the named stages (0xF), so a stage added above has to be added here
// too or ALL will not cover it.
constexpr RenderBarrierStages ALL = GRAPHICS | COMPUTE | COPY | INDIRECT;
} // namespace RenderBarrierStage

enum class RenderResolveMode : uint32_t {
    UNKNOWN = 0,
    MIN = 1,
    AVERAGE = 2,
    MAX = 3
};
enum class RenderAccelerationStructureType : uint32_t {
    UNKNOWN = 0,
    TOP_LEVEL = 1,
    BOTTOM_LEVEL = 2
};
enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0,
    RAYGEN = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6
};
// Zero means success here, unlike the enumerations whose zero is UNKNOWN. A zero-initialised
// status therefore reads as a good result, so set it explicitly on every failing path.
enum class RenderSwapChainStatus : uint32_t {
    SUCCESS = 0,
    SUBOPTIMAL = 1,
    TIMEOUT = 2,
    OUT_OF_DATE = 3,
    SURFACE_LOST = 4,
    DEVICE_LOST = 5,
    ERROR = 6
};
// "success", "suboptimal", ... as the present thread logs them; "unknown" otherwise.
const char* RenderSwapChainStatusName(RenderSwapChainStatus status);

// There is no neutral value: a zero-initialised kind reads as TIMEOUT.
enum class RenderCommandFailureKind : uint32_t {
    TIMEOUT = 0,
    DEVICE_LOST = 1,
    SUBMISSION_FAILED = 2
};
enum class RenderDeviceType : uint32_t {
    UNKNOWN = 0,
    INTEGRATED = 1,
    DISCRETE = 2,
    VIRTUAL = 3,
    CPU = 4
};

// Records of resources.

struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// A default record has no size and no known heap. The factories below set the heap that matches
// their name; GPU_UPLOAD has no factory, so its records are filled by hand.
struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;

    static RenderBufferDesc DefaultBuffer(uint64_t size, RenderBufferFlags flags = 0) {
        // The braces fill the members by position: size, heapType, flags, committed. Moving or
        // inserting a member above means updating all three factories, and a swap of two integer
        // members would still compile.
        return {size, RenderHeapType::DEFAULT, flags, false};
    }
    static RenderBufferDesc UploadBuffer(uint64_t size, RenderBufferFlags flags = 0) {
        return {size, RenderHeapType::UPLOAD, flags, false};
    }
    static RenderBufferDesc ReadbackBuffer(uint64_t size, RenderBufferFlags flags = 0) {
        return {size, RenderHeapType::READBACK, flags, false};
    }
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
};

struct RenderMultisamplingLocation {
    int8_t x = 0;
    int8_t y = 0;
};

// The default of one sample means no multisampling. The sixteen locations are stored inside the
// record, so it can be copied freely without any array to keep alive.
struct RenderMultisampling {
    uint32_t sampleCount = 1;
    RenderMultisamplingLocation sampleLocations[16] = {};
    // The locations default to (0, 0), so fill in the array before switching this on; otherwise
    // every sample shares one position.
    bool sampleLocationsEnabled = false;
};

// The zero extents, mip count and array size are placeholders that a caller has to replace;
// Texture2D does this for the plain two-dimensional case.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;

    // Starts from a default record, so whatever is not set here keeps its default: one sample,
    // UNKNOWN arrangement, not committed. The mip count is taken as given and not derived from the
    // size; a full chain for 256 x 256 is 9 levels, from 256 down to 1.
    static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, uint32_t mipLevels, RenderFormat format,
                                       RenderTextureFlags flags = RenderTextureFlag::NONE) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        // A 2D texture is still one slice deep and one layer long; the zero defaults of depth and
        // arraySize would describe an empty texture.
        desc.depth = 1;
        desc.mipLevels = mipLevels;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return desc;
    }
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // The default is the largest 32-bit value, not a real level count. Adding mipSlice to it
    // wraps: a slice of 1 gives 0. Code that computes an end level has to treat this value
    // separately, and the same goes for arraySize below.
    uint32_t mipLevels = 0xFFFFFFFFu;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// The defaults describe trilinear filtering with wrapping on all three axes. Anisotropy and
// comparison each have a preset value beside a switch that is off, so changing maxAnisotropy or
// comparisonFunc alone does not turn the feature on.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    // Matters only when an address mode is BORDER.
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // Far above any possible mip level, since even a 32-bit extent gives at most 32 levels, so by
    // default the upper limit never cuts off the chain.
    float maxLOD = 1000.0f;
};

struct RenderBufferReference {
    RenderBuffer* ref = nullptr;
    uint64_t offset = 0;

    RenderBufferReference() = default;
    // Not marked explicit, so a plain RenderBuffer pointer converts to a reference at offset 0
    // wherever one is expected, including null. The reference does not own the buffer, which must
    // outlive its use.
    RenderBufferReference(RenderBuffer* buffer, uint64_t offset = 0) : ref(buffer), offset(offset) {}
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

// Holds only where the data starts. The stride and the step rate live in RenderInputSlot, so a
// view has to be paired with a matching slot.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
};

// The format travels with the view because the width of an index is not known from the buffer.
struct RenderIndexBufferView {
    RenderBufferReference buffer;
    RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// Describes one vertex attribute. The stride is not repeated here: slotIndex names the input slot
// that supplies it, and alignedByteOffset places the attribute inside one element of that slot.
// The semantic name is a borrowed string.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

struct RenderSpecConstant {
    uint32_t index = 0;
    // Holds 32 raw bits. A float constant has to be stored as its bit pattern: 1.0f is 0x3F800000,
    // while assigning 1.0f directly would convert it to the integer 1.
    uint32_t value = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Points to an array of sampler pointers, not to a single sampler. Its length is not stored
    // separately; count is the only size in this record. Null means the range has no immutable
    // samplers.
    const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // Only the final range can be boundless, so a set that needs one has to list it last.
    // boundlessRangeSize has a meaning only when this is true.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

// The records nest: the layout points to set descriptions, which point to ranges, which may point
// to samplers. Copying the layout record copies only the outer pointers, so every level must stay
// alive until the call returns.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
};

struct RenderFramebufferDesc {
    // Textures and views are two parallel ways to name the colour attachments and share
    // colorAttachmentsCount, so whichever array is given must hold that many entries.
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainDesc {
    SDL_Window* window = nullptr;
    RenderFormat format = RenderFormat::B8G8R8A8_UNORM;
    uint32_t textureCount = 2;
    // Off by default; whether a device can do this is reported by
    // RenderDeviceCapabilities::presentWait.
    bool enablePresentWait = false;
    uint32_t maxFrameLatency = 0;
};

struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

// Records of pipelines.

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// The default factors give source * 1 + destination * 0, so switching blending on without choosing
// factors still writes the plain source colour.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    // One bit per channel: 0xF writes all four and 0 writes none.
    uint8_t renderTargetWriteMask = 0xF;
};

// The defaults pass every test and keep the stored value, so enabling stencil with an untouched
// record changes nothing in the stencil buffer.
struct RenderStencilDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction function = RenderComparisonFunction::ALWAYS;
};

struct RenderGraphicsPipelineDesc {
    // Sizes both per-target arrays below, so renderTargetCount must not exceed it.
    static constexpr uint32_t MaxRenderTargets = 8;

    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    // Depth testing and depth writing are off by default; depthFunction has its LESS preset but
    // takes effect only once testing is enabled.
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilDesc stencilFrontFace;
    RenderStencilDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // The empty braces zero the array, and zero is UNKNOWN, so slots a caller does not fill carry
    // no format. The format and the blend record for one target share the same index.
    RenderFormat renderTargetFormat[MaxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[MaxRenderTargets] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // NOOP leaves the destination as it was, so enabling logicOpEnabled without picking an
    // operation discards the shader's colour.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
    const RenderSpecConstant* vertexSpecConstants = nullptr;
    uint32_t vertexSpecConstantsCount = 0;
    const RenderSpecConstant* pixelSpecConstants = nullptr;
    uint32_t pixelSpecConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char* exportName = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Refers to its shaders by name instead of by pointer, so the names must match symbols provided by
// the pipeline's libraries.
struct RenderRaytracingPipelineHitGroup {
    const char* name = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    // A depth of 1 lets the ray generation shader trace rays but does not let a hit or miss shader
    // trace further ones. Raise it for recursive effects such as reflections traced from a hit
    // shader.
    uint32_t maxRecursionDepth = 1;
};

// Records of ray-tracing structures.

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    // Carried with the mesh because a buffer reference holds only a buffer and an offset.
    uint32_t vertexStride = 0;
    // Opaque geometry skips any-hit shaders, so leave this false for meshes whose any-hit shader
    // rejects hits, such as alpha-tested ones.
    bool isOpaque = false;
};

struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    // Unlike the pointers in the description records, these bytes are owned by the record: copying
    // it copies them, and they live as long as it does.
    std::vector<uint8_t> buildData;
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    // A ray considers an instance only if this mask and the ray's own mask share a set bit, so the
    // default of 0 hides the instance from every ray.
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four columns, with the translation in the last column. The default is all
    // zeros, not the identity, and would collapse the instance to the origin; an identity needs 1
    // at [0][0], [1][1] and [2][2].
    float transform[3][4] = {};
};

struct RenderTopLevelASBuildInfo {
    // Owned bytes holding the instance data, with instanceCount giving how many instances they
    // describe; the two have to stay in step.
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

// Borrows an array of program indices. An empty group is a null pointer with a count of zero.
struct RenderShaderBindingGroup {
    const RenderPipelineProgram* programs = nullptr;
    uint32_t count = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// Pairs the owned bytes of the table with the placement of its four groups. The bytes have to be
// copied into a buffer before the GPU can use them.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// Records of commands.

struct RenderRect {
    // These are edges, not a position and a size, so width is right minus left. They are signed,
    // so an edge may be negative and a reversed rectangle can be represented.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    // With minDepth 0 this gives the full depth range, while the default width and height of zero
    // still have to be set.
    float maxDepth = 1.0f;
};

// The default is opaque black: alpha starts at 1 while the colour channels start at 0.
struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    // 1 read, 2 write: kept for callers' bookkeeping; the barrier itself covers both.
    uint32_t access = 0;
};

struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    // The record names one layout only and has no field for the layout the texture was in before.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

// A tagged union for one end of a texture copy: either a mip level and layer of a texture, or
// texel data laid out in a buffer. The two factories below set the pointer, the tag and the
// matching union member together; building a location by hand has to keep all three consistent.
struct RenderTextureCopyLocation {
    static constexpr uint32_t TypeUnknown = 0;
    static constexpr uint32_t TypeSubresource = 1;
    static constexpr uint32_t TypePlacedFootprint = 2;

    // The fields have no default initialisers, which keeps both union member types trivial. That
    // is what lets a factory switch the active member by plain assignment.
    struct SubresourceFields {
        uint32_t mipLevel;
        uint32_t arrayIndex;
    };
    struct FootprintFields {
        RenderFormat format;
        uint32_t width;
        uint32_t height;
        uint32_t depth;
        uint32_t rowWidth;
        uint64_t offset;
    };

    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    // Tells which union member is valid. Check it before reading either one, since reading the
    // inactive member is undefined.
    uint32_t type = TypeUnknown;
    union {
        SubresourceFields subresource;
        FootprintFields placedFootprint;
    };

    // Anonymous union members are not initialised on their own. Zeroing the larger one gives a
    // fresh location defined contents while its type is still TypeUnknown.
    RenderTextureCopyLocation() : placedFootprint{} {}

    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0,
                                                 uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = TypeSubresource;
        location.subresource = {mipLevel, arrayIndex};
        return location;
    }

    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                     uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = TypePlacedFootprint;
        // Filled by position, so this list must follow the field order of FootprintFields; most of
        // them are uint32_t, and a swap would compile unnoticed.
        location.placedFootprint = {format, width, height, depth, rowWidth, offset};
        return location;
    }
};

// Records of capabilities and descriptions.

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

// Features start false and limits start at zero, so a field that is not filled in reads as
// unsupported. dynamicTextureSampling is the exception: it starts true and has to be cleared for a
// device that lacks it.
struct RenderDeviceCapabilities {
    bool unalignedBlockCompression = false;
    bool geometryShader = false;
    bool raytracing = false;
    // Raytracing state objects can be extended after creation.
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool nativeResolve = false;
    bool bufferDeviceAddress = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
    // The device binds partially filled, variable-count descriptor arrays. Without it,
    // boundless texture arrays are fixed arrays sized from the per-stage limits below.
    bool descriptorIndexing = false;
    // Buffers in shaders may use the scalar block layout.
    bool scalarBlockLayout = false;
    // Samplers may use the mirror-once (mirror clamp to edge) address mode.
    bool samplerMirrorClampToEdge = false;
    uint32_t maxPerStageSampledImages = 0;
    uint32_t maxPerStageSamplers = 0;
    // Descriptors of every kind but samplers one stage may reach (the fragment
    // stage's colour targets count too), and sampled images in one layout.
    uint32_t maxPerStageResources = 0;
    uint32_t maxDescriptorSetSampledImages = 0;
    // Shaders sample a texture picked by an index known only when they run
    // with the sampler the instruction names. llvmpipe does not: it reads
    // nearest texels at unnormalised coordinates instead, so such reads must
    // address their texels themselves there.
    bool dynamicTextureSampling = true;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Pairs a GPU reading with a host reading, both in nanoseconds, so a GPU time can be placed on the
// host clock by its distance from the pair. With GPU 1000 and host 5000, a GPU time of 1250 falls
// at host 5250. maxDeviationNs bounds how far apart the two readings may be.
struct ProfileClockCalibration {
    uint64_t gpuTimestampNs = 0;
    uint64_t hostTimestampNs = 0;
    uint64_t hostTicksPerSecond = 0;
    uint64_t maxDeviationNs = 0;
    // False by default, so the zero timestamps of a fresh record are not mistaken for a real
    // calibration. Check it before using the other fields.
    bool valid = false;
    uint32_t timestampValidBits = 0;
    // GPU counters with fewer than 64 valid bits wrap. A 36-bit counter at 1 ns per tick restarts
    // after about 68.7 seconds, so a later GPU time can read lower than the calibration point.
    uint64_t gpuTimestampWrapNs = 0;
    uint32_t hostClockDomain = 0;
    // Parts per billion: an error of 1000 shifts a time by 1000 ns for each second away from the
    // calibration point.
    double periodErrorPpb = 0.0;
};

} // namespace vondo
