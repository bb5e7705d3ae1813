/*
 * Gives access to a whole file through a private copy in memory rather than a mapping of the file
 * itself, so later changes to the file do not show in data(). open() takes the size, fills
 * anonymous memory and stores it in mapped only once complete; MAP_FAILED there is the closed
 * state that isOpen() and close() test. After a successful open the descriptor is held until
 * close(), which the destructor also calls.
 */
#include "xelu/common/mapped_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace XELU {

MappedFile::MappedFile() : mapped(MAP_FAILED) {}

MappedFile::MappedFile(const std::filesystem::path& path) : MappedFile() { open(path); }

MappedFile::~MappedFile() { close(); }

bool MappedFile::open(const std::filesystem::path& path) {
    close();

    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        fprintf(stderr, "open for %s failed with error %s.\n", path.c_str(), strerror(errno));
        return false;
    }

    const off_t end = lseek(fd, 0, SEEK_END);
    if (end == off_t(-1)) {
        fprintf(stderr, "lseek failed with error %s.\n", strerror(errno));
        close();
        return false;
    }

    const uint64_t size = uint64_t(end);
    // mmap rejects a length of 0, so opening an empty file fails here.
    void* memory = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        fprintf(stderr, "mmap failed with error %s.\n", strerror(errno));
        close();
        return false;
    }

    // The size taken above is the snapshot: a file that shrinks while it
    // is read fails, one that grows is cut at that size.
    uint64_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked for, so each pass resumes at done.
        const ssize_t count = pread(fd, static_cast<uint8_t*>(memory) + done, size_t(size - done), off_t(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            const char* reason = (count == 0) ? "unexpected end of file" : strerror(errno);
            fprintf(stderr, "read for %s failed with error %s.\n", path.c_str(), reason);
            // close() unmaps only what mapped holds, and this buffer is not stored there yet.
            munmap(memory, size_t(size));
            close();
            return false;
        }
        done += uint64_t(count);
    }

    mprotect(memory, size_t(size), PROT_READ);
    mapped = memory;
    mappedSize = size;
    return true;
}

bool MappedFile::isOpen() const { return mapped != MAP_FAILED; }

const uint8_t* MappedFile::data() const { return isOpen() ? static_cast<const uint8_t*>(mapped) : nullptr; }

uint64_t MappedFile::size() const { return mappedSize; }

void MappedFile::close() {
    if (mapped != MAP_FAILED) {
        // munmap needs the length, so mappedSize is cleared only afterwards.
        munmap(mapped, size_t(mappedSize));
        mapped = MAP_FAILED;
    }
    mappedSize = 0;
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace XELU
