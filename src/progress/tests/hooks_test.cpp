// The campaign hooks the game calls, on guest memory: the phases of the
// store's flags, the commits and their log lines, the redirected load and
// save actions, the mission latch, and the repair of unset player options.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "campaign_runtime.hpp"
#include "jorvo/progress/campaign.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "guest_calls.hpp"
#include "test_support.hpp"

namespace jorvo::campaign {
namespace {

using namespace progress_testing;

using guest::campaign_buffer;
using guest::game_state;
using guest::player_records;

// Bit n of the payload read as a bit stream: bit n % 8 of byte n / 8.
void set_bit(Payload& payload, int n, bool value) {
    // Records are 118 bits long, so they do not start on byte boundaries. Record 1, bit 40 is
    // stream bit 158, and 158 = 19 * 8 + 6, which is mask 0x40 of byte 19.
    auto& byte = payload[static_cast<std::size_t>(n / 8)];
    // Both branches are computed in a wider type than a byte, hence the cast back. ~ sets the high
    // bits of its operand too, and the cast drops what lies above bit 7.
    byte = static_cast<std::uint8_t>(value ? byte | (1u << (n % 8)) : byte & ~(1u << (n % 8)));
}

// A valid payload of the fill with every player option bit (bits 32-34 and
// 36-44 of the four 118-bit records) cleared.
Payload without_options(int fill) {
    // Works on a copy of the valid payload, so every bit outside the cleared ones keeps the value
    // the fill gave it, bit 35 of each record included.
    Payload payload = to_payload(valid_payload(fill));
    for (int record = 0; record < 4; ++record) {
        for (int bit = 32; bit <= 44; ++bit) {
            if (bit != 35) {
                set_bit(payload, 118 * record + bit, false);
            }
        }
    }
    // Has to come after the loop: the cleared bits change what the checksum covers, and a payload
    // with a stale checksum would not count as valid.
    update_legacy_checksum(payload);
    return payload;
}

// Takes the payload by value, so the caller's copy keeps its old checksum unless the result is
// assigned back to it.
Payload with_checksum(Payload payload) {
    update_legacy_checksum(payload);
    return payload;
}

// Flips four bits of byte 0 and leaves the checksum alone. The session test gets the undamaged
// payload back once a hook has recomputed the checksum, so byte 0 works here as a part that the
// repair rewrites.
Payload damaged(Payload payload) {
    payload[0] ^= 0x5A;
    return payload;
}

// The three runtime flags that together tell the phase, copied out so that a step can compare them
// with one EXPECT_EQ. The defaulted comparison covers every field, so a new flag is compared as
// soon as it is added here.
struct Flags {
    bool initializing;
    bool installed;
    bool apply_pending;
    bool operator==(const Flags&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it when an EXPECT_EQ on flags fails. It
// has to stay in the same namespace as Flags, or the failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "initializing=" << f.initializing << " installed=" << f.installed << " pending=" << f.apply_pending;
}

// One campaign runtime on an empty configuration folder, with its own guest memory. The members
// are public because the step lambdas reach them through a CampaignHooks reference: inside a
// TEST_F body, which is a derived class, protected members could not be used that way.
class CampaignHooks : public ::testing::Test {
public:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        // The folder is empty, so the store opens without a profile and the generation reads 0
        // until the first install commits one.
        ASSERT_TRUE(campaign::initialize(config_.path()));
    }
    void TearDown() override {
        campaign::shutdown();
        // The latch is a variable of its own beside the runtime state. It is cleared by hand so
        // that a test which ends with it set cannot hand it to the next test on this thread.
        detail::level_completion_pending = false;
    }

    std::uint8_t* rdram() { return memory_.rdram(); }

    // Goes through the guest accessor for each byte instead of copying the block, so the test does
    // not depend on how the host lays out guest bytes.
    void set_buffer(const Payload& payload) {
        for (std::uint32_t k = 0; k < payload_size; ++k) {
            tolvak::write_u8(rdram(), campaign_buffer + k, payload[k]);
        }
    }
    Payload buffer() {
        Payload payload{};
        for (std::uint32_t k = 0; k < payload_size; ++k) {
            payload[k] = tolvak::read_u8(rdram(), campaign_buffer + k);
        }
        return payload;
    }
    // Copies the three flags under one lock, so they belong to the same moment. The lock is gone
    // when the function returns, and the next hook can take it.
    static Flags flags() {
        auto& state = detail::runtime();
        std::lock_guard lock(state.mutex);
        return {state.initializing, state.installed, state.apply_pending};
    }
    // Needs an open store that holds a profile: the store pointer is used without a check, and
    // value() has nothing to give before the first commit or adoption.
    static Payload stored() {
        auto& state = detail::runtime();
        std::lock_guard lock(state.mutex);
        return state.store->profile().value().payload;
    }
    fs::path profile_file() const { return config_ / "saves/campaign.profile"; }

    // The game's run of the player-defaults initialiser with `defaults` as
    // what its serializer writes.
    void defaults_phase(const Payload& defaults) {
        // The order matters: begin marks the defaults as being rebuilt, the buffer is filled
        // meanwhile, and finish reads the buffer. Filling it after finish would capture the
        // previous contents.
        jorvo_profile_begin_defaults(rdram(), &ctx);
        set_buffer(defaults);
        jorvo_profile_finish_defaults(rdram(), &ctx);
    }

    // Shared by all calls of a test, so register values carry over. The session test relies on it:
    // r16 = 7, set when the mission is latched, still shows as reason=7 in the later step with
    // status 4.
    tolvak_context ctx{};
    TempFolder config_;
    tolvak::GuestMemory memory_;
};

// One call in the session and what must hold right after it: the value run returns, the flags, and
// the exact text on stderr. An empty log means that the step must print nothing.
struct Step {
    const char* name;
    std::function<std::uint32_t(CampaignHooks&)> run;
    std::uint32_t result;
    Flags flags;
    std::string log;
};

// The steps form one session and share the store, the guest buffer and the registers. Each starts
// from what the one before left, so a step cannot be moved, dropped or run alone without changing
// the generations and flags expected further down.
TEST_F(CampaignHooks, PhasesOfAGameSession) {
    const Payload defaults = to_payload(valid_payload(1));
    const Payload second = to_payload(valid_payload(2));
    const Payload third = to_payload(valid_payload(3));
    const Payload fourth = to_payload(valid_payload(4));
    // A fill used for nothing else in the session, so a buffer that still equals it was not
    // written by the install.
    const Payload untouched = to_payload(valid_payload(99));
    // Adapts a hook with a result to the shape of Step::run. The function pointer is captured by
    // value because the inner lambda outlives this call and its parameter.
    const auto hook = [](auto function) {
        return [function](CampaignHooks& t) { return static_cast<std::uint32_t>(function(t.rdram(), &t.ctx)); };
    };
    // The same for hooks that return nothing; the fixed 0 lets them share the table, where the
    // expected result is then 0.
    const auto void_hook = [](auto function) {
        return [function](CampaignHooks& t) {
            function(t.rdram(), &t.ctx);
            return 0u;
        };
    };
    const std::vector<Step> steps = {
        {"install before any defaults phase",
         [&](CampaignHooks& t) {
             // With no defaults captured and no stored profile there is nothing to install, so the
             // hook returns 0 and the buffer must stay byte for byte the same.
             t.set_buffer(untouched);
             const std::uint32_t result = jorvo_profile_install(t.rdram(), &t.ctx);
             EXPECT_EQ(t.buffer(), untouched);
             return result;
         },
         0,
         {false, false, false},
         ""},
        {"no commit before an install", hook(jorvo_profile_should_commit), 0, {false, false, false}, ""},
        {"the defaults phase begins", void_hook(jorvo_profile_begin_defaults), 0, {true, false, false}, ""},
        {"no install while the defaults are rebuilt", hook(jorvo_profile_install), 0, {true, false, false}, ""},
        {"the defaults are captured; the guest buffer stays as the game wrote it",
         [&](CampaignHooks& t) {
             // The wrong checksum shows that finish corrects its own captured copy only:
             // fresh_payload comes out as the undamaged defaults, while the guest buffer keeps the
             // damaged bytes.
             t.set_buffer(damaged(defaults));
             jorvo_profile_finish_defaults(t.rdram(), &t.ctx);
             EXPECT_EQ(t.buffer(), damaged(defaults));
             EXPECT_EQ(detail::runtime().fresh_payload, defaults);
             return 0u;
         },
         0,
         {false, false, false},
         ""},
        {"the first install commits the defaults as generation 1",
         [&](CampaignHooks& t) {
             // The store is empty here, so install commits the captured defaults first and then
             // copies them to the guest buffer. This replaces the damaged bytes the step before
             // left there, and it raises apply_pending along with installed.
             const std::uint32_t result = jorvo_profile_install(t.rdram(), &t.ctx);
             EXPECT_EQ(t.buffer(), defaults);
             EXPECT_EQ(campaign::generation(), 1u);
             EXPECT_EQ(describe_profile(t.profile_file()), profile_line(1, 0, valid_payload(1)));
             return result;
         },
         1,
         {false, true, true},
         ""},
        {"no commit while the apply is pending", hook(jorvo_profile_should_commit), 0, {false, true, true}, ""},
        {"the world set-up takes the apply", hook(jorvo_profile_take_pending_apply), 1, {false, true, false}, ""},
        {"and only once", hook(jorvo_profile_take_pending_apply), 0, {false, true, false}, ""},
        {"commits are due now", hook(jorvo_profile_should_commit), 1, {false, true, false}, ""},
        {"a save point commits the buffer and corrects its checksum",
         [&](CampaignHooks& t) {
             // Unlike the defaults phase, a commit writes the corrected checksum back to the guest
             // buffer, so the buffer must equal the undamaged payload afterwards.
             t.set_buffer(damaged(second));
             const std::uint32_t result = jorvo_profile_capture(t.rdram(), &t.ctx);
             EXPECT_EQ(t.buffer(), second);
             return result;
         },
         1,
         {false, true, false},
         "JORVO_PROFILE commit=native result=durable generation_before=1 generation_after=2 dirty=0\n"},
        {"an unchanged buffer commits without a new generation",
         hook(jorvo_profile_capture),
         1,
         {false, true, false},
         "JORVO_PROFILE commit=native result=durable generation_before=2 generation_after=2 dirty=0\n"},
        {"a completed mission is latched",
         [&](CampaignHooks& t) {
             // The latch hook reads its inputs from where the game has them: the mission status in
             // r2, the reason in r16 and the state byte in guest memory. Status 5 on an installed
             // profile sets the latch.
             t.ctx.r2 = 5;
             t.ctx.r16 = 7;
             tolvak::write_u8(t.rdram(), game_state, 3);
             jorvo_profile_level_completion_begin(t.rdram(), &t.ctx);
             return 0u;
         },
         0,
         {false, true, false},
         "JORVO_PROFILE completion_latch status=5 installed=1 pending=1 reason=7 game_state=3\n"},
        {"the latch is taken",
         hook(jorvo_profile_take_level_completion),
         1,
         {false, true, false},
         "JORVO_PROFILE completion_take pending=1\n"},
        {"the mission's progress is committed",
         [&](CampaignHooks& t) {
             // The buffer gets new contents, so this commit moves the generation from 2 to 3. Its
             // log line differs from that of a save point only in the name of the commit.
             t.set_buffer(third);
             return jorvo_profile_capture_level_completion(t.rdram(), &t.ctx);
         },
         1,
         {false, true, false},
         "JORVO_PROFILE commit=level_completion result=durable generation_before=2 generation_after=3 dirty=0\n"},
        {"the latch is taken once",
         hook(jorvo_profile_take_level_completion),
         0,
         {false, true, false},
         "JORVO_PROFILE completion_take pending=0\n"},
        {"a mission status of 4 latches nothing",
         [&](CampaignHooks& t) {
             // Only r2 changes; r16 and the state byte still hold 7 and 3 from the earlier latch
             // step, which is why the expected log repeats them.
             t.ctx.r2 = 4;
             jorvo_profile_level_completion_begin(t.rdram(), &t.ctx);
             EXPECT_FALSE(detail::level_completion_pending);
             return 0u;
         },
         0,
         {false, true, false},
         "JORVO_PROFILE completion_latch status=4 installed=1 pending=0 reason=7 game_state=3\n"},
        {"the game's load action is answered by the store",
         [&](CampaignHooks& t) {
             // A marker that differs from the answer, so that the 1 expected in r2 below can only
             // come from the hook.
             t.ctx.r2 = 0x77;
             const std::uint32_t result = jorvo_profile_legacy_load(t.rdram(), &t.ctx);
             EXPECT_EQ(t.ctx.r2, 1u);
             return result;
         },
         1,
         {false, true, false},
         ""},
        {"the game's save action commits the buffer",
         [&](CampaignHooks& t) {
             t.set_buffer(fourth);
             // The marker again: a successful save action reports through two channels, 1 as the
             // hook's result and 3 in the guest's r2.
             t.ctx.r2 = 0x77;
             const std::uint32_t result = jorvo_profile_legacy_save(t.rdram(), &t.ctx);
             EXPECT_EQ(t.ctx.r2, 3u);
             EXPECT_EQ(describe_profile(t.profile_file()), profile_line(4, 0, valid_payload(4)));
             return result;
         },
         1,
         {false, true, false},
         "JORVO_PROFILE commit=native result=durable generation_before=3 generation_after=4 dirty=0\n"},
        {"a reset request returns to the captured, not installed phase",
         [&](CampaignHooks&) {
             // The reset commits the captured defaults as a new generation, 4 to 5, instead of
             // starting the count again, and clears installed. The guest buffer is refilled by the
             // next install.
             const bool reset = campaign::request_reset();
             EXPECT_EQ(campaign::generation(), 5u);
             EXPECT_EQ(stored(), defaults);
             return reset ? 1u : 0u;
         },
         1,
         {false, false, false},
         ""},
        {"no commit after the reset", hook(jorvo_profile_should_commit), 0, {false, false, false}, ""},
        {"the next install puts the fresh profile in place",
         [&](CampaignHooks& t) {
             // The buffer still holds the fourth payload at this point, so equality with the
             // defaults shows that install copied the reset profile over it. The apply is pending
             // again, as after the first install.
             const std::uint32_t result = jorvo_profile_install(t.rdram(), &t.ctx);
             EXPECT_EQ(t.buffer(), defaults);
             return result;
         },
         1,
         {false, true, true},
         ""},
        {"a later defaults phase keeps the first defaults",
         [&](CampaignHooks& t) {
             // A second defaults phase drops the installed and pending flags, but the payload
             // captured first stays the one a reset goes back to, although the buffer held another
             // one when finish ran.
             t.defaults_phase(second);
             EXPECT_EQ(detail::runtime().fresh_payload, defaults);
             return 0u;
         },
         0,
         {false, false, false},
         ""},
    };
    // The name of the step is attached to every failure inside the loop. The expectations are not
    // fatal, so the later steps still run after a mismatch and may fail as a consequence of it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ::testing::internal::CaptureStderr();
        // Runs between the start and the end of the capture, so the text compared next belongs to
        // this step alone.
        const std::uint32_t result = step.run(*this);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), step.log);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(flags(), step.flags);
    }
}

TEST_F(CampaignHooks, WithoutAStoreTheStoreHooksDoNothing) {
    // Closes the store that SetUp opened. TearDown shuts down a second time, so shutdown has to
    // accept a runtime that is already closed.
    campaign::shutdown();
    set_buffer(to_payload(valid_payload(5)));
    // Taken after the buffer is filled, so the comparison covers that payload too. 0x800000 bytes
    // is the full 8 MiB up to rdram_end.
    const Bytes before(rdram(), rdram() + 0x800000);
    ctx.r2 = 0x77;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(jorvo_profile_capture(rdram(), &ctx), 0u);
    EXPECT_EQ(jorvo_profile_capture_level_completion(rdram(), &ctx), 0u);
    jorvo_profile_begin_defaults(rdram(), &ctx);
    jorvo_profile_finish_defaults(rdram(), &ctx);
    EXPECT_EQ(jorvo_profile_install(rdram(), &ctx), 0u);
    EXPECT_EQ(jorvo_profile_legacy_load(rdram(), &ctx), 0u);
    EXPECT_EQ(jorvo_profile_legacy_save(rdram(), &ctx), 0u);
    EXPECT_FALSE(campaign::request_reset());
    EXPECT_FALSE(campaign::set_selected_bonuses(3));
    EXPECT_FALSE(campaign::runtime_payload_matches(rdram()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A result of 0 goes with an untouched r2: the load and save hooks did not take over the
    // action, so the register stays as the game left it.
    EXPECT_EQ(ctx.r2, 0x77u);
    EXPECT_TRUE(Bytes(rdram(), rdram() + 0x800000) == before);
    // Opening the store in SetUp did not create the folder either; it appears with the first
    // profile written.
    EXPECT_FALSE(fs::exists(config_ / "saves"));
}

TEST_F(CampaignHooks, SaveActionBeforeAnInstallIsAcknowledgedWithoutWriting) {
    ctx.r2 = 0x77;
    // With a store but no installed profile the action still counts as handled: result 1 and r2 =
    // 3, just as for a real commit. The generation stays 0 and no file appears, so those two tell
    // the cases apart.
    EXPECT_EQ(jorvo_profile_legacy_save(rdram(), &ctx), 1u);
    EXPECT_EQ(ctx.r2, 3u);
    EXPECT_EQ(campaign::generation(), 0u);
    EXPECT_FALSE(fs::exists(profile_file()));
    EXPECT_FALSE(campaign::request_reset()) << "no defaults captured yet";
}

TEST_F(CampaignHooks, FailedCommitsLetTheGameSaveAndKeepTheChangeDirty) {
    defaults_phase(to_payload(valid_payload(1)));
    ASSERT_EQ(jorvo_profile_install(rdram(), &ctx), 1u);
    // A folder at the path of the store's temporary file makes the durable write fail. It is
    // created after the install, because generation 1 has to reach the disk first and
    // create_directory needs the saves folder to exist.
    fs::create_directory(with_suffix(profile_file(), ".temp"));

    set_buffer(to_payload(valid_payload(2)));
    ctx.r2 = 0x77;
    ::testing::internal::CaptureStderr();
    // The new payload is taken into memory as generation 2, but the write fails. The hook then
    // returns 0 and leaves r2 alone, and the profile stays dirty until a write succeeds.
    EXPECT_EQ(jorvo_profile_legacy_save(rdram(), &ctx), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE error=durable_write_failed\n"
              "JORVO_PROFILE commit=native result=failed generation_before=1 generation_after=2 dirty=1\n");
    EXPECT_EQ(ctx.r2, 0x77u) << "the game's own save runs with its register";
    EXPECT_TRUE(campaign::dirty());
    // Compares the guest buffer with the profile in memory, not with the file: both hold the
    // second payload while the file still has the first.
    EXPECT_TRUE(campaign::runtime_payload_matches(rdram()));

    // Exit with the write still failing: reported, the last durable
    // profile stays readable.
    ::testing::internal::CaptureStderr();
    // Shutdown tries the unsaved change once more. The folder is still in the way, so the same
    // write error comes first and the failed retry is reported after it.
    campaign::shutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE error=durable_write_failed\nJORVO_PROFILE error=shutdown_retry_failed dirty=1\n");
    // Without a store there is nothing to be dirty, although the change did not reach the disk.
    // The file check below shows generation 1 intact.
    EXPECT_FALSE(campaign::dirty());
    EXPECT_EQ(describe_profile(profile_file()), profile_line(1, 0, valid_payload(1)));
}

TEST_F(CampaignHooks, FirstInstallRepairsAProfileWhosePlayerOptionsWereNeverSet) {
    // Defaults with options set in three records, and bit 35 (not an
    // option) in another.
    Payload defaults = to_payload(valid_payload(1));
    // Clears bit 35 as well, unlike without_options, so the bits set below are the only ones on in
    // these thirteen positions of each record.
    for (int record = 0; record < 4; ++record) {
        for (int bit = 32; bit <= 44; ++bit) {
            set_bit(defaults, 118 * record + bit, false);
        }
    }
    set_bit(defaults, 32, true);           // record 0, bit 32: byte 4 bit 0
    set_bit(defaults, 118 + 40, true);     // record 1, bit 40: byte 19 bit 6
    set_bit(defaults, 3 * 118 + 40, true); // record 3, bits 39-42 = 0b1010:
    set_bit(defaults, 3 * 118 + 42, true); //   byte 49 bits 2 and 4
    set_bit(defaults, 2 * 118 + 35, true); // record 2, bit 35: byte 33 bit 7
    defaults = with_checksum(defaults);

    // The stored profile: generation 5 holding `saved`.
    const Payload saved = without_options(7);
    // The store is closed before its file is replaced from outside and then opened again, so that
    // the profile in memory comes from the new file, generation 4.
    campaign::shutdown();
    write_profile_file(profile_file(), 4, 0, 0);
    ASSERT_TRUE(campaign::initialize(config_.path()));
    {
        // Resets the store itself, because campaign::request_reset would put the captured defaults
        // in place instead of this payload. The inner scope gives up the lock before the campaign
        // functions are called again.
        auto& state = detail::runtime();
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(state.store->reset(saved));
    }
    ASSERT_EQ(campaign::generation(), 5u);

    defaults_phase(defaults);
    ASSERT_EQ(jorvo_profile_install(rdram(), &ctx), 1u);
    // The expected result is the saved payload plus the defaults' option bits. Stream bits 394 and
    // 396 both fall in byte 49 (392 = 49 * 8) as bits 2 and 4, giving 0x14. Byte 33 stays as
    // saved, since bit 35 is no option.
    Payload repaired = saved;
    repaired[4] |= 0x01;
    repaired[19] |= 0x40;
    repaired[49] |= 0x14;
    repaired = with_checksum(repaired);
    EXPECT_EQ(buffer(), repaired);
    EXPECT_EQ(campaign::generation(), 6u) << "the repaired payload is committed first";
    EXPECT_EQ(describe_profile(profile_file()), profile_line(6, 0, Bytes(repaired.begin(), repaired.end())));

    // A profile with any option bit set is left alone.
    campaign::shutdown();
    // Opens the repaired profile from disk. Its options are no longer all unset, so the same
    // defaults must not cause another repair: the generation stays 6.
    ASSERT_TRUE(campaign::initialize(config_.path()));
    defaults_phase(defaults);
    ASSERT_EQ(jorvo_profile_install(rdram(), &ctx), 1u);
    EXPECT_EQ(campaign::generation(), 6u);
    EXPECT_EQ(buffer(), repaired);
}

TEST_F(CampaignHooks, OptionsAfterARestoreComeFromTheDefaultsWhenAllAreUnset) {
    // The player records in RDRAM keep each option in bytes of its own, while the payload packs
    // them in bits. The comments below give the byte offset in the player's record that each bit
    // must reach.
    Payload defaults = without_options(1);
    set_bit(defaults, 32, true);           // player 0: 0x88 = 1
    set_bit(defaults, 118 + 40, true);     // player 1: 0x91 = 2
    set_bit(defaults, 3 * 118 + 39, true); // player 3: 0x91 = 0b0101 = 5
    set_bit(defaults, 3 * 118 + 41, true);
    set_bit(defaults, 3 * 118 + 44, true); // player 3: 0x8F = 1
    set_bit(defaults, 2 * 118 + 35, true); // player 2: 0x8B is never written
    defaults = with_checksum(defaults);

    // Player records are 160 bytes apart: player 3 starts 480 bytes, or 0x1E0, after the first.
    const auto option = [this](int player, std::uint32_t offset) {
        return tolvak::read_u8(rdram(), player_records + 160 * static_cast<std::uint32_t>(player) + offset);
    };
    const auto set_option = [this](int player, std::uint32_t offset, std::uint8_t value) {
        tolvak::write_u8(rdram(), player_records + 160 * static_cast<std::uint32_t>(player) + offset, value);
    };

    // Before any defaults: nothing happens.
    set_buffer(without_options(8));
    Bytes before(rdram(), rdram() + 0x800000);
    restore_state_options(rdram());
    // A null memory pointer is accepted and ignored; the call would crash here otherwise.
    restore_state_options(nullptr);
    EXPECT_TRUE(Bytes(rdram(), rdram() + 0x800000) == before);

    defaults_phase(defaults);
    set_buffer(without_options(8));
    // This byte is not zero, yet the restore below still goes ahead. So 0x8B does not count as an
    // option when the function looks for set ones, and its value must survive.
    set_option(2, 0x8B, 0x33);
    restore_state_options(rdram());
    for (int player = 0; player < 4; ++player) {
        SCOPED_TRACE(player);
        for (std::uint32_t offset = 0x88; offset <= 0x91; ++offset) {
            // Zero is the expectation for each byte not named below, so an option written to the
            // wrong player or offset is caught too.
            std::uint8_t expected = 0;
            if (player == 0 && offset == 0x88) {
                expected = 1;
            } else if (player == 1 && offset == 0x91) {
                // The byte at 0x91 comes from the four bits 39-42, lowest first. Bit 40 alone is
                // therefore 2, and bits 39 and 41 together are 1 + 4 = 5.
                expected = 2;
            } else if (player == 3 && offset == 0x91) {
                expected = 5;
            } else if (player == 3 && offset == 0x8F) {
                expected = 1;
            } else if (player == 2 && offset == 0x8B) {
                expected = 0x33;
            }
            EXPECT_EQ(option(player, offset), expected) << std::hex << offset;
        }
    }
    // The buffer's option bits were all unset too: they take the defaults'.
    Payload buffer_expected = without_options(8);
    buffer_expected[4] |= 0x01;  // record 0 bit 32: bit 32
    buffer_expected[19] |= 0x40; // record 1 bit 40: bit 158
    buffer_expected[49] |= 0x0A; // record 3 bits 39 and 41: bits 393 and 395
    buffer_expected[49] |= 0x40; // record 3 bit 44: bit 398
    // The repair of the buffer ends with a new checksum, so the expected payload needs one as
    // well.
    EXPECT_EQ(buffer(), with_checksum(buffer_expected));

    // Any option byte set: nothing changes.
    set_buffer(without_options(8));
    for (int player = 0; player < 4; ++player) {
        for (std::uint32_t offset = 0x88; offset <= 0x91; ++offset) {
            set_option(player, offset, 0);
        }
    }
    // One set byte in the last player's record is enough to hold everything back, even the buffer,
    // whose option bits are all unset again.
    set_option(3, 0x90, 1);
    // The snapshot is renewed because the restore above and the set-up since then have changed
    // guest memory.
    before.assign(rdram(), rdram() + 0x800000);
    restore_state_options(rdram());
    EXPECT_TRUE(Bytes(rdram(), rdram() + 0x800000) == before);
}

TEST_F(CampaignHooks, DebriefMenuLosesItsSaveRowForACompletedMission) {
    struct Case {
        const char* name;
        gpr r2;
        gpr after;
        std::string log;
    };
    // Only status 5 is rewritten, to 0, and logged. The status 0 case ends with the same register
    // value but without a log line, so the log is what tells them apart.
    const Case cases[] = {
        {"status 5", 5, 0, "JORVO_PROFILE debrief_save=omitted route=stock_no_save status=5\n"},
        {"status 1", 1, 1, ""},
        {"status 0", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.r2 = c.r2;
        ::testing::internal::CaptureStderr();
        jorvo_profile_omit_debrief_save(rdram(), &ctx);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(ctx.r2, c.after);
    }
    ::testing::internal::CaptureStderr();
    // Without a context there is no status to read or change, and the hook has to return without
    // logging.
    jorvo_profile_omit_debrief_save(rdram(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CampaignHooks, TheMissionLatchBelongsToItsThread) {
    defaults_phase(to_payload(valid_payload(1)));
    ASSERT_EQ(jorvo_profile_install(rdram(), &ctx), 1u);
    ::testing::internal::CaptureStderr();
    // Without a context the status and reason read as -1.
    jorvo_profile_level_completion_begin(nullptr, nullptr);
    ctx.r2 = 5;
    ctx.r16 = 2;
    jorvo_profile_level_completion_begin(rdram(), &ctx);
    // Starts as a value that the hook does not return here, so a thread that failed to store its
    // result would show up as 9.
    std::uint32_t other_thread = 9;
    // Joined at once, so the result is safely readable and the two completion_take lines come in a
    // fixed order. The other thread sees no latch and must not clear the one set here.
    std::thread([&] { other_thread = jorvo_profile_take_level_completion(rdram(), &ctx); }).join();
    const std::uint32_t this_thread = jorvo_profile_take_level_completion(rdram(), &ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE completion_latch status=4294967295 installed=1 pending=0 reason=4294967295 "
              "game_state=0\n"
              "JORVO_PROFILE completion_latch status=5 installed=1 pending=1 reason=2 game_state=0\n"
              "JORVO_PROFILE completion_take pending=0\n"
              "JORVO_PROFILE completion_take pending=1\n");
    EXPECT_EQ(other_thread, 0u);
    EXPECT_EQ(this_thread, 1u);

    // Not installed: a completed mission latches nothing.
    jorvo_profile_begin_defaults(rdram(), &ctx);
    ::testing::internal::CaptureStderr();
    // The registers still hold status 5 and reason 2. Only the cleared installed flag differs from
    // the call that latched, so pending=0 must come from it.
    jorvo_profile_level_completion_begin(rdram(), &ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE completion_latch status=5 installed=0 pending=0 reason=2 game_state=0\n");
}

} // namespace
} // namespace jorvo::campaign
