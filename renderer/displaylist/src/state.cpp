/*
 * Holds the display-list processor's shared state: it builds and resets the RSP and RDP, connects
 * them to the renderer, and guards the addresses a list walk uses. A position is checked against
 * the submission span when lleSpanBytes is nonzero, and against RDRAM otherwise. A failed check
 * goes through failDisplayList, which throws, so code after a check may rely on it. The
 * constructor works without a device; setup must supply the external objects before a draw call is
 * flushed or multisampling is updated. Sprite commands work by flushing the pending draw call at
 * their borders, so that its triangles are counted under the right key.
 */
#include "xelu/displaylist/state.hpp"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "xelu/common/console.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "vondo/render_interface.hpp"

namespace XELU {

namespace {

constexpr const char* OutsideRDRAM = "RDRAM payload is outside the host-provided memory span";
constexpr const char* OutsideSpan = "LLE command payload exceeds its submission span";
constexpr const char* Unaligned = "invalid or unaligned display-list command address";
constexpr const char* AddressOverflow = "display-list command address overflow";
constexpr const char* CallStackExceeded = "display-list call stack exceeded 1024 entries";

constexpr size_t ReturnStackLimit = 1024;

// Command positions are compared as integers: a pointer is never formed or
// compared outside the memory it belongs to.

} // namespace

State::State(uint8_t* rdram, uint32_t* miInterruptRegister, void (*checkInterrupts)())
        : rdram(rdram), rdramSize(RDRAMBytes), miInterruptRegister(miInterruptRegister),
          checkInterrupts(checkInterrupts) {
    // The extended-command state starts cleared (its record's defaults); the
    // RSP and RDP clear their own when they reset.
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    // Must come after both objects exist, because reset calls into the RSP and the RDP.
    reset();
}

State::~State() = default;

void State::reset() {
    displayListAddress = 0;
    displayListCount = 0;
    rdramCheckPending = true;
    counters.workloadBeginCount = 0;
    viTracking.lastVIFramebufferHash = 0;
    viTracking.viCountSinceChange = 0;
    lastWorkloadCursor = 0;
    drawing.drawCallUsesLights = false;
    drawing.spriteCommand.key = 0;
    rsp->reset();
    rdp->reset();
    resetDrawCall();
}

// Stores ext first, since everything below reads it. The device, the shader library and the user
// configuration are dereferenced here without a null test.
void State::setup(const External& external) {
    ext = external;
    native.rspProcessor = std::make_unique<RSPProcessor>(ext.device);
    native.framebufferRenderer =
        std::make_unique<FramebufferRenderer>(ext.framebufferGraphicsWorker, false, ext.graphicsAPI, ext.shaderLibrary);
    native.renderFramebufferManager = std::make_unique<RenderFramebufferManager>(ext.device);
    renderTargetManager.setMultisampling(generateMultisampling());
    renderTargetManager.setUsesHDR(ext.shaderLibrary->usesHDR);
    updateRenderFlagSampleCount();
}

// Framebuffers and render targets of the old sample count are destroyed before the new pattern is
// set. The flag value comes last because it is read back from renderTargetManager.
void State::updateMultisampling() {
    const vondo::RenderMultisampling multisampling = generateMultisampling();
    native.renderFramebufferManager->destroyAll();
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(multisampling);
    native.nativeDepthTarget.reset();
    native.framebufferRenderer->updateMultisampling();
    updateRenderFlagSampleCount();
}

vondo::RenderMultisampling State::generateMultisampling() const {
    return RasterShader::generateMultisamplingPattern(ext.configs.userConfig->msaaSampleCount(),
                                                      ext.device->getCapabilities().sampleLocations);
}

void State::updateRenderFlagSampleCount() {
    // Stores the base-2 logarithm of the sample count, so 8 samples give 3. Another count leaves
    // the previous value in place.
    switch (renderTargetManager.multisampling.sampleCount) {
    case 1: renderFlagSampleCount = 0; break;
    case 2: renderFlagSampleCount = 1; break;
    case 4: renderFlagSampleCount = 2; break;
    case 8: renderFlagSampleCount = 3; break;
    default: break;
    }
}

Workload& State::currentWorkload() {
    WorkloadQueue& queue = *ext.queues.workloadQueue;
    // The slot is looked up on each call, so a reference kept by a caller goes stale once the
    // ring's write slot moves.
    return queue.workloads[queue.ring.writeSlot()];
}

uint8_t* State::fromRDRAM(uint64_t offset, uint64_t size) {
    // Testing offset first keeps rdramSize - offset from wrapping, and no sum is formed that could
    // overflow. An offset equal to rdramSize passes with size 0 and yields the end pointer, which
    // must not be read.
    if ((offset > rdramSize) || (size > (rdramSize - offset))) {
        failDisplayList(OutsideRDRAM);
    }

    return rdram + offset;
}

// Checks that count commands of 8 bytes fit from dl onward. A count of 0 passes even at the exact
// end of the memory.
void State::validateDisplayList(const DisplayList* dl, uint64_t count) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(dl);
    if (lleSpanBytes != 0) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(lleSpanBegin);
        if (p < begin) {
            failDisplayList(OutsideSpan);
        }

        const uint64_t d = p - begin;
        if ((d > lleSpanBytes) || ((d % 8) != 0) || (((lleSpanBytes - d) / 8) < count)) {
            failDisplayList(OutsideSpan);
        }

        return;
    }

    const uintptr_t base = reinterpret_cast<uintptr_t>(rdram);
    if ((p < base) || (((p - base) % 8) != 0)) {
        failDisplayList(Unaligned);
    }

    // Bounding count here keeps 8 * count below from overflowing.
    if (count > (rdramSize / 8)) {
        failDisplayList(Unaligned);
    }

    const uint64_t d = p - base;
    if (d > rdramSize) {
        failDisplayList(OutsideRDRAM);
    }

    if ((rdramSize - d) < (8 * count)) {
        failDisplayList(OutsideRDRAM);
    }
}

// The one-command form of validateDisplayList: a position 8 bytes before the end passes, and the
// end itself fails.
void State::checkOneCommand(const DisplayList* dl) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(dl);
    if (lleSpanBytes != 0) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(lleSpanBegin);
        if (p < begin) {
            failDisplayList(OutsideSpan);
        }

        const uint64_t d = p - begin;
        if ((d > lleSpanBytes) || ((d % 8) != 0) || (((lleSpanBytes - d) / 8) == 0)) {
            failDisplayList(OutsideSpan);
        }

        return;
    }

    const uintptr_t base = reinterpret_cast<uintptr_t>(rdram);
    if ((p < base) || (((p - base) % 8) != 0) || ((rdramSize / 8) == 0)) {
        failDisplayList(Unaligned);
    }

    const uint64_t d = p - base;
    if ((d > rdramSize) || ((rdramSize - d) < 8)) {
        failDisplayList(OutsideRDRAM);
    }
}

void State::advanceDisplayList(DisplayList*& dl, uint32_t count) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(dl);
    const uint64_t step = uint64_t(count) * 8;
    if (step > (UINTPTR_MAX - p)) {
        failDisplayList(AddressOverflow);
    }

    // dl is moved before it is checked, so it already holds the new position if the check throws.
    // Landing exactly on the end fails too, because a whole command must follow.
    dl = reinterpret_cast<DisplayList*>(p + step);
    checkOneCommand(dl);
}

DisplayList* State::displayListBefore(uint32_t address) {
    if ((address > rdramSize) || ((rdramSize - address) < 8)) {
        failDisplayList(OutsideRDRAM);
    }

    DisplayList* dl = reinterpret_cast<DisplayList*>(rdram + address);
    checkOneCommand(dl);

    // The slot before the first command of RDRAM lies outside it: a walk can
    // never step onto offset 0 from there.
    if (address < 8) {
        failDisplayList(Unaligned);
    }

    // Returns one slot early so that the walk's next step lands on the address: for 0x100 the
    // result points at 0xF8.
    return dl - 1;
}

void State::pushReturnAddress(DisplayList* dl) {
    checkOneCommand(dl);
    // The 1024th entry is accepted and the next one fails, which stops a list that keeps calling
    // itself.
    if (returnStack.size() >= ReturnStackLimit) {
        failDisplayList(CallStackExceeded);
    }

    returnStack.push_back(dl);
}

DisplayList* State::popReturnAddress() {
    if (returnStack.empty()) {
        // Null tells the caller that no calling list is left to return to. It is not an error.
        return nullptr;
    }

    DisplayList* dl = returnStack.back();
    returnStack.pop_back();
    return dl;
}

// Never returns: it prints the message and throws it as a runtime_error. The address is printed in
// decimal.
void State::failDisplayList(const char* reason) {
    const std::string message = "XELU display list " + std::to_string(displayListAddress) + ": " + reason;
    std::fprintf(stderr, "%s\n", message.c_str());
    throw std::runtime_error(message);
}

void State::listProcessBegin() { timers.displayListTimer.start(); }

void State::listProcessEnd() { timers.displayListTimer.end(); }

// Sets the pending bit before the callback, so the callback can see it, and uses OR to keep other
// pending interrupts. Either pointer may be null.
void State::spInterrupt() {
    if (miInterruptRegister != nullptr) {
        *miInterruptRegister |= 0x01;
    }

    if (checkInterrupts != nullptr) {
        checkInterrupts();
    }
}

void State::dpInterrupt() {
    if (miInterruptRegister != nullptr) {
        *miInterruptRegister |= 0x20;
    }

    if (checkInterrupts != nullptr) {
        checkInterrupts();
    }
}

void State::setRefreshRate(uint16_t rate) { extended.refreshRate = rate; }

void State::setRenderToRAM(uint8_t mode) { extended.renderToRAM = mode; }

void State::setDitherNoiseStrength(float strength) { extended.ditherNoiseStrength = strength; }

void State::setExtendedRDRAM(bool enabled) { extended.extendedRDRAM = enabled; }

// The inputs are in quarter units: x = 6 is stored as 1.5.
void State::setTexcoordWrapPoint(int16_t x, int16_t y) { extended.texcoordWrap = {x * 0.25f, y * 0.25f, 0.0f, 0.0f}; }

void State::clearExtended() {
    extended = {};
    rsp->clearExtended();
    rdp->clearExtended();
}

void State::startSpriteCommand(uint64_t key) {
    if (key == drawing.spriteCommand.key) {
        return;
    }

    // Flushes while the old key is still set, so triangles already gathered are not counted in the
    // new command. A zero callCount then makes the next flush record where the command starts.
    flush();
    drawing.spriteCommand.callCount = 0;
    drawing.spriteCommand.key = key;
}

void State::endSpriteCommand() {
    if (drawing.spriteCommand.key == 0) {
        return;
    }

    // The key must still be set here, or flush would not count the last draw call. A command that
    // drew nothing is not recorded.
    flush();
    if (drawing.spriteCommand.callCount > 0) {
        currentWorkload().spriteCommands.push_back(drawing.spriteCommand);
    }

    drawing.spriteCommand.key = 0;
}

void State::enableExtendedGBI(uint8_t opcode) {
    if (ext.interpreter != nullptr) {
        ext.interpreter->extendedOpCode = opcode;
    }
}

void State::disableExtendedGBI() {
    if (ext.interpreter != nullptr) {
        ext.interpreter->extendedOpCode = 0;
    }
}

} // namespace XELU
