// Input prompts and fonts that are not built yet.
#include <cstdio>

#include "jorvo/unbuilt.hpp"
#include "jorvo/prompts.hpp"

namespace jorvo {
namespace fonts {
void initialize(const std::filesystem::path&) { jorvo::not_built_yet("jorvo::fonts::initialize"); }
void reset() { jorvo::not_built_yet("jorvo::fonts::reset"); }
} // namespace fonts
namespace input_prompts {
void update_ui() { jorvo::not_built_yet("jorvo::input_prompts::update_ui"); }
} // namespace input_prompts
} // namespace jorvo
