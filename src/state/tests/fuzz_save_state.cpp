// Fuzz target: a save-state file as the player's folder holds one. The
// target seals the input first (its size field and checksum made to agree
// with its bytes, as a file damaged on purpose would be), so the checks
// after them are reached; every section that decodes is then handed to each
// section codec. The program writes the file of an empty state as its seed
// (jorvo_test/fuzz_seeds.hpp).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "jorvo_test/fuzz_seeds.hpp"
#include "jorvo/checksum/crc32.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "jorvo/state/events.hpp"
#include "jorvo/state/file.hpp"
#include "jorvo/state/overlays.hpp"
#include "jorvo/state/save_media.hpp"
#include "jorvo/state/timers.hpp"

namespace state = jorvo::state;

namespace {

void put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, int size) {
    for (int i = 0; i < size; i++) {
        bytes[offset + i] = uint8_t(value >> (8 * i));
    }
}

} // namespace

void jorvo_test::write_fuzz_seeds(const std::filesystem::path& folder) {
    state::Image image;
    image.sections.fill({0});
    image.sections[state::events_section] = state::encode_events({}, {});
    image.sections[state::timers_section] = state::encode_timers({});
    image.sections[state::overlays_section] = state::encode_overlays({});
    try {
        image.sections[state::save_media_section] = state::encode_save_media({});
    } catch (const std::exception&) {
        // No save media: the filler stays.
    }
    static_cast<void>(jorvo::files::write_atomic(folder / "empty.state", state::encode(image)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= state::file_header_size) {
        put(bytes, 84, bytes.size(), 8);
        put(bytes, 92, 0, 4);
        put(bytes, 92, jorvo::crc32(bytes), 4);
    }
    state::Image image;
    try {
        image = state::decode(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    const std::function<void(std::span<const uint8_t>)> codecs[] = {
        [](std::span<const uint8_t> payload) { static_cast<void>(state::decode_events(payload)); },
        [](std::span<const uint8_t> payload) { static_cast<void>(state::decode_timers(payload)); },
        [](std::span<const uint8_t> payload) { static_cast<void>(state::decode_overlays(payload)); },
        [](std::span<const uint8_t> payload) { static_cast<void>(state::decode_save_media(payload)); }};
    for (const std::vector<uint8_t>& section : image.sections) {
        for (const auto& codec : codecs) {
            try {
                codec(section);
            } catch (const std::exception&) {
                // Refused with its reason.
            }
        }
    }
    return 0;
}
