// Gameplay enhancements that are not built yet: each declares nothing,
// changes nothing, says so once, and reports no change it did not make.
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "jorvo/gameplay.hpp"
#include "jorvo/unbuilt.hpp"
#include "jorvo_tolvak.h"

namespace jorvo {
namespace state {
// Without the weapon charges their owner holds nothing: it saves an
// empty payload and restores only an empty one.
namespace {
std::unique_ptr<PreparedOwner> prepare_absent_owner(std::span<const std::uint8_t> payload, const char* refusal) {
    if (!payload.empty()) {
        throw std::runtime_error(refusal);
    }
    return make_owner_commit([] {});
}
} // namespace
std::vector<std::uint8_t> capture_weapons(std::uint8_t*) {
    jorvo::not_built_yet("jorvo::state::capture_weapons");
    return {};
}
std::unique_ptr<PreparedOwner> prepare_weapons(std::span<const std::uint8_t> payload) {
    jorvo::not_built_yet("jorvo::state::prepare_weapons");
    return prepare_absent_owner(payload, "Weapon state is not available in this build");
}
} // namespace state
} // namespace jorvo
