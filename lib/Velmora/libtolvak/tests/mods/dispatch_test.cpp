// Events and hooks on host-built register contexts: the order of callbacks
// and hooks by the mod order, the registers restored after each, nesting,
// what return hooks read of the result, and the fatal stop of an index past
// the table.
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"

#include <cstring>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using namespace mod_test;
using tolvak::mods::ModContext;
namespace mods = tolvak::mods;

// What the callbacks saw, in the order they ran.
struct Seen {
    // Tells the rows apart: the template number of a recorder, or 100, 101 and 200 from the
    // hand-written callbacks. ResultAccessors uses 0 and 1 as plain row numbers and stores v1 and
    // f0 in the a0 field.
    int who;
    gpr a0;
    gpr v0;
};
// One list per thread, so the worker threads of EachThreadReadsItsOwnResult can record without a
// lock. The clear in SetUp reaches the main thread's list only.
thread_local std::vector<Seen> seen;

// A callback or hook that records itself and the registers it got, then
// changes a0, v0 and f0 (which must not reach anyone else).
template <int Who>
void recorder(std::uint8_t*, tolvak_context* ctx) {
    // Recorded before the writes below, so a row holds what the dispatcher handed over.
    seen.push_back({Who, ctx->r4, ctx->r2});
    // The junk depends on Who, so a leak names its source: after recorder<1> the next callback
    // would see a0 as 0xBAD1 instead of the raiser's 11.
    ctx->r4 = 0xBAD0 + Who;
    ctx->r2 = 0xBAD1 + Who;
    ctx->f0.u64 = 0xBAD2;
}

// Raises event 1 from inside a callback of event 0.
void raise_inner(std::uint8_t* rdram, tolvak_context* ctx) {
    seen.push_back({100, ctx->r4, ctx->r2});
    // Set before the raise, so the inner callbacks must get a0 77 while v0 keeps the outer
    // raiser's value. Row 101 then shows whether 77 survived the inner callbacks.
    ctx->r4 = 77;
    tolvak_trigger_event(rdram, ctx, 1);
    seen.push_back({101, ctx->r4, ctx->r2});
}

// Beyond a0 and v0, the stack pointer, f0 and the status register get non-zero values. The tests
// compare the whole context with memcmp, and a restore that zeroed or skipped one of these would
// show there.
tolvak_context registers(gpr a0, gpr v0) {
    tolvak_context ctx{};
    ctx.r4 = a0;
    ctx.r2 = v0;
    ctx.r29 = 0xFFFFFFFF801FFF00ull;
    ctx.f0.u64 = 0x3FF0000000000000ull;
    ctx.status_reg = 0x24000000;
    return ctx;
}

// The three mods are scanned but not loaded: the tests register host functions directly and need
// the mods only for their indices and their order.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        make_app_folder(dir);
        context.register_game("test_game");
        for (const char* id : {"a", "b", "c"}) {
            write_mod_folder(dir / "mods" / id, manifest_for(id));
        }
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(context.scan_mod_folder(dir / "mods").empty());
        ::testing::internal::GetCapturedStdout();
        // The mod order A, B, C, whatever order the folder gave.
        context.mod_order = {index("a"), index("b"), index("c")};
        // mod_order was assigned directly, so the lookup derived from it has to be renewed before
        // a test passes context to finish_event_setup or finish_hook_setup.
        context.rebuild_mod_order_lookup();
        seen.clear();
    }
    // The event and hook tables live outside context, so destroying the fixture does not empty
    // them. Without these calls the registrations of one test would still be there for the next
    // one in the same process.
    void TearDown() override {
        mods::reset_events();
        mods::reset_hooks();
    }

    // The position in opened_mods, which is what the register functions take as the mod. It
    // depends on the scan and is unrelated to the place in mod_order.
    std::size_t index(const char* id) const { return context.opened_mods_by_id.at(id); }

    jorvo_test::TempFolder temp{"jorvo_dispatch"};
    // Declared after temp because members are initialised in order of declaration and this one
    // reads temp's path. Destruction runs the other way, so context goes before the folder does.
    fs::path dir = fs::canonical(temp.path());
    ModContext context;
};

TEST_F(Dispatch, EventCallbacksRunInModOrderOnTheRaisersRegisters) {
    mods::setup_events(3);
    // Registered C, A, B: they run A, B, C after the set-up is finished.
    mods::register_event_callback(2, index("c"), &recorder<3>);
    mods::register_event_callback(2, index("a"), &recorder<1>);
    mods::register_event_callback(2, index("b"), &recorder<2>);
    mods::finish_event_setup(context);

    tolvak_context ctx = registers(11, 22);
    const tolvak_context before = ctx;
    tolvak_trigger_event(nullptr, &ctx, 2);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "the raiser continues with its own registers";
    ASSERT_EQ(seen.size(), 3u);
    // Recorder numbers follow the mods (a is 1, b is 2, c is 3), so row i must hold i + 1. Rows 1
    // and 2 still showing 11 and 22 proves that the registers are restored between callbacks and
    // not just at the end.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].who, static_cast<int>(i + 1));
        EXPECT_EQ(seen[i].a0, 11u) << "callback " << i + 1;
        EXPECT_EQ(seen[i].v0, 22u) << "callback " << i + 1;
    }

    seen.clear();
    // Index 0 is inside the table of three, so this is a quiet no-op and not the fatal stop of an
    // index past the end.
    tolvak_trigger_event(nullptr, &ctx, 0);
    EXPECT_TRUE(seen.empty()) << "an event without callbacks";
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);

    // Shrinking drops the entries past the new size and keeps the others.
    mods::register_event_callback(0, index("a"), &recorder<4>);
    // Event 2 loses its three callbacks here, and growing back to 3 gives it an empty entry. Of
    // the two triggers that follow, only event 0 records a row.
    mods::setup_events(1);
    mods::setup_events(3);
    tolvak_trigger_event(nullptr, &ctx, 2);
    tolvak_trigger_event(nullptr, &ctx, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].who, 4);
}

// Event 0 runs raise_inner and then recorder<2>; event 1, raised halfway through raise_inner, runs
// recorders 5 and 6. The inner event must finish before raise_inner resumes, which gives the order
// 100, 5, 6, 101, 2.
TEST_F(Dispatch, AnEventRaisedInACallbackRunsWholeFirst) {
    mods::setup_events(2);
    mods::register_event_callback(0, index("a"), &raise_inner);
    mods::register_event_callback(0, index("b"), &recorder<2>);
    mods::register_event_callback(1, index("a"), &recorder<5>);
    mods::register_event_callback(1, index("c"), &recorder<6>);
    mods::finish_event_setup(context);

    tolvak_context ctx = registers(11, 22);
    tolvak_trigger_event(nullptr, &ctx, 0);
    // Each row is who, a0, v0. Row 101 expects 77 and not 11, because the inner raise gives back
    // the registers as they were when it was made; the 11 returns only once the outer callback has
    // ended.
    const std::vector<std::tuple<int, gpr, gpr>> expected = {
        {100, 11, 22},                // the outer callback
        {5, 77, 22},                  // the inner event's callbacks see the inner raiser's a0
        {6, 77, 22},   {101, 77, 22}, // the outer callback continues with its own registers
        {2, 11, 22},                  // the next outer callback sees the outer raiser's
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::make_tuple(seen[i].who, seen[i].a0, seen[i].v0), expected[i]) << "step " << i;
    }
}

// A hooked "function" for the nesting case: it returns 5 in v0 through a
// return hook on slot 2.
void hooked_inner(std::uint8_t* rdram, tolvak_context* ctx) {
    // Written to the caller's own context and not undone, as a real call would leave it. After
    // hooked_inner returns, the calling hook therefore holds 5 in v0.
    ctx->r2 = 5;
    mods::run_hook(rdram, ctx, 2);
}

// A return hook that calls another hooked function before reading its own
// function's result.
void nesting_return_hook(std::uint8_t* rdram, tolvak_context* ctx) {
    hooked_inner(rdram, ctx);
    // v0 holds 5 from the inner call at this point. The accessor has to replace it with the result
    // saved for this hook's own function, which works only if the inner run_hook removed its saved
    // context when it finished.
    mods::tolvakhook_get_return_s32(rdram, ctx);
    seen.push_back({200, ctx->r4, ctx->r2});
}

TEST_F(Dispatch, HooksNestAroundTheFunctionInModOrder) {
    mods::setup_hooks(3);
    // false makes a slot an entry hook and true a return hook. Slot 2 gets neither a type nor a
    // hook, and running it later must change and record nothing.
    mods::set_hook_type(0, false);
    mods::set_hook_type(1, true);
    for (const char* id : {"b", "c", "a"}) {
        // Maps a, b, c to 1, 2, 3; the return hooks use the same number plus 10. The recorder
        // number is a template argument and must be a constant, hence the chain of conditions
        // below.
        const int who = id[0] - 'a' + 1;
        mods::register_hook(0, index(id), who == 1 ? &recorder<1> : who == 2 ? &recorder<2> : &recorder<3>);
        mods::register_hook(1, index(id), who == 1 ? &recorder<11> : who == 2 ? &recorder<12> : &recorder<13>);
    }
    mods::finish_hook_setup(context);

    tolvak_context ctx = registers(3, 4);
    const tolvak_context before = ctx;
    mods::run_hook(nullptr, &ctx, 0);
    mods::run_hook(nullptr, &ctx, 1);
    mods::run_hook(nullptr, &ctx, 2);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "no hook changes the function's registers";
    std::vector<int> order;
    for (const Seen& s : seen) {
        order.push_back(s.who);
        EXPECT_EQ(s.a0, 3u);
        EXPECT_EQ(s.v0, 4u);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 13, 12, 11})) << "entry A-B-C, return C-B-A";
}

TEST_F(Dispatch, ReturnHooksReadTheResultOfTheirOwnFunction) {
    mods::setup_hooks(3);
    mods::set_hook_type(1, true);
    mods::set_hook_type(2, true);
    mods::register_hook(1, index("a"), &nesting_return_hook);
    mods::register_hook(2, index("b"), &recorder<7>);
    mods::finish_hook_setup(context);

    // -32768 is already sign-extended, so the s32 accessor must give back exactly the same 64
    // bits. It also differs from the inner function's 5, so a mix-up of the two results is
    // visible.
    tolvak_context ctx = registers(9, static_cast<gpr>(-32768));
    mods::run_hook(nullptr, &ctx, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].who, 7);
    EXPECT_EQ(seen[0].v0, 5u) << "the inner hook saw the inner function's result";
    EXPECT_EQ(seen[1].who, 200);
    EXPECT_EQ(seen[1].v0, static_cast<gpr>(-32768)) << "the outer hook still reads its own function's result";
}

// Each case runs one hook on a context that holds the result registers v0, v1 and f0. The want
// fields are what the hook must find in its own registers after calling the accessor, including
// those the accessor must leave alone.
TEST_F(Dispatch, ResultAccessors) {
    struct Case {
        const char* name;
        void (*accessor)(std::uint8_t*, tolvak_context*);
        gpr v0, v1;
        std::uint64_t f0;
        gpr want_v0, want_v1;
        std::uint64_t want_f0;
    };
    const gpr m32768 = static_cast<gpr>(-32768);
    // The same values the hook writes into its registers before the accessor runs. A case that
    // expects them says that the accessor does not touch that register.
    const gpr untouched = 0x1111;
    const std::uint64_t f_untouched = 0x2222222222222222ull;
    // 32-bit results are sign-extended even when unsigned, so 0xFFFF8000 gives 0xFFFFFFFFFFFF8000
    // for s32 and u32 alike. Narrower ones take the low bits: 0x1280 has the low byte 0x80, which
    // is -128 as s8 and 128 as u8. The 64-bit ones extend the low words of v0 and v1 separately,
    // and float replaces only the low half of f0. The float and double inputs are NaN patterns,
    // whose bits must arrive unchanged.
    const Case cases[] = {
        {"s32", mods::tolvakhook_get_return_s32, 0xFFFF8000, 0, 0, m32768, untouched, f_untouched},
        {"u32", mods::tolvakhook_get_return_u32, 0xFFFF8000, 0, 0, m32768, untouched, f_untouched},
        {"ptr", mods::tolvakhook_get_return_ptr, 0x80123456, 0, 0, 0xFFFFFFFF80123456ull, untouched, f_untouched},
        {"s16", mods::tolvakhook_get_return_s16, m32768, 0, 0, m32768, untouched, f_untouched},
        {"u16", mods::tolvakhook_get_return_u16, m32768, 0, 0, 32768, untouched, f_untouched},
        {"s8", mods::tolvakhook_get_return_s8, 0x1280, 0, 0, static_cast<gpr>(-128), untouched, f_untouched},
        {"u8", mods::tolvakhook_get_return_u8, 0x1280, 0, 0, 0x80, untouched, f_untouched},
        {"s64", mods::tolvakhook_get_return_s64, 0x12345678FFFFFFFEull, 0x80000001, 0, static_cast<gpr>(-2),
         0xFFFFFFFF80000001ull, f_untouched},
        {"u64", mods::tolvakhook_get_return_u64, 0x7FFFFFFF, 0x1, 0, 0x7FFFFFFF, 1, f_untouched},
        {"float", mods::tolvakhook_get_return_float, 0, 0, 0xAAAAAAAA7FC00001ull, untouched, untouched,
         0x222222227FC00001ull},
        {"double", mods::tolvakhook_get_return_double, 0, 0, 0xFFF0000000000001ull, untouched, untouched,
         0xFFF0000000000001ull},
    };
    // The hook is a plain function pointer and cannot capture, so the case under test reaches it
    // through a static.
    static const Case* current = nullptr;
    mods::setup_hooks(1);
    mods::set_hook_type(0, true);
    mods::register_hook(
        0, index("a"), +[](std::uint8_t* rdram, tolvak_context* ctx) {
            // Overwrites the live result registers first. The accessor can then give the right
            // answer only from the saved context.
            ctx->r2 = 0x1111;
            ctx->r3 = 0x1111;
            ctx->f0.u64 = 0x2222222222222222ull;
            current->accessor(rdram, ctx);
            // Seen has two register fields but three values are needed: the first row carries v1
            // in a0 and v0 in v0, the second carries f0 in a0.
            seen.push_back({0, ctx->r3, ctx->r2});
            seen.push_back({1, ctx->f0.u64, 0});
        });
    for (const Case& c : cases) {
        current = &c;
        seen.clear();
        tolvak_context ctx{};
        ctx.r2 = c.v0;
        ctx.r3 = c.v1;
        ctx.f0.u64 = c.f0;
        mods::run_hook(nullptr, &ctx, 0);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].v0, c.want_v0) << c.name;
        EXPECT_EQ(seen[0].a0, c.want_v1) << c.name << " (v1)";
        EXPECT_EQ(seen[1].a0, c.want_f0) << c.name << " (f0)";
    }
}

TEST_F(Dispatch, AccessorsOutsideAnyHookReadZero) {
    // Saved contexts are kept per thread, so a new thread is certain to have none, whatever hooks
    // ran on the main thread.
    std::thread fresh([] {
        tolvak_context ctx{};
        ctx.f0.u64 = 0x4049000042280000ull;
        ctx.r2 = 7;
        mods::tolvakhook_get_return_float(nullptr, &ctx);
        mods::tolvakhook_get_return_s32(nullptr, &ctx);
        EXPECT_EQ(ctx.f0.u64, 0x4049000000000000ull) << "only f0's low half changes";
        EXPECT_EQ(ctx.r2, 0u);
    });
    fresh.join();
}

TEST_F(Dispatch, HookExportsAreTheGamesExports) {
    mods::register_hook_exports();
    for (const char* name : {"tolvakhook_get_return_s32", "tolvakhook_get_return_u32", "tolvakhook_get_return_ptr",
                             "tolvakhook_get_return_s16", "tolvakhook_get_return_u16", "tolvakhook_get_return_s8",
                             "tolvakhook_get_return_u8", "tolvakhook_get_return_s64", "tolvakhook_get_return_u64",
                             "tolvakhook_get_return_float", "tolvakhook_get_return_double"}) {
        EXPECT_NE(tolvak::overlays::get_base_export(name), nullptr) << name;
    }
    // The loop above accepts any non-null function; these two check that the name leads to the
    // very accessor.
    EXPECT_EQ(tolvak::overlays::get_base_export("tolvakhook_get_return_s32"), &mods::tolvakhook_get_return_s32);
    EXPECT_EQ(tolvak::overlays::get_base_export("tolvakhook_get_return_double"), &mods::tolvakhook_get_return_double);
}

// Guest threads run hooked functions each on their own stack of saved
// contexts: a return hook on one thread never reads another's result.
TEST_F(Dispatch, EachThreadReadsItsOwnResult) {
    // The hook table is filled before the threads start and is only read while they run.
    mods::setup_hooks(1);
    mods::set_hook_type(0, true);
    mods::register_hook(
        0, index("a"), +[](std::uint8_t* rdram, tolvak_context* ctx) {
            mods::tolvakhook_get_return_u32(rdram, ctx);
            seen.push_back({0, 0, ctx->r2});
        });
    mods::finish_hook_setup(context);
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread only, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                seen.clear();
                tolvak_context ctx{};
                // The ranges of the threads do not overlap: thread 2 uses 200000 to 201999. A
                // result taken from another thread can therefore never match. All values are below
                // 2^31, so the sign extension of the u32 accessor leaves them as they are.
                ctx.r2 = static_cast<gpr>(t * 100000 + i);
                mods::run_hook(nullptr, &ctx, 0);
                // Checked inside the thread because seen is thread-local and the main thread could
                // not read these rows.
                if (seen.size() != 1 || seen[0].v0 != static_cast<gpr>(t * 100000 + i)) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, (std::vector<int>(4, 0)));
}

using DispatchDeathTest = Dispatch;

TEST_F(DispatchDeathTest, IndicesPastTheTablesEndTheProcess) {
    // In this style the child process starts the test program anew and runs this test from its
    // beginning, instead of continuing from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two events make 0 and 1 valid and three slots make 0 to 2 valid, so the indices 2 and 3 used
    // below are the first ones past each table.
    mods::setup_events(2);
    mods::setup_hooks(3);
    tolvak_context ctx{};
    // Standard output joins standard error, where the death test reads.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            tolvak_trigger_event(nullptr, &ctx, 2);
        },
        ::testing::ExitedWithCode(1),
        "Event 2 triggered, but only 2 events have been registered!\n"
        "Encountered an error with loaded mods: event index out of bounds\n"
        "Exiting with exit status '1'. Function tolvak_trigger_event");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            mods::run_hook(nullptr, &ctx, 3);
        },
        ::testing::ExitedWithCode(1),
        "Hook slot 3 triggered, but only 3 hook slots have been registered!\n"
        "Encountered an error with loaded mods: hook slot out of bounds\n"
        "Exiting with exit status '1'. Function run_hook");
}

} // namespace
