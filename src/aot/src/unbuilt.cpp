// Temporary bodies for services this build does not have yet: the native
// render integration. Each does the least its callers need and says so once
// on standard error.
#include <atomic>
#include <cstdio>

#include "render_tags.hpp"

// The native render integration keeps no render tags in this build, so there
// is nothing to forget at a level change.
extern "C" void jorvo_cut_render_tags() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::fputs("jorvo_cut_render_tags: not built yet\n", stderr);
    }
}
