// What the render thread takes from the shared resources once per workload:
// the derived render configuration, the rebuild of every target after a
// window or settings change, and the choice of the framebuffer pair whose
// colour image is interpolated.
#include <algorithm>

#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"

namespace XELU {

namespace {

// The game's lines for the integer scale when it reports no height.
constexpr uint32_t DefaultLines = 240;
// Lower reported heights count as 60 lines for the integer scale only; the aspect still uses the
// real height. In a 1080-line window a height of 20 then gives a scale of 18 and not 54.
constexpr uint32_t MinimumLines = 60;
constexpr float DefaultGameAspect = 4.0f / 3.0f;

} // namespace

float WorkloadQueue::windowResolutionScale(uint32_t windowHeight, uint32_t gameHeight) {
    if ((windowHeight == 0) || (gameHeight == 0)) {
        return 1.0f;
    }

    // Rounds up: 1080 over 240 is 4.5 and gives 5. The sum is made in 64 bits so that it cannot
    // overflow.
    return float((uint64_t(windowHeight) + gameHeight - 1) / gameHeight);
}

// The configuration is derived under configurationMutex, which is released before the wait for
// presentation and the teardown. Those two steps run only when a rebuild is due, and each holds
// its own mutex.
void WorkloadQueue::threadConfigurationUpdate(interop::uint2 gameSize, WorkloadConfiguration& configuration) {
    SharedQueueResources& shared = *ext.sharedResources;
    WorkloadConfiguration& c = configuration;
    bool rebuild = false;
    {
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        // Remembers which configuration was taken, for threadConfigurationValidate to compare
        // later.
        configurationId = shared.configId;
        const UserConfiguration& user = shared.userConfig;
        if (shared.newUserConfig) {
            {
                // idleMutex is taken while configurationMutex is held, so code that needs both
                // must take them in this order. The flag changes under the mutex and the waiters
                // are woken after it is released.
                std::lock_guard<std::mutex> idleLock(idleMutex);
                idleActive = user.idleWorkActive;
            }
            idleChanged.notify_all();
        }

        const bool sizeChanged = shared.sizeChanged;
        // Read and cleared under the lock, so one size change causes one rebuild.
        shared.sizeChanged = false;

        uint32_t lines = DefaultLines;
        c.gameAspect = DefaultGameAspect;
        if (gameSize.y != 0) {
            c.gameAspect = float(gameSize.x) / float(gameSize.y);
            lines = std::max(gameSize.y, MinimumLines);
        }

        const bool swapChainKnown = (shared.swapChainWidth != 0) && (shared.swapChainHeight != 0);
        if ((user.aspectRatio == UserConfiguration::AspectRatio::Expand) && swapChainKnown) {
            // Expand never goes narrower than the game: a 4:3 game in a 16:9 window gets 16:9, and
            // in a square window it stays at 4:3. Until the swap chain size is known, the game's
            // aspect is used.
            c.targetAspect = std::max(c.gameAspect, float(shared.swapChainWidth) / float(shared.swapChainHeight));
        } else if (user.aspectRatio == UserConfiguration::AspectRatio::Manual) {
            c.targetAspect = float(user.aspectTarget);
        } else {
            c.targetAspect = c.gameAspect;
        }

        c.extAspectPercentage = 0.0f;
        if (user.extAspectRatio == UserConfiguration::AspectRatio::Expand) {
            c.extAspectPercentage = 1.0f;
        } else if ((user.extAspectRatio == UserConfiguration::AspectRatio::Manual) && swapChainKnown) {
            const float wanted = float(user.extAspectTarget) - c.gameAspect;
            const float available = c.targetAspect - c.gameAspect;
            // The result is the share of the added width that is wanted. With a game at 4:3, a
            // target of 16:9 and a wanted aspect of 1.5, it is 0.167 / 0.444, or 0.375. Without
            // any added width it stays 0, which also avoids a division by zero.
            if ((wanted > 0.0f) && (available > 0.0f)) {
                c.extAspectPercentage = std::min(1.0f, wanted / available);
            }
        }

        float scale = 1.0f;
        if (user.resolution == UserConfiguration::Resolution::WindowIntegerScale) {
            scale = windowResolutionScale(shared.swapChainHeight, lines);
        } else if (user.resolution == UserConfiguration::Resolution::Manual) {
            scale = float(user.resolutionMultiplier);
        }

        c.aspectScale = c.targetAspect / c.gameAspect;
        // Only the horizontal scale takes in the wider aspect: a scale of 4 with 4:3 widened to
        // 16:9 gives about 5.33 by 4.
        c.resolutionScale = {scale * c.aspectScale, scale};
        c.downsampleMultiplier = uint32_t(user.downsampleMultiplier);
        shared.resolutionScale = c.resolutionScale;

        c.targetRate = 0;
        if (user.refreshRate == UserConfiguration::RefreshRate::Display) {
            c.targetRate = shared.swapChainRate;
        } else if (user.refreshRate == UserConfiguration::RefreshRate::Manual) {
            c.targetRate = uint32_t(user.refreshRateTarget);
            // A manual rate is capped at the display's: 120 on a 60 Hz display becomes 60. A
            // display rate of 0 means unknown and sets no cap.
            if ((shared.swapChainRate != 0) && (shared.swapChainRate < c.targetRate)) {
                c.targetRate = shared.swapChainRate;
            }
        }
        shared.targetRate = c.targetRate;

        c.modernTextures = user.modernTextures;
        c.postBlendNoise = shared.emulatorConfig.postBlendNoise;
        c.postBlendNoiseNegative = shared.emulatorConfig.postBlendNoiseNegative;
        c.worldDataRequested = false;

        // sizeChanged has been cleared by now in either case, so a discard request and a size
        // change that arrive together are served by a single rebuild.
        if (shared.discardFramebuffers) {
            shared.discardFramebuffers = false;
            rebuild = true;
        } else {
            rebuild = sizeChanged;
        }
    }

    if (!rebuild) {
        return;
    }

    // Every interpolated frame handed to the present thread must have been
    // shown before its target goes.
    {
        std::unique_lock<std::mutex> lock(shared.presentationMutex);
        // The wait also ends when the threads are told to stop, as the present thread may then
        // show no more frames. In that case the targets are left alone.
        shared.presentationChanged.wait(lock, [&] {
            const SharedQueueResources::PresentationCounters& counters =
                shared.presentationCounters[shared.presentationCountersIndex & 1];
            return !threadsRunning || (counters.presentedFrames >= counters.readyFrames);
        });
        if (!threadsRunning) {
            return;
        }
    }

    // threadSelectInterpolationTarget holds the same mutex, so it cannot look up a framebuffer in
    // the middle of this teardown.
    std::lock_guard<std::mutex> lock(shared.framebufferMutex);
    if (renderFramebufferManager != nullptr) {
        renderFramebufferManager->destroyAll();
    }
    shared.renderTargetManager.destroyAll();
    shared.framebufferManager.destroyAllTileCopies();
    shared.interpolationTargets.clear();
}

void WorkloadQueue::threadConfigurationValidate() {
    SharedQueueResources& shared = *ext.sharedResources;
    std::lock_guard<std::mutex> lock(shared.configurationMutex);
    // If the configuration changed again after threadConfigurationUpdate read it, the ids differ
    // and newUserConfig stays set, so the next update still picks up the newer one.
    if (shared.newUserConfig && (shared.configId == configurationId)) {
        shared.configValidated = true;
        shared.newUserConfig = false;
    }
}

void WorkloadQueue::updateMultisampling() {
    if (renderFramebufferManager != nullptr) {
        renderFramebufferManager->destroyAll();
    }
    // The framebuffers and the spare depth target are dropped before the renderer switches, so
    // neither is carried over.
    spareDepthTarget.reset();
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->updateMultisampling();
    }
}

// Returns the index of the chosen pair and fills key, or returns -1 with a default key. The pairs
// are walked from last to first, so the latest suitable one wins.
int32_t WorkloadQueue::threadSelectInterpolationTarget(const Workload& workload, RenderTargetKey& key) {
    SharedQueueResources& shared = *ext.sharedResources;
    std::lock_guard<std::mutex> lock(shared.framebufferMutex);
    shared.presentCandidates.clear();
    shared.seenAddresses.clear();
    key = RenderTargetKey();
    int32_t result = -1;
    const int64_t pairCount = std::min<int64_t>(workload.fbPairCount, int64_t(workload.fbPairs.size()));
    for (int64_t i = pairCount - 1; i >= 0; i--) {
        const FramebufferPair& pair = workload.fbPairs[size_t(i)];
        // Skipped before the address is noted, so a pair that drew nothing does not hide an
        // earlier one at the same address.
        if (pair.drawColorArea.isEmpty()) {
            continue;
        }

        // Only the last pair drawing to an address counts.
        if (!shared.seenAddresses.insert(pair.colorAddress).second) {
            continue;
        }

        // The address is already noted at this point, so a last pair that is no candidate also
        // rules out the earlier pairs that drew there.
        if (!pair.earlyPresentCandidate()) {
            continue;
        }

        shared.presentCandidates.push_back(pair.colorAddress);
        // The loop goes on after a choice, because presentCandidates has to gather the remaining
        // addresses too.
        if (result != -1) {
            continue;
        }

        bool chosen = false;
        if (workload.earlyPresent) {
            // An early present accepts only the pair it names, and only with a nonzero
            // waitPresentId; it does not fall back to the viMatched test.
            chosen = (workload.waitPresentId != 0) && (i == workload.presentFbPairIndex);
        } else {
            const Framebuffer* framebuffer = shared.framebufferManager.find(pair.colorAddress);
            chosen = (framebuffer != nullptr) && framebuffer->viMatched;
        }

        if (chosen) {
            key = RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorSiz, Framebuffer::Type::Color);
            result = int32_t(i);
        }
    }

    return result;
}

} // namespace XELU
