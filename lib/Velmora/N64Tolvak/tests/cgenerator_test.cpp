// The C-text back end and the driver on small hand-encoded functions: the
// text of each operand form, the driver's control flow around delay slots,
// calls and events, and its messages.
#include <N64Tolvak/cgenerator.hpp>
#include <N64Tolvak/vavureilation.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace N64Tolvak;

// Instruction encoders.
std::uint32_t i_type(std::uint32_t op, int rs, int rt, std::int32_t imm) {
    return op << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
           (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
std::uint32_t r_type(int rs, int rt, int rd, int sa, std::uint32_t funct) {
    return static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(rd) << 11 | static_cast<std::uint32_t>(sa) << 6 | funct;
}
std::uint32_t addiu(int rt, int rs, std::int32_t imm) { return i_type(9, rs, rt, imm); }
std::uint32_t lui(int rt, std::int32_t imm) { return i_type(15, 0, rt, imm); }
std::uint32_t lw(int rt, std::int32_t offset, int base) { return i_type(35, base, rt, offset); }
std::uint32_t sw(int rt, std::int32_t offset, int base) { return i_type(43, base, rt, offset); }
std::uint32_t beql(int rs, int rt, std::int32_t offset) { return i_type(20, rs, rt, offset); }
std::uint32_t bne(int rs, int rt, std::int32_t offset) { return i_type(5, rs, rt, offset); }
std::uint32_t j(std::uint32_t target) { return 0x08000000 | ((target >> 2) & 0x03FFFFFF); }
std::uint32_t jal(std::uint32_t target) { return 0x0C000000 | ((target >> 2) & 0x03FFFFFF); }
std::uint32_t jr(int rs) { return r_type(rs, 0, 0, 0, 8); }
std::uint32_t jalr(int rd, int rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr std::uint32_t nop = 0;

constexpr std::uint32_t base = 0x80000400;

// One section of fixed code at 0x80000400 holding the given functions.
Context context_of(const std::vector<std::vector<std::uint32_t>>& functions) {
    Context c;
    Section section;
    section.ram_addr = base;
    section.rom_addr = 0x400;
    c.code_image.assign(0x400, 0);
    std::uint32_t vram = base;
    for (std::size_t i = 0; i < functions.size(); i++) {
        Function func;
        func.vram = vram;
        func.rom = vram - 0x80000000;
        func.name = "f" + std::to_string(i);
        for (std::uint32_t word : functions[i]) {
            func.words.push_back(__builtin_bswap32(word));
            for (int shift = 24; shift >= 0; shift -= 8) {
                c.code_image.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        vram += static_cast<std::uint32_t>(4 * functions[i].size());
        c.function_indices_by_vram[func.vram].push_back(i);
        c.functions.push_back(func);
    }
    section.size = vram - base;
    c.sections.push_back(section);
    return c;
}

struct Output {
    bool ok = false;
    std::string text, out, err;
};

Output run(const Context& c, std::size_t index, std::vector<std::vector<std::uint32_t>>* statics = nullptr,
           bool tag = false, const N64Tolvak::CTextOptions& options = {}) {
    std::vector<std::vector<std::uint32_t>> none;
    std::ostringstream text;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Output o;
    o.ok = vavureile_function(c, index, text, statics != nullptr ? *statics : none, tag, options);
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    o.text = text.str();
    return o;
}

std::string text_of(const std::function<void(const CGenerator&)>& emit) {
    std::ostringstream out;
    const CGenerator generator(out);
    emit(generator);
    return out.str();
}

InstructionContext fields(int rd, int rs, int rt, std::uint16_t imm = 0) {
    InstructionContext ctx;
    ctx.rd = rd;
    ctx.rs = rs;
    ctx.rt = rt;
    ctx.imm16 = imm;
    return ctx;
}

struct TextCase {
    const char* label;
    std::function<void(const CGenerator&)> emit;
    std::string expected;
};

TEST(CGenerator, WritesEachFormAsC) {
    InstructionContext lo16 = fields(0, 4, 5);
    lo16.reloc_type = R_MIPS_LO16;
    lo16.reloc_section_index = 2;
    lo16.reloc_target_section_offset = 0x1A0;
    InstructionContext lo16_ref = lo16;
    lo16_ref.reloc_tag_as_reference = true;
    InstructionContext hi16 = lo16;
    hi16.reloc_type = R_MIPS_HI16;
    InstructionContext floats;
    floats.fd = 3;
    floats.fs = 4;
    floats.ft = 6;

    const TextCase cases[] = {
        {"addiu with a negative immediate",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addiu), fields(0, 5, 4, 0xFFF0)); },
         "ctx->r4 = ADD32(ctx->r5, -0X10);\n"},
        {"ori keeps the immediate unsigned",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::ori), fields(0, 0, 4, 0xFFF0)); },
         "ctx->r4 = 0 | 0XFFF0;\n"},
        {"zero immediate",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::andi), fields(0, 5, 4, 0)); },
         "ctx->r4 = ctx->r5 & 0X0;\n"},
        {"relocated low half with the reference tag",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addiu), lo16_ref); },
         "ctx->r5 = ADD32(ctx->r4, (int16_t)REF_RELOC_LO16(2, 0X1A0));\n"},
        {"relocated low half", [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addiu), lo16); },
         "ctx->r5 = ADD32(ctx->r4, (int16_t)RELOC_LO16(2, 0X1A0));\n"},
        {"relocated upper half", [&](const CGenerator& g) { g.process_unary_op(unary_ops.at(InstrId::lui), hi16); },
         "ctx->r5 = S32(U32(RELOC_HI16(2, 0X1A0)) << 16);\n"},
        {"an upper half with the sign bit shifts an unsigned word",
         [&](const CGenerator& g) { g.process_unary_op(unary_ops.at(InstrId::lui), fields(0, 0, 3, 0x8002)); },
         "ctx->r3 = S32(U32(0X8002) << 16);\n"},
        {"srl views the operand as 32 bits",
         [&](const CGenerator& g) {
             InstructionContext ctx = fields(4, 0, 5);
             ctx.sa = 4;
             g.process_binary_op(binary_ops.at(InstrId::srl), ctx);
         },
         "ctx->r4 = S32(U32(ctx->r5) >> 4);\n"},
        {"nor", [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::nor), fields(2, 4, 5)); },
         "ctx->r2 = ~(ctx->r4 | ctx->r5);\n"},
        {"slt uses the ternary form",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::slt), fields(2, 4, 5)); },
         "ctx->r2 = SIGNED(ctx->r4) < SIGNED(ctx->r5) ? 1 : 0;\n"},
        {"slti against an immediate zero",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::slti), fields(0, 4, 2, 0)); },
         "ctx->r2 = SIGNED(ctx->r4) < 0X0 ? 1 : 0;\n"},
        {"bltz against plain zero",
         [&](const CGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::bltz), fields(0, 4, 0));
         },
         "if (SIGNED(ctx->r4) < 0) {\n"},
        {"bc1f",
         [&](const CGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::bc1f), fields(0, 0, 0));
         },
         "if (!c1cs) {\n"},
        {"bc1t",
         [&](const CGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::bc1t), fields(0, 0, 0));
         },
         "if (c1cs) {\n"},
        {"beq against register 0 keeps the infix form",
         [&](const CGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::beq), fields(0, 4, 0));
         },
         "if (ctx->r4 == 0) {\n"},
        {"c.un.s is always false",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::c_un_s), floats); }, "c1cs = 0;\n"},
        {"odd register low word",
         [&](const CGenerator& g) {
             g.process_unary_op(unary_ops.at(InstrId::mfc1), [] {
                 InstructionContext ctx = fields(0, 0, 2);
                 ctx.fs = 3;
                 return ctx;
             }());
         },
         "ctx->r2 = (int32_t)ctx->f_odd[(3 - 1) * 2];\n"},
        {"even register low word",
         [&](const CGenerator& g) { g.process_unary_op(unary_ops.at(InstrId::cvt_s_w), floats); },
         "ctx->f3.fl = CVT_S_W(ctx->f4.u32l);\n"},
        {"lwl passes the old value",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::lwl), fields(0, 5, 4, 3)); },
         "ctx->r4 = do_lwl(rdram, ctx->r4, ctx->r5, 0X3);\n"},
        {"word store",
         [&](const CGenerator& g) { g.process_store_op(store_ops.at(InstrId::sw), fields(0, 29, 31, 0x10)); },
         "MEM_W(0X10, ctx->r29) = ctx->r31;\n"},
        {"store of register 0 with base 0",
         [&](const CGenerator& g) { g.process_store_op(store_ops.at(InstrId::sb), fields(0, 0, 0, 4)); },
         "MEM_B(0X4, 0) = 0;\n"},
        {"doubleword store",
         [&](const CGenerator& g) { g.process_store_op(store_ops.at(InstrId::sd), fields(0, 29, 4, 8)); },
         "SD(ctx->r4, 0X8, ctx->r29);\n"},
        {"swr", [&](const CGenerator& g) { g.process_store_op(store_ops.at(InstrId::swr), fields(0, 5, 4, 3)); },
         "do_swr(rdram, 0X3, ctx->r5, ctx->r4);\n"},
        {"a write to register 0 does nothing",
         [&](const CGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addu), fields(0, 4, 5)); }, ";\n"},
        {"cop0 status write has no line end", [](const CGenerator& g) { g.emit_cop0_status_write(4); },
         "cop0_status_write(ctx, ctx->r4);"},
        {"break writes the address in decimal", [](const CGenerator& g) { g.emit_do_break(0x80000010); },
         "do_break(2147483664);\n"},
        {"syscall in hexadecimal", [](const CGenerator& g) { g.emit_syscall(0x80000010); },
         "tolvak_syscall_handler(rdram, ctx, 0x80000010);\n"},
        {"call through register 0", [](const CGenerator& g) { g.emit_function_call_by_register(0); },
         "LOOKUP_FUNC(0)(rdram, ctx);\n"},
        {"NaN check ends in a space", [](const CGenerator& g) { g.emit_check_nan(2, true); }, "NAN_CHECK(ctx->f2.d); "},
        {"jump table addend",
         [](const CGenerator& g) {
             JumpTable t;
             t.jr_vram = 0x80000100;
             g.emit_jtbl_addend_declaration(t, 15);
             g.emit_switch(Context{}, t, 15);
             g.emit_case(0, "L_80000120");
             g.emit_switch_error(0x80000100, 0x80000400);
         },
         ";gpr jr_addend_80000100 = ctx->r15;\nswitch (jr_addend_80000100 >> 2) {\ncase 0: goto L_80000120; break;\n"
         "default: switch_error(__func__, 0x80000100, 0x80000400);\n"},
        {"return with tracing",
         [](const CGenerator& g) {
             Context c;
             c.tracing = true;
             g.emit_return(c, 0);
         },
         "TRACE_RETURN()\n    return;\n"},
        {"div guards the zero divisor", [](const CGenerator& g) { g.emit_muldiv(InstrId::div, 4, 5); },
         "if (S32(ctx->r5) == 0) { lo = S32(ctx->r4) >= 0 ? -1 : 1; hi = S32(ctx->r4); } else { lo = "
         "S32(S64(S32(ctx->r4)) / S64(S32(ctx->r5))); hi = S32(S64(S32(ctx->r4)) % S64(S32(ctx->r5))); }\n"},
        {"event", [](const CGenerator& g) { g.emit_trigger_event(2); },
         "tolvak_trigger_event(rdram, ctx, base_event_index + 2);\n"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(text_of(c.emit), c.expected) << c.label;
    }
}

TEST(CGenerator, ThrowsForRelocationsAndStoresItCannotWrite) {
    std::ostringstream out;
    const CGenerator g(out);
    InstructionContext ctx = fields(0, 4, 5);
    ctx.reloc_type = R_MIPS_32;
    try {
        g.process_binary_op(binary_ops.at(InstrId::addiu), ctx);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unexpected reloc type 2\n");
    }
    try {
        g.process_store_op(StoreOp{static_cast<StoreOpType>(10), Operand::Rt}, fields(0, 4, 5));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unhandled store op");
    }
    EXPECT_EQ(out.str(), "");
}

TEST(Driver, JumpToItselfOnlyPauses) {
    const Context c = context_of({{j(base), nop}});
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("pause_self(rdram);\n"), std::string::npos);
    // The delay slot appears once, in the linear walk.
    EXPECT_EQ(o.text.find("pause_self"), o.text.rfind("pause_self"));
}

TEST(Driver, LikelyBranchSkipsItsDelaySlotWhenNotTaken) {
    // 0: beql a0, a1, +2 (to 3 words on); 1: addiu v0, v0, 1; 2: addiu v0, v0, 2; 3: jr ra; 4: nop
    const Context c = context_of({{beql(4, 5, 2), addiu(2, 2, 1), addiu(2, 2, 2), jr(31), nop}});
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    const std::string expected_start = "TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n"
                                       "    uint64_t hi = 0, lo = 0, result = 0;\n"
                                       "    int c1cs = 0;\n"
                                       "    // 0x80000400: beql\ta0,a1,L_8000040C\n"
                                       "    if (ctx->r4 == ctx->r5) {\n"
                                       "        // 0x80000404: addiu\tv0,v0,1\n"
                                       "        ctx->r2 = ADD32(ctx->r2, 0X1);\n"
                                       "            goto L_8000040C;\n"
                                       "    }\n"
                                       "    goto skip_0;\n"
                                       "    // 0x80000404: addiu\tv0,v0,1\n"
                                       "    ctx->r2 = ADD32(ctx->r2, 0X1);\n"
                                       "    skip_0:\n";
    EXPECT_EQ(o.text.substr(0, expected_start.size()), expected_start);
    EXPECT_NE(o.text.find("L_8000040C:\n    // 0x8000040C: jr\tra"), std::string::npos);
    EXPECT_TRUE(o.text.ends_with(";}\n"));
}

TEST(Driver, CallsContinueAfterTheirDelaySlot) {
    // f0: jal f1; addiu a0, a0, 1; jr ra; nop    f1: jr ra; nop
    const Context c = context_of({{jal(base + 16), addiu(4, 4, 1), jr(31), nop}, {jr(31), nop}});
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("    ctx->r4 = ADD32(ctx->r4, 0X1);\n    f1(rdram, ctx);\n        goto after_0;\n"),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("ctx->r4 = ADD32(ctx->r4, 0X1);\n    after_0:\n"), std::string::npos) << o.text;
}

// The game's form: the registers a function names are locals read from the
// context at entry; only those it writes go back, at every call and return;
// all of them are read back after a call; a register that holds a
// sign-extended word wherever its upper word counts is a 32-bit local; the
// register of an odd floating-point word follows the context's register
// mode; inserted text sits between a write-back and a read-back, and its goto
// reads back first.
TEST(Driver, LocalsFormKeepsRegistersInLocals) {
    // f0: addiu a0, a1, 1; mtc1 a0, $f3; jal f1; sw s0, 0(sp); jr ra; nop    f1: jr ra; nop
    Context c = context_of({{addiu(4, 5, 1), 0x44841800, jal(base + 24), sw(16, 0, 29), jr(31), nop}, {jr(31), nop}});
    c.functions[0].inserted_text[4] = "if (ctx->r4 == 9) goto L_80000410;";
    N64Tolvak::CTextOptions options;
    options.form = N64Tolvak::CTextForm::Locals;
    const Output o = run(c, 0, nullptr, false, options);
    ASSERT_TRUE(o.ok) << o.err;
    const std::string expected_start =
        "TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n"
        "    uint64_t hi = 0, lo = 0, result = 0;\n"
        "    int c1cs = 0;\n"
        "    gpr r5 = ctx->r5, r16 = ctx->r16, r29 = ctx->r29;\n"
        "    int32_t r4 = ctx->r4;\n"
        "    fpr f2 = ctx->f2, f3 = ctx->f3;\n"
        "    int fr64 = ctx->f_odd == &ctx->f1.u32l;\n"
        "#define TOLVAK_LOAD_REGS r4 = ctx->r4; r5 = ctx->r5; r16 = ctx->r16; r29 = ctx->r29; f2 = ctx->f2; "
        "f3 = ctx->f3; fr64 = ctx->f_odd == &ctx->f1.u32l;\n"
        "    // 0x80000400: addiu\ta0,a1,1\n"
        "    r4 = ADD32(r5, 0X1);\n"
        "    // 0x80000404: mtc1\ta0,$f3\n"
        "    { const uint32_t odd_word = (gpr)r4; if (fr64) f3.u32l = odd_word; else f2.u32h = odd_word; }\n";
    EXPECT_EQ(o.text.substr(0, expected_start.size()), expected_start) << o.text;
    // The call's write-back stores what was written since entry; the inserted
    // text's none (the call's read-back came last); the return's none.
    EXPECT_NE(o.text.find("    MEM_W(0X0, r29) = r16;\n    ctx->r4 = r4; ctx->f2 = f2; ctx->f3 = f3; f1(rdram, ctx); "
                          "TOLVAK_LOAD_REGS\n"),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("    \n    if (ctx->r4 == 9) goto inserted_0_L_80000410;\n"
                          "    TOLVAK_LOAD_REGS\n    if (0) {\n"
                          "    inserted_0_L_80000410:; TOLVAK_LOAD_REGS goto L_80000410;\n    }\n"),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("    return;\n"), std::string::npos) << o.text;
    EXPECT_TRUE(o.text.ends_with(";}\n#undef TOLVAK_LOAD_REGS\n")) << o.text;

    // Floating-point loads and stores: an even register's single and a
    // double go between memory and the register's float views; an odd
    // register's word follows the register mode; the mod code's text keeps
    // the word and doubleword forms.
    // lwc1 $f4, 8(sp); lwc1 $f5, 12(sp); ldc1 $f6, 16(sp); swc1 $f4, 24(sp); sdc1 $f6, 32(sp)
    const Context floats = context_of({{i_type(0x31, 29, 4, 8), i_type(0x31, 29, 5, 12), i_type(0x35, 29, 6, 16),
                                        i_type(0x39, 29, 4, 24), i_type(0x3D, 29, 6, 32), jr(31), nop}});
    const Output float_text = run(floats, 0, nullptr, false, options);
    ASSERT_TRUE(float_text.ok) << float_text.err;
    for (const char* line :
         {"    f4.fl = MEM_F(r29, 0X8);\n",
          "    { const uint32_t odd_word = MEM_W(r29, 0XC); if (fr64) f5.u32l = odd_word; else f4.u32h = odd_word; }\n",
          "    f6.d = LD_F64(r29, 0X10);\n", "    MEM_F(0X18, r29) = f4.fl;\n", "    SD_F64(f6.d, 0X20, r29);\n"}) {
        EXPECT_NE(float_text.text.find(line), std::string::npos) << line << float_text.text;
    }
    const Output mod_floats = run(floats, 0);
    ASSERT_TRUE(mod_floats.ok) << mod_floats.err;
    for (const char* line : {"ctx->f4.u32l = MEM_W(ctx->r29, 0X8);\n", "ctx->f6.u64 = LD(ctx->r29, 0X10);\n",
                             "MEM_W(0X18, ctx->r29) = ctx->f4.u32l;\n", "SD(ctx->f6.u64, 0X20, ctx->r29);\n"}) {
        EXPECT_NE(mod_floats.text.find(line), std::string::npos) << line << mod_floats.text;
    }

    // Traps: refused in the mod code's text, a condition around the host's
    // break in the game's.
    const Context traps = context_of({{r_type(4, 5, 0, 0, 0x34), jr(31), nop}});
    options.translate_traps = true;
    const Output game = run(traps, 0, nullptr, false, options);
    ASSERT_TRUE(game.ok) << game.err;
    EXPECT_NE(game.text.find("    if (r4 == r5) {\n        do_break(2147484672);\n    }\n"), std::string::npos)
        << game.text;
    EXPECT_FALSE(run(traps, 0).ok);
}

// An odd floating-point register's word reached inside a loop: the function
// is a body written once for each register mode, entered with the mode the
// function finds. One reached only before the loop keeps the mode in a
// local read at entry.
TEST(Driver, LocalsFormWritesLoopsOnOddWordsOncePerMode) {
    N64Tolvak::CTextOptions options;
    options.form = N64Tolvak::CTextForm::Locals;
    // f0: loop: mtc1 a0, $f3; addiu a0, a0, -1; bne a0, zero, loop; nop; jr ra; nop
    const Output in_loop =
        run(context_of({{0x44841800, addiu(4, 4, -1), bne(4, 0, -3), nop, jr(31), nop}}), 0, nullptr, false, options);
    ASSERT_TRUE(in_loop.ok) << in_loop.err;
    EXPECT_TRUE(in_loop.text.starts_with("static inline __attribute__((always_inline)) void tolvak_in_mode_f0(uint8_t* "
                                         "rdram, tolvak_context* ctx, int fr64) {\n"))
        << in_loop.text;
    EXPECT_EQ(in_loop.text.find("int fr64 ="), std::string::npos) << in_loop.text;
    EXPECT_TRUE(in_loop.text.ends_with(";}\n#undef TOLVAK_LOAD_REGS\n"
                                       "TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n"
                                       "    if (ctx->f_odd == &ctx->f1.u32l) {\n"
                                       "        tolvak_in_mode_f0(rdram, ctx, 1);\n"
                                       "    } else {\n"
                                       "        tolvak_in_mode_f0(rdram, ctx, 0);\n"
                                       "    }\n"
                                       "}\n"))
        << in_loop.text;

    // f0: mtc1 a0, $f3; loop: addiu a0, a0, -1; bne a0, zero, loop; nop; jr ra; nop
    const Output before_loop =
        run(context_of({{0x44841800, addiu(4, 4, -1), bne(4, 0, -2), nop, jr(31), nop}}), 0, nullptr, false, options);
    ASSERT_TRUE(before_loop.ok) << before_loop.err;
    EXPECT_TRUE(before_loop.text.starts_with("TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n"))
        << before_loop.text;
    EXPECT_NE(before_loop.text.find("    int fr64 = ctx->f_odd == &ctx->f1.u32l;\n"), std::string::npos)
        << before_loop.text;
    EXPECT_TRUE(before_loop.text.ends_with(";}\n#undef TOLVAK_LOAD_REGS\n")) << before_loop.text;
}

// Which written registers the locals form keeps in 32-bit locals: those
// that hold a sign-extended word wherever all their bits are read or the
// context receives them.
TEST(Driver, LocalsFormKeepsWordsInWordLocals) {
    const auto r = [](int rs, int rt, int rd, std::uint32_t funct) { return r_type(rs, rt, rd, 0, funct); };
    constexpr std::uint32_t or_ = 0x25, sltu = 0x2B, daddu = 0x2D, mult = 0x18, dmult = 0x1C, mflo = 0x12;
    struct Case {
        const char* label;
        std::vector<std::vector<std::uint32_t>> functions;
        const char* words;              // the declaration of the 32-bit locals, or nothing
        const char* inserted = nullptr; // text inserted before the second instruction
    };
    const Case cases[] = {
        {"words written before they are read in full",
         {{addiu(2, 4, 1), r(2, 5, 3, sltu), jr(31), nop}},
         "    int32_t r2 = ctx->r2, r3 = ctx->r3;\n"},
        {"a register read in full before it is written",
         {{r(4, 5, 3, sltu), addiu(4, 4, 1), jr(31), nop}},
         "    int32_t r3 = ctx->r3;\n"},
        {"a word written on one path to the return", {{i_type(4, 5, 0, 2), nop, addiu(4, 0, 5), jr(31), nop}}, ""},
        {"a doubleword sum", {{r(4, 5, 2, daddu), jr(31), nop}}, ""},
        {"a copy of a word and a copy of an argument",
         {{addiu(2, 0, 1), r(2, 0, 3, or_), r(4, 0, 6, or_), jr(31), nop}},
         "    int32_t r2 = ctx->r2, r3 = ctx->r3;\n"},
        {"a register read in full after a call",
         {{addiu(16, 0, 1), jal(base + 24), nop, r(16, 0, 2, or_), jr(31), nop}, {jr(31), nop}},
         ""},
        {"a logical operation of a register while it holds a loaded byte",
         {{r(4, 5, 3, sltu), i_type(0x24, 6, 4, 0), r(4, 4, 2, 0x26), jr(31), nop}},
         "    int32_t r2 = ctx->r2, r3 = ctx->r3;\n"},
        {"lo of a word multiplication",
         {{r(4, 5, 0, mult), r(0, 0, 2, mflo), jr(31), nop}},
         "    int32_t r2 = ctx->r2;\n"},
        {"lo of a doubleword multiplication", {{r(4, 5, 0, dmult), r(0, 0, 2, mflo), jr(31), nop}}, ""},
        // nop; [text]; addiu v0,zero,1; beq a2,zero,0x410; nop; 0x410: sltu v1,v0,a1; jr ra; nop
        {"a register read in full where inserted text jumps to",
         {{nop, addiu(2, 0, 1), i_type(4, 6, 0, 1), nop, r(2, 5, 3, sltu), jr(31), nop}},
         "    int32_t r3 = ctx->r3;\n",
         "if (ctx->r4 == 9) goto L_80000410;"},
    };
    N64Tolvak::CTextOptions options;
    options.form = N64Tolvak::CTextForm::Locals;
    for (const Case& test : cases) {
        Context c = context_of(test.functions);
        if (test.inserted != nullptr) {
            c.functions[0].inserted_text[1] = test.inserted;
        }
        const Output o = run(c, 0, nullptr, false, options);
        ASSERT_TRUE(o.ok) << test.label << ": " << o.err;
        // The line of the word locals read from the context at entry.
        std::size_t declaration = o.text.find("    int32_t ");
        if (declaration != std::string::npos && o.text.find("_w = 0", declaration) < o.text.find('\n', declaration)) {
            declaration = std::string::npos;
        }
        const std::string words = declaration == std::string::npos
                                      ? ""
                                      : o.text.substr(declaration, o.text.find('\n', declaration) + 1 - declaration);
        EXPECT_EQ(words, test.words) << test.label << "\n" << o.text;
    }
}

// A register that cannot be a word local throughout (an argument read in
// full, a path to a write-back that leaves it as the context had it, a
// doubleword written to it) has a word local beside its 64-bit one for
// where it holds a sign-extended word on every path; where such a path
// joins one without the word, the word local is copied to the 64-bit one.
TEST(Driver, LocalsFormKeepsWordsOfOtherRegistersInWordLocals) {
    const auto r = [](int rs, int rt, int rd, std::uint32_t funct) { return r_type(rs, rt, rd, 0, funct); };
    const auto beq = [](int rs, int rt, std::int32_t offset) { return i_type(4, rs, rt, offset); };
    const auto bne = [](int rs, int rt, std::int32_t offset) { return i_type(5, rs, rt, offset); };
    constexpr std::uint32_t or_ = 0x25, sltu = 0x2B, daddu = 0x2D;
    struct Case {
        const char* label;
        std::vector<std::uint32_t> function;
        std::vector<const char*> present; // texts that must be there
        std::vector<const char*> absent;  // texts that must not be there
    };
    const Case cases[] = {
        // or v1,a0,zero; addiu a0,zero,0; 0x408 addiu a0,a0,1; bne a0,a1,0x408; nop; jr ra; nop
        {"an argument read in full, then a counter",
         {r(4, 0, 3, or_), addiu(4, 0, 0), addiu(4, 4, 1), bne(4, 5, -2), nop, jr(31), nop},
         {"int32_t r4_w = 0;", "r3 = r4 | 0;", "r4_w = ADD32((gpr)r4_w, 0X1);", "if ((gpr)r4_w != r5)",
          "ctx->r4 = r4_w;"},
         {"r4 = (gpr)r4_w"}},
        // beq a0,a1,0x40C; nop; addiu a0,zero,5; 0x40C sltu v0,a0,a2; jr ra; nop
        {"a word written on one path to a full read",
         {beq(4, 5, 2), nop, addiu(4, 0, 5), r(4, 6, 2, sltu), jr(31), nop},
         {"r4_w = ADD32(0, 0X5);", "r4 = (gpr)r4_w; L_8000040C:", "r2 = r4 < r6 ? 1 : 0;", "ctx->r4 = r4;"},
         {"ctx->r4 = r4_w;"}},
        // addiu a0,zero,1; daddu a0,a0,a1; sltu v0,a0,a2; jr ra; nop
        {"a doubleword written after a word",
         {addiu(4, 0, 1), r(4, 5, 4, daddu), r(4, 6, 2, sltu), jr(31), nop},
         {"r4_w = ADD32(0, 0X1);", "r4 = (gpr)r4_w + r5;", "r2 = r4 < r6 ? 1 : 0;", "ctx->r4 = r4;"},
         {"r4_w <"}},
        // or a0,a1,zero (a1 unknown); sltu v0,a0,a2; jr ra; nop
        {"a copy of a register the context holds",
         {r(5, 0, 4, or_), r(4, 6, 2, sltu), jr(31), nop},
         {"r4 = r5 | 0;", "r2 = r4 < r6 ? 1 : 0;"},
         {"r4_w"}},
    };
    N64Tolvak::CTextOptions options;
    options.form = N64Tolvak::CTextForm::Locals;
    for (const Case& test : cases) {
        const Output o = run(context_of({test.function}), 0, nullptr, false, options);
        ASSERT_TRUE(o.ok) << test.label << ": " << o.err;
        std::string text = o.text;
        // One line per statement: the copies and the label they stand before.
        for (std::size_t at = text.find("\n"); at != std::string::npos; at = text.find("\n", at)) {
            const std::size_t next = text.find_first_not_of(' ', at + 1);
            if (next != std::string::npos && text.compare(next, 2, "L_") == 0 && at > 0 && text[at - 1] == ';') {
                text.replace(at, next - at, " ");
            } else {
                at++;
            }
        }
        for (const char* present : test.present) {
            EXPECT_NE(text.find(present), std::string::npos) << test.label << ": " << present << "\n" << o.text;
        }
        for (const char* absent : test.absent) {
            EXPECT_EQ(text.find(absent), std::string::npos) << test.label << ": " << absent << "\n" << o.text;
        }
    }
}

// Where the locals form writes registers back before a label: only before
// the head of a loop that makes a call (a label every path to the loop's
// jump back passes), so that what was written before the loop goes back
// once and not at every call in it.
TEST(Driver, LocalsFormWritesBackBeforeLoopsThatCall) {
    const auto beq = [&](int rs, int rt, std::int32_t offset) { return i_type(4, rs, rt, offset); };
    struct Case {
        const char* label;
        std::vector<std::vector<std::uint32_t>> functions;
        const char* present; // text that must be there
        const char* absent;  // text that must not be there
    };
    const Case cases[] = {
        // 0x400 addiu v0,zero,0; 0x404 addiu v0,v0,1; 0x408 beq v0,a1,0x420; 0x40C nop;
        // 0x410 bne v0,a0,0x404; 0x414 nop; 0x418 jr ra; 0x41C nop; 0x420 addiu v1,v1,1;
        // 0x424 b 0x410; 0x428 nop
        {"a join inside a loop without calls, reached from code after the return",
         {{addiu(2, 0, 0), addiu(2, 2, 1), beq(2, 5, 5), nop, bne(2, 4, -4), nop, jr(31), nop, addiu(3, 3, 1),
           beq(0, 0, -6), nop}},
         "\nL_80000410:\n",
         "ctx->r3 = r3; \nL_80000410:\n"},
        // 0x400 addiu s1,zero,7; 0x404 addiu s0,zero,5; 0x408 jal f1; 0x40C nop;
        // 0x410 addiu s0,s0,-1; 0x414 bne s0,zero,0x408; 0x418 nop; 0x41C jr ra; 0x420 nop
        {"a loop with a call",
         {{addiu(17, 0, 7), addiu(16, 0, 5), jal(base + 0x24), nop, addiu(16, 16, -1), bne(16, 0, -4), nop, jr(31),
           nop},
          {jr(31), nop}},
         "ctx->r16 = r16; ctx->r17 = r17; \nL_80000408:\n",
         "ctx->r17 = r17; f1(rdram, ctx);"},
        // The same loop with a block laid out after the return that jumps
        // back into it: the head still comes first on every path.
        // 0x400 addiu s1,zero,7; 0x404 addiu s0,zero,5; 0x408 jal f1; 0x40C nop;
        // 0x410 beq v0,zero,0x42C; 0x414 nop; 0x418 addiu s0,s0,-1; 0x41C bne s0,zero,0x408;
        // 0x420 nop; 0x424 jr ra; 0x428 nop; 0x42C addiu v1,v1,1; 0x430 b 0x418; 0x434 nop
        {"a loop with a call and a block laid out after the return",
         {{addiu(17, 0, 7), addiu(16, 0, 5), jal(base + 0x38), nop, beq(2, 0, 6), nop, addiu(16, 16, -1),
           bne(16, 0, -6), nop, jr(31), nop, addiu(3, 3, 1), beq(0, 0, -7), nop},
          {jr(31), nop}},
         "ctx->r16 = r16; ctx->r17 = r17; \nL_80000408:\n",
         "ctx->r17 = r17; f1(rdram, ctx);"},
        // A join inside a loop that a call's path, laid out after the
        // return, jumps back to: the pass that falls through into the join
        // is the loop's own, and stores nothing there.
        // 0x400 addiu s0,zero,5; 0x404 addiu s1,s1,1; 0x408 beq s1,a0,0x424; 0x40C nop;
        // 0x410 addiu s0,s0,-1; 0x414 bne s0,zero,0x404; 0x418 nop; 0x41C jr ra; 0x420 nop;
        // 0x424 jal f1; 0x428 nop; 0x42C b 0x410; 0x430 nop
        {"a join in a loop jumped back to from a call's path",
         {{addiu(16, 0, 5), addiu(17, 17, 1), beq(17, 4, 6), nop, addiu(16, 16, -1), bne(16, 0, -5), nop, jr(31), nop,
           jal(base + 0x34), nop, beq(0, 0, -8), nop},
          {jr(31), nop}},
         "L_80000410:\n",
         "; \nL_80000410:\n"},
    };
    N64Tolvak::CTextOptions options;
    options.form = N64Tolvak::CTextForm::Locals;
    for (const Case& test : cases) {
        const Output o = run(context_of(test.functions), 0, nullptr, false, options);
        ASSERT_TRUE(o.ok) << test.label << ": " << o.err;
        EXPECT_NE(o.text.find(test.present), std::string::npos) << test.label << "\n" << o.text;
        EXPECT_EQ(o.text.find(test.absent), std::string::npos) << test.label << "\n" << o.text;
    }
}

// The game's text runs a recognised byte loop through its helper, and its
// own jump back goes past the helper; anything the helper would pass over
// keeps the loop as it is.
TEST(Driver, LocalsFormRunsByteLoopsThroughHelpers) {
    const auto lbu = [](int rt, std::int32_t offset, int base) { return i_type(36, base, rt, offset); };
    const auto sb = [](int rt, std::int32_t offset, int base) { return i_type(40, base, rt, offset); };
    // 0x400 lbu a0,0(v0); addiu v0,v0,1; sb a0,0(v1); bne v0,a1,0x400; addiu v1,v1,1; jr ra; nop
    const auto copy = [&](int bound) {
        return std::vector<std::uint32_t>{lbu(4, 0, 2),   addiu(2, 2, 1), sb(4, 0, 3), bne(2, bound, -4),
                                          addiu(3, 3, 1), jr(31),         nop};
    };
    struct Case {
        const char* label;
        std::vector<std::uint32_t> words;
        CTextForm form;
        const char* inserted; // text before the store, or nothing
        bool helper;
    };
    const Case cases[] = {
        {"a byte copy", copy(5), CTextForm::Locals, nullptr, true},
        {"the mod code's text", copy(5), CTextForm::Context, nullptr, false},
        {"inserted text in the loop", copy(5), CTextForm::Locals, "ctx->r9 = 1;", false},
        {"the bound is the byte loaded", copy(4), CTextForm::Locals, nullptr, false},
        {"the store goes elsewhere",
         {lbu(4, 0, 2), addiu(2, 2, 1), sb(4, 0, 3), bne(2, 5, -4), addiu(6, 6, 1), jr(31), nop},
         CTextForm::Locals,
         nullptr,
         false},
    };
    for (const Case& test : cases) {
        Context c = context_of({test.words});
        if (test.inserted != nullptr) {
            c.functions[0].inserted_text[2] = test.inserted;
        }
        N64Tolvak::CTextOptions options;
        options.form = test.form;
        const Output o = run(c, 0, nullptr, false, options);
        ASSERT_TRUE(o.ok) << test.label << ": " << o.err;
        EXPECT_EQ(o.text.find("tolvak_copy_bytes(rdram, (uint32_t)(gpr)r3, (uint32_t)(gpr)r2, idiom_m);") !=
                      std::string::npos,
                  test.helper)
            << test.label << "\n"
            << o.text;
        EXPECT_EQ(o.text.find("goto loop_80000400;") != std::string::npos, test.helper) << test.label;
    }

    // A copy counted by an index, its source a register's distance behind:
    // 0x400 subu v1,v0,a0; addu v1,a1,v1; lbu t1,0(v1); addu a3,a1,v0; addiu v0,v0,1;
    // sltu v1,v0,a2; bne v1,zero,0x400; sb t1,0(a3); jr ra; nop
    constexpr std::uint32_t addu = 0x21, subu = 0x23, sltu = 0x2B;
    const auto index_copy = [&](int store_base) {
        return std::vector<std::uint32_t>{r_type(2, 4, 3, 0, subu),
                                          r_type(5, 3, 3, 0, addu),
                                          lbu(9, 0, 3),
                                          r_type(5, 2, 7, 0, addu),
                                          addiu(2, 2, 1),
                                          r_type(2, 6, 3, 0, sltu),
                                          bne(3, 0, -7),
                                          sb(9, 0, store_base),
                                          jr(31),
                                          nop};
    };
    N64Tolvak::CTextOptions options;
    options.form = CTextForm::Locals;
    for (const auto& [store_base, helper] : {std::pair{7, true}, std::pair{8, false}}) {
        const Output o = run(context_of({index_copy(store_base)}), 0, nullptr, false, options);
        ASSERT_TRUE(o.ok) << o.err;
        EXPECT_EQ(o.text.find("tolvak_copy_bytes(rdram, (uint32_t)r5 + (uint32_t)(gpr)r2, (uint32_t)r5 + "
                              "(uint32_t)(gpr)r2 - (uint32_t)r4, idiom_m);") != std::string::npos,
                  helper)
            << o.text;
        EXPECT_EQ(o.text.find("(uint32_t)(gpr)r2 < (uint32_t)r6") != std::string::npos, helper) << o.text;
    }
}

TEST(Driver, RefusesWhatItCannotTranslate) {
    struct Case {
        const char* label;
        std::vector<std::uint32_t> words;
        std::string message;
    };
    const Case cases[] = {
        {"trap instruction", {r_type(4, 5, 0, 0, 0x34), jr(31), nop}, "Unhandled instruction: teq\n"},
        {"jalr without ra", {jalr(4, 2), nop, jr(31), nop}, "Invalid return address reg for jalr: f4\n"},
        {"mfc0 of another register", {0x40026800, jr(31), nop}, "Unhandled cop0 register in mfc0: 13\n"},
        {"cfc1 of another register", {0x44420000, jr(31), nop}, "Invalid FP control register for cfc1: 0\n"},
        {"jump out of everything", {j(0x80100000), nop}, "Unhandled branch in f0 at 0x80000400 to 0x80100000\n"},
        {"call to nowhere", {jal(0x80100000), nop, jr(31), nop}, "No function found for jal target: 0x80100000\n"},
        {"negative stack slot", {lw(4, -4, 29), jr(31), nop}, "Negative offset for lw from stack: -4\n"},
        {"unaligned stack slot", {sw(4, 6, 29), jr(31), nop}, "Invalid alignment on offset for sw to stack: 6\n"},
    };
    for (const Case& test : cases) {
        const Context c = context_of({test.words});
        const Output o = run(c, 0);
        EXPECT_FALSE(o.ok) << test.label;
        EXPECT_EQ(o.err.substr(0, test.message.size()), test.message) << test.label;
        const bool analysis = test.message.find("stack") != std::string::npos;
        EXPECT_TRUE(
            o.err.ends_with(analysis ? "Failed to analyze f0\n" : "Error in vavureiling f0, clearing output file\n"))
            << test.label << ": " << o.err;
        EXPECT_FALSE(o.text.ends_with(";}\n")) << test.label;
    }
}

TEST(Driver, WarnsAboutBranchesPastTheFunction) {
    const Context c = context_of({{bne(4, 5, 8), nop, jr(31), nop}});
    const Output o = run(c, 0);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.err, "[Warn] Function f0 is branching outside of the function (to 0x80000424)\n");
    EXPECT_NE(o.text.find("goto L_80000424;"), std::string::npos);
}

TEST(Driver, CallsIntoASectionWithoutAFunctionNeedAStaticList) {
    // f0 calls 0x80000414, inside the section but not a function start.
    Context c = context_of({{jal(base + 0x14), nop, jr(31), nop}, {nop, nop, jr(31), nop}});
    Output o = run(c, 0);
    EXPECT_FALSE(o.ok) << "without a list for the section the call has nothing behind it";

    std::vector<std::vector<std::uint32_t>> statics(1);
    o = run(c, 0, &statics);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("static_0_80000414(rdram, ctx);"), std::string::npos);
    EXPECT_EQ(statics[0], std::vector<std::uint32_t>{0x80000414});
}

TEST(Driver, EventRelocationsTriggerEvents) {
    Context c = context_of({{jal(0), nop, jr(31), nop}});
    c.sections[0].relocs = {{base, 0, 1, event_section, R_MIPS_26, true}};
    c.add_event_symbol("zero");
    c.add_event_symbol("one");
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("tolvak_trigger_event(rdram, ctx, base_event_index + 1);\n        goto after_0;"),
              std::string::npos)
        << o.text;
}

TEST(Driver, RelocatedImmediatesNameTheirSection) {
    Context c = context_of({{lui(4, 0), addiu(4, 4, 0), jr(31), nop}});
    c.sections[0].relocatable = true;
    c.sections[0].relocs = {{base, 0x1A0, 0, 0, R_MIPS_HI16, false}, {base + 4, 0x1A0, 0, 0, R_MIPS_LO16, false}};
    Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("ctx->r4 = S32(U32(RELOC_HI16(0, 0X1A0)) << 16);"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("ctx->r4 = ADD32(ctx->r4, (int16_t)RELOC_LO16(0, 0X1A0));"), std::string::npos);

    // A section at a fixed address keeps the literal immediates.
    c.sections[0].relocatable = false;
    o = run(c, 0);
    EXPECT_NE(o.text.find("ctx->r4 = S32(U32(0X0) << 16);"), std::string::npos) << o.text;
}

TEST(Driver, ResolvesCallsBySection) {
    // Section 0 (fixed) holds f0 and f1; section 1 (relocatable) holds
    // nothing at f1's address; section 2 (fixed) holds a second f1.
    Context c = context_of({{jr(31), nop}, {jr(31), nop}});
    Section other;
    other.ram_addr = 0x80100000;
    other.size = 0x100;
    other.relocatable = true;
    c.sections.push_back(other);
    other.relocatable = false;
    c.sections.push_back(other);
    Function copy = c.functions[1];
    copy.section_index = 2;
    c.function_indices_by_vram[copy.vram].push_back(c.functions.size());
    c.functions.push_back(copy);

    std::size_t index = 99;
    EXPECT_EQ(resolve_jal(c, 0, base + 8, index), JalResolution::Found);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(resolve_jal(c, 2, base + 8, index), JalResolution::Found);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(resolve_jal(c, 0, base + 4, index), JalResolution::NewStatic);
    EXPECT_EQ(resolve_jal(c, 0, 0x90000000, index), JalResolution::NotFound);
    EXPECT_EQ(resolve_jal(c, 1, base + 8, index), JalResolution::Ambiguous);
    c.sections[2].relocatable = true;
    EXPECT_EQ(resolve_jal(c, 1, base + 8, index), JalResolution::Found);
    EXPECT_EQ(index, 1u);
    // A section index the context does not hold.
    EXPECT_EQ(resolve_jal(c, 7, base + 8, index), JalResolution::NotFound);
    c.lookup_all_calls = true;
    EXPECT_EQ(resolve_jal(c, 0, base + 8, index), JalResolution::Ambiguous);
}

TEST(Driver, WritesInsertedTextTracesAndEmptyBodies) {
    Context c = context_of({{addiu(2, 0, 1), jr(31), nop}});
    c.functions[0].inserted_text[-1] = "hook_at_entry(rdram, ctx);";
    c.functions[0].inserted_text[1] = "hook_before_return(rdram, ctx);";
    c.tracing = true;
    Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("    int c1cs = 0;\n    TRACE_ENTRY()\n    hook_at_entry(rdram, ctx);\n"), std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("    hook_before_return(rdram, ctx);\n    // 0x80000404: jr\tra\n"), std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("TRACE_RETURN()\n    return;\n"), std::string::npos);

    c.functions[0].empty_body = true;
    c.tracing = false;
    o = run(c, 0);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.text,
              "TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n    uint64_t hi = 0, lo = 0, result = 0;\n"
              "    int c1cs = 0;\n;}\n");
}

TEST(Driver, CallsReferenceSymbolsByName) {
    Context c = context_of({{jal(0), nop, jal(0), nop, jr(31), nop}});
    c.import_symbols.push_back({{"imported_thing", import_section, 0, true}, 0});
    c.reference_symbols.push_back({"game_thing", 3, 0x40, true});
    c.reference_sections.resize(4);
    c.sections[0].relocs = {{base, 0, 0, import_section, R_MIPS_26, true}, {base + 8, 0x40, 0, 3, R_MIPS_26, true}};
    c.sections[0].relocs[1].symbol_index = 0;
    Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_NE(o.text.find("imported_thing(rdram, ctx);"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("game_thing(rdram, ctx);"), std::string::npos) << o.text;

    // Checked symbols: the relocation's offset must be the symbol's.
    c.unchecked_reference_symbols = false;
    c.reference_symbols[0].section_offset = 0x44;
    o = run(c, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.err.starts_with("Function f0 uses a MIPS_R_26 addend, which is not supported yet\n")) << o.err;

    // Only jump relocations name a call target.
    c.sections[0].relocs[0].type = R_MIPS_HI16;
    o = run(c, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.err.starts_with("Unsupported reloc type 5 on jal instruction in f0\n")) << o.err;
}

TEST(Driver, BranchesToOtherFunctionsAreTailCalls) {
    // f0: bne a0, a1, f1; nop; jr ra; nop    f1: jr ra; nop
    const Context c = context_of({{bne(4, 5, 3), nop, jr(31), nop}, {jr(31), nop}});
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.out, "Tail call in f0 to 0x80000410\n");
    EXPECT_NE(o.text.find("    if (ctx->r4 != ctx->r5) {\n"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("    f1(rdram, ctx);\n    return;\n    }\n"), std::string::npos) << o.text;
}

TEST(Driver, AmbiguousCallsLookTheirTargetUp) {
    Context c = context_of({{jal(0x80100000), nop, jr(31), nop}});
    Section other;
    other.ram_addr = 0x80100000;
    other.size = 8;
    c.sections.push_back(other);
    c.sections.push_back(other);
    for (std::uint16_t section : {std::uint16_t{1}, std::uint16_t{2}}) {
        Function func;
        func.vram = 0x80100000;
        func.words = {0x0800E003, 0};
        func.section_index = section;
        c.function_indices_by_vram[func.vram].push_back(c.functions.size());
        c.functions.push_back(func);
    }
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.err, "[Info] Ambiguous jal target 0x80100000 in function f0, falling back to function lookup\n");
    EXPECT_NE(o.text.find("LOOKUP_FUNC(0x80100000)(rdram, ctx);"), std::string::npos);
}

TEST(Driver, LabelsTheFirstInstructionAndCallsInTheLastWord) {
    // 0: addiu a0, a0, -1; 1: bne a0, zero, 0; 2: nop; 3: jal f1    f1: jr ra; nop
    const Context c = context_of({{addiu(4, 4, -1), bne(4, 0, -2), nop, jal(base + 16)}, {jr(31), nop}});
    const Output o = run(c, 0);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_TRUE(o.text.starts_with("TOLVAK_FUNC void f0(uint8_t* rdram, tolvak_context* ctx) {\n"
                                   "    uint64_t hi = 0, lo = 0, result = 0;\n    int c1cs = 0;\nL_80000400:\n"))
        << o.text;
    // No delay slot to run, and no instruction to carry the link label.
    EXPECT_TRUE(o.text.ends_with("    f1(rdram, ctx);\n        goto after_0;\n;}\n")) << o.text;
    EXPECT_EQ(o.text.find("after_0:"), std::string::npos);
}

} // namespace
