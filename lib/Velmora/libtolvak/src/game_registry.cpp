/*
 * Keeps the table of registered games and tracks which of them have a verified ROM image in the
 * config folder. An offered file is read whole, turned into big-endian order and hashed before it
 * is stored; later reads hash the stored copy again before handing out its bytes. The import pass
 * feeds files from a search folder through the same selection for games still without a valid
 * image. Games and the config folder have to be registered first, since stored paths are built
 * from both. The save type is independent state behind the three permission queries.
 */
#include "game_registry.hpp"

#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/file_backup.hpp"
#include "mod_access.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace tolvak {
namespace {

// Guards the two containers and the id below. It is held for short lookups and copies, not while a
// ROM file is read or hashed.
std::mutex game_roms_mutex;
std::unordered_map<std::u8string, GameEntry> game_roms;
std::unordered_set<std::u8string> valid_game_roms;
// Remembered separately because an unordered_map keeps no insertion order.
std::u8string first_game_id;
// Serialises every read and write of stored ROM files and every rebuild of
// valid_game_roms. Lock order: rom_files_mutex before game_roms_mutex.
std::mutex rom_files_mutex;

std::filesystem::path config_path;
std::filesystem::path rom_search_path;
std::atomic<SaveType> save_type{SaveType::none};

constexpr std::size_t header_name_offset = 0x20;
// The name field ends at 0x20 + 20 = 52, inside the 64 bytes read_whole_file demands, so comparing
// it cannot run past the image.
constexpr std::size_t max_header_name_length = 20;

enum class ReadStatus {
    good,
    open_failed,
    bad_size,
    short_image, // a ROM image's first word, but fewer bytes than expected
    read_failed
};

constexpr std::size_t huge_page_size = 2u << 20;

// A zeroed buffer of `size` bytes for a whole ROM image. A buffer of huge-page
// size or more is advised as huge pages before it is first touched: zeroing
// and filling 32 MiB of small pages costs 8192 page faults, far more than the
// read itself.
std::vector<std::uint8_t> rom_buffer(std::size_t size) {
    std::vector<std::uint8_t> buffer;
    // reserve fixes the storage address without writing to it. The resize below stays within that
    // capacity, so it zeroes the very block that was advised.
    buffer.reserve(size);
    if (size >= huge_page_size) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        // madvise needs a page-aligned start, so the range shrinks to the whole pages inside the
        // buffer. With 4096-byte pages, a begin of 0x1010 gives first = 0x2000, and 2 MiB from
        // there gives last = 0x201000.
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = (begin + size) / page * page;
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    buffer.resize(size);
    return buffer;
}

// An image's first word in each of the three byte orders.
constexpr std::uint8_t big[4] = {0x80, 0x37, 0x12, 0x40};
constexpr std::uint8_t swapped[4] = {0x37, 0x80, 0x40, 0x12};
constexpr std::uint8_t little[4] = {0x40, 0x12, 0x37, 0x80};

bool has_rom_first_word(const std::uint8_t* first) {
    return std::memcmp(first, big, 4) == 0 || std::memcmp(first, swapped, 4) == 0 || std::memcmp(first, little, 4) == 0;
}

// An expected_size of 0 accepts any length that passes the basic checks. `bytes` is replaced only
// on good; any other status leaves it as it was.
ReadStatus read_whole_file(const std::filesystem::path& path, std::uint64_t expected_size,
                           std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        return ReadStatus::open_failed;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return ReadStatus::read_failed;
    }
    const auto usize = static_cast<std::uint64_t>(size);
    // A length divisible by 4 lets either byte-order conversion cover the image without a leftover
    // tail.
    if (usize < 64 || usize % 4 != 0 || (expected_size != 0 && usize != expected_size)) {
        std::uint8_t first[4] = {};
        // Only a file below the expected size can count as cut short: with 32 MiB expected, a 10
        // MiB file starting with a known first word is short_image, while a 40 MiB one is
        // bad_size.
        if (expected_size != 0 && usize < expected_size && usize >= sizeof first) {
            in.seekg(0);
            in.read(reinterpret_cast<char*>(first), sizeof first);
            if (in && has_rom_first_word(first)) {
                return ReadStatus::short_image;
            }
        }
        return ReadStatus::bad_size;
    }
    std::vector<std::uint8_t> buffer = rom_buffer(usize);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(buffer.data()), size);
    // A file that shrank since it was measured fails the read, and one that grew still has a byte
    // to peek. peek also answers eof on an I/O error, which is why bad() is tested after it.
    if (!in || in.peek() != std::ifstream::traits_type::eof() || in.bad()) {
        return ReadStatus::read_failed;
    }
    bytes = std::move(buffer);
    return ReadStatus::good;
}

// Converts a byte-swapped or little-endian image to big-endian in place;
// false when the first word is none of the three orders.
bool convert_to_big_endian(std::vector<std::uint8_t>& rom) {
    // Needs at least four bytes; offer_rom passes only images that read_whole_file accepted.
    const std::uint8_t* first = rom.data();
    if (std::memcmp(first, big, 4) == 0) {
        return true;
    }
    if (std::memcmp(first, swapped, 4) == 0) {
        // Swaps each pair of bytes: 37 80 40 12 becomes 80 37 12 40.
        for (std::size_t i = 0; i + 1 < rom.size(); i += 2) {
            std::swap(rom[i], rom[i + 1]);
        }
        return true;
    }
    if (std::memcmp(first, little, 4) == 0) {
        // Reverses each group of four: 40 12 37 80 becomes 80 37 12 40.
        for (std::size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return true;
    }
    return false;
}

// Depends on byte order, so expected_rom_hash has to be the hash of the big-endian image.
std::uint64_t rom_hash(const std::vector<std::uint8_t>& rom) { return XXH3_64bits(rom.data(), rom.size()); }

std::filesystem::path stored_rom_path(const GameEntry& entry) { return config_path / entry.stored_filename(); }

// Takes game_roms_mutex itself, so a caller must not hold it. Callers do hold rom_files_mutex,
// which keeps the mark in step with the file it describes.
void mark_valid(const std::u8string& game_id, bool valid) {
    std::lock_guard lock(game_roms_mutex);
    if (valid) {
        valid_game_roms.insert(game_id);
    } else {
        valid_game_roms.erase(game_id);
    }
}

// A store the process was killed in (or the machine lost power in) left
// the new image, or the old one's backup copy, under a temporary name of
// the stored image ("<game id>.z64.temp", "<game id>.z64.bak.temp"); no
// store runs before the folder is registered, so every such file is left
// over.
void remove_interrupted_stores() {
    // With the error_code overloads, a folder that is absent or unreadable ends the scan instead
    // of throwing.
    std::error_code error;
    std::filesystem::directory_iterator it(config_path, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Kept apart from `error` so that one entry whose status cannot be read does not stop the
        // loop.
        std::error_code status_error;
        // is_regular_file follows links, so a link to a regular file has to be excluded by its own
        // test.
        if ((name.ends_with(".z64.temp") || name.ends_with(".z64.bak.temp")) && it->is_regular_file(status_error) &&
            !it->is_symlink(status_error)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
            std::fprintf(stderr, "TOLVAK_ROM removed_interrupted_store path=%s\n", it->path().c_str());
        }
    }
}

// Folds ASCII capitals, so "GAME.Z64" passes. The extension only picks candidates; the byte order
// is taken from the image's first word.
bool has_rom_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".z64" || extension == ".n64" || extension == ".v64";
}

} // namespace

// remove_interrupted_stores matches on this suffix, so the two must change together.
std::u8string GameEntry::stored_filename() const { return game_id + u8".z64"; }

// Returns false for an id that is already present and keeps the earlier entry unchanged.
bool register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        kavrun::error_handling::fatal("Game display name was not set.");
    }
    bool inserted;
    {
        std::lock_guard lock(game_roms_mutex);
        inserted = game_roms.try_emplace(entry.game_id, entry).second;
        // A size of 1 right after an insertion means this was the first game, as entries are never
        // removed from the map.
        if (inserted && game_roms.size() == 1) {
            first_game_id = entry.game_id;
        }
    }
    // Runs after game_roms_mutex is released, so the two mutexes are not held together, and a
    // duplicate registration does not reach the mod context.
    if (inserted && !entry.mod_game_id.empty()) {
        std::lock_guard lock(mods::mod_context_mutex);
        mods::mod_context->register_game(entry.mod_game_id);
    }
    return inserted;
}

// Returns a copy, so the caller can go on using the entry after the lock is gone.
std::optional<GameEntry> find_game(const std::u8string& game_id) {
    std::lock_guard lock(game_roms_mutex);
    const auto found = game_roms.find(game_id);
    if (found == game_roms.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<GameEntry> first_registered_game() {
    std::lock_guard lock(game_roms_mutex);
    const auto found = game_roms.find(first_game_id);
    if (found == game_roms.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool check_hash(const std::vector<std::uint8_t>& rom, std::uint64_t expected_hash) {
    return rom_hash(rom) == expected_hash;
}

namespace {

// The caller must hold rom_files_mutex, because this replaces the stored image.
RomSelectResult offer_rom(const std::filesystem::path& path, const std::u8string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return RomSelectResult::unknown_game;
    }

    std::vector<std::uint8_t> rom;
    switch (read_whole_file(path, entry->expected_rom_size, rom)) {
    case ReadStatus::good: break;
    case ReadStatus::bad_size: return RomSelectResult::not_a_rom;
    case ReadStatus::short_image: return RomSelectResult::incomplete;
    case ReadStatus::open_failed:
    case ReadStatus::read_failed: return RomSelectResult::open_failed;
    }
    if (!convert_to_big_endian(rom)) {
        return RomSelectResult::not_a_rom;
    }

    // The image is well formed but not the expected one. The header name tells a different game
    // from another revision of the same game; an empty header_name matches any image and so yields
    // wrong_revision.
    if (rom_hash(rom) != entry->expected_rom_hash) {
        const std::string& name = entry->header_name;
        if (name.size() > max_header_name_length ||
            std::memcmp(rom.data() + header_name_offset, name.data(), name.size()) != 0) {
            return RomSelectResult::wrong_game;
        }
        return RomSelectResult::wrong_revision;
    }

    const std::filesystem::path stored = stored_rom_path(*entry);
    jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(stored);
    if (out.good()) {
        out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    // Finalizing is attempted only when every write succeeded; a failure of either takes the same
    // discard path.
    if (!out.good() || !jorvo::files::finalize_output_file_with_backup(stored, out)) {
        // An image is large: a store that failed, on a full disk say, takes
        // back what it wrote rather than keep the disk full.
        jorvo::files::discard_output_file_with_backup(stored, out);
        std::fprintf(stderr, "TOLVAK_ROM store_failed path=%s reason=%s\n", stored.c_str(),
                     out.error().message().c_str());
        return RomSelectResult::store_failed;
    }
    // Set only once the new file is in place. Each earlier return leaves the game's mark as it
    // was.
    mark_valid(game_id, true);
    return RomSelectResult::stored;
}

} // namespace

const char* rom_select_result_name(RomSelectResult result) {
    switch (result) {
    case RomSelectResult::stored: return "stored";
    case RomSelectResult::open_failed: return "open_failed";
    case RomSelectResult::not_a_rom: return "not_a_rom";
    case RomSelectResult::wrong_game: return "wrong_game";
    case RomSelectResult::revision_not_supported_yet: return "revision_not_supported_yet";
    case RomSelectResult::wrong_revision: return "wrong_revision";
    case RomSelectResult::unknown_game: return "unknown_game";
    case RomSelectResult::store_failed: return "store_failed";
    case RomSelectResult::incomplete: return "incomplete";
    }
    // Reached only by a value outside the enumerators listed above.
    return "unknown";
}

// Holds rom_files_mutex from reading the offered file to marking it valid, so it must not be
// called with that mutex held.
RomSelectResult select_rom(const std::filesystem::path& path, const std::u8string& game_id) {
    std::lock_guard files_lock(rom_files_mutex);
    const RomSelectResult result = offer_rom(path, game_id);
    if (result != RomSelectResult::stored) {
        std::error_code error;
        // Measured again just for the log line, which shows -1 when the size cannot be read.
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        std::fprintf(stderr, "TOLVAK_ROM refused=%s game=%s size=%lld path=%s\n", rom_select_result_name(result),
                     reinterpret_cast<const char*>(game_id.c_str()), error ? -1LL : static_cast<long long>(size),
                     path.c_str());
    }
    return result;
}

// Answers from memory without opening the file: a stored image deleted meanwhile still counts as
// valid until read_stored_rom or check_all_stored_roms looks at it.
bool is_rom_valid(const std::u8string& game_id) {
    std::lock_guard lock(game_roms_mutex);
    return valid_game_roms.contains(game_id);
}

// Takes no lock and leaves the valid set alone; check_all_stored_roms holds rom_files_mutex around
// it. No conversion is needed, as images are stored in big-endian order.
bool check_stored_rom(const GameEntry& entry) {
    std::vector<std::uint8_t> rom;
    return read_whole_file(stored_rom_path(entry), entry.expected_rom_size, rom) == ReadStatus::good &&
           rom_hash(rom) == entry.expected_rom_hash;
}

// An empty vector means failure and cannot be confused with success, since an accepted image has
// at least 64 bytes.
std::vector<std::uint8_t> read_stored_rom(const std::u8string& game_id) {
    std::lock_guard files_lock(rom_files_mutex);
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return {};
    }
    std::vector<std::uint8_t> rom;
    if (read_whole_file(stored_rom_path(*entry), entry->expected_rom_size, rom) == ReadStatus::good &&
        rom_hash(rom) == entry->expected_rom_hash) {
        return rom;
    }
    // The file no longer matches, so the mark is dropped and is_rom_valid stops reporting the
    // game.
    mark_valid(game_id, false);
    return {};
}

void check_all_stored_roms() {
    std::lock_guard files_lock(rom_files_mutex);
    // Works on copies so that hashing whole images does not block lookups on game_roms_mutex.
    std::vector<GameEntry> entries;
    {
        std::lock_guard lock(game_roms_mutex);
        for (const auto& [id, entry] : game_roms) {
            entries.push_back(entry);
        }
    }
    std::unordered_set<std::u8string> valid;
    for (const GameEntry& entry : entries) {
        if (check_stored_rom(entry)) {
            valid.insert(entry.game_id);
        }
    }
    // Replaces the set in one step, so readers see either the old result or the complete new one.
    std::lock_guard lock(game_roms_mutex);
    valid_game_roms = std::move(valid);
}

void import_roms_from_search_path() {
    if (rom_search_path.empty()) {
        return;
    }
    // Copied out because select_rom takes both mutexes; neither may be held during the scan below.
    std::vector<GameEntry> pending;
    {
        std::lock_guard lock(game_roms_mutex);
        for (const auto& [id, entry] : game_roms) {
            if (!valid_game_roms.contains(id)) {
                pending.push_back(entry);
            }
        }
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(rom_search_path, ec);
    for (; !ec && it != std::filesystem::directory_iterator() && !pending.empty(); it.increment(ec)) {
        const std::filesystem::directory_entry& file = *it;
        if (!has_rom_extension(file.path())) {
            continue;
        }
        std::error_code file_ec;
        if (!file.is_regular_file(file_ec) || file_ec) {
            continue;
        }
        const std::uintmax_t size = file.file_size(file_ec);
        if (file_ec) {
            continue;
        }
        // The size test spares a full read and a refusal in the log for files that cannot match.
        // One file is offered to each pending game, and erase returns the next game to try.
        for (auto game = pending.begin(); game != pending.end();) {
            if ((game->expected_rom_size == 0 || game->expected_rom_size == size) &&
                select_rom(file.path(), game->game_id) == RomSelectResult::stored) {
                game = pending.erase(game);
            } else {
                ++game;
            }
        }
    }
}

void register_config_path(std::filesystem::path path) {
    // Must be set before the cleanup, which scans this folder.
    config_path = std::move(path);
    remove_interrupted_stores();
}

std::filesystem::path get_config_path() { return config_path; }

void register_rom_search_path(std::filesystem::path path) { rom_search_path = std::move(path); }

// Relaxed order is enough, because no other data is published through this value.
void set_save_type(SaveType type) { save_type.store(type, std::memory_order_relaxed); }

SaveType get_save_type() { return save_type.load(std::memory_order_relaxed); }

bool eeprom_allowed() {
    // Loaded once so that all the comparisons see the same value.
    const SaveType type = get_save_type();
    return type == SaveType::eeprom_4k || type == SaveType::eeprom_16k || type == SaveType::allow_all;
}

bool sram_allowed() {
    const SaveType type = get_save_type();
    return type == SaveType::sram || type == SaveType::allow_all;
}

bool flashram_allowed() {
    const SaveType type = get_save_type();
    return type == SaveType::flashram || type == SaveType::allow_all;
}

} // namespace tolvak
