// The decoder against the binutils disassembler for the VR4300
// (mips-linux-gnu-objdump -m mips:4300 -M no-aliases): every primary opcode,
// SPECIAL/REGIMM function, coprocessor format and function, and a large set
// of random words must decode to the same text.
#include <N64Tolvak/decoder.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"

namespace {

using N64Tolvak::InstrId;
using N64Tolvak::Instruction;

constexpr std::uint32_t base_vram = 0x80000000;

std::vector<std::uint32_t> all_encodings() {
    std::mt19937 rng(4300);
    std::vector<std::uint32_t> words;
    const auto fields = [&] { return rng() & 0x03FFFFFF; };
    for (std::uint32_t op = 0; op < 64; op++) {
        for (int i = 0; i < 8; i++) {
            words.push_back(op << 26 | fields());
        }
    }
    // Function fields with the other fields zero and random.
    for (std::uint32_t funct = 0; funct < 64; funct++) {
        words.push_back(funct);
        words.push_back(0x00A41000 | funct); // rs a1, rt a0, rd v0
        words.push_back(0x00051140 | funct); // rt a1, rd v0, sa 5
        words.push_back((rng() & 0x03FFFFC0) | funct);
        words.push_back(0x42000000 | funct);                              // COP0 function
        for (std::uint32_t fmt : {16u, 17u, 20u, 21u}) {                  // S, D, W, L
            words.push_back(0x44000000 | fmt << 21 | 0x00041080 | funct); // ft 4, fs 2, fd 2
            words.push_back(0x44000000 | fmt << 21 | 0x00002100 | funct); // ft 0, fs 4, fd 4
            words.push_back(0x44000000 | fmt << 21 | 0x00041000 | funct); // ft 4, fs 2, fd 0
            words.push_back(0x44000000 | fmt << 21 | (rng() & 0x001FFFC0) | funct);
        }
    }
    for (std::uint32_t rt = 0; rt < 32; rt++) {
        words.push_back(0x04800010 | rt << 16); // REGIMM with rs a0
        words.push_back(0x45000008 | rt << 16); // BC1 condition forms
    }
    for (std::uint32_t rs = 0; rs < 32; rs++) {
        words.push_back(0x40000000 | rs << 21 | 0x00016000); // COP0 moves, rd 12
        words.push_back(0x44000000 | rs << 21 | 0x0001F800); // COP1 moves, rd 31
        words.push_back(0x44000000 | rs << 21 | 0x00010800); // COP1 moves, rd 1
    }
    for (int i = 0; i < 30000; i++) {
        words.push_back(static_cast<std::uint32_t>(rng()));
    }
    return words;
}

// The disassembler's text per word, "" for words it does not decode as a
// VR4300 instruction (".word", the raw coprocessor forms "c0".."c3", and the
// coprocessor 2 forms, which the VR4300 does not implement).
std::vector<std::string> objdump_texts(const std::vector<std::uint32_t>& words) {
    const jorvo_test::TempFolder folder("n64tolvak_decoder");
    const std::filesystem::path path = folder / "words.bin";
    jorvo_test::Bytes bytes;
    for (std::uint32_t w : words) {
        for (int shift : {24, 16, 8, 0}) {
            bytes.push_back(static_cast<std::uint8_t>(w >> shift));
        }
    }
    jorvo_test::write_bytes(path, bytes);
    const std::string command = std::string(MIPS_OBJDUMP) +
                                " -D -b binary -m mips:4300 -EB -M no-aliases --adjust-vma=0x80000000 " + path.string();
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::vector<std::string> texts(words.size());
    std::vector<bool> seen(words.size(), false);
    char buffer[512];
    static const std::set<std::string> not_vr4300 = {
        ".word",
        "c0",
        "c1",
        "c2",
        "c3",
        "mfc2",
        "mtc2",
        "cfc2",
        "ctc2",
        "dmfc2",
        "dmtc2",
        "lwc2",
        "swc2",
        "ldc2",
        "sdc2",
        "bc2f",
        "bc2t",
        "bc2fl",
        "bc2tl",
        "cop2",
        // Forms of other MIPS processors that the disassembler accepts here.
        "jalx",
        "wait",
        "cfc0",
        "ctc0",
        "bc0f",
        "bc0t",
        "bc0fl",
        "bc0tl",
    };
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
            line.pop_back();
        }
        // "    80000000:\t27bdffe0 \taddiu\tsp,sp,-32"
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos) {
            continue;
        }
        std::uint32_t address = 0;
        if (std::sscanf(line.c_str(), " %x:", &address) != 1) {
            continue;
        }
        const std::size_t text_start = line.find(" \t", colon);
        if (text_start == std::string::npos) {
            continue;
        }
        const std::size_t index = (address - base_vram) / 4;
        if (index >= texts.size()) {
            continue;
        }
        std::string text = line.substr(text_start + 2);
        const std::string mnemonic = text.substr(0, text.find('\t'));
        seen[index] = true;
        if (mnemonic == "dli") {
            // The one alias that -M no-aliases still shows: ori from zero.
            text = "ori\t" + text.substr(4, text.find(',') - 4) + ",zero" + text.substr(text.find(','));
        }
        texts[index] = not_vr4300.contains(mnemonic) ? "" : text;
    }
    if (pipe != nullptr) {
        EXPECT_EQ(pclose(pipe), 0);
    }
    for (std::size_t i = 0; i < seen.size(); i++) {
        EXPECT_TRUE(seen[i]) << "no disassembly for word " << i;
        if (!seen[i]) {
            break;
        }
    }
    return texts;
}

TEST(Decoder, DecodesEveryEncodingAsTheBinutilsDisassembler) {
    const std::vector<std::uint32_t> words = all_encodings();
    const std::vector<std::string> expected = objdump_texts(words);
    ASSERT_EQ(expected.size(), words.size());
    int failures = 0;
    std::set<InstrId> covered;
    for (std::size_t i = 0; i < words.size() && failures < 25; i++) {
        const Instruction instr(words[i], static_cast<std::uint32_t>(base_vram + 4 * i));
        const std::string ours = instr.is_valid() ? instr.disassemble() : "";
        covered.insert(instr.id());
        if (ours != expected[i]) {
            ADD_FAILURE() << std::hex << "word 0x" << words[i] << ": ours \"" << ours << "\", binutils \""
                          << expected[i] << "\"";
            failures++;
        }
    }
    // Every identifier was met at least once (the word set is wide enough
    // that none of the table rows goes unchecked).
    for (std::size_t id = 1; id < static_cast<std::size_t>(InstrId::count); id++) {
        EXPECT_TRUE(covered.contains(static_cast<InstrId>(id)))
            << "not exercised: " << N64Tolvak::instr_name(static_cast<InstrId>(id));
    }
}

struct FieldCase {
    const char* label;
    std::uint32_t word;
    InstrId id;
    bool branch;
    bool likely;
    std::uint32_t target;
};

TEST(Decoder, ReportsBranchesAndTheirTargets) {
    const FieldCase cases[] = {
        {"b is the unconditional beq", 0x10000003, InstrId::b, true, false, 0x80000010},
        {"beq with registers", 0x10850003, InstrId::beq, true, false, 0x80000010},
        {"backward bne", 0x1485FFFF, InstrId::bne, true, false, 0x80000000},
        {"beql is likely", 0x50850001, InstrId::beql, true, true, 0x80000008},
        {"bc1tl is likely", 0x45030002, InstrId::bc1tl, true, true, 0x8000000C},
        {"bgezal links and branches", 0x04110004, InstrId::bgezal, true, false, 0x80000014},
        {"j takes the upper bits of the delay slot", 0x08000100, InstrId::j, false, false, 0x80000400},
        {"jal", 0x0C000123, InstrId::jal, false, false, 0x8000048C},
        {"nop is the zero word", 0x00000000, InstrId::nop, false, false, 0},
        {"negu is a subtraction from zero", 0x00051023, InstrId::negu, false, false, 0},
    };
    for (const FieldCase& c : cases) {
        const Instruction instr(c.word, base_vram);
        EXPECT_EQ(instr.id(), c.id) << c.label;
        EXPECT_EQ(instr.is_branch(), c.branch) << c.label;
        EXPECT_EQ(instr.is_likely(), c.likely) << c.label;
        if (c.target != 0) {
            EXPECT_EQ(instr.target(), c.target) << c.label;
        }
    }
}

} // namespace
