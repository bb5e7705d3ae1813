// Input prompts that are not built yet.
#include <cstdio>
#include <stdexcept>

#include "jorvo/prompts.hpp"
#include "jorvo/unbuilt.hpp"
#include "jorvo_tolvak.h"

namespace jorvo {
namespace input_prompts {
void update_ui() { jorvo::not_built_yet("jorvo::input_prompts::update_ui"); }
} // namespace input_prompts
// Without prompts their owner holds nothing: it saves an empty payload and
// restores only an empty one.
namespace state {
std::vector<std::uint8_t> capture_prompts(std::uint8_t*) {
    jorvo::not_built_yet("jorvo::state::capture_prompts");
    return {};
}
std::unique_ptr<PreparedOwner> prepare_prompts(std::span<const std::uint8_t> payload) {
    jorvo::not_built_yet("jorvo::state::prepare_prompts");
    if (!payload.empty()) {
        throw std::runtime_error("Input prompt state is not available in this build");
    }
    return make_owner_commit([] {});
}
} // namespace state
} // namespace jorvo
