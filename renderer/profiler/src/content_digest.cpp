/*
 * Hashes bytes on their way into an output and later checks whether a file still holds the content
 * a digest describes. HashingOutput forwards to its target and hashes what the target accepted.
 * verifyContent compares the size, reads the file in pieces and compares the hash at the end. An
 * observer shared by the whole process, kept in an atomic, hears of each piece read.
 */
#include "xelu/profiler/content_digest.hpp"

#include <array>
#include <atomic>
#include <fstream>
#include <system_error>
#include <vector>

namespace XELU::ProfilerDetail {
namespace {

std::atomic<VerifyPieceObserver> pieceObserver{nullptr};

} // namespace

void setVerifyPieceObserver(VerifyPieceObserver observer) { pieceObserver.store(observer, std::memory_order_release); }

std::streamsize HashingOutput::xsputn(const char* data, std::streamsize count) {
    const std::streamsize accepted = target_->sputn(data, count);
    // After a partial write, say 3 of 10 bytes, just those 3 are hashed, so hash and target stay
    // in step.
    if (accepted > 0) {
        hash_.update(data, static_cast<std::size_t>(accepted));
    }
    return accepted;
}

HashingOutput::int_type HashingOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Nothing to write; 0 differs from eof and therefore reports success.
        return 0;
    }
    // Straight into the target's put area when it has room, else through
    // its overflow.
    const int_type result = target_->sputc(traits_type::to_char_type(c));
    if (!traits_type::eq_int_type(result, traits_type::eof())) {
        const char byte = traits_type::to_char_type(c);
        hash_.update(&byte, 1);
    }
    return result;
}

int HashingOutput::sync() { return target_->pubsync(); }

bool verifyContent(const std::filesystem::path& path, const ContentDigest& digest) {
    if (!digest.written) {
        return false;
    }
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size != digest.bytes) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    Sha256 hash;
    std::vector<char> piece(65'536);
    std::uint64_t left = digest.bytes;
    while (left > 0) {
        // A file of 70,000 bytes is read as 65,536 and then 4,464.
        const std::size_t take = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
        in.read(piece.data(), static_cast<std::streamsize>(take));
        if (in.fail() || in.bad()) {
            return false;
        }
        hash.update(piece.data(), take);
        left -= take;
        if (const VerifyPieceObserver observer = pieceObserver.load(std::memory_order_acquire)) {
            observer(path, digest.bytes - left);
        }
    }
    // Bytes beyond the expected size mean the file grew after the size check.
    if (in.peek() != std::ifstream::traits_type::eof() || in.bad()) {
        return false;
    }
    // A changed time means the file was written to during the reading, so the hash may mix two
    // states.
    const auto modifiedAfter = std::filesystem::last_write_time(path, error);
    if (error || modifiedAfter != modified) {
        return false;
    }
    return hash.hex() == digest.sha256;
}

} // namespace XELU::ProfilerDetail
