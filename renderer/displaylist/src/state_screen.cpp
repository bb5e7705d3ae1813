// Screen updates: at every VI tick the state follows the VI registers and
// their cadence, brings a framebuffer the game wrote in RDRAM itself to its
// GPU copy, and hands a present on when what is on screen may have changed.

#include <cstdio>

#include <xxhash.h>

#include "xelu/common/console.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/displaylist/present_producer.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/framebuffer/native_target.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

// Each call to updateScreen takes one of two routes. While the debugger holds the picture, a VI
// tick lets both queues drain, stamps the last workload and present with new ids and has the
// queues repeat them. Otherwise the call fills the present queue's write slot from the VI
// registers and RDRAM, then either stamps and advances it or, on a tick that found nothing new,
// returns without advancing. Both routes draw on the same counters, and viTracking carries the
// last registers, content hash and tick count from one call to the next.
void State::advancePresent(Present& present, bool repeated) {
    present.presentId = ++counters.presentCounter;
    present.paused = repeated;
    present.workloadId = counters.workloadCounter;
    present.debuggerFbAddress = debuggerInspector.viewFramebufferAddress;
    present.debuggerFbActive = (debuggerInspector.viewFramebuffer >= 0);
}

void State::updateScreen(const VI& vi, bool early) {
    PerformanceScope scope(PerformanceCategory::Frame, "State.UpdateScreenAndSubmit", counters.presentCounter,
                           counters.workloadCounter, early ? 1 : 0);
    PresentProducer& presents = *ext.queues.presentQueue;
    WorkloadQueue& workloads = *ext.queues.workloadQueue;
    // Early calls pass this block even while paused and take the normal route below.
    if (debuggerInspector.paused && !early) {
        if (ext.configs.userConfig->developerMode) {
            inspect();
        }

        // The last slots are rewritten in place below, so both queues have to be finished with
        // them first.
        workloads.waitForWorkloadId(counters.workloadCounter);
        presents.waitForPresentId(counters.presentCounter);
        workloads.waitForIdle();
        presents.waitForIdle();
        // The flag limits this to one line per hold, although the block runs on every paused tick.
        if (!pictureHeldLogged) {
            std::fprintf(stderr, "XELU_DEBUGGER picture=held present=%llu\n",
                         static_cast<unsigned long long>(counters.presentCounter));
            pictureHeldLogged = true;
        }
        // The workload is advanced first so that the present records workloadCounter as it stands
        // afterwards; the present's new id has to exist before waitPresentId can take it.
        Workload& previousWorkload = workloads.workloads[workloads.ring.previousWriteSlot()];
        advanceWorkload(previousWorkload, true);
        Present& previousPresent = presents.previousPresent();
        advancePresent(previousPresent, true);
        previousWorkload.waitPresentId = previousPresent.presentId;
        workloads.repeatLastWorkload();
        presents.repeatLastPresent();
        // The flag is read again because inspect() ran since the first test: if the hold has
        // ended, this tick goes on as a normal one.
        if (debuggerInspector.paused) {
            return;
        }
    }
    // Tested outside the paused block, so that a hold ended between two ticks is logged as well.
    if (pictureHeldLogged && !debuggerInspector.paused) {
        std::fprintf(stderr, "XELU_DEBUGGER picture=live\n");
        pictureHeldLogged = false;
    }

    Present& present = presents.writePresent();
    // A call that returns without advancing leaves its data in the slot, so both lists start out
    // empty here.
    present.fbOperations.clear();
    present.fbStorage.clear();
    const bool earlyMode =
        !presents.earlyPresentationDisabled() &&
        (ext.configs.enhancementConfig->presentationMode == EnhancementConfiguration::Presentation::Mode::PresentEarly);
    const uint32_t address = vi.fbAddress();
    const interop::uint2 size = vi.fbSize();
    const uint32_t siz = vi.fbSiz();
    const bool visible = vi.visible();

    bool changed = false;
    if (!early) {
        // Compared even when nothing is visible, so that switching to a blank screen still counts
        // as a change and gets a present.
        changed = (vi != viTracking.lastVI);
        viTracking.lastVI = vi;
        if (visible) {
            if (changed) {
                timers.viChangeTimer.end();
                timers.viChangeTimer.log();
                timers.viChangeTimer.reset();
                timers.viChangeTimer.start();
                viTracking.viHistory.pushVI(vi, size.x);
                // The one added is this tick, which the counter has not seen yet. After a change
                // the count is 0; one unchanged tick makes it 1, and a change on the next gives
                // factor 2, one new picture every two ticks.
                const uint32_t factor = viTracking.viCountSinceChange + 1;
                viTracking.viHistory.pushFactor(factor);
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "State.VICadence",
                                                           counters.workloadCounter, factor,
                                                           viTracking.viHistory.logicalRateFromFactors());
                viTracking.viCountSinceChange = 0;
            } else {
                viTracking.viCountSinceChange++;
            }
        }

        // In this mode a tick only keeps the cadence up to date; presents come from the early
        // calls. The return has to follow the tracking above, or the history would stop.
        if (earlyMode) {
            return;
        }
    }

    // Started after the last untimed return; both exits below have to end it.
    timers.updateScreenTimer.start();
    bool uploaded = false;
    bool contentChanged = false;
    if (visible) {
        const WordSwappedMemory memory(rdram, rdramSize);
        Framebuffer* framebuffer = framebufferManager.find(address);
        // A framebuffer at the same address with another width or texel size would take the bytes
        // in the wrong layout, so it is not uploaded to.
        if ((framebuffer != nullptr) && (framebuffer->width == size.x) && (framebuffer->siz == siz)) {
            const uint64_t hash = framebuffer->hashRAM(memory);
            if (hash != framebuffer->ramHash) {
                // The game changed the framebuffer in memory: its bytes go to
                // the render target before the present thread shows it.
                thread_local std::vector<uint32_t> discards;
                // The vector outlives the call, so entries from the previous upload have to go.
                discards.clear();
                std::lock_guard lock(presents.presentMutex());
                {
                    // Recorded, executed and waited for under the mutex.
                    RenderWorker* worker = ext.framebufferGraphicsWorker;
                    RenderWorkerExecution execution(worker);
                    framebufferManager.uploadRAM(worker, &framebuffer, 1, presents.operationsChangePool(), memory,
                                                 false, present.fbOperations, discards, ext.shaderLibrary);
                    framebufferManager.performOperations(worker, &presents.operationsChangePool(), nullptr,
                                                         ext.shaderLibrary, ext.textureCache, present.fbOperations,
                                                         renderTargetManager, {1.0f, 1.0f}, 0,
                                                         counters.workloadBeginCount, nullptr);
                }

                // The hash is stored only once a write was really recorded. Otherwise the old one
                // stays, and the next call finds the difference again and retries.
                if (!present.fbOperations.empty() &&
                    (present.fbOperations.front().type == FramebufferOperation::Type::WriteChanges)) {
                    framebuffer->ramHash = hash;
                    uploaded = true;
                } else {
                    present.fbOperations.clear();
                }
            }
        }

        // The raw bytes are copied whether or not a framebuffer was found, so the present carries
        // the picture as it was at this moment. Other texel sizes leave the storage empty and the
        // last hash untouched.
        if ((siz == TexelSize16) || (siz == TexelSize32)) {
            const uint32_t n = NativeTarget::getNativeSize(size.x, size.y, uint8_t(siz));
            present.fbStorage.resize(n);
            memory.read(address, present.fbStorage.data(), n);
            const uint64_t hash = XXH3_64bits(present.fbStorage.data(), present.fbStorage.size());
            // This catches a game that redraws the buffer already on screen, where the VI
            // registers stay the same.
            contentChanged = (hash != viTracking.lastVIFramebufferHash);
            viTracking.lastVIFramebufferHash = hash;
        }
    }

    // An early call is never dropped here, even when nothing differs.
    if (!early && !changed && !uploaded && !contentChanged) {
        timers.updateScreenTimer.end();
        return;
    }

    present.screenVI = vi;
    advancePresent(present, false);
    // The slot has to be complete before this call; nothing is written to it afterwards.
    presents.advanceToNextPresent(present.presentId + 1);
    if (!early && contentChanged) {
        // No one is added here: on a tick with unchanged registers the increment above has already
        // counted it.
        viTracking.viHistory.pushFactor(viTracking.viCountSinceChange);
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "State.VICadence",
                                                   counters.workloadCounter, viTracking.viCountSinceChange,
                                                   viTracking.viHistory.logicalRateFromFactors());
        viTracking.viCountSinceChange = 0;
    }

    timers.updateScreenTimer.end();
}

} // namespace XELU
