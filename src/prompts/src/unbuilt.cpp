// Input prompts and fonts that are not built yet.
#include <atomic>
#include <cstdio>

#include "jorvo/prompts.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace jorvo {
namespace fonts {
void initialize(const std::filesystem::path&) { NOT_BUILT("jorvo::fonts::initialize"); }
void reset() { NOT_BUILT("jorvo::fonts::reset"); }
} // namespace fonts
namespace input_prompts {
void update_ui() { NOT_BUILT("jorvo::input_prompts::update_ui"); }
} // namespace input_prompts
} // namespace jorvo
