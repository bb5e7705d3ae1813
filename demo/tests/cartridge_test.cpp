// The demo cartridge: its digests, the shape of its ROM, code sections and
// function table, the game data the host reads from it, and a rebuild that
// gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Each byte is widened to 32 bits before its shift, because a plain byte promotes to a signed int
// and a high first byte shifted by 24 would not fit it. The result does not depend on the byte
// order of the machine running the test: bytes 80 37 12 40 give 0x80371240. Indexing is unchecked,
// so offset + 3 must lie inside the image.
std::uint32_t be32(const std::vector<std::uint8_t>& rom, std::size_t offset) {
    return (std::uint32_t{rom[offset]} << 24) | (std::uint32_t{rom[offset + 1]} << 16) |
           (std::uint32_t{rom[offset + 2]} << 8) | std::uint32_t{rom[offset + 3]};
}

// Takes the big-endian word through be32 first and then copies its bits, so the value is right on
// either host byte order; it relies on float being the 32-bit IEEE format.
float be_float(const std::vector<std::uint8_t>& rom, std::size_t offset) {
    const std::uint32_t bits = be32(rom, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The image is read once, on the first call, and the tests that run in the same process share that
// copy. A ROM replaced on disk during the run is therefore not noticed.
const std::vector<std::uint8_t>& rom() {
    static const std::vector<std::uint8_t> bytes = jorvo_test::read_bytes(DEMO_ROM_PATH);
    return bytes;
}

TEST(DemoCartridge, DigestsOfTheBuiltRomMatchTheBuildSettings) {
    const std::string xxh3 = jorvo_test::command_output(std::string("xxhsum -H3 ") + DEMO_ROM_PATH);
    const std::string sha256 = jorvo_test::command_output(std::string(DEMO_SHA256SUM) + " " + DEMO_ROM_PATH);
    // The digest is searched for anywhere in the tool's output, so the label and path printed
    // around it do not matter.
    EXPECT_NE(xxh3.find(DEMO_ROM_XXH3), std::string::npos) << xxh3;
    // The tool prints the digest first, as 64 hex digits, with the file name after it; only those
    // digits are compared.
    EXPECT_EQ(sha256.substr(0, 64), DEMO_ROM_SHA256);
    // 16 hex digits are a full 64-bit digest. The length matters to the search above, since a
    // shortened setting could be found in the output without the whole digest agreeing.
    EXPECT_EQ(std::string(DEMO_ROM_XXH3).size(), 16u);
}

TEST(DemoCartridge, RomIsABigEndianImageOfTheSupportedSize) {
    // 32 MiB. The check is fatal because the reads after it index the image without bounds checks.
    ASSERT_EQ(rom().size(), 0x2000000u);
    // This is the usual first word of a Nintendo 64 image in big-endian order; an image with its
    // byte pairs swapped would read 0x37804012 here.
    EXPECT_EQ(be32(rom(), 0), 0x80371240u);
    // The header's entry address, which has to agree with the link address of the "entry" section
    // in release_sections.
    EXPECT_EQ(be32(rom(), 8), 0x80000400u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom().data()) + 0x20, 5), "JORVO");
}

// The checks the host makes on the game data of the supported release.
TEST(DemoCartridge, GameDataPassesTheHostsChecks) {
    ASSERT_EQ(rom().size(), 0x2000000u);
    const float range = be_float(rom(), 0xC889C);
    // Finiteness is tested as well as the sign, because positive infinity would pass the
    // comparison alone.
    EXPECT_TRUE(std::isfinite(range) && range > 0.0f);
    // 36 records lie 0xE8 bytes apart and one float is read from each; the last, k = 35, is at
    // 0xC52A8 + 0x1FB8 = 0xC7260.
    for (std::size_t k = 0; k < 36; k++) {
        EXPECT_TRUE(std::isfinite(be_float(rom(), 0xC52A8 + k * 0xE8))) << "weapon " << k;
    }
    // A span's length runs from its start to the end of the last prompt in it. The first one is
    // 0x1499926 - 0x1498F8D + 17 = 2457 + 17 = 2474 bytes.
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    // The widest prompt spans; all prompts lie inside them.
    const Span spans[] = {{0x1498F8D, 0x1499926 + 17 - 0x1498F8D},
                          {0x1499926, 0x149CB38 + 20 - 0x1499926},
                          {0x14A5246, 0x14AD457 + 12 - 0x14A5246},
                          {0x14BC168, 0x14BFA5B + 21 - 0x14BC168}};
    for (const Span& span : spans) {
        const auto* begin = rom().data() + span.offset;
        // The search returns the end of the span when it finds no zero. The whole span is covered,
        // so filler bytes between the prompts must be nonzero too, not just the prompts
        // themselves.
        EXPECT_EQ(std::find(begin, begin + span.length, 0), begin + span.length)
            << "NUL byte in the prompt text at 0x" << std::hex << span.offset;
    }
}

// Prompt texts 0 to 64, each at the game's span (offset and length): the
// demo's own names of the controls, texts that share bytes agreeing there.
TEST(DemoCartridge, PromptTextsNameTheControlsAtTheirSpans) {
    // The length counts the characters without a terminator, as the ROM holds none inside these
    // areas.
    struct Text {
        std::uint32_t offset;
        std::uint32_t length;
        const char* text;
    };
    // Many entries lie inside others on purpose: " Button" at 0x1498F8E is "B Button" at 0x1498F8D
    // without its first letter, and "C-Up" is the start of "C-Up/Down Buttons". Changing one text
    // therefore means changing each entry that shares its bytes. The position in the array is the
    // number that a failure reports.
    const Text texts[] = {
        {0x1499926, 17, "C-Up/Down Buttons"},
        {0x1499926, 16, "C-Up/Down Button"},
        {0x1499956, 20, "C-Left/Right Buttons"},
        {0x14998C6, 22, "+Control Pad Up / Down"},
        {0x14998FA, 25, "+Control Pad Left / Right"},
        {0x149B95B, 20, "+Control Pad Up/Down"},
        {0x149C01B, 23, "+Control Pad Left/Right"},
        {0x14AD40E, 25, "C Buttons, Left and Right"},
        {0x14ACDBE, 24, "Both C-Up/C-Down Buttons"},
        {0x14BFA5B, 21, "C-Left/C-Right Button"},
        {0x149C14B, 11, "C-Up Button"},
        {0x149C164, 13, "C-Down Button"},
        {0x149BE10, 13, "C-Left Button"},
        {0x149C0BB, 14, "C-Right Button"},
        {0x14ACA34, 13, "Top C Buttons"},
        {0x14AA617, 13, "C Button (Up)"},
        {0x14AD457, 12, "Bottom C Btn"},
        {0x14AD064, 15, "C Button (Left)"},
        {0x14ACCCC, 14, "Right C Button"},
        {0x14BEFAC, 11, "Up C Button"},
        {0x14BEFBC, 10, "C-Down key"},
        {0x14BF360, 13, "Left C Button"},
        {0x14BF609, 14, "C-Right Button"},
        {0x14998C6, 15, "+Control Pad Up"},
        {0x149C05B, 17, "+Control Pad Down"},
        {0x14998FA, 17, "+Control Pad Left"},
        {0x149C1C0, 18, "+Control Pad Right"},
        {0x1498FA0, 8, "A Button"},
        {0x1498F8D, 8, "B Button"},
        {0x149B911, 8, "Z Button"},
        {0x149B946, 8, "L Button"},
        {0x149B8F2, 8, "R Button"},
        {0x14AC9C0, 8, "A Button"},
        {0x14A9BC4, 8, "B Button"},
        {0x14ACDA2, 8, "L Button"},
        {0x14AD01B, 8, "R Button"},
        {0x14A9BE7, 8, "A Button"},
        {0x14AC9E3, 8, "B Button"},
        {0x14AC8A2, 8, "Z Button"},
        {0x14AC963, 8, "L Button"},
        {0x14AC878, 8, "R Button"},
        {0x14BC184, 7, "Press A"},
        {0x14BC168, 7, "(B Btn)"},
        {0x14BEEFE, 7, "Press Z"},
        {0x14BEF2F, 7, "Press L"},
        {0x14BEEBE, 7, "Press R"},
        {0x14A5246, 5, "START"},
        {0x149C309, 9, "C Buttons"},
        {0x14AD40E, 9, "C Buttons"},
        {0x14BCC77, 8, "C-Button"},
        {0x14998C6, 12, "+Control Pad"},
        {0x149BFFD, 13, "Control Stick"},
        // The control names a prompt label may contain.
        {0x1498F8E, 7, " Button"},
        {0x1499926, 4, "C-Up"},
        {0x149C164, 6, "C-Down"},
        {0x1499956, 6, "C-Left"},
        {0x149C0BB, 7, "C-Right"},
        {0x14998C6, 12, "+Control Pad"},
        {0x149BFFD, 13, "Control Stick"},
        {0x14A5246, 5, "START"},
        {0x14A9BC4, 7, "B Butto"},
        {0x14A9BE7, 7, "A Butto"},
        {0x14AD40E, 9, "C Buttons"},
        {0x14BC169, 6, "B Btn)"},
        {0x14BCC77, 8, "C-Button"},
    };
    // Pins the numbering 0 to 64, so that an entry dropped or added by accident is caught before
    // the texts are compared.
    ASSERT_EQ(std::size(texts), 65u);
    for (std::size_t k = 0; k < std::size(texts); k++) {
        const Text& t = texts[k];
        // Checks the table itself before the ROM: a length that disagrees with its text is a
        // mistake in this list, and it stops the test rather than showing up as a wrong ROM.
        ASSERT_EQ(std::strlen(t.text), t.length) << "text " << k;
        // The string is built from offset and length, not up to a zero byte, since the ROM text
        // runs on past the end of the prompt.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom().data()) + t.offset, t.length), t.text)
            << "text " << k << " at 0x" << std::hex << t.offset;
    }
}

// The builder refuses a prompt table with a text holding a zero byte, two
// texts that disagree on a byte they share, or a text outside the area,
// naming the text; agreeing overlaps build.
TEST(DemoCartridge, TheBuilderRefusesPromptTextsThatCannotAllBeInTheRom) {
    // Each table is Python source, so the doubled backslash reaches Python as an escape and makes
    // a real zero byte. In the third case both texts have "C-" at 0x1499926 and then "U" against
    // "D" at 0x1499928. The fourth starts two bytes earlier with "xx", so its "D" falls on the
    // same address and gives the same answer although the starts differ.
    const struct {
        const char* table;
        const char* answer;
    } cases[] = {
        {"[(0x1499926, 'C-Up/Down'), (0x1499926, 'C-Up')]", "built"},
        {"[(0x1499926, 'C-Up'), (0x1499930, 'A\\x00B')]", "prompt text 1 holds a zero byte"},
        {"[(0x1499926, 'C-Up/Down'), (0x1499926, 'C-Dn')]", "prompt text 1 disagrees with another text at 0x1499928"},
        {"[(0x1499926, 'C-Up'), (0x1499924, 'xxC-Dn')]", "prompt text 1 disagrees with another text at 0x1499928"},
        {"[(0x14BFA7E, 'END')]", "prompt text 0 lies outside the prompt area"},
    };
    // One run of the builder's table check per case, in one interpreter.
    std::string script =
        std::string("import sys\nsys.path.insert(0, '") + DEMO_SOURCE_DIR + "/tools')\nimport cartridge\n";
    std::string answers;
    for (const auto& c : cases) {
        // The table is replaced on the module before the call, because prompt_text takes no
        // argument. A refusal arrives as SystemExit; catching it prints the message and lets the
        // script go on to the next case.
        script += std::string("cartridge.PROMPT_TEXTS = ") + c.table +
                  "\ntry:\n    cartridge.prompt_text()\n    print('built')\n"
                  "except SystemExit as e:\n    print(e)\n";
        // The expected lines grow in the same order as the script's cases, one line each, so the
        // whole output can be compared at once.
        answers += std::string(c.answer) + "\n";
    }
    const jorvo_test::TempFolder folder("demo_prompt_table");
    const fs::path file = folder / "table.py";
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before the interpreter opens it.
    std::ofstream(file) << script;
    EXPECT_EQ(jorvo_test::command_output(std::string(DEMO_PYTHON) + " '" + file.string() + "'"), answers);
}

// The microcode text in the ROM is the one the build assembles for the
// audio generator, at the offset and with the size rsp.toml gives.
TEST(DemoCartridge, RomCarriesTheAudioMicrocodeWhereRspTomlSaysIt) {
    const toml::table config = toml::parse_file(std::string(DEMO_KIT_DATA_DIR) + "/rsp.toml");
    // A key that is missing from rsp.toml reads as 0, which then fails the checks below instead of
    // raising an error here.
    const std::uint32_t offset = config["text_offset"].value_or(0u);
    const std::uint32_t size = config["text_size"].value_or(0u);
    EXPECT_EQ(offset, 0xAE170u);
    EXPECT_EQ(config["text_address"].value_or(0u), 0x04001080u);
    ASSERT_GT(size, 0u);
    // The offset, address and size have been checked by this point, so a build without microcode
    // skips only the comparison of the bytes.
    if (std::string(DEMO_RSP_UCODE).empty()) {
        GTEST_SKIP() << "no audio microcode in this build";
    }
    const std::vector<std::uint8_t> text = jorvo_test::read_bytes(DEMO_RSP_UCODE);
    // Fatal, because the comparison below takes its length from the assembled text alone and would
    // otherwise cover a different range than the one rsp.toml states.
    ASSERT_EQ(text.size(), size);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), rom().begin() + offset));
}

TEST(DemoCartridge, CartridgeBlockCarriesTheChecksumTheProgramVerifies) {
    ASSERT_EQ(rom().size(), 0x2000000u);
    std::uint32_t sum = 0;
    // The block at 0x1000000 is 0x1000 bytes, or 1024 words: the first 1023 are summed and the
    // last, at 0x1000FFC, holds the expected result and stays out of the sum.
    const std::size_t words = 0x1000 / 4 - 1;
    for (std::size_t i = 0; i < words; i++) {
        // Rotates the sum left by one bit and then mixes in the next word, so the order of the
        // words counts: 1 then 4 gives 2 ^ 4 = 6, while 4 then 1 gives 8 ^ 1 = 9.
        sum = ((sum << 1) | (sum >> 31)) ^ be32(rom(), 0x1000000 + 4 * i);
    }
    EXPECT_EQ(sum, be32(rom(), 0x1000000 + 4 * words));
}

// The address is the one the function is linked at, not a ROM offset; turning it into an offset
// needs the section's rom and vram.
struct SymbolFunction {
    std::string name;
    std::uint32_t vram;
    std::uint32_t size;
};

// A function's place in the ROM is rom + (its vram - the section's vram). Sections linked at the
// same address differ only in rom, so an address alone does not identify overlay code.
struct SymbolSection {
    std::string name;
    std::uint32_t rom;
    std::uint32_t vram;
    std::uint32_t size;
    std::vector<SymbolFunction> functions;
};

// Parses symbols.toml anew on each call and keeps the file's order, which the tests rely on when
// they take index 1 as main and index 3 as ovl_17. The file must hold a section array, and each
// section a functions array, even if empty; a missing name, address or size becomes an empty
// string or 0 for the tests to reject.
std::vector<SymbolSection> symbol_sections() {
    const toml::table root = toml::parse_file(std::string(DEMO_KIT_DATA_DIR) + "/symbols.toml");
    std::vector<SymbolSection> sections;
    for (const toml::node& node : *root["section"].as_array()) {
        const toml::table& table = *node.as_table();
        SymbolSection section{table["name"].value_or(std::string()),
                              table["rom"].value_or(0u),
                              table["vram"].value_or(0u),
                              table["size"].value_or(0u),
                              {}};
        for (const toml::node& f : *table["functions"].as_array()) {
            const toml::table& function = *f.as_table();
            section.functions.push_back(SymbolFunction{function["name"].value_or(std::string()),
                                                       function["vram"].value_or(0u), function["size"].value_or(0u)});
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// The release's sections: name, link address, size, functions in the table.
struct ReleaseSection {
    const char* name;
    std::uint32_t vram;
    std::uint32_t size;
    // Compared from index 2 on, so the counts given for entry and main are not checked. The
    // sixteen overlay counts add up to 220, the width of the overlay range in the function table.
    std::size_t table_functions;
};

// The order is that of the sections in the ROM, not of the overlay numbers, and it must match
// symbols.toml because the two lists are compared by index. The overlays all share one link
// address, so they take turns in the same memory.
const ReleaseSection release_sections[] = {
    {"entry", 0x80000400, 0x60, 1},     {"main", 0x80000460, 0xD6BF0, 0},   {"ovl_01", 0x80117740, 0x7750, 19},
    {"ovl_17", 0x80117740, 0x7920, 54}, {"ovl_16", 0x80117740, 0x2A50, 23}, {"ovl_02", 0x80117740, 0x1060, 8},
    {"ovl_08", 0x80117740, 0x2570, 13}, {"ovl_15", 0x80117740, 0x1240, 12}, {"ovl_10", 0x80117740, 0x7C0, 7},
    {"ovl_11", 0x80117740, 0xE30, 4},   {"ovl_09", 0x80117740, 0x490, 3},   {"ovl_07", 0x80117740, 0x860, 8},
    {"ovl_04", 0x80117740, 0x3F0, 5},   {"ovl_05", 0x80117740, 0x1D20, 16}, {"ovl_03", 0x80117740, 0x4A40, 25},
    {"ovl_13", 0x80117740, 0xB20, 7},   {"ovl_14", 0x80117740, 0xF40, 10},  {"ovl_12", 0x80117740, 0x5C0, 6},
};

TEST(DemoCartridge, SectionsHaveTheReleasesShapeWithOverlaysOutsideTheBootImage) {
    const std::vector<SymbolSection> sections = symbol_sections();
    // Fatal, so that the loop can index both lists with the same i.
    ASSERT_EQ(sections.size(), std::size(release_sections));
    for (std::size_t i = 0; i < sections.size(); i++) {
        const ReleaseSection& expected = release_sections[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(sections[i].name, expected.name);
        EXPECT_EQ(sections[i].vram, expected.vram);
        EXPECT_EQ(sections[i].size, expected.size);
        // The boot code copies 1 MiB from ROM offset 0x1000, which ends at 0x101000. Overlays must
        // start at or after that point, while main, from 0x1060 to 0xD7C50, lies inside it.
        if (i >= 2) {
            EXPECT_GE(sections[i].rom, 0x101000u);
            EXPECT_EQ(sections[i].functions.size(), expected.table_functions);
        }
        if (i > 0) {
            // Each section may start only where the one before it ends or later; gaps are allowed.
            EXPECT_GE(sections[i].rom, sections[i - 1].rom + sections[i - 1].size) << "sections overlap in ROM";
        }
        for (const SymbolFunction& f : sections[i].functions) {
            // The end is compared with <=, so a function may finish exactly at the end of its
            // section.
            EXPECT_TRUE(f.vram >= sections[i].vram && f.vram + f.size <= sections[i].vram + sections[i].size) << f.name;
        }
    }
    // Together with the next line this leaves no gap: entry starts at 0x1000 and is 0x60 bytes
    // long, so main follows at 0x1060.
    EXPECT_EQ(sections[0].rom, 0x1000u);
    EXPECT_EQ(sections[1].rom, 0x1060u);
}

// The module's function table in the host's order: controller-pak routines,
// base functions by name, overlay functions by name, then the named entries.
std::vector<std::string> module_function_table(const std::vector<SymbolSection>& sections) {
    // These four take indexes 0 to 3, which is why the first base function, func_80000460, has
    // index 4.
    std::vector<std::string> table = {"__osIdCheckSum", "__osPfsDeclearPage", "__osPfsReleasePages", "__osSumcalc"};
    // The sets give the order by name and drop repeats. For names with the same number of
    // uppercase hex digits, this is also the order by address.
    std::set<std::string> base;
    std::set<std::string> overlays;
    for (const SymbolSection& section : sections) {
        for (const SymbolFunction& f : section.functions) {
            // Only names that begin with "func_" are sorted in. A function with a name of its own
            // appears only if it is listed by hand at the start or end of the table.
            if (f.name.rfind("func_", 0) != 0) {
                continue;
            }
            if (section.name == "main") {
                base.insert(f.name);
            } else if (section.name.rfind("ovl_", 0) == 0) {
                // The section name keeps functions of different overlays at the same address
                // apart; without it the set would merge them and every later index would drop. An
                // example is func_8011E95C_ovl_17.
                overlays.insert(f.name + "_" + section.name);
            }
        }
    }
    table.insert(table.end(), base.begin(), base.end());
    table.insert(table.end(), overlays.begin(), overlays.end());
    // Appended in this fixed order and not sorted, since their indexes, 1923 to 1927, depend on
    // it.
    for (const char* name : {"osAfterPreNMI", "tolvak_entrypoint", "jorvo_native_ladder_launch",
                             "jorvo_native_materials", "jorvo_native_objectives"}) {
        table.emplace_back(name);
    }
    return table;
}

TEST(DemoCartridge, FunctionTableGivesTheHostsNamedEntriesTheirIndexes) {
    const std::vector<SymbolSection> sections = symbol_sections();
    const std::vector<std::string> table = module_function_table(sections);
    // The total is 4 fixed names + 1699 base functions + 220 overlay functions + 5 named entries.
    // Being fatal, it also keeps the indexing below inside the table.
    ASSERT_EQ(table.size(), 1928u);
    // The indexes are positions in the sorted table, so adding, removing or renaming one "func_"
    // routine in main shifts each entry that sorts after it. The samples are spread over the range
    // so that such a shift shows.
    const std::map<std::string, std::size_t> host_calls = {{"func_80010690", 180},
                                                           {"func_80028158", 484},
                                                           {"func_800285D4", 490},
                                                           {"func_80028770", 491},
                                                           {"func_800283B0", 487},
                                                           {"func_800158A4", 231},
                                                           {"func_800617D8", 983},
                                                           {"func_80063D38", 1013},
                                                           {"func_8006832C", 1054},
                                                           {"func_800702AC", 1076},
                                                           {"func_80070528", 1078},
                                                           {"func_800707B4", 1082},
                                                           {"func_80087100", 1319},
                                                           {"func_80014A0C", 224},
                                                           {"func_80032978", 653},
                                                           {"func_80041F68", 747},
                                                           {"func_80000460", 4},
                                                           {"tolvak_entrypoint", 1924},
                                                           {"jorvo_native_ladder_launch", 1925},
                                                           {"jorvo_native_materials", 1926},
                                                           {"jorvo_native_objectives", 1927},
                                                           {"osAfterPreNMI", 1923}};
    for (const auto& [name, index] : host_calls) {
        EXPECT_EQ(table[index], name);
    }
    // Indexes 1703 to 1922 are the overlay functions. The name only has to be somewhere among
    // them; its exact index is not fixed here.
    EXPECT_NE(std::find(table.begin() + 1703, table.begin() + 1923, "func_8011E95C_ovl_17"), table.begin() + 1923);
    std::map<std::string, std::uint32_t> main_functions;
    for (const SymbolFunction& f : sections[1].functions) {
        main_functions[f.name] = f.vram;
    }
    for (const auto& [name, vram] : std::map<std::string, std::uint32_t>{{"jorvo_native_ladder_launch", 0x8006A918},
                                                                         {"jorvo_native_materials", 0x80033700},
                                                                         {"jorvo_native_objectives", 0x80031068}}) {
        // Looking up an absent name inserts it with address 0, so a missing function fails as a
        // wrong address. The names checked for presence below are different ones, so this
        // insertion cannot make them pass.
        EXPECT_EQ(main_functions[name], vram) << name;
    }
    for (const char* name :
         {"__osIdCheckSum", "__osPfsDeclearPage", "__osPfsReleasePages", "__osSumcalc", "osAfterPreNMI"}) {
        EXPECT_TRUE(main_functions.contains(name)) << name;
    }
}

// Every game routine any part of the host names is code of the cartridge at
// the address its name gives.
TEST(DemoCartridge, RoutinesTheHostNamesAreFunctionsAtTheirAddresses) {
    const std::vector<SymbolSection> sections = symbol_sections();
    // Holds only the starts of main's functions, so an address in the middle of a routine does not
    // count as a match.
    std::set<std::uint32_t> starts;
    for (const SymbolFunction& f : sections[1].functions) {
        starts.insert(f.vram);
    }
    const std::uint32_t named[] = {
        0x80000460, 0x800004BC, 0x80000570, 0x800009A4, 0x80000A40, 0x80007958, 0x80008598, 0x800090A4, 0x80009DCC,
        0x8000ADB8, 0x8000AECC, 0x8000B690, 0x8000C34C, 0x80010690, 0x80014A0C, 0x80014C10, 0x80014EB0, 0x800158A4,
        0x80015BA8, 0x800168D4, 0x80016FCC, 0x80028158, 0x800283B0, 0x800285D4, 0x80028770, 0x80032630, 0x80032978,
        0x800355BC, 0x800358D4, 0x80036108, 0x800362B4, 0x80036BBC, 0x800371E0, 0x800374BC, 0x80037788, 0x800378C0,
        0x80038000, 0x80038EE8, 0x80038FA4, 0x80039068, 0x80039128, 0x800392A4, 0x8003C228, 0x80041F68, 0x800449A0,
        0x800515D0, 0x800617D8, 0x80063D38, 0x80065D90, 0x8006832C, 0x80069DCC, 0x8006E648, 0x8006F634, 0x800702AC,
        0x80070528, 0x800707B4, 0x8007092C, 0x80070B40, 0x80070CA4, 0x80084048, 0x80087100, 0x80088FB0, 0x8009EE60,
        0x8009EF54, 0x8009F1D4, 0x800A37C0};
    // The ROM offset follows from main's place at 0x1060 and its link address: 0x800004BC lies
    // 0x5C bytes into the section and is read at 0x10BC.
    for (std::uint32_t vram : named) {
        EXPECT_TRUE(starts.contains(vram)) << std::hex << vram;
        // Real code: the ROM word there is an instruction, not padding.
        EXPECT_NE(be32(rom(), 0x1060 + (vram - 0x80000460)), 0u) << std::hex << vram;
    }
    // Searched apart from the others because this routine is in ovl_17, section 3, whose addresses
    // are shared with the other overlays; finding the address in main's set would not be possible.
    bool level_routine = false;
    for (const SymbolFunction& f : sections[3].functions) {
        level_routine |= f.vram == 0x8011E95C;
    }
    EXPECT_TRUE(level_routine);
}

TEST(DemoCartridge, RebuildingGivesTheSameBytes) {
    const jorvo_test::TempFolder folder("demo_rebuild");
    const fs::path out = folder / "out";
    // The microcode option is left out entirely when there is no text for it. Error output is
    // joined to normal output so that a failed build's messages end up in the string shown below.
    const std::string command = std::string(DEMO_PYTHON) + " " + DEMO_SOURCE_DIR + "/tools/cartridge.py --source-dir " +
                                DEMO_SOURCE_DIR + " --kit-templates " + DEMO_KIT_TEMPLATES + " --cc " + DEMO_MIPS_GCC +
                                " --out-dir " + out.string() +
                                (std::string(DEMO_RSP_TEXT).empty() ? "" : " --rsp-text " DEMO_RSP_TEXT) + " 2>&1";
    const std::string output = jorvo_test::command_output(command);
    // Fatal, with the builder's output as the message, because the comparisons below need the
    // files to exist.
    ASSERT_TRUE(fs::exists(out / "demo.z64")) << output;
    // The rebuild goes to a different folder, so output that depended on the output path or the
    // time of the build would differ here.
    EXPECT_TRUE(jorvo_test::read_bytes(out / "demo.z64") == rom()) << "a rebuild changed the ROM";
    // The symbol table is compared too, since the section and function tests read the kit's copy
    // and it has to describe this same ROM.
    EXPECT_TRUE(jorvo_test::read_bytes(out / "kit" / "symbols.toml") ==
                jorvo_test::read_bytes(fs::path(DEMO_KIT_DATA_DIR) / "symbols.toml"));
}

} // namespace
