/*
 * Turns a ROM image into a loaded native module, reusing a cached one when its receipt still
 * matches and building one otherwise. Control runs from the ROM check through the installation
 * lock and the cache test to unpacking, compiling, committing and loading. The cache folder, named
 * after the kit identity, holds the module, its receipt, the lock and the last copied compiler
 * log, while "pending" and "tools" exist just for the length of a build. The caller supplies the
 * host's part as callbacks in Installation, and failures end in a queued prompt and a false
 * result, not in an exception derived from std::exception.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <tolvakui/runtime/prompt.hpp>
#include <tolvakui/runtime/ui_queues.hpp>

#include "jorvo/local_aot/prepare.hpp"
#include "jorvo/local_aot/build.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "jorvo/files/advisory_lock.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/file_io.hpp"
#include "libtolvak/rom_digest.hpp"

namespace fs = std::filesystem;

namespace jorvo::local_aot {
namespace {

// Counted in bytes and including the final line feed; a receipt above this size is treated as
// unusable and leads to a rebuild.
constexpr std::uintmax_t kMaxReceiptSize = 256;

// Serialises threads of this process, whereas LockFile keeps other processes out of the same cache
// folder.
std::mutex preparation_mutex;

// A lock's failure as its messages give it: the system's error number, or
// the file library's own text (something that is no file at the name).
std::string described(const std::error_code& error) {
    if (error.category() == std::generic_category()) {
        return "error " + std::to_string(error.value());
    }
    return error.message();
}

// The native setup's lock: a second preparation of the same installation is
// refused while one runs.
class LockFile {
public:
    // Each failed outcome throws, so a LockFile that exists is one whose lock was obtained.
    explicit LockFile(const fs::path& path) : lock_(path, 0600) {
        using Outcome = files::AdvisoryLock::Outcome;
        if (lock_.outcome() == Outcome::in_use) {
            throw std::runtime_error("Another Jorvo instance is preparing this installation");
        }
        if (lock_.outcome() == Outcome::open_failed) {
            throw std::runtime_error("Cannot open the native setup lock (" + described(lock_.error()) +
                                     "). Check that the game folder is writable:\n" + utf8(path));
        }
        if (lock_.outcome() == Outcome::lock_failed) {
            throw std::runtime_error("Cannot lock native setup files (" + described(lock_.error()) + ")");
        }
    }

private:
    files::AdvisoryLock lock_;
};

// Whole milliseconds, rounded down: 2,500,000 ns gives 2.
long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return static_cast<long long>(nanoseconds / 1'000'000);
}

// The link itself is examined, not its target, so a dangling symbolic link still counts as
// existing.
bool exists_here(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// False for a missing file, a symbolic link, another file type or a failed query; a file of
// exactly the limit passes. The error_code overloads turn file system errors into a plain false.
bool regular_file_within(const fs::path& path, std::uintmax_t limit) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) {
        return false;
    }
    const auto size = fs::file_size(path, error);
    return !error && size <= limit;
}

// Writes a cache file through the atomic writer; a directory entry that
// could not be synced is reported, the file itself is in place.
template <typename Write>
void commit_durably(const fs::path& path, Write&& write) {
    // The callback does the writing and may throw; a non-durable result is merely printed, so the
    // caller carries on.
    const jorvo::files::AtomicWriteResult result = write();
    if (!result.durable) {
        std::fprintf(stderr, "Local module: %s: %s\n", path.c_str(), result.warning.c_str());
    }
}

// The receipt's first line, or nothing when the file holds more than that
// line and its line feed.
std::optional<std::string> receipt_line(const fs::path& receipt) {
    std::ifstream file(receipt, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Read in binary, so the bytes are compared as stored. "abc" and "abc\n" both yield "abc",
    // while "abc\n\n" and "a\nb" yield nothing.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || text.size() > kMaxReceiptSize) {
        return std::nullopt;
    }
    const auto end = text.find('\n');
    if (end == std::string::npos) {
        return text;
    }
    // A line feed at index 3 of a 4-byte text is the last byte, since 3 + 1 == 4; any byte after
    // it makes the receipt unusable.
    if (end + 1 != text.size()) {
        return std::nullopt;
    }
    return text.substr(0, end);
}

// The receipt's first field: the kit's identity, followed for a game that no
// mod can reach by the form its functions were compiled in, so that a module
// built one way is rebuilt, not loaded, when the game is prepared the other.
std::string receipt_identity(const Installation& installation) {
    std::string identity(installation.kit_identity);
    // With the identity "k1", an inlinable build uses "k1+no-mods" and a replaceable one plain
    // "k1". Both share the cache folder named "k1", so this key is what tells their modules apart.
    if (installation.game_functions == GameFunctions::inlinable) {
        identity += "+no-mods";
    }
    return identity;
}

// The tests look for this result text on stderr, so its wording has to change together with them.
void log_result(const char* result, std::chrono::steady_clock::time_point start) {
    std::fprintf(stderr, "JORVO_LOCAL_AOT result=%s elapsed_ms=%lld\n", result, elapsed_ms(start));
    std::fflush(stderr);
}

// Moves the staged module into the cache, then writes its receipt line.
void commit_module(const fs::path& staged_module, const fs::path& module, const fs::path& receipt,
                   const std::string& line) {
    // The module is in place, synced with its directory entry,
    // before its receipt is written the same way: a stop or a power
    // cut in between leaves a receipt that does not match, and the
    // next start rebuilds; a receipt never names a module that is
    // not on disk.
    regular(staged_module);
    regular(module);
    commit_durably(module, [&] {
        return jorvo::files::write_atomic_stream(module, kMaxModuleSize, [&](std::FILE* out) {
            std::ifstream in(staged_module, std::ios::binary);
            char buffer[1 << 16];
            // The final short read sets the stream's fail state but still delivers bytes, which is
            // why gcount is tested too. A 100,000-byte module arrives as 65,536 and then 34,464
            // bytes; the next read delivers none and ends the loop.
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                const auto count = static_cast<std::size_t>(in.gcount());
                if (std::fwrite(buffer, 1, count, out) != count) {
                    throw std::runtime_error("Cannot save local compilation module");
                }
            }
            if (in.bad()) {
                throw std::runtime_error("Cannot read the compiled module");
            }
        });
    });
    fs::remove(staged_module);
    regular(receipt);
    // receipt_line strips this line feed again before the comparison.
    const std::string receipt_text = line + '\n';
    commit_durably(receipt, [&] {
        return jorvo::files::write_atomic(
            receipt, std::span(reinterpret_cast<const std::uint8_t*>(receipt_text.data()), receipt_text.size()));
    });
}

} // namespace

// Returns true once a module is loaded, and false after a cancel or a reported failure. The
// process mutex is held throughout, so a second caller waits and then normally finds the module
// loaded.
bool prepare(std::span<const std::uint8_t> rom, const Installation& installation) {
    std::lock_guard guard(preparation_mutex);
    const auto start = std::chrono::steady_clock::now();
    const fs::path config = installation.config_folder;
    const std::string identity(installation.kit_identity);
    const std::string receipt_key = receipt_identity(installation);

    // Both are declared outside the try block so that they outlive it: the handlers can close the
    // progress prompt, and the installation lock stays held until the function returns.
    std::optional<Progress> progress;
    std::optional<LockFile> lock;
    try {
        // The size is compared first, so an image of the wrong length is refused without being
        // hashed.
        if (rom.size() != tolvak::supported_rom_size || Sha256::digest(rom) != installation.rom_sha256) {
            throw std::runtime_error("The ROM does not match JORVO North America revision 0");
        }
        if (installation.is_loaded()) {
            return true;
        }
        installation.initialize_rom(rom);

        // canonical() needs an existing config folder and throws without one. It resolves links in
        // that folder's path; the components appended after it are not resolved.
        const fs::path cache = fs::canonical(config) / "cache" / "local-aot" / identity;
        fs::path prefix;
        // Passes each leading part of the path to regular(), for /a/b first "/", then "/a", then
        // "/a/b", before any folder is created.
        for (const auto& component : cache) {
            prefix /= component;
            regular(prefix);
        }
        regular(cache);
        fs::create_directories(cache);

        // Taken after create_directories because the lock file lives inside the cache, and before
        // any look at leftovers, so that a running build's folders are not mistaken for
        // interrupted ones.
        lock.emplace(cache / "install.lock");

        const fs::path pending = cache / "pending";
        const fs::path tools = cache / "tools";
        const fs::path module = cache / "game.so";
        const fs::path receipt = cache / "receipt.txt";
        const fs::path log = cache / "compiler.log";

        // Either folder found while holding the lock is left from a build that did not finish its
        // cleanup. This separate Progress ends with the block, so its prompt is closed before the
        // cached module is tried.
        if (exists_here(pending) || exists_here(tools)) {
            Progress leftovers;
            leftovers.report("Removing interrupted setup files", 0, 0, true);
            clear_tree(pending, leftovers, true);
            clear_tree(tools, leftovers, true);
        }

        regular(receipt);
        regular(module);
        if (exists_here(module) && exists_here(receipt) && regular_file_within(module, kMaxModuleSize) &&
            regular_file_within(receipt, kMaxReceiptSize)) {
            const auto line = receipt_line(receipt);
            // The checksum covers the module together with the receipt key, so a changed file or
            // another build form fails to match. Loading comes last, after the match, and a
            // refusal falls through to a rebuild.
            if (line && *line == checksum(module, receipt_key) && installation.load(module, true)) {
                installation.register_sections();
                log_result("cached", start);
                return true;
            }
        }

        // Created only here, so that a start from the cache queues no setup prompt of its own.
        progress.emplace();
        for (const fs::path& path : {module, receipt}) {
            regular(path);
            // A folder or other special entry at either name stops the setup before the long build
            // begins.
            if (exists_here(path) && !fs::is_regular_file(fs::symlink_status(path))) {
                throw std::runtime_error("The local module cache contains an unexpected file type");
            }
        }
        regular(log);

        try {
            regular(tools);
            fs::create_directories(tools);
            regular(pending);
            fs::create_directories(pending);

            progress->report("Preparing offline tools", 0, 0, true);
            extract(tools, *progress, installation.kit, identity);
            compile(tools, pending, rom, *progress, installation.game_functions);

            progress->check();
            const fs::path staged_module = pending / "game.so";
            // Computed on the staged file, ahead of the copy, so the receipt describes the
            // compiled bytes and not whatever ends up at the final name.
            const std::string line = checksum(staged_module, receipt_key);
            // A trial load with keep set to false: a module the host refuses never reaches the
            // cache. The load that is kept happens later, from the final path.
            if (!installation.load(staged_module, false)) {
                throw std::runtime_error("Locally compiled module failed compatibility validation");
            }

            commit_module(staged_module, module, receipt, line);

            // A cancel noticed from here on still returns false, but the module and receipt are
            // already saved, so the next preparation can take the cached path.
            progress->report("Removing temporary setup files", 0, 0, true);
            clear_tree(pending, *progress, true);
            clear_tree(tools, *progress, true);
            if (!installation.load(module, true)) {
                throw std::runtime_error("Locally compiled module failed compatibility validation");
            }
            log_result("compiled", start);
        } catch (...) {
            // The error_code form keeps a failed removal from replacing the exception being
            // handled.
            std::error_code ignored;
            fs::remove(pending / "input.z64", ignored);
            // Copied out before "pending" is cleared, because the log lies inside it and the
            // failure prompt names the copy in the cache folder.
            if (fs::is_regular_file(fs::symlink_status(pending / "compiler.log", ignored))) {
                // Errors are ignored: the log only helps a report.
                jorvo::files::copy_file(
                    pending / "compiler.log", log,
                    {.target = jorvo::files::WriteTarget::replace_file, .follow_source_link = false, .mode = 0600});
            }
            try {
                // Checking is off during this cleanup: the cancel flag stays set, so a check would
                // throw again at once and leave the folders behind.
                progress->report("Removing temporary setup files", 0, 0, false);
                clear_tree(pending, *progress, false);
                clear_tree(tools, *progress, false);
            } catch (const std::exception& cleanup) {
                std::fprintf(stderr, "Local AOT cleanup: %s\n", cleanup.what());
                std::fflush(stderr);
            }
            // Rethrows the build's own exception; a cleanup error caught above has only been
            // printed.
            throw;
        }

        progress.reset();
        installation.register_sections();
        return true;
    } catch (const Cancelled&) {
        progress.reset();
        std::fputs("JORVO_LOCAL_AOT result=cancelled\n", stderr);
        std::fflush(stderr);
        return false;
    } catch (const std::exception& failure) {
        // Queues the closing of the progress prompt before the failure prompt is queued. In the
        // reverse order the closing action would take down the failure prompt.
        progress.reset();
        std::fprintf(stderr, "Local AOT: %s\n", failure.what());
        std::fflush(stderr);
        // Put together again from the config folder because the cache path is local to the try
        // block.
        const fs::path shown_log = config / "cache" / "local-aot" / identity / "compiler.log";
        std::string text = "Native code setup did not finish. No existing game data was changed.\n\n";
        text += failure.what();
        text += "\n\nCompiler log (if available):\n";
        text += utf8(shown_log);
        tolvakui::queue_ui_action([text = std::move(text)](const tolvakui::UiLock& lock) {
            tolvakui::open_info_prompt_locked(
                lock, "Native code setup failed", text, "OK", [] {}, tolvakui::ButtonStyle::Danger);
        });
        return false;
    }
}

} // namespace jorvo::local_aot
