/*
 * Turns performance categories into fixed lowercase words and stores event names in fixed-size
 * form. copyEventName measures a name, passes it through validUTF8 with NUL disallowed, and only
 * then copies it. A refused name leaves the event with an empty name, never a truncated one.
 */
#include "xelu/profiler/event.hpp"

#include <cstring>

namespace XELU {

const char* categoryName(PerformanceCategory category) {
    switch (category) {
    case PerformanceCategory::Frame: return "frame";
    case PerformanceCategory::Cpu: return "cpu";
    case PerformanceCategory::Gpu: return "gpu";
    case PerformanceCategory::Wait: return "wait";
    case PerformanceCategory::Pacing: return "pacing";
    case PerformanceCategory::Upload: return "upload";
    case PerformanceCategory::Compile: return "compile";
    case PerformanceCategory::Io: return "io";
    case PerformanceCategory::Counter: return "counter";
    }
    // No default case above, so a compiler's switch warning can point out a category without a
    // word; values outside the enumeration end here.
    return "unknown";
}

bool validUTF8(std::string_view text, bool nulAllowed) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead == 0 && !nulAllowed) {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0; // overlong below U+0800
            } else if (lead == 0xED) {
                high = 0x9F; // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90; // overlong below U+10000
            } else if (lead == 0xF4) {
                high = 0x8F; // above U+10FFFF
            }
        } else {
            return false;
        }
        // Checked before any continuation byte is read, so a sequence cut off at the end is
        // refused: E2 82 has 2 bytes left where 3 are needed.
        if (size - i < length) {
            return false;
        }
        // Only the second byte has a narrowed range: E0 80 80 fails because 80 is below A0.
        if (bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void copyEventName(Event& event, const char* name) {
    event.name[0] = '\0';
    if (name == nullptr) {
        return;
    }
    // Never reads past the 80th byte of a longer name.
    const std::size_t length = ::strnlen(name, EventNameCapacity);
    // A length equal to the capacity means no terminator was found within it, which would leave no
    // room for the one written below.
    if (length == 0 || length >= EventNameCapacity || !validUTF8({name, length}, false)) {
        return;
    }
    std::memcpy(event.name, name, length);
    event.name[length] = '\0';
}

} // namespace XELU
