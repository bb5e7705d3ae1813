/*
 * Packs the payloads of six owners into one section and turns such a section back into prepared
 * owners that commit together. Capture and prepare walk the same table, so its order fixes both
 * the byte layout and the commit order. Nothing can be committed from a section that was only
 * partly accepted, because a constructor that throws leaves no object to call commit on.
 */
#include "jorvo/state/game/save_state_game.hpp"

#include <stdexcept>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "jorvo/progress/storage_state.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo/state/codec.hpp"

namespace jorvo::state {

namespace {

constexpr std::uint32_t enhancements_schema = 1;

// A row's position is all that ties an owner to its payload, as no name or id is written. Swapping
// two rows would hand each the other's bytes in older saves.
const StateOwners owners{{
    {[](std::uint8_t* rdram) { return capture_input(rdram); }, prepare_input},
    {capture_grapple, prepare_grapple},
    {capture_health, prepare_health},
    {capture_weapons, prepare_weapons},
    {capture_storage, prepare_storage},
    {capture_prompts, prepare_prompts},
}};

[[noreturn]] void incompatible() { throw std::runtime_error("Incompatible gameplay state schema"); }

} // namespace

const StateOwners& state_owners() { return owners; }

std::vector<std::uint8_t> capture_enhancements(std::uint8_t* rdram) {
    return detail::capture_enhancements(rdram, owners);
}

std::vector<std::uint8_t> detail::capture_enhancements(std::uint8_t* rdram, const StateOwners& table) {
    Writer writer;
    writer.u32(enhancements_schema);
    writer.u32(static_cast<std::uint32_t>(table.size()));
    for (const StateOwner& owner : table) {
        const std::vector<std::uint8_t> payload = owner.capture(rdram);
        // A restore accepts no more than this: a larger payload would save a
        // state that can never be restored.
        if (payload.size() > max_owner_payload) {
            throw std::runtime_error("Oversized state owner");
        }
        writer.blob(payload);
    }
    return writer.bytes();
}

PreparedEnhancements::PreparedEnhancements(std::span<const std::uint8_t> section)
        : PreparedEnhancements(section, owners) {}

// The destructor below does not run when this constructor throws; member cleanup does the work. If
// the fourth prepare throws, slots 3 to 5 are still null and slots 2, 1, 0 are released.
PreparedEnhancements::PreparedEnhancements(std::span<const std::uint8_t> section, const StateOwners& table)
        : owners_(std::make_unique<std::array<std::unique_ptr<PreparedOwner>, 6>>()) {
    Reader reader(section);
    if (reader.u32() != enhancements_schema) {
        incompatible();
    }
    if (reader.u32() != table.size()) {
        incompatible();
    }
    // A refusal destroys the owners prepared so far with owners_, in
    // reverse order, uncommitted.
    for (std::size_t k = 0; k < table.size(); ++k) {
        (*owners_)[k] = table[k].prepare(reader.blob(max_owner_payload));
    }
    reader.finish();
}

PreparedEnhancements::~PreparedEnhancements() {
    if (owners_) {
        // The test comes before the decrement, so the unsigned index runs 5 down to 0 without
        // wrapping.
        for (std::size_t k = owners_->size(); k-- > 0;) {
            (*owners_)[k].reset();
        }
    }
}

void PreparedEnhancements::commit() {
    for (const auto& owner : *owners_) {
        owner->commit();
    }
}

} // namespace jorvo::state
