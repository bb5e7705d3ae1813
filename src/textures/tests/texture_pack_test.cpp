// The generated texture archive of the demo cartridge, written and read back
// by independent readers (Python's zipfile with the numpy model of every
// image, unzip -t, zipinfo); its failures; its publication; and the storage
// rules of discovery, removal and the installation receipt, in temporary
// folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/aot/local_aot.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo/textures/texture_pack.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "xelu/textures/file_system_zip.hpp"
#include "xelu/textures/replacement_database.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::textures::ReleaseIdentity;
using jorvo_test::Bytes;

// Builds the demo cartridge's real archive and puts it before outside zip tools, a Python checker
// and the renderer's own loader, then tests its publication, also in a forked process killed on
// the way. The ROM bytes and the result of the walk are computed once and shared by those tests.
// The identity they expect is built from the walk's key count and from the size and digest of an
// archive written beforehand, which requires that writing twice gives the same bytes. The storage
// tests need no walk: their archive is an eight-byte text whose length and hash make up the
// identity.
const Bytes& demo_rom() {
    static const Bytes bytes = jorvo_test::read_bytes(DEMO_ROM_PATH);
    return bytes;
}

std::uint64_t xxh3(const Bytes& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The walk's tiles in order, written for pack_check.py; the distinct keys.
struct Walk {
    // Holds one record for every visited tile, repeated keys included, while the two members below
    // count a key once.
    Bytes tiles;
    std::size_t distinct = 0;
    std::set<std::uint64_t> keys;
};

// The walk runs on the first call and its result is kept for the whole process. The tests call it
// from their bodies, after SetUp has loaded the module.
const Walk& walk() {
    static const Walk result = [] {
        Walk w;
        std::set<std::uint64_t> keys;
        jorvo::textures::visit_bank_tiles(demo_rom(),
                                          [&](jorvo::textures::NativeTile&& tile) {
                                              keys.insert(tile.hash);
                                              // Appends the value's bytes as they lie in memory.
                                              // The small fields go through arrays of one type, so
                                              // no padding gets into the record.
                                              const auto put = [&](const void* p, std::size_t n) {
                                                  const auto* b = static_cast<const std::uint8_t*>(p);
                                                  w.tiles.insert(w.tiles.end(), b, b + n);
                                              };
                                              const std::uint8_t fields[] = {tile.tile.fmt, tile.tile.siz};
                                              const std::uint16_t layout[] = {tile.tile.line, tile.tile.tmem};
                                              // The palette takes four bytes with three zeros. A
                                              // record is 8 + 12 + 2 + 4 + 4 + 4096 = 4126 bytes,
                                              // and pack_check.py has to read it with the same
                                              // layout.
                                              const std::uint8_t palette[] = {tile.tile.palette, 0, 0, 0};
                                              put(&tile.hash, 8);
                                              put(&tile.width, 4);
                                              put(&tile.height, 4);
                                              put(&tile.tlut, 4);
                                              put(fields, 2);
                                              put(layout, 4);
                                              put(palette, 4);
                                              put(tile.texture_memory.data(), 4096);
                                          },
                                          {});
        w.distinct = keys.size();
        w.keys = keys;
        return w;
    }();
    return result;
}

class TexturePack : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no walk starts without the
    // module.
    void SetUp() override { ASSERT_TRUE(jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true)); }

    // The identity of whatever archive the walk gives (count from the walk).
    ReleaseIdentity open_identity() const {
        // The two zeros are the archive's size and digest, unknown before it is written.
        // write_pack completes with them, as it holds the walk against the count; prepare_pack
        // needs the real values.
        return {jorvo::textures::release_identity().rom_xxh3, walk().distinct, 0, 0};
    }

    // Writes the archive and returns its bytes. The file stays in the fixture's folder, where the
    // first test hands it to the outside readers.
    Bytes written(const ReleaseIdentity& release, std::vector<std::size_t>* progress = nullptr) {
        const fs::path file = folder / "archive.xpk";
        // Opened for reading as well as writing, and emptied first, so a second call in the same
        // test starts afresh.
        std::FILE* out = std::fopen(file.c_str(), "w+b");
        EXPECT_NE(out, nullptr);
        jorvo::textures::write_pack(
            demo_rom(), out,
            [&](std::size_t n) {
                if (progress)
                    progress->push_back(n);
            },
            {}, release);
        // Closing flushes the stream's buffer; read before this, the file could lack its last
        // bytes.
        std::fclose(out);
        return jorvo_test::read_bytes(file);
    }

    // GoogleTest makes a new fixture object for each test, so the tests share no files.
    jorvo_test::TempFolder folder{"jorvo_texture_pack"};
};

TEST_F(TexturePack, TheDemoArchiveIsWhatIndependentReadersExpect) {
    std::vector<std::size_t> progress;
    const Bytes archive = written(open_identity(), &progress);
    ASSERT_FALSE(archive.empty());
    jorvo_test::write_bytes(folder / "tiles.bin", walk().tiles);
    // Error output is captured too, so when the checker fails its message appears in the
    // comparison with "ok".
    const std::string check = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + PACK_CHECK + " '" +
                                                         (folder / "archive.xpk").string() + "' '" +
                                                         (folder / "tiles.bin").string() + "' 2>&1");
    EXPECT_EQ(check, "ok\n");
    // The echo puts unzip's exit status into the captured text, as the helper returns only what
    // was printed.
    const std::string tested =
        jorvo_test::command_output("unzip -t '" + (folder / "archive.xpk").string() + "' 2>&1; echo status=$?");
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    EXPECT_NE(tested.find("status=0"), std::string::npos) << tested;
    const std::string listed =
        jorvo_test::command_output("zipinfo '" + (folder / "archive.xpk").string() + "' 2>&1; echo status=$?");
    EXPECT_NE(listed.find("xelu.json"), std::string::npos) << listed;
    // The earliest date a zip entry can hold. A time taken from the clock would change the bytes
    // on every run, and the digest compared at the end of this test could not be fixed.
    EXPECT_NE(listed.find("80-Jan-01 00:00"), std::string::npos) << listed;
    EXPECT_NE(listed.find("status=0"), std::string::npos) << listed;
    // The renderer's pack loader opens it and resolves every key to its DDS.
    const auto zip = XELU::FileSystemZip::create(folder / "archive.xpk", "");
    ASSERT_NE(zip, nullptr);
    std::vector<std::uint8_t> json;
    ASSERT_TRUE(zip->load("xelu.json", json));
    XELU::ReplacementDatabase database =
        nlohmann::json::parse(json.begin(), json.end()).get<XELU::ReplacementDatabase>();
    database.buildHashMaps();
    XELU::ReplacementResolvedPathMap resolved;
    std::vector<std::uint64_t> missing;
    database.resolvePaths(*zip, 0, resolved, true, &missing);
    EXPECT_TRUE(missing.empty());
    // Equal sizes here, together with every key being found in the loop below, mean that the map
    // holds the walk's keys and no others.
    EXPECT_EQ(resolved.size(), walk().keys.size());
    for (const std::uint64_t key : walk().keys) {
        ASSERT_TRUE(resolved.contains(key)) << std::hex << key;
        EXPECT_TRUE(resolved.at(key).relativePath.ends_with(".dds")) << resolved.at(key).relativePath;
        EXPECT_TRUE(resolved.at(key).preserveOriginalAlpha);
    }
    // The final count after the archive, the multiples of 64 before it.
    ASSERT_FALSE(progress.empty());
    // With 150 distinct keys, for example, the reports would be 64, 128 and 150.
    EXPECT_EQ(progress.back(), walk().distinct);
    for (std::size_t k = 0; k + 1 < progress.size(); ++k) {
        EXPECT_EQ(progress[k], 64 * (k + 1));
    }
    // The build accepts exactly this archive.
    const ReleaseIdentity build = jorvo::textures::release_identity();
    EXPECT_EQ(build.texture_count, walk().distinct);
    EXPECT_EQ(build.archive_size, archive.size());
    // On a mismatch this prints the digest and size of the archive just written, the two values to
    // hold against the build's identity.
    EXPECT_EQ(build.archive_xxh3, xxh3(archive)) << std::hex << xxh3(archive) << " " << std::dec << archive.size();
}

TEST_F(TexturePack, WritingRefusesBeforeTouchingAnything) {
    ReleaseIdentity release = open_identity();
    std::FILE* out = std::fopen((folder / "out.xpk").c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    Bytes other = demo_rom();
    // One flipped bit keeps the length, so only a check of the content can refuse this ROM. The
    // copy below fails by its length instead.
    other[100] ^= 1;
    const Bytes shorter(demo_rom().begin(), demo_rom().end() - 2);
    const std::string rom_message = "Reconstruction requires the validated JORVO North America revision 0 ROM";
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::write_pack(other, out, {}, {}, release); }),
              rom_message);
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::write_pack(shorter, out, {}, {}, release); }),
              rom_message);
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::write_pack(demo_rom(), nullptr, {}, {}, release); }),
              "Reconstruction requires an owned seekable output");
    std::stop_source stop;
    // Requested before the call, so the writer must look at the token before its first write.
    stop.request_stop();
    EXPECT_THROW(jorvo::textures::write_pack(demo_rom(), out, {}, stop.get_token(), release),
                 jorvo::textures::PreparationCancelled);
    // The same stream went through both refused ROMs and the stopped call, and its position shows
    // that none of them wrote to it.
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
    // One too few and one too many both fail: the count has to match exactly, not merely be
    // reached.
    for (const std::size_t count : {walk().distinct - 1, walk().distinct + 1}) {
        release.texture_count = count;
        EXPECT_EQ(jorvo_test::runtime_error_of([&] { written(release); }),
                  "Prepared texture archive has incomplete native coverage");
    }
}

TEST_F(TexturePack, PreparationPublishesOnlyTheReleasedArchive) {
    const Bytes archive = written(open_identity());
    // Completes the identity from the archive just written. The preparation below writes its own
    // copy, which must come out byte for byte the same to be accepted.
    ReleaseIdentity release = open_identity();
    release.archive_size = archive.size();
    release.archive_xxh3 = xxh3(archive);
    const fs::path base = folder / "app";
    const fs::path textures = base / "cache" / "textures";

    // Another digest: nothing is published, the earlier file stays.
    fs::create_directories(textures);
    jorvo_test::write_bytes(textures / "coordinate-v5.xpk", Bytes{1, 2, 3});
    ReleaseIdentity other = release;
    // Only one bit of the digest differs. Count and size still match, so the refusal must come
    // from hashing the finished file.
    other.archive_xxh3 ^= 1;
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::prepare_pack(demo_rom(), base, {}, {}, {}, other); }),
              "Generated reconstruction archive does not match the verified release identity");
    EXPECT_EQ(jorvo_test::read_bytes(textures / "coordinate-v5.xpk"), (Bytes{1, 2, 3}));
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(textures)) {
        // Adds 1 for each entry under another name, so a temporary file left behind by the failed
        // preparation would be counted.
        left += entry.path().filename() != "coordinate-v5.xpk";
    }
    EXPECT_EQ(left, 0u) << "no temporary file stays";

    // Published and recorded; older generations go.
    jorvo_test::write_bytes(textures / "coordinate-v4.xpk", Bytes{4});
    std::vector<std::size_t> progress;
    const fs::path published = jorvo::textures::prepare_pack(
        demo_rom(), base, [&](std::size_t n) { progress.push_back(n); }, {}, {}, release);
    EXPECT_EQ(published, textures / "coordinate-v5.xpk");
    EXPECT_EQ(jorvo_test::read_bytes(published), archive);
    EXPECT_FALSE(fs::exists(textures / "coordinate-v4.xpk"));
    ASSERT_FALSE(progress.empty());
    // The 0 is reported by the preparation itself, before any texture is done; the writer alone
    // starts with 64 or with the total.
    EXPECT_EQ(progress.front(), 0u);
    // installed_pack goes by the receipt, so this shows that the receipt was written along with
    // the archive.
    EXPECT_EQ(jorvo::textures::installed_pack(base, release), published);

    // In place: returned without writing, older generations still go.
    jorvo_test::write_bytes(textures / "coordinate-v2.xpk", Bytes{2});
    progress.clear();
    EXPECT_EQ(jorvo::textures::prepare_pack(
                  demo_rom(), base, [&](std::size_t n) { progress.push_back(n); }, {}, {}, release),
              published);
    // No report at all, not even the opening 0, shows that the textures were not generated again.
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists(textures / "coordinate-v2.xpk"));
}

TEST_F(TexturePack, AStopDuringTheWalkLeavesNoFile) {
    const fs::path base = folder / "app";
    std::stop_source stop;
    EXPECT_THROW(jorvo::textures::prepare_pack(
                     demo_rom(), base,
                     [&](std::size_t n) {
                         // The stop comes from inside the callback, in the middle of the walk, so
                         // it tests the check between tiles rather than the one at the start.
                         if (n == 64) {
                             stop.request_stop();
                         }
                     },
                     stop.get_token(), {}, open_identity()),
                 jorvo::textures::PreparationCancelled);
    const fs::path textures = base / "cache" / "textures";
    // The preparation may stop before or after it makes the folder; both are right as long as no
    // file is in it.
    EXPECT_TRUE(!fs::exists(textures) || fs::is_empty(textures));
}

// A process preparing the archive killed at a moment of the preparation;
// afterwards the archive name holds nothing or the complete verified
// archive, the receipt nothing or the archive's identity, and a new
// preparation ends with the archive in place.
std::atomic<int> kill_step{-1};
// Installed as a plain function, which captures nothing, so the chosen step reaches it through
// kill_step. SIGKILL cannot be caught: no destructor runs and no buffer is flushed, as in a sudden
// end of the process.
void kill_at(jorvo::files::detail::WriteStep step, std::size_t) {
    if (static_cast<int>(step) == kill_step.load()) {
        ::raise(SIGKILL);
    }
}

TEST_F(TexturePack, AKilledPreparationLeavesNothingOrTheVerifiedArchive) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "a forked child of a threaded process: the kills need no ThreadSanitizer";
#endif
    // Done before the fork, so the ROM, the walk and the identity are already in memory for every
    // child.
    const Bytes archive = written(open_identity());
    ReleaseIdentity release = open_identity();
    release.archive_size = archive.size();
    release.archive_xxh3 = xxh3(archive);
    struct Moment {
        const char* label;
        std::size_t progress; // kill at this progress count (0: not by progress)
        int step;             // or at this step of the atomic writer (-1: none)
    };
    // The first two kills come from the progress callback, the last two from the atomic writer's
    // observer. The total is the writer's last report, and "synced" is the step just before the
    // rename.
    const Moment moments[] = {{"during the walk", 64, -1},
                              {"at the read-back", release.texture_count, -1},
                              {"before the rename", 0, static_cast<int>(jorvo::files::detail::WriteStep::synced)},
                              {"after the rename", 0, static_cast<int>(jorvo::files::detail::WriteStep::renamed)}};
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        // A new folder for each moment, so nothing left by one kill can help or hinder the next.
        const jorvo_test::TempFolder app("jorvo_texture_kill");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child after the fork; the parent's copy stays at -1, which matches no
            // step.
            kill_step = moment.step;
            jorvo::files::detail::set_step_observer(kill_at);
            // Nothing may leave this block: an exception would carry the child on into the
            // parent's test code. _exit also skips the exit handlers and static destructors that
            // belong to the parent.
            try {
                jorvo::textures::prepare_pack(
                    demo_rom(), app.path(),
                    [&](std::size_t n) {
                        // The test for 0 is needed because the preparation opens with a report of
                        // 0. Without it, the two moments meant for the writer's steps would
                        // already end there.
                        if (moment.progress != 0 && n == moment.progress) {
                            ::raise(SIGKILL);
                        }
                    },
                    {}, {}, release);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit code 2 means the preparation threw and 0 means it finished unharmed. Either one
        // fails here, since the chosen moment was then not reached.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const fs::path path = jorvo::textures::pack_path(app.path());
        if (fs::exists(path)) {
            EXPECT_EQ(jorvo_test::read_bytes(path), archive);
        }
        const fs::path receipt = jorvo::textures::pack_receipt_path(app.path());
        if (fs::exists(receipt)) {
            // The identity is computed anew from the file as it now stands, so a receipt that
            // names any other file fails.
            const std::string identity = jorvo::textures::pack_file_identity(path, release);
            EXPECT_EQ(jorvo_test::read_bytes(receipt), Bytes(identity.begin(), identity.end()));
        }
        // Whatever the kill left behind, the next preparation has to succeed without any cleaning
        // up.
        EXPECT_EQ(jorvo::textures::prepare_pack(demo_rom(), app.path(), {}, {}, {}, release), path);
        EXPECT_EQ(jorvo_test::read_bytes(path), archive);
        EXPECT_EQ(jorvo::textures::installed_pack(app.path(), release), path);
    }
}

// ---------------------------------------------------------------- storage

struct Storage : ::testing::Test {
    // Members are initialised in the order they are declared, so the folder must stay first: base
    // is built from it, and textures from base.
    jorvo_test::TempFolder folder{"jorvo_texture_storage"};
    fs::path base = folder / "app";
    fs::path textures = base / "cache" / "textures";
    // The 8 is the length of "archive!". Its hash is filled in by SetUp.
    ReleaseIdentity release{1, 1, 8, 0};
    void SetUp() override {
        fs::create_directories(textures);
        release.archive_xxh3 = XXH3_64bits("archive!", 8);
    }
    // Replaces the current archive. "archive!" is the released content, "ARCHIVE!" has the right
    // length but another hash, and "archive" and "archive!!" miss the length by one.
    void archive(const std::string& text) {
        jorvo_test::write_bytes(textures / "coordinate-v5.xpk", Bytes(text.begin(), text.end()));
    }
};

TEST_F(Storage, ALinkInPlaceOfAnyPathIsRefused) {
    const fs::path targets[] = {base / "cache", textures, textures / "coordinate-v5.xpk",
                                textures / "coordinate-v4.xpk", textures / "coordinate-v5.installed"};
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        jorvo_test::TempFolder other("jorvo_texture_link");
        const fs::path app = other / "app";
        fs::create_directories(app / "cache" / "textures");
        // Moves the target into this round's own tree: base/cache/textures becomes
        // app/cache/textures.
        const fs::path path = app / fs::relative(target, base);
        // A link cannot be created over an existing entry. The folders exist by now; for the file
        // names there is nothing to remove.
        fs::remove_all(path);
        // The link leads to a folder that exists, so it is refused for being a link and not for
        // leading nowhere.
        fs::create_directory_symlink(other.path(), path);
        const std::string removal = jorvo_test::runtime_error_of([&] { jorvo::textures::remove_pack_cache(app); });
        // Which message appears depends on the check that meets the link first, so either is
        // accepted.
        EXPECT_TRUE(removal.find("must not be a symbolic link") != std::string::npos ||
                    removal == "Enhanced texture storage must contain regular files and directories, not links")
            << removal;
        // Removal reports a link by throwing, while discovery merely finds no pack.
        EXPECT_TRUE(jorvo::textures::installed_pack(app, release).empty());
    }
    // The legacy folder.
    fs::create_directory_symlink(folder.path(), base / "cache" / "textures-coordinate-v1");
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::remove_pack_cache(base); }),
              "Legacy texture storage must not be a symbolic link");
}

TEST_F(Storage, DiscoveryByLengthReceiptAndFullHash) {
    EXPECT_FALSE(jorvo::textures::has_pack_cache(base));
    jorvo_test::write_bytes(textures / "coordinate-v2.xpk", Bytes{1});
    // An older generation counts as something to remove, yet it is not a pack that can be used.
    EXPECT_TRUE(jorvo::textures::has_pack_cache(base));
    EXPECT_FALSE(jorvo::textures::has_prepared_pack(base, release));

    // Any other length: not read, no progress.
    archive("archive");
    int calls = 0;
    EXPECT_TRUE(jorvo::textures::find_prepared_pack(
                    base, {}, [&](std::size_t, std::size_t) { ++calls; }, release)
                    .empty());
    EXPECT_EQ(calls, 0);
    // Right length, wrong content: hashed, nothing recorded.
    archive("ARCHIVE!");
    // True although the content is wrong: this query goes by the length and does not hash. Only
    // find_prepared_pack below proves the content.
    EXPECT_TRUE(jorvo::textures::has_prepared_pack(base, release));
    EXPECT_TRUE(jorvo::textures::find_prepared_pack(
                    base, {}, [&](std::size_t, std::size_t) { ++calls; }, release)
                    .empty());
    EXPECT_GT(calls, 0);
    // A receipt written here would let installed_pack accept the wrong bytes later without hashing
    // them.
    EXPECT_FALSE(fs::exists(textures / "coordinate-v5.installed"));
    // The released bytes: proven, recorded, then found by the receipt.
    archive("archive!");
    EXPECT_EQ(jorvo::textures::find_prepared_pack(base, {}, {}, release), textures / "coordinate-v5.xpk");
    EXPECT_EQ(jorvo::textures::installed_pack(base, release), textures / "coordinate-v5.xpk");
    const std::string identity = jorvo::textures::pack_file_identity(textures / "coordinate-v5.xpk", release);
    EXPECT_EQ(jorvo_test::read_bytes(textures / "coordinate-v5.installed"), Bytes(identity.begin(), identity.end()));
    // Compares the identity up to the end of its "posix" line. What follows belongs to the
    // individual file and changes from run to run.
    EXPECT_EQ(identity.substr(0, identity.find('\n', identity.find("posix"))),
              "JORVO textures v5 receipt 1\n8\n" + std::to_string(release.archive_xxh3) + "\nposix");
}

TEST_F(Storage, ReceiptsMatchOnlyTheFileTheyName) {
    archive("archive!");
    const fs::path receipt = textures / "coordinate-v5.installed";
    const std::string identity = jorvo::textures::pack_file_identity(textures / "coordinate-v5.xpk", release);
    jorvo::textures::record_pack_installation(base, identity, release);
    EXPECT_FALSE(jorvo::textures::installed_pack(base, release).empty());
    struct Row {
        const char* label;
        Bytes receipt;
    };
    // Each row is wrong by its length, one byte over and one byte under included, so the receipt
    // must match as a whole and not by its beginning.
    const Row rows[] = {{"one extra byte",
                         [&] {
                             Bytes b(identity.begin(), identity.end());
                             b.push_back('\n');
                             return b;
                         }()},
                        {"512 bytes", Bytes(512, 'x')},
                        {"one byte less", Bytes(identity.begin(), identity.end() - 1)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        jorvo_test::write_bytes(receipt, row.receipt);
        EXPECT_TRUE(jorvo::textures::installed_pack(base, release).empty());
    }
    // Restores a good receipt, and the next line confirms it, so the failure after the touch can
    // only come from the touch.
    jorvo::textures::record_pack_installation(base, identity, release);
    ASSERT_FALSE(jorvo::textures::installed_pack(base, release).empty());
    // Touched: another modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    // UTIME_OMIT leaves the access time alone; only the modification time becomes 12345 seconds.
    // Content and length are unchanged, yet the receipt no longer fits.
    ASSERT_EQ(::utimensat(AT_FDCWD, (textures / "coordinate-v5.xpk").c_str(), times, 0), 0);
    EXPECT_TRUE(jorvo::textures::installed_pack(base, release).empty());
    // The identity was taken before the touch. Recording compares it with the file as it is now,
    // so a file changed between hashing and recording gets no receipt.
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::record_pack_installation(base, identity, release); }),
              "Enhanced texture archive changed during verification; retry with an unchanged file");
    // Another size: no identity at all.
    archive("archive!!");
    // Nine bytes against the eight of the release.
    EXPECT_TRUE(jorvo::textures::pack_file_identity(textures / "coordinate-v5.xpk", release).empty());
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::record_pack_installation(base, "", release); }),
              "Enhanced texture archive changed during verification; retry with an unchanged file");
}

TEST_F(Storage, DigestsReportEachWholePercentOnce) {
    const fs::path file = folder / "data.bin";
    jorvo_test::write_bytes(file, Bytes(300'000, 7));
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const auto [size, digest] = jorvo::textures::digest_file(
        file, {}, [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
    EXPECT_EQ(size, 300'000u);
    EXPECT_EQ(digest, jorvo_test::xxhsum_h3(Bytes(300'000, 7)));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (std::pair<std::size_t, std::size_t>{0, 300'000}));
    EXPECT_EQ(calls.back().first, 300'000u);
    std::set<std::size_t> percents;
    // Starts at 1 to leave out the opening report of 0. One percent is 3000 bytes, so two reports
    // within the same 3000 would give the same number, and the second insert would fail.
    for (std::size_t k = 1; k < calls.size(); ++k) {
        EXPECT_TRUE(percents.insert(calls[k].first * 100 / 300'000).second) << "a percentage repeated";
    }
    // An empty file: one call with (0, 0).
    jorvo_test::write_bytes(folder / "empty.bin", Bytes{});
    calls.clear();
    const auto empty = jorvo::textures::digest_file(
        folder / "empty.bin", {}, [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
    EXPECT_EQ(empty.first, 0u);
    EXPECT_EQ(empty.second, XXH3_64bits(nullptr, 0));
    // A callback that works out a percentage has to allow for a total of 0.
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    // A stop during the digest.
    std::stop_source stop;
    EXPECT_THROW(jorvo::textures::digest_file(file, stop.get_token(),
                                              [&](std::size_t done, std::size_t) {
                                                  // The token is still clear when the digest starts
                                                  // and is set only once some bytes are done, so the
                                                  // digest must look at it again while it works.
                                                  if (done > 0) {
                                                      stop.request_stop();
                                                  }
                                              }),
                 jorvo::textures::PreparationCancelled);
}

TEST_F(Storage, RemovalTakesOnlyTheLegacyFilesOfTheirOwnKey) {
    archive("archive!");
    // A later generation than the current one; removal is expected to take it as well.
    jorvo_test::write_bytes(textures / "coordinate-v6.xpk", Bytes{6});
    const fs::path legacy = base / "cache" / "textures-coordinate-v1";
    fs::create_directories(legacy);
    // Writes an 8-byte signature, the key with its lowest byte first, and then zeros up to `size`.
    // A size below 16 cuts into the key: 15 drops its last byte.
    const auto legacy_file = [&](const std::string& name, std::uint64_t key, const char* signature, std::size_t size) {
        Bytes b(signature, signature + 8);
        for (int i = 0; i < 8; ++i) {
            b.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
        }
        b.resize(size, 0);
        jorvo_test::write_bytes(legacy / name, b);
    };
    const char sig[] = {'J', 'O', 'R', 'V', 'O', 'T', 'X', 1};
    // Differs from the accepted signature only in its last byte.
    const char other[] = {'J', 'O', 'R', 'V', 'O', 'T', 'X', 2};
    // A file is removed when its name is the key inside it as 16 lower-case hex digits, behind the
    // right signature. Each of the four files after this one breaks a single condition.
    legacy_file("00000000000000ab.jvt", 0xAB, sig, 20);   // its own key: removed
    legacy_file("00000000000000cd.jvt", 0xAB, sig, 20);   // another key: stays
    legacy_file("00000000000000AB.jvt", 0xAB, sig, 20);   // upper case: stays
    legacy_file("00000000000000ef.jvt", 0xEF, sig, 15);   // 15 bytes: stays
    legacy_file("0000000000000012.jvt", 0x12, other, 20); // another signature: stays
    jorvo::textures::remove_pack_cache(base);
    EXPECT_FALSE(fs::exists(textures / "coordinate-v5.xpk"));
    EXPECT_FALSE(fs::exists(textures / "coordinate-v6.xpk"));
    EXPECT_FALSE(fs::exists(legacy / "00000000000000ab.jvt"));
    for (const char* name :
         {"00000000000000cd.jvt", "00000000000000AB.jvt", "00000000000000ef.jvt", "0000000000000012.jvt"}) {
        // The folder has to survive along with these files, as removal does not take what it does
        // not recognise.
        EXPECT_TRUE(fs::exists(legacy / name)) << name;
    }
    for (const char* name :
         {"00000000000000cd.jvt", "00000000000000AB.jvt", "00000000000000ef.jvt", "0000000000000012.jvt"}) {
        fs::remove(legacy / name);
    }
    // 16 bytes, signature and key with nothing behind them, are the shortest file that still
    // counts as legacy; the 15-byte one above did not.
    legacy_file("00000000000000ab.jvt", 0xAB, sig, 16);
    jorvo::textures::remove_pack_cache(base);
    EXPECT_FALSE(fs::exists(legacy)) << "an emptied folder goes";
    // With nothing left to remove, the call must still return normally; an exception would fail
    // the test.
    jorvo::textures::remove_pack_cache(base);
}

} // namespace
