// The entry points as translated code calls them: arguments from the
// register context and the guest stack, results in v0/v1.
#include "libtolvak/entries/entries.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavrun/input.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

// A pattern placed in v0 and v1 before a call; finding it afterwards shows that the entry did not
// write the register.
constexpr std::uint64_t untouched = 0x5A5A5A5A5A5A5A5Aull;

// The session these cases run in: no game, and a quit the cases request.
std::stop_source session;
// The initializer runs before main, so the callbacks are in place before the first case starts;
// the value itself carries no information.
const bool session_set = [] {
    kavrun::session::set_callbacks({
        [] { session.request_stop(); },
        [] { return false; },
        [] { return false; },
        [] { return session.get_token(); },
        [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) { throw kavrun::thread_terminated{}; },
    });
    return true;
}();

// Gives each case freshly reserved guest memory and a clean register context, so no case sees
// guest data left by another. State inside the OS layer, such as the input callbacks, is not reset
// here.
class Entries : public ::testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        // A failed reservation stops the case here, before rdram is taken from it.
        ASSERT_TRUE(memory_);
        rdram = memory_.rdram();
        ctx = tolvak_context{};
        ctx.r2 = untouched;
        ctx.r3 = untouched;
        // The guest stack pointer leaves room above it for the arguments that some cases write at
        // sp+16 and beyond.
        ctx.r29 = tolvak::sign_extend(0x80100000u);
        // Matches a status register with FR clear: the odd float registers are the upper halves of
        // the even ones.
        ctx.f_odd = &ctx.f0.u32h;
    }
    // Loads a0-a3 sign-extended, as translated code holds 32-bit values. Arguments left out become
    // 0, so nothing remains from an earlier call in the same case.
    void args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        ctx.r4 = tolvak::sign_extend(a0);
        ctx.r5 = tolvak::sign_extend(a1);
        ctx.r6 = tolvak::sign_extend(a2);
        ctx.r7 = tolvak::sign_extend(a3);
    }
    tolvak::GuestMemory memory_;
    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
};

// One call with a single argument and the full 64-bit v0 expected after it, so a wrong extension
// shows in the upper half.
struct ResultCase {
    const char* name;
    tolvak_func_t entry;
    std::uint32_t a0;
    std::uint64_t v0;
};

TEST_F(Entries, ThirtyTwoBitResultsAreExtendedAsEachEntryDefines) {
    const ResultCase cases[] = {
        {"physical address of KSEG0, zero-extended", osVirtualToPhysical_tolvak, 0x80012345u, 0x00012345ull},
        {"physical address of KSEG1", osVirtualToPhysical_tolvak, 0xA0012345u, 0x00012345ull},
        {"address outside KSEG0/1 unchanged, zero-extended", osVirtualToPhysical_tolvak, 0xC0012345u,
         0x00000000C0012345ull},
        {"low address unchanged", osVirtualToPhysical_tolvak, 0x00012345u, 0x00012345ull},
        {"memory size is 8 MiB", osGetMemSize_tolvak, 0, 0x800000ull},
        {"FPU control write answers 0", __osSetFpcCsr_tolvak, 0, 0},
        {"sample rate returned as requested, zero-extended", osAiSetFrequency_tolvak, 0x80007D00u,
         0x0000000080007D00ull},
        {"interrupt mask leaves v0", osSetIntMask_tolvak, 0, untouched},
        {"audio status is never busy", osAiGetStatus_tolvak, 0, 0},
    };
    for (const auto& c : cases) {
        // Reset for every row; otherwise the result of the row before would hide whether
        // osSetIntMask_tolvak left v0 alone.
        ctx.r2 = untouched;
        args(c.a0);
        c.entry(rdram, &ctx);
        EXPECT_EQ(ctx.r2, c.v0) << c.name;
    }
}

TEST_F(Entries, ThreadQueriesSignExtendAndTheCountDoesNot) {
    // Writes the thread record straight into guest memory; the two queries need no running thread.
    auto* t = tolvak::guest_ptr<kavrun::OSThread>(rdram, 0x80200000u);
    t->priority = -5;
    t->id = -7;
    args(0x80200000u);
    osGetThreadPri_tolvak(rdram, &ctx);
    // -5 as a 32-bit word is 0xFFFFFFFB, which sign extension turns into this value; a
    // zero-extended result would fail.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFBull);
    osGetThreadId_tolvak(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFF9ull);
    // The count moves with time, so only its upper half is checked: it must be 0 whether or not
    // bit 31 of the count is set.
    for (int i = 0; i < 3; i++) {
        osGetCount_tolvak(rdram, &ctx);
        EXPECT_EQ(ctx.r2 >> 32, 0u);
    }
}

TEST_F(Entries, SixtyFourBitTimeIsSplitIntoSignExtendedHalves) {
    // Set the OS time to 0x1_7FFF_FFF0: the low word crosses 0x80000000 at
    // once and reads as a negative 32-bit value.
    // The time read can be past the set one by no more than the monotonic
    // clock moved meanwhile (give or take the microsecond the count keeps at
    // each reading), however slowly the test runs.
    args(0x1u, 0x7FFFFFF0u);
    // Taken before the set, as after_read is taken after the read, so the measured span covers at
    // least the time the OS clock ran between them.
    const auto before_set = std::chrono::steady_clock::now();
    osSetTime_tolvak(rdram, &ctx);
    // The low word is 16 ticks short of 0x80000000. At 46,875 ticks per millisecond, 2 ms adds
    // about 93,750, well past it.
    usleep(2000);
    osGetTime_tolvak(rdram, &ctx);
    const auto after_read = std::chrono::steady_clock::now();
    EXPECT_EQ(ctx.r2, 1u);
    // All ones in the upper half prove that the low word was extended from its own bit 31.
    EXPECT_EQ(ctx.r3 >> 32, 0xFFFFFFFFu);
    const std::uint64_t low = ctx.r3 & 0xFFFFFFFFu;
    const auto elapsed_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(after_read - before_set).count());
    EXPECT_GE(low, 0x80000000u);
    // The factor turns nanoseconds into ticks: 1,000,000 ns gives 46,875. One microsecond is just
    // under 47 ticks, and 2 * 47 allows one for each of the two readings.
    EXPECT_LE(low, 0x7FFFFFF0u + elapsed_ns * 46875u / 1'000'000u + 2 * 47); // whole microseconds kept
}

TEST_F(Entries, ThreadCreationTakesStackPointerAndPriorityFromTheGuestStack) {
    // A thread created and destroyed again without ever running.
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx.r29);
    // Fifth and sixth arguments, placed where a guest caller would put them: the stack pointer,
    // then the priority.
    tolvak::write_u32(rdram, sp + 16, 0x80180000u);
    tolvak::write_u32(rdram, sp + 20, 42);
    args(0x80200000u, 9, 0x80001230u, 0xABCDu);
    osCreateThread_tolvak(rdram, &ctx);
    auto* t = tolvak::guest_ptr<kavrun::OSThread>(rdram, 0x80200000u);
    EXPECT_EQ(t->priority, 42);
    EXPECT_EQ(t->id, 9);
    // The OS layer keeps the thread's stack pointer 16 bytes below the one passed in.
    EXPECT_EQ(t->sp, static_cast<std::int32_t>(0x80180000u - 16));
    EXPECT_EQ(t->state, kavrun::OS_STATE_STOPPED);
    // Reads the same state through the guest's view, as a halfword at offset 16 of the record,
    // which checks the byte order and layout as guest code sees them.
    EXPECT_EQ(tolvak::read_u16(rdram, 0x80200000u + 16), kavrun::OS_STATE_STOPPED);
    const auto bindings = kavrun::state::thread_bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].entrypoint, static_cast<kavrun::PTR>(0x80001230u));
    EXPECT_EQ(bindings[0].arg, 0xABCD);
    // a0 still holds the thread address from the creation call, so this destroys that same thread.
    osDestroyThread_tolvak(rdram, &ctx);
    EXPECT_EQ(t->context, nullptr);
    // Its host thread must be gone before the guest memory is.
    kavrun::quit();
    // Waits for the cleanup that quit sets going, so the bindings can be checked as empty right
    // after.
    kavrun::join_thread_cleaner_thread();
    EXPECT_TRUE(kavrun::state::thread_bindings().empty());
}

// The host's controllers for the controller cases.
struct Port {
    // Device 0 stands for an empty port, while 1 is reported as controller type 0x0005. The pak
    // value shows up in the status byte, and answers is what get_input returns, so a connected
    // port can still fail to respond.
    std::uint32_t device;
    std::uint32_t pak;
    bool answers;
    std::uint16_t buttons;
    float x, y;
};
// Read by the callbacks at the time of each call, so a case can set the ports before it installs
// the callbacks.
Port ports[4];
// One entry per set_rumble call, such as "3 on", in call order. It outlives a case, so a case that
// checks it clears it first.
std::vector<std::string> rumble_log;

void use_ports() {
    kavrun::input::callbacks_t callbacks{};
    callbacks.get_connected_device_info = [](int channel) {
        return kavrun::input::ConnectedDeviceInfo{ports[channel].device, ports[channel].pak};
    };
    callbacks.get_input = [](int channel, std::uint16_t* buttons, float* x, float* y) {
        *buttons = ports[channel].buttons;
        *x = ports[channel].x;
        *y = ports[channel].y;
        // False makes the OS layer report the channel as in error, even though buttons and stick
        // were filled in.
        return ports[channel].answers;
    };
    callbacks.set_rumble = [](int channel, bool on) {
        rumble_log.push_back(std::to_string(channel) + (on ? " on" : " off"));
    };
    kavrun::input::set_callbacks(callbacks);
}

TEST_F(Entries, ControllerInitReportsEachPort) {
    ports[0] = {1, 0, true, 0, 0, 0};
    ports[1] = {0, 0, false, 0, 0, 0};
    ports[2] = {1, 1, true, 0, 0, 0};
    ports[3] = {0, 0, false, 0, 0, 0};
    use_ports();
    // The pattern address is odd on purpose, as the mask is a single byte, while the status
    // records start at a word boundary.
    const std::uint32_t pattern = 0x80300003u, status = 0x80300010u;
    for (std::uint32_t i = 0; i < 16; i++) {
        // Fills the 16 bytes of all four status records with a marker, so fields that are left
        // alone can be told from fields written as 0.
        tolvak::write_u8(rdram, status + i, 0xEE);
    }
    args(0x80300100u, pattern, status);
    osContInit_tolvak(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // Ports 0 and 2 have a device: bit 0 plus bit 2 is 0x05.
    EXPECT_EQ(tolvak::read_u8(rdram, pattern), 0x05);
    struct Expected {
        std::uint16_t type;
        std::uint8_t status;
        std::uint8_t error;
    };
    // Ports without a device keep type and status and answer "no response".
    const Expected expected[] = {{0x0005, 0, 0}, {0xEEEE, 0xEE, 8}, {0x0005, 1, 0}, {0xEEEE, 0xEE, 8}};
    for (std::uint32_t i = 0; i < 4; i++) {
        // Each record is 4 bytes: type in the first two, then status, then error.
        EXPECT_EQ(tolvak::read_u16(rdram, status + 4 * i), expected[i].type) << i;
        EXPECT_EQ(tolvak::read_u8(rdram, status + 4 * i + 2), expected[i].status) << i;
        EXPECT_EQ(tolvak::read_u8(rdram, status + 4 * i + 3), expected[i].error) << i;
    }
}

TEST_F(Entries, ControllerReadWritesOnlyAnsweringChannels) {
    // All four ports have a device, but port 1 does not answer, so what is tested is a failed
    // read, not an empty port.
    ports[0] = {1, 0, true, 0x9001, 1.0f, 0.0f};
    ports[1] = {1, 0, false, 0x1111, 0.5f, 0.5f};
    ports[2] = {1, 0, true, 0x0020, -1.0f, -1.0f};
    ports[3] = {1, 0, true, 0x0040, 0.0f, 1.0f};
    use_ports();
    args(0x80300100u, 0x80300003u, 0x80300010u);
    osContInit_tolvak(rdram, &ctx);

    const std::uint32_t pads = 0x80300202u; // halfword aligned, not word aligned
    // Covers all four 6-byte records with 0xAA, so a byte that was not written stands out.
    auto fill = [&] {
        for (std::uint32_t i = 0; i < 24; i++) {
            tolvak::write_u8(rdram, pads + i, 0xAA);
        }
    };
    auto pad_bytes = [&](std::uint32_t channel) {
        std::vector<int> bytes;
        for (std::uint32_t i = 0; i < 6; i++) {
            bytes.push_back(tolvak::read_u8(rdram, pads + 6 * channel + i));
        }
        return bytes;
    };
    fill();
    // The read has no result, so v0 has to come back unchanged.
    ctx.r2 = untouched;
    args(pads);
    osContGetReadData_tolvak(rdram, &ctx);
    EXPECT_EQ(ctx.r2, untouched);
    // Buttons 0x9001 as two bytes, full right as 82, then the cleared error byte. The last 0xAA is
    // the padding, which must survive.
    EXPECT_EQ(pad_bytes(0), (std::vector<int>{0x90, 0x01, 82, 0, 0, 0xAA}));
    EXPECT_EQ(pad_bytes(1), (std::vector<int>{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    // The stick bytes are signed: -69 reads back as the unsigned byte 256 - 69 = 187.
    EXPECT_EQ(pad_bytes(2), (std::vector<int>{0x00, 0x20, 256 - 69, 256 - 69, 0, 0xAA}));
    EXPECT_EQ(pad_bytes(3), (std::vector<int>{0x00, 0x40, 0, 82, 0, 0xAA}));

    struct ChannelsCase {
        std::uint32_t set;
        std::uint32_t filled;
    };
    // Two channels set are 0 and 1, of which only 0 answers, so 1 is filled. Nine is more than the
    // four ports and yields the three that answer; zero yields none.
    for (const ChannelsCase c : {ChannelsCase{2, 1}, ChannelsCase{9, 3}, ChannelsCase{0, 0}}) {
        args(c.set);
        osContSetCh_tolvak(rdram, &ctx);
        // Filled again after the channel count changes, so records written by the previous round
        // are not counted.
        fill();
        args(pads);
        osContGetReadData_tolvak(rdram, &ctx);
        std::uint32_t filled = 0;
        for (std::uint32_t ch = 0; ch < 4; ch++) {
            // A written record has error byte 0 and padding still 0xAA; an untouched one has 0xAA
            // in both and does not count.
            filled += pad_bytes(ch)[5] == 0xAA && pad_bytes(ch)[4] == 0 ? 1 : 0;
        }
        // Channel 1 never answers, so the answering channels among the set are counted.
        EXPECT_EQ(filled, c.filled) << "channels set to " << c.set;
    }
}

TEST_F(Entries, RumbleFollowsThePakChannel) {
    use_ports();
    rumble_log.clear();
    const std::uint32_t pfs = 0x80300400u;
    // The third argument ties the pak record to channel 3, and the later calls pass just the
    // record.
    args(0x80300100u, pfs, 3);
    osMotorInit_tolvak(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // Any nonzero flag may stand for on: 2 is logged as "3 on" and the 0 further down as "3 off".
    args(pfs, 2);
    __osMotorAccess_tolvak(rdram, &ctx);
    args(pfs, 0);
    __osMotorAccess_tolvak(rdram, &ctx);
    // Resets a1 to 0, which shows that osMotorStart_tolvak turns the motor on without a flag.
    args(pfs);
    osMotorStart_tolvak(rdram, &ctx);
    osMotorStop_tolvak(rdram, &ctx);
    // Four entries for the four motor calls; the initialization itself adds none.
    EXPECT_EQ(rumble_log, (std::vector<std::string>{"3 on", "3 off", "3 on", "3 off"}));
}

TEST(StickConversion, MapsTheUnitCircleOntoTheOctagonalGate) {
    struct Case {
        float x, y;
        int out_x, out_y;
    };
    // Full deflection gives 82 along an axis and 69 on each axis of a diagonal. (1, 1) lies
    // outside the unit circle and gives the same 69, 69 as the point on the circle in that
    // direction.
    const Case cases[] = {
        {1, 0, 82, 0},      {0, -1, 0, -82},  {1, 1, 69, 69},         {0.7071068f, 0.7071068f, 69, 69},
        {-1, -1, -69, -69}, {0.5f, 0, 41, 0}, {0.25f, 0.25f, 24, 24}, {1, 0.5f, 75, 37},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::int8_t x = 0, y = 0;
        kavrun::convert_to_n64_range(c.x, c.y, x, y);
        EXPECT_EQ(x, c.out_x) << c.x << "," << c.y;
        EXPECT_EQ(y, c.out_y) << c.x << "," << c.y;
    }
}

TEST(ProcessorHooks, StatusReadSignExtendsAndFrWriteSwitchesTheOddRegisters) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    ctx.status_reg = 0x80000001u;
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000001ull);
    // Differs from the stored 0x80000001 in the FR bit alone, so it switches the float mode
    // without a fatal error.
    cop0_status_write(&ctx, 0x84000001u);
    EXPECT_EQ(ctx.mips3_float_mode, 1);
    EXPECT_EQ(ctx.f_odd, &ctx.f1.u32l);
    EXPECT_EQ(ctx.status_reg, 0x84000001u);
    // No bit differs, so the mode and the pointer have to stay as they are.
    cop0_status_write(&ctx, 0x84000001u); // the same value again
    cop0_status_write(&ctx, 0x80000001u);
    EXPECT_EQ(ctx.mips3_float_mode, 0);
    EXPECT_EQ(ctx.f_odd, &ctx.f0.u32h);
}

// The hooks' messages go to standard output; the death statements send it to
// standard error, where the death test looks.
TEST(ProcessorHooksDeathTest, FatalHooksPrintAndExitWithStatus1) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    // The statement runs in a child process, so redirecting its standard output does not affect
    // the test program. FR changes as well here, yet the message names just the leftover bit 0.
    EXPECT_EXIT((dup2(2, 1), cop0_status_write(&ctx, 0x04000001u)), ::testing::ExitedWithCode(1),
                "Unhandled status register bits changed: 0x00000001");
    EXPECT_EXIT((dup2(2, 1), do_break(0x80012340u)), ::testing::ExitedWithCode(1),
                "Encountered break at original vram 0x80012340");
    // Checks the order of the values in the message: name, address of the switch, address of the
    // table.
    EXPECT_EXIT((dup2(2, 1), switch_error("func_80001000", 0x80001010u, 0x80050000u)), ::testing::ExitedWithCode(1),
                "Switch-case out of bounds in func_80001000 at 0x80001010 for jump table at 0x80050000");
}

} // namespace
