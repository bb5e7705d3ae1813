#pragma once

// Content digests of the profiler's report files: every report (startup
// document, journal, trace, summary) is written through a HashingOutput
// placed in front of its file's stream buffer, so that the writer ends with
// the byte count and SHA-256 of exactly what the file accepted; finishing
// reads the files back and compares them with verifyContent.
//
// A writer's protocol:
//   1. open the file (jorvo::files::ExclusiveFile for a temporary that is
//      published afterwards),
//   2. HashingOutput hashing(&file); std::ostream out(&hashing);
//   3. write the whole content through `out`,
//   4. out.flush(), note whether `out` shows any error, close the file,
//   5. written = no stream error and the close succeeded,
//   6. digest = {hashing.bytes(), hashing.hash().hex(), written}.

#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>

#include "jorvo/checksum/sha256.hpp"

namespace XELU::ProfilerDetail {

// The outcome of writing one file. New: 0 bytes, empty text, not written.
struct ContentDigest {
    std::uint64_t bytes = 0;
    std::string sha256; // 64 lower-case hexadecimal digits
    bool written = false;
};

// A running SHA-256 (FIPS 180-4) whose digest can be read at any time.
class Sha256 {
public:
    void update(const void* data, std::size_t size) {
        hash_.update(data, size);
        length_ += size;
    }

    // Compresses one 64-byte block into the state (the bytes fed by update
    // are compressed this way as blocks fill).
    void block(const std::uint8_t* data) { hash_.block(data); }

    // The digest of the bytes fed so far; the running hash is unchanged, so
    // it may be read again, and more bytes fed, afterwards.
    std::string hex() const {
        jorvo::Sha256 copy = hash_;
        return copy.finish();
    }

    std::uint64_t length() const noexcept { return length_; }

private:
    jorvo::Sha256 hash_;
    std::uint64_t length_ = 0;
};

// A stream buffer in front of another (not owned, never flushed or closed
// by this one): every write is passed on first, and the bytes the target
// accepted are hashed and counted, in order. No buffering of its own.
class HashingOutput : public std::streambuf {
public:
    explicit HashingOutput(std::streambuf* target) : target_(target) {}

    const Sha256& hash() const noexcept { return hash_; }
    std::uint64_t bytes() const noexcept { return hash_.length(); }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    std::streambuf* target_;
    Sha256 hash_;
};

// True when the digest says written and the file at `path` holds exactly its
// bytes, unchanged while it was read (size and modification time). Never
// throws for file errors: every problem answers false.
bool verifyContent(const std::filesystem::path& path, const ContentDigest& digest);

// Test hook, process-wide: called by verifyContent after each piece it read,
// with the bytes read so far (nullptr: none).
using VerifyPieceObserver = void (*)(const std::filesystem::path& path, std::uint64_t read);
void setVerifyPieceObserver(VerifyPieceObserver observer);

} // namespace XELU::ProfilerDetail
