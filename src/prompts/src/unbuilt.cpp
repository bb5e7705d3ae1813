// Input prompts that are not built yet.
#include "jorvo/prompts.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::input_prompts {
void update_ui() { jorvo::not_built_yet("jorvo::input_prompts::update_ui"); }
} // namespace jorvo::input_prompts
