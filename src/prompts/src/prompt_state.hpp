// The input prompts' state and the operations the prompt hooks share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jorvo/input_prompts.hpp"

namespace jorvo::input_prompts {

// The one state record of the process.
struct PromptState {
    // The labels of the current bindings: the generation counts rebuilds
    // from 1 and is never 0; without a snapshot the next update rebuilds.
    std::uint64_t labels_generation = 1;
    bool have_snapshot = false;
    BindingSnapshot snapshot;
    Labels labels;
};

// The name of one binding; controller buttons and triggers are named for
// the family of the SDL game-controller type.
std::string field_label(const Binding& binding, std::int32_t controller_type);

// The 22 labels of a snapshot.
Labels build_labels(const BindingSnapshot& snapshot);

// Takes a fresh snapshot of player 0's device and single-player profile and,
// when it differs from the stored one, rebuilds the labels, logs the device
// and raises the generation.
void update_labels(PromptState& state);

// The five tutorials the game shows, each recognised by its identity.
enum class Tutorial {
    speed,
    strafe,
    speed_and_strafe,
    night_vision,
    xray
};
struct TutorialIdentity {
    std::uint64_t identity;
    Tutorial tutorial;
};
// The release's identities, in the order they are tested.
extern const std::array<TutorialIdentity, 8> release_tutorials;

// rewrite with the tutorial table and the ROM's prompt texts given (the
// texts 0 to 51 are read; a span shorter than 52 texts throws).
std::string rewrite(std::string_view source, const Labels& labels, std::span<const TutorialIdentity> tutorials,
                    std::span<const std::string> prompts);

} // namespace jorvo::input_prompts
