// Progress storage in save states: the payload as the section codec lays it
// out, a restore that puts the profile session and the paks back without
// writing any file, and the payloads a restore refuses.
#include "jorvo/progress/storage_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "campaign_runtime.hpp"
#include "jorvo/progress/progress.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "pak_runtime.hpp"
#include "guest_calls.hpp"
#include "test_support.hpp"

namespace jorvo::state {
namespace {

using namespace progress_testing;
using namespace progress_testing::guest;

// Little-endian payload pieces, as the section codec lays them out.
void le32(Bytes& bytes, std::uint32_t value) {
    // The lowest byte goes first, and the cast drops the bits above it. A value of 552 (0x228)
    // becomes 28 02 00 00.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
// The low half goes out before the high half, so all eight bytes run from least to most
// significant: 0x0102030405060708 starts with 08 and ends with 01.
void le64(Bytes& bytes, std::uint64_t value) {
    le32(bytes, static_cast<std::uint32_t>(value));
    le32(bytes, static_cast<std::uint32_t>(value >> 32));
}
// The length prefix comes from the actual size of the contents. A case that adds or removes a byte
// therefore still has a matching prefix, and the refusal is about the size itself, not about a
// blob that runs past its end.
void blob(Bytes& bytes, const Bytes& contents) {
    le32(bytes, static_cast<std::uint32_t>(contents.size()));
    bytes.insert(bytes.end(), contents.begin(), contents.end());
}

// A session encoded by hand, so that the tests compare the codec with bytes it did not produce.
// The defaults match a game that was started and then saved once: installed, nothing pending, no
// latch, generation 2.
struct Session {
    std::uint32_t schema = 1;
    std::uint32_t has_profile = 1;
    std::uint32_t installed = 1;
    std::uint32_t apply_pending = 0;
    std::uint32_t latch = 0;
    std::uint64_t generation = 2;
    std::uint64_t bonuses = 0;
    Bytes payload;
    // Bytes put after the last field, to build sessions that are too long.
    Bytes extra;

    Bytes bytes() const {
        Bytes b;
        le32(b, schema);
        le32(b, has_profile);
        le32(b, installed);
        le32(b, apply_pending);
        le32(b, latch);
        // The profile fields exist only when the flag is 1. Without them the session is five
        // 32-bit words, 20 bytes; with them it is 20 + 8 + 8 + 4 + 512 = 552 bytes. Any other flag
        // value also leaves them out.
        if (has_profile == 1) {
            le64(b, generation);
            le64(b, bonuses);
            blob(b, payload);
        }
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
};

// One pak that exists in the state. Whether its image was loaded is a separate flag, so a pak can
// be present and still unloaded.
struct Channel {
    std::uint32_t loaded = 1;
    Bytes image;
};

struct Storage {
    std::uint32_t schema = 1;
    Bytes session;
    // The index is the channel number counted from 0. An empty entry stands for a channel that has
    // no pak object.
    std::array<std::optional<Channel>, 4> channels;
    Bytes extra;

    Bytes bytes() const {
        Bytes b;
        le32(b, schema);
        blob(b, session);
        for (const auto& channel : channels) {
            // The presence flag is written for every channel, even an empty one. A state without
            // paks therefore still ends in four zero words, while a present channel adds its
            // loaded flag, a length and the image.
            le32(b, channel ? 1 : 0);
            if (channel) {
                le32(b, channel->loaded);
                blob(b, channel->image);
            }
        }
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
};

// Turns both outcomes into text, so that a test can compare a refusal and an acceptance in the
// same way. Only std::runtime_error counts as a refusal; an exception of another type leaves the
// helper and fails the test.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

// The campaign store and the pak runtime are reached through free functions and outlive a single
// test. The fixture therefore points both at its own folder before each test and detaches them
// afterwards.
class StorageState : public ::testing::Test {
public:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        pfs_runtime::initialize(config_.path());
        ASSERT_TRUE(campaign::initialize(config_.path()));
        // The one-letter note name that the allocate and find calls pass by address; the pak
        // listing later shows it as "N".
        tolvak::write_u8(rdram(), name_at, 'N');
    }
    void TearDown() override {
        campaign::shutdown();
        // The latch is a variable outside the store, so it is cleared by hand; otherwise a
        // completion begun in one test could show up in the next.
        campaign::detail::level_completion_pending = false;
        TempFolder elsewhere;
        // Moves the pak runtime off config_ before that member is destroyed. The next SetUp gives
        // it a new folder again.
        pfs_runtime::initialize(elsewhere.path());
    }

    std::uint8_t* rdram() { return memory_.rdram(); }

    // Each byte goes through write_u8, which leaves its placement in guest memory to the library.
    // The payload must hold at least 512 bytes, as the loop reads that many without checking.
    void set_buffer(const Bytes& payload) {
        for (std::uint32_t k = 0; k < 512; ++k) {
            tolvak::write_u8(rdram(), campaign_buffer + k, payload[k]);
        }
    }

    // The game's start: defaults, install and apply.
    void start_game(int defaults_fill = 1) {
        // The order matters: the defaults are put into the buffer between begin and finish, and
        // install comes after both. On an empty folder this leaves a profile file of generation 1
        // holding the defaults.
        jorvo_profile_begin_defaults(rdram(), &ctx_);
        set_buffer(valid_payload(defaults_fill));
        jorvo_profile_finish_defaults(rdram(), &ctx_);
        ASSERT_EQ(jorvo_profile_install(rdram(), &ctx_), 1u);
        // The pending apply is consumed here, so a later capture has apply_pending 0, as Session
        // expects by default.
        jorvo_profile_take_pending_apply(rdram(), &ctx_);
    }

    // Each call with a new fill raises the generation by one, so the first after start_game gives
    // 2. It captures stderr itself, and GoogleTest allows only one such capture at a time, so it
    // must not be called while a test is capturing.
    void save_point(int fill) {
        set_buffer(valid_payload(fill));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(jorvo_profile_capture(rdram(), &ctx_), 1u);
        ::testing::internal::GetCapturedStderr();
    }

    // A controller-pak host function with arguments in a0-a3 and on the stack.
    int pak(HostFunction function, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0,
            const std::vector<std::uint32_t>& stacked = {}) {
        return call(rdram(), function, a0, a1, a2, a3, stacked);
    }
    int init(int channel) { return pak(osPfsInitPak_tolvak, 0, pfs, static_cast<std::uint32_t>(channel)); }
    // The fifth and sixth arguments go on the guest stack. The result is 0 when the note allocated
    // under the same company, game and name is found.
    int find() { return pak(osPfsFindFile_tolvak, pfs, company, game, name_at, {ext_at, out_a}); }

    // Channels count from 0 and file names from 1: channel 0 is controller-1.mpk.
    fs::path image(int channel) const {
        return config_.path() / "paks" / ("controller-" + std::to_string(channel + 1) + ".mpk");
    }
    // A borrowed pointer to the runtime's own object, null while the channel has no pak. The tests
    // compare it to see whether an object was replaced, so it must not be used after a restore.
    static ControllerPak* pak_object(int channel) {
        return pfs_runtime::detail::pak_runtime().paks[static_cast<std::size_t>(channel)].get();
    }

    tolvak_context ctx_{};
    TempFolder config_;
    tolvak::GuestMemory memory_;
};

TEST_F(StorageState, CaptureLaysOutTheSessionAndThePaks) {
    start_game();
    save_point(2);
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(pak(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 512, out_a}), 0);
    ctx_.r2 = 5;
    jorvo_profile_level_completion_begin(rdram(), &ctx_); // the latch of this thread
    ctx_.r2 = 0;
    campaign::set_selected_bonuses(0x0102030405060708ull);

    ::testing::internal::CaptureStderr();
    const Bytes captured = capture_storage(rdram());
    ::testing::internal::GetCapturedStderr();

    Session session;
    session.latch = 1;
    // Installing the defaults wrote generation 1, the save point 2 and the change of bonuses 3.
    session.generation = 3;
    session.bonuses = 0x0102030405060708ull;
    session.payload = valid_payload(2);
    Storage storage;
    storage.session = session.bytes();
    // The expected image is read from the pak's file, so this also requires the image in memory to
    // equal what the allocation wrote to disk.
    storage.channels[0] = Channel{1, read_bytes(image(0))};
    EXPECT_EQ(storage.session.size(), 552u);
    EXPECT_TRUE(captured == storage.bytes()) << "payload of " << captured.size() << " bytes";

    Session without;
    without.has_profile = 0;
    without.installed = 0;
    EXPECT_EQ(without.bytes().size(), 20u);
}

TEST_F(StorageState, ARestoreBringsBackTheSessionAndThePaksAndWritesNoFile) {
    start_game();
    save_point(2); // generation 2
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(pak(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 512, out_a}), 0);
    ctx_.r2 = 5;
    ::testing::internal::CaptureStderr();
    jorvo_profile_level_completion_begin(rdram(), &ctx_);
    const Bytes captured = capture_storage(rdram());

    // The game goes on: the mission is taken, progress committed, the note
    // deleted, another channel used.
    jorvo_profile_take_level_completion(rdram(), &ctx_);
    ::testing::internal::GetCapturedStderr();
    save_point(3); // generation 3
    ASSERT_EQ(pak(osPfsDeleteFile_tolvak, pfs, company, game, 0, {0}), 0);
    ASSERT_EQ(init(2), 0);
    ControllerPak* channel_2 = pak_object(2);
    ASSERT_NE(channel_2, nullptr);

    // Taken before prepare and compared after the commit, so a write in either step would show.
    const auto files = files_below(config_.path());
    std::unique_ptr<PreparedOwner> prepared = prepare_storage(captured);
    EXPECT_EQ(campaign::generation(), 3u) << "prepare changed the store";
    EXPECT_EQ(pak_object(2), channel_2) << "prepare changed the paks";
    prepared->commit();
    // The prepared object is destroyed before the folders are compared, so a write from its
    // destructor would be noticed too.
    prepared.reset();
    EXPECT_TRUE(files_below(config_.path()) == files) << "the restore wrote a file";

    // The session: the state's payload at the store's generation, its flags
    // and this thread's latch.
    set_buffer(valid_payload(2));
    EXPECT_TRUE(campaign::runtime_payload_matches(rdram()));
    // The state was captured at generation 2, but the store had reached 3 and keeps it; only the
    // payload goes back.
    EXPECT_EQ(campaign::generation(), 3u);
    EXPECT_FALSE(campaign::dirty());
    EXPECT_TRUE(campaign::installed());
    ::testing::internal::CaptureStderr();
    // The game had already taken this completion after the capture, so a 1 here can only come from
    // the restored latch.
    EXPECT_EQ(jorvo_profile_take_level_completion(rdram(), &ctx_), 1u);
    ::testing::internal::GetCapturedStderr();

    // The paks: channel 0's note is back, channel 2 has no pak and loads
    // its file at its next call.
    EXPECT_EQ(pak_object(2), nullptr);
    ASSERT_EQ(init(0), 0);
    // The note was deleted from the file and the restore wrote nothing, so it can only be found in
    // the restored image.
    EXPECT_EQ(find(), 0);
    ASSERT_EQ(init(2), 0);
    EXPECT_NE(pak_object(2), nullptr);

    // The restored image reaches its file with its next change, and the next
    // commit writes a generation above every one on disk.
    const Bytes block(32, 0x42);
    for (std::uint32_t i = 0; i < block.size(); ++i) {
        tolvak::write_u8(rdram(), buffer + i, block[i]);
    }
    // Channel 2 was the last one initialized on the same guest pfs structure, so channel 0 has to
    // be selected again before the write.
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(pak(osPfsReadWriteFile_tolvak, pfs, 0, 1, 0, {32, buffer}), 0);
    auto lines = formatted_header(1, 121);
    // The note's 512 bytes take two 256-byte pages, 5 and 6. Only its first 32 bytes were written,
    // and the write brings the whole restored image to disk, including the note that the file had
    // lost.
    lines.push_back(note_line(0, company, game, "N", "", 2, "5-6", hex(block)));
    EXPECT_EQ(describe_pak(image(0)), lines);
    save_point(4);
    EXPECT_EQ(describe_profile(config_ / "saves/campaign.profile"), profile_line(4, 0, valid_payload(4)));
}

// Generations must not go back, because loading picks the highest among the file, the temporary
// and the backup. If restoring generation 5 lowered the store from 9, the next save would be 6
// while the backup held 9, and the following start would load the backup.
TEST_F(StorageState, AnOlderStateNeverLowersTheGeneration) {
    start_game();
    for (int fill = 2; fill <= 5; ++fill) {
        save_point(fill);
    }
    ASSERT_EQ(campaign::generation(), 5u);
    const Bytes captured = capture_storage(rdram());
    for (int fill = 6; fill <= 9; ++fill) {
        save_point(fill);
    }
    ASSERT_EQ(campaign::generation(), 9u);
    prepare_storage(captured)->commit();
    EXPECT_EQ(campaign::generation(), 9u);
    set_buffer(valid_payload(5));
    EXPECT_TRUE(campaign::runtime_payload_matches(rdram()));
    save_point(10);
    EXPECT_EQ(describe_profile(config_ / "saves/campaign.profile"), profile_line(10, 0, valid_payload(10)));
}

TEST_F(StorageState, AStateWithoutAProfileRemovesItFromMemoryOnly) {
    // Captured before the game starts, so there is no profile, nothing is installed and no channel
    // has been used.
    const Bytes captured = capture_storage(rdram());
    Storage expected;
    Session session;
    session.has_profile = 0;
    session.installed = 0;
    expected.session = session.bytes();
    EXPECT_TRUE(captured == expected.bytes());

    start_game();
    const fs::path profile = config_ / "saves/campaign.profile";
    const auto files = files_below(config_.path());
    prepare_storage(captured)->commit();
    // Generation 0 is what the store reports without a profile; the file keeps its generation 1.
    EXPECT_EQ(campaign::generation(), 0u);
    EXPECT_FALSE(campaign::installed());
    EXPECT_TRUE(files_below(config_.path()) == files);
    EXPECT_EQ(describe_profile(profile), profile_line(1, 0, valid_payload(1)));
}

TEST_F(StorageState, AStateTakenBeforeAnyPakCallEmptiesEveryChannel) {
    start_game();
    const Bytes captured = capture_storage(rdram());
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(pak(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 256, out_a}), 0);
    ASSERT_EQ(init(3), 0);
    prepare_storage(captured)->commit();
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(pak_object(channel), nullptr) << channel;
    }
    // The next call loads the file, which holds the note.
    ASSERT_EQ(init(0), 0);
    EXPECT_EQ(find(), 0);
}

TEST_F(StorageState, AnUnloadedPakIsRestoredUnloadedAndLoadsAgain) {
    start_game();
    write_bytes(image(1), Bytes(100, 1)); // unreadable: the load fails, the pak stays unloaded
    ASSERT_EQ(init(1), 10);
    const Bytes captured = capture_storage(rdram());
    // With the unreadable file gone, the pak loads. The object is now in the opposite state to the
    // captured one, so the loaded() check after the restore really tests the restore.
    fs::remove(image(1));
    ASSERT_EQ(init(1), 0);
    prepare_storage(captured)->commit();
    ASSERT_NE(pak_object(1), nullptr);
    EXPECT_FALSE(pak_object(1)->loaded());
    EXPECT_EQ(init(1), 0);
    EXPECT_TRUE(pak_object(1)->loaded());
}

TEST_F(StorageState, PlayerOptionsUnsetInTheStateComeFromTheDefaults) {
    start_game(1);
    // A payload whose option bits (32-34, 36-44 of each 118-bit record)
    // are all clear, and the defaults' record 0 bit 32.
    Bytes unset = valid_payload(1);
    for (int record = 0; record < 4; ++record) {
        for (int bit = 32; bit <= 44; ++bit) {
            if (bit != 35) {
                // Records are packed without padding, and bits count from the lowest of each byte.
                // Bit 32 of record 1 is n = 118 + 32 = 150, which is bit 6 of byte 18.
                const int n = 118 * record + bit;
                unset[static_cast<std::size_t>(n / 8)] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
            }
        }
    }
    campaign::Payload unset_payload = to_payload(unset);
    // Clearing bits changes the checksum. Without this update the state would be refused as an
    // invalid profile before any option could be filled in.
    campaign::update_legacy_checksum(unset_payload);
    Session session;
    session.payload.assign(unset_payload.begin(), unset_payload.end());
    Storage storage;
    storage.session = session.bytes();
    prepare_storage(storage.bytes())->commit();

    // The defaults (valid_payload(1)) as the repaired payload: every option
    // bit came from them, and every other bit was theirs already.
    set_buffer(valid_payload(1));
    EXPECT_TRUE(campaign::runtime_payload_matches(rdram()));
}

TEST_F(StorageState, RefusedPayloadsChangeNothing) {
    start_game();
    save_point(2);
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(pak(osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 512, out_a}), 0);
    const Bytes good_image = read_bytes(image(0));

    // Both builders start from a state that is accepted and apply one change, so the message
    // expected in a case belongs to that change.
    const auto with_session = [&](const std::function<void(Session&)>& change) {
        Session session;
        session.payload = valid_payload(2);
        change(session);
        Storage storage;
        storage.session = session.bytes();
        storage.channels[0] = Channel{1, good_image};
        return storage.bytes();
    };
    const auto with_image = [&](const std::function<void(Bytes&)>& change) {
        Session session;
        session.payload = valid_payload(2);
        Storage storage;
        storage.session = session.bytes();
        Bytes image = good_image;
        change(image);
        storage.channels[0] = Channel{1, image};
        return storage.bytes();
    };
    struct Case {
        const char* name;
        Bytes payload;
        const char* message;
    };
    const Case cases[] = {
        {"storage schema 2",
         [&] {
             Storage s;
             s.schema = 2;
             s.session = with_session([](Session&) {});
             return s.bytes();
         }(),
         "Invalid storage state schema"},
        {"session schema 2", with_session([](Session& s) { s.schema = 2; }), "Invalid campaign state schema"},
        {"a 21-byte session without a profile", with_session([](Session& s) {
             s.has_profile = 0;
             s.installed = 0;
             // One byte after the 20 of a session without a profile.
             s.extra = {0};
         }),
         "Trailing save-state section data"},
        {"installed flag 2", with_session([](Session& s) { s.installed = 2; }),
         "Save-state integer or boolean is outside its field range"},
        {"installed without a profile", with_session([](Session& s) { s.has_profile = 0; }),
         "Installed campaign state has no profile"},
        {"generation 0", with_session([](Session& s) { s.generation = 0; }), "Invalid campaign profile state"},
        {"a 511-byte payload", with_session([](Session& s) { s.payload.pop_back(); }),
         "Invalid campaign profile state"},
        {"a 513-byte payload", with_session([](Session& s) { s.payload.push_back(0); }), "Invalid state owner extent"},
        {"a payload whose checksum is wrong", with_session([](Session& s) { s.payload[0] ^= 1; }),
         "Invalid campaign profile state"},
        {"a session longer than 4096 bytes", with_session([](Session& s) { s.extra.assign(4096 - 551, 0); }),
         "Invalid state owner extent"},
        {"a 32767-byte image", with_image([](Bytes& b) { b.pop_back(); }), "Invalid controller-pak state size"},
        {"a 32769-byte image", with_image([](Bytes& b) { b.push_back(0); }), "Invalid state owner extent"},
        {"an invalid first identity block", with_image([](Bytes& b) { b[0x20 + 26] = 2; }),
         "Invalid controller-pak state metadata"},
        {"an invalid allocation table", with_image([](Bytes& b) { b[256 + 1] ^= 1; }),
         "Invalid controller-pak state metadata"},
        {"a note whose chain is broken", with_image([](Bytes& b) {
             b[256 + 2 * 5 + 1] = 2; // page 5 links to page 2
             // The table's byte 1 holds the low eight bits of the sum of bytes 10 to 255, where
             // the entry of page 5 starts. It is recomputed so that the damaged table passes that
             // check and the chain is what gets refused; otherwise the metadata message would come
             // first.
             unsigned sum = 0;
             for (int i = 10; i < 256; ++i) {
                 sum += b[256 + static_cast<std::size_t>(i)];
             }
             b[257] = static_cast<std::uint8_t>(sum);
         }),
         "Invalid controller-pak state chain"},
        {"two notes sharing a page", with_image([](Bytes& b) {
             // Entry 1: a copy of entry 0 under another game code.
             std::copy_n(b.begin() + 768, 32, b.begin() + 800);
             // The copy keeps the first page of entry 0, so both notes claim pages 5 and 6. The
             // changed code keeps them from being the same note twice.
             b[800 + 3] ^= 1;
         }),
         "Overlapping controller-pak state files"},
        {"a byte after the last channel",
         [&] {
             Bytes b = with_session([](Session&) {});
             b.push_back(0);
             return b;
         }(),
         "Trailing save-state section data"},
        {"the last channel's flag missing",
         [&] {
             Bytes b = with_session([](Session&) {});
             // Channels 1 to 3 are empty, so the last four bytes are exactly the flag of channel
             // 3.
             b.resize(b.size() - 4);
             return b;
         }(),
         "Truncated save-state section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerPak* before = pak_object(0);
        // The exception has to come from prepare_storage, as commit is not called here. The checks
        // below then show that the paks and the store were left alone.
        EXPECT_EQ(refusal([&] { prepare_storage(c.payload); }), c.message);
        EXPECT_EQ(pak_object(0), before);
        EXPECT_EQ(campaign::generation(), 2u);
        EXPECT_TRUE(campaign::installed());
    }
    // The unchanged state goes through, which shows that the refusals above came from the changes
    // and not from the common base.
    EXPECT_EQ(refusal([&] { prepare_storage(with_session([](Session&) {}))->commit(); }), "(accepted)");
}

TEST_F(StorageState, CaptureNeedsAStoreAndADurableProfile) {
    start_game();
    const Bytes captured = capture_storage(rdram());

    // A dirty store whose write keeps failing cannot be captured.
    const fs::path temporary = config_ / "saves/campaign.profile.temp";
    // A folder under the temporary file's name makes each profile write fail until it is removed.
    fs::create_directory(temporary);
    set_buffer(valid_payload(7));
    ::testing::internal::CaptureStderr();
    jorvo_profile_capture(rdram(), &ctx_);
    // The capture tries the unfinished write again and refuses when that fails too, so a state is
    // not taken from a profile that is not on disk.
    EXPECT_EQ(refusal([&] { capture_storage(rdram()); }), "Campaign profile has an unfinished write");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("JORVO_PROFILE error=durable_write_failed\n"), std::string::npos);
    EXPECT_TRUE(campaign::dirty());
    // Once the write goes through, the capture writes the profile first.
    fs::remove(temporary);
    EXPECT_EQ(refusal([&] { capture_storage(rdram()); }), "(accepted)");
    EXPECT_FALSE(campaign::dirty());
    // The failed save had already raised the generation from 1 to 2. Finishing the write keeps
    // that number instead of raising it again.
    EXPECT_EQ(describe_profile(config_ / "saves/campaign.profile"), profile_line(2, 0, valid_payload(7)));

    campaign::shutdown();
    EXPECT_EQ(refusal([&] { capture_storage(rdram()); }), "Campaign profile is unavailable");
    EXPECT_EQ(refusal([&] { capture_profile_session(); }), "Campaign profile is unavailable");
    // This payload was captured from a running store, so the refusal is about the store that is
    // gone and not about the bytes.
    EXPECT_EQ(refusal([&] { prepare_storage(captured); }), "Campaign profile is unavailable");
}

} // namespace
} // namespace jorvo::state
