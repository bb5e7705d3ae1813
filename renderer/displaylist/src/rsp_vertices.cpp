// The vertex cache: loading N64 vertices of the three formats, recording
// them with their lazily recorded transforms, lights, fog and look-at
// vectors in the workload's draw data, the extended vertex segments and the
// modification of loaded vertices.

#include <cstring>

#include "rsp_guest_bytes.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

// Turns vertex commands into per-vertex entries of the workload. The three loaders check the slot
// range, bring their format into 16-byte cache slots and hand over to setVertexCommon, which first
// records the transform, projection, light, fog and look-at state in force, then appends one entry
// per vertex to a set of parallel vectors. Slots and entries are tied by workloadVertexIndices,
// which modifyVertex follows to change an entry later. The parallel vectors have to grow together,
// as one index addresses them all.
constexpr uint32_t StandardStride = 16;
constexpr uint32_t VBStride = 12;
constexpr uint32_t ExtendedStride = 24;

// Guest byte offsets inside an N64 vertex.
constexpr uint32_t VertexX = 0;
constexpr uint32_t VertexY = 2;
constexpr uint32_t VertexZ = 4;
constexpr uint32_t VertexS = 8;
constexpr uint32_t VertexT = 10;
constexpr uint32_t VertexColor = 12;
constexpr uint32_t VertexColorOffsetVB = 7;
constexpr uint32_t VertexPreviousX = 16;
constexpr uint32_t VertexPreviousY = 18;
constexpr uint32_t VertexPreviousZ = 20;

// Where a modification writes.
constexpr uint16_t ModifyColor = 0x10;
constexpr uint16_t ModifyTexcoords = 0x14;
constexpr uint16_t ModifyScreenXY = 0x18;
constexpr uint16_t ModifyScreenZ = 0x1C;

// Takes v as a row vector: each component scales one row of m and the rows are summed.
float3 mulRow(float3 v, const float3x3& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }

// Byte 3 decides the kind of light: non-zero, with point lighting on, makes it a point light whose
// 16-bit position is taken unrotated and whose bytes 3, 7 and 14 become kc, kl and kq. Otherwise
// the signed bytes 8 to 10 are a direction, which is rotated, and kc, kl and kq keep their initial
// values.
interop::RSPLight convertLight(const RSP::RawRecord& raw, bool pointLight, const float3x3& rotation) {
    const uint8_t* b = raw.bytes;
    interop::RSPLight light{};
    light.col = {guest::byteAt(b, 0) / 255.0f, guest::byteAt(b, 1) / 255.0f, guest::byteAt(b, 2) / 255.0f};
    light.colc = {guest::byteAt(b, 4) / 255.0f, guest::byteAt(b, 5) / 255.0f, guest::byteAt(b, 6) / 255.0f};
    if (pointLight && (guest::byteAt(b, 3) != 0)) {
        light.posDir = {float(guest::int16At(b, 8)), float(guest::int16At(b, 10)), float(guest::int16At(b, 12))};
        light.kc = guest::byteAt(b, 3);
        light.kl = guest::byteAt(b, 7);
        light.kq = guest::byteAt(b, 14);
    } else {
        const float3 direction = {float(guest::signedByteAt(b, 8)), float(guest::signedByteAt(b, 9)),
                                  float(guest::signedByteAt(b, 10))};
        light.posDir = mulRow(direction, rotation);
    }

    return light;
}

// Appends a copy of one entry of a flat vector, an entry being `components` values long. The
// element is looked up by index again for each push, so growth of the vector between pushes does
// no harm.
template <typename T>
void appendCopy(std::vector<T>& values, size_t index, size_t components) {
    for (size_t c = 0; c < components; c++) {
        values.push_back(values[index * components + c]);
    }
}

// The test on first comes before the subtraction, which would wrap around for a larger first.
// Comparing count with the slots left also avoids the sum first + count, which could overflow. A
// count of zero passes if first is a valid slot.
void checkCacheRange(State* state, uint32_t count, uint32_t first) {
    if ((first >= RSP::VertexCacheSize) || (count > RSP::VertexCacheSize - first)) {
        state->failDisplayList("vertex upload exceeds the RSP vertex cache");
    }
}

} // namespace

bool RSP::pointLightingMicrocode() const {
    const Interpreter* interpreter = state->ext.interpreter;
    return (interpreter != nullptr) && (interpreter->currentGBI != nullptr) &&
           interpreter->currentGBI->flags.pointLighting;
}

// The guest bytes go into the slots as they are, since this format already has the slot's 16-byte
// layout; the guest:: readers deal with byte order when a field is used.
void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
    checkCacheRange(state, count, first);
    const uint32_t physical = fromSegmentedMasked(address);
    const uint8_t* source = state->fromRDRAM(physical, uint64_t(count) * StandardStride);
    std::memcpy(vertices[first].bytes, source, size_t(count) * StandardStride);
    setVertexCommon<true, StandardStride>(physical, first, first + count);
}

// Expands the 12-byte format into 16-byte slots. A vertex holds no colour itself: its byte 7 is a
// byte offset from the address that setVertexColorVB stored, so that command has to come first.
void RSP::setVertexVB(uint32_t address, uint32_t count, uint32_t first) {
    checkCacheRange(state, count, first);
    const uint32_t physical = fromSegmentedMaskedVB(address);
    const uint8_t* source = state->fromRDRAM(physical, uint64_t(count) * VBStride);
    for (uint32_t j = 0; j < count; j++) {
        const uint8_t* vb = source + j * VBStride;
        uint8_t color[4];
        const uint32_t colorAddress = vertexColorAddressVB + guest::byteAt(vb, VertexColorOffsetVB);
        for (uint32_t c = 0; c < 4; c++) {
            // RDRAM words are kept with their bytes reversed, so each guest byte address is
            // flipped within its word. A colour at 0x100 is read from 0x103, 0x102, 0x101 and
            // 0x100. Going byte by byte also works for an offset that is not a multiple of four.
            color[c] = *state->fromRDRAM((colorAddress + c) ^ 3u, 1);
        }

        // The slot's flag bytes keep their old value.
        uint8_t* slot = vertices[first + j].bytes;
        guest::setInt16At(slot, VertexX, guest::int16At(vb, VertexX));
        guest::setInt16At(slot, VertexY, guest::int16At(vb, VertexY));
        guest::setInt16At(slot, VertexZ, guest::int16At(vb, VertexZ));
        guest::setInt16At(slot, VertexS, guest::int16At(vb, VertexS));
        guest::setInt16At(slot, VertexT, guest::int16At(vb, VertexT));
        for (uint32_t c = 0; c < 4; c++) {
            guest::setByteAt(slot, VertexColor + c, color[c]);
        }
    }

    // The stride passed on is that of the guest data, not of the slots, because the common code
    // derives each vertex's RDRAM address from it.
    setVertexCommon<true, VBStride>(physical, first, first + count);
}

// Loads the 24-byte format, which carries the previous position behind the usual 16 bytes. The
// velocities are pushed here, in vertex order, and setVertexCommon is used in the form that adds
// none, so both velocity vectors still gain one entry per vertex.
void RSP::setVertexEXV1(uint32_t address, uint32_t count, uint32_t first) {
    checkCacheRange(state, count, first);
    const uint32_t physical = fromSegmentedMasked(address);
    const uint8_t* source = state->fromRDRAM(physical, uint64_t(count) * ExtendedStride);
    DrawData& d = workload().drawData;
    for (uint32_t j = 0; j < count; j++) {
        const uint8_t* ex = source + j * ExtendedStride;
        // The 16-bit values are subtracted as int, so the difference can't overflow: 30000 now and
        // -30000 before gives 60000.
        d.vertexVelocities.push_back(float(guest::int16At(ex, VertexX) - guest::int16At(ex, VertexPreviousX)));
        d.vertexVelocities.push_back(float(guest::int16At(ex, VertexY) - guest::int16At(ex, VertexPreviousY)));
        d.vertexVelocities.push_back(float(guest::int16At(ex, VertexZ) - guest::int16At(ex, VertexPreviousZ)));
        d.vertexTexcoordVelocities.push_back(0.0f);
        d.vertexTexcoordVelocities.push_back(0.0f);
        // Only the leading record goes into the slot; the previous position lives on just in the
        // velocity.
        std::memcpy(vertices[first + j].bytes, ex, sizeof(RawRecord));
    }

    setVertexCommon<false, ExtendedStride>(physical, first, first + count);
}

// The address is resolved here, once, so setVertexVB only has to add the vertex's byte offset.
void RSP::setVertexColorVB(uint32_t address) { vertexColorAddressVB = fromSegmentedMasked(address); }

// Stores the addresses still segmented; they are resolved at each vertex load. setVertexCommon
// takes segment 0 as replacement positions and segment 1 as replacement velocities.
void RSP::setVertexSegmentV1(bool enabled, uint32_t index, uint32_t dataAddress, uint32_t baseAddress) {
    if (index >= ExtendedVertexSegmentCount) {
        state->failDisplayList("extended vertex segment index exceeds the RSP vertex segments");
    }

    extendedVertexSegments[index] = {dataAddress, baseAddress, enabled};
}

// Overwrites the entries of the vertices just loaded with floats from a side array that runs
// parallel to the guest vertex array. The target must already hold those entries, as nothing is
// appended. A disabled segment leaves them as they are.
template <uint32_t Components, uint32_t Stride>
void RSP::readExtendedVertexSegment(uint32_t address, uint32_t first, uint32_t end, uint32_t firstVertex,
                                    uint32_t segmentIndex, std::vector<float>& target) {
    const ExtendedVertexSegment& segment = extendedVertexSegments[segmentIndex];
    if (!segment.segmentEnabled) {
        return;
    }

    const uint32_t data = fromSegmentedMasked(segment.segmentAddress);
    const uint32_t base = fromSegmentedMasked(segment.segmentBase);
    // An address below the base would wrap around in the subtraction that follows, and a target
    // that is too short would be written past its end.
    if ((address < base) || (end < first) || (target.size() / Components < uint64_t(firstVertex) + (end - first))) {
        state->failDisplayList("invalid extended vertex segment range");
    }

    // The vertex's place in its own array picks the place in the side array. With base 0x1000,
    // address 0x1040 and a stride of 16, k is 4, and for three components the floats start 48
    // bytes into the data.
    const uint64_t k = (address - base) / Stride;
    const uint64_t entryBytes = Components * sizeof(float);
    // The range is requested from the start of the data, so it spans the k entries skipped as well
    // as the ones copied.
    const uint8_t* source = state->fromRDRAM(data, (k + (end - first)) * entryBytes);
    for (uint32_t j = 0; j < end - first; j++) {
        std::memcpy(&target[(size_t(firstVertex) + j) * Components], source + (k + j) * entryBytes, entryBytes);
    }
}

// The lights, fog and look-at of the vertices to come, each recorded again
// only when it changed; true when the vertices take generated texture
// coordinates.
bool RSP::recordVertexAttributes() {
    DrawData& d = workload().drawData;
    const uint32_t mode = geometryMode();
    const bool lighting = (mode & GeometryLighting) != 0;
    if (lighting) {
        if (lightsChanged) {
            const bool pointLights = pointLightingMicrocode() && ((mode & GeometryPointLighting) != 0);
            lightRecordIndex = static_cast<int32_t>(d.rspLights.size());
            // One more record than lightCount is stored, as the loop includes index lightCount.
            lightSetSize = lightCount + 1;
            for (int32_t i = 0; i <= lightCount; i++) {
                d.rspLights.push_back(convertLight(lights[i], pointLights, extendedViewProjRotation));
            }

            state->updateDrawStatusAttribute(DrawAttribute::Lights);
            lightsChanged = false;
        }

        // Unchanged lights reuse the record range stored last, so many vertex loads can share it.
        lightIndex = static_cast<uint16_t>(lightRecordIndex);
        lightCountAttribute = static_cast<uint8_t>(lightSetSize);
    } else {
        // Index 0 is also that of the first real record; the zero count is what tells that a
        // vertex has no lights.
        lightIndex = 0;
        lightCountAttribute = 0;
    }

    if (mode & GeometryFog) {
        if (fogChanged) {
            fogRecordIndex = static_cast<int32_t>(d.rspFogs.size());
            d.rspFogs.push_back({fogMul, fogOffset});
            fogChanged = false;
        }

        // Fog indices are one-based, because 0 stands for no fog: the first record gets index 1.
        fogIndex = static_cast<uint16_t>(fogRecordIndex + 1);
    } else {
        fogIndex = 0;
    }

    // Texture generation counts only while lighting is on.
    const bool textureGen = lighting && ((mode & GeometryTextureGen) != 0);
    if (textureGen) {
        if (lookAtChanged) {
            lookAtRecordIndex = static_cast<int32_t>(d.rspLookAts.size());
            d.rspLookAts.push_back(
                {mulRow(lookAtX, extendedViewProjRotation), mulRow(lookAtY, extendedViewProjRotation)});
            lookAtChanged = false;
        }

        // Bit 0 marks generated coordinates, bit 1 the linear kind, and the record index sits
        // above them. Record 3 with linear generation gives 1 + 2 + 12 = 15.
        lookAtAttribute = static_cast<uint16_t>(1u | ((mode & GeometryTextureGenLinear) ? 2u : 0u) |
                                                (uint32_t(lookAtRecordIndex) * 4u));
    } else {
        lookAtAttribute = 0;
    }
    return textureGen;
}

// Shared end of the loaders, run once the slots are filled. AppendVelocities adds zero velocities
// for formats that have none, and Stride is the guest size of a vertex. The range is first up to,
// but not including, end.
template <bool AppendVelocities, uint32_t Stride>
void RSP::setVertexCommon(uint32_t address, uint32_t first, uint32_t end) {
    Workload& w = workload();
    DrawData& d = w.drawData;
    // The group comes before the world transform, which stores the group's index next to itself.
    if (modelViewGroupChanged) {
        modelViewGroupIndex = static_cast<uint32_t>(d.transformGroups.size());
        d.transformGroups.push_back(modelViewGroupStack[modelViewGroupStackSize - 1]);
        modelViewGroupChanged = false;
    }

    // The world transform is recorded only when the merged matrix changed.
    const int32_t modelViewTop = modelViewStackSize - 1;
    const int32_t projectionTop = projectionStackSize - 1;
    bool worldRecorded = true;
    float4x4 world;
    if (modelViewProjChanged) {
        computeModelViewProj();
        // The recorded world matrix already includes extendedViewProjMatrix, in this branch and in
        // the one for an inserted matrix.
        world = interop::mul(modelViewStack[modelViewTop], extendedViewProjMatrix);
    } else if (modelViewProjInserted) {
        // The game wrote the merged matrix itself: take the view-projection
        // out of it again.
        modelViewProjInserted = false;
        // The inverse is worked out only when an inserted matrix needs it, then kept until
        // invViewProjValid is cleared.
        if (!invViewProjValid) {
            invViewProjStack[projectionTop] = interop::inverse(viewProjStack[projectionTop]);
            invViewProjValid = true;
        }

        world = interop::mul(interop::mul(modelViewProj, invViewProjStack[projectionTop]), extendedViewProjMatrix);
    } else {
        worldRecorded = false;
    }

    // Without a new matrix, worldIndex still names the transform recorded last, and the new
    // vertices share it.
    if (worldRecorded) {
        worldIndex = static_cast<uint16_t>(d.worldTransforms.size());
        d.worldTransforms.push_back(world);
        // The size is read before the push below, so the address maps to the index this transform
        // is about to get.
        w.transformAddressMap.emplace(modelViewPhysicalAddresses[modelViewTop],
                                      static_cast<uint32_t>(d.worldTransformGroupIndices.size()));
        d.worldTransformGroupIndices.push_back(modelViewGroupIndex);
        d.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddresses[modelViewTop]);
        d.worldTransformPhysicalAddresses.push_back(modelViewPhysicalAddresses[modelViewTop]);
        // Marks the first vertex that uses the transform; no vertex of this load has been appended
        // yet.
        d.worldTransformVertexStarts.push_back(static_cast<uint32_t>(d.vertexWorldIndices.size()));
    }

    if ((currentProjectionIndex < 0) || projectionChanged || viewportChanged || projectionGroupChanged) {
        state->flush();
        addCurrentProjection(getCurrentProjectionType());
    }

    const bool textureGen = recordVertexAttributes();

    // Taken before the loop, since the vector it measures grows inside it.
    const uint32_t firstVertex = static_cast<uint32_t>(d.vertexWorldIndices.size());
    for (uint32_t i = first; i < end; i++) {
        const uint8_t* v = vertices[i].bytes;
        const uint32_t vertexAddress = address + (i - first) * Stride;
        vertexRdramAddresses[i] = vertexAddress;
        d.vertexSlotIndices.push_back(vertexAddress);
        d.vertexPositions.push_back(guest::int16At(v, VertexX));
        d.vertexPositions.push_back(guest::int16At(v, VertexY));
        d.vertexPositions.push_back(guest::int16At(v, VertexZ));
        for (uint32_t c = 0; c < 4; c++) {
            d.vertexNormalColors.push_back(guest::byteAt(v, VertexColor + c));
        }

        d.vertexViewProjIndices.push_back(transformsIndex);
        d.vertexWorldIndices.push_back(worldIndex);
        d.vertexFogIndices.push_back(fogIndex);
        d.vertexLightIndices.push_back(lightIndex);
        d.vertexLightCounts.push_back(lightCountAttribute);
        d.vertexLookAtIndices.push_back(lookAtAttribute);
        // Ties the slot to its workload vertex. The lines after it forget what belonged to the
        // slot's former vertex: its modification records, and the mark that triangles used it,
        // which would make modifyVertex copy for no reason.
        workloadVertexIndices[i] = firstVertex + (i - first);
        modifyRecordIndices[i][0] = -1;
        modifyRecordIndices[i][1] = -1;
        usedSlots.reset(i);
        if constexpr (AppendVelocities) {
            d.vertexVelocities.insert(d.vertexVelocities.end(), {0.0f, 0.0f, 0.0f});
            d.vertexTexcoordVelocities.insert(d.vertexTexcoordVelocities.end(), {0.0f, 0.0f});
        }
    }

    // These reads need the entries appended above and must come before the transform below, so
    // that replaced positions also reach the clip and screen positions.
    readExtendedVertexSegment<3u, Stride>(address, first, end, firstVertex, 0, d.vertexPositions);
    readExtendedVertexSegment<3u, Stride>(address, first, end, firstVertex, 1, d.vertexVelocities);

    // Clip and screen positions serve triangle bounds, culling, the branches
    // and vertex modification; no clipping is done and w is not tested.
    const interop::RSPViewport& viewport = viewportStack[viewportStackSize - 1];
    for (uint32_t j = 0; j < end - first; j++) {
        const float* p = &d.vertexPositions[size_t(firstVertex + j) * 3];
        const float4 clip = interop::mul(float4{p[0], p[1], p[2], 1.0f}, modelViewProj);
        d.vertexTransformedPositions.push_back(clip);
        // Screen y grows downward, hence the negated clip.y. With a scale and translation of 120,
        // a clip.y / clip.w of 0.5 lands on 60.
        d.vertexScreenPositions.push_back({clip.x / clip.w * viewport.scale.x + viewport.translate.x,
                                           -clip.y / clip.w * viewport.scale.y + viewport.translate.y,
                                           clip.z / clip.w * viewport.scale.z + viewport.translate.z, 0.0f});
    }

    // With texture generation the GPU makes the coordinates from the scales;
    // otherwise s and t (10.5) are scaled by the 0.16 texture scales.
    for (uint32_t i = first; i < end; i++) {
        if (textureGen) {
            d.vertexTexcoords.push_back(textureScaleS);
            d.vertexTexcoords.push_back(textureScaleT);
        } else {
            // The product has 5 + 16 fraction bits, so 2^-21 turns it into texels. An s of 320,
            // ten texels, at scale 0x8000 gives 10485760, or 5.0.
            const int32_t s = int32_t(guest::int16At(vertices[i].bytes, VertexS)) * int32_t(textureScaleS);
            const int32_t t = int32_t(guest::int16At(vertices[i].bytes, VertexT)) * int32_t(textureScaleT);
            d.vertexTexcoords.push_back(static_cast<float>(s * 0x1p-21));
            d.vertexTexcoords.push_back(static_cast<float>(t * 0x1p-21));
        }
    }
}

template void RSP::setVertexCommon<true, 16u>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<true, 12u>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<false, 24u>(uint32_t, uint32_t, uint32_t);

// Changes one attribute of a loaded vertex in the workload's entry, leaving the cache slot's bytes
// alone. A slot outside the cache is ignored, while a slot whose workload vertex doesn't exist
// fails the display list.
void RSP::modifyVertex(uint32_t slot, uint16_t where, uint32_t value) {
    if (slot >= VertexCacheSize) {
        return;
    }

    Workload& w = workload();
    DrawData& d = w.drawData;
    // The record indices point into one workload's modifyPositions, so they mean nothing once the
    // workload is another one.
    if (w.workloadId != modifyRecordsWorkloadId) {
        for (auto& records : modifyRecordIndices) {
            records[0] = -1;
            records[1] = -1;
        }

        modifyRecordsWorkloadId = w.workloadId;
    }

    uint32_t h = workloadVertexIndices[slot];
    const uint32_t n = static_cast<uint32_t>(d.vertexWorldIndices.size());
    if (h >= n) {
        state->failDisplayList("modify vertex refers to an unloaded workload vertex");
    }

    // Triangles that already used the vertex keep its old values: the
    // modification goes to a copy.
    if (usedSlots.test(slot)) {
        // The same vectors that a vertex load fills are extended here; leaving one out would shift
        // that attribute for the vertices that follow.
        appendCopy(d.vertexPositions, h, 3);
        appendCopy(d.vertexVelocities, h, 3);
        appendCopy(d.vertexNormalColors, h, 4);
        appendCopy(d.vertexTexcoords, h, 2);
        appendCopy(d.vertexTexcoordVelocities, h, 2);
        appendCopy(d.vertexViewProjIndices, h, 1);
        appendCopy(d.vertexWorldIndices, h, 1);
        appendCopy(d.vertexFogIndices, h, 1);
        appendCopy(d.vertexLightIndices, h, 1);
        appendCopy(d.vertexLightCounts, h, 1);
        appendCopy(d.vertexLookAtIndices, h, 1);
        appendCopy(d.vertexSlotIndices, h, 1);
        appendCopy(d.vertexTransformedPositions, h, 1);
        appendCopy(d.vertexScreenPositions, h, 1);
        workloadVertexIndices[slot] = n;
        usedSlots.reset(slot);
        for (uint32_t r = 0; r < 2; r++) {
            // Screen modifications made earlier have to hold for the copy too, so their records
            // are duplicated under the new vertex number, while the old records stay with the old
            // vertex.
            const int32_t old = modifyRecordIndices[slot][r];
            modifyRecordIndices[slot][r] = -1;
            if (old >= 0) {
                const uint32_t oldValue = d.modifyPositions[size_t(old) * 2 + 1];
                modifyRecordIndices[slot][r] = static_cast<int32_t>(d.modifyPositions.size() / 2);
                d.modifyPositions.push_back(n * 2 + r);
                d.modifyPositions.push_back(oldValue);
            }
        }

        h = n;
    }

    // A record is a pair of target and value, the target being the vertex number times two plus 0
    // for x and y or 1 for z: z of vertex 7 is 15. A repeated modification overwrites the value,
    // so a vertex keeps at most one record of each kind.
    auto setRecord = [&](uint32_t record, uint32_t recordValue) {
        int32_t& index = modifyRecordIndices[slot][record];
        if (index >= 0) {
            d.modifyPositions[size_t(index) * 2 + 1] = recordValue;
        } else {
            index = static_cast<int32_t>(d.modifyPositions.size() / 2);
            d.modifyPositions.push_back(h * 2 + record);
            d.modifyPositions.push_back(recordValue);
        }
    };

    switch (where) {
    case ModifyColor:
        d.vertexNormalColors[size_t(h) * 4 + 0] = uint8_t(value >> 24);
        d.vertexNormalColors[size_t(h) * 4 + 1] = uint8_t(value >> 16);
        d.vertexNormalColors[size_t(h) * 4 + 2] = uint8_t(value >> 8);
        d.vertexNormalColors[size_t(h) * 4 + 3] = uint8_t(value);
        // The written colour is final, so fog and lighting are switched off for this vertex.
        d.vertexFogIndices[h] = 0;
        d.vertexLightIndices[h] = 0;
        d.vertexLightCounts[h] = 0;
        break;
    case ModifyTexcoords:
        // Signed 10.5 values, taken without the texture scales: 0x0040FFE0 gives s = 2.0 and t =
        // -1.0.
        d.vertexTexcoords[size_t(h) * 2 + 0] = int16_t(value >> 16) / 32.0f;
        d.vertexTexcoords[size_t(h) * 2 + 1] = int16_t(value & 0xFFFF) / 32.0f;
        // Otherwise the coordinates would be taken as scales for texture generation.
        d.vertexLookAtIndices[h] = 0;
        break;
    case ModifyScreenXY:
        setRecord(0, value);
        // Signed values with two fraction bits: 0x014000F0 gives x = 80 and y = 60.
        d.vertexScreenPositions[h].x = int16_t(value >> 16) / 4.0f;
        d.vertexScreenPositions[h].y = int16_t(value & 0xFFFF) / 4.0f;
        break;
    case ModifyScreenZ:
        setRecord(1, value);
        // Unsigned 16.16: 0x01FF0000 gives 511.
        d.vertexScreenPositions[h].z = static_cast<float>(value * 0x1p-16);
        break;
    default: break;
    }
}

} // namespace XELU
