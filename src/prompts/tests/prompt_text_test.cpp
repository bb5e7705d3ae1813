// The rewriting of the game's prompt and tutorial texts: the small text
// functions' edge cases, and rewrites, identities, whitespace and trimmed
// comparisons over a corpus against a Python model of the same rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "prompt_state.hpp"

namespace jorvo::input_prompts {
namespace {

using namespace std::string_literals;

// Pins byte-level rules of the text helpers with literal expectations, so these cases hold without
// the Python model that the corpus test below compares against.
TEST(PromptText, WhitespaceTrimmingAndReplacingFollowTheirEdgeCases) {
    // The control byte \x01 counts as whitespace: together with the spaces around it, it shrinks
    // to the single space between "stick" and "now".
    EXPECT_EQ(normalize_prompt_whitespace(" \tUse\t  the\nstick \x01 now\r\n"), "Use the stick now");
    // The last \xE9 is a lone byte, not valid UTF-8, and must still come through. A comparison on
    // signed char would see it as negative, below the space, and drop it.
    EXPECT_EQ(normalize_prompt_whitespace("\xC3\xA9t\xE9"), "\xC3\xA9t\xE9") << "bytes over 0x7F are text";
    EXPECT_EQ(normalize_prompt_whitespace(" \n "), "");
    // With no bytes to hash, FNV-1a returns its 64-bit starting value. Text of whitespace alone
    // gives the same number, because the identity is taken after normalizing.
    EXPECT_EQ(tutorial_identity(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(tutorial_identity("  \n"), 0xCBF29CE484222325ull);
    EXPECT_EQ(tutorial_identity("a"), 0xAF63DC4C8601EC8Cull); // FNV-1a's published value for "a"
    // Line breaks and doubled spaces do not change an identity, so a tutorial is still recognised
    // when its text is wrapped differently.
    EXPECT_EQ(tutorial_identity("Use the stick.\n\n"), tutorial_identity("Use\nthe  stick."));

    struct Trim {
        const char* text;
        const char* expected;
        bool equal;
    };
    // Only the first argument is trimmed: "  Yes\n" equals "Yes", but "Yes" does not equal " Yes".
    // Case counts, and a shared start such as "Nope" and "No" is not enough.
    for (const Trim& t :
         {Trim{"  Yes\n", "Yes", true}, Trim{"Yes", " Yes", false}, Trim{"yes", "Yes", false}, Trim{"", "", true},
          Trim{" \t", "", true}, Trim{" \t", "No", false}, Trim{"No ", "No", true}, Trim{"Nope", "No", false}}) {
        EXPECT_EQ(trimmed_equals(t.text, t.expected), t.equal) << '"' << t.text << "\" vs \"" << t.expected << '"';
    }

    struct Replace {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // The search goes on behind the inserted text. In "aaa" with "aa" to "a", the first two bytes
    // become "a" and the third is left over, giving "aa"; searching again from the start would
    // give "a". The same rule lets "a" to "ab" come to an end. An empty pattern changes nothing.
    for (const Replace& r :
         {Replace{"a-a-a", "a", "ab", "ab-ab-ab"}, Replace{"aaa", "aa", "a", "aa"}, Replace{"xAx", "A", "AA", "xAAx"},
          Replace{"", "A", "B", ""}, Replace{"abc", "", "Z", "abc"}, Replace{"abc", "abcd", "Z", "abc"}}) {
        std::string text = r.text;
        replace_all(text, r.pattern, r.replacement);
        EXPECT_EQ(text, r.expected) << r.text << " / " << r.pattern;
    }
}

// The ROM's prompt texts taken from a text area at the release's spans, so
// that texts sharing a start are prefixes of each other as in the game.
std::vector<std::string> rom_prompts() {
    // Offset of the area's first byte, subtracted from the spans below. The furthest span,
    // 0x14BFA5B with 21 bytes, ends at 0x26AF0 in the area, which is why the filler must reach
    // 0x27000.
    constexpr std::uint32_t area = 0x1498F80;
    const std::string words = "Press the C-Up Button, C-Down, C-Left Button and C-Right; the Control Pad up/down or "
                              "left/right; A Button, B Button, Z Trigger, L and R Buttons; START; Control Stick. ";
    std::string text;
    // The start shifted by i % 7 and the running number keep the filler from repeating with a
    // fixed period, so distant spans do not simply yield the same words.
    for (std::size_t i = 0; text.size() < 0x27000; i++) {
        text += words.substr(i % 7) + std::to_string(i) + " ";
    }
    // Pairs of offset and length, whose order gives the prompt numbers used below. Prompts 3, 23
    // and 50 all start at 0x14998C6 with 22, 15 and 12 bytes, so a text holding prompt 3 holds the
    // other two as well, and the order in which patterns are tried can show in the result.
    constexpr std::pair<std::uint32_t, std::uint32_t> spans[52] = {
        {0x1499926, 17}, {0x1499926, 16}, {0x1499956, 20}, {0x14998C6, 22}, {0x14998FA, 25}, {0x149B95B, 20},
        {0x149C01B, 23}, {0x14AD40E, 25}, {0x14ACDBE, 24}, {0x14BFA5B, 21}, {0x149C14B, 11}, {0x149C164, 13},
        {0x149BE10, 13}, {0x149C0BB, 14}, {0x14ACA34, 13}, {0x14AA617, 13}, {0x14AD457, 12}, {0x14AD064, 15},
        {0x14ACCCC, 14}, {0x14BEFAC, 11}, {0x14BEFBC, 10}, {0x14BF360, 13}, {0x14BF609, 14}, {0x14998C6, 15},
        {0x149C05B, 17}, {0x14998FA, 17}, {0x149C1C0, 18}, {0x1498FA0, 8},  {0x1498F8D, 8},  {0x149B911, 8},
        {0x149B946, 8},  {0x149B8F2, 8},  {0x14AC9C0, 8},  {0x14A9BC4, 8},  {0x14ACDA2, 8},  {0x14AD01B, 8},
        {0x14A9BE7, 8},  {0x14AC9E3, 8},  {0x14AC8A2, 8},  {0x14AC963, 8},  {0x14AC878, 8},  {0x14BC184, 7},
        {0x14BC168, 7},  {0x14BEEFE, 7},  {0x14BEF2F, 7},  {0x14BEEBE, 7},  {0x14A5246, 5},  {0x149C309, 9},
        {0x14AD40E, 9},  {0x14BCC77, 8},  {0x14998C6, 12}, {0x149BFFD, 13},
    };
    std::vector<std::string> prompts;
    for (const auto& [offset, length] : spans) {
        // For example, prompt 27 starts at 0x1498FA0 - 0x1498F80 = 32 and takes 8 bytes, which
        // gives "-Left Bu".
        prompts.push_back(text.substr(offset - area, length));
    }
    return prompts;
}

// Inputs without a bind here stay unbound. The corpus test's last two checks depend on both sides
// of this: "W/S" comes from the bound keys, "Unbound" from an input left out.
Labels keyboard_labels() {
    BindingSnapshot snapshot;
    const auto bind = [&](std::size_t input, std::int32_t key) { snapshot.bindings[input][0] = Binding{1, key}; };
    bind(0, 26);
    bind(1, 22);
    bind(2, 4);
    bind(3, 7);
    bind(4, 8);
    bind(5, 20);
    bind(10, 82);
    bind(11, 81);
    bind(12, 80);
    bind(13, 79);
    return build_labels(snapshot);
}

// Fills both binding slots of every input, where the keyboard set fills only the first, so labels
// are also built from two bindings.
Labels pad_labels() {
    BindingSnapshot snapshot;
    snapshot.controller = true;
    snapshot.controller_type = 4;
    for (std::size_t input = 0; input < tolvakinput::game_input_count; input++) {
        snapshot.bindings[input][0] = Binding{3, static_cast<std::int32_t>(input % 21)};
        // The cast comes before the subtraction so that it is signed: input 0 gives -3, input 3
        // gives 0 and input 6 gives 3. That covers negative, zero and positive ids.
        snapshot.bindings[input][1] = Binding{4, static_cast<std::int32_t>(input % 7) - 3};
    }
    return build_labels(snapshot);
}

// Labels that hold the game's own names: an earlier step's label is
// searched again by the later steps, a label holding its own pattern is
// inserted once.
Labels tangled_labels(const std::vector<std::string>& prompts) {
    Labels labels = keyboard_labels();
    // On the test image this label is "<-Left Bu>", and the next one is "-Left Bu" twice. A
    // replacement that searched its own insertion for that prompt would never finish.
    labels.c_up = "<" + prompts[27] + ">";
    labels.a = prompts[27] + prompts[27];
    labels.z = "Bouton Z!";
    labels.movement = prompts[51];
    return labels;
}

// Texts travel as hex because JSON strings must be valid UTF-8, which a game text need not be.
nlohmann::json hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte is unsigned so that the shift gives an index from 0 to 15: 0xE9 becomes 'e' and
    // '9'. A negative char would index in front of the table.
    for (const unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

nlohmann::json label_json(const Labels& labels) {
    nlohmann::json out;
    // These names are the keys the Python model receives, so renaming one here changes the model's
    // input.
    const std::pair<const char*, const std::string*> fields[] = {
        {"a", &labels.a},
        {"b", &labels.b},
        {"z", &labels.z},
        {"l", &labels.l},
        {"r", &labels.r},
        {"xray", &labels.xray},
        {"start", &labels.start},
        {"c_up", &labels.c_up},
        {"c_down", &labels.c_down},
        {"c_left", &labels.c_left},
        {"c_right", &labels.c_right},
        {"dpad_up", &labels.dpad_up},
        {"dpad_down", &labels.dpad_down},
        {"dpad_left", &labels.dpad_left},
        {"dpad_right", &labels.dpad_right},
        {"movement", &labels.movement},
        {"move_vertical", &labels.move_vertical},
        {"move_horizontal", &labels.move_horizontal},
        {"c_buttons", &labels.c_buttons},
        {"dpad", &labels.dpad},
    };
    for (const auto& [name, value] : fields) {
        out[name] = hex(*value);
    }
    return out;
}

// The demo cartridge's prompt texts 0 to 66 as the host reads them.
std::vector<std::string> demo_prompts() {
    const std::vector<std::uint8_t> image = jorvo_test::read_bytes(DEMO_ROM_PATH);
    const rom::Metadata metadata = rom::read_metadata(image);
    // The strings are copied out because metadata ends with this function. It must not become the
    // process's own metadata either: the last test expects a lookup of that to throw.
    return {metadata.prompts.begin(), metadata.prompts.end()};
}

// The corpus over the ROM texts of a test image and over the demo
// cartridge's, each ROM's first 52 texts the replacements' patterns.
class PromptTextCorpus : public ::testing::TestWithParam<bool> {};

// Runs the model once for each label set, handing it prompts, labels, tutorials and texts in one
// request, then compares its answers by index with those of the C++ functions.
TEST_P(PromptTextCorpus, RewritesEqualAPythonModel) {
    const std::vector<std::string> texts = GetParam() ? demo_prompts() : rom_prompts();
    // Must stop the test before the next line, which would otherwise step past the end of a
    // shorter list.
    ASSERT_GE(texts.size(), 52u);
    const std::vector<std::string> prompts(texts.begin(), texts.begin() + 52);
    // Tutorials of the test's own, each recognised by its identity as the
    // release's five are.
    const std::string speed = "Move the stick forward and back\nto adjust speed.";
    const std::string strafe = "Step sideways.";
    const std::string both = "Adjust speed, then step sideways.";
    const std::string night = "Night vision: on and off.";
    const std::string xray = "X-ray: on and off.";
    const std::vector<TutorialIdentity> tutorials = {
        {tutorial_identity(speed), Tutorial::speed},
        {tutorial_identity(strafe), Tutorial::strafe},
        {tutorial_identity(both), Tutorial::speed_and_strafe},
        {tutorial_identity(night), Tutorial::night_vision},
        {tutorial_identity(xray), Tutorial::xray},
    };
    // Indexed by the value of Tutorial, so the names must stay in the order of its enumerators,
    // counted from 0.
    const char* kinds[] = {"speed", "strafe", "speed_and_strafe", "night_vision", "xray"};

    // Besides plain texts, these hold tutorials with changed whitespace, which must still be
    // recognised, and an X-ray text without its full stop, which has another identity and is no
    // tutorial.
    std::vector<std::string> corpus = {"",
                                       " ",
                                       "Nothing to replace here.",
                                       "Auf/Ab C-Tasten zum Zielen",
                                       "Bouton Z pour viser, Bouton Z encore",
                                       "  " + speed + "\n\n",
                                       "Move the  stick forward and back to adjust speed.",
                                       strafe,
                                       both,
                                       night,
                                       "\t" + xray,
                                       "X-ray: on and off"};
    for (std::size_t k = 0; k < texts.size(); k++) {
        corpus.push_back(texts[k]);
        corpus.push_back("Press " + texts[k] + " now, then " + texts[k] + ".");
        // Joins a text, another one and the first without its first byte, as a near miss: k = 0
        // takes texts 0, 3 and 0. An empty text would make substr(1) throw.
        corpus.push_back(texts[k] + texts[(k * 7 + 3) % texts.size()] + texts[k].substr(1));
    }
    // Puts prompts that are prefixes of each other back to back: 1 is 0 without its last byte, and
    // 23 and 50 are starts of 3.
    corpus.push_back(prompts[0] + prompts[1] + prompts[3] + prompts[23] + prompts[50]);
    // Matches that touch, with nothing between them, show whether the search resumes exactly at
    // the end of the previous one.
    corpus.push_back(prompts[27] + prompts[27] + "Bouton ZBouton Z" + prompts[51]);

    std::vector<std::pair<std::string, std::string>> pairs = {{"  Yes\n", "Yes"}, {"Yes", " Yes"}, {"", ""}};
    for (const std::string& text : corpus) {
        pairs.emplace_back(text, normalize_prompt_whitespace(text));
    }

    const Labels label_sets[] = {keyboard_labels(), pad_labels(), tangled_labels(prompts), build_labels({})};
    for (const Labels& labels : label_sets) {
        // Created anew for each label set, since push_back would otherwise append to the lists of
        // the previous request.
        nlohmann::json request;
        for (const std::string& p : prompts) {
            request["prompts"].push_back(hex(p));
        }
        request["labels"] = label_json(labels);
        for (const TutorialIdentity& t : tutorials) {
            request["tutorials"].push_back({t.identity, kinds[static_cast<int>(t.tutorial)]});
        }
        for (const std::string& text : corpus) {
            request["texts"].push_back(hex(text));
        }
        for (const auto& [text, expected] : pairs) {
            request["pairs"].push_back({hex(text), hex(expected)});
        }
        const jorvo_test::TempFolder folder("jorvo_prompt_text");
        const std::filesystem::path input = folder / "request.json";
        // The unnamed stream is closed at the end of this statement, so the whole request is on
        // disk before the command below reads it.
        std::ofstream(input) << request.dump();
        const std::string output = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" +
                                                              JORVO_PROMPT_TEXT_MODEL + "' < '" + input.string() + "'");
        const nlohmann::json model = nlohmann::json::parse(output);
        // Guards the loop below: indexing a const JSON array past its end is not checked by the
        // library.
        ASSERT_EQ(model["rewritten"].size(), corpus.size()) << output;
        for (std::size_t i = 0; i < corpus.size(); i++) {
            EXPECT_EQ(rewrite(corpus[i], labels, tutorials, prompts), unhex(model["rewritten"][i]))
                << "text " << i << ": " << corpus[i];
            EXPECT_EQ(normalize_prompt_whitespace(corpus[i]), unhex(model["normalized"][i])) << corpus[i];
            // The identity comes back as decimal text, so all 64 bits are compared without passing
            // through a JSON number.
            EXPECT_EQ(std::to_string(tutorial_identity(corpus[i])), model["identity"][i].get<std::string>())
                << corpus[i];
        }
        for (std::size_t i = 0; i < pairs.size(); i++) {
            EXPECT_EQ(trimmed_equals(pairs[i].first, pairs[i].second), model["trimmed"][i].get<bool>())
                << pairs[i].first;
        }
    }

    // The tutorials' sentences as such.
    const Labels keys = keyboard_labels();
    EXPECT_EQ(rewrite("Move the stick forward  and back to adjust speed.\n", keys, tutorials, prompts),
              "Use W/S to adjust speed.");
    EXPECT_EQ(rewrite(night, keys, tutorials, prompts),
              "Press Unbound to switch night vision on or off. You can also use the gadget wheel.");
}

INSTANTIATE_TEST_SUITE_P(Roms, PromptTextCorpus, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    // The names become part of the test names, so they must be unique and free of spaces and
    // punctuation.
    return info.param ? "DemoCartridge" : "TestImage";
});

TEST(PromptText, OnlyTextsThatReachTheReplacementsNeedTheRomMetadata) {
    // This program never reads a ROM: a text that is none of the release's
    // tutorials needs the metadata.
    Labels labels;
    labels.xray = "N";
    try {
        (void)rewrite("Some prompt", labels);
        FAIL() << "rewrote without the ROM's texts";
    } catch (const std::logic_error& error) {
        // The prompt state test expects this same message in its log, so a new wording has to
        // change both.
        EXPECT_STREQ(error.what(), "ROM metadata was used before validation");
    }
    // 51 patterns are one short of the 52 that rewrite takes, and the count is refused even though
    // "x" contains nothing to replace.
    EXPECT_THROW((void)rewrite("x", labels, {}, std::vector<std::string>(51)), std::invalid_argument);
}

} // namespace
} // namespace jorvo::input_prompts
