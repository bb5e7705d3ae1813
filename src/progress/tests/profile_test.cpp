// The campaign profile: payload checksum, the profile file as an independent
// reader sees it, the choice among file, ".temp" and ".bak", the store's
// writes and their failures, and a writer killed at each step.
#include "jorvo/progress/campaign.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo/files/atomic_file.hpp"
#include "test_support.hpp"

namespace jorvo::campaign {
namespace {

using namespace progress_testing;

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

std::string text_hex(const std::string& text) {
    return hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(PayloadChecksum, CheckValuesAndPayloadsAgreeWithTheIndependentTool) {
    const std::string check = "123456789";
    const auto* check_bytes = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(profile_tool("crc16 " + text_hex(check)), "906e\n");
    EXPECT_EQ(profile_tool("crc32 " + text_hex(check)), "cbf43926\n");
    // The game's view: the CRC's two bytes swapped.
    EXPECT_EQ(legacy_checksum({check_bytes, check.size()}), 0x6E90);

    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        Bytes payload = random_bytes(payload_size, seed);
        update_legacy_checksum(std::span<std::uint8_t, payload_size>(payload.data(), payload_size));
        const std::string expected = profile_tool("crc16 " + hex(payload.data() + 2, payload_size - 2));
        char stored[8];
        std::snprintf(stored, sizeof stored, "%02x%02x\n", payload[1], payload[0]);
        EXPECT_EQ(stored, expected) << "bytes 0 and 1 hold the CRC low byte first";
        EXPECT_TRUE(validate_legacy_payload(payload));
        // The game reads bytes 0 and 1 as a big-endian halfword.
        EXPECT_EQ(legacy_checksum(std::span(payload).subspan(2)), (payload[0] << 8) | payload[1]);

        Bytes damaged = payload;
        damaged[300] ^= 0x10;
        EXPECT_FALSE(validate_legacy_payload(damaged));
        EXPECT_FALSE(validate_legacy_payload(std::span(payload).first(511)));
    }
}

// ------------------------------------------------------------ candidates

struct CandidateCase {
    const char* name;
    // Files written by the independent tool: file, ".temp", ".bak"; each a
    // generation and the tool's options, or absent.
    std::optional<std::pair<std::uint64_t, std::string>> file, temp, backup;
    // The profile loaded: its generation and bonuses (0: none loaded).
    std::uint64_t generation;
    std::uint64_t bonuses;
};

TEST(ProfileCandidates, NewestValidOfFileTemporaryAndBackup) {
    using F = std::pair<std::uint64_t, std::string>;
    const std::vector<CandidateCase> cases = {
        {"nothing there", {}, {}, {}, 0, 0},
        {"file only", F{7, ""}, {}, {}, 7, 1},
        {"temporary newer than the file", F{7, ""}, F{8, ""}, {}, 8, 2},
        {"file and temporary equal: the file", F{7, ""}, F{7, ""}, {}, 7, 1},
        {"temporary and backup equal: the temporary", {}, F{7, ""}, F{7, ""}, 7, 2},
        {"backup newest", F{7, ""}, F{8, ""}, F{9, ""}, 9, 3},
        {"559-byte file, backup", F{7, "size=559"}, {}, F{6, ""}, 6, 3},
        {"561-byte file, backup", F{7, "size=561"}, {}, F{6, ""}, 6, 3},
        {"reserved word not 0", F{7, "reserved=1"}, {}, {}, 0, 0},
        {"generation 0", F{0, ""}, {}, {}, 0, 0},
        {"version 2", F{7, "version=2"}, {}, {}, 0, 0},
        {"a torn temporary", F{7, ""}, F{8, "size=300"}, {}, 7, 1},
        {"damaged everywhere", F{7, "size=0"}, F{8, "reserved=5"}, F{9, "size=48"}, 0, 0},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path path = folder / "campaign.profile";
        // Bonuses tell the three files apart: 1 file, 2 temporary, 3 backup.
        std::vector<ProfileFile> files;
        if (c.file) {
            files.push_back({path, c.file->first, 1, 10, c.file->second});
        }
        if (c.temp) {
            files.push_back({with_suffix(path, ".temp"), c.temp->first, 2, 20, c.temp->second});
        }
        if (c.backup) {
            files.push_back({with_suffix(path, ".bak"), c.backup->first, 3, 30, c.backup->second});
        }
        write_profile_files(files);
        Store store(folder.path());
        EXPECT_TRUE(store.initialize(std::nullopt));
        EXPECT_FALSE(store.dirty());
        if (c.generation == 0) {
            EXPECT_FALSE(store.profile().has_value());
            continue;
        }
        ASSERT_TRUE(store.profile().has_value());
        EXPECT_EQ(store.profile()->generation, c.generation);
        EXPECT_EQ(store.profile()->selected_bonuses, c.bonuses);
        EXPECT_EQ(Bytes(store.profile()->payload.begin(), store.profile()->payload.end()),
                  valid_payload(10 * static_cast<int>(c.bonuses)));
    }
}

// --------------------------------------------------------------- writes

TEST(ProfileStore, WritesAreReadBackByTheIndependentReader) {
    TempFolder folder;
    const fs::path path = folder / "saves/campaign.profile";
    const fs::path backup = with_suffix(path, ".bak");
    Store store(folder / "saves");
    ASSERT_TRUE(store.initialize(std::nullopt));
    EXPECT_FALSE(store.set_selected_bonuses(5)) << "no profile to change";
    EXPECT_FALSE(store.persist());

    // The first commit: generation 1, the checksum put right, no backup.
    Bytes first = valid_payload(1);
    first[0] ^= 0xFF;
    ASSERT_TRUE(store.commit(to_payload(first)));
    EXPECT_EQ(describe_profile(path), profile_line(1, 0, valid_payload(1)));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(with_suffix(path, ".temp")));

    // A change: generation 2, the previous file kept as the backup.
    ASSERT_TRUE(store.commit(to_payload(valid_payload(2))));
    EXPECT_EQ(describe_profile(path), profile_line(2, 0, valid_payload(2)));
    EXPECT_EQ(describe_profile(backup), profile_line(1, 0, valid_payload(1)));

    // Equal but for bytes 0 and 1 on a clean store: nothing written (a
    // write would bring the removed backup back).
    fs::remove(backup);
    Bytes same = valid_payload(2);
    same[0] = 0;
    same[1] = 0;
    ASSERT_TRUE(store.commit(to_payload(same)));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(store.profile()->generation, 2u);
    ASSERT_TRUE(store.set_selected_bonuses(0));
    ASSERT_TRUE(store.flush());
    EXPECT_FALSE(fs::exists(backup));

    // Bonuses, persist and reset.
    ASSERT_TRUE(store.set_selected_bonuses(0x1122334455667788ull));
    EXPECT_EQ(describe_profile(path), profile_line(3, 0x1122334455667788ull, valid_payload(2)));
    ASSERT_TRUE(store.persist());
    EXPECT_EQ(describe_profile(path), profile_line(3, 0x1122334455667788ull, valid_payload(2)));
    EXPECT_EQ(describe_profile(backup), profile_line(3, 0x1122334455667788ull, valid_payload(2)));
    Bytes fresh = valid_payload(9);
    fresh[1] ^= 1;
    ASSERT_TRUE(store.reset(to_payload(fresh)));
    EXPECT_EQ(describe_profile(path), profile_line(4, 0, valid_payload(9)));
    ASSERT_TRUE(store.reset(to_payload(valid_payload(9))));
    EXPECT_EQ(describe_profile(path), profile_line(5, 0, valid_payload(9))) << "a reset always writes";

    // A store without a profile resets to generation 1.
    TempFolder other;
    Store empty(other.path());
    ASSERT_TRUE(empty.initialize(std::nullopt));
    ASSERT_TRUE(empty.reset(to_payload(valid_payload(4))));
    EXPECT_EQ(describe_profile(other / "campaign.profile"), profile_line(1, 0, valid_payload(4)));
}

TEST(ProfileStore, AFailedWriteKeepsTheChangeDirtyUntilALaterWrite) {
    TempFolder folder;
    const fs::path path = folder / "campaign.profile";
    Store store(folder.path());
    ASSERT_TRUE(store.initialize(std::nullopt));
    ASSERT_TRUE(store.commit(to_payload(valid_payload(1))));

    // The temporary file's name is taken by a folder: writes fail.
    fs::create_directory(with_suffix(path, ".temp"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.commit(to_payload(valid_payload(2))));
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE error=durable_write_failed\nJORVO_PROFILE error=durable_write_failed\n");
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(store.profile()->generation, 2u);
    EXPECT_EQ(describe_profile(path), profile_line(1, 0, valid_payload(1)));

    // Committing the same payload again still writes: the store is dirty.
    fs::remove(with_suffix(path, ".temp"));
    ASSERT_TRUE(store.commit(to_payload(valid_payload(2))));
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(describe_profile(path), profile_line(3, 0, valid_payload(2)));
    ASSERT_TRUE(store.flush());
}

TEST(ProfileStore, AMigratedProfileIsWrittenAsGenerationOne) {
    TempFolder folder;
    Profile migrated{41, 7, to_payload(valid_payload(6))};
    {
        Store store(folder.path());
        ASSERT_TRUE(store.initialize(migrated));
        EXPECT_EQ(describe_profile(folder / "campaign.profile"), profile_line(1, 7, valid_payload(6)));
    }
    {
        // A profile on disk wins over a migrated one.
        Store store(folder.path());
        ASSERT_TRUE(store.initialize(Profile{1, 0, to_payload(valid_payload(8))}));
        EXPECT_EQ(store.profile()->payload, to_payload(valid_payload(6)));
    }
    {
        TempFolder blocked;
        fs::create_directory(blocked / "campaign.profile.temp");
        Store store(blocked.path());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(store.initialize(migrated));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "JORVO_PROFILE error=durable_write_failed\n");
        EXPECT_TRUE(store.dirty());
        EXPECT_EQ(store.profile()->generation, 1u);
    }
}

TEST(ProfileStore, TheLargestGenerationStaysAndEverySaveIsKept) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    TempFolder folder;
    const fs::path path = folder / "campaign.profile";
    write_profile_files({{path, largest, 0, 1, ""}});
    {
        Store store(folder.path());
        ASSERT_TRUE(store.initialize(std::nullopt));
        ASSERT_EQ(store.profile()->generation, largest);
        ASSERT_TRUE(store.commit(to_payload(valid_payload(2))));
        ASSERT_TRUE(store.set_selected_bonuses(9));
        EXPECT_EQ(describe_profile(path), profile_line(largest, 9, valid_payload(2)));
        EXPECT_EQ(describe_profile(with_suffix(path, ".bak")), profile_line(largest, 0, valid_payload(2)));
        ASSERT_TRUE(store.reset(to_payload(valid_payload(3))));
    }
    // The next start takes the last save, not the backup of equal generation.
    Store again(folder.path());
    ASSERT_TRUE(again.initialize(std::nullopt));
    EXPECT_EQ(describe_profile(path), profile_line(largest, 0, valid_payload(3)));
    EXPECT_EQ(again.profile()->payload, to_payload(valid_payload(3)));
}

// ----------------------------------------------------------- crash points

// State of the writing child.
int ready_fd = -1;
int stop_at = 0; // the sync or rename at which the child stops
int observed = 0;

// Counts the syncs and renames of the write, the points at which what is on
// disk changes; the creations and the write calls between them (their number
// depends on how the bytes are handed to the system) are not counted.
void observe(files::detail::WriteStep step, std::size_t) {
    using files::detail::WriteStep;
    if (step != WriteStep::synced && step != WriteStep::renamed) {
        return;
    }
    if (++observed == stop_at) {
        const char byte = 1;
        (void)!::write(ready_fd, &byte, 1);
        for (;;) {
            ::pause();
        }
    }
}

TEST(ProfileCrash, AKilledWriterLeavesGenerationNOrNPlusOne) {
    struct Point {
        const char* name;
        int stop_at; // 0: the write completes
        std::uint64_t loaded;
        bool temporary_left;
    };
    // The steps a write observes when a previous file exists: the temporary
    // synced, the backup's copy synced and renamed into place, the temporary
    // synced again as it is published and renamed into place.
    const Point points[] = {
        {"after the temporary is synced", 1, 8, true}, {"after the backup's copy is synced", 2, 8, true},
        {"after the backup is renamed", 3, 8, true},   {"before the file is renamed", 4, 8, true},
        {"after the file is renamed", 5, 8, false},    {"after the whole write", 0, 8, false},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        TempFolder folder;
        const fs::path path = folder / "campaign.profile";
        write_profile_files({{path, 7, 0, 70, ""}, {with_suffix(path, ".bak"), 6, 0, 60, ""}});

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ready_fd = fds[1];
            stop_at = point.stop_at;
            files::detail::set_step_observer(&observe);
            Store store(folder.path());
            const bool ok = store.initialize(std::nullopt) && store.commit(to_payload(valid_payload(80)));
            const char byte = ok ? 2 : 3;
            (void)!::write(ready_fd, &byte, 1);
            ::_exit(0);
        }
        ::close(fds[1]);
        pollfd wait_for{fds[0], POLLIN, 0};
        char byte = 0;
        const bool reached = ::poll(&wait_for, 1, 20000) == 1 && ::read(fds[0], &byte, 1) == 1;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fds[0]);
        ASSERT_TRUE(reached);
        EXPECT_EQ(byte, point.stop_at == 0 ? 2 : 1);

        Store reloaded(folder.path());
        ASSERT_TRUE(reloaded.initialize(std::nullopt));
        ASSERT_TRUE(reloaded.profile().has_value()) << "no profile after the crash";
        EXPECT_EQ(reloaded.profile()->generation, point.loaded);
        EXPECT_EQ(reloaded.profile()->payload, to_payload(valid_payload(80)));
        EXPECT_EQ(fs::exists(with_suffix(path, ".temp")), point.temporary_left);
        // Whatever is left, the next write succeeds and is the newest.
        ASSERT_TRUE(reloaded.commit(to_payload(valid_payload(90))));
        Store again(folder.path());
        ASSERT_TRUE(again.initialize(std::nullopt));
        EXPECT_EQ(again.profile()->generation, point.loaded + 1);
        EXPECT_EQ(describe_profile(path), profile_line(point.loaded + 1, 0, valid_payload(90)));
    }
}

} // namespace
} // namespace jorvo::campaign
