// The demo level's record (demo/level.h) as the program's test builds log
// it: "name=value" for every field in the record's order, counts in decimal
// and floats with every digit that tells them apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo/level.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {

inline std::string level_record_text(const std::uint8_t* rdram) {
    struct Field {
        const char* name;
        int kind;
    };
#define JORVO_LEVEL_FIELD(id, text, kind) Field{#text, kind},
    static constexpr Field fields[] = {DEMO_LEVEL_FIELDS(JORVO_LEVEL_FIELD)};
#undef JORVO_LEVEL_FIELD
    std::string line;
    for (std::uint32_t i = 0; i < std::size(fields); ++i) {
        const std::uint32_t word = tolvak::read_u32(rdram, DEMO_LEVEL_RECORD + 4 * i);
        char text[64];
        if (fields[i].kind == DEMO_LEVEL_FLOAT) {
            float value = 0.0f;
            std::memcpy(&value, &word, sizeof value);
            std::snprintf(text, sizeof text, "%s%s=%.9g", line.empty() ? "" : " ", fields[i].name,
                          static_cast<double>(value));
        } else {
            std::snprintf(text, sizeof text, "%s%s=%u", line.empty() ? "" : " ", fields[i].name, word);
        }
        line += text;
    }
    return line;
}

} // namespace jorvo::test
