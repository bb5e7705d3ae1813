/*
 * Creates, finds and removes the archive of enhanced textures in the cache folder. prepare_pack
 * first asks find_prepared_pack for a usable archive, which accepts a matching receipt or else
 * hashes the whole file. If there is none, write_pack decodes the ROM's tiles, reconstructs them
 * in parallel tasks and adds them to a zip, whose size and hash must then equal those of the
 * release. The overloads without a ReleaseIdentity pass on the built-in one. A stop request
 * surfaces as PreparationCancelled.
 */
#include "jorvo/textures/texture_pack.hpp"

#include <xxhash.h>

#include <cinttypes>
#include <cstring>
#include <optional>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo/textures/texture_native.hpp"
#include "jorvo/textures/texture_reconstruction.hpp"
#include "libtolvak/rom_digest.hpp"
#include "zip_writer.hpp"

namespace jorvo::textures {

namespace fs = std::filesystem;

namespace {

// Files to delete once coordinate-v5.xpk is ready; the list holds a v6 name beside the lower ones.
// The link check, has_pack_cache and remove_pack_cache walk the same list, so a name added here is
// covered by them too.
constexpr const char* older_generations[] = {"coordinate-v2.xpk", "coordinate-v3.xpk", "coordinate-v4.xpk",
                                             "coordinate-v6.xpk"};
// Bounds the reconstructions in flight, and with them the memory they hold: write_pack waits for
// the oldest as soon as a fourth is queued.
constexpr std::size_t pending_limit = 4;
constexpr std::size_t progress_step = 64;
// 8 GiB, the limit handed to write_atomic_stream and the largest file digest_file will read.
constexpr std::uint64_t largest_archive = 8'589'934'592;
constexpr std::size_t chunk_size = 65'536;
// Leaves the object and its textures array open; write_pack appends the entries and closes both
// with "]}".
constexpr const char* database_opening =
    "{\"configuration\":{\"autoPath\":\"xelu\",\"configurationVersion\":3,\"hashVersion\":6,"
    "\"defaultOperation\":\"stream\",\"defaultShift\":\"half\"},\"textures\":[";

fs::path archive_folder(const fs::path& base) { return base / "cache" / "textures"; }

// Comparing the size first avoids hashing input that cannot match.
void check_release_rom(std::span<const std::uint8_t> rom, const ReleaseIdentity& release) {
    if (rom.size() != tolvak::supported_rom_size || XXH3_64bits(rom.data(), rom.size()) != release.rom_xxh3) {
        throw std::runtime_error("Reconstruction requires the validated JORVO North America revision 0 ROM");
    }
}

void stop_if_requested(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw PreparationCancelled();
    }
}

std::string key_text(std::uint64_t key) {
    // Sixteen digits and the terminator. Leading zeros keep the length fixed, which the name check
    // in remove_pack_cache relies on.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, key);
    return text;
}

void delete_older_generations(const fs::path& base) {
    for (const char* name : older_generations) {
        std::error_code error;
        fs::remove(archive_folder(base) / name, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("Cannot remove an older texture archive", archive_folder(base) / name, error);
        }
    }
}

// A missing path counts as removed. fs::remove does not descend into folders, so a folder that
// still has contents is an error.
void remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("Cannot remove texture storage", path, error);
    }
}

} // namespace

void write_pack(std::span<const std::uint8_t> rom, std::FILE* out, const PackProgress& progress, std::stop_token stop) {
    write_pack(rom, out, progress, std::move(stop), release_identity());
}

// Tiles are decoded and listed in the order they are visited, and only the reconstruction runs in
// parallel. Entries are written in queue order, so the archive does not depend on which task
// finishes first; prepare_pack needs that, since it compares the result with a fixed hash. The
// function checks the tile count but not the archive's own hash.
void write_pack(std::span<const std::uint8_t> rom, std::FILE* out, const PackProgress& progress, std::stop_token stop,
                const ReleaseIdentity& release) {
    check_release_rom(rom, release);
    if (out == nullptr) {
        throw std::runtime_error("Reconstruction requires an owned seekable output");
    }
    stop_if_requested(stop);
    std::optional<ZipWriter> zip;
    try {
        zip.emplace(out);
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot create reconstruction archive");
    }
    // The entries' time is a fixed DOS date (1980-01-01 00:00), the same in
    // every time zone.

    std::string database = database_opening;
    // Maps each tile hash already taken to the hash of its decoded pixels.
    std::map<std::uint64_t, std::uint64_t> seen;
    std::size_t count = 0;
    // Destroying a pending future waits for its task: no task outlives the
    // call, also when it ends by an exception.
    std::deque<std::pair<std::string, std::future<std::vector<std::uint8_t>>>> pending;

    const auto write_oldest = [&] {
        stop_if_requested(stop);
        // Waits for the oldest task and rethrows whatever it threw. The pair stays in the queue
        // until its name has been used for the entry.
        std::vector<std::uint8_t> dds = pending.front().second.get();
        try {
            zip->add(pending.front().first, dds);
        } catch (const std::exception&) {
            throw std::runtime_error("Cannot write reconstruction archive texture");
        }
        pending.pop_front();
    };

    visit_bank_tiles(
        rom,
        [&](NativeTile&& tile) {
            stop_if_requested(stop);
            Image image = decode_native(tile);
            const std::uint64_t pixels = XXH3_64bits(image.pixels.data(), image.pixels.size());
            const auto [where, inserted] = seen.emplace(tile.hash, pixels);
            // A repeated tile with equal pixels is skipped. Equal keys with different pixels would
            // leave one replacement standing for two images, so that ends the run.
            if (!inserted) {
                if (where->second != pixels) {
                    throw std::runtime_error("Conflicting original texture identity");
                }
                return;
            }
            const std::string key = key_text(tile.hash);
            if (count++ != 0) {
                database += ',';
            }
            // The path leaves out the ".dds" that the archive entry's name carries.
            database +=
                "{\"hashes\":{\"xelu\":\"" + key + "\"},\"path\":\"" + key + "\",\"preserveOriginalAlpha\":true}";
            // The image is moved into the task, which thus owns its pixels and does not refer to
            // locals of this callback. The async policy starts the work at once instead of
            // deferring it to get().
            pending.emplace_back(key + ".dds", std::async(std::launch::async, [decoded = std::move(image)] {
                                     return make_dds(reconstruct_material(decoded));
                                 }));
            if (pending.size() == pending_limit) {
                write_oldest();
            }
            // The number counts queued tiles, three of which are still waiting to be written at
            // this point.
            if (count % progress_step == 0) {
                std::fprintf(stderr, "JORVO_TEXTURE_RECONSTRUCTION prepared=%zu\n", count);
                if (progress) {
                    progress(count);
                }
            }
        },
        stop, CartridgeIdentity{rom.size(), release.rom_xxh3});
    // Up to three entries remain after the last tile and must be written before the index.
    while (!pending.empty()) {
        write_oldest();
    }
    // A bank that yields fewer or more distinct tiles than the release lists must not pass as a
    // complete archive.
    if (count != release.texture_count) {
        throw std::runtime_error("Prepared texture archive has incomplete native coverage");
    }
    database += "]}";
    try {
        // The index comes last because its text is complete only after the last tile.
        zip->add("xelu.json", std::span(reinterpret_cast<const std::uint8_t*>(database.data()), database.size()));
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot write reconstruction archive texture");
    }
    try {
        zip->finish();
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot finalize reconstruction archive");
    }
    if (progress) {
        progress(count);
    }
}

fs::path prepare_pack(std::span<const std::uint8_t> rom, const fs::path& base, const PackProgress& progress,
                      std::stop_token stop, const VerifyProgress& verify_progress) {
    return prepare_pack(rom, base, progress, std::move(stop), verify_progress, release_identity());
}

// The ROM is checked even when a finished archive exists, and the cache paths are checked before
// anything is read or written there. Other generations are deleted only after a v5 archive has
// been found or recorded, so a failed or cancelled run does not reach that step.
fs::path prepare_pack(std::span<const std::uint8_t> rom, const fs::path& base, const PackProgress& progress,
                      std::stop_token stop, const VerifyProgress& verify_progress, const ReleaseIdentity& release) {
    check_release_rom(rom, release);
    validate_cache_path(base);
    stop_if_requested(stop);
    if (fs::path found = find_prepared_pack(base, stop, verify_progress, release); !found.empty()) {
        std::fprintf(stderr, "JORVO_TEXTURE_RECONSTRUCTION revision=5 cache=verified result=ready\n");
        delete_older_generations(base);
        return found;
    }
    std::fprintf(stderr, "JORVO_TEXTURE_RECONSTRUCTION revision=5 preparing=geometry-materials\n");
    if (progress) {
        progress(0);
    }
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
    const fs::path archive = pack_path(base);
    // The callback writes the archive and reads it back through the same stream. It throws on a
    // mismatch, so the receipt below is reached only with an archive of the right size and hash.
    const files::AtomicWriteResult written = files::write_atomic_stream(archive, largest_archive, [&](std::FILE* file) {
        write_pack(rom, file, progress, stop, release);
        // A C stream needs a flush or a seek between writing and reading; the seek also moves back
        // to the first byte.
        if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
            throw std::runtime_error("Cannot verify reconstruction archive before publication");
        }
        XXH3_state_t* state = XXH3_createState();
        if (state == nullptr) {
            throw std::bad_alloc();
        }
        XXH3_64bits_reset(state);
        std::vector<char> chunk(chunk_size);
        length = 0;
        for (;;) {
            const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file);
            if (read == 0) {
                break;
            }
            if (stop.stop_requested()) {
                XXH3_freeState(state);
                throw PreparationCancelled();
            }
            length += read;
            XXH3_64bits_update(state, chunk.data(), read);
        }
        digest = XXH3_64bits_digest(state);
        XXH3_freeState(state);
        // fread returns 0 at the end and on failure alike, so the stream's error flag has to tell
        // them apart.
        if (std::ferror(file) != 0) {
            throw std::runtime_error("Cannot read completed reconstruction archive");
        }
        if (length != release.archive_size || digest != release.archive_xxh3) {
            throw std::runtime_error("Generated reconstruction archive does not match the verified release identity");
        }
    });
    if (!written.durable) {
        std::fprintf(stderr, "JORVO_TEXTURE_RECONSTRUCTION %s\n", written.warning.c_str());
    }
    // The identity is taken from the file at its final path, because it contains that file's inode
    // and times. If the file is gone by then, the text is empty and recording throws.
    record_pack_installation(base, pack_file_identity(archive, release), release);
    std::fprintf(stderr,
                 "JORVO_TEXTURE_RECONSTRUCTION revision=5 bytes=%llu hash=%016llx cache=published result=ready\n",
                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(digest));
    delete_older_generations(base);
    return archive;
}

// validate_pack_location already insists on folders and regular files for the current paths. This
// adds the other generations, for which only a link is refused; a missing path passes.
void validate_cache_path(const fs::path& base) {
    validate_pack_location(base);
    std::vector<fs::path> paths = {base / "cache", archive_folder(base), pack_path(base)};
    for (const char* name : older_generations) {
        paths.push_back(archive_folder(base) / name);
    }
    for (const fs::path& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("Cannot inspect texture storage", path, error);
        }
        if (status.type() == fs::file_type::symlink) {
            throw std::runtime_error("Enhanced texture storage must not be a symbolic link");
        }
    }
}

// True for any listed generation, whatever its size or contents, so it does not mean that the
// archive can be used. fs::status follows links, unlike the checks above.
bool has_pack_cache(const fs::path& base) {
    std::vector<fs::path> paths = {pack_path(base)};
    for (const char* name : older_generations) {
        paths.push_back(archive_folder(base) / name);
    }
    for (const fs::path& path : paths) {
        std::error_code error;
        if (fs::is_regular_file(fs::status(path, error)) && !error) {
            return true;
        }
    }
    return false;
}

bool has_prepared_pack(const fs::path& base) { return has_prepared_pack(base, release_identity()); }

// A quick test that reads no contents: a damaged file of the right size still passes.
// find_prepared_pack gives the reliable answer.
bool has_prepared_pack(const fs::path& base, const ReleaseIdentity& release) {
    std::error_code error;
    if (!fs::is_regular_file(fs::status(pack_path(base), error)) || error) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(pack_path(base), error);
    return !error && size == release.archive_size;
}

// Returns the size and hash, or {0, 0} if the file cannot be opened or read or is larger than the
// limit. Cancellation throws instead, so it cannot be mistaken for a bad archive.
std::pair<std::uint64_t, std::uint64_t> digest_file(const fs::path& file, std::stop_token stop,
                                                    const VerifyProgress& progress) {
    // Opening at the end lets tellg report the size; it returns -1 on failure, which the check
    // below catches.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        return {0, 0};
    }
    const std::streamoff end = in.tellg();
    if (end < 0 || static_cast<std::uint64_t>(end) > largest_archive) {
        return {0, 0};
    }
    const auto size = static_cast<std::uint64_t>(end);
    in.seekg(0);
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr) {
        throw std::bad_alloc();
    }
    // Frees the hash state on each way out, including a throw from the stop check or the progress
    // callback.
    struct Release {
        XXH3_state_t* state;
        ~Release() { XXH3_freeState(state); }
    } release{state};
    XXH3_64bits_reset(state);
    if (progress) {
        progress(0, static_cast<std::size_t>(size));
    }
    std::vector<char> chunk(chunk_size);
    std::uint64_t done = 0;
    std::uint64_t percent = 0;
    bool reported_empty = false;
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto read = static_cast<std::size_t>(in.gcount());
        if (read == 0) {
            break;
        }
        stop_if_requested(stop);
        XXH3_64bits_update(state, chunk.data(), read);
        done += read;
        if (!progress) {
            continue;
        }
        if (size != 0) {
            // Progress is reported only when the whole percentage changes. For 10,000,000 bytes
            // the first chunk of 65,536 still gives 0 and is silent, while the second gives 1 and
            // is reported.
            const std::uint64_t now = done * 100 / size;
            if (now != percent) {
                percent = now;
                progress(static_cast<std::size_t>(done), static_cast<std::size_t>(size));
            }
        } else if (!reported_empty) {
            reported_empty = true;
            progress(static_cast<std::size_t>(done), 0);
        }
    }
    // The loop also ends when a read fails; only a clean end of file makes the hash valid.
    if (!in.eof() || in.bad()) {
        return {0, 0};
    }
    return {size, XXH3_64bits_digest(state)};
}

fs::path find_prepared_pack(const fs::path& base, std::stop_token stop, const VerifyProgress& progress) {
    return find_prepared_pack(base, std::move(stop), progress, release_identity());
}

// Returns an empty path when the archive is missing or wrong and leaves the file in place;
// prepare_pack then builds a new one. A full hash is needed only when the receipt does not match,
// and success writes a new receipt.
fs::path find_prepared_pack(const fs::path& base, std::stop_token stop, const VerifyProgress& progress,
                            const ReleaseIdentity& release) {
    stop_if_requested(stop);
    validate_cache_path(base);
    if (!installed_pack(base, release).empty()) {
        std::fprintf(stderr, "JORVO_TEXTURE_ARCHIVE validation=cached archive_bytes_read=0\n");
        return pack_path(base);
    }
    // Taken before hashing on purpose: record_pack_installation compares it with the file's state
    // afterwards, so a file altered during the read gets no receipt.
    const std::string identity = pack_file_identity(pack_path(base), release);
    if (identity.empty()) {
        return {};
    }
    const auto [size, digest] = digest_file(pack_path(base), stop, progress);
    if (size != release.archive_size || digest != release.archive_xxh3) {
        return {};
    }
    stop_if_requested(stop);
    record_pack_installation(base, identity, release);
    std::fprintf(stderr, "JORVO_TEXTURE_ARCHIVE validation=complete archive_bytes_read=%llu\n",
                 static_cast<unsigned long long>(size));
    return pack_path(base);
}

void remove_pack_cache(const fs::path& base) {
    validate_cache_path(base);
    // The receipt goes first. If a later removal fails, the archive left behind has no receipt and
    // must be hashed again before use.
    remove_file(pack_receipt_path(base));
    remove_file(pack_path(base));
    for (const char* name : older_generations) {
        remove_file(archive_folder(base) / name);
    }
    const fs::path legacy = base / "cache" / "textures-coordinate-v1";
    std::error_code error;
    const fs::file_status status = fs::symlink_status(legacy, error);
    if (status.type() == fs::file_type::symlink) {
        throw std::runtime_error("Legacy texture storage must not be a symbolic link");
    }
    // A status that could not be read has type none and is treated like a missing folder.
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return;
    }
    // Deletes only files that prove to belong to the cache by name, signature and stored key;
    // others are skipped and stay.
    for (const fs::directory_entry& entry : fs::directory_iterator(legacy)) {
        if (entry.is_symlink() || !entry.is_regular_file()) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        // The name must be 16 lowercase hex digits and ".jvt", 20 characters in all, so the first
        // character that is not a hex digit has to be the dot at index 16.
        if (name.size() != 20 || !name.ends_with(".jvt") || name.find_first_not_of("0123456789abcdef") != 16) {
            continue;
        }
        unsigned char header[16] = {};
        std::ifstream in(entry.path(), std::ios::binary);
        in.read(reinterpret_cast<char*>(header), sizeof header);
        const bool complete = in.gcount() == static_cast<std::streamsize>(sizeof header);
        in.close();
        static constexpr unsigned char signature[8] = {'J', 'O', 'R', 'V', 'O', 'T', 'X', 0x01};
        if (!complete || std::memcmp(header, signature, 8) != 0) {
            continue;
        }
        // Bytes 8 to 15 of the header hold the key in the machine's byte order. It must spell the
        // file's own name, so a renamed file is kept.
        std::uint64_t key = 0;
        std::memcpy(&key, header + 8, 8);
        if (key_text(key) + ".jvt" == name) {
            remove_file(entry.path());
        }
    }
    // Files that were skipped keep the folder alive.
    if (fs::is_empty(legacy)) {
        remove_file(legacy);
    }
}

} // namespace jorvo::textures
