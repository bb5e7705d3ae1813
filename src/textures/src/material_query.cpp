/*
 * Runs the game's material routine over one command stream in scratch guest memory to learn which
 * palettes each image is drawn with. The inputs are laid out at fixed guest addresses, then a
 * query is made active for this thread and the routine is called. The hooks find that query
 * through the register context and add to the caller's pairs. Failures surface as exceptions after
 * the call.
 */
#include "jorvo/textures/material_query.hpp"

#include <stdexcept>

#include "guest_access.hpp"
#include "jorvo/module_functions.h"

namespace jorvo::textures {

namespace {

constexpr std::uint32_t palette_records_address = 0x80500000u;
constexpr std::uint32_t image_records_address = 0x80501000u;
constexpr std::uint32_t state_words_address = 0x80504000u;
// Sixteen bytes above 0x807FF000, the stack pointer before the frame, where the MIPS convention
// places the fifth argument.
constexpr std::uint32_t arguments_address = 0x807FF010u;
// The private entry skips the routine's stack adjustment: the caller makes
// the frame.
constexpr std::uint32_t frame_pointer = 0x807FF000u - 0x90u;

// Makes a query this thread's and restores the previous one on every exit.
class ActiveQuery {
public:
    explicit ActiveQuery(MaterialQuery& query) : previous_(active_material_query()) {
        active_material_query() = &query;
    }
    ~ActiveQuery() { active_material_query() = previous_; }
    ActiveQuery(const ActiveQuery&) = delete;
    ActiveQuery& operator=(const ActiveQuery&) = delete;

private:
    MaterialQuery* previous_;
};

} // namespace

void collect_material_pairs(std::span<std::uint8_t> scratch, std::span<const std::uint8_t> stream,
                            std::span<const std::uint8_t> image_records, std::span<const std::uint8_t> palette_records,
                            MaterialPairs& pairs) {
    // These limits keep the areas apart: a full stream ends at 0x80400000, below the palette
    // records. They also allow at most 256 images (3072 / 12) and 256 palettes (2048 / 8), as many
    // as a one-byte index can name.
    if (scratch.size() != scratch_size || stream.empty() || stream.size() > 0x200000 || image_records.size() > 3072 ||
        image_records.size() % 12 != 0 || palette_records.size() > 2048 || palette_records.size() % 8 != 0) {
        throw std::runtime_error("Invalid native material query extent");
    }
    std::uint8_t* rdram = scratch.data();
    put_bytes(rdram, material_stream_address, stream);
    put_bytes(rdram, image_records_address, image_records);
    put_bytes(rdram, palette_records_address, palette_records);
    tolvak::write_u32(rdram, state_words_address, 0);
    tolvak::write_u32(rdram, state_words_address + 4, 0);
    const std::uint32_t arguments[] = {
        1, 0, image_records_address, palette_records_address, 0, state_words_address, state_words_address + 4};
    for (std::uint32_t k = 0; k < 7; ++k) {
        tolvak::write_u32(rdram, arguments_address + 4 * k, arguments[k]);
    }

    tolvak_context ctx = fresh_context(frame_pointer);
    ctx.r4 = tolvak::sign_extend(material_stream_address);

    MaterialQuery query;
    // The hooks compare this address with the context they receive, so the routine must be given
    // this same object.
    query.context = &ctx;
    query.stream_size = static_cast<std::uint32_t>(stream.size());
    query.image_count = static_cast<std::uint32_t>(image_records.size() / 12);
    query.palette_count = static_cast<std::uint32_t>(palette_records.size() / 8);
    // Pairs are added to what the map already holds, and those recorded before a failure remain.
    // The scope restores the previous query before anything is thrown.
    query.pairs = &pairs;
    {
        const ActiveQuery active(query);
        jorvo_native_materials(rdram, &ctx);
    }
    if (query.error) {
        std::rethrow_exception(query.error);
    }
    if (query.message != nullptr) {
        throw std::runtime_error(query.message);
    }
}

} // namespace jorvo::textures
