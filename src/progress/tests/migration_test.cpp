// The migration from the game's old campaign note on the pak images: which
// note is adopted, what is ignored, and that discovery never changes a file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "campaign_runtime.hpp"
#include "jorvo/progress/campaign.hpp"
#include "test_support.hpp"

namespace jorvo::campaign {
namespace {

using namespace progress_testing;

constexpr std::uint16_t note_company = JORVO_CAMPAIGN_COMPANY_CODE;
constexpr std::uint32_t note_game = JORVO_CAMPAIGN_GAME_CODE;

// An image holding campaign notes: (slot, payload fill, pages) each; a fill
// below 0 writes a payload whose checksum is wrong.
PakFixture image_with(const std::vector<std::tuple<int, int, std::vector<int>>>& notes, std::uint8_t status = 2) {
    // Starts from an empty formatted image and gives each listed note the campaign's codes and
    // names, so the cases differ only in slot, contents, pages and status.
    PakFixture pak = PakFixture::formatted(1);
    for (const auto& [slot, fill, pages] : notes) {
        pak.note(slot, note_company, note_game, "CAMPAIGN", "A", pages, status);
        // The sign only says whether to damage the payload: -4 gives the contents of fill 4 with
        // one bit of byte 0 flipped and the checksum not recomputed.
        Bytes payload = valid_payload(fill < 0 ? -fill : fill);
        if (fill < 0) {
            payload[0] ^= 0x40;
        }
        pak.data(pages, payload);
    }
    pak.seal();
    return pak;
}

// Channels count from 1 here, as in the file names and in the selected_port of the log line.
fs::path image(const fs::path& config, int channel) {
    return config / "paks" / ("controller-" + std::to_string(channel) + ".mpk");
}

// Sets a fixed modification time, so that which file is newer does not depend on how fast the test
// writes them. The path stands in single quotes for the shell and so must not contain one itself.
void touch(const fs::path& file, const char* when) {
    run_command("touch -d '" + std::string(when) + "' '" + file.string() + "'");
}

// One arrangement of image files and the outcome of discovery. The expected log is empty unless at
// least two notes qualify, so a single adopted note leaves no line.
struct MigrationCase {
    const char* name;
    std::function<void(const fs::path& config)> arrange;
    // The fill of the adopted payload; nothing adopted when empty.
    std::optional<int> adopted;
    std::string log;
};

std::vector<MigrationCase> migration_cases() {
    return {
        {"no paks folder", [](const fs::path&) {}, std::nullopt, ""},
        {"images without a campaign note",
         [](const fs::path& config) {
             // The payload is valid, so only the foreign codes keep this note from being adopted.
             PakFixture pak = PakFixture::formatted(1);
             pak.note(0, 0x0101, 2, "OTHER", "A", {5, 6});
             pak.data({5, 6}, valid_payload(3));
             pak.seal();
             pak.write(image(config, 1));
             PakFixture::formatted(2).write(image(config, 2));
         },
         std::nullopt, ""},
        {"notes on channels 1 and 3: the more recently modified file",
         [](const fs::path& config) {
             image_with({{0, 11, {5, 6}}}).write(image(config, 1));
             image_with({{0, 33, {5, 6}}}).write(image(config, 3));
             // The times are set after both files are written, since writing would renew them.
             // Channel 3 is newer, so it wins against the lower channel number.
             touch(image(config, 1), "2024-03-01 10:00:00");
             touch(image(config, 3), "2024-03-02 10:00:00");
         },
         33, "JORVO_PROFILE migration_candidates=2 selected_port=3 selected_entry=0\n"},
        {"notes on channels 1 and 3 modified at the same time: channel 1",
         [](const fs::path& config) {
             image_with({{0, 11, {5, 6}}}).write(image(config, 1));
             image_with({{0, 33, {5, 6}}}).write(image(config, 3));
             // With equal times the date cannot decide, and the lower channel does.
             touch(image(config, 1), "2024-03-01 10:00:00");
             touch(image(config, 3), "2024-03-01 10:00:00");
         },
         11, "JORVO_PROFILE migration_candidates=2 selected_port=1 selected_entry=0\n"},
        {"two notes on one image: the lower entry",
         [](const fs::path& config) {
             // Slot 5 is written first, so the result shows that the entry number decides and not
             // the order in which the notes were made.
             image_with({{5, 55, {9, 10}}, {2, 22, {5, 6}}}).write(image(config, 2));
         },
         22, "JORVO_PROFILE migration_candidates=2 selected_port=2 selected_entry=2\n"},
        {"a note whose checksum is wrong",
         [](const fs::path& config) {
             image_with({{0, -4, {5, 6}}}).write(image(config, 1));
         },
         std::nullopt, ""},
        {"a 768-byte note",
         [](const fs::path& config) {
             // Three pages of 256 bytes: codes, names and payload are those of a good note, so the
             // size is what rules it out.
             image_with({{0, 4, {5, 6, 7}}}).write(image(config, 1));
         },
         std::nullopt, ""},
        {"a note never written",
         [](const fs::path& config) {
             // Status 0 in place of the usual 2 marks the note as not yet written; the data in its
             // pages is valid but must not count.
             image_with({{0, 4, {5, 6}}}, 0).write(image(config, 1));
         },
         std::nullopt, ""},
        {"a damaged image whose backup is readable, dated by the damaged file",
         [](const fs::path& config) {
             // One byte short of a full 32768-byte pak image, so the file cannot be read as a pak
             // and its backup is used.
             write_bytes(image(config, 1), Bytes(32767, 0));
             image_with({{0, 11, {5, 6}}}).write(with_suffix(image(config, 1), ".bak"));
             image_with({{0, 22, {5, 6}}}).write(image(config, 2));
             // The dates tell which file counts. The backup is older than channel 2's image and
             // the damaged file is newer: dating channel 1 by its backup would select channel 2
             // and fill 22.
             touch(with_suffix(image(config, 1), ".bak"), "2024-01-01 10:00:00");
             touch(image(config, 2), "2024-02-01 10:00:00");
             touch(image(config, 1), "2024-03-01 10:00:00");
         },
         11, "JORVO_PROFILE migration_candidates=2 selected_port=1 selected_entry=0\n"},
        {"a damaged table with a good mirror",
         [](const fs::path& config) {
             PakFixture pak = image_with({{0, 7, {5, 6}}});
             // Damages one byte in the second 256-byte page, where the table lies, after the image
             // was sealed. The note must still be found through the mirror, and as the only
             // candidate it logs nothing.
             pak[256 + 20] ^= 0xFF;
             pak.write(image(config, 4));
         },
         7, ""},
        {"a folder in place of an image", [](const fs::path& config) { fs::create_directories(image(config, 1)); },
         std::nullopt, ""},
    };
}

TEST(LegacyMigration, DiscoveryTable) {
    for (const MigrationCase& c : migration_cases()) {
        SCOPED_TRACE(c.name);
        TempFolder config;
        c.arrange(config.path());
        // Taken after the case has arranged its files and compared right after discovery, so even
        // a repair of a damaged image or table on disk would fail the test.
        const auto before = files_below(config.path());

        ::testing::internal::CaptureStderr();
        const std::optional<Profile> found = detail::discover_legacy(config.path());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
        EXPECT_TRUE(files_below(config.path()) == before) << "discovery changed a file";

        // Ends the case here, because the checks below read through the optional.
        if (!c.adopted) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        // An adopted note becomes a new profile: generation 1 and no bonuses selected, with the
        // payload taken over unchanged.
        EXPECT_EQ(found->generation, 1u);
        EXPECT_EQ(found->selected_bonuses, 0u);
        EXPECT_EQ(Bytes(found->payload.begin(), found->payload.end()), valid_payload(*c.adopted));
    }
}

TEST(LegacyMigration, TheStoreAdoptsTheNoteOnlyWithoutAProfileFile) {
    TempFolder config;
    image_with({{0, 11, {5, 6}}}).write(image(config.path(), 1));
    const fs::path profile = config / "saves/campaign.profile";

    // Opening the store is enough to adopt the note and write it to the profile file; no install
    // by the game is needed.
    ASSERT_TRUE(campaign::initialize(config.path()));
    EXPECT_EQ(campaign::generation(), 1u);
    EXPECT_EQ(describe_profile(profile), profile_line(1, 0, valid_payload(11)));

    // From then on the profile file is what counts; discovery still runs
    // and may log, but its result is not used.
    image_with({{0, 22, {5, 6}}}).write(image(config.path(), 2));
    // Replaces the file from outside with values that differ from both notes (generation 5,
    // bonuses 9, fill 50), so the checks below can tell where the profile came from.
    write_profile_file(profile, 5, 9, 50);
    ::testing::internal::CaptureStderr();
    // Called again without a shutdown in between, and it has to read the replaced file and not
    // keep the profile it had in memory.
    ASSERT_TRUE(campaign::initialize(config.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JORVO_PROFILE migration_candidates=2 selected_port=2 selected_entry=0\n");
    EXPECT_EQ(campaign::generation(), 5u);
    EXPECT_EQ(campaign::selected_bonuses(), 9u);
    EXPECT_EQ(describe_profile(profile), profile_line(5, 9, valid_payload(50)));
    campaign::shutdown();
    // The generation belongs to the open store and reads 0 once that is closed, although the file
    // still holds generation 5.
    EXPECT_EQ(campaign::generation(), 0u);
}

} // namespace
} // namespace jorvo::campaign
