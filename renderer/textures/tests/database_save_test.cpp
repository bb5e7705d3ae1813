// Saving an edited pack database into its folder, the previous text kept
// beside it, and pruning records that serve no image. A writer killed at
// any point of a save leaves a whole database behind.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jorvo/files/atomic_file.hpp"
#include "pack_test_support.hpp"
#include "xelu/textures/file_system_directory.hpp"
#include "xelu/textures/replacement_database_file.hpp"

using XELU::ReplacementDatabase;
using XELU::ReplacementMap;
using XELU::ReplacementTexture;
using WriteStep = jorvo::files::detail::WriteStep;
using json = nlohmann::json;
using namespace packs_test;

namespace {

// An editable map of one pack folder holding the given records.
ReplacementMap editableMap(const fs::path& folder, std::vector<ReplacementTexture> textures) {
    ReplacementMap map;
    map.replacementDirectories.push_back({folder, "", true});
    // One resolved-path map for the one directory: the two lists run in parallel, and the pruning
    // test resolves directory 0 into map 0.
    map.resolvedPathMaps.emplace_back();
    map.databaseEditable = true;
    map.database.textures = std::move(textures);
    // Has to follow the assignment of the records, since the hash map stores positions in that
    // vector.
    map.database.buildHashMaps();
    return map;
}

std::string textOf(const ReplacementMap& map) {
    std::ostringstream stream;
    // The map's own serialisation is the expected text, so the tests compare whole files without
    // spelling out the JSON format.
    EXPECT_TRUE(map.saveDatabase(stream));
    return stream.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets the tests compare against a fixed
    // list, which also exposes stray files.
    std::sort(names.begin(), names.end());
    return names;
}

class DatabaseSave : public ::testing::Test {
protected:
    // Declared before the paths because members are initialised in this order and each path is
    // built from the one above it.
    TempDir top;
    fs::path pack = top / "pack";
    fs::path current = pack / "xelu.json";
    fs::path previous = pack / "xelu.json.old";

    void SetUp() override { fs::create_directories(pack); }
};

TEST_F(DatabaseSave, AFirstSaveCreatesTheDatabaseAlone) {
    ReplacementMap map = editableMap(pack, {record("00000000000000aa", "a.png")});
    ASSERT_TRUE(XELU::saveReplacementDatabaseFile(map));
    EXPECT_EQ(readText(current), textOf(map));
    EXPECT_EQ(namesIn(pack), (std::vector<std::string>{"xelu.json"}));
    // Records read without an operation or shift are written without them.
    const json saved = json::parse(readText(current));
    EXPECT_FALSE(saved["textures"][0].contains("operation"));
    EXPECT_FALSE(saved["textures"][0].contains("shift"));
}

TEST_F(DatabaseSave, EachSaveKeepsTheTextItReplaces) {
    // Both files exist beforehand, so the save must push out the stale copy and put the pack's own
    // text in its place.
    writeText(previous, "stale");
    writeText(current, "the pack's own text");
    ReplacementMap map = editableMap(pack, {record("1", "first")});
    ASSERT_TRUE(XELU::saveReplacementDatabaseFile(map));
    const std::string firstText = textOf(map);
    EXPECT_EQ(readText(current), firstText);
    EXPECT_EQ(readText(previous), "the pack's own text");

    map.database.addReplacement(record("2", "second"));
    ASSERT_TRUE(XELU::saveReplacementDatabaseFile(map));
    EXPECT_EQ(readText(current), textOf(map));
    // Only one generation is kept: the second save replaces the pack's own text with the text of
    // the first save.
    EXPECT_EQ(readText(previous), firstText);
    EXPECT_EQ(namesIn(pack), (std::vector<std::string>{"xelu.json", "xelu.json.old"}));
}

TEST_F(DatabaseSave, NothingIsWrittenWithoutAnEditableFolderDatabase) {
    // Each refusal has its own cause: here a real folder with the editable flag off, next a
    // default map that has no directory at all.
    ReplacementMap notEditable = editableMap(pack, {});
    notEditable.databaseEditable = false;
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(notEditable));
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(ReplacementMap()));
    EXPECT_TRUE(namesIn(pack).empty());

    // A zipped pack's path names the archive: there is no folder to write in.
    writeText(top / "pack.xpk", "archive bytes");
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(editableMap(top / "pack.xpk", {})));
    EXPECT_EQ(readText(top / "pack.xpk"), "archive bytes");
    // Nor is a folder made anew for a pack that is gone.
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(editableMap(top / "gone", {})));
    EXPECT_FALSE(fs::exists(top / "gone"));
}

TEST_F(DatabaseSave, AFailedWriteLeavesTheDatabaseInPlace) {
    writeText(current, "the pack's own text");
    // A non-empty folder sits where the previous text is to be kept. A file cannot be renamed over
    // it, so the save fails at its first write, before the database itself is touched.
    fs::create_directories(previous / "in the way");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(editableMap(pack, {record("1", "x")})));
    const std::string messages = ::testing::internal::GetCapturedStderr();
    // One newline means that the failure is reported once, not again at each level that passes it
    // on.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    EXPECT_EQ(readText(current), "the pack's own text");
    EXPECT_EQ(namesIn(pack), (std::vector<std::string>{"xelu.json", "xelu.json.old"}));
}

TEST_F(DatabaseSave, TextThatCannotBeFormedReplacesNothing) {
    writeText(current, "the pack's own text");
    ::testing::internal::CaptureStderr();
    // The byte 0xFF never occurs in valid UTF-8, and nlohmann's serialiser throws on it by
    // default, so no text comes into being.
    EXPECT_FALSE(XELU::saveReplacementDatabaseFile(editableMap(pack, {record("1", "bad\xff")})));
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("JSON writing error: ", 0), 0u);
    EXPECT_EQ(readText(current), "the pack's own text");
    // No kept copy appears either: the text is formed before the first file is written.
    EXPECT_EQ(namesIn(pack), (std::vector<std::string>{"xelu.json"}));
}

TEST(DatabasePruning, DropsAutoPathRecordsWithoutAnImage) {
    TempDir pack;
    writeText(pack / "00000000000000a1.png", "image");
    writeText(pack / "named.dds", "image");
    // Four cases: a1 has no path but an image named after its hash, a2 has neither, a3 names its
    // image without the extension, and a4 has an explicit path with no image behind it. Only a2
    // may go.
    ReplacementMap map =
        editableMap(pack.path(), {record("00000000000000a1", ""), record("00000000000000a2", ""),
                                  record("00000000000000a3", "named"), record("00000000000000a4", "missing/explicit")});
    map.database.resolvePaths(XELU::FileSystemDirectory(pack.path()), 0, map.resolvedPathMaps[0], false);
    map.removeUnusedEntriesFromDatabase();
    std::vector<std::string> kept;
    for (const ReplacementTexture& texture : map.database.textures) {
        kept.push_back(texture.hashes.xelu);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"00000000000000a1", "00000000000000a3", "00000000000000a4"}));
    EXPECT_TRUE(map.database.getReplacement(uint64_t(0xa2)).hashes.xelu.empty());
    // The record of a4 stood at index 3 and moves to 2 once a2 is gone, so the hash map must be
    // renewed along with the vector.
    EXPECT_EQ(map.database.hashToTextureIndex.at(0xa4), 2u);
    // The resolved images are left as they are.
    EXPECT_EQ(map.resolvedPathMaps[0].size(), 2u);

    // A second pruning finds nothing more to drop.
    const std::vector<ReplacementTexture> before = map.database.textures;
    map.removeUnusedEntriesFromDatabase();
    EXPECT_EQ(map.database.textures.size(), before.size());
}

// The writer process of a crash case: it stops at the chosen step of the
// chosen file write (1: the kept previous text, 2: the database) and waits
// there to be killed.
struct CrashPoint {
    const char* label;
    int write;
    WriteStep step;
};

void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.label; }

// The observer is a plain function without a context argument, so its state lives in globals. Only
// the forked child sets them, which leaves the parent's copies untouched for the next case.
int readyPipe = -1;
CrashPoint target{};
int writesStarted = 0;

void observe(WriteStep step, size_t) {
    // Each file write begins with its created step, so counting those tells which write is under
    // way. For the target {2, wrote}, the second created step raises the count to 2 and the next
    // wrote step matches.
    if (step == WriteStep::created) {
        writesStarted++;
    }
    if ((writesStarted == target.write) && (step == target.step)) {
        const char byte = 1;
        (void)!::write(readyPipe, &byte, 1);
        // pause returns after a handled signal, hence the loop; the process must hold still at
        // this step until it is killed.
        for (;;) {
            ::pause();
        }
    }
}

class DatabaseSaveCrash : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(DatabaseSaveCrash, LeavesTheOldOrTheNewDatabaseWhole) {
    const CrashPoint point = GetParam();
    TempDir top;
    const fs::path pack = top / "pack";
    writeText(pack / "xelu.json.old", "stale previous text");
    // This save puts a database in place, so that the next one has a text to keep. Without it
    // there would be no first write of the kept copy, and the write numbers of the cases would not
    // fit.
    ReplacementMap oldMap = editableMap(pack, {record("1", "old")});
    ASSERT_TRUE(XELU::saveReplacementDatabaseFile(oldMap));
    const std::string oldText = readText(pack / "xelu.json");
    const std::string oldPrevious = readText(pack / "xelu.json.old");
    // The long name makes the text exceed 3000 bytes. At 512 bytes a chunk that takes at least six
    // writes, so a stop at the first wrote step leaves the file incomplete.
    ReplacementMap newMap = editableMap(pack, {record("1", "new"), record("2", std::string(3000, 'n'))});
    const std::string newText = textOf(newMap);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        readyPipe = fds[1];
        target = point;
        jorvo::files::detail::set_write_chunk_limit(512);
        // Installed in the child after the fork, so the parent's own saves run unobserved and in
        // full.
        jorvo::files::detail::set_step_observer(&observe);
        XELU::saveReplacementDatabaseFile(newMap);
        ::_exit(2);
    }
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char byte = 0;
    // If the child finishes without stopping, its exit closes the last write end; poll then wakes,
    // read returns 0 and reached stays false. The parent has to close its own write end first for
    // that.
    const bool reached = (::poll(&ready, 1, 30000) == 1) && (::read(fds[0], &byte, 1) == 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    // Checked only after the child is killed and reaped, so a failing case leaves no process
    // behind.
    ASSERT_TRUE(reached) << "the writer never reached its crash point";

    const std::string database = readText(pack / "xelu.json");
    const std::string kept = readText(pack / "xelu.json.old");
    ASSERT_TRUE(database == oldText || database == newText) << database;
    EXPECT_TRUE(kept == oldPrevious || kept == oldText) << kept;
    // The old text is kept before the new database takes its place, so a new database implies a
    // finished copy of the old one.
    if (database == newText) {
        EXPECT_EQ(kept, oldText);
    }
    EXPECT_NO_THROW(json::parse(database).get<ReplacementDatabase>());

    // The next save completes.
    ASSERT_TRUE(XELU::saveReplacementDatabaseFile(newMap));
    EXPECT_EQ(readText(pack / "xelu.json"), newText);
    // Whatever partial file the killed writer left is gone too, or it would show up in this list.
    EXPECT_EQ(namesIn(pack), (std::vector<std::string>{"xelu.json", "xelu.json.old"}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, DatabaseSaveCrash,
                         ::testing::Values(CrashPoint{"keepCreated", 1, WriteStep::created},
                                           CrashPoint{"keepPartlyWritten", 1, WriteStep::wrote},
                                           CrashPoint{"keepSynced", 1, WriteStep::synced},
                                           CrashPoint{"keepRenamed", 1, WriteStep::renamed},
                                           CrashPoint{"databaseCreated", 2, WriteStep::created},
                                           CrashPoint{"databasePartlyWritten", 2, WriteStep::wrote},
                                           CrashPoint{"databaseSynced", 2, WriteStep::synced},
                                           CrashPoint{"databaseRenamed", 2, WriteStep::renamed}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
