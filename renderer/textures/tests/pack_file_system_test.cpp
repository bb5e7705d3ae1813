// Texture packs as folders and zip archives: what each lists, finds and
// reads, and that neither reaches outside the pack.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <unistd.h>

#include <zstd.h>

#include "pack_test_support.hpp"
#include "xelu/textures/file_system_directory.hpp"
#include "xelu/textures/file_system_zip.hpp"

using XELU::FileSystem;
using XELU::FileSystemDirectory;
using XELU::FileSystemZip;
using namespace packs_test;
namespace fs = std::filesystem;

namespace {

// A multiset keeps repeated names, so a file listed twice differs from one listed once. The walk
// ends when the iterator compares equal to end.
std::multiset<std::string> listing(const FileSystem& fileSystem) {
    std::multiset<std::string> names;
    const XELU::FileSystemIterator end = fileSystem.end();
    for (XELU::FileSystemIterator it = fileSystem.begin(); !it->compare(end.get()); it->increment()) {
        names.insert(it->value());
    }
    return names;
}

// Turns a failed load into a marker text, so failures and contents can stand in the same table of
// expected strings. A file that is empty but readable gives "" instead.
std::string loaded(const FileSystem& fileSystem, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!fileSystem.load(path, bytes)) {
        return "<failed>";
    }
    return std::string(bytes.begin(), bytes.end());
}

// The archives are written once per test program by the fixture script.
class ZipPack : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share these archives and must not
    // change them.
    static void SetUpTestSuite() {
        folder = new TempDir();
        payload.resize(70000);
        // A fixed starting value makes the payload the same in each run. The state advances for
        // the repeated bytes as well.
        uint32_t state = 12345;
        for (size_t i = 0; i < payload.size(); i++) {
            state = state * 1103515245u + 12345u;
            // Runs of repeated bytes so that compression has work to do.
            payload[i] = uint8_t((i / 7) % 3 == 0 ? 'a' : (state >> 24));
        }
        // The buffer first gets the largest size a frame could need, and is then cut to the length
        // that ZSTD_compress returns.
        std::vector<uint8_t> frame(ZSTD_compressBound(payload.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3));
        writeBytes(*folder / "payload.bin", payload);
        writeBytes(*folder / "payload.zst", frame);
        // The script is given the folder with both payload files in it. The tests then open
        // methods.xpk and handmade.xpk from there.
        ASSERT_EQ(run(std::string(JORVO_TEST_PYTHON) + " " + XELU_TEST_ARCHIVE_MAKER + " " + quoted(folder->path())),
                  0);
    }

    // Held by pointer so that it ends with the suite and not at program exit.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    static std::string payloadText() { return std::string(payload.begin(), payload.end()); }

    static TempDir* folder;
    static std::vector<uint8_t> payload;
};

TempDir* ZipPack::folder = nullptr;
std::vector<uint8_t> ZipPack::payload;

TEST_F(ZipPack, ListsServableFilesByForwardSlashedNameInsideThePack) {
    // An empty base folder makes the whole archive the pack.
    const auto zip = FileSystemZip::create(*folder / "methods.xpk", "");
    ASSERT_NE(zip, nullptr);
    // Not listed: other methods (LZMA 14, bzip2 12), directory entries by
    // trailing slash or by attribute, names that climb out of the pack.
    const std::multiset<std::string> expected = {"stored.bin",   "deflated.bin",   "Textures/image.png",
                                                 "dup.txt",      "pack/xelu.json", "pack/sub/b.png",
                                                 "packfile.png", "other/a.png"};
    // The comparison counts repeats too, so "dup.txt" must come out once even though the archive
    // has more than one entry of that name.
    EXPECT_EQ(listing(*zip), expected);
    // Besides the unlisted entries this tries other spellings of listed ones: different case, a
    // backslash and a leading "./". Names have to match exactly.
    for (const char* absent : {"lzma.bin", "bzip2.bin", "folder", "folder/", "marked-directory", "../evil.png",
                               "/absolute.png", "a/../../climb.png", "pack/../escape.png", "../back.png",
                               "..\\back.png", "textures/image.png", "Textures\\image.png", "./stored.bin"}) {
        EXPECT_FALSE(zip->exists(absent)) << absent;
        EXPECT_EQ(zip->getSize(absent), 0u) << absent;
    }
    // The path comes back unchanged. An archive looks names up as they are written and does not
    // resolve dots.
    EXPECT_EQ(zip->makeCanonical("a/../b.png"), "a/../b.png");
}

TEST_F(ZipPack, ReadsEveryMethodAndChecksItsCrc) {
    const auto methods = FileSystemZip::create(*folder / "methods.xpk", "");
    const auto handmade = FileSystemZip::create(*folder / "handmade.xpk", "");
    ASSERT_NE(methods, nullptr);
    ASSERT_NE(handmade, nullptr);
    // Borrows the archives, which are owned by the two pointers above.
    struct Case {
        const FileSystem* zip;
        const char* name;
        std::string expected;
    } cases[] = {
        {methods.get(), "stored.bin", payloadText()},
        {methods.get(), "deflated.bin", payloadText()},
        {methods.get(), "Textures/image.png", "image bytes"},
        {methods.get(), "dup.txt", "second"}, // the later entry of a name wins
        {methods.get(), "pack/xelu.json", "{}"},
        {handmade.get(), "zstd.bin", payloadText()},
        {handmade.get(), "zip64.bin", payloadText()},
        {handmade.get(), "mismatch.bin", "<failed>"}, // stored with differing sizes
        {handmade.get(), "corrupt.bin", "<failed>"},  // CRC mismatch
        {handmade.get(), "no-local-header.bin", "<failed>"},
        {handmade.get(), "missing.bin", "<failed>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loaded(*c.zip, c.name), c.expected) << c.name;
    }
    // The size has to be right as well as the contents for an entry with 64-bit size fields.
    EXPECT_EQ(handmade->getSize("zip64.bin"), payload.size());
}

TEST_F(ZipPack, DestinationSizeBoundsTheRead) {
    const auto zip = FileSystemZip::create(*folder / "methods.xpk", "");
    ASSERT_NE(zip, nullptr);
    for (const char* name : {"stored.bin", "deflated.bin"}) {
        // Sixteen bytes more than the entry needs, filled with a marker so that writing past its
        // end can be seen.
        std::vector<uint8_t> buffer(payload.size() + 16, 0xEE);
        // One byte too few must fail and not deliver a shortened file. A larger buffer is
        // accepted, so for an archive the size is an upper bound.
        EXPECT_FALSE(zip->load(name, buffer.data(), payload.size() - 1)) << name;
        ASSERT_TRUE(zip->load(name, buffer.data(), buffer.size())) << name;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin())) << name;
        EXPECT_EQ(std::count(buffer.begin() + payload.size(), buffer.end(), 0xEE), 16) << name;
    }
}

// Declared sizes the stored bytes cannot produce (beyond the cap or under
// it) give no size, and nothing is set aside for them.
TEST_F(ZipPack, DeclaredSizesBeyondTheCapAreRefusedBeforeAllocating) {
    const auto zip = FileSystemZip::create(*folder / "handmade.xpk", "");
    ASSERT_NE(zip, nullptr);
    for (const char* name : {"huge.bin", "huge64.bin", "bomb.bin", "short-stored.bin", "zstd-overstated.bin"}) {
        // The entry is still found, so a size of 0 does not mean that the file is absent.
        EXPECT_TRUE(zip->exists(name)) << name;
        EXPECT_EQ(zip->getSize(name), 0u) << name;
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(zip->load(name, bytes)) << name;
        // No capacity shows that the vector was not grown at all, not merely cleared after the
        // failure.
        EXPECT_EQ(bytes.capacity(), 0u) << name;
        // A caller that brings its own buffer must be refused too, since this call does not depend
        // on getSize being asked first.
        std::vector<uint8_t> large(1 << 16);
        EXPECT_FALSE(zip->load(name, large.data(), large.size())) << name;
    }
}

TEST_F(ZipPack, ThreadsReadOneArchiveAtOnce) {
    const auto zip = FileSystemZip::create(*folder / "handmade.xpk", "");
    const auto methods = FileSystemZip::create(*folder / "methods.xpk", "");
    ASSERT_NE(zip, nullptr);
    ASSERT_NE(methods, nullptr);
    // The threads just count successes, and the one check is made after they have ended.
    std::atomic<int> good{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 8; i++) {
                // Threads next to each other in number use different archives at the same step,
                // and each thread alternates. Both archives thus have several readers, through
                // zstd in one and deflate in the other.
                const FileSystem& source = ((t + i) % 2 == 0) ? *zip : *methods;
                const char* name = ((t + i) % 2 == 0) ? "zstd.bin" : "deflated.bin";
                std::vector<uint8_t> bytes;
                good += (source.load(name, bytes) && bytes == payload && source.exists(name)) ? 1 : 0;
            }
        });
    }
    for (std::thread& reader : readers) {
        // Joining first makes the count final: 4 threads of 8 reads give 32.
        reader.join();
    }
    EXPECT_EQ(good.load(), 32);
}

TEST_F(ZipPack, BaseFolderBecomesTheRoot) {
    const auto zip = FileSystemZip::create(*folder / "methods.xpk", "pack");
    ASSERT_NE(zip, nullptr);
    // Names lose the "pack/" prefix and files outside that folder disappear.
    EXPECT_EQ(listing(*zip), (std::multiset<std::string>{"xelu.json", "sub/b.png"}));
    EXPECT_EQ(loaded(*zip, "xelu.json"), "{}");
    // "packfile.png" begins with the same letters but is not inside the folder. Cutting the prefix
    // without its slash would have exposed it as "file.png".
    EXPECT_FALSE(zip->exists("packfile.png"));
    EXPECT_FALSE(zip->exists("file.png"));
    // The entry "pack/../escape.png" would turn into this name once the prefix is removed, so it
    // must be dropped.
    EXPECT_FALSE(zip->exists("../escape.png"));
}

TEST_F(ZipPack, UnreadableArchivesGiveNoFileSystem) {
    writeText(*folder / "empty.xpk", "");
    writeText(*folder / "text.xpk", "this is no archive, only some words of text to look at.");
    std::string methods = readText(*folder / "methods.xpk");
    // Keeps the first half and the last 22 bytes, the length of a zip end record without a
    // comment. The end record can still be found, but the directory it points to is no longer
    // where it says.
    writeText(*folder / "truncated.xpk", methods.substr(0, methods.size() / 2) + methods.substr(methods.size() - 22));
    for (const char* name : {"empty.xpk", "text.xpk", "truncated.xpk", "missing.xpk"}) {
        EXPECT_EQ(FileSystemZip::create(*folder / name, ""), nullptr) << name;
        // The constructor gives an object even for a bad archive, and isOpen tells. create turns
        // that state into a null pointer.
        EXPECT_FALSE(FileSystemZip(*folder / name, "").isOpen()) << name;
    }
}

// A folder pack beside files it must not reach.
class FolderPack : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(outside / "secret.png", "secret");
        writeText(root / "a.png", "a image");
        writeText(root / "b.png", "b image");
        writeText(root / "sub/c.dds", "c image");
        // An empty folder, needed so that "a/../b.png" passes through something that exists. It
        // adds nothing to the listing.
        fs::create_directories(root / "a");
        fs::create_directories(elsewhere / "folder");
        writeText(elsewhere / "folder/d.png", "d image");
        // The four links cover a file inside the pack, a folder outside, a file outside and a
        // target that does not exist.
        fs::create_symlink(root / "sub/c.dds", root / "link-to-c.dds");
        fs::create_symlink(elsewhere / "folder", root / "linked-folder");
        fs::create_symlink(outside / "secret.png", root / "leak.png");
        fs::create_symlink(root / "missing.png", root / "dangling.png");
    }

    // Must be declared before the three paths, which are built from it in declaration order.
    TempDir top;
    fs::path root = top / "pack";
    // The parent of the pack, so "../secret.png" really leads to a file and a refusal is not due
    // to its absence.
    fs::path outside = top.path();
    fs::path elsewhere = top / "elsewhere";
};

TEST_F(FolderPack, ListsRegularFilesAndLinksToFilesInside) {
    FileSystemDirectory pack(root);
    // The link to c.dds counts as a file and is listed by where it leads, so
    // that path comes twice; a linked folder is not descended into; a link
    // out of the pack and a dangling link are not listed.
    const std::multiset<std::string> expected = {"a.png", "b.png", "sub/c.dds", "sub/c.dds"};
    EXPECT_EQ(listing(pack), expected);
}

TEST_F(FolderPack, QueriesAndReads) {
    FileSystemDirectory pack(root);
    EXPECT_TRUE(pack.exists("a.png"));
    // Folders count as existing, though the listing holds just files.
    EXPECT_TRUE(pack.exists("sub"));
    EXPECT_TRUE(pack.exists("link-to-c.dds"));
    EXPECT_FALSE(pack.exists(""));
    EXPECT_FALSE(pack.exists("none.png"));
    EXPECT_EQ(pack.getSize("a.png"), 7u);
    EXPECT_EQ(pack.getSize("none.png"), 0u);
    EXPECT_EQ(loaded(pack, "sub/c.dds"), "c image");

    uint8_t buffer[16] = {};
    EXPECT_TRUE(pack.load("a.png", buffer, 3)); // a longer file gives its first bytes
    EXPECT_EQ(std::string(buffer, buffer + 3), "a i");
    // Here the size is the exact number of bytes wanted: 16 from a 7-byte file fails. The zip pack
    // differs, as it accepts a larger buffer.
    EXPECT_FALSE(pack.load("a.png", buffer, sizeof(buffer)));
}

TEST_F(FolderPack, CanonicalFormsStayInsideTheRoot) {
    FileSystemDirectory pack(root);
    // An empty canonical form means refused, whether the target is missing or lies outside.
    struct Case {
        const char* path;
        const char* canonical;
    } cases[] = {
        {"a/../b.png", "b.png"}, // both exist
        {"none/../b.png", ""},   // the folder is missing
        {"a/../none.png", ""},   // the file is missing
        {"sub/./c.dds", "sub/c.dds"},
        {"link-to-c.dds", "sub/c.dds"},
        {"../secret.png", ""},       // out through dot-dot
        {"leak.png", ""},            // out through a link
        {"linked-folder/d.png", ""}, // out through a linked folder
        {"sub/../../secret.png", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack.makeCanonical(c.path), c.canonical) << c.path;
    }
}

TEST_F(FolderPack, PathsLeadingOutAreNeitherFoundNorRead) {
    FileSystemDirectory pack(root);
    // Joining an absolute path to a root with std::filesystem replaces the root, so this form
    // needs a check of its own.
    const std::string absolute = (outside / "secret.png").string();
    for (const std::string& path :
         {std::string("../secret.png"), std::string("leak.png"), std::string("linked-folder/d.png"),
          std::string("sub/../../secret.png"), absolute}) {
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
        EXPECT_EQ(loaded(pack, path), "<failed>") << path;
        // Exactly the length of "secret", so a read that got through would succeed and be noticed.
        uint8_t buffer[6];
        EXPECT_FALSE(pack.load(path, buffer, sizeof(buffer))) << path;
    }
}

// Links that lead round in a loop and names the system refuses as too long
// are skipped as other unreadable entries are: the listing goes on past them
// and queries about them find nothing.
TEST_F(FolderPack, LinkLoopsAndOverlongNamesAreSkipped) {
    // A link can be made before its target exists, which allows the two to point at each other.
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");
    FileSystemDirectory pack(root);
    const std::multiset<std::string> expected = {"a.png", "b.png", "sub/c.dds", "sub/c.dds"};
    EXPECT_EQ(listing(pack), expected);
    // The 5000 characters exceed what Linux accepts for a whole path, and 300 what common file
    // systems accept for one name. The messages print the length to stay readable.
    for (const std::string& path : {std::string("loop-a"), std::string("sub/../loop-b"), std::string(5000, 'n'),
                                    "sub/" + std::string(300, 'n') + ".png"}) {
        EXPECT_FALSE(pack.exists(path)) << path.size();
        EXPECT_EQ(pack.getSize(path), 0u) << path.size();
        EXPECT_EQ(loaded(pack, path), "<failed>") << path.size();
        EXPECT_EQ(pack.makeCanonical(path), "") << path.size();
    }
}

TEST_F(FolderPack, AnUnlistableRootRaisesTheHostError) {
    // Building the pack does not touch the missing folder in a way that throws. The error comes
    // when a listing starts, while a query simply finds nothing.
    FileSystemDirectory pack(top / "no-such-pack");
    EXPECT_THROW(pack.begin(), fs::filesystem_error);
    EXPECT_FALSE(pack.exists("a.png"));
}

} // namespace
