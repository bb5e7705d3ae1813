/*
 * Unpacks the compilation kit and provides the path, checksum and removal helpers of a module
 * build. extract() accepts an archive only if its hash matches, then takes each entry through
 * name, type and size checks before anything of that entry is written. checksum() reads a module
 * in bounded chunks to form its receipt, and clear_tree() lists a folder before removing it from
 * the bottom up. Failures are thrown, so an interrupted extract() or clear_tree() leaves a partly
 * filled or partly emptied folder behind.
 */
#include "jorvo/local_aot/kit.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jorvo/files/file_io.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "libtolvak/zip_reader.hpp"

namespace fs = std::filesystem;

namespace jorvo::local_aot {
namespace {

// Limits the sum of the sizes that the entries declare, not each entry alone.
constexpr std::uint64_t kMaxKitSize = 2'147'483'648; // 2 GiB unpacked
constexpr std::size_t kMaxKitEntries = 100'000;

// Closes the file on each way out of the extraction loop, including a throw after the open.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Refuses absolute names such as "/etc/x" and names with a colon. "." and ".." are not covered
// here; extract() looks for them component by component.
bool unsafe_name(const fs::path& relative, const std::string& generic) {
    return generic.empty() || relative.has_root_directory() || relative.has_root_name() ||
           generic.find(':') != std::string::npos;
}

// Folds only A to Z and leaves other bytes alone, independent of the locale. "Compiler/Zig" and
// "compiler/zig" thus count as the same kit path.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

// Looks only at the last component of the path, which is why extract() calls it for each folder on
// the way down.
void regular(const fs::path& path) {
    if (fs::is_symlink(fs::symlink_status(path))) {
        throw std::runtime_error("Local compilation cache contains a symbolic link");
    }
}

// u8string() yields char8_t characters, which std::string does not accept directly, so they are
// copied one by one.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

ToolDirectory::ToolDirectory(const fs::path& directory) {
    // O_NOFOLLOW refuses a link in the last component, and O_CLOEXEC keeps the descriptor out of
    // the tools that the build starts.
    descriptor_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw std::runtime_error("Cannot open the native setup directory (error " + std::to_string(errno) + ")");
    }
    // Uses the real pid instead of "self": a child tool given this path would resolve "self" to
    // its own descriptor table, where this descriptor is closed.
    path_ = fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(descriptor_);
    struct stat opened {};
    struct stat seen {};
    // Device and inode together identify a directory, so equal pairs prove that the /proc path
    // leads to the opened one. Without a usable /proc the stat fails and setup stops here.
    if (::fstat(descriptor_, &opened) != 0 || ::stat(path_.c_str(), &seen) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw std::runtime_error("Native setup requires access to its own /proc file descriptors");
    }
}

ToolDirectory::~ToolDirectory() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void extract(const fs::path& tools, Progress& progress, std::span<const std::uint8_t> archive_bytes,
             std::string_view identity) {
    // Done before the archive is parsed, so the reader only sees bytes that match the expected
    // identity.
    if (Sha256::digest(archive_bytes) != identity) {
        throw std::runtime_error("The offline compilation kit checksum does not match this build");
    }
    tolvak::ZipReader::OpenResult opened = tolvak::ZipReader::OpenResult::NotZip;
    const tolvak::ZipReader archive(archive_bytes, opened);
    if (opened != tolvak::ZipReader::OpenResult::Good) {
        throw std::runtime_error("The offline compilation kit is missing or damaged");
    }
    const std::size_t count = archive.entry_count();
    if (count > kMaxKitEntries) {
        throw std::runtime_error("Invalid compilation kit inventory");
    }

    std::uint64_t unpacked = 0;
    std::unordered_set<std::string> seen;
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < count; ++index) {
        progress.check();

        const std::optional<std::string> stored_name = archive.entry_name(index);
        const std::optional<std::uint64_t> size = archive.entry_size(index);
        const std::optional<std::uint32_t> attributes = archive.external_attributes(index);
        if (!stored_name || !size || !attributes) {
            throw std::runtime_error("Invalid compilation kit entry");
        }

        const std::string& name = *stored_name;
        const fs::path relative(name);
        const std::string generic = relative.generic_string();
        if (name.empty() || unsafe_name(relative, generic)) {
            throw std::runtime_error("Unsafe compilation kit path");
        }
        if (!seen.insert(lower_ascii(generic)).second) {
            throw std::runtime_error("Duplicate compilation kit path");
        }
        for (const auto& component : relative) {
            if (component == "." || component == "..") {
                throw std::runtime_error("Unsafe compilation kit path");
            }
        }
        // The upper 16 bits of the attributes hold the Unix mode, and its top four bits the file
        // type. A link with mode 0120777 gives 0xA1FF0000, which shifts down to 0xA.
        if ((*attributes >> 28) == 0xA) {
            throw std::runtime_error("Compilation kit must not contain symbolic links");
        }
        // Compares with the room left, because unpacked + size could wrap around. With
        // 2'000'000'000 bytes already counted, an entry may declare at most 147'483'648.
        if (*size > kMaxKitSize - unpacked) {
            throw std::runtime_error("Compilation kit entry is too large");
        }
        unpacked += *size;

        const fs::path target = tools / relative;
        // Every folder between "tools" and the target is checked, not only
        // the last one, so nothing is written through a link.
        fs::path folder = tools;
        const fs::path parent = relative.parent_path();
        for (const auto& component : parent) {
            if (component.empty()) {
                continue;
            }
            folder /= component;
            regular(folder);
        }
        // Comes after the checks above, since create_directories would pass through an existing
        // link.
        fs::create_directories(target.parent_path());
        regular(target);

        // Zip archives mark a folder by a trailing slash in the entry's name.
        const bool is_directory = !name.empty() && name.back() == '/';
        if (is_directory) {
            fs::create_directory(target);
            continue;
        }
        // clear() keeps the capacity, so the buffer is reused from entry to entry. Each file is
        // held in memory whole before its target is opened.
        bytes.clear();
        const bool complete = archive.extract(index, [&bytes](std::span<const std::uint8_t> piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        });
        if (!complete) {
            throw std::runtime_error("Cannot unpack offline compilation kit");
        }
        Descriptor out;
        out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.fd < 0 || !jorvo::files::write_all(out.fd, bytes.data(), bytes.size())) {
            throw std::runtime_error("Cannot write offline compilation kit: " + utf8(target));
        }
        // These files are started as programs, so the owner's execute bit is added to whatever
        // mode the umask left: 0644 becomes 0744. The mask drops the file type bits, which are no
        // part of a mode for fchmod.
        if (generic == "compiler/zig" || *relative.begin() == "generators") {
            struct stat written {};
            if (::fstat(out.fd, &written) != 0 || ::fchmod(out.fd, (written.st_mode & 07777) | S_IXUSR) != 0) {
                throw std::runtime_error("Cannot write offline compilation kit: " + utf8(target));
            }
        }
        if (index % 100 == 0) {
            progress.report("Preparing offline tools", static_cast<std::uint32_t>(index),
                            static_cast<std::uint32_t>(count), true);
        }
    }
}

std::string checksum(const fs::path& module, std::string_view identity) {
    regular(module);
    std::error_code error;
    const auto status = fs::status(module, error);
    // On an error file_size returns the largest possible value, so it fails the limit as well as
    // the error test.
    if (!fs::is_regular_file(status) || fs::file_size(module, error) > kMaxModuleSize || error) {
        throw std::runtime_error("Native module has an invalid file type or size");
    }
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(module.c_str(), "rbe"), &std::fclose);
    if (!file) {
        throw std::runtime_error("Cannot read locally compiled module");
    }
    Sha256 sha;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> chunk(65'536);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        count += got;
        // The file may grow after the size check, so the limit is applied again to the bytes
        // really read; the receipt carries this count.
        if (count > kMaxModuleSize) {
            throw std::runtime_error("Native module exceeds the cache size limit");
        }
        sha.update(chunk.data(), got);
        // fread returns 0 both at the end and on a read error, and only feof tells them apart. A
        // file of 70,000 bytes gives 65,536, then 4,464, then 0.
        if (got == 0) {
            if (!std::feof(file.get())) {
                throw std::runtime_error("Cannot verify locally compiled module");
            }
            break;
        }
    }
    return std::string(identity) + ":" + std::to_string(count) + ":" + sha.finish();
}

// A missing folder counts as already cleared. Passing check as false lets a caller clean up after
// a cancellation without being stopped by it again.
void clear_tree(const fs::path& folder, Progress& progress, bool check) {
    regular(folder);
    const auto status = fs::symlink_status(folder);
    if (!fs::exists(status)) {
        return;
    }
    if (!fs::is_directory(status)) {
        throw std::runtime_error("Invalid local compilation staging directory");
    }
    // The iterator does not descend into a linked folder: the link itself is
    // recorded and removed, its target left alone.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path());
        progress.pulse(false, check);
    }
    // The listing puts a folder before its contents, so going backwards empties each folder before
    // removing it: "a", "a/b", "a/b/c" are removed as "a/b/c", "a/b", "a".
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        fs::remove(*it);
        progress.pulse(false, check);
    }
    fs::remove(folder);
}

} // namespace jorvo::local_aot
