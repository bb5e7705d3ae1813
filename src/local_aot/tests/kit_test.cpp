/*
 * Tests unpacking of a tool archive into a folder, the checksum string of a built module, the
 * removal of a staging tree and the opening of a folder that must not be a link. The extraction
 * cases craft a zip in memory, unpack it into "tools" under a fresh temporary folder, then compare
 * the error text and look at what reached the disk. Error texts are matched whole in nearly all
 * cases, so rewording a message in the library breaks these tests. The stop request lives in
 * shared fake UI state, which has to be reset between cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_ui.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace jorvo::local_aot;
using test_support::TempFolder;

namespace {

// Turns success and failure into one comparable string, so a single EXPECT_EQ covers both: "(no
// error)" stands for a normal return. An exception not derived from std::exception passes through
// to the test framework.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

class KitExtraction : public ::testing::Test {
protected:
    // Resetting on both sides keeps a stop request from one case out of the next, whichever order
    // the cases run in.
    void SetUp() override { fake_ui::reset(); }
    void TearDown() override { fake_ui::reset(); }

    // Extracts into "tools" inside a fresh folder; returns the error text.
    std::string extract_json(const std::string& entries) {
        const auto archive = test_support::craft_zip(entries);
        Progress progress;
        // The identity is computed from the same bytes that are passed in, so the identity check
        // passes and the entries themselves decide the outcome.
        return message_of([&] { extract(root.path() / "tools", progress, archive, jorvo::Sha256::digest(archive)); });
    }

    // Everything below the test folder apart from "tools" itself.
    std::vector<fs::path> written_outside_tools() const {
        std::vector<fs::path> outside;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            const auto relative = fs::relative(entry.path(), root.path());
            // Only the first component decides: "tools/include/x.h" is skipped, while a file
            // written by "../escaped" would appear as "escaped" and be reported.
            if (*relative.begin() != "tools") {
                outside.push_back(relative);
            }
        }
        return outside;
    }

    TempFolder root;
};

TEST_F(KitExtraction, RefusesHostileEntriesBeforeWritingThem) {
    struct Case {
        const char* label;
        std::string entries;
        std::string message;
    };
    const std::string unsafe = "Unsafe compilation kit path";
    // The second name enters "a" and then climbs twice, so it would land beside "tools" although
    // it does not begin with "..". Mode 41471 is octal 120777, the Unix file type for a symbolic
    // link with all permission bits set. The declared size 2147483649 is 2 GiB plus one byte, the
    // smallest size over that limit.
    const Case cases[] = {
        {"parent component", R"([{"name": "../escaped", "data": "x"}])", unsafe},
        {"parent component inside", R"([{"name": "a/../../escaped", "data": "x"}])", unsafe},
        {"dot component", R"([{"name": "a/./b", "data": "x"}])", unsafe},
        {"absolute name", R"([{"name": "/tmp/escaped", "data": "x"}])", unsafe},
        {"colon", R"([{"name": "c:escaped", "data": "x"}])", unsafe},
        {"empty name", R"([{"name": "", "data": "x"}])", unsafe},
        {"same name but for case", R"([{"name": "include/A.h"}, {"name": "include/a.h"}])",
         "Duplicate compilation kit path"},
        {"symbolic link to a harmless target", R"([{"name": "link", "data": "cpu.toml", "mode": 41471}])",
         "Compilation kit must not contain symbolic links"},
        {"damaged data", R"([{"name": "cpu.toml", "data": "[input]\nentrypoint = 0x80000400\n", "corrupt": true}])",
         "Cannot unpack offline compilation kit"},
        {"entry over 2 GiB", R"([{"name": "big", "data": "x", "declared_size": 2147483649}])",
         "Compilation kit entry is too large"},
    };
    for (const auto& c : cases) {
        // Each case starts without the folder, so nothing unpacked by an earlier case can cause or
        // hide an error.
        fs::remove_all(root.path() / "tools");
        EXPECT_EQ(extract_json(c.entries), c.message) << c.label;
        EXPECT_TRUE(written_outside_tools().empty()) << c.label;
    }
}

TEST_F(KitExtraction, ArchiveThatDoesNotMatchTheIdentityFailsBeforeAnythingIsWritten) {
    const auto archive = test_support::craft_zip(R"([{"name": "cpu.toml", "data": "x"}])");
    std::string identity = jorvo::Sha256::digest(archive);
    // Replaces one digit by a different one whatever it was: '0' becomes '1' and anything else
    // becomes '0'. The length stays the same, so only the value is wrong.
    identity[10] = identity[10] == '0' ? '1' : '0';
    Progress progress;
    EXPECT_EQ(message_of([&] { extract(root.path() / "tools", progress, archive, identity); }),
              "The offline compilation kit checksum does not match this build");
    EXPECT_FALSE(fs::exists(root.path() / "tools" / "cpu.toml"));

    // These bytes carry their own correct digest, so they pass the identity check and fail only
    // when opened as an archive.
    const std::vector<std::uint8_t> damaged = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
    EXPECT_EQ(message_of([&] { extract(root.path() / "tools", progress, damaged, jorvo::Sha256::digest(damaged)); }),
              "The offline compilation kit is missing or damaged");
}

TEST_F(KitExtraction, UnpacksFilesAndMarksTheToolsExecutable) {
    // No entry gives a mode, so the expected executable bits cannot come from one stated here; the
    // two files under "compiler" and "generators" must have them and the other two must not.
    const std::string entries = R"([
        {"name": "compiler/zig", "data": "driver"},
        {"name": "generators/N64Tolvak", "data": "generator"},
        {"name": "include/libtolvak/rsp.hpp", "data": "header"},
        {"name": "cpu.toml", "data": "[input]\n"}])";
    // Stops here on failure, because the reads below would only add errors about missing files.
    ASSERT_EQ(extract_json(entries), "(no error)");
    const fs::path tools = root.path() / "tools";
    EXPECT_EQ(jorvo_test::read_text(tools / "include/libtolvak/rsp.hpp"), "header");
    EXPECT_EQ(jorvo_test::read_text(tools / "cpu.toml"), "[input]\n");
    auto owner_exec = [](const fs::path& path) {
        return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(owner_exec(tools / "compiler/zig"));
    EXPECT_TRUE(owner_exec(tools / "generators/N64Tolvak"));
    EXPECT_FALSE(owner_exec(tools / "cpu.toml"));
    EXPECT_FALSE(owner_exec(tools / "include/libtolvak/rsp.hpp"));
}

TEST_F(KitExtraction, NeverWritesThroughALinkPlantedInTools) {
    const fs::path outside = root.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(root.path() / "tools");
    // One link stands in for a parent folder and the next one for the target file itself, so both
    // positions in a path are covered.
    fs::create_directory_symlink(outside, root.path() / "tools" / "include");
    // The target does not exist. A check that follows links would take this path for a missing
    // file, and writing through it would create "planted" in the outside folder, which the last
    // expectation would notice.
    fs::create_symlink(outside / "planted", root.path() / "tools" / "cpu.toml");
    EXPECT_EQ(extract_json(R"([{"name": "include/deep/x.h", "data": "x"}])"),
              "Local compilation cache contains a symbolic link");
    EXPECT_EQ(extract_json(R"([{"name": "cpu.toml", "data": "x"}])"),
              "Local compilation cache contains a symbolic link");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(KitExtraction, AnUnwritableTargetIsNamed) {
    // A folder in the file's place makes the write fail even for root, which a read-only file
    // would not do.
    fs::create_directories(root.path() / "tools" / "cpu.toml");
    EXPECT_EQ(extract_json(R"([{"name": "cpu.toml", "data": "x"}])"),
              "Cannot write offline compilation kit: " + (root.path() / "tools" / "cpu.toml").string());
}

TEST_F(KitExtraction, StopsAtTheNextEntryWhenCancelled) {
    const auto archive = test_support::craft_zip(R"([{"name": "a", "data": "x"}, {"name": "b", "data": "y"}])");
    Progress progress;
    // The stop is requested before extraction begins, so not even the first entry may be written.
    fake_ui::request_stop();
    EXPECT_THROW(extract(root.path() / "tools", progress, archive, jorvo::Sha256::digest(archive)), Cancelled);
    EXPECT_FALSE(fs::exists(root.path() / "tools" / "a"));
}

TEST(ModuleChecksum, IsIdentitySizeAndDigestOfTheFile) {
    TempFolder folder;
    const fs::path empty = folder.path() / "empty.so";
    test_support::write_file(empty, "");
    // A file of zero bytes is accepted: its size field is 0 and its digest is that of empty input.
    EXPECT_EQ(checksum(empty, "kit"), "kit:0:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Bigger than one 64 KiB chunk, checked against the system's tool.
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 200,000 bytes are three full chunks of 65,536 and a last one of 3,392, so a partial read
        // is hashed too. The shifted term changes every 128 bytes, which stretches the repeat of
        // the pattern from 256 to 32,768 bytes.
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    const fs::path module = folder.path() / "game.so";
    test_support::write_file(module, bytes);
    EXPECT_EQ(checksum(module, "kit"), "kit:200000:" + test_support::sha256sum(module));
}

TEST(ModuleChecksum, RefusesLinksFoldersAndMissingFiles) {
    TempFolder folder;
    test_support::write_file(folder.path() / "real.so", "x");
    // The link leads to a regular file that would be accepted under its own name, so the refusal
    // is due to the link alone.
    fs::create_symlink(folder.path() / "real.so", folder.path() / "link.so");
    fs::create_directory(folder.path() / "dir.so");
    EXPECT_EQ(message_of([&] { checksum(folder.path() / "link.so", "kit"); }),
              "Local compilation cache contains a symbolic link");
    EXPECT_EQ(message_of([&] { checksum(folder.path() / "dir.so", "kit"); }),
              "Native module has an invalid file type or size");
    EXPECT_EQ(message_of([&] { checksum(folder.path() / "missing.so", "kit"); }),
              "Native module has an invalid file type or size");
}

TEST(ClearTree, RemovesALinkButNotWhatItPointsTo) {
    // This test has no fixture, so it clears the shared UI state itself, here and at its end.
    fake_ui::reset();
    TempFolder folder;
    const fs::path outside = folder.path() / "outside";
    test_support::write_file(outside / "keep.txt", "keep");
    const fs::path tree = folder.path() / "pending";
    test_support::write_file(tree / "cpu" / "funcs_0.c", "x");
    fs::create_directory_symlink(outside, tree / "cpu" / "linked");
    Progress progress;
    clear_tree(tree, progress, true);
    // symlink_status does not follow links, so a dangling link left at this path would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(jorvo_test::read_text(outside / "keep.txt"), "keep");

    EXPECT_NO_THROW(clear_tree(folder.path() / "missing", progress, true));
    test_support::write_file(folder.path() / "file", "x");
    EXPECT_EQ(message_of([&] { clear_tree(folder.path() / "file", progress, true); }),
              "Invalid local compilation staging directory");
    // A link inside the tree is removed as an entry, but a link given as the root is refused, and
    // its target stays untouched in both cases.
    fs::create_directory_symlink(outside, folder.path() / "tools");
    EXPECT_EQ(message_of([&] { clear_tree(folder.path() / "tools", progress, true); }),
              "Local compilation cache contains a symbolic link");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fake_ui::reset();
}

TEST(ToolDirectory, PinsTheFolderAndRefusesALink) {
    TempFolder folder;
    test_support::write_file(folder.path() / "real" / "file.txt", "content");
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    {
        ToolDirectory pinned(folder.path() / "real");
        EXPECT_EQ(jorvo_test::read_text(pinned.path() / "file.txt"), "content");
        // Moving the folder away does not redirect the pinned path.
        fs::rename(folder.path() / "real", folder.path() / "moved");
        // The path has to lead to the folder that was opened, not to whatever now bears its name;
        // "real" does not exist at this moment.
        EXPECT_EQ(jorvo_test::read_text(pinned.path() / "file.txt"), "content");
        // Restores the target of "link", so the refusal below meets a link to an existing folder
        // and not a dangling one.
        fs::rename(folder.path() / "moved", folder.path() / "real");
    }
    const std::string message = message_of([&] { ToolDirectory linked(folder.path() / "link"); });
    // rfind with position 0 tests for a prefix; the error number after it is left open.
    EXPECT_EQ(message.rfind("Cannot open the native setup directory (error ", 0), 0u) << message;
}

} // namespace
