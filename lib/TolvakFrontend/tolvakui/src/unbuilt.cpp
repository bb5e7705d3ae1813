// Prompt services whose UI is not built yet. Each does nothing visible and
// says so once on standard error; the bodies are weak so that the real UI
// (or a test's recording double) replaces them.
#include <atomic>
#include <cstdio>

#include "tolvakui/prompt.hpp"

namespace tolvakui {
namespace {
#define NOT_BUILT(name)                                                                                                \
    do {                                                                                                               \
        static std::atomic<bool> reported{false};                                                                      \
        if (!reported.exchange(true)) {                                                                                \
            std::fputs(name ": not built yet\n", stderr);                                                              \
        }                                                                                                              \
    } while (false)
} // namespace

__attribute__((weak)) void open_info_prompt(const std::string&, const std::string&, const std::string&,
                                            std::function<void()>, ButtonStyle) {
    NOT_BUILT("tolvakui::open_info_prompt");
}
__attribute__((weak)) void open_notification(const std::string&, const std::string&) {
    NOT_BUILT("tolvakui::open_notification");
}
__attribute__((weak)) void update_prompt_text(const std::string&) { NOT_BUILT("tolvakui::update_prompt_text"); }
__attribute__((weak)) void close_prompt() { NOT_BUILT("tolvakui::close_prompt"); }
__attribute__((weak)) bool is_prompt_open() {
    NOT_BUILT("tolvakui::is_prompt_open");
    return false;
}
} // namespace tolvakui
