// The live back end on small hand-assembled functions: the edge cases the
// MIPS rules define (expected values worked out from those rules, not from
// the generator), jump tables, hooks, runtime services, and every way a
// generation fails.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <N64Tolvak/conversions.hpp>
#include <N64Tolvak/decoder.hpp>
#include <N64Tolvak/executable_block.hpp>
#include <N64Tolvak/live_generator.hpp>
#include <N64Tolvak/operations.hpp>

#include "tolvak/memory/guest_memory.hpp"

namespace {

using namespace N64Tolvak;

// MIPS encodings.
namespace mips {
// Builds a register-type word with major opcode 0. The arguments follow the field order rs, rt,
// rd, not the destination-first order of assembly text, and nothing masks them, so a register
// number above 31 would spill into the next field. For example r(3, 0, a0, v0, 4) is sra v0, a0, 4
// and gives 0x00041103.
constexpr std::uint32_t r(int funct, int rs, int rt, int rd, int sa = 0) {
    return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct);
}
// The immediate is a 16-bit unsigned type so that a negative value cannot set bits of the rt
// field. A caller writes minus one as 0xFFFF, and the instruction itself decides whether to
// sign-extend it.
constexpr std::uint32_t i(int op, int rs, int rt, std::uint16_t imm) {
    return static_cast<std::uint32_t>(op << 26 | rs << 21 | rt << 16) | imm;
}
constexpr std::uint32_t jr_ra = 0x03E00008;
constexpr std::uint32_t nop = 0;
constexpr int zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, at = 1;
constexpr std::uint32_t addiu(int rt, int rs, std::uint16_t imm) { return i(9, rs, rt, imm); }
constexpr std::uint32_t lui(int rt, std::uint16_t imm) { return i(15, 0, rt, imm); }
constexpr std::uint32_t mfhi(int rd) { return r(16, 0, 0, rd); }
constexpr std::uint32_t mflo(int rd) { return r(18, 0, 0, rd); }
// In the coprocessor moves rt is the general register whichever way the value goes: mfc1 and cfc1
// write it, ctc1 reads it. For cfc1 and ctc1 the second number selects a control register, where
// 31 is the FPU's control/status register.
constexpr std::uint32_t mfc1(int rt, int fs) { return 0x44000000u | static_cast<std::uint32_t>(rt << 16 | fs << 11); }
constexpr std::uint32_t cfc1(int rt, int fs) { return 0x44400000u | static_cast<std::uint32_t>(rt << 16 | fs << 11); }
constexpr std::uint32_t ctc1(int rt, int fs) { return 0x44C00000u | static_cast<std::uint32_t>(rt << 16 | fs << 11); }
constexpr std::uint32_t mfc0(int rt, int rd) { return 0x40000000u | static_cast<std::uint32_t>(rt << 16 | rd << 11); }
// c.cond.fmt fs, ft (fmt 16 single, 17 double)
constexpr std::uint32_t c(int fmt, int cond, int fs, int ft) {
    // The condition is the low four bits, with 2 for equal, 12 for less than and 14 for less or
    // equal. The operands sit in reverse order, ft above fs: c(16, 12, 12, 14) is c.lt.s f12, f14
    // and gives 0x460E603C.
    return 0x46000030u | static_cast<std::uint32_t>(fmt << 21 | ft << 16 | fs << 11 | cond);
}
// The offset counts instructions from the delay slot, not from the branch. It passes through 16
// bits so that a backward offset leaves the opcode bits alone.
constexpr std::uint32_t bc1t(std::int16_t offset) { return 0x45010000u | static_cast<std::uint16_t>(offset); }
// The word holds only bits 2 to 27 of the target; the processor takes the top four from the
// address of the delay slot. So jal(0x80000400) gives 0x0C000100. Tests that attach a relocation
// to the call pass a placeholder target, as the relocation names the real one.
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t syscall = 0x0000000C;
} // namespace mips

// The generated functions' break and jump addresses count from here, so expected texts such as
// "break at 0x80000404" change with this value.
constexpr std::uint32_t base_vram = 0x80000400;

// Counters and records of the runtime services the code calls.
struct Services {
    int status_reads = 0;
    std::vector<std::uint32_t> events;
    std::vector<std::string> switch_errors;
    std::vector<std::size_t> hooks;
    // Filled together with hooks, so entry k is register a0 as the k-th hook call saw it.
    std::vector<std::uint64_t> hook_a0;
};
// The service functions take no user pointer, so they can only report through a global. SetUp
// replaces it before each test; a test that runs code more than once clears what it needs in
// between.
Services services;

// The result is nonzero on purpose of the checks: if a read into register 0 were stored, register
// 0 would no longer compare equal to 0, and the counter would show that the service was called at
// all.
gpr count_status_read(tolvak_context*) {
    services.status_reads++;
    return 0x20000000;
}
void record_event(std::uint8_t*, tolvak_context*, std::uint32_t index) { services.events.push_back(index); }
// Unlike fatal_break this returns, so the generated code has to leave the function by itself after
// reporting a bad jump-table address.
void record_switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
    services.switch_errors.push_back(fmt::format("{} 0x{:08X} 0x{:08X}", func, vram, jtbl));
}
void record_hook(std::uint8_t*, tolvak_context* ctx, std::size_t slot) {
    services.hooks.push_back(slot);
    services.hook_a0.push_back(ctx->r4);
}
// Generated code must not go on after a break, so this never returns. The message goes to stderr
// before the abort because EXPECT_DEATH matches its pattern against the dying process's stderr.
[[noreturn]] void fatal_break(std::uint32_t vram) {
    std::fprintf(stderr, "break at 0x%08X\n", vram);
    std::abort();
}

// Supplies the services that the tests share. A test that needs hooks, section addresses or a base
// event index sets them on the returned copy before generating.
LiveGeneratorInputs default_inputs() {
    LiveGeneratorInputs inputs;
    inputs.cop0_status_read = count_status_read;
    inputs.trigger_event = record_event;
    inputs.switch_error = record_switch_error;
    inputs.run_hook = record_hook;
    inputs.do_break = fatal_break;
    return inputs;
}

// One function of hand-assembled words at base_vram in a context of its own.
Context one_function(const std::vector<std::uint32_t>& words) {
    Context context;
    Section section;
    section.ram_addr = base_vram;
    section.size = static_cast<std::uint32_t>(words.size() * 4);
    context.sections.push_back(section);
    Function func;
    func.vram = base_vram;
    func.name = "case";
    for (const std::uint32_t word : words) {
        func.words.push_back(__builtin_bswap32(word)); // stored (big-endian) order
    }
    // Registers index 0 under its address as well, so that a jal to base_vram can be matched to
    // this function. A test that adds a second function must add both the list entry and its
    // address entry, with the same index.
    context.function_indices_by_vram[base_vram].push_back(0);
    context.functions.push_back(std::move(func));
    return context;
}

// Runs the driver over the functions in index order with one generator, so entry i of the output
// belongs to function i of the context. A refusal is recorded as a test failure but does not stop
// the loop, and finish runs only after the last function, since calls may lead to later ones.
// Callers still have to check good before using the entries.
LiveGeneratorOutput generate(const Context& context, const LiveGeneratorInputs& inputs) {
    LiveGenerator generator(context.functions.size(), inputs);
    std::ostringstream discarded;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        if (!vavureile_function_live(generator, context, i, discarded, {}, true)) {
            ADD_FAILURE() << "the driver refused function " << i;
        }
    }
    return generator.finish();
}

class LiveGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        services = Services{};
        ctx_ = tolvak_context{};
        // The pointer leads into ctx_ itself. Assigning a fresh tolvak_context clears it, so tests
        // that use the FPU registers after such a reset set it again.
        ctx_.f_odd = &ctx_.f0.u32h; // the 32-register mode
    }
    // The rounding mode belongs to the host thread, not to ctx_, so a test that changes it would
    // otherwise pass it on to the next one. Doing this here also covers tests that stop at a
    // failed assertion.
    void TearDown() override { std::fesetround(FE_TONEAREST); }

    std::uint8_t* rdram() { return memory_.rdram(); }
    // Guest words lie in host order, which reverses the four bytes within each word: guest address
    // 0x80000101 is host offset 0x101 ^ 3 = 0x102. The address must be 0x80000000 or higher,
    // because the unsigned subtraction would wrap below it.
    std::uint8_t guest_byte(std::uint32_t address) { return rdram()[(address - 0x80000000u) ^ 3]; }
    void set_guest_byte(std::uint32_t address, std::uint8_t value) { rdram()[(address - 0x80000000u) ^ 3] = value; }

    tolvak::GuestMemory memory_;
    tolvak_context ctx_;
};

// Gives a 32-bit value the form it has in a 64-bit MIPS register, with bit 31 copied upwards:
// sx(0x80000000) is 0xFFFFFFFF80000000. A negative int argument first becomes its 32-bit pattern,
// so sx(-7) is minus seven in 64 bits.
std::uint64_t sx(std::uint32_t word) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(word)));
}

// Both maps are keyed by register number. Registers not named in registers start at 0, and those
// not named in expected go unchecked. The multiply and divide rows read HI into v0 and LO into v1.
struct EdgeCase {
    const char* name;
    std::vector<std::uint32_t> words; // jr ra and its delay slot are added
    std::map<int, std::uint64_t> registers;
    std::map<int, std::uint64_t> expected;
};

// Register results the MIPS rules give for the edge cases of the shifts,
// multiply and divide, the compares and the register moves.
TEST_F(LiveGeneratorTest, RegisterEdgeCasesFollowTheMipsRules) {
    using namespace mips;
    const std::uint64_t int64_min = 0x8000000000000000ull;
    // The sra row has bit 32 set: 0x180000000 >> 4 is 0x18000000, while shifting only the low word
    // would give 0xF8000000. Variable shifts mask their count, so 33 acts as 1 for sllv and 65 as
    // 1 for dsllv. Division by 0 leaves the dividend in HI and puts minus one in LO, or 1 for a
    // negative signed dividend. The most negative value divided by -1 wraps to itself with
    // remainder 0. Both kinds of division raise a divide error on an x86 host if its signed divide
    // instruction gets them directly.
    const EdgeCase cases[] = {
        {"sra shifts the whole register", {r(3, 0, a0, v0, 4)}, {{a0, 0x0000000180000000ull}}, {{v0, 0x18000000}}},
        {"sll by 0 sign-extends", {r(0, 0, a0, v0, 0)}, {{a0, 0x80000000ull}}, {{v0, 0xFFFFFFFF80000000ull}}},
        {"sllv takes five bits", {r(4, a1, a0, v0)}, {{a0, 3}, {a1, 33}}, {{v0, 6}}},
        {"dsllv takes six bits", {r(20, a1, a0, v0)}, {{a0, 0x4000000000000000ull}, {a1, 65}}, {{v0, int64_min}}},
        {"srlv of a negative word", {r(6, a1, a0, v0)}, {{a0, sx(0x80000000)}, {a1, 36}}, {{v0, 0x08000000}}},
        {"div by 0", {r(26, a0, a1, 0), mfhi(v0), mflo(v1)}, {{a0, 7}, {a1, 0}}, {{v0, 7}, {v1, ~0ull}}},
        {"div of a negative by 0",
         {r(26, a0, a1, 0), mfhi(v0), mflo(v1)},
         {{a0, sx(-7)}, {a1, 0}},
         {{v0, sx(-7)}, {v1, 1}}},
        {"divu by 0", {r(27, a0, a1, 0), mfhi(v0), mflo(v1)}, {{a0, 7}, {a1, 0}}, {{v0, 7}, {v1, ~0ull}}},
        {"div of the most negative word by -1",
         {r(26, a0, a1, 0), mfhi(v0), mflo(v1)},
         {{a0, sx(0x80000000)}, {a1, ~0ull}},
         {{v0, 0}, {v1, sx(0x80000000)}}},
        {"ddiv of the most negative doubleword by -1",
         {r(30, a0, a1, 0), mfhi(v0), mflo(v1)},
         {{a0, int64_min}, {a1, ~0ull}},
         {{v0, 0}, {v1, int64_min}}},
        {"ddiv by 0", {r(30, a0, a1, 0), mfhi(v0), mflo(v1)}, {{a0, int64_min}, {a1, 0}}, {{v0, int64_min}, {v1, 1}}},
        {"ddivu by 0", {r(31, a0, a1, 0), mfhi(v0), mflo(v1)}, {{a0, 5}, {a1, 0}}, {{v0, 5}, {v1, ~0ull}}},
        {"multu of 0xFFFFFFFF squared",
         {r(25, a0, a1, 0), mfhi(v0), mflo(v1)},
         {{a0, ~0ull}, {a1, ~0ull}},
         {{v0, 0xFFFFFFFFFFFFFFFEull}, {v1, 1}}},
        {"mult of two negative words",
         {r(24, a0, a1, 0), mfhi(v0), mflo(v1)},
         {{a0, sx(-3)}, {a1, sx(-5)}},
         {{v0, 0}, {v1, 15}}},
        {"dmultu", {r(29, a0, a1, 0), mfhi(v0), mflo(v1)}, {{a0, ~0ull}, {a1, 2}}, {{v0, 1}, {v1, ~0ull - 1}}},
        {"slt is signed, sltu unsigned",
         {r(42, a0, a1, v0), r(43, a0, a1, v1)},
         {{a0, sx(-1)}, {a1, 1}},
         {{v0, 1}, {v1, 0}}},
        {"addu wraps in 32 bits", {r(33, a0, a1, v0)}, {{a0, 0x7FFFFFFF}, {a1, 1}}, {{v0, sx(0x80000000)}}},
        {"addu into register 0 writes nothing", {r(33, a0, a1, zero)}, {{a0, 1}, {a1, 1}}, {{zero, 0}}},
        {"lui", {lui(v0, 0x8765)}, {}, {{v0, sx(0x87650000)}}},
        {"nor", {r(39, a0, a1, v0)}, {{a0, 0xF0}, {a1, 0x0F}}, {{v0, ~0xFFull}}},
        {"mfc1 of an odd register reads the even one's high word", {mfc1(v0, 13)}, {}, {{v0, sx(0x89ABCDEF)}}},
        {"mfc0 into register 0 reads nothing", {mfc0(zero, 12)}, {}, {{zero, 0}}},
        {"cfc1 into register 0 reads nothing", {cfc1(zero, 31)}, {}, {{zero, 0}}},
    };
    for (const EdgeCase& c : cases) {
        std::vector<std::uint32_t> words = c.words;
        words.push_back(jr_ra);
        words.push_back(nop);
        const LiveGeneratorOutput output = generate(one_function(words), default_inputs());
        ASSERT_TRUE(output.good) << c.name;
        ctx_ = tolvak_context{};
        ctx_.f_odd = &ctx_.f0.u32h;
        // The two halves differ so that the mfc1 row can tell them apart. Reading f13 goes to the
        // high word of f12 and must give 0x89ABCDEF sign-extended; the low word would give
        // 0x01234567.
        ctx_.f12.u64 = 0x89ABCDEF01234567ull;
        // Treats the context's general registers as an array indexed by register number, which
        // depends on r0 and those after it being adjacent and in order.
        gpr* regs = &ctx_.r0;
        for (const auto& [reg, value] : c.registers) {
            regs[reg] = value;
        }
        services.status_reads = 0;
        output.functions[0](rdram(), &ctx_);
        for (const auto& [reg, value] : c.expected) {
            EXPECT_EQ(regs[reg], value) << c.name << ": r" << reg;
        }
        // The only mfc0 in the table targets register 0, so no case may reach the status service:
        // the read has to be dropped, not merely its result.
        EXPECT_EQ(services.status_reads, 0) << c.name;
    }
}

// Ordered compares: a NaN operand leaves the condition 0.
TEST_F(LiveGeneratorTest, FloatCompareConditions) {
    using namespace mips;
    // The operands are kept as doubles for both formats and narrowed for the single rows. The
    // values 1, 2 and 3 survive that exactly, so the equal rows stay equal.
    struct Case {
        const char* name;
        int fmt, cond;
        double a, b;
        std::uint64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"c.lt.s NaN", 16, 12, nan, 1.0, 0},   {"c.lt.s", 16, 12, 1.0, 2.0, 1},
        {"c.lt.s equal", 16, 12, 2.0, 2.0, 0}, {"c.eq.s NaN", 16, 2, nan, nan, 0},
        {"c.eq.s", 16, 2, 2.0, 2.0, 1},        {"c.le.d NaN", 17, 14, 1.0, nan, 0},
        {"c.le.d", 17, 14, 2.0, 2.0, 1},       {"c.le.d greater", 17, 14, 3.0, 2.0, 0},
    };
    // The branch is word 2 and its delay slot word 3, so offset 2 leads to word 5, the jr ra. A
    // condition that holds therefore skips the second addiu and keeps v0 at 1; otherwise word 4
    // sets it to 0.
    for (const Case& k : cases) {
        // v0 = 1; if the condition holds skip the v0 = 0.
        const std::vector<std::uint32_t> words = {
            c(k.fmt, k.cond, 12, 14), addiu(v0, zero, 1), bc1t(2), nop, addiu(v0, zero, 0), jr_ra, nop};
        const LiveGeneratorOutput output = generate(one_function(words), default_inputs());
        ASSERT_TRUE(output.good) << k.name;
        ctx_ = tolvak_context{};
        ctx_.f_odd = &ctx_.f0.u32h;
        if (k.fmt == 16) {
            ctx_.f12.fl = static_cast<float>(k.a);
            ctx_.f14.fl = static_cast<float>(k.b);
        } else {
            ctx_.f12.d = k.a;
            ctx_.f14.d = k.b;
        }
        output.functions[0](rdram(), &ctx_);
        EXPECT_EQ(ctx_.r2, k.expected) << k.name;
    }
}

// Bytes at XOR 3 and half-words at XOR 2 of the host words; unaligned word
// and doubleword pairs at every misalignment touch exactly their bytes.
TEST_F(LiveGeneratorTest, GuestMemoryAccessesTouchTheirBytes) {
    using namespace mips;
    const std::uint32_t buffer = 0x80000100;
    // The field store selects the check: memory bytes against a1 for a store, register v0 against
    // memory for a load. The fields address and width describe the bytes that the whole
    // instruction sequence covers, not those of a single instruction.
    struct Case {
        std::string name;
        std::vector<std::uint32_t> words;
        std::uint64_t a1;
        std::uint32_t address; // of the first byte written or read
        unsigned width;        // bytes
        bool store;
        bool sign_extend;
    };
    // The immediates here are offsets from a0 = 0x80000000, the first guest address. The stored
    // values are wider than the narrow stores, so only their low end may arrive: sb of 0x1234
    // writes 0x34, and sh of 0xABCD1234 writes 0x1234.
    std::vector<Case> cases = {
        {"lb at 0x80000000", {i(32, a0, v0, 0)}, 0, 0x80000000, 1, false, true},
        {"lbu at 0x80000003", {i(36, a0, v0, 3)}, 0, 0x80000003, 1, false, false},
        {"sb at 0x80000000", {i(40, a0, a1, 0)}, 0x1234, 0x80000000, 1, true, false},
        {"lh at 0x80000002", {i(33, a0, v0, 2)}, 0, 0x80000002, 2, false, true},
        {"lhu at 0x80000000", {i(37, a0, v0, 0)}, 0, 0x80000000, 2, false, false},
        {"sh at 0x80000002", {i(41, a0, a1, 2)}, 0xABCD1234, 0x80000002, 2, true, false},
        {"sd then ld", {i(63, a0, a1, 8), i(55, a0, v0, 8)}, 0x0123456789ABCDEFull, 0x80000008, 8, true, false},
    };
    // The left instruction gets the address of the first byte and the right one that of the last,
    // three further on. At +1, lwl fills the top three bytes of the word from 0x80000101 to
    // 0x80000103 and lwr the lowest from 0x80000104. The store pair writes the low word of a1,
    // 0xCCDDEEFF.
    for (int m = 0; m < 4; m++) {
        const auto u = static_cast<std::uint16_t>(m);
        cases.push_back({fmt::format("lwl/lwr at +{}", m),
                         {i(34, a0, v0, u), i(38, a0, v0, static_cast<std::uint16_t>(m + 3))},
                         0,
                         buffer + static_cast<std::uint32_t>(m),
                         4,
                         false,
                         true});
        cases.push_back({fmt::format("swl/swr at +{}", m),
                         {i(42, a0, a1, u), i(46, a0, a1, static_cast<std::uint16_t>(m + 3))},
                         0x8899AABBCCDDEEFFull,
                         buffer + static_cast<std::uint32_t>(m),
                         4,
                         true,
                         false});
    }
    // The doubleword pairs work likewise with the last byte seven further on. At +3, ldl supplies
    // five bytes from 0x80000103 to 0x80000107 and ldr three from 0x80000108 to 0x8000010A. No
    // sign extension is needed, as eight bytes fill the register.
    for (int m = 0; m < 8; m++) {
        const auto u = static_cast<std::uint16_t>(m);
        cases.push_back({fmt::format("ldl/ldr at +{}", m),
                         {i(26, a0, v0, u), i(27, a0, v0, static_cast<std::uint16_t>(m + 7))},
                         0,
                         buffer + static_cast<std::uint32_t>(m),
                         8,
                         false,
                         false});
        cases.push_back({fmt::format("sdl/sdr at +{}", m),
                         {i(44, a0, a1, u), i(45, a0, a1, static_cast<std::uint16_t>(m + 7))},
                         0x8899AABBCCDDEEFFull,
                         buffer + static_cast<std::uint32_t>(m),
                         8,
                         true,
                         false});
    }
    for (const Case& k : cases) {
        std::vector<std::uint32_t> words = k.words;
        words.push_back(jr_ra);
        words.push_back(nop);
        const LiveGeneratorOutput output = generate(one_function(words), default_inputs());
        ASSERT_TRUE(output.good) << k.name;
        // Guest bytes 0x80000000.. and the buffer hold a known pattern.
        const std::uint32_t first = k.address < buffer ? 0x80000000 : buffer;
        // The values run from 0x90 to 0xCF, so each has its top bit set and a missing sign
        // extension shows. They repeat only after 64 addresses, so within this window a byte taken
        // from a wrong address is noticed too. The eight bytes in front are filled only for the
        // buffer, since nothing lies before 0x80000000.
        for (std::uint32_t at = first - (first == buffer ? 8 : 0); at < first + 24; at++) {
            set_guest_byte(at, static_cast<std::uint8_t>(0x90 + (at & 0x3F)));
        }
        std::vector<std::uint8_t> before;
        // The copy starts eight bytes before first in both cases so that one index formula serves
        // the comparison below. Where those addresses precede guest memory a 0 stands in, and the
        // comparison starts late enough not to use it.
        for (std::uint32_t at = first - 8; at < first + 24; at++) {
            before.push_back(at < 0x80000000u ? 0 : guest_byte(at));
        }
        ctx_ = tolvak_context{};
        ctx_.r4 = sx(first);
        ctx_.r5 = k.a1;
        // A load pair that leaves part of v0 unwritten would keep some of this pattern, which
        // differs from the bytes in memory.
        ctx_.r2 = 0x5555555555555555ull;
        output.functions[0](rdram(), &ctx_);
        // The oracle: the guest bytes in big-endian order.
        if (k.store) {
            for (std::uint32_t at = std::max(first - 8, 0x80000000u); at < first + 24; at++) {
                // A covered byte comes from a1 with the most significant one first. For swl/swr at
                // +1 the address is 0x80000101 and the width 4, so that first byte takes a1 >> 24,
                // which is 0xCC. Bytes outside must equal the copy taken before the run, so a
                // store that writes too much fails as well.
                const bool covered = at >= k.address && at < k.address + k.width;
                const std::uint8_t expected =
                    covered ? static_cast<std::uint8_t>(k.a1 >> (8 * (k.address + k.width - 1 - at)))
                            : before[at - (first - 8)];
                EXPECT_EQ(guest_byte(at), expected) << k.name << " at 0x" << std::hex << at;
            }
            if (k.name == "sd then ld") {
                EXPECT_EQ(ctx_.r2, k.a1);
            }
        } else {
            std::uint64_t value = 0;
            for (std::uint32_t at = k.address; at < k.address + k.width; at++) {
                value = value << 8 | guest_byte(at);
            }
            // Moves the value's sign bit up to bit 63 and back with an arithmetic shift. For lh at
            // 0x80000002 the bytes 0x92 and 0x93 give 0x9293, and shifting by 48 both ways makes
            // it 0xFFFFFFFFFFFF9293.
            if (k.sign_extend && k.width < 8) {
                const unsigned bits = 64 - 8 * k.width;
                value = static_cast<std::uint64_t>(static_cast<std::int64_t>(value << bits) >> bits);
            }
            EXPECT_EQ(ctx_.r2, value) << k.name;
        }
    }
}

// A relocated lui/addiu (and lw) pair of an address whose low half is 0x8000
// or more: the high half is raised by one so that the sign-extended low half
// restores the address.
TEST_F(LiveGeneratorTest, RelocatedHalvesRestoreTheAddress) {
    using namespace mips;
    // The immediates are left 0, so the address can come only from the relocations. The first pair
    // leaves the address itself in v0; the second, through at, loads the word stored there into
    // v1.
    Context context = one_function({lui(v0, 0), addiu(v0, v0, 0), lui(at, 0), i(35, at, v1, 0), jr_ra, nop});
    Section data;
    data.ram_addr = 0x80200000;
    data.relocatable = true;
    context.sections.push_back(data);
    context.sections[0].relocs = {
        {base_vram, 0x18, 0, 1, R_MIPS_HI16, false},
        {base_vram + 4, 0x18, 0, 1, R_MIPS_LO16, false},
        {base_vram + 8, 0x18, 0, 1, R_MIPS_HI16, false},
        {base_vram + 12, 0x18, 0, 1, R_MIPS_LO16, false},
    };
    // The generated code reads this array when it runs. The loop below moves section 1 by changing
    // the entry, without generating again, so the array has to stay in place as long as the output
    // is used.
    std::int32_t sections[2] = {static_cast<std::int32_t>(base_vram), 0};
    LiveGeneratorInputs inputs = default_inputs();
    inputs.local_section_addresses = sections;
    const LiveGeneratorOutput output = generate(context, inputs);
    ASSERT_TRUE(output.good);
    // With the offset 0x18 these give 0x80128000, 0x80128018 and 0x8017FFF8, all with bit 15 set.
    // In the last, the low half 0xFFF8 counts as minus 8, so the high half must be 0x8018 and not
    // 0x8017: 0x80180000 - 8 is the address.
    for (const std::uint32_t section_address : {0x80127FE8u, 0x80128000u, 0x8017FFE0u}) {
        sections[1] = static_cast<std::int32_t>(section_address);
        const std::uint32_t address = section_address + 0x18;
        for (int k = 0; k < 4; k++) {
            set_guest_byte(address + static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(0xF0 + k));
        }
        ctx_ = tolvak_context{};
        output.functions[0](rdram(), &ctx_);
        EXPECT_EQ(ctx_.r2, sx(address)) << std::hex << address;
        EXPECT_EQ(ctx_.r3, sx(0xF0F1F2F3)) << std::hex << address;
    }
}

// The FPU control/status moves go through the thread's rounding mode.
TEST_F(LiveGeneratorTest, ControlStatusMoves) {
    using namespace mips;
    const LiveGeneratorOutput output =
        generate(one_function({cfc1(v0, 31), ctc1(zero, 31), cfc1(v1, 31), jr_ra, nop}), default_inputs());
    ASSERT_TRUE(output.good);
    // Starts from a mode other than the default, so the first cfc1 shows that the current state is
    // read and the second that ctc1 changed it.
    set_cop1_cs(3);
    output.functions[0](rdram(), &ctx_);
    EXPECT_EQ(ctx_.r2, 3u);
    EXPECT_EQ(ctx_.r3, 0u); // ctc1 from register 0: round to nearest
    EXPECT_EQ(get_cop1_cs(), 0u);
}

// An event's index is relative to the image's first event.
TEST_F(LiveGeneratorTest, EventsAddTheBaseIndex) {
    using namespace mips;
    Context context = one_function({jal(0x80000000), nop, jr_ra, nop});
    for (const char* name : {"first", "second", "third"}) {
        context.add_event_symbol(name);
    }
    // The relocation makes this jal an event instead of a call. It names symbol 2, the third one
    // added, and with the base of 40 the service must receive 42; the target inside the jal word
    // plays no part.
    context.sections[0].relocs = {{base_vram, 0, 2, event_section, R_MIPS_26, true}};
    LiveGeneratorInputs inputs = default_inputs();
    inputs.base_event_index = 40;
    const LiveGeneratorOutput output = generate(context, inputs);
    ASSERT_TRUE(output.good);
    output.functions[0](rdram(), &ctx_);
    EXPECT_EQ(services.events, std::vector<std::uint32_t>{42});
}

// A syscall in an image without a syscall handler ends the program on the
// error path that a break takes, naming the syscall's address.
TEST_F(LiveGeneratorTest, SyscallWithoutHandlerEndsTheProgram) {
    using namespace mips;
    // This style runs the test again from its start in a new process, so the child builds its own
    // image and guest memory before it reaches the statement that should die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LiveGeneratorOutput output =
        generate(one_function({addiu(v0, zero, 1), syscall, jr_ra, nop}), default_inputs());
    ASSERT_TRUE(output.good);
    // The syscall is the second word, so its address is 0x80000400 + 4.
    EXPECT_DEATH(output.functions[0](rdram(), &ctx_), "break at 0x80000404");
}

// A function that calls itself, and the hooks: the entry hook runs before
// the body with the caller's arguments, the return hook before every
// return, and a function without entries in the maps calls none.
TEST_F(LiveGeneratorTest, SelfCallsAndHooks) {
    using namespace mips;
    // f(a0): while a0 != 0 { a0 -= 1; v0 += 1; f(a0) }, one return on each
    // path; g: v0 = 5.
    Context context = one_function(
        {i(4, a0, zero, 5), nop, addiu(a0, a0, 0xFFFF), addiu(v0, v0, 1), jal(base_vram), nop, jr_ra, nop});
    Function g;
    g.vram = base_vram + 0x40;
    for (const std::uint32_t word : {addiu(v0, zero, 5), jr_ra, nop}) {
        g.words.push_back(__builtin_bswap32(word));
    }
    // The second function starts at 0x40 and has three words, so the section must reach 0x40 + 12
    // = 0x4C. The first ends at 0x20, and the gap between them belongs to neither.
    context.sections[0].size = 0x4C;
    context.function_indices_by_vram[g.vram].push_back(1);
    context.functions.push_back(g);
    LiveGeneratorInputs inputs = default_inputs();
    // The maps go from function index to the slot number that run_hook receives. Different slots
    // for entry and return let the record show which kind ran.
    inputs.entry_func_hooks = {{0, 7}};
    inputs.return_func_hooks = {{0, 9}};
    const LiveGeneratorOutput output = generate(context, inputs);
    ASSERT_TRUE(output.good);

    // The beq at word 0 leads to word 6, the jr ra that the recursive path also reaches. The calls
    // see a0 as 3, 2, 1 and 0, so the entry hook runs four times before the first return. Caller
    // and callee share one context, so a0 is already 0 at each return hook, and v0 has grown by
    // one in the three calls that recursed.
    ctx_.r4 = 3;
    output.functions[0](rdram(), &ctx_);
    EXPECT_EQ(ctx_.r2, 3u);
    EXPECT_EQ(services.hooks, (std::vector<std::size_t>{7, 7, 7, 7, 9, 9, 9, 9}));
    EXPECT_EQ(services.hook_a0, (std::vector<std::uint64_t>{3, 2, 1, 0, 0, 0, 0, 0}));

    services = Services{};
    output.functions[1](rdram(), &ctx_);
    EXPECT_EQ(ctx_.r2, 5u);
    EXPECT_TRUE(services.hooks.empty());
}

// Call sites that leave the image: each import site and each reference site
// has its own slot; one call points every site of an import, reference
// sites are listed in emission order, and a site can be pointed again.
struct Calls {
    std::vector<std::string> seen;
};
// SetUp does not reset this record, so the test clears it before each run.
Calls calls;
void import_a(std::uint8_t*, tolvak_context*) { calls.seen.push_back("import 0"); }
void import_b(std::uint8_t*, tolvak_context*) { calls.seen.push_back("import 1"); }
void game_x(std::uint8_t*, tolvak_context*) { calls.seen.push_back("game x"); }
void game_y(std::uint8_t*, tolvak_context*) { calls.seen.push_back("game y"); }

TEST_F(LiveGeneratorTest, CallSitesOutsideTheImageAreLinkedThroughSlots) {
    using namespace mips;
    // The five calls stand at byte offsets 0, 8, 16, 24 and 32, each followed by its delay slot.
    // Their words are identical, so only the relocations at those offsets tell the targets apart.
    Context context = one_function({jal(0), nop, jal(0), nop, jal(0), nop, jal(0), nop, jal(0), nop, jr_ra, nop});
    context.import_symbols = {{{"a", import_section, 0, true}, 0}, {{"b", import_section, 0, true}, 0}};
    context.reference_symbols = {{"x", 0, 0x10, true}, {"y", 0, 0x20, true}};
    context.reference_sections = {{0x1000, true}};
    context.sections[0].relocs = {
        {base_vram + 0, 0, 0, import_section, R_MIPS_26, true},
        {base_vram + 8, 0x20, 1, 0, R_MIPS_26, true},
        {base_vram + 16, 0, 1, import_section, R_MIPS_26, true},
        {base_vram + 24, 0, 0, import_section, R_MIPS_26, true},
        {base_vram + 32, 0x20, 1, 0, R_MIPS_26, true},
    };
    LiveGeneratorOutput output = generate(context, default_inputs());
    ASSERT_TRUE(output.good);
    // Import 0 is called from offsets 0 and 24, so its index holds two sites, while import 1 has
    // the one at 16.
    EXPECT_EQ(output.import_jumps_by_index.count(0), 2u);
    EXPECT_EQ(output.import_jumps_by_index.count(1), 1u);
    ASSERT_EQ(output.num_reference_symbol_jumps(), 2u);
    // Both sites name the same place, offset 0x20 in reference section 0, yet stay separate
    // entries. That is why one can be pointed at game_x and the other at game_y below.
    EXPECT_EQ(output.get_reference_symbol_jump_details(0), (ReferenceJumpDetails{0, 0x20}));
    EXPECT_EQ(output.get_reference_symbol_jump_details(1), (ReferenceJumpDetails{0, 0x20}));

    output.populate_import_symbol_jumps(0, import_a);
    output.populate_import_symbol_jumps(1, import_b);
    output.populate_import_symbol_jumps(7, import_b); // no such import: nothing
    output.set_reference_symbol_jump(0, game_x);
    output.set_reference_symbol_jump(1, game_y);
    calls = Calls{};
    output.functions[0](rdram(), &ctx_);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"import 0", "game x", "import 1", "import 0", "game y"}));

    // Changes a slot after the code has already run. The next run must follow the new pointer at
    // that one site, with no new image and no effect on the other site.
    output.set_reference_symbol_jump(0, game_y);
    calls = Calls{};
    output.functions[0](rdram(), &ctx_);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"import 0", "game y", "import 1", "import 0", "game y"}));
}

// A jump table of five entries, built through the generator's operations:
// the register holds the selected entry's address; table to table + 16
// select the entries, table + 20 and table - 4 (and anything larger) reach
// the bounds failure, which names the function, the jump and the table and
// then leaves the function. In a relocatable section the table follows the
// section's current address, without regeneration.
TEST_F(LiveGeneratorTest, JumpTablesAndTheirBounds) {
    for (const bool relocatable : {false, true}) {
        Context context;
        Section section;
        section.ram_addr = 0x80000000;
        section.size = 0x2000;
        section.relocatable = relocatable;
        context.sections.push_back(section);
        JumpTable table;
        // The table lies 0x1000 bytes into its section. That distance is what links it to the
        // section's current address when the section is relocatable.
        table.vram = 0x80001000;
        table.jr_vram = 0x80000F00;
        table.section_index = 0;
        for (std::uint32_t k = 0; k < 5; k++) {
            table.entries.push_back(0x80000400 + 8 * k);
        }
        // The code looks at this entry when it runs, as the loop further down relies on. The first
        // value serves only until that loop sets its own.
        std::int32_t sections[1] = {static_cast<std::int32_t>(0x81000000)};
        LiveGeneratorInputs inputs = default_inputs();
        inputs.local_section_addresses = sections;
        LiveGenerator generator(1, inputs);
        generator.emit_function_start("switcher", 0);
        generator.emit_switch(context, table, mips::a0);
        for (std::uint32_t k = 0; k < 5; k++) {
            // The cases refer to their targets by label text, so this format must match the one
            // used for emit_label below; a name without a matching label makes finish fail the
            // image.
            generator.emit_case(static_cast<int>(k), fmt::format("L_{:08X}", table.entries[k]));
        }
        generator.emit_switch_error(table.jr_vram, table.vram);
        generator.emit_switch_close();
        for (std::uint32_t k = 0; k < 5; k++) {
            generator.emit_label(fmt::format("L_{:08X}", table.entries[k]));
            InstructionContext set_v0;
            set_v0.rt = mips::v0;
            set_v0.imm16 = static_cast<std::uint16_t>(10 + k);
            generator.process_binary_op(binary_ops.at(InstrId::addiu), set_v0);
            // Without a return in each target, control would run on into the next one and the
            // result would be that of the last entry.
            generator.emit_return(context, 0);
        }
        generator.emit_function_end();
        const LiveGeneratorOutput output = generator.finish();
        ASSERT_TRUE(output.good);
        ASSERT_EQ(output.jump_tables.size(), 1u);

        const auto run = [&](std::uint32_t entry_address) {
            services.switch_errors.clear();
            // No target sets 99, so finding it afterwards shows that the function was left without
            // reaching any of them.
            ctx_.r2 = 99;
            ctx_.r4 = sx(entry_address);
            output.functions[0](rdram(), &ctx_);
            return ctx_.r2;
        };
        for (const std::uint32_t table_address : {0x81001000u, 0x82001000u}) {
            sections[0] = static_cast<std::int32_t>(table_address - 0x1000);
            // A relocatable table moves with the section, from 0x81001000 to 0x82001000 here. In
            // the fixed section it stays at 0x80001000 although the array entry changes, which
            // shows that the array is then not used for it.
            const std::uint32_t at = relocatable ? table_address : table.vram;
            for (std::uint32_t k = 0; k < 5; k++) {
                EXPECT_EQ(run(at + 4 * k), 10 + k) << relocatable << " entry " << k;
                EXPECT_TRUE(services.switch_errors.empty());
            }
            // The five entries take 20 bytes, so table + 20 is the first address past them. Seen
            // as an unsigned distance, table - 4 is 0xFFFFFFFC and so also too large.
            for (const std::uint32_t outside : {at + 20, at - 4, at + 0x1000}) {
                EXPECT_EQ(run(outside), 99u) << std::hex << outside;
                // The report gives the table's address as it was emitted, 0x80001000, even when
                // the section has moved.
                EXPECT_EQ(services.switch_errors, std::vector<std::string>{"switcher 0x80000F00 0x80001000"});
            }
        }
    }
}

// Everything the back end cannot express fails the whole image: no code,
// no entries, no call sites. The first row expresses everything.
TEST_F(LiveGeneratorTest, FailuresGiveNoImage) {
    using O = Operand;
    using U = UnaryOpType;
    using B = BinaryOpType;
    // Makes the operand fields for a row, with rt before rs as in the instruction word. The
    // destination rd is fixed at v0; rows without a relocation leave the type at 0.
    const auto with = [](int rt, int rs, std::uint8_t reloc = 0) {
        InstructionContext ic;
        ic.rt = rt;
        ic.rs = rs;
        ic.rd = 2;
        ic.reloc_type = reloc;
        return ic;
    };
    Context context = one_function({mips::jr_ra, mips::nop});
    JumpTable table;
    table.vram = 0x80001000;
    // Two targets, so that the row which defines only the first label, L_80000400, leaves the
    // second without one.
    table.entries = {0x80000400, 0x80000408};
    struct Case {
        const char* name;
        std::function<void(const LiveGenerator&)> emit;
        bool inject_mapping_failure = false;
    };
    const BinaryOperands rs_rt{{U::None, U::None}, {O::Rs, O::Rt}};
    // Each row after the first emits something that must be rejected, inside the same function
    // start, return and end. The first emits nothing extra and must succeed, which shows that this
    // frame does not itself cause the failures. The emit calls report no error on the spot, so the
    // outcome is read from finish.
    const Case cases[] = {
        {"nothing wrong", [](const LiveGenerator&) {}},
        {"a high-word operand",
         [&](const LiveGenerator& g) {
             g.process_unary_op({U::None, O::Rt, O::FsHighWord, false, false}, with(2, 0));
         }},
        {"low word to low word",
         [&](const LiveGenerator& g) {
             g.process_unary_op({U::None, O::FdLowWord, O::FsLowWord, false, false}, with(2, 0));
         }},
        {"unary AsU32",
         [&](const LiveGenerator& g) {
             g.process_unary_op({U::AsU32, O::Rt, O::Rs, false, false}, with(2, 4));
         }},
        {"lui of a register",
         [&](const LiveGenerator& g) {
             g.process_unary_op({U::LoadUpper, O::Rt, O::Rs, false, false}, with(2, 4));
         }},
        {"a low half on lui",
         [&](const LiveGenerator& g) { g.process_unary_op(unary_ops.at(InstrId::lui), with(2, 0, R_MIPS_LO16)); }},
        {"a high half on addiu",
         [&](const LiveGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addiu), with(2, 4, R_MIPS_HI16)); }},
        {"a low half on ori",
         [&](const LiveGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::ori), with(2, 4, R_MIPS_LO16)); }},
        {"a low half on addu",
         [&](const LiveGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::addu), with(5, 4, R_MIPS_LO16)); }},
        {"binary True",
         [&](const LiveGenerator& g) {
             g.process_binary_op({B::True, O::Rd, rs_rt, false, false}, with(5, 4));
         }},
        {"a low-word operand",
         [&](const LiveGenerator& g) {
             g.process_binary_op({B::Add32, O::Rd, {{U::None, U::None}, {O::FsLowWord, O::Rt}}, false, false},
                                 with(5, 4));
         }},
        {"a low-word output of an addition",
         [&](const LiveGenerator& g) {
             g.process_binary_op({B::Add32, O::FdLowWord, rs_rt, false, false}, with(5, 4));
         }},
        {"a masked first operand",
         [&](const LiveGenerator& g) {
             g.process_binary_op({B::Sll32, O::Rd, {{U::Mask31, U::None}, {O::Rt, O::Rs}}, false, false}, with(5, 4));
         }},
        {"a high half on sw",
         [&](const LiveGenerator& g) { g.process_store_op(store_ops.at(InstrId::sw), with(5, 4, R_MIPS_HI16)); }},
        {"a block inside a block",
         [&](const LiveGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::beq), with(5, 4));
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::beq), with(5, 4));
             g.emit_branch_close();
         }},
        {"a close without a block", [&](const LiveGenerator& g) { g.emit_branch_close(); }},
        {"a branch on a load",
         [&](const LiveGenerator& g) {
             g.emit_branch_condition({B::Ld, rs_rt, false, false}, with(5, 4));
             g.emit_branch_close();
         }},
        {"a relocated branch",
         [&](const LiveGenerator& g) {
             g.emit_branch_condition(conditional_branch_ops.at(InstrId::beq), with(5, 4, R_MIPS_26));
             g.emit_branch_close();
         }},
        {"an operation on the second branch operand",
         [&](const LiveGenerator& g) {
             g.emit_branch_condition({B::Less, {{U::AsS64, U::AsS64}, {O::Rs, O::Rt}}, false, false}, with(5, 4));
             g.emit_branch_close();
         }},
        {"a goto to a label never defined", [&](const LiveGenerator& g) { g.emit_goto("L_80000480"); }},
        {"a jump-table entry never defined",
         [&](const LiveGenerator& g) {
             g.emit_switch(context, table, 4);
             g.emit_label("L_80000400");
         }},
        {"a call by name", [&](const LiveGenerator& g) { g.emit_named_function_call("static_0_80000500"); }},
        {"a call to a function never started", [&](const LiveGenerator& g) { g.emit_function_call(context, 1); }},
        {"no executable memory", [](const LiveGenerator&) {}, true},
    };
    for (const Case& c : cases) {
        // Room for two functions, though only index 0 is started. Index 1 is thus a valid number
        // in the row that calls a function never started, and the failure comes from its missing
        // body.
        LiveGenerator generator(2, default_inputs());
        generator.emit_function_start("f", 0);
        c.emit(generator);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        if (c.inject_mapping_failure) {
            // Set only after the emission and cleared right after finish, so the failure strikes
            // this image alone. The clearing runs for the other rows too, which keeps one case
            // from reaching the next.
            fail_executable_mappings(1);
        }
        const LiveGeneratorOutput output = generator.finish();
        fail_executable_mappings(0);
        // The good row is recognised by its name, so renaming it in the table means changing this
        // text as well.
        const bool expect_good = std::string(c.name) == "nothing wrong";
        EXPECT_EQ(output.good, expect_good) << c.name;
        if (!expect_good) {
            // A failed image must leave nothing behind that a caller could run or link, so each
            // part of the output is checked as well as the flag.
            EXPECT_FALSE(output.code) << c.name;
            EXPECT_TRUE(output.functions.empty()) << c.name;
            EXPECT_TRUE(output.jump_tables.empty()) << c.name;
            EXPECT_EQ(output.num_reference_symbol_jumps(), 0u) << c.name;
            EXPECT_TRUE(output.import_jumps_by_index.empty()) << c.name;
        }
    }
}

// The decoder gives beq, bne, or, nor and bgezal with register 0 as
// themselves, and keeps b and negu, before and after the live set-up.
TEST(LiveVavureilerInit, InstructionsReachTheGeneratorAsThemselves) {
    live_vavureiler_init();
    struct Case {
        std::uint32_t word;
        InstrId id;
    };
    // The words differ from a usual short form only by a register field of 0: 0x10800003 has a0 in
    // rs and 0 in rt, and must stay beq. With both fields 0, as in 0x10000003, the decoder does
    // give b. The operation tables are looked up by these ids, so an unexpected short form would
    // select a different entry or none.
    const Case cases[] = {
        {0x10800003, InstrId::beq},    // beq a0, zero (not beqz)
        {0x14800003, InstrId::bne},    // bne a0, zero (not bnez)
        {0x00801025, InstrId::or_},    // or v0, a0, zero (not move)
        {0x00801027, InstrId::nor},    // nor v0, a0, zero (not not)
        {0x04110003, InstrId::bgezal}, // bgezal zero (not bal)
        {0x10000003, InstrId::b},      // beq zero, zero
        {0x00041023, InstrId::negu},   // subu v0, zero, a0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Instruction(c.word, 0x80000400).id(), c.id) << std::hex << c.word;
    }
}

} // namespace
