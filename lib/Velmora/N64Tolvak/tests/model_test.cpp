// The context, the operation tables and the jump-table analysis.
#include <N64Tolvak/analysis.hpp>
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/operations.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace N64Tolvak;

TEST(Context, DefaultsMovesAndEvents) {
    Context c;
    EXPECT_TRUE(c.unchecked_reference_symbols);
    EXPECT_FALSE(c.relocatable_references || c.lookup_all_calls || c.tracing);

    c.add_event_symbol("same");
    c.add_event_symbol("same");
    ASSERT_EQ(c.event_symbols.size(), 2u);
    EXPECT_EQ(c.reference_symbols_by_name.at("same").symbol_index, 1u);
    EXPECT_EQ(c.reference_symbols_by_name.at("same").section_index, event_section);

    c.functions.resize(3);
    c.dependency_names = {"*"};
    Context moved;
    moved = std::move(c);
    EXPECT_EQ(moved.functions.size(), 3u);
    EXPECT_TRUE(c.functions.empty() && c.event_symbols.empty() && c.dependency_names.empty());
    EXPECT_TRUE(c.reference_symbols_by_name.empty());
    moved = Context{};
    EXPECT_EQ(moved, Context{});
}

TEST(OperationTables, HoldEachInstructionOnceAndLeaveSpecialOnesOut) {
    for (InstrId id : {InstrId::div, InstrId::mult, InstrId::jr, InstrId::syscall, InstrId::j, InstrId::jal, InstrId::b,
                       InstrId::nop, InstrId::mfc0, InstrId::cfc1, InstrId::round_l_s, InstrId::trunc_l_d}) {
        EXPECT_FALSE(binary_ops.contains(id) || unary_ops.contains(id) || conditional_branch_ops.contains(id) ||
                     store_ops.contains(id))
            << instr_name(id);
    }
    for (std::size_t i = 1; i < static_cast<std::size_t>(InstrId::count); i++) {
        const InstrId id = static_cast<InstrId>(i);
        const int tables = binary_ops.contains(id) + unary_ops.contains(id) + conditional_branch_ops.contains(id) +
                           store_ops.contains(id);
        EXPECT_LE(tables, 1) << instr_name(id);
    }
    EXPECT_EQ(binary_ops.at(InstrId::c_un_d).type, BinaryOpType::False);
    EXPECT_EQ(binary_ops.at(InstrId::lwc1).output, Operand::FtLowWord);
    EXPECT_FALSE(binary_ops.at(InstrId::lwc1).check_fr);
    EXPECT_TRUE(binary_ops.at(InstrId::ldc1).check_fr);
    EXPECT_EQ(unary_ops.at(InstrId::round_w_s).output, Operand::FdLowWord);
    EXPECT_EQ(conditional_branch_ops.at(InstrId::bc1t).comparison, BinaryOpType::NotEqual);
    EXPECT_EQ(conditional_branch_ops.at(InstrId::bc1f).comparison, BinaryOpType::Equal);
}

// Encoders for the analysis fixtures.
std::uint32_t i_type(std::uint32_t op, int rs, int rt, std::int32_t imm) {
    return op << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
           (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
std::uint32_t lui(int rt, std::int32_t imm) { return i_type(15, 0, rt, imm); }
std::uint32_t addiu(int rt, int rs, std::int32_t imm) { return i_type(9, rs, rt, imm); }
std::uint32_t lw(int rt, std::int32_t offset, int base) { return i_type(35, base, rt, offset); }
std::uint32_t sw(int rt, std::int32_t offset, int base) { return i_type(43, base, rt, offset); }
std::uint32_t addu(int rd, int rs, int rt) {
    return static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(rd) << 11 | 0x21;
}
std::uint32_t sll(int rd, int rt, int sa) {
    return static_cast<std::uint32_t>(rt) << 16 | static_cast<std::uint32_t>(rd) << 11 |
           static_cast<std::uint32_t>(sa) << 6;
}
std::uint32_t jr(int rs) { return static_cast<std::uint32_t>(rs) << 21 | 8; }
constexpr std::uint32_t nop = 0;

constexpr std::uint32_t vram = 0x80000400;
constexpr int t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, gp = 28, sp = 29, a0 = 4;

struct Analysed {
    bool ok = false;
    FunctionStats stats;
    std::string out, err;
};

// A function of 16 words at 0x80000400 (padded with nops), followed in the
// image by the given data words.
Analysed analyse(std::vector<std::uint32_t> code, const std::vector<std::uint32_t>& data, bool uses_got = false,
                 std::uint32_t gp_value = 0) {
    code.resize(16, nop);
    Context c;
    Section section;
    section.ram_addr = vram;
    section.rom_addr = 0x400;
    section.uses_got = uses_got;
    section.gp_value = gp_value;
    c.sections.push_back(section);
    c.code_image.assign(0x400, 0);
    const auto put = [&](std::uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            c.code_image.push_back(static_cast<std::uint8_t>(w >> shift));
        }
    };
    Function func;
    func.vram = vram;
    func.rom = 0x400;
    std::vector<Instruction> instructions;
    for (std::size_t i = 0; i < code.size(); i++) {
        func.words.push_back(__builtin_bswap32(code[i]));
        instructions.emplace_back(code[i], static_cast<std::uint32_t>(vram + 4 * i));
        put(code[i]);
    }
    for (std::uint32_t w : data) {
        put(w);
    }
    Analysed a;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    a.ok = analyze_function(c, func, instructions, a.stats);
    a.err = testing::internal::GetCapturedStderr();
    a.out = testing::internal::GetCapturedStdout();
    return a;
}

TEST(Analysis, FindsAnAbsoluteJumpTable) {
    const Analysed a =
        analyse({lui(t0, 0x8000), addiu(t0, t0, 0x440), sll(t1, a0, 2), addu(t0, t0, t1), lw(t2, 0, t0), jr(t2), nop},
                {0x80000420, 0x80000424, 0x8000043C, 0x80000440, 0});
    ASSERT_TRUE(a.ok) << a.out << a.err;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    const JumpTable& t = a.stats.jump_tables[0];
    EXPECT_EQ(t.vram, 0x80000440u);
    EXPECT_EQ(t.rom, 0x440u);
    EXPECT_EQ(t.addend_reg, static_cast<std::uint32_t>(t1));
    EXPECT_EQ(t.addu_vram, 0x8000040Cu);
    EXPECT_EQ(t.lw_vram, 0x80000410u);
    EXPECT_EQ(t.jr_vram, 0x80000414u);
    // The fourth word is the function's end address: the table stops there.
    EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{0x80000420, 0x80000424, 0x8000043C}));
}

TEST(Analysis, EndsATableAtTheNextOne) {
    const Analysed a = analyse({lui(t0, 0x8000), addiu(t0, t0, 0x440), addu(t0, t0, t1), lw(t2, 0, t0), jr(t2), nop,
                                lui(t3, 0x8000), addu(t3, t3, t1), lw(t4, 0x448, t3), jr(t4), nop},
                               {0x80000420, 0x80000424, 0x80000428, 0x8000042C, 0});
    ASSERT_TRUE(a.ok) << a.out;
    ASSERT_EQ(a.stats.jump_tables.size(), 2u);
    EXPECT_EQ(a.stats.jump_tables[0].entries, (std::vector<std::uint32_t>{0x80000420, 0x80000424}));
    EXPECT_EQ(a.stats.jump_tables[1].vram, 0x80000448u);
    EXPECT_EQ(a.stats.jump_tables[1].jr_vram, 0x80000424u);
    EXPECT_EQ(a.stats.jump_tables[1].entries, (std::vector<std::uint32_t>{0x80000428, 0x8000042C}));
}

TEST(Analysis, FollowsOnlyTheRecognisedForms) {
    struct Case {
        const char* label;
        std::vector<std::uint32_t> code;
        std::size_t tables;
    };
    const Case cases[] = {
        {"a second addiu loses the state",
         {lui(t0, 0x8000), addiu(t0, t0, 0x400), addiu(t0, t0, 0x40), addu(t0, t0, t1), lw(t2, 0, t0), jr(t2), nop},
         0},
        {"lui then lw without an addu", {lui(t0, 0x8000), lw(t2, 0x440, t0), jr(t2), nop}, 0},
        {"a move through or with register 0 keeps the state",
         {lui(t0, 0x8000), addiu(t0, t0, 0x440), addu(t0, t0, t1), addu(t3, t0, 0), lw(t2, 0, t3), jr(t2), nop},
         1},
        {"a stack slot keeps the state",
         {lui(t0, 0x8000), addiu(t0, t0, 0x440), addu(t0, t0, t1), sw(t0, 4, sp), addiu(t0, 0, 1), lw(t0, 4, sp),
          lw(t2, 0, t0), jr(t2), nop},
         1},
        {"an overwritten register loses it",
         {lui(t0, 0x8000), addiu(t0, t0, 0x440), addu(t0, t0, t1), sll(t0, t0, 2), lw(t2, 0, t0), jr(t2), nop},
         0},
    };
    for (const Case& c : cases) {
        const Analysed a = analyse(c.code, {0x80000420, 0});
        EXPECT_TRUE(a.ok) << c.label;
        EXPECT_EQ(a.stats.jump_tables.size(), c.tables) << c.label;
    }
}

TEST(Analysis, ResolvesTablesThroughTheGlobalOffsetTable) {
    // gp = 0x80000800; the GOT entry at gp + 0x10 holds the table's offset
    // from the section (0x40); entries are stored relative to gp.
    std::vector<std::uint32_t> data(0x400 / 4 + 8, 0);
    data[0] = 0x80000420 - 0x80000800;
    data[1] = 0x80000424 - 0x80000800;
    data[(0x810 - 0x440) / 4] = 0x40;
    const Analysed a = analyse({lw(t0, 0x10, gp), addu(t0, t0, t1), lw(t2, 0, t0), addu(t2, t2, gp), jr(t2), nop}, data,
                               true, 0x80000800);
    ASSERT_TRUE(a.ok) << a.out;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    EXPECT_TRUE(a.stats.jump_tables[0].got);
    EXPECT_EQ(a.stats.jump_tables[0].vram, 0x80000440u);
    EXPECT_EQ(a.stats.jump_tables[0].entries, (std::vector<std::uint32_t>{0x80000420, 0x80000424}));
}

TEST(Analysis, RefusesEmptyTablesAndBadStackSlots) {
    // A table that starts past the end of the image.
    Analysed a = analyse({lui(t0, 0x8001), addu(t0, t0, t1), lw(t2, 0, t0), jr(t2), nop}, {});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.out, "Failed to determine size of jump table at 0x80010000 for instruction at 0x8000040C\n");
    // A table whose first word is not in the function.
    a = analyse({lui(t0, 0x8000), addiu(t0, t0, 0x440), addu(t0, t0, t1), lw(t2, 0, t0), jr(t2), nop}, {0x80001000});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.out, "Failed to determine size of jump table at 0x80000440 for instruction at 0x80000410\n");

    a = analyse({lw(t0, -4, sp)}, {});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.err, "Negative offset for lw from stack: -4\n");
    a = analyse({lw(t0, 2, sp)}, {});
    EXPECT_EQ(a.err, "Invalid alignment on offset for lw from stack: 2\n");
    a = analyse({sw(t0, -8, sp)}, {});
    EXPECT_EQ(a.err, "Negative offset for sw to stack: -8\n");
}

} // namespace
