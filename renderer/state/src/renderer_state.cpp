/*
 * Saves the renderer's state as a byte vector and restores it in two steps. captureRendererState
 * writes the schema number, the fixed and variable parts, the display list side's pair of managers
 * and the render side's pair. The constructor of PreparedRendererState reads the same sequence
 * into objects of its own and checks it against the live settings; commit then swaps those objects
 * into the State and resets what the record does not carry. Capturing and preparing require a
 * renderer between display lists, which validateCut checks.
 */
#include "xelu/state/renderer_state.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include "libtolvak/rsp_vu.hpp"
#include "manager_state.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/present_producer.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/state/state_io.hpp"

namespace XELU {

namespace {

using StateIO::check;
using StateIO::Field;
using StateIO::Reader;
using StateIO::Writer;

// The number written to new states. The reader also takes 1, whose layout is the same except that
// the two rectangle group values at the end are absent. A change to any field list in the record
// needs a new number.
constexpr uint32_t Schema = 2;
constexpr int32_t StackSize = RDP::StackSize;
// The address mask is also the highest address it lets through, so it serves as the inclusive
// limit for image addresses.
constexpr uint32_t LastImageAddress = RDRAMAddressMask;

// The State's fields that the section carries, in memory form.
struct Snapshot {
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;
    uint16_t refreshRate = 0xFFFF;
    uint8_t renderToRAM = 0xFF;
    bool vertexTestZActive = false;
    float ditherNoiseStrength = 1.0f;
    bool extendedRDRAM = false;
    float wrapS = 8092.0f;
    float wrapT = 8092.0f;
    // This renderer numbers its native copies per frame: nothing carries over.
    uint32_t nativeCopySequence = 0;
    uint64_t displayListCount = 0;
    uint32_t displayListAddress = 0;
    bool rdramCheckPending = true;
    uint64_t lastVIFramebufferHash = 0;
    uint32_t viCountSinceChange = 0;
    VI lastVI = {};
    VIHistory viHistory;
    // The present queue keeps a history of its own, apart from the one in the State's VI tracking,
    // and both are saved.
    VIHistory presentVIHistory;
    uint32_t publishedRefreshRate = 0;
    // Frame counters of the two framebuffer renderers: the first belongs to the display list side,
    // the second to the render side.
    uint32_t displayListFrameSerial = 0;
    uint32_t renderFrameSerial = 0;
    std::array<uint32_t, 9> registers = {};
    std::array<uint8_t, tolvak::rsp::vu::kDmemSize> dmem = {};
    std::array<uint8_t, tolvak::rsp::vu::kImemSize> imem = {};
};

// The render side's pair and its framebuffer renderer, reached through the
// State's links.
SharedQueueResources& shared(State& state) { return *state.ext.queues.sharedResources; }
FramebufferRenderer& renderSideRenderer(State& state) { return *state.ext.queues.workloadQueue->framebufferRenderer; }

// Shared by the RDP's current texture image and by the one inside each recorded load operation, so
// both obey the same limits.
template <typename Stream>
void textureImageFields(Stream& stream, Field<Stream, LoadTexture>& texture) {
    stream.scalar(texture.address);
    stream.scalar(texture.fmt);
    stream.scalar(texture.siz);
    stream.scalar(texture.width);
    check(texture.address <= LastImageAddress && texture.fmt <= 4 && texture.siz <= 3,
          "Invalid saved RDP texture image");
}

template <typename Stream>
void alignment(Stream& stream, Field<Stream, ExtendedAlignment>& a) {
    stream.scalar(a.leftOrigin);
    stream.scalar(a.rightOrigin);
    stream.scalar(a.leftOffset);
    stream.scalar(a.topOffset);
    stream.scalar(a.rightOffset);
    stream.scalar(a.bottomOffset);
    stream.scalar(a.minX);
    stream.scalar(a.minY);
    stream.scalar(a.maxX);
    stream.scalar(a.maxY);
}

template <typename Stream>
void loadOperation(Stream& stream, Field<Stream, LoadOperation>& operation) {
    stream.scalar(operation.type);
    // Compared as unsigned, so a negative value fails too. This has to come before the type is
    // used to pick a message below.
    check(uint32_t(operation.type) <= uint32_t(LoadOperation::Type::TLUT), "Invalid saved RDP load operation");
    StateIO::tile<Stream>(stream, operation.tile);
    textureImageFields<Stream>(stream, operation.texture);
    stream.scalar(operation.tileIndex);
    // There are eight tiles, 0 to 7. The switch only selects the message; each of its branches
    // fails.
    if (operation.tileIndex > 7) {
        switch (operation.type) {
        case LoadOperation::Type::Tile: check(false, "Invalid saved RDP load tile index"); break;
        case LoadOperation::Type::Block: check(false, "Invalid saved RDP load block index"); break;
        default: check(false, "Invalid saved RDP palette index"); break;
        }
    }
    for (auto& operand : operation.operands) {
        stream.scalar(operand);
    }
}

// Bytes of the RSP memories, one scalar each.
template <typename Stream, typename Bytes>
void memory(Stream& stream, Bytes& bytes) {
    for (auto& byte : bytes) {
        stream.scalar(byte);
    }
}

// The fixed part: the State's fields, the RSP memories and registers, and
// the RDP's registers, TMEM and load history.
template <typename Stream>
void fixedPart(Stream& stream, Field<Stream, Snapshot>& s, Field<Stream, RDP>& rdp) {
    stream.scalar(s.rdpHalf1);
    stream.scalar(s.rdpHalf2);
    stream.scalar(s.refreshRate);
    stream.scalar(s.renderToRAM);
    stream.scalar(s.vertexTestZActive);
    stream.scalar(s.ditherNoiseStrength);
    stream.scalar(s.extendedRDRAM);
    stream.scalar(s.wrapS);
    stream.scalar(s.wrapT);
    stream.scalar(s.nativeCopySequence);
    stream.scalar(s.displayListCount);
    stream.scalar(s.displayListAddress);
    stream.scalar(s.rdramCheckPending);
    stream.scalar(s.lastVIFramebufferHash);
    stream.scalar(s.viCountSinceChange);
    StateIO::vi<Stream>(stream, s.lastVI);
    StateIO::history<Stream>(stream, s.viHistory);
    StateIO::history<Stream>(stream, s.presentVIHistory);
    stream.scalar(s.publishedRefreshRate);
    stream.scalar(s.displayListFrameSerial);
    stream.scalar(s.renderFrameSerial);
    for (auto& reg : s.registers) {
        stream.scalar(reg);
    }
    memory<Stream>(stream, s.dmem);
    memory<Stream>(stream, s.imem);
    const auto positive = [](float value) { return StateIO::finite(value) && value > 0.0f; };
    // The noise strength may be zero or negative but must be finite, while the two wrap values
    // must be greater than zero.
    check(StateIO::finite(s.ditherNoiseStrength) && positive(s.wrapS) && positive(s.wrapT),
          "Invalid saved extended renderer parameters");

    // TMEM goes through the stream as 64-bit words: word 5, for example, covers bytes 40 to 47.
    // The memory is loaded before the scalar call when writing and stored after it when reading.
    // The store must be compiled for the reader only, because the writer works on a const RDP.
    for (uint32_t i = 0; i < TMEMWords; i++) {
        uint64_t word = 0;
        if constexpr (Stream::Writing) {
            std::memcpy(&word, rdp.TMEM + i * 8, 8);
        }
        stream.scalar(word);
        if constexpr (!Stream::Writing) {
            std::memcpy(rdp.TMEM + i * 8, &word, 8);
        }
    }
    textureImageFields<Stream>(stream, rdp.texture);
    for (auto& tile : rdp.tiles) {
        StateIO::tile<Stream>(stream, tile);
    }
    for (auto& hash : rdp.tileReplacementHashes) {
        stream.scalar(hash);
    }
    stream.scalar(rdp.colorImage.address);
    stream.scalar(rdp.colorImage.fmt);
    stream.scalar(rdp.colorImage.siz);
    stream.scalar(rdp.colorImage.width);
    stream.scalar(rdp.colorImageChanged);
    stream.scalar(rdp.depthImageAddress);
    stream.scalar(rdp.depthImageChanged);
    check(rdp.colorImage.address <= LastImageAddress && rdp.depthImageAddress <= LastImageAddress &&
              rdp.colorImage.fmt <= 4 && rdp.colorImage.siz <= 3,
          "Invalid saved RDP framebuffer image");
    alignment<Stream>(stream, rdp.rectAlign);
    alignment<Stream>(stream, rdp.scissorAlign);
    stream.scalar(rdp.rectAspect);

    // The flags byte is split into its fields: bit 0, bits 1 and 2, and bit 3. A value of 13 gives
    // 1, 2 and 1, and the reader puts them together again as 1 | 4 | 8 = 13. Higher bits are not
    // stored and come back as zero.
    uint32_t upscale = rdp.extendedFlags & 1;
    uint32_t bilerp = (rdp.extendedFlags >> 1) & 3;
    uint32_t scaleLOD = (rdp.extendedFlags >> 3) & 1;
    stream.scalar(upscale);
    stream.scalar(bilerp);
    stream.scalar(scaleLOD);
    // This matters when reading: a value wider than its field would spill into the neighbouring
    // bits when the flags are put together.
    check(upscale <= 1 && bilerp <= 3 && scaleLOD <= 1, "Invalid saved RDP extended flags");
    if constexpr (!Stream::Writing) {
        rdp.extendedFlags = uint8_t(upscale | (bilerp << 1) | (scaleLOD << 3));
    }

    for (auto& operation : rdp.tmemLoadOperations) {
        loadOperation<Stream>(stream, operation);
    }
    stream.scalar(rdp.otherMode.L);
    stream.scalar(rdp.otherMode.H);
}

// A stack has at least one entry, its current value. The count is checked here because the callers
// use it straight away as a bound for array access.
template <typename Stream>
void stackCount(Stream& stream, Field<Stream, int32_t>& count) {
    stream.scalar(count);
    check(count >= 1 && count <= StackSize, "Invalid saved RDP stack size");
}

// Moves the entries in use, from the bottom up. Entries above the count are not in the stream, so
// a restored RDP keeps there what its reset has left.
template <typename Stream, typename T, typename Entry>
void stack(Stream& stream, Field<Stream, RDP::Stack<T>>& values, Entry entry) {
    stackCount<Stream>(stream, values.count);
    for (int32_t i = 0; i < values.count; i++) {
        entry(values.entries[i]);
    }
}

// The variable part: the RDP's stacks, conversion, chroma key, the command
// split across two lists and the crash state.
template <typename Stream>
void variablePart(Stream& stream, Field<Stream, RDP>& rdp) {
    stack<Stream, uint64_t>(stream, rdp.combine, [&](auto& value) {
        // A 64-bit value is stored as two halves, low half first: 0x0000000100000002 becomes 2 and
        // then 1. The reader joins them again, and that assignment is compiled for the reader
        // only.
        uint32_t low = uint32_t(value);
        uint32_t high = uint32_t(value >> 32);
        stream.scalar(low);
        stream.scalar(high);
        if constexpr (!Stream::Writing) {
            value = (uint64_t(high) << 32) | low;
        }
    });
    const auto color = [&](auto& value) { StateIO::vector4<Stream>(stream, value); };
    stack<Stream, interop::float4>(stream, rdp.envColor, color);
    stack<Stream, RDP::PrimColor>(stream, rdp.primColor, [&](auto& value) {
        StateIO::vector4<Stream>(stream, value.color);
        stream.scalar(value.lod.x);
        stream.scalar(value.lod.y);
    });
    // The primitive depth is never pushed: one entry.
    int32_t depthCount = 1;
    stackCount<Stream>(stream, depthCount);
    // The reader consumes as many pairs as the count says. They all go to the same place, so the
    // last one stays.
    for (int32_t i = 0; i < depthCount; i++) {
        stream.scalar(rdp.primDepth.x);
        stream.scalar(rdp.primDepth.y);
    }
    stack<Stream, interop::float4>(stream, rdp.blendColor, color);
    stack<Stream, interop::float4>(stream, rdp.fogColor, color);
    stack<Stream, uint32_t>(stream, rdp.fillColor, [&](auto& value) { stream.scalar(value); });
    // The scissor state is spread over parallel arrays that share this one count, so it is walked
    // here by hand instead of through stack.
    stackCount<Stream>(stream, rdp.scissorCount);
    for (int32_t i = 0; i < rdp.scissorCount; i++) {
        stream.scalar(rdp.scissorStack[i].ulx);
        stream.scalar(rdp.scissorStack[i].uly);
        stream.scalar(rdp.scissorStack[i].lrx);
        stream.scalar(rdp.scissorStack[i].lry);
        stream.scalar(rdp.scissorModeStack[i]);
        check(rdp.scissorModeStack[i] < 4, "Invalid saved RDP scissor mode");
        stream.scalar(rdp.scissorLeftOrigin[i]);
        stream.scalar(rdp.scissorRightOrigin[i]);
    }
    for (auto& k : rdp.convertK) {
        stream.scalar(k);
    }
    StateIO::vector3(stream, rdp.keyCenter);
    StateIO::vector3(stream, rdp.keyScale);
    stream.scalar(rdp.pendingCommandHeld);
    stream.scalar(rdp.pendingCommandMissing);
    // Held and missing bytes together must fit the buffer for the pending command. The held bytes
    // are tested first, so the subtraction in the second test cannot wrap.
    check(rdp.pendingCommandHeld <= RDP::PendingCommandBytes &&
              rdp.pendingCommandMissing <= RDP::PendingCommandBytes - rdp.pendingCommandHeld,
          "Invalid saved partial RDP command");
    // Only the bytes already received are stored; the command is completed by the lists that
    // follow.
    for (uint32_t i = 0; i < rdp.pendingCommandHeld; i++) {
        stream.scalar(rdp.pendingCommand[i]);
    }
    stream.scalar(rdp.crashed);
    stream.scalar(rdp.crashReason);
    // The check runs in both directions, so a crashed RDP can be neither captured nor restored.
    check(!rdp.crashed && rdp.crashReason == RDP::CrashReason::None, "Cannot restore crashed RDP state");
}

// Return addresses, collected triangles, pending framebuffer operations and framebuffer pairs of
// the workload have no place in the record, so none may exist. The check is made when capturing
// and when preparing but not again in commit, so no display list may run between those two steps.
void validateCut(State& state) {
    const Workload& workload = state.currentWorkload();
    check(state.returnStack.empty() && state.drawing.drawCall.triangleCount == 0 &&
              !state.hasFramebufferOperationsPending() && workload.fbPairCount == 0 &&
              workload.fbPairSubmittedCount == 0,
          "Renderer has an unfinished display list at save-state boundary");
    // A hold that began after the save state was asked for.
    const char* refusal = saveStateRefusal(state);
    check(refusal == nullptr, refusal);
}

// Copies the scattered fields into one struct that fixedPart can walk. A new field has to be added
// in four places: the struct, this function, fixedPart and the assignments in commit.
Snapshot snapshotOf(State& state) {
    Snapshot s;
    s.rdpHalf1 = state.rdpHalf1;
    s.rdpHalf2 = state.rdpHalf2;
    s.refreshRate = state.extended.refreshRate;
    s.renderToRAM = state.extended.renderToRAM;
    s.vertexTestZActive = state.extended.vertexTestZActive;
    s.ditherNoiseStrength = state.extended.ditherNoiseStrength;
    s.extendedRDRAM = state.extended.extendedRDRAM;
    s.wrapS = state.extended.texcoordWrap.x;
    s.wrapT = state.extended.texcoordWrap.y;
    s.displayListCount = state.displayListCount;
    s.displayListAddress = state.displayListAddress;
    s.rdramCheckPending = state.rdramCheckPending;
    s.lastVIFramebufferHash = state.viTracking.lastVIFramebufferHash;
    s.viCountSinceChange = state.viTracking.viCountSinceChange;
    s.lastVI = state.viTracking.lastVI;
    s.viHistory = state.viTracking.viHistory;
    s.presentVIHistory = state.ext.queues.presentQueue->presentVIHistory();
    s.publishedRefreshRate = shared(state).currentGameRate.load();
    s.displayListFrameSerial = state.native.framebufferRenderer->frameCount;
    s.renderFrameSerial = renderSideRenderer(state).frameCount;
    // A host without these (a renderer tested on its own) saves zeros.
    for (size_t i = 0; i < s.registers.size(); i++) {
        s.registers[i] = state.ext.core.coreRegisters[i] != nullptr ? *state.ext.core.coreRegisters[i] : 0;
    }
    // Either memory may be missing on its own; its bytes then stay at the zeros the struct starts
    // with.
    if (state.ext.core.dmem != nullptr) {
        std::memcpy(s.dmem.data(), state.ext.core.dmem, s.dmem.size());
    }
    if (state.ext.core.imem != nullptr) {
        std::memcpy(s.imem.data(), state.ext.core.imem, s.imem.size());
    }
    return s;
}

// Forgets what a framebuffer renderer holds of the frame it drew last: its
// records point at render targets that the commit replaces.
void forgetFrame(FramebufferRenderer& renderer) {
    renderer.framebufferCount = 0;
    renderer.instanceDrawCalls.clear();
    renderer.renderIndices.clear();
    renderer.fillColumns.clear();
    renderer.dynamicTextureViews.clear();
    renderer.tileCopyBarriers.clear();
    // Texture descriptors are written again: a texture made by the restore
    // may sit where a destroyed one did.
    for (auto& versions : renderer.boundTextureVersions) {
        versions.clear();
    }
    for (auto& indices : renderer.boundTextureIndices) {
        indices.clear();
    }
    for (auto& sources : renderer.boundTextureSources) {
        sources.clear();
    }
}

} // namespace

// Returns null when saving is possible, otherwise a message. The text is a string literal, so the
// caller may keep it and must not free it.
const char* saveStateRefusal(const State& state) {
    constexpr const char* DebuggerHolds = "Exit renderer debugger/script execution before using game save states";
    return state.debuggerInspector.paused.load() ? DebuggerHolds : nullptr;
}

std::vector<uint8_t> captureRendererState(State& state) {
    validateCut(state);
    Writer stream;
    stream.scalar(Schema);
    const Snapshot snapshot = snapshotOf(state);
    const RDP& rdp = *state.rdp;
    fixedPart<Writer>(stream, snapshot, rdp);
    variablePart<Writer>(stream, rdp);
    // The display list side's pair is written without a lock; the render side's pair is shared and
    // needs the mutex below. The reader must take the two in this same order.
    managers(stream, state, state.renderTargetManager, state.framebufferManager);
    {
        SharedQueueResources& side = shared(state);
        // Held during the whole walk, including the GPU readbacks, so the render side's managers
        // cannot change between two sections.
        std::lock_guard<std::mutex> lock(side.framebufferMutex);
        managers(stream, state, side.renderTargetManager, side.framebufferManager);
    }
    // Placed at the very end so that what comes before keeps the layout of schema 1.
    stream.scalar(rdp.rectGroup);
    stream.scalar(rdp.rectGroupIndex);
    // The bytes are a member of a local object, which a plain return would copy, so the move has
    // to be spelled out.
    return std::move(stream.bytes);
}

// Holds the objects to be swapped in, and after commit the ones they replaced, which are released
// along with it. The State is held by reference and must outlive it.
struct PreparedRendererState::Impl {
    State& state;
    Snapshot snapshot;
    std::unique_ptr<RDP> rdp;
    RenderTargetManager displayListTargets;
    RenderTargetManager renderTargets;
    FramebufferManager displayListFramebuffers;
    FramebufferManager renderFramebuffers;

    explicit Impl(State& state) : state(state), rdp(std::make_unique<RDP>(&state)) {
        // Brings the RDP to its defaults before anything is read, so that what the stream does not
        // cover, such as unused stack entries, has defined values.
        rdp->reset();
        rdp->setGBI();
    }
};

// Reads and checks the whole record without assigning to the live State, so a record that is
// refused leaves the live managers and RDP as they were. The restored GPU objects are already
// created here, which leaves commit with swaps, assignments and resets.
PreparedRendererState::PreparedRendererState(State& state, const std::vector<uint8_t>& bytes)
        : impl(std::make_unique<Impl>(state)) {
    validateCut(state);
    check(bytes.size() <= StateIO::FileBudget, "Renderer save-state exceeds file budget");
    Reader stream(bytes);
    uint32_t schema = 0;
    stream.scalar(schema);
    check(schema == 1 || schema == 2, "Unsupported renderer state schema");
    fixedPart<Reader>(stream, impl->snapshot, *impl->rdp);
    variablePart<Reader>(stream, *impl->rdp);
    managers(stream, state, impl->displayListTargets, impl->displayListFramebuffers);
    managers(stream, state, impl->renderTargets, impl->renderFramebuffers);
    // A record of schema 1 ends before these values, which then keep what the RDP's reset gave
    // them.
    if (schema == 2) {
        stream.scalar(impl->rdp->rectGroup);
        stream.scalar(impl->rdp->rectGroupIndex);
    }
    // Bytes left over mean that the record was not read the way it was written, even if the single
    // checks passed.
    check(stream.atEnd(), "Trailing renderer save-state data");

    // swapManagers leaves the live sampling and HDR setting in place, so the restored textures
    // must already match it. The sample counts are compared before the loop, so the saved count is
    // a valid bound for both location arrays.
    const auto sameSetting = [](const RenderTargetManager& saved, const RenderTargetManager& live) {
        check(saved.usesHDR == live.usesHDR && saved.multisampling.sampleCount == live.multisampling.sampleCount &&
                  saved.multisampling.sampleLocationsEnabled == live.multisampling.sampleLocationsEnabled,
              "Restore requires the saved framebuffer precision and anti-aliasing setting");
        for (uint32_t i = 0; i < saved.multisampling.sampleCount; i++) {
            check(saved.multisampling.sampleLocations[i].x == live.multisampling.sampleLocations[i].x &&
                      saved.multisampling.sampleLocations[i].y == live.multisampling.sampleLocations[i].y,
                  "Restore requires the saved anti-aliasing sample pattern");
        }
    };
    sameSetting(impl->displayListTargets, state.renderTargetManager);
    sameSetting(impl->renderTargets, shared(state).renderTargetManager);
}

// Defined here because destroying the unique_ptr requires the complete Impl, which this source
// file defines.
PreparedRendererState::~PreparedRendererState() = default;

// Meant to be called once: a second call would swap the former managers and RDP back in while
// assigning the saved fields again.
void PreparedRendererState::commit() {
    Impl& p = *impl;
    State& state = p.state;
    SharedQueueResources& side = shared(state);
    WorkloadQueue& workloadQueue = *state.ext.queues.workloadQueue;

    // Both caches of framebuffer objects are emptied before the swap, so that no object made for
    // the former render targets is used with the new ones.
    state.native.renderFramebufferManager->destroyAll();
    workloadQueue.renderFramebufferManager->destroyAll();
    swapManagers(state.renderTargetManager, state.framebufferManager, p.displayListTargets, p.displayListFramebuffers);
    {
        // The render side's managers are exchanged under the same mutex that the capture holds
        // while reading them.
        std::lock_guard<std::mutex> lock(side.framebufferMutex);
        swapManagers(side.renderTargetManager, side.framebufferManager, p.renderTargets, p.renderFramebuffers);
    }
    // The restored RDP was constructed with a pointer to this State, so it can take the place of
    // the live one directly. The former RDP passes to the prepared state.
    std::swap(state.rdp, p.rdp);

    const Snapshot& s = p.snapshot;
    state.rdpHalf1 = s.rdpHalf1;
    state.rdpHalf2 = s.rdpHalf2;
    state.extended.texcoordWrap.x = s.wrapS;
    state.extended.texcoordWrap.y = s.wrapT;
    state.extended.refreshRate = s.refreshRate;
    state.extended.renderToRAM = s.renderToRAM;
    state.extended.vertexTestZActive = s.vertexTestZActive;
    state.extended.ditherNoiseStrength = s.ditherNoiseStrength;
    state.extended.extendedRDRAM = s.extendedRDRAM;
    state.displayListCount = s.displayListCount;
    state.displayListAddress = s.displayListAddress;
    state.rdramCheckPending = s.rdramCheckPending;
    state.viTracking.lastVI = s.lastVI;
    state.viTracking.lastVIFramebufferHash = s.lastVIFramebufferHash;
    state.viTracking.viCountSinceChange = s.viCountSinceChange;
    state.viTracking.viHistory = s.viHistory;
    state.ext.queues.presentQueue->presentVIHistory() = s.presentVIHistory;
    // The rate is atomic; the value returned by the exchange is not needed.
    side.currentGameRate.exchange(s.publishedRefreshRate);
    state.native.framebufferRenderer->frameCount = s.displayListFrameSerial;
    workloadQueue.framebufferRenderer->frameCount = s.renderFrameSerial;
    // The pointers are tested one by one, as in snapshotOf, so a host that lacks a register simply
    // skips it.
    for (size_t i = 0; i < s.registers.size(); i++) {
        if (state.ext.core.coreRegisters[i] != nullptr) {
            *state.ext.core.coreRegisters[i] = s.registers[i];
        }
    }
    if (state.ext.core.dmem != nullptr) {
        std::memcpy(state.ext.core.dmem, s.dmem.data(), s.dmem.size());
    }
    if (state.ext.core.imem != nullptr) {
        std::memcpy(state.ext.core.imem, s.imem.data(), s.imem.size());
    }

    // The next display list identifies its microcode and its framebuffer
    // pair afresh.
    Interpreter& interpreter = *state.ext.interpreter;
    // The two addresses are set to a value with all bits set, together with the null GBI, so that
    // nothing identified before the restore is carried over.
    interpreter.currentGBI = nullptr;
    interpreter.ucodeTextAddress = 0xFFFFFFFFu;
    interpreter.ucodeDataAddress = 0xFFFFFFFFu;
    // The RSP object's own state is not in the record, so it starts from its reset, as does the
    // draw call.
    state.rsp->reset();
    state.resetDrawCall();
    // These must come after the swap of the RDP, or they would mark the former one. They replace
    // the two flags read from the stream, so both images count as changed whatever was saved.
    state.rdp->colorImageChanged = true;
    state.rdp->depthImageChanged = true;
    state.drawing.spriteCommand = {};
    state.changedFramebuffers.clear();
    state.disableExtendedGBI();

    // The render side starts without a previous frame.
    workloadQueue.forgetGameFrames = true;
    {
        // A different mutex from the one used for the managers, which has been released by now;
        // the two are not held together here.
        std::lock_guard<std::mutex> lock(side.presentationMutex);
        side.interpolationTargets.clear();
        for (auto& counters : side.presentationCounters) {
            counters = {};
        }
        side.presentationCountersIndex = 0;
    }
    // Both renderers still have records of the former render targets. Those targets live on in the
    // prepared state until it is destroyed, so the records have to be gone before then.
    forgetFrame(*state.native.framebufferRenderer);
    forgetFrame(*workloadQueue.framebufferRenderer);
    side.presentCandidates.clear();
    side.seenAddresses.clear();
    // The present queue's change pool also dates from before the restore and is emptied like the
    // managers' pools.
    state.ext.queues.presentQueue->operationsChangePool().reset();
}

} // namespace XELU
