// Not built yet: the renderer's own configuration file (with the file
// switched off, as the host runs the renderer, nothing is read or written),
// the renderer's part of save states (capture and preparation fail with an
// error instead of handing out an empty section), and the display-list
// state's screen update beyond its simplest path: a screen shows the VI
// framebuffer's RDRAM bytes and is queued when the VI or those bytes changed,
// whatever the presentation mode; tracked framebuffers are not consulted.
// (The screen update fills the present queue's entry, which the display-list
// layer cannot see, so its temporary body lives here.)
#include <cstring>
#include <stdexcept>

#include <xxhash.h>

#include "jorvo/unbuilt.hpp"
#include "xelu/app/application.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/app/renderer_state.hpp"
#include "xelu/common/word_swapped_memory.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/framebuffer/native_target.hpp"

namespace XELU {

bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile) {
        return false;
    }
    jorvo::not_built_yet("XELU::Application::loadConfiguration");
    return false;
}

bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile) {
        return false;
    }
    jorvo::not_built_yet("XELU::Application::saveConfiguration");
    return false;
}

namespace {
[[noreturn]] void saveStatesMissing(const char *name) {
    jorvo::not_built_yet(name);
    throw std::runtime_error("Renderer save states are not available in this build");
}
} // namespace

std::vector<uint8_t> captureRendererState(State &) { saveStatesMissing("XELU::captureRendererState"); }

PreparedRendererState::PreparedRendererState(State &, const std::vector<uint8_t> &) {
    saveStatesMissing("XELU::PreparedRendererState");
}
PreparedRendererState::~PreparedRendererState() = default;
void PreparedRendererState::commit() { saveStatesMissing("XELU::PreparedRendererState::commit"); }

void State::updateScreen(const VI &vi, bool) {
    jorvo::not_built_yet("XELU::State::updateScreen");
    Present &present = ext.presentQueue->presents[ext.presentQueue->writeCursor];
    present.fbOperations.clear();
    present.fbStorage.clear();
    const bool changed = std::memcmp(&vi, &lastVI, sizeof(VI)) != 0;
    lastVI = vi;
    bool contentChanged = false;
    const uint32_t siz = vi.fbSiz();
    if (vi.visible() && ((siz == 2) || (siz == 3))) {
        const interop::uint2 size = vi.fbSize();
        const uint32_t bytes = NativeTarget::getNativeSize(size.x, size.y, uint8_t(siz));
        present.fbStorage.resize(bytes);
        WordSwappedMemory(rdram, rdramSize).read(vi.fbAddress(), present.fbStorage.data(), bytes);
        const uint64_t hash = XXH3_64bits(present.fbStorage.data(), present.fbStorage.size());
        contentChanged = (hash != lastVIFramebufferHash);
        lastVIFramebufferHash = hash;
    }
    if (!changed && !contentChanged) {
        return;
    }
    present.screenVI = vi;
    presentCounter++;
    present.presentId = presentCounter;
    present.paused = false;
    present.workloadId = workloadCounter;
    ext.presentQueue->advanceToNextPresent(presentCounter);
}

} // namespace XELU
