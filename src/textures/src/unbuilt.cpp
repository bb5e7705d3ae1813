// Enhanced game textures that are not built yet: none are offered.
#include <cstdio>

#include "jorvo/unbuilt.hpp"
#include "jorvo/textures.hpp"

namespace jorvo::textures {
// Like the other functions here, this only passes its own qualified name to not_built_yet; the
// arguments are unused and so have no names.
void initialize(const std::filesystem::path&, const std::u8string&) {
    jorvo::not_built_yet("jorvo::textures::initialize");
}
// Should not_built_yet return, the answer is false whatever was called before.
bool available() {
    jorvo::not_built_yet("jorvo::textures::available");
    return false;
}
void configure() { jorvo::not_built_yet("jorvo::textures::configure"); }
void create_controls(tolvakui::ContextId, tolvakui::Element*) {
    jorvo::not_built_yet("jorvo::textures::create_controls");
}
void select(bool) { jorvo::not_built_yet("jorvo::textures::select"); }
void load_selected() { jorvo::not_built_yet("jorvo::textures::load_selected"); }
void shutdown() { jorvo::not_built_yet("jorvo::textures::shutdown"); }
} // namespace jorvo::textures
