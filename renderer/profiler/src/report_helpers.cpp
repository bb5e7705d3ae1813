/*
 * Supports writing profiler reports as text and JSON. A stream buffer gathers bytes until a line
 * feed completes a record, then hands the whole record to the target and charges its size to a
 * byte budget. The remaining functions are independent of it and of each other: they escape
 * strings, format integers, count draw events, interpolate percentiles and write small JSON
 * fragments to a stream the caller supplies.
 */
#include "xelu/profiler/report_helpers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace XELU {

RecordLimitedOutput::RecordLimitedOutput(std::streambuf* target, std::uint64_t budget, std::size_t reserve)
        : target_(target), remaining_(budget) {
    pending_.reserve(reserve);
}

// The budget is charged only after the target took the full record; a short write leaves both the
// pending bytes and the budget as they were.
bool RecordLimitedOutput::passRecord() {
    const auto size = static_cast<std::streamsize>(pending_.size());
    if (target_->sputn(pending_.data(), size) < size) {
        return false;
    }
    remaining_ -= pending_.size();
    pending_.clear();
    return true;
}

// Splits the input after each line feed, so one call can pass several records. With 10 bytes of
// budget, "abcd\nefghijk\n" passes the first 5 bytes, leaving 5; the next chunk of 8 does not fit,
// so 5 is returned, and an ostream takes that short count as failure.
std::streamsize RecordLimitedOutput::xsputn(const char* data, std::streamsize count) {
    std::streamsize taken = 0;
    while (taken < count) {
        const char* start = data + taken;
        const auto left = static_cast<std::size_t>(count - taken);
        const void* lineFeed = std::memchr(start, '\n', left);
        const std::size_t chunk = lineFeed != nullptr ? static_cast<const char*>(lineFeed) - start + 1 : left;
        if (pending_.size() > remaining_ || pending_.size() + chunk > remaining_ ||
            pending_.size() + chunk > MaximumRecordBytes) {
            break;
        }
        pending_.append(start, chunk);
        if (lineFeed != nullptr && !passRecord()) {
            break;
        }
        taken += static_cast<std::streamsize>(chunk);
    }
    return taken;
}

RecordLimitedOutput::int_type RecordLimitedOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    // Tests with >= because one more byte is about to be added.
    if (pending_.size() >= MaximumRecordBytes || pending_.size() >= remaining_) {
        return traits_type::eof();
    }
    const char byte = traits_type::to_char_type(c);
    pending_.push_back(byte);
    if (byte == '\n' && !passRecord()) {
        return traits_type::eof();
    }
    return c;
}

// Flushes the target only: an unfinished record stays in pending_ until its line feed arrives.
int RecordLimitedOutput::sync() { return target_->pubsync(); }

std::string jsonEscape(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in multibyte UTF-8, fail the < 0x20 test and
        // are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x08: escaped += "\\b"; break;
        case 0x09: escaped += "\\t"; break;
        case 0x0A: escaped += "\\n"; break;
        case 0x0C: escaped += "\\f"; break;
        case 0x0D: escaped += "\\r"; break;
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        default:
            if (byte < 0x20) {
                escaped += "\\u00";
                escaped += hex[byte >> 4];
                escaped += hex[byte & 0xF];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

void appendTraceInteger(std::string& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // cannot run out of room.
    char digits[20];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

std::uint64_t omittedTraceEvents(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers) {
    if (state.passiveRing || state.keepDrawEvents) {
        return 0;
    }
    std::uint64_t omitted = 0;
    for (const ThreadBuffer* buffer : buffers) {
        // Acquire keeps the event reads below from moving ahead of the count that bounds them.
        const std::uint64_t count = buffer->retainedCount.load(std::memory_order_acquire);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (std::strncmp(buffer->retainedEvent(i).name, "GPU.Draw.", 9) == 0) {
                ++omitted;
            }
        }
    }
    return omitted;
}

// Takes a copy because it sorts. The fraction must lie in 0 to 1, or the indexes leave the array.
// For 10, 20, 30, 40 and 0.5 the position is 1.5, halfway between 20 and 30, giving 25.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double position = static_cast<double>(values.size() - 1) * fraction;
    const auto low = static_cast<std::size_t>(std::floor(position));
    const auto high = static_cast<std::size_t>(std::ceil(position));
    const double weight = position - static_cast<double>(low);
    return (1 - weight) * values[low] + weight * values[high];
}

void writePhaseTiming(std::ostream& out, const PhaseTiming& phase) {
    out << "{\"name\":\"" << phase.name << "\",\"wall_ns\":" << (phase.wallEnd - phase.wallStart)
        << ",\"caller_cpu_ns\":";
    // A zero start or an end before the start gives null, keeping an unusable reading distinct
    // from a measured 0.
    if (phase.cpuStart == 0 || phase.cpuEnd < phase.cpuStart) {
        out << "null";
    } else {
        out << (phase.cpuEnd - phase.cpuStart);
    }
    out << '}';
}

// Writes a bare member without separators, so the caller supplies the enclosing object and commas.
void writeOutputDigest(std::ostream& out, std::string_view member, const ProfilerDetail::ContentDigest& digest) {
    out << '"' << member << "\":{\"bytes\":" << digest.bytes << ",\"sha256\":\"" << digest.sha256
        << "\",\"written\":" << (digest.written ? "true" : "false") << '}';
}

} // namespace XELU
