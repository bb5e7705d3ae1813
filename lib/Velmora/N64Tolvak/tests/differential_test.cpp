// Differential execution: fixture functions compiled for the VR4300 run in
// unicorn (MIPS32, big-endian) and, vavureiled to C and compiled for the
// host, on a guest-memory buffer; registers and memory must agree. Where
// unicorn departs from the VR4300 (division by zero), the expected values
// are the VR4300's. Built with N64TOLVAK_LIVE_FORM, the same tests run the
// fixture program vavureiled by the live back end into host code instead.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tolvak.h"

#include "elf_context.hpp"
#include "elf_image.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "n32_cases.inc"
#include "tolvak/memory/guest_memory.hpp"

#ifdef N64TOLVAK_LIVE_FORM
#include <sstream>

#include <N64Tolvak/live_generator.hpp>
#include <N64Tolvak/vavureilation.hpp>
#endif

extern "C" {
struct fixture_function {
    std::uint32_t vram;
    const char* name;
    tolvak_func_t func;
};
extern const fixture_function fixture_functions[];
extern const char* const fixture_functions_failures[];
extern const char* const fixture_functions_failure_reasons[];
extern const fixture_function context_fixture_functions[];
extern const char* const context_fixture_functions_failures[];
extern const char* const context_fixture_functions_failure_reasons[];
extern const fixture_function inlined_fixture_functions[];
extern const char* const inlined_fixture_functions_failures[];
extern const char* const inlined_fixture_functions_failure_reasons[];
extern std::int64_t fixture_seen;
extern tolvak_func_t (*get_function)(std::int32_t vram);
extern void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl);
extern void (*do_break)(std::uint32_t vram);
}

namespace {

using tolvak::rdram_size;
constexpr std::uint32_t sentinel = 0x80000100;  // return address: the FPR dump below
constexpr std::uint32_t fpr_dump = 0x80300000;  // where the dump stores f0..f31
constexpr std::uint32_t fpr_reset = 0x80000200; // code that zeroes f0..f31 and the FPU control
constexpr std::uint32_t scratch = 0x80100000;   // the p argument
constexpr std::uint32_t scratch_size = 0x1000;
constexpr std::uint32_t stack_top = 0x80200000;
constexpr std::uint32_t stack_size = 0x2000;

// Host services the fixtures reach through a register, and the MIPS code
// that stands for them in unicorn.
constexpr std::uint32_t host_service = 0x80000300; // reads a0..a3 and s0, writes v0, v1, a1
constexpr std::uint32_t host_thrower = 0x80000310; // throws

std::int64_t sign_extend(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// One form of the generated C text: its function table (ended by an entry
// without a name), the functions it could not translate and what the
// vavureiler said about each (the live form's own words are in the test's
// output instead). The game's text
// (which translates traps) is built twice, as for a game mods can reach
// (every function whole and on its own) and as for one no mod can reach
// (functions inlined into each other), and runs the same tests both ways.
struct Form {
    const char* name;
    const fixture_function* functions;
    const char* const* failures;
    const char* const* failure_reasons;
    bool game_text = false;
};

const Form forms[] = {
    {"locals", fixture_functions, fixture_functions_failures, fixture_functions_failure_reasons, true},
    {"context", context_fixture_functions, context_fixture_functions_failures,
     context_fixture_functions_failure_reasons},
    {"inlined", inlined_fixture_functions, inlined_fixture_functions_failures,
     inlined_fixture_functions_failure_reasons, true},
};

// The form under test; calls through a register reach functions of it.
const Form* active_form = &forms[0];

#ifdef N64TOLVAK_LIVE_FORM
// The live form: the fixture program vavureiled into one host image when the
// tests start, with the runtime services the C text's forms reach.
tolvak_func_t live_lookup(std::int32_t vram);
void live_switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) { switch_error(func, vram, jtbl); }
void live_break(std::uint32_t vram) { do_break(vram); }

struct LiveProgram {
    N64Tolvak::LiveGeneratorOutput output;
    std::vector<fixture_function> functions;
    std::vector<std::string> names;
    std::vector<const char*> failures;
    Form form{"live", nullptr, nullptr, nullptr};
};

// Functions the driver refuses (as it refuses them for the C text) are left
// out of the image and listed as failures.
const Form& live_form() {
    static LiveProgram program = [] {
        LiveProgram p;
        const n64tolvak_test::ElfImage elf = n64tolvak_test::read_elf(FIXTURE_ELF);
        const N64Tolvak::Context context = n64tolvak_test::context_from_elf(elf);
        N64Tolvak::LiveGeneratorInputs inputs;
        inputs.get_function = live_lookup;
        inputs.switch_error = live_switch_error;
        inputs.do_break = live_break;
        N64Tolvak::LiveGenerator generator(context.functions.size(), inputs);
        std::vector<std::vector<std::uint32_t>> no_statics;
        std::vector<bool> taken(context.functions.size(), false);
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            std::ostringstream discarded;
            if (N64Tolvak::vavureile_function(context, i, discarded, no_statics, false)) {
                taken[i] = N64Tolvak::vavureile_function_live(generator, context, i, discarded, no_statics, false);
            }
        }
        p.output = generator.finish();
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            p.names.push_back(context.functions[i].name);
        }
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            if (p.output.good && taken[i]) {
                p.functions.push_back({context.functions[i].vram, p.names[i].c_str(), p.output.functions[i]});
            } else {
                p.failures.push_back(p.names[i].c_str());
            }
        }
        p.functions.push_back({0, nullptr, nullptr});
        p.failures.push_back(nullptr);
        p.form.functions = p.functions.data();
        p.form.failures = p.failures.data();
        return p;
    }();
    return program.form;
}
#endif

std::string runtime_error_text;

void missing_function(std::uint8_t*, tolvak_context*) { runtime_error_text = "call to an address with no function"; }

// v0 = 3 * a0 + a2 + a3 + s0, v1 = a0 ^ 0x55, a1 += 1000.
void host_service_function(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(3 * ctx->r4 + ctx->r6 + ctx->r7 + ctx->r16)));
    ctx->r3 = ctx->r4 ^ 0x55;
    ctx->r5 = static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(ctx->r5 + 1000)));
}

struct Thrown {
    tolvak_context seen;
};

void host_thrower_function(std::uint8_t*, tolvak_context* ctx) { throw Thrown{*ctx}; }

tolvak_func_t lookup(std::int32_t vram) {
    const auto address = static_cast<std::uint32_t>(vram);
    if (address == host_service) {
        return host_service_function;
    }
    if (address == host_thrower) {
        return host_thrower_function;
    }
    for (const fixture_function* f = active_form->functions; f->name != nullptr; f++) {
        if (f->vram == address) {
            return f->func;
        }
    }
    return missing_function;
}

void record_switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
    runtime_error_text =
        std::string("switch_error in ") + func + " at " + std::to_string(vram) + " table " + std::to_string(jtbl);
}
void record_break(std::uint32_t vram) { runtime_error_text = "break at " + std::to_string(vram); }

struct Inputs {
    std::int32_t a, b, c;
    unsigned seed;
};

struct State {
    std::array<std::int64_t, 32> gpr{};
    std::array<std::uint32_t, 32> fpr{};
    std::vector<std::uint8_t> memory; // checked regions, stored (big-endian) order
};

// The memory regions whose contents are compared after a call.
struct Region {
    std::uint32_t start;
    std::uint32_t size;
};

class Machines {
public:
    Machines() : elf_(n64tolvak_test::read_elf(FIXTURE_ELF)), memory_(tolvak::GuestMemory::reserve()) {
        if (!memory_) {
            throw std::runtime_error("guest memory reservation failed");
        }
        rdram_ = memory_.rdram();
        get_function = lookup;
        switch_error = record_switch_error;
        do_break = record_break;
        if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_) != UC_ERR_OK ||
            uc_mem_map(uc_, 0, rdram_size, UC_PROT_ALL) != UC_ERR_OK) {
            throw std::runtime_error("unicorn setup failed");
        }
        const std::uint32_t data_start = elf_.text_end;
        regions_ = {
            {data_start, static_cast<std::uint32_t>(n64tolvak_test::image_base + elf_.image.size()) - data_start},
            {scratch, scratch_size},
            {stack_top - stack_size, stack_size}};
        // The program's code, loaded once.
        uc_mem_write(uc_, 0, elf_.image.data(), elf_.image.size());
        for (std::size_t i = 0; i + 4 <= elf_.image.size(); i += 4) {
            const std::uint32_t word = (std::uint32_t{elf_.image[i]} << 24) | (std::uint32_t{elf_.image[i + 1]} << 16) |
                                       (std::uint32_t{elf_.image[i + 2]} << 8) | elf_.image[i + 3];
            std::memcpy(rdram_ + i, &word, 4);
        }
        // unicorn does not read floating-point registers back, so the call
        // returns into code that stores them: lui k0, hi(dump); swc1 $fN,
        // 4N(k0) for every N.
        std::vector<std::uint8_t> dump_code;
        const auto put = [&](std::uint32_t word) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                dump_code.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        };
        put(0x3C1A0000 | (fpr_dump >> 16));
        for (std::uint32_t f = 0; f < 32; f++) {
            put(0xE7400000 | f << 16 | f * 4);
        }
        put(0); // unicorn may report the stop one instruction early
        put(0);
        uc_mem_write(uc_, sentinel - n64tolvak_test::image_base, dump_code.data(), dump_code.size());
        dump_end_ = sentinel + static_cast<std::uint32_t>(dump_code.size());

        // Nor does it write them: zero them with mtc1 zero, $fN and ctc1
        // zero, $31 before the call.
        dump_code.clear();
        for (std::uint32_t f = 0; f < 32; f++) {
            put(0x44800000 | f << 11);
        }
        put(0x44C0F800);
        put(0);
        put(0);
        uc_mem_write(uc_, fpr_reset - n64tolvak_test::image_base, dump_code.data(), dump_code.size());
        fpr_reset_end_ = fpr_reset + static_cast<std::uint32_t>(dump_code.size());

        // The host service in MIPS: sll t0, a0, 1; addu t0, t0, a0;
        // addu v0, t0, a2; addu v0, v0, a3; addu v0, v0, s0;
        // xori v1, a0, 0x55; jr ra; addiu a1, a1, 1000.
        dump_code.clear();
        for (std::uint32_t word :
             {0x00044040u, 0x01044021u, 0x01061021u, 0x00471021u, 0x00501021u, 0x38830055u, 0x03E00008u, 0x24A503E8u}) {
            put(word);
        }
        uc_mem_write(uc_, host_service - n64tolvak_test::image_base, dump_code.data(), dump_code.size());
    }
    ~Machines() { uc_close(uc_); }

    const n64tolvak_test::ElfImage& elf() const { return elf_; }

    // Guest memory as both machines start a call: the program image, a
    // scratch buffer of seeded bytes and a zeroed stack.
    std::vector<std::uint8_t> initial_memory(unsigned seed) const {
        std::vector<std::uint8_t> memory(stack_top - n64tolvak_test::image_base, 0);
        std::copy(elf_.image.begin(), elf_.image.end(), memory.begin());
        std::mt19937 rng(seed);
        for (std::uint32_t i = 0; i < scratch_size; i++) {
            memory[scratch - n64tolvak_test::image_base + i] = static_cast<std::uint8_t>(rng());
        }
        return memory;
    }

    // The parts of guest memory a call may write: the program's data, the
    // scratch buffer and the stack. (Rewriting code would make unicorn
    // translate it again for every call.)
    const std::vector<Region>& touched() const { return regions_; }

    const std::vector<std::uint8_t>& cached_memory(unsigned seed) {
        auto it = memory_by_seed_.find(seed);
        if (it == memory_by_seed_.end()) {
            it = memory_by_seed_.emplace(seed, initial_memory(seed)).first;
        }
        return it->second;
    }

    void reset_native_memory(unsigned seed) {
        const std::vector<std::uint8_t>& memory = cached_memory(seed);
        for (const Region& region : touched()) {
            const std::size_t start = region.start - n64tolvak_test::image_base;
            for (std::size_t i = start; i + 4 <= start + region.size; i += 4) {
                const std::uint32_t word = (std::uint32_t{memory[i]} << 24) | (std::uint32_t{memory[i + 1]} << 16) |
                                           (std::uint32_t{memory[i + 2]} << 8) | memory[i + 3];
                std::memcpy(rdram_ + i, &word, 4);
            }
        }
    }

    State run_unicorn(std::uint32_t entry, const Inputs& in, std::string& error) {
        const std::vector<std::uint8_t>& memory = cached_memory(in.seed);
        for (const Region& region : touched()) {
            const std::size_t start = region.start - n64tolvak_test::image_base;
            uc_mem_write(uc_, start, memory.data() + start, region.size);
        }
        for (int r = UC_MIPS_REG_0; r <= UC_MIPS_REG_31; r++) {
            std::uint32_t zero = 0;
            uc_reg_write(uc_, r, &zero);
        }
        const std::uint32_t args[] = {static_cast<std::uint32_t>(in.a), static_cast<std::uint32_t>(in.b),
                                      static_cast<std::uint32_t>(in.c), scratch};
        for (int i = 0; i < 4; i++) {
            uc_reg_write(uc_, UC_MIPS_REG_4 + i, &args[i]);
        }
        std::uint32_t sp = stack_top;
        std::uint32_t ra = sentinel;
        uc_reg_write(uc_, UC_MIPS_REG_29, &sp);
        uc_reg_write(uc_, UC_MIPS_REG_31, &ra);
        uc_emu_start(uc_, fpr_reset, fpr_reset_end_, 0, 1000);
        const std::uint32_t dump_end = dump_end_;
        const uc_err err = uc_emu_start(uc_, entry, dump_end, 0, 5'000'000);
        std::uint32_t pc = 0;
        uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
        if (err != UC_ERR_OK || (pc != dump_end && pc != dump_end - 4)) {
            error = std::string("unicorn stopped: ") + uc_strerror(err) + " pc " + std::to_string(pc);
        }
        State state;
        for (int r = 0; r < 32; r++) {
            std::uint32_t value = 0;
            uc_reg_read(uc_, UC_MIPS_REG_0 + r, &value);
            state.gpr[r] = sign_extend(value);
        }
        std::array<std::uint8_t, 128> fprs{};
        uc_mem_read(uc_, fpr_dump - n64tolvak_test::image_base, fprs.data(), fprs.size());
        for (int f = 0; f < 32; f++) {
            state.fpr[f] = (std::uint32_t{fprs[4 * f]} << 24) | (std::uint32_t{fprs[4 * f + 1]} << 16) |
                           (std::uint32_t{fprs[4 * f + 2]} << 8) | fprs[4 * f + 3];
        }
        for (const Region& region : regions_) {
            std::vector<std::uint8_t> bytes(region.size);
            uc_mem_read(uc_, region.start - n64tolvak_test::image_base, bytes.data(), bytes.size());
            state.memory.insert(state.memory.end(), bytes.begin(), bytes.end());
        }
        return state;
    }

    // Calls func on the program's initial memory with registers the caller
    // prepared (f_odd set for the 32-bit floating-point register mode).
    void call_native(tolvak_func_t func, tolvak_context& ctx, bool reset_memory = true) {
        if (reset_memory) {
            reset_native_memory(1);
        }
        ctx.f_odd = &ctx.f0.u32h;
        func(rdram_, &ctx);
    }

    // The byte at a guest address, as the guest sees it.
    std::uint8_t guest_byte(std::uint32_t address) const { return rdram_[(address - n64tolvak_test::image_base) ^ 3]; }
    void set_guest_byte(std::uint32_t address, std::uint8_t value) {
        rdram_[(address - n64tolvak_test::image_base) ^ 3] = value;
    }

    // The vavureiled function on the host: RDRAM holds each guest word in
    // host byte order. In the 64-bit floating-point register mode the
    // registers start with a different value in every word.
    State run_native(tolvak_func_t func, const Inputs& in, tolvak_context& ctx, bool wide_mode = false) {
        reset_native_memory(in.seed);
        ctx = tolvak_context{};
        ctx.f_odd = &ctx.f0.u32h;
        if (wide_mode) {
            fpr* const fprs = &ctx.f0;
            for (std::uint64_t f = 0; f < 32; f++) {
                fprs[f].u64 = 0x4000000000000000u | (f + 1) << 40 | (f + 101);
            }
            ctx.f_odd = &ctx.f1.u32l;
            ctx.mips3_float_mode = 1;
        }
        ctx.r4 = static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(in.a)));
        ctx.r5 = static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(in.b)));
        ctx.r6 = static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(in.c)));
        ctx.r7 = static_cast<gpr>(sign_extend(scratch));
        ctx.r29 = static_cast<gpr>(sign_extend(stack_top));
        ctx.r31 = static_cast<gpr>(sign_extend(sentinel));
        func(rdram_, &ctx);

        State state;
        const gpr* regs = &ctx.r0;
        for (int r = 0; r < 32; r++) {
            state.gpr[r] = static_cast<std::int64_t>(regs[r]);
        }
        const fpr* fprs = &ctx.f0;
        for (int f = 0; f < 32; f++) {
            state.fpr[f] = f % 2 == 0 ? fprs[f].u32l : fprs[f - 1].u32h;
        }
        std::size_t total = 0;
        for (const Region& region : regions_) {
            total += region.size;
        }
        state.memory.resize(total);
        std::size_t at = 0;
        for (const Region& region : regions_) {
            const std::uint32_t start = region.start - n64tolvak_test::image_base;
            for (std::uint32_t i = 0; i < region.size; i++) {
                state.memory[at++] = rdram_[(start + i) ^ 3];
            }
        }
        return state;
    }

private:
    n64tolvak_test::ElfImage elf_;
    // The translated side's memory is the runtime's reservation, so that an
    // access outside the open window faults as it does in the game.
    tolvak::GuestMemory memory_;
    std::uint8_t* rdram_ = nullptr;
    uc_engine* uc_ = nullptr;
    std::vector<Region> regions_;
    std::map<unsigned, std::vector<std::uint8_t>> memory_by_seed_;
    std::uint32_t dump_end_ = 0;
    std::uint32_t fpr_reset_end_ = 0;
};

Machines& machines() {
    static Machines m;
    return m;
}

const fixture_function* find_function(const std::string& name) {
    for (const fixture_function* f = active_form->functions; f->name != nullptr; f++) {
        if (name == f->name) {
            return f;
        }
    }
    return nullptr;
}

// Every test runs on both forms of the text.
class Differential : public ::testing::TestWithParam<const Form*> {
protected:
    void SetUp() override {
        active_form = GetParam();
        fixture_seen = 0;
        runtime_error_text.clear();
    }
};

#ifdef N64TOLVAK_LIVE_FORM
INSTANTIATE_TEST_SUITE_P(Forms, Differential, ::testing::Values(&live_form()),
                         [](const ::testing::TestParamInfo<const Form*>& info) { return info.param->name; });

tolvak_func_t live_lookup(std::int32_t vram) { return lookup(vram); }
#else
INSTANTIATE_TEST_SUITE_P(Forms, Differential, ::testing::Values(&forms[0], &forms[1], &forms[2]),
                         [](const ::testing::TestParamInfo<const Form*>& info) { return info.param->name; });
#endif

// What differs between the two machines, or "" when they agree. Compared
// are the registers a caller can see after the return: v0, the saved
// registers, gp and sp, every floating-point register and memory. The
// temporaries are dead at a return and may differ: the register that carried
// a jump-table target holds the entry's address in vavureiled code, and ra
// is written only by unicorn (calls in C do not write it).
std::string compare(const State& expected, const State& actual) {
    for (int r : {2, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30}) {
        if (expected.gpr[r] != actual.gpr[r]) {
            return "r" + std::to_string(r) + ": unicorn " + std::to_string(expected.gpr[r]) + ", vavureiled " +
                   std::to_string(actual.gpr[r]);
        }
    }
    for (int f = 0; f < 32; f++) {
        if (expected.fpr[f] != actual.fpr[f]) {
            return "f" + std::to_string(f) + ": unicorn " + std::to_string(expected.fpr[f]) + ", vavureiled " +
                   std::to_string(actual.fpr[f]);
        }
    }
    for (std::size_t i = 0; i < expected.memory.size(); i++) {
        if (expected.memory[i] != actual.memory[i]) {
            return "memory byte " + std::to_string(i) + " of the checked regions";
        }
    }
    return "";
}

const Inputs input_sets[] = {
    {0, 1, 0, 1},        {5, 3, 9, 2},           {-1, -7, 123456, 3},
    {INT_MAX, 2, -2, 4}, {INT_MIN, -1, 77, 5},   {0x12345678, 0x0F0F0F0F, -0x5A5A5A5A, 6},
    {31, 33, -65536, 7}, {-1000, 12, 0x7FFF, 8},
};

// The mod code's text and the live form refuse traps; the game's text
// translates them.
TEST_P(Differential, EveryFixtureFunctionWasVavureiled) {
    std::vector<std::string> failed;
    std::string said;
    for (std::size_t i = 0; active_form->failures[i] != nullptr; i++) {
        failed.emplace_back(active_form->failures[i]);
        if (active_form->failure_reasons != nullptr) {
            said += failed.back() + ": " + active_form->failure_reasons[i];
        }
    }
    const std::vector<std::string> expected =
        active_form->game_text ? std::vector<std::string>{} : std::vector<std::string>{"native_traps"};
    EXPECT_EQ(failed, expected) << said;
    if (active_form->failure_reasons != nullptr && !active_form->game_text) {
        // Refused for its trap, not for another fault.
        EXPECT_NE(said.find("Unhandled instruction: teq"), std::string::npos) << said;
    }
    // The fixture program is big enough to mean something.
    std::size_t count = 0;
    for (const fixture_function* f = active_form->functions; f->name != nullptr; f++) {
        count++;
    }
    EXPECT_GE(count, 250u);
}

TEST_P(Differential, VavureiledFunctionsAgreeWithUnicorn) {
    Machines& m = machines();
    int failures = 0;
    for (const fixture_function* entry = active_form->functions; entry->name != nullptr && failures < 20; entry++) {
        const fixture_function& f = *entry;
        const std::string name = f.name;
        if (name.starts_with("vr4300_") || name.starts_with("native_")) {
            continue; // checked against the processor's results or by hand below
        }
        // Deep recursion for large arguments; run with small ones only.
        const bool small_only = name == "factorial" || name == "recursion";
        for (const Inputs& raw : input_sets) {
            Inputs in = raw;
            if (small_only) {
                in.a &= 7;
                in.b &= 7;
            }
            std::string error;
            runtime_error_text.clear();
            const State expected = m.run_unicorn(f.vram, in, error);
            tolvak_context ctx;
            const State actual = m.run_native(f.func, in, ctx);
            std::string difference = error.empty() ? compare(expected, actual) : error;
            if (difference.empty() && !runtime_error_text.empty()) {
                difference = runtime_error_text;
            }
            if (!difference.empty()) {
                ADD_FAILURE() << name << "(" << in.a << ", " << in.b << ", " << in.c << "): " << difference;
                failures++;
                break;
            }
        }
    }
}

// Byte loops that the game's text runs through whole-loop helpers leave
// memory and every register the loop wrote as the loop does: overlapping
// copies (the destination one byte behind, on, or ahead of the source, and
// each distance the copy helper tells apart, in each copy form),
// loops too short for the helper and just long enough, both ends on every
// alignment, differences at the first and last compared byte and none,
// each of a search's two limits, and a flag of equal buffers that keeps
// only its lowest bit.
TEST_P(Differential, ByteLoopsAgreeWithUnicorn) {
    Machines& m = machines();
    struct Case {
        const char* function;
        std::int32_t a, b, c;
    };
    const auto compare_case = [](std::int32_t n, std::int32_t flip) { return (n - 1) | flip << 10; };
    const auto equal_case = [](std::int32_t n, std::int32_t flip, std::int32_t flag) {
        return (n - 1) | flip << 10 | flag << 21;
    };
    const auto match_case = [](std::int32_t copied, std::int32_t flip, std::int32_t limit) {
        return (copied - 1) | flip << 8 | (limit - 1) << 17;
    };
    std::vector<Case> cases = {
        {"loop_copy_store_behind", 0, 1024, 999}, // aligned, whole words
        {"loop_copy_store_behind", 1, 1030, 500}, // different alignments
        {"loop_copy_store_behind", 3, 1027, 6},
        {"loop_copy_store_behind", 2, 1025, 1021},
        {"loop_copy_store_behind", 1001, 1000, 300}, // destination one ahead: the first byte repeated
        {"loop_copy_store_behind", 1000, 1001, 300}, // destination one behind
        {"loop_copy_store_behind", 700, 700, 64},
        {"loop_copy_store_behind", 5, 901, 0}, // one iteration
        {"loop_copy_store_behind", 5, 901, 6}, // too short for the helper
        {"loop_copy_store_behind", 5, 901, 7}, // just long enough
        {"loop_copy_dest_in_slot", 0, 1024, 999},
        {"loop_copy_dest_in_slot", 6, 1023, 777},
        {"loop_copy_dest_in_slot", 1001, 1000, 300},
        {"loop_copy_dest_in_slot", 999, 1000, 300},
        {"loop_copy_dest_in_slot", 7, 2000, 0},
        {"loop_copy_dest_in_slot", 7, 2000, 8},
        {"loop_copy_at_distance", 128 + 1, 3, 500}, // distance 1: a run of one byte
        {"loop_copy_at_distance", 128 + 3, 2, 500}, // a period of three
        {"loop_copy_at_distance", 128, 9, 200},     // onto itself
        {"loop_copy_at_distance", 128 - 5, 9, 200}, // behind the source
        {"loop_copy_at_distance", 255, 10, 100},    // apart
        {"loop_copy_at_distance", 0, 11, 100},
        {"loop_copy_at_distance", 255, 10, 1},
        {"loop_copy_at_distance", 128 + 2, 10, 9},
        {"loop_fill_halfwords_likely", 0, 0, 1023},
        {"loop_fill_halfwords_likely", 2, 0x5A5A1234, 500},
        {"loop_fill_halfwords_likely", 4, -2, 499},
        {"loop_fill_halfwords_likely", 6, 0x8001, 0},
        {"loop_fill_halfwords_likely", 6, 0x8001, 1},
        {"loop_fill_halfwords_likely", 1998, 0x77, 2},
        {"loop_fill_halfwords_likely", 1990, 0x77, 8},
        {"loop_fill_bytes_likely", 0, 0x1A5, 2047},
        {"loop_fill_bytes_likely", 3, -1, 1000},
        {"loop_fill_bytes_likely", 1, 7, 0},
        {"loop_fill_bytes_likely", 1, 7, 1},
        {"loop_fill_bytes_likely", 1, 7, 8},
        {"loop_fill_bytes_behind", 2, 0x3C, 1000},
        {"loop_fill_bytes_behind", 1, 0x3C, 5},
        {"loop_fill_bytes_behind", 1, 0x3C, 0},
        {"loop_fill_bytes_behind", 3, 0x3C, 7},
        {"loop_compare_bytes", 0, 0, compare_case(1000, 1500)}, // no difference
        {"loop_compare_bytes", 1, 2, compare_case(1000, 0)},    // at the first byte
        {"loop_compare_bytes", 3, 1, compare_case(1000, 999)},  // at the last
        {"loop_compare_bytes", 2, 7, compare_case(1000, 998)},
        {"loop_compare_bytes", 5, 6, compare_case(1000, 517)},
        {"loop_compare_bytes", 5, 6, compare_case(1, 0)},
        {"loop_compare_bytes", 5, 6, compare_case(1, 1)},
        {"loop_compare_bytes", 5, 6, compare_case(2, 1)},
        {"loop_compare_bytes", 4, 9, compare_case(2, 9)},
        {"loop_compare_bytes", 4, 9, compare_case(9, 8)},
        {"loop_compare_bytes", 4, 9, compare_case(9, 7)},
        {"loop_match_bytes", 5, 7, match_case(255, 500, 100)}, // ends at the first limit
        {"loop_match_bytes", 6, 9, match_case(255, 500, 255)}, // at the second (130)
        {"loop_match_bytes", 7, 2, match_case(255, 129, 255)}, // a difference at the last byte before it
        {"loop_match_bytes", 1, 3, match_case(200, 0, 255)},   // at the first byte
        {"loop_match_bytes", 2, 3, match_case(200, 7, 255)},
        {"loop_match_bytes", 3, 3, match_case(200, 8, 255)},
        {"loop_match_bytes", 0, 0, match_case(200, 9, 255)},
        {"loop_match_bytes", 9, 1, match_case(200, 99, 100)}, // at the limit's last byte
        {"loop_match_bytes", 9, 1, match_case(200, 300, 1)},
        {"loop_match_bytes", 9, 1, match_case(200, 300, 8)},
        {"loop_match_bytes", 9, 1, match_case(200, 300, 9)},
        {"loop_match_bytes", 4, 4, match_case(5, 300, 200)},       // the copy ends first
        {"loop_all_equal_bytes", 5, 7, equal_case(1000, 1500, 1)}, // all equal
        {"loop_all_equal_bytes", 6, 7, equal_case(1000, 1500, 3)}, // the flag keeps its lowest bit
        {"loop_all_equal_bytes", 7, 7, equal_case(1000, 1500, 2)},
        {"loop_all_equal_bytes", 1, 3, equal_case(1000, 0, 1)},   // a difference at the first byte
        {"loop_all_equal_bytes", 2, 3, equal_case(1000, 999, 1)}, // at the last
        {"loop_all_equal_bytes", 3, 5, equal_case(1000, 998, 1)},
        {"loop_all_equal_bytes", 3 | 5 << 10, 5, equal_case(9, 300, 1)},  // counting from 5: too short
        {"loop_all_equal_bytes", 3 | 5 << 10, 5, equal_case(13, 300, 3)}, // just long enough
        {"loop_all_equal_bytes", 3 | 9 << 10, 5, equal_case(4, 300, 1)},  // from past the bound
        {"loop_all_equal_bytes", 3, 5, equal_case(1, 300, 1)},
    };
    // Overlapping copies at each distance the copy helper tells apart (a
    // fill, patterns of two and three bytes, single words, whole quads) and
    // behind their source, from each alignment of the source, just long
    // enough for the helper, and long.
    // The index form counts from 0, from 3 and from 29 (past the bound of
    // the shorter ones).
    for (const std::int32_t distance : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 20, 31, 32, 33, -1, -3, -4, -17}) {
        for (const std::int32_t source : {0, 1, 2, 3}) {
            for (const std::int32_t length : {8, 21, 100}) {
                cases.push_back({"loop_copy_at_distance", 128 + distance, source, length - 1});
                cases.push_back({"loop_copy_store_behind", 1000 + source + distance, 1000 + source, length - 1});
            }
            for (const std::int32_t length : {8, 9, 21, 100}) {
                for (const std::int32_t start : {0, 3, 29}) {
                    cases.push_back({"loop_copy_index_behind", 128 + distance, source, (length - 1) | start << 10});
                }
            }
        }
    }
    cases.push_back({"loop_copy_index_behind", 128 + 5, 2, 0});           // one byte
    cases.push_back({"loop_copy_index_behind", 128, 2, 40});              // onto itself
    cases.push_back({"loop_copy_index_behind", 128 + 3, 1, 7 | 1 << 10}); // too short for the helper
    for (const Case& c : cases) {
        const fixture_function* f = find_function(c.function);
        ASSERT_NE(f, nullptr) << c.function;
        const Inputs in{c.a, c.b, c.c, 11};
        std::string error;
        runtime_error_text.clear();
        const State expected = m.run_unicorn(f->vram, in, error);
        tolvak_context ctx;
        const State actual = m.run_native(f->func, in, ctx);
        std::string difference = error.empty() ? compare(expected, actual) : error;
        if (difference.empty()) {
            difference = runtime_error_text;
        }
        EXPECT_EQ(difference, "") << c.function << "(" << c.a << ", " << c.b << ", " << c.c << ")";
    }
}

struct DivisionCase {
    const char* function;
    std::int32_t a, b;
    std::int32_t expected;
};

// VR4300 division results where unicorn departs from the processor or C
// leaves them undefined: a zero divisor leaves lo = -1 (1 for a negative
// dividend; -1 for divu) and hi = the dividend, and the most negative word
// divided by -1 gives itself with remainder 0, without a host trap.
TEST_P(Differential, DivisionEdgeCasesFollowTheVr4300) {
    const DivisionCase cases[] = {
        {"div_quotient", 7, 0, -1},        {"div_quotient", -7, 0, 1},   {"div_quotient", 0, 0, -1},
        {"div_remainder", 7, 0, 7},        {"div_remainder", -7, 0, -7}, {"div_quotient", INT_MIN, -1, INT_MIN},
        {"div_remainder", INT_MIN, -1, 0}, {"divu_quotient", 7, 0, -1},  {"divu_quotient", -7, 0, -1},
        {"divu_remainder", -7, 0, -7},     {"div_quotient", -9, 2, -4},  {"divu_quotient", -9, 2, 0x7FFFFFFB},
    };
    Machines& m = machines();
    for (const DivisionCase& c : cases) {
        const fixture_function* f = find_function(c.function);
        ASSERT_NE(f, nullptr) << c.function;
        tolvak_context ctx;
        m.run_native(f->func, Inputs{c.a, c.b, 0, 1}, ctx);
        EXPECT_EQ(static_cast<std::int64_t>(ctx.r2), std::int64_t{c.expected})
            << c.function << "(" << c.a << ", " << c.b << ")";
    }
}

std::uint32_t float_bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
std::uint64_t double_bits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

struct Vr4300Case {
    const char* function;
    std::uint64_t a0, a1;
    std::uint64_t f12, f14; // raw register bits
    std::int64_t v0;
    std::optional<std::int64_t> v1;
};

// Results the VR4300 (and the generator's conversion rules) define, for what
// unicorn cannot run or runs differently: rounding halfway cases away from
// zero, unordered compares as ordered ones, out-of-range truncation to the
// most negative word, and the 64-bit operations.
TEST_P(Differential, ProcessorOnlyBehaviourFollowsTheVr4300) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t min_word = INT32_MIN;
    const std::uint64_t big = 0x0123456789ABCDEFull;
    const std::uint64_t negative = 0xFEDCBA9876543210ull;
    const auto mul_hi = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>((static_cast<__int128>(a) * b) >> 64);
    };
    const auto mulu_hi = [](std::uint64_t a, std::uint64_t b) {
        return static_cast<std::int64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
    };
    const Vr4300Case cases[] = {
        {"vr4300_round_w_s", 0, 0, float_bits(2.5f), 0, 3, {}},
        {"vr4300_round_w_s", 0, 0, float_bits(-2.5f), 0, -3, {}},
        {"vr4300_round_w_s", 0, 0, float_bits(1.25f), 0, 1, {}},
        {"vr4300_round_w_d", 0, 0, double_bits(-7.5), 0, -8, {}},
        {"vr4300_trunc_w_s", 0, 0, float_bits(-3.9f), 0, -3, {}},
        {"vr4300_trunc_w_s", 0, 0, float_bits(4294967296.0f), 0, min_word, {}},
        {"vr4300_trunc_w_s", 0, 0, float_bits(nan), 0, min_word, {}},
        {"vr4300_trunc_w_d", 0, 0, double_bits(-3e10), 0, min_word, {}},
        {"vr4300_ceil_w_s", 0, 0, float_bits(-0.5f), 0, 0, {}},
        {"vr4300_floor_w_d", 0, 0, double_bits(-0.5), 0, -1, {}},
        {"vr4300_cvt_w_s_mode", 0, 0, float_bits(2.5f), 0, 2, 0},
        {"vr4300_cvt_w_s_mode", 2, 0, float_bits(2.5f), 0, 3, 2},
        {"vr4300_cvt_w_s_mode", 3, 0, float_bits(-2.5f), 0, -3, 3},
        {"vr4300_cvt_w_s_mode", 7, 0, float_bits(2.7f), 0, 2, 3},
        {"vr4300_cvt_w_s_mode", 1, 0, float_bits(-2.7f), 0, -2, 1},
        {"vr4300_c_ult_s", 0, 0, float_bits(nan), float_bits(1.0f), 0, {}},
        {"vr4300_c_ult_s", 0, 0, float_bits(0.5f), float_bits(1.0f), 1, {}},
        {"vr4300_c_eq_s", 0, 0, float_bits(nan), float_bits(nan), 0, {}},
        {"vr4300_c_un_s", 0, 0, float_bits(nan), float_bits(1.0f), 0, {}},
        {"vr4300_c_olt_s", 0, 0, float_bits(1.0f), float_bits(2.0f), 1, {}},
        {"vr4300_c_le_d", 0, 0, double_bits(2.0), double_bits(2.0), 1, {}},
        {"vr4300_dsll32", big, 0, 0, 0, static_cast<std::int64_t>(big << 36), {}},
        {"vr4300_dsra32", negative, 0, 0, 0, static_cast<std::int64_t>(negative) >> 36, {}},
        {"vr4300_dsrl32", negative, 0, 0, 0, static_cast<std::int64_t>(negative >> 36), {}},
        {"vr4300_dsllv", big, 68, 0, 0, static_cast<std::int64_t>(big << 4), {}},
        {"vr4300_dsrav", negative, 63, 0, 0, -1, {}},
        {"vr4300_daddu", big, negative, 0, 0, static_cast<std::int64_t>(big + negative), {}},
        {"vr4300_dsubu", big, negative, 0, 0, static_cast<std::int64_t>(big - negative), {}},
        {"vr4300_daddiu", 0, 0, 0, 0, -1, {}},
        {"vr4300_dmult", big, negative, 0, 0, static_cast<std::int64_t>(big * negative),
         mul_hi(static_cast<std::int64_t>(big), static_cast<std::int64_t>(negative))},
        {"vr4300_dmultu", big, negative, 0, 0, static_cast<std::int64_t>(big * negative), mulu_hi(big, negative)},
        {"vr4300_ddiv", negative, 1000, 0, 0, static_cast<std::int64_t>(negative) / 1000,
         static_cast<std::int64_t>(negative) % 1000},
        {"vr4300_ddiv", 0x8000000000000000ull, ~0ull, 0, 0, INT64_MIN, 0},
        {"vr4300_ddiv", negative, 0, 0, 0, 1, static_cast<std::int64_t>(negative)},
        {"vr4300_ddivu", negative, 1000, 0, 0, static_cast<std::int64_t>(negative / 1000),
         static_cast<std::int64_t>(negative % 1000)},
        {"vr4300_ddivu", big, 0, 0, 0, -1, static_cast<std::int64_t>(big)},
        {"vr4300_multu", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0, 0, 1, -2},
        {"vr4300_sra", 0x0000000180000000ull, 0, 0, 0, 0x18000000, {}},
        {"vr4300_cvt_d_l",
         static_cast<std::uint64_t>(-12345678901ll),
         0,
         0,
         0,
         static_cast<std::int64_t>(double_bits(-12345678901.0)),
         {}},
        {"vr4300_cvt_l_d", double_bits(-12345678901.5), 0, 0, 0, -12345678902ll, {}},
    };
    Machines& m = machines();
    for (const Vr4300Case& c : cases) {
        const fixture_function* f = find_function(c.function);
        ASSERT_NE(f, nullptr) << c.function;
        tolvak_context ctx{};
        ctx.r4 = c.a0;
        ctx.r5 = c.a1;
        ctx.f12.u64 = c.f12;
        ctx.f14.u64 = c.f14;
        m.call_native(f->func, ctx);
        EXPECT_EQ(static_cast<std::int64_t>(ctx.r2), c.v0) << c.function << " a0=" << c.a0 << " f12=" << c.f12;
        if (c.v1) {
            EXPECT_EQ(static_cast<std::int64_t>(ctx.r3), *c.v1) << c.function << " a0=" << c.a0;
        }
    }
}

TEST_P(Differential, DoublewordMemoryFollowsTheVr4300) {
    Machines& m = machines();
    const std::uint64_t value = 0x0123456789ABCDEFull;
    const auto run = [&](const char* name, std::uint32_t address, std::uint64_t a0) {
        const fixture_function* f = find_function(name);
        EXPECT_NE(f, nullptr) << name;
        tolvak_context ctx{};
        ctx.r4 = a0;
        ctx.r6 = static_cast<gpr>(sign_extend(address));
        m.call_native(f->func, ctx);
        return ctx;
    };

    // sd then ld: the same value, high word at the lower address.
    tolvak_context ctx = run("vr4300_sd_ld", scratch + 8, value);
    EXPECT_EQ(ctx.r2, value);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(m.guest_byte(scratch + 8 + i), static_cast<std::uint8_t>(value >> (56 - 8 * i))) << i;
    }

    // ldl/ldr and sdl/sdr at every misalignment move exactly the eight bytes
    // from and to the guest address, big-endian.
    for (std::uint32_t misalign = 0; misalign < 8; misalign++) {
        const std::uint32_t address = scratch + 0x40 + misalign;
        ctx = run("vr4300_sdl_sdr", address, value);
        const std::vector<std::uint8_t> before = m.initial_memory(1);
        for (int i = -1; i < 9; i++) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            const std::uint8_t expected = i < 0 || i >= 8 ? before[at - n64tolvak_test::image_base]
                                                          : static_cast<std::uint8_t>(value >> (56 - 8 * i));
            EXPECT_EQ(m.guest_byte(address + static_cast<std::uint32_t>(i)), expected) << misalign << " " << i;
        }

        // The same memory through the loads.
        const fixture_function* f = find_function("vr4300_ldl_ldr");
        ASSERT_NE(f, nullptr);
        tolvak_context load{};
        load.r6 = static_cast<gpr>(sign_extend(address));
        m.call_native(f->func, load);
        std::uint64_t expected = 0;
        for (int i = 0; i < 8; i++) {
            expected = expected << 8 | m.guest_byte(address + static_cast<std::uint32_t>(i));
        }
        EXPECT_EQ(load.r2, expected) << misalign;
    }

    // lwu zero-extends.
    ctx = run("vr4300_lwu", scratch, 0);
    std::uint64_t word = 0;
    for (int i = 0; i < 4; i++) {
        word = word << 8 | m.guest_byte(scratch + static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(ctx.r2, word);

    // A doubleword stored, loaded into a double register and stored again,
    // and its high word through a single register: signalling NaNs of both
    // widths come back bit for bit.
    for (const std::uint64_t bits : {0x7FF0000000000001ull, 0x7F800001DEADBEEFull, 0xFFF4000000000000ull}) {
        ctx = run("vr4300_float_bits", scratch + 0x80, bits);
        EXPECT_EQ(ctx.r2, bits) << std::hex << bits;
        EXPECT_EQ(ctx.r3, static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(bits >> 32)))) << std::hex << bits;
    }
}

// Registers that hold doublewords keep all their bits through 32-bit code:
// on the path that does not write them (also where it joins a path that
// writes a word and the upper word is read), when compared or copied before
// a word is written to them, and when a callee leaves a doubleword in them.
TEST_P(Differential, UpperWordsSurviveWordCode) {
    Machines& m = machines();
    const std::uint64_t doubleword = 0x0000000180000000ull;
    const auto run = [&](const char* name, std::uint64_t a0, std::uint64_t a1) {
        const fixture_function* f = find_function(name);
        EXPECT_NE(f, nullptr) << name;
        tolvak_context ctx{};
        ctx.r4 = a0;
        ctx.r5 = a1;
        if (f != nullptr) {
            m.call_native(f->func, ctx);
        }
        return ctx;
    };
    EXPECT_EQ(run("vr4300_word_on_one_path", doubleword, 0).r4, doubleword);
    EXPECT_EQ(run("vr4300_word_on_one_path", doubleword, 1).r4, 5u);

    const tolvak_context kept = run("vr4300_word_joins_doubleword", doubleword, 0);
    EXPECT_EQ(kept.r2, 1u);
    EXPECT_EQ(kept.r3, 1u);
    EXPECT_EQ(kept.r4, doubleword);
    const tolvak_context replaced = run("vr4300_word_joins_doubleword", doubleword, 1);
    EXPECT_EQ(replaced.r2, 0xFFFFFFFFu);
    EXPECT_EQ(replaced.r3, 1u);
    EXPECT_EQ(replaced.r4, ~std::uint64_t{0});

    const tolvak_context compared = run("vr4300_compare_then_word", doubleword, 0xFFFFFFFF00000000ull);
    EXPECT_EQ(compared.r2, 1u);
    EXPECT_EQ(compared.r4, 0xFFFFFFFF80000001ull);

    const tolvak_context copied = run("vr4300_copy_then_word", doubleword, 0);
    EXPECT_EQ(copied.r2, doubleword);
    EXPECT_EQ(copied.r4, 0xFFFFFFFF80000001ull);

    const tolvak_context called = run("vr4300_doubleword_from_call", 0, 0);
    EXPECT_EQ(called.r2, 0x0000000100000000ull);
    EXPECT_EQ(called.r16, 0x0000000100000000ull);
}

template <typename... T>
std::vector<std::uint64_t> value_list(T... values) {
    return {static_cast<std::uint64_t>(values)...};
}

#define N64TOLVAK_NAMES(...) N64TOLVAK_NAMES_(__VA_ARGS__)
#define N64TOLVAK_NAMES_(...) #__VA_ARGS__

std::vector<std::string> name_list(const std::string& names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        std::string name = names.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        out.push_back(name);
        start = end + 1;
    }
    return out;
}

// The 64-bit operations against qemu-mipsn32, which runs the same assembly
// as an n32 program over every input pair and prints its results.
TEST_P(Differential, DoublewordOperationsAgreeWithQemu) {
    const std::string command = std::string(QEMU_MIPSN32) + " " + N32_HARNESS;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::size_t cursor = 0;
    const auto next = [&]() -> std::uint64_t {
        std::uint64_t v = 0;
        for (int i = 0; i < 8 && cursor < bytes.size(); i++) {
            v = v << 8 | bytes[cursor++];
        }
        return v;
    };

    Machines& m = machines();
    const std::vector<std::uint64_t> values = value_list(N32_VALUES);
    const std::vector<std::uint64_t> divisors = value_list(N32_DIVISORS);
    int failures = 0;
    const auto check = [&](const std::string& name, const std::vector<std::uint64_t>& as,
                           const std::vector<std::uint64_t>& bs, bool two_results) {
        const fixture_function* f = find_function(name);
        ASSERT_NE(f, nullptr) << name;
        for (std::uint64_t a : as) {
            for (std::uint64_t b : bs) {
                tolvak_context ctx{};
                ctx.r4 = a;
                ctx.r5 = b;
                m.call_native(f->func, ctx, false); // registers only
                const std::uint64_t v0 = next();
                const std::uint64_t v1 = two_results ? next() : ctx.r3;
                if ((ctx.r2 != v0 || ctx.r3 != v1) && failures++ < 20) {
                    ADD_FAILURE() << std::hex << name << "(0x" << a << ", 0x" << b << "): qemu 0x" << v0 << " 0x" << v1
                                  << ", vavureiled 0x" << ctx.r2 << " 0x" << ctx.r3;
                }
            }
        }
    };
    for (const std::string& name : name_list(N64TOLVAK_NAMES(N32_UNARY))) {
        check(name, values, {0}, false);
    }
    for (const std::string& name : name_list(N64TOLVAK_NAMES(N32_BINARY))) {
        check(name, values, values, false);
    }
    for (const std::string& name : name_list(N64TOLVAK_NAMES(N32_MULTIPLY))) {
        check(name, values, values, true);
    }
    for (const std::string& name : name_list(N64TOLVAK_NAMES(N32_DIVIDE))) {
        check(name, values, divisors, true);
    }
    EXPECT_EQ(cursor, bytes.size()) << "results left over";
}

// Inserted text sees the registers as the instructions before it left
// them, and what it writes to the context (or a goto to a label of the
// function) is what the code after it continues with.
TEST_P(Differential, InsertedTextReadsAndWritesTheRegisters) {
    if (std::string(GetParam()->name) == "live") {
        GTEST_SKIP() << "inserted text is C text";
    }
    Machines& m = machines();
    const fixture_function* read = find_function("observe_hook_read");
    const fixture_function* write = find_function("native_hook_write");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(write, nullptr);
    for (const Inputs& in : input_sets) {
        tolvak_context ctx;
        fixture_seen = 0;
        m.run_native(read->func, in, ctx);
        const auto t1 = static_cast<std::uint32_t>(in.a) + 5 + static_cast<std::uint32_t>(in.b);
        EXPECT_EQ(fixture_seen, sign_extend(t1)) << in.a << " " << in.b;

        m.run_native(write->func, in, ctx);
        const std::uint32_t expected = static_cast<std::uint32_t>(in.a) + static_cast<std::uint32_t>(in.b) + 11 +
                                       std::min<std::uint32_t>(static_cast<std::uint32_t>(in.c) & 7, 3);
        EXPECT_EQ(ctx.r2, static_cast<gpr>(sign_extend(expected))) << in.a << " " << in.b << " " << in.c;
    }
}

// Inserted text that changes a register's upper word and jumps to a label
// where the register is read in full: the label sees the whole register.
TEST_P(Differential, InsertedTextJumpsWithTheWholeRegister) {
    if (std::string(GetParam()->name) == "live") {
        GTEST_SKIP() << "inserted text is C text";
    }
    Machines& m = machines();
    const fixture_function* f = find_function("native_hook_jump_wide");
    ASSERT_NE(f, nullptr);
    for (const std::int32_t a0 : {7, 8}) {
        Inputs in = input_sets[0];
        in.a = a0;
        tolvak_context ctx;
        m.run_native(f->func, in, ctx);
        EXPECT_EQ(ctx.r2, a0 == 7 ? gpr{0x100000000ull} : gpr{1}) << a0;
        EXPECT_EQ(ctx.r3, gpr{1}) << a0;
    }
}

// A host service that throws unwinds through two translated frames; what it
// sees in the context is every register as the calls left them, and the
// stack holds what the frames saved.
TEST_P(Differential, ExceptionsLeaveTheContextAsTheCallsLeftIt) {
    Machines& m = machines();
    const fixture_function* outer = find_function("native_throw_outer");
    ASSERT_NE(outer, nullptr);
    tolvak_context ctx;
    std::optional<Thrown> thrown;
    try {
        m.run_native(outer->func, Inputs{40, 0, 0, 1}, ctx);
    } catch (const Thrown& t) {
        thrown = t;
    }
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->seen.r16, 41u);                                         // s0 of the outer frame
    EXPECT_EQ(thrown->seen.r4, 42u);                                          // a0 from the delay slot
    EXPECT_EQ(thrown->seen.r17, 52u);                                         // s1 of the inner frame
    EXPECT_EQ(thrown->seen.r25, static_cast<gpr>(sign_extend(host_thrower))); // the call's register
    EXPECT_EQ(thrown->seen.r29, static_cast<gpr>(sign_extend(stack_top - 48)));
    // The context itself holds the same, for whoever catches.
    EXPECT_EQ(ctx.r16, 41u);
    EXPECT_EQ(ctx.r17, 52u);
    EXPECT_EQ(ctx.r29, static_cast<gpr>(sign_extend(stack_top - 48)));
}

// A function whose code stops without a return leaves what it wrote in the
// context, as a return would.
TEST_P(Differential, FunctionsThatRunOffTheirEndLeaveTheirRegisters) {
    Machines& m = machines();
    const fixture_function* f = find_function("native_runs_off_its_end");
    ASSERT_NE(f, nullptr);
    tolvak_context ctx;
    m.run_native(f->func, Inputs{39, 0, 0, 1}, ctx);
    EXPECT_EQ(ctx.r2, 42u);
}

#ifndef N64TOLVAK_LIVE_FORM
// The game's text in the 64-bit floating-point register mode, where an odd
// register is one of its own (unicorn's MIPS32 has only the 32-bit mode):
// each fixture function leaves the same registers (all 64 bits of each) and
// memory as the mod code's text, which reaches an odd register through the
// context's f_odd pointer.
TEST(DifferentialModes, GameTextFollowsTheWideRegisterMode) {
    Machines& m = machines();
    for (const Form* game : {&forms[0], &forms[2]}) {
        for (const fixture_function* entry = game->functions; entry->name != nullptr; entry++) {
            const std::string name = entry->name;
            if (name.starts_with("vr4300_") || name.starts_with("native_")) {
                continue; // arguments of their own, checked on their own
            }
            const bool small_only = name == "factorial" || name == "recursion";
            active_form = &forms[1];
            const fixture_function* reference = find_function(name);
            ASSERT_NE(reference, nullptr) << name;
            for (const Inputs& raw : input_sets) {
                Inputs in = raw;
                if (small_only) {
                    in.a &= 7;
                    in.b &= 7;
                }
                runtime_error_text.clear();
                tolvak_context expected;
                const State expected_state = m.run_native(reference->func, in, expected, true);
                active_form = game;
                tolvak_context actual;
                const State actual_state = m.run_native(entry->func, in, actual, true);
                active_form = &forms[1];
                ASSERT_TRUE(runtime_error_text.empty()) << name << ": " << runtime_error_text;
                const gpr* const expected_gprs = &expected.r0;
                const gpr* const actual_gprs = &actual.r0;
                for (int r : {2, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30}) {
                    ASSERT_EQ(actual_gprs[r], expected_gprs[r])
                        << game->name << " " << name << " r" << r << " from " << in.a;
                }
                const fpr* const expected_fprs = &expected.f0;
                const fpr* const actual_fprs = &actual.f0;
                for (int f = 0; f < 32; f++) {
                    ASSERT_EQ(actual_fprs[f].u64, expected_fprs[f].u64)
                        << game->name << " " << name << " f" << f << " from " << in.a;
                }
                ASSERT_EQ(actual_state.memory, expected_state.memory) << game->name << " " << name << " from " << in.a;
            }
        }
    }
    active_form = &forms[0];
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif
#else
constexpr bool built_with_address_sanitizer = false;
#endif

// The calls and tail calls of one build of the game's text that reach its
// functions by name: relocations against their symbols in its code.
int direct_calls(const std::string& disassembly, const std::string& prefix) {
    const std::regex call("R_X86_64_PLT32\\s+" + prefix + "[A-Za-z0-9_]+");
    return static_cast<int>(
        std::distance(std::sregex_iterator(disassembly.begin(), disassembly.end(), call), std::sregex_iterator()));
}

// The build for a game mods can reach keeps every call between its
// functions; the build for one no mod can reach (in one part) inlines
// nearly all of them.
TEST(DifferentialBuilds, OnlyTheBuildForAGameWithoutModsInlinesItsFunctions) {
    if (built_with_address_sanitizer) {
        // The fixture is compiled with the sanitizer's instrumentation, which
        // changes what the compiler finds worth inlining; the game's module never is.
        GTEST_SKIP() << "inlining is judged on a build without AddressSanitizer";
    }
    const std::string disassembly =
        jorvo_test::command_output("'" OBJDUMP "' -dr --no-show-raw-insn '" FIXTURE_CODE_ARCHIVE "'");
    const int kept = direct_calls(disassembly, "mips_");
    const int inlined_build = direct_calls(disassembly, "inl_");
    EXPECT_GE(kept, 200);
    EXPECT_LT(inlined_build, kept / 10) << kept;
}

std::vector<std::uint32_t> breaks;
void collect_break(std::uint32_t vram) { breaks.push_back(vram); }

// A trap that fires reports its address on the host's error path, as a
// break does; one that does not fire changes nothing.
TEST(DifferentialTraps, TrapsThatFireReportTheirAddress) {
    for (const Form* game : {&forms[0], &forms[2]}) {
        SCOPED_TRACE(game->name);
        active_form = game;
        Machines& m = machines();
        const fixture_function* f = find_function("native_traps");
        ASSERT_NE(f, nullptr);
        struct Case {
            std::int32_t a, b;
            std::vector<std::uint32_t> fired; // instruction indexes
        };
        const Case cases[] = {
            {1, 2, {}},      {1, 0, {0, 2}}, {-6, -1, {1}},
            {-6, 1, {1, 2}}, {-5, 7, {2}}, // unsigned: 0xFFFFFFFFFFFFFFFB >= 7
            {3, 3, {2}},
        };
        do_break = collect_break;
        for (const Case& c : cases) {
            breaks.clear();
            tolvak_context ctx;
            m.run_native(f->func, Inputs{c.a, c.b, 0, 1}, ctx);
            std::vector<std::uint32_t> expected;
            for (std::uint32_t index : c.fired) {
                expected.push_back(f->vram + 4 * index);
            }
            EXPECT_EQ(breaks, expected) << c.a << " " << c.b;
            EXPECT_EQ(ctx.r2, static_cast<gpr>(sign_extend(static_cast<std::uint32_t>(c.a + c.b))));
        }
        do_break = record_break;
    }
    active_form = &forms[0];
}
#endif

} // namespace
