// Enhanced game textures that are not built yet: none are offered.
#include <atomic>
#include <cstdio>

#include "jorvo/textures.hpp"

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

namespace jorvo::textures {
void initialize(const std::filesystem::path&, const std::u8string&) { NOT_BUILT("jorvo::textures::initialize"); }
bool available() {
    NOT_BUILT("jorvo::textures::available");
    return false;
}
void configure() { NOT_BUILT("jorvo::textures::configure"); }
void create_controls(tolvakui::ContextId, tolvakui::Element*) { NOT_BUILT("jorvo::textures::create_controls"); }
void select(bool) { NOT_BUILT("jorvo::textures::select"); }
void load_selected() { NOT_BUILT("jorvo::textures::load_selected"); }
void shutdown() { NOT_BUILT("jorvo::textures::shutdown"); }
} // namespace jorvo::textures
