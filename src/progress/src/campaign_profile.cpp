/*
 * Keeps the player's campaign progress as one checksummed profile file and holds the current copy
 * in memory. Loading picks the newest valid profile among the file, its temporary file and its
 * backup, and takes a migrated profile only when none of them is valid. Later changes go into the
 * in-memory profile first, with a raised generation, and then through a writer that reads the
 * result back; a failed write leaves the store dirty so that it can be retried. The free functions
 * at the end wrap one shared store, and each locks the same mutex for its whole run, so initialize
 * must come before the others can do useful work.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "campaign_runtime.hpp"
#include "jorvo/checksum/crc32.hpp"
#include "jorvo/progress/campaign.hpp"
#include "jorvo/files/file_backup.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::campaign {

namespace {

namespace fs = std::filesystem;

constexpr char profile_name[] = "campaign.profile";
constexpr char saves_folder[] = "saves";

// The 48 header bytes plus the 512-byte payload. The reader refuses a file of another length, so a
// change of layout needs a new version as well.
constexpr std::size_t file_size = 560;
constexpr std::size_t header_size = 48;
constexpr std::array<std::uint8_t, 8> magic = {'J', 'R', 'V', 'Q', 'O', 'L', '1', 0};
constexpr std::uint32_t version = 1;
// Header fields.
constexpr std::size_t at_magic = 0;
constexpr std::size_t at_version = 8;
constexpr std::size_t at_header_size = 12;
constexpr std::size_t at_generation = 16;
constexpr std::size_t at_payload_size = 24;
constexpr std::size_t at_payload_crc = 28;
constexpr std::size_t at_bonuses = 32;
constexpr std::size_t at_header_crc = 40;
constexpr std::size_t at_reserved = 44;
// Covers bytes 0 to 39 and so ends right before the stored header checksum at 40. The reserved
// word at 44 lies outside it, which is why the reader tests that word for zero on its own.
constexpr std::size_t header_crc_span = 40;

constexpr char write_failed_line[] = "JORVO_PROFILE error=durable_write_failed\n";

using FileBytes = std::array<std::uint8_t, file_size>;

// CRC-16/X-25 of the bytes.
std::uint16_t crc16_x25(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are taken lowest first, so the polynomial 0x1021 appears bit-reversed as
            // 0x8408.
            crc =
                (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    // The complement is computed as an int, and the cast drops the upper bits again. An empty span
    // gives 0, the complement of 0xFFFF.
    return static_cast<std::uint16_t>(~crc);
}

// Little-endian whatever the host's byte order: bytes 01 02 00 00 read as 0x201 (513).
std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint64_t read_u64(const std::uint8_t* p) { return read_u32(p) | (std::uint64_t{read_u32(p + 4)} << 32); }

void write_u32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void write_u64(std::uint8_t* p, std::uint64_t value) {
    write_u32(p, static_cast<std::uint32_t>(value));
    write_u32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

FileBytes serialize(const Profile& profile) {
    FileBytes bytes{};
    std::copy(magic.begin(), magic.end(), bytes.begin() + at_magic);
    write_u32(bytes.data() + at_version, version);
    write_u32(bytes.data() + at_header_size, header_size);
    write_u64(bytes.data() + at_generation, profile.generation);
    write_u32(bytes.data() + at_payload_size, payload_size);
    std::copy(profile.payload.begin(), profile.payload.end(), bytes.begin() + header_size);
    // The order matters from here on: the payload checksum needs the payload in place, and the
    // header checksum comes last because its 40 bytes include the payload checksum and the
    // bonuses.
    write_u32(bytes.data() + at_payload_crc, crc32(std::span(bytes).subspan(header_size)));
    write_u64(bytes.data() + at_bonuses, profile.selected_bonuses);
    write_u32(bytes.data() + at_header_crc, crc32(std::span(bytes).first(header_crc_span)));
    return bytes;
}

// The profile a file holds, or nothing.
std::optional<Profile> deserialize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream opens at its end, so tellg gives the file's length, and a truncated or longer
    // file is refused before its content is read.
    if (!in || in.tellg() != static_cast<std::streamoff>(file_size)) {
        return std::nullopt;
    }
    FileBytes bytes{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), file_size)) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data();
    // Every field must match before anything is handed out. Generation 0 is refused even with
    // correct checksums, so writers start at 1. The payload is checked twice: by the CRC-32 in the
    // header and by the game's own checksum in its first two bytes.
    if (read_u32(p + at_version) != version || read_u32(p + at_header_size) != header_size ||
        read_u32(p + at_payload_size) != payload_size || !std::equal(magic.begin(), magic.end(), p + at_magic) ||
        read_u32(p + at_reserved) != 0 ||
        read_u32(p + at_header_crc) != crc32(std::span(bytes).first(header_crc_span)) ||
        read_u64(p + at_generation) == 0 ||
        read_u32(p + at_payload_crc) != crc32(std::span(bytes).subspan(header_size)) ||
        !validate_legacy_payload(std::span(bytes).subspan(header_size))) {
        return std::nullopt;
    }
    Profile profile;
    profile.generation = read_u64(p + at_generation);
    profile.selected_bonuses = read_u64(p + at_bonuses);
    std::copy_n(p + header_size, payload_size, profile.payload.begin());
    return profile;
}

// The newest valid profile of the file, its temporary file and its backup;
// on equal generations the earlier of the three.
std::optional<Profile> newest_canonical(const fs::path& path) {
    std::optional<Profile> newest;
    for (const fs::path& candidate :
         {path, jorvo::files::with_suffix(path, ".temp"), jorvo::files::with_suffix(path, ".bak")}) {
        std::optional<Profile> found = deserialize(candidate);
        // Strictly greater, so the first candidate wins a tie. With generations 7, 8 and 6 in the
        // file, the temporary file and the backup, the temporary file's 8 is taken; with 7, 7 and
        // 6 the file itself is.
        if (found && (!newest || found->generation > newest->generation)) {
            newest = found;
        }
    }
    return newest;
}

// Writes the profile through the backup-file writer: the temporary file is
// synced and read back before the previous file is kept as the backup and
// replaced, and the file is read back at the end. True when the profile is
// durably in the file, unchanged.
bool write_profile(const fs::path& path, const Profile& profile) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return false;
    }
    const FileBytes bytes = serialize(profile);
    jorvo::files::BackupOutput stream = jorvo::files::open_output_file_with_backup(path);
    if (!stream.is_open()) {
        return false;
    }
    stream.write(reinterpret_cast<const char*>(bytes.data()), file_size);
    stream.flush();
    // Comparing with the whole profile matters: an intact file of an older generation parses well,
    // yet does not prove that this write arrived.
    const auto holds_profile = [&profile](const fs::path& file) {
        const std::optional<Profile> read_back = deserialize(file);
        return read_back && *read_back == profile;
    };
    return jorvo::files::finalize_output_file_with_backup(path, stream, holds_profile) && holds_profile(path);
}

void report_write_failure() { std::fputs(write_failed_line, stderr); }

// The generation of the next write. It stays at its largest value: a wrap
// to 0 would make a file the reader refuses, and at equal generations the
// file itself is preferred to its temporary file and backup.
std::uint64_t next_generation(std::uint64_t generation) {
    return generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
}

} // namespace

// The checksum with its bytes swapped, which is what a big-endian read of the payload's first two
// bytes gives. A checksum of 0x1234 is stored as 34 12 and returned here as 0x3412.
std::uint16_t legacy_checksum(std::span<const std::uint8_t> bytes) {
    const std::uint16_t crc = crc16_x25(bytes);
    return static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
}

// The size test comes first because the accesses to bytes 0 and 1 and the subspan from 2 rely on
// it.
bool validate_legacy_payload(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != payload_size) {
        return false;
    }
    const std::uint16_t crc = crc16_x25(bytes.subspan(2));
    return bytes[0] == static_cast<std::uint8_t>(crc) && bytes[1] == static_cast<std::uint8_t>(crc >> 8);
}

// Needed after each change to the payload, or validate_legacy_payload refuses it on the next load.
// The sum starts at byte 2, so the old checksum bytes do not influence the new ones.
void update_legacy_checksum(std::span<std::uint8_t, payload_size> payload) {
    const std::uint16_t crc = crc16_x25(std::span<const std::uint8_t>(payload).subspan(2));
    payload[0] = static_cast<std::uint8_t>(crc);
    payload[1] = static_cast<std::uint8_t>(crc >> 8);
}

// ------------------------------------------------------------------ store

Store::Store(const fs::path& folder) : path_(folder / profile_name) {}

// Requires a profile in memory. The dirty mark is set before the attempt and cleared only on
// success, so after a failure the new profile stays in memory and a later flush writes it again
// with the same generation.
bool Store::write() {
    dirty_ = true;
    if (write_profile(path_, *profile_)) {
        dirty_ = false;
        return true;
    }
    report_write_failure();
    return false;
}

// A valid profile on disk wins over the migrated one. With neither, the store stays empty and the
// result is still true. False means that the migrated profile could not be written; it is then
// held in memory as dirty.
bool Store::initialize(std::optional<Profile> migrated) {
    profile_ = newest_canonical(path_);
    if (!profile_ && migrated) {
        profile_ = *migrated;
        // Set here whatever the migrated profile carried, because the reader refuses generation 0.
        profile_->generation = 1;
        return write();
    }
    dirty_ = false;
    return true;
}

// Stores the payload under the next generation and keeps the selected bonuses. The checksum is
// recomputed on a copy, so the caller's first two bytes have no effect.
bool Store::commit(std::span<const std::uint8_t, payload_size> payload) {
    Payload copy;
    std::copy(payload.begin(), payload.end(), copy.begin());
    update_legacy_checksum(copy);
    if (profile_) {
        // An unchanged payload costs no write, unless an earlier write failed and the disk is
        // still behind.
        if (profile_->payload == copy && !dirty_) {
            return true;
        }
        profile_->generation = next_generation(profile_->generation);
        profile_->payload = copy;
    } else {
        profile_ = Profile{1, 0, copy};
    }
    return write();
}

// Continues the generation count instead of starting again at 1; otherwise a leftover backup with
// a higher number would beat the reset profile at the next load. The old selected bonuses are not
// carried over.
bool Store::reset(std::span<const std::uint8_t, payload_size> payload) {
    Profile fresh;
    fresh.generation = profile_ ? next_generation(profile_->generation) : 1;
    std::copy(payload.begin(), payload.end(), fresh.payload.begin());
    update_legacy_checksum(fresh.payload);
    profile_ = fresh;
    return write();
}

// False means either that no profile exists to hold the value or that the write failed; in the
// second case memory already has the new value.
bool Store::set_selected_bonuses(std::uint64_t value) {
    if (!profile_) {
        return false;
    }
    if (profile_->selected_bonuses == value && !dirty_) {
        return true;
    }
    profile_->generation = next_generation(profile_->generation);
    profile_->selected_bonuses = value;
    return write();
}

bool Store::flush() {
    if (!dirty_) {
        return true;
    }
    return persist();
}

// Writes even when nothing is dirty, unlike flush, and reports an empty store as a failure.
bool Store::persist() {
    if (!profile_) {
        report_write_failure();
        return false;
    }
    return write();
}

// Replaces the in-memory profile without writing a file. An adopted generation is lifted to the
// current one if lower: holding 9 and adopting 4 gives 9, so the next commit writes 10 and
// outranks what is on disk. An empty argument empties the store.
void Store::adopt(std::optional<Profile> profile) {
    if (profile_ && profile && profile->generation < profile_->generation) {
        profile->generation = profile_->generation;
    }
    profile_ = profile;
    dirty_ = false;
}

// ----------------------------------------------------------- process-wide

namespace detail {

// The state is created on the first call, and the language makes that first construction
// thread-safe.
Runtime& runtime() {
    static Runtime state;
    return state;
}

thread_local bool level_completion_pending = false;

Payload read_campaign_buffer(const std::uint8_t* rdram) {
    Payload payload;
    for (std::uint32_t k = 0; k < payload_size; ++k) {
        payload[k] = tolvak::read_u8(rdram, campaign_buffer + k);
    }
    return payload;
}

void write_campaign_buffer(std::uint8_t* rdram, const Payload& payload) {
    for (std::uint32_t k = 0; k < payload_size; ++k) {
        tolvak::write_u8(rdram, campaign_buffer + k, payload[k]);
    }
}

} // namespace detail

using detail::runtime;

// The lock is held while the legacy search runs, so discover_legacy must not lock the same mutex.
// The search runs even when a profile file exists, as its result is an argument to the store's own
// initialize.
bool initialize(const fs::path& config_folder) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    state.store = std::make_unique<Store>(config_folder / saves_folder);
    state.fresh_payload.reset();
    state.initializing = false;
    state.installed = false;
    state.apply_pending = false;
    return state.store->initialize(detail::discover_legacy(config_folder));
}

void shutdown() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    // Last chance for a profile whose earlier write failed. The state is dropped afterwards either
    // way, so a second failure loses that change.
    if (state.store && state.store->dirty() && !state.store->persist()) {
        std::fputs("JORVO_PROFILE error=shutdown_retry_failed dirty=1\n", stderr);
        std::fflush(stderr);
    }
    state.store.reset();
    state.fresh_payload.reset();
    state.installed = false;
    state.apply_pending = false;
}

// Works only once the game's default payload has been captured. If the write fails, the two flags
// keep their values although the store already holds the reset profile as dirty.
bool request_reset() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (!state.store || !state.fresh_payload) {
        return false;
    }
    if (!state.store->reset(*state.fresh_payload)) {
        return false;
    }
    // Guest memory still has the old progress, so the new profile counts as not yet installed.
    state.installed = false;
    state.apply_pending = false;
    return true;
}

bool set_selected_bonuses(std::uint64_t value) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    return state.store && state.store->set_selected_bonuses(value);
}

bool installed() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    return state.installed;
}

std::uint64_t selected_bonuses() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    return state.store && state.store->profile() ? state.store->profile()->selected_bonuses : 0;
}

std::uint64_t generation() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    // 0 stands for "no profile", which is unambiguous because a stored profile starts at
    // generation 1.
    return state.store && state.store->profile() ? state.store->profile()->generation : 0;
}

bool dirty() {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    return state.store && state.store->dirty();
}

bool runtime_payload_matches(const std::uint8_t* rdram) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (rdram == nullptr || !state.store || !state.store->profile()) {
        return false;
    }
    // Compares all payload bytes, the two checksum bytes included, so a buffer whose checksum the
    // game has not yet renewed does not match.
    return detail::read_campaign_buffer(rdram) == state.store->profile()->payload;
}

} // namespace jorvo::campaign
