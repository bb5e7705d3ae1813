// The game's prompt and tutorial texts rewritten with the current labels.
#include <stdexcept>
#include <utility>

#include "jorvo/game_records/rom_metadata.hpp"
#include "prompt_state.hpp"

namespace jorvo::input_prompts {
namespace {

// The standard offset basis and prime of 64-bit FNV-1a. The stored tutorial identities depend on
// both.
constexpr std::uint64_t fnv_offset_basis = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001B3ull;

// Counts the space and all control bytes below it. Without the cast, bytes from 0x80 up would be
// negative where char is signed, and accented letters would pass as whitespace.
bool whitespace(char byte) { return static_cast<unsigned char>(byte) <= 0x20; }

// The labels a replacement is built from: one field, or two joined by "/".
using Field = std::string Labels::*;
// A row takes its pattern from the ROM text numbered by prompt, or from literal when prompt is -1.
// The fields are member pointers, so one constant table serves any Labels value.
struct Replacement {
    int prompt; // the ROM prompt text, or -1 for the literal
    const char* literal;
    Field first;
    Field second; // null: the first alone
};

// The game's names of the controls, longer names before the shorter ones
// they contain: pairs of C-button and D-pad directions, single directions,
// four sets of A, B, Z, L and R, Start, the C buttons, the D-pad, the stick.
constexpr std::array<Replacement, 54> replacements{{
    {0, nullptr, &Labels::c_up, &Labels::c_down},
    {1, nullptr, &Labels::c_up, &Labels::c_down},
    {2, nullptr, &Labels::c_left, &Labels::c_right},
    {3, nullptr, &Labels::dpad_up, &Labels::dpad_down},
    {4, nullptr, &Labels::dpad_left, &Labels::dpad_right},
    {5, nullptr, &Labels::dpad_up, &Labels::dpad_down},
    {6, nullptr, &Labels::dpad_left, &Labels::dpad_right},
    {7, nullptr, &Labels::c_left, &Labels::c_right},
    {8, nullptr, &Labels::c_up, &Labels::c_down},
    {9, nullptr, &Labels::c_left, &Labels::c_right},
    {-1, "Auf/Ab C-Tasten", &Labels::c_up, &Labels::c_down},
    {10, nullptr, &Labels::c_up, nullptr},
    {11, nullptr, &Labels::c_down, nullptr},
    {12, nullptr, &Labels::c_left, nullptr},
    {13, nullptr, &Labels::c_right, nullptr},
    {14, nullptr, &Labels::c_up, nullptr},
    {15, nullptr, &Labels::c_up, nullptr},
    {16, nullptr, &Labels::c_down, nullptr},
    {17, nullptr, &Labels::c_left, nullptr},
    {18, nullptr, &Labels::c_right, nullptr},
    {19, nullptr, &Labels::c_up, nullptr},
    {20, nullptr, &Labels::c_down, nullptr},
    {21, nullptr, &Labels::c_left, nullptr},
    {22, nullptr, &Labels::c_right, nullptr},
    {23, nullptr, &Labels::dpad_up, nullptr},
    {24, nullptr, &Labels::dpad_down, nullptr},
    {25, nullptr, &Labels::dpad_left, nullptr},
    {26, nullptr, &Labels::dpad_right, nullptr},
    {27, nullptr, &Labels::a, nullptr},
    {28, nullptr, &Labels::b, nullptr},
    {29, nullptr, &Labels::z, nullptr},
    {30, nullptr, &Labels::l, nullptr},
    {31, nullptr, &Labels::r, nullptr},
    {32, nullptr, &Labels::a, nullptr},
    {33, nullptr, &Labels::b, nullptr},
    {-1, "Bouton Z", &Labels::z, nullptr},
    {34, nullptr, &Labels::l, nullptr},
    {35, nullptr, &Labels::r, nullptr},
    {36, nullptr, &Labels::a, nullptr},
    {37, nullptr, &Labels::b, nullptr},
    {38, nullptr, &Labels::z, nullptr},
    {39, nullptr, &Labels::l, nullptr},
    {40, nullptr, &Labels::r, nullptr},
    {41, nullptr, &Labels::a, nullptr},
    {42, nullptr, &Labels::b, nullptr},
    {43, nullptr, &Labels::z, nullptr},
    {44, nullptr, &Labels::l, nullptr},
    {45, nullptr, &Labels::r, nullptr},
    {46, nullptr, &Labels::start, nullptr},
    {47, nullptr, &Labels::c_buttons, nullptr},
    {48, nullptr, &Labels::c_buttons, nullptr},
    {49, nullptr, &Labels::c_buttons, nullptr},
    {50, nullptr, &Labels::dpad, nullptr},
    {51, nullptr, &Labels::movement, nullptr},
}};
// One more than the highest prompt number in the table. rewrite checks the span against it once
// and then indexes without a check, so a row with a higher number needs this raised too.
constexpr std::size_t replaced_prompts = 52;

// Builds the whole sentence anew from the labels; nothing of the source text's wording or line
// breaks is kept.
std::string tutorial_text(Tutorial tutorial, const Labels& labels) {
    switch (tutorial) {
    case Tutorial::speed: return "Use " + labels.move_vertical + " to adjust speed.";
    case Tutorial::strafe: return "Use " + labels.move_horizontal + " to strafe.";
    case Tutorial::speed_and_strafe:
        return "Use " + labels.move_vertical + " to adjust speed. Use " + labels.move_horizontal + " to strafe.";
    case Tutorial::night_vision:
        return "Press " + labels.xray + " to switch night vision on or off. You can also use the gadget wheel.";
    case Tutorial::xray:
        return "Press " + labels.xray + " to switch X-ray vision on or off. You can also use the gadget wheel.";
    }
    // Reached only by a value outside the five enumerators.
    return {};
}

} // namespace

// The identities are all different, so the order does not affect which tutorial is found. Two
// identities may lead to the same tutorial.
const std::array<TutorialIdentity, 8> release_tutorials{{
    {0xF508A64C2A77B260ull, Tutorial::speed},
    {0xF3F684480438C54Full, Tutorial::speed},
    {0x8B2C038CD4D5ED40ull, Tutorial::strafe},
    {0x38C58182F4A2A83Bull, Tutorial::strafe},
    {0x25C387630304AF1Full, Tutorial::speed_and_strafe},
    {0xEF30168A5BA48BE3ull, Tutorial::speed_and_strafe},
    {0x77A385CB344E9FD2ull, Tutorial::night_vision},
    {0x1E892F9FB895EAEFull, Tutorial::xray},
}};

// Turns each inner run of whitespace into one space and drops it at both ends, so "  Press\n\nA "
// becomes "Press A". Line breaks therefore do not affect a tutorial's identity.
std::string normalize_prompt_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool dropped = false;
    for (const char byte : text) {
        if (whitespace(byte)) {
            dropped = true;
            continue;
        }
        // The space is written only when another visible byte follows, which is why a trailing run
        // leaves nothing. The empty test does the same for a leading run.
        if (dropped && !out.empty()) {
            out += ' ';
        }
        dropped = false;
        out += byte;
    }
    return out;
}

// Hashes the normalized text, so a change to the whitespace rules would invalidate the stored
// identities.
std::uint64_t tutorial_identity(std::string_view text) {
    std::uint64_t hash = fnv_offset_basis;
    for (const char byte : normalize_prompt_whitespace(text)) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
        // hash. The XOR comes before the multiplication, as FNV-1a requires.
        hash ^= static_cast<unsigned char>(byte);
        hash *= fnv_prime;
    }
    return hash;
}

// Only the ends of text are trimmed: whitespace inside it must match exactly, and an expected
// string that itself starts or ends with whitespace never matches.
bool trimmed_equals(std::string_view text, std::string_view expected) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && whitespace(text[begin])) {
        begin++;
    }
    while (end > begin && whitespace(text[end - 1])) {
        end--;
    }
    return text.substr(begin, end - begin) == expected;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view replacement) {
    // An empty pattern is found at every position, so the loop below would never end.
    if (pattern.empty()) {
        return;
    }
    std::size_t at = text.find(pattern);
    while (at != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again: "A" becomes "LAlt" once, and the search goes on at offset 4.
        at = text.find(pattern, at + replacement.size());
    }
}

// A known tutorial is replaced as a whole and returns early; any other text goes through the table
// row by row, each row working on the result of the one before. A text without a matching name
// comes back unchanged.
std::string rewrite(std::string_view source, const Labels& labels, std::span<const TutorialIdentity> tutorials,
                    std::span<const std::string> prompts) {
    const std::uint64_t identity = tutorial_identity(source);
    for (const TutorialIdentity& tutorial : tutorials) {
        if (tutorial.identity == identity) {
            return tutorial_text(tutorial.tutorial, labels);
        }
    }
    // Tested after the tutorials, so a tutorial match succeeds even with an empty prompts span.
    if (prompts.size() < replaced_prompts) {
        throw std::invalid_argument("Prompt rewriting needs the ROM's prompt texts");
    }
    std::string text(source);
    // The table's order must be kept: if a short name ran first, it would break up a longer name
    // containing it, and the row for the longer one would no longer match.
    for (const Replacement& row : replacements) {
        const std::string_view pattern = row.prompt < 0
                                             ? std::string_view(row.literal)
                                             : std::string_view(prompts[static_cast<std::size_t>(row.prompt)]);
        const std::string& first = labels.*row.first;
        // With c_up as "I" and c_down as "K", a paired row inserts "I/K" and a single c_up row
        // just "I".
        replace_all(text, pattern, row.second == nullptr ? first : first + "/" + labels.*row.second);
    }
    return text;
}

// Looks for a tutorial first, so that the ROM metadata is read only for other texts. The empty
// tutorial list passed on keeps the table form from searching the identities again.
std::string rewrite(std::string_view source, const Labels& labels) {
    const std::uint64_t identity = tutorial_identity(source);
    for (const TutorialIdentity& tutorial : release_tutorials) {
        if (tutorial.identity == identity) {
            return tutorial_text(tutorial.tutorial, labels);
        }
    }
    return rewrite(source, labels, {}, rom::metadata()->prompts);
}

} // namespace jorvo::input_prompts
