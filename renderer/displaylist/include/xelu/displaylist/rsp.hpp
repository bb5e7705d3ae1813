#pragma once

// The renderer's model of the geometry microcode running on the RSP: the
// segment table, the matrix stacks and projections, the viewport, lights,
// fog and modes, the 256-slot vertex cache, indexed triangles and the depth
// and w branches. It keeps the state that the microcode would keep and, as
// vertices and triangles arrive, appends records to the draw data of the
// workload being recorded. It never draws. Gfx thread only.
//
// Matrices are stored row by row and used with row vectors (p x M; A x B
// applies A first).

#include <bitset>
#include <cstdint>
#include <vector>

#include "xelu/common/console.hpp"
#include "xelu/common/math.hpp"
#include "xelu/records/projection.hpp"
#include "xelu/records/transform_group.hpp"
#include "xelu/shaders/interop/rsp_viewport.hpp"

namespace XELU {

class State;
struct GBI;
struct DisplayList;
struct Workload;

class RSP {
public:
    static constexpr uint32_t SegmentCount = 16;
    static constexpr int32_t ModelViewStackDepth = 32;
    static constexpr int32_t ProjectionStackDepth = 16;
    static constexpr int32_t GroupStackDepth = 256;
    static constexpr int32_t ViewportStackDepth = 16;
    static constexpr int32_t ModeStackDepth = 16;
    static constexpr uint32_t LightCapacity = 8;
    static constexpr uint32_t ClipRatioCount = 4;
    static constexpr uint32_t VertexCacheSize = 256;
    static constexpr uint32_t ExtendedVertexSegmentCount = 2;

    // Geometry-mode bits the vertex path tests; the same in every family.
    static constexpr uint32_t GeometryFog = 0x10000;
    static constexpr uint32_t GeometryLighting = 0x20000;
    static constexpr uint32_t GeometryTextureGen = 0x40000;
    static constexpr uint32_t GeometryTextureGenLinear = 0x80000;
    static constexpr uint32_t GeometryPointLighting = 0x400000;

    // Other-mode low word bit: the draw updates depth.
    static constexpr uint32_t OtherModeZUpdate = 0x20;

    static constexpr uint64_t NoWorkload = UINT64_MAX;

    // An N64 vertex (16 bytes) or light (16 bytes) exactly as it lies in
    // RDRAM: 32-bit words in host order, so guest byte k is at offset k ^ 3.
    struct RawRecord {
        uint8_t bytes[16];
    };

    struct OtherMode {
        uint32_t low;
        uint32_t high;
    };

    // Floating-point positions (segment 0) or velocities (segment 1) that
    // mirror a vertex array of the extended vertex command.
    struct ExtendedVertexSegment {
        uint32_t segmentAddress;
        uint32_t segmentBase;
        bool segmentEnabled;
    };

    State* state{};

    // Segments and addresses.
    uint32_t segments[SegmentCount]{};

    // Model-view stack.
    float4x4 modelViewStack[ModelViewStackDepth]{};
    int32_t modelViewStackSize{};
    uint32_t modelViewSegmentedAddresses[ModelViewStackDepth]{};
    uint32_t modelViewPhysicalAddresses[ModelViewStackDepth]{};

    // Projection stacks, sharing one size.
    float4x4 viewStack[ProjectionStackDepth]{};
    float4x4 projStack[ProjectionStackDepth]{};
    float4x4 viewProjStack[ProjectionStackDepth]{};
    float4x4 invViewProjStack[ProjectionStackDepth]{};
    int32_t projectionStackSize{};
    uint32_t projectionSegmentedAddresses[ProjectionStackDepth]{};
    uint32_t projectionPhysicalAddresses[ProjectionStackDepth]{};

    // The merged transform to clip space.
    float4x4 modelViewProj{};
    bool modelViewProjChanged{};
    bool modelViewProjInserted{};
    bool projectionChanged{};
    bool invViewProjValid{};

    // The game's own floating-point view and projection (extended commands).
    float4x4 extendedViewMatrix{};
    float4x4 extendedProjMatrix{};
    float4x4 extendedViewProjMatrix{};
    float3x3 extendedViewProjRotation{};
    float4x4 invExtendedViewMatrix{};
    float4x4 invExtendedProjMatrix{};
    float4x4 invExtendedViewProjMatrix{};

    // Matrix groups that tag transforms for frame matching.
    TransformGroup modelViewGroupStack[GroupStackDepth]{};
    int32_t modelViewGroupStackSize{};
    bool modelViewGroupChanged{};
    uint32_t modelViewGroupIndex{};
    TransformGroup projectionGroupStack[GroupStackDepth]{};
    int32_t projectionGroupStackSize{};
    bool projectionGroupChanged{};
    uint32_t projectionGroupIndex{};

    // Projection tracking.
    int32_t currentProjectionIndex{};
    uint16_t transformsIndex{};

    // Viewport.
    interop::RSPViewport viewportStack[ViewportStackDepth]{};
    int32_t viewportStackSize{};
    uint16_t viewportOrigins[ViewportStackDepth]{};
    bool viewportChanged{};
    int16_t clipRatios[ClipRatioCount]{};
    uint16_t viewportAlignOrigin{};
    int16_t viewportAlignOffsetX{};
    int16_t viewportAlignOffsetY{};

    // Lights, look-at and fog. The light after the directional ones (index
    // lightCount) is the ambient light.
    RawRecord lights[LightCapacity]{};
    int32_t lightCount{};
    bool lightsChanged{};
    bool lookAtChanged{};
    bool fogChanged{};
    float3 lookAtX{};
    float3 lookAtY{};
    float fogMul{};
    float fogOffset{};

    // Texture command; the scales are 0.16 fixed point.
    uint8_t textureTile{};
    uint8_t textureLevels{};
    uint8_t textureOn{};
    uint16_t textureScaleS{};
    uint16_t textureScaleT{};

    // Modes.
    uint32_t geometryModeStack[ModeStackDepth]{};
    int32_t geometryModeStackSize{};
    OtherMode otherModeStack[ModeStackDepth]{};
    int32_t otherModeStackSize{};
    uint32_t objRenderMode{};
    bool noN{};

    // The 2D object microcodes' structure buffer, into which object commands
    // copy their record from RDRAM as it lies there, and the status words
    // that tell which object textures are loaded.
    static constexpr uint32_t ObjStructBytes = 256;
    static constexpr uint32_t ObjStatusWords = 4;
    uint8_t objStructBuffer[ObjStructBytes]{};
    uint32_t objStatus[ObjStatusWords]{};

    // Constants of the selected microcode.
    uint32_t cullBothMask{};
    uint32_t cullFrontMask{};
    uint32_t projectionMask{};
    uint32_t loadMask{};
    uint32_t pushMask{};
    uint32_t shadingSmoothMask{};

    // Vertex cache and its per-slot tables.
    RawRecord vertices[VertexCacheSize]{};
    uint32_t vertexRdramAddresses[VertexCacheSize]{};
    uint32_t workloadVertexIndices[VertexCacheSize]{};
    int32_t modifyRecordIndices[VertexCacheSize][2]{};
    std::bitset<VertexCacheSize> usedSlots{};
    uint64_t modifyRecordsWorkloadId{};

    // Attributes copied into every loaded vertex.
    uint16_t worldIndex{};
    uint16_t fogIndex{};
    uint16_t lightIndex{};
    uint8_t lightCountAttribute{};
    uint16_t lookAtAttribute{};

    // Records last appended to the workload.
    int32_t fogRecordIndex{};
    int32_t lightRecordIndex{};
    int32_t lookAtRecordIndex{};
    int32_t lightSetSize{};

    uint32_t vertexColorAddressVB{};
    ExtendedVertexSegment extendedVertexSegments[ExtendedVertexSegmentCount]{};

    // Vertex Z test and forced branches.
    uint8_t vertexTestZMode{};
    uint32_t testedVertex{};
    bool forcedBranch{};

    explicit RSP(State* state);
    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    void reset();
    void clearExtended();
    void setGBI(const GBI* gbi);

    // Segments and addresses.
    void setSegment(uint32_t index, uint32_t base);
    uint32_t fromSegmented(uint32_t address) const;
    uint32_t fromSegmentedMasked(uint32_t address) const;
    uint32_t fromSegmentedMaskedVB(uint32_t address) const;

    // Matrices and projections.
    void matrix(uint32_t address, uint8_t params);
    void matrixFloat(uint32_t address, uint8_t params);
    void matrixCommon(const float4x4& m, uint32_t address, uint8_t params);
    void popMatrix(uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void insertMatrix(int32_t offset, uint32_t value);
    void forceMatrix(uint32_t address);
    void setViewMatrixFloat(uint32_t address);
    void setProjectionMatrixFloat(uint32_t address);
    void computeModelViewProj();
    void specialComputeModelViewProj();
    void setModelViewProjChanged(bool changed);
    void matrixId(uint32_t id, bool push, bool projection, bool decompose, uint8_t position, uint8_t rotation,
                  uint8_t scale, uint8_t skew, uint8_t perspective, uint8_t vertex, uint8_t texcoord, uint8_t tile,
                  uint8_t lookAt, uint8_t ordering, uint8_t aspect, uint8_t editable, bool editGroup,
                  bool editByAddress);
    void popMatrixId(uint8_t count, bool projection);
    void addCurrentProjection(Projection::Type type);
    Projection::Type getCurrentProjectionType() const;

    // Viewport.
    void setViewport(uint32_t address);
    void setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setClipRatioEdge(uint32_t index, int16_t ratio);
    void setClipRatioAll(int16_t ratio);
    void setPerspNorm(uint32_t value);

    // Lights, look-at and fog.
    void setLight(uint32_t index, uint32_t address);
    void setLightColor(uint32_t index, uint32_t color);
    void setLightCount(uint8_t count);
    void setLookAt(uint32_t index, uint32_t address);
    void setLookAtVectors(float3 x, float3 y);
    void setFog(int16_t multiplier, int16_t offset);

    // Texture and modes.
    void setTexture(uint8_t tile, uint8_t levelField, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setGeometryMode(uint32_t mask);
    void clearGeometryMode(uint32_t mask);
    void modifyGeometryMode(uint32_t andMask, uint32_t orMask);
    void pushGeometryMode();
    void popGeometryMode();
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setObjRenderMode(uint32_t mode);
    void setNoN(bool noNearClipping);

    // Images, forwarded to the RDP with the address resolved.
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

    // Vertices.
    void setVertex(uint32_t address, uint32_t count, uint32_t first);
    void setVertexVB(uint32_t address, uint32_t count, uint32_t first);
    void setVertexEXV1(uint32_t address, uint32_t count, uint32_t first);
    void setVertexColorVB(uint32_t address);
    void setVertexSegmentV1(bool enabled, uint32_t index, uint32_t dataAddress, uint32_t baseAddress);
    void modifyVertex(uint32_t slot, uint16_t where, uint32_t value);

    template <bool AppendVelocities, uint32_t Stride>
    void setVertexCommon(uint32_t address, uint32_t first, uint32_t end);
    // The lights, fog and look-at of the vertices to come; true when they
    // take generated texture coordinates.
    bool recordVertexAttributes();

    template <uint32_t Components, uint32_t Stride>
    void readExtendedVertexSegment(uint32_t address, uint32_t first, uint32_t end, uint32_t firstVertex,
                                   uint32_t segmentIndex, std::vector<float>& target);

    // Triangles, branches and vertex Z tests.
    void drawIndexedTri(uint32_t i0, uint32_t i1, uint32_t i2, bool raw);
    void drawIndexedTri(uint32_t i0, uint32_t i1, uint32_t i2);
    void vertexTestZ(uint8_t slot);
    void endVertexTestZ();
    void branchZ(uint32_t address, uint32_t slot, uint32_t z, DisplayList** dl);
    void branchW(uint32_t address, uint32_t slot, uint32_t w, DisplayList** dl);
    void forceBranch(bool force);

    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const OtherMode& otherMode() const { return otherModeStack[otherModeStackSize - 1]; }

private:
    void setViewportCommon(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void readExtendedMatrixFloat(uint32_t address, float4x4& target, float4x4& inverseTarget);
    float4x4 readFixedMatrix(uint32_t address) const;
    Workload& workload() const;
    bool pointLightingMicrocode() const;
    uint32_t branchVertex(uint32_t slot) const;
};

extern template void RSP::setVertexCommon<true, 16u>(uint32_t, uint32_t, uint32_t);
extern template void RSP::setVertexCommon<true, 12u>(uint32_t, uint32_t, uint32_t);
extern template void RSP::setVertexCommon<false, 24u>(uint32_t, uint32_t, uint32_t);

} // namespace XELU
