// Mod containers: zip archives (on disk and in memory) made by Python's
// zipfile and listed by unzip, and folders, read through the mod file
// handles and the zip reader beneath them.
#include "libtolvak/mods/file_handle.hpp"

#include <string>
#include <vector>

#include <unistd.h>

#include "mod_test_support.hpp"

namespace {

using tolvak::ZipReader;
using tolvak::mods::LooseModFileHandle;
using tolvak::mods::ModOpenError;
using tolvak::mods::ZipModFileHandle;
using namespace mod_test;

class ModContainers : public ::testing::Test {
protected:
    jorvo_test::TempFolder temp{"jorvo_containers"};
    fs::path dir = fs::canonical(temp.path());
};

// Every name unzip lists is what the reader lists, in the same order, and
// each can be found again by its exact name.
void expect_same_listing(const fs::path& archive) {
    ModOpenError error = ModOpenError::Good;
    ZipModFileHandle handle(archive, error);
    ASSERT_EQ(error, ModOpenError::Good);
    // unzip serves as an independent reference: the names come from another program and not from
    // the reader under test.
    const std::vector<std::string> names = unzip_names(archive);
    ASSERT_EQ(handle.reader().entry_count(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(handle.reader().entry_name(i), names[i]);
        // With false the case must match. Expecting exactly i also requires that no name occurs
        // twice in the archive, or the later one would be found at the earlier index.
        EXPECT_EQ(handle.reader().locate(names[i], false), i);
    }
    // One past the last index yields no name instead of an error.
    EXPECT_FALSE(handle.reader().entry_name(names.size()).has_value());
}

// One file asked of a container, and what it must answer.
struct ReadCase {
    const char* name;
    bool exists;
    // Empty when exists is false, since the bytes are compared in either case.
    std::string bytes;
};

void expect_reads(tolvak::mods::ModFileHandle& handle, const std::vector<ReadCase>& rows) {
    for (const ReadCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of the expected answer, so a read_file that never sets the flag
        // fails the row.
        bool exists = !row.exists;
        const std::vector<char> bytes = handle.read_file(row.name, exists);
        EXPECT_EQ(exists, row.exists);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.bytes);
        // Both ways of asking must agree here. They differ for damaged entries, which is why
        // DamagedOrOversizedEntriesReadAsAbsent does its own checks.
        EXPECT_EQ(handle.file_exists(row.name), row.exists);
    }
}

TEST_F(ModContainers, ZipEntriesAreFoundByExactName) {
    const std::string manifest = R"({"id": "m"})";
    const std::string large(70000, 'x'); // more than one piece of extraction
    const fs::path archive = dir / "mod.tkm";
    // A third value of true stores the entry deflated. The names pair up lookalikes: two that
    // differ only in case, a nested one, a folder entry, and paths that a file system would
    // resolve but an archive lookup must not.
    make_zip(archive, {{"mod.json", manifest},
                       {"thumb.png", "PNG bytes", true},
                       {"big.bin", large, true},
                       {"empty.bin", ""},
                       {"MOD.JSON", "upper"},
                       {"sub/mod.json", "nested"},
                       {"sub/", ""},
                       {"../x", "up"},
                       {"/abs", "absolute"}});
    expect_same_listing(archive);

    // Starts as a failure, so the Good asserted below must have been written by the constructor.
    ModOpenError error = ModOpenError::InvalidZipFile;
    ZipModFileHandle handle(archive, error);
    ASSERT_EQ(error, ModOpenError::Good);
    // Names are compared as stored, without resolving paths: "../x" is found but "x" is not, and
    // "sub/" is found but "sub" is not. A folder entry counts as an existing empty file here,
    // unlike a real folder in LooseModFileHandle.
    expect_reads(handle, {
                             {"mod.json", true, manifest},
                             {"thumb.png", true, "PNG bytes"},
                             {"big.bin", true, large},
                             {"empty.bin", true, ""},
                             {"MOD.JSON", true, "upper"},
                             {"Mod.json", false, ""},
                             {"sub/mod.json", true, "nested"},
                             {"sub", false, ""},
                             {"sub/", true, ""},
                             {"thumb.dds", false, ""},
                             {"../x", true, "up"},
                             {"x", false, ""},
                             {"/abs", true, "absolute"},
                             {"abs", false, ""},
                         });
    // Ignoring case, both mod.json and MOD.JSON match; the answer must be the one stored first.
    EXPECT_EQ(handle.reader().locate("Mod.Json", true), handle.reader().locate("mod.json", false));
}

TEST_F(ModContainers, ManifestOnlyAtTheRootInExactCase) {
    // The folder row is stored as "mod.json/" with its slash, so it is a different name and does
    // not count as a manifest.
    const struct {
        const char* label;
        std::vector<ZipEntry> entries;
        bool has_manifest;
    } rows[] = {
        {"upper case only", {{"MOD.JSON", "{}"}}, false},
        {"in a folder only", {{"sub/mod.json", "{}"}}, false},
        {"a folder named mod.json", {{"mod.json/", ""}}, false},
        {"at the root, deflated", {{"mod.json", "{}", true}}, true},
        {"no manifest at all", {{"readme.txt", "hi"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path archive = dir / (std::string(row.label) + ".tkm");
        make_zip(archive, row.entries);
        ModOpenError error = ModOpenError::InvalidZipFile;
        ZipModFileHandle handle(archive, error);
        // Opening judges only the container. Whether a manifest is there is left to whoever asks
        // file_exists afterwards.
        EXPECT_EQ(error, ModOpenError::Good) << "a zip without a manifest still opens";
        EXPECT_EQ(handle.file_exists("mod.json"), row.has_manifest);
    }
}

TEST_F(ModContainers, ContainersThatCannotBeRead) {
    make_zip(dir / "whole.zip", {{"mod.json", std::string(3000, 'm'), true}, {"b.bin", "bbbb"}});
    const std::vector<char> whole = read_bytes(dir / "whole.zip");
    // A zip keeps its directory at the end, so the first half has lost it and cannot be listed,
    // even though its first entry may begin intact.
    write_text(dir / "truncated.tkm", std::string(whole.begin(), whole.begin() + whole.size() / 2));
    write_text(dir / "text.tkm", "this is not a zip archive\n");
    write_text(dir / "empty.tkm", "");
    fs::create_directory(dir / "folder.tkm");
    write_text(dir / "unreadable.tkm", "x");
    fs::permissions(dir / "unreadable.tkm", fs::perms::none);
    const bool root = ::geteuid() == 0; // permissions do not stop root

    // Two kinds of failure: a file that cannot be opened at all gives ErrorReadingModFiles, while
    // one that opens but is no archive gives InvalidZipFile. A folder falls under the second. As
    // root the unreadable file opens too, and its single "x" is then judged as a bad zip.
    const struct {
        const char* name;
        ModOpenError error;
    } rows[] = {
        {"missing.tkm", ModOpenError::ErrorReadingModFiles},
        {"truncated.tkm", ModOpenError::InvalidZipFile},
        {"text.tkm", ModOpenError::InvalidZipFile},
        {"empty.tkm", ModOpenError::InvalidZipFile},
        {"folder.tkm", ModOpenError::InvalidZipFile},
        {"unreadable.tkm", root ? ModOpenError::InvalidZipFile : ModOpenError::ErrorReadingModFiles},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as Good, so each row shows that the constructor reported the failure itself.
        ModOpenError error = ModOpenError::Good;
        ZipModFileHandle handle(dir / row.name, error);
        EXPECT_EQ(error, row.error);
        // A failed handle answers like an empty archive and is safe to destroy.
        bool exists = true;
        EXPECT_TRUE(handle.read_file("mod.json", exists).empty());
        EXPECT_FALSE(exists);
        EXPECT_EQ(handle.reader().entry_count(), 0u);
    }
    fs::permissions(dir / "unreadable.tkm", fs::perms::owner_all);
}

TEST_F(ModContainers, DamagedOrOversizedEntriesReadAsAbsent) {
    const std::string data(4096, 'd');
    // The damage is passed to make_zip, which applies it to data.bin. The real size is 4096, so
    // 100 claims too little and 5000 too much, while 1u << 30 is 1073741824 bytes, past the limit
    // for one entry.
    const struct {
        const char* label;
        nlohmann::json damage;
    } rows[] = {
        {"checksum wrong", {{"corrupt", "data.bin"}}},
        {"directory claims more than the cap", {{"directory_size", {{"name", "data.bin"}, {"size", 1u << 30}}}}},
        {"directory claims fewer bytes", {{"directory_size", {{"name", "data.bin"}, {"size", 100}}}}},
        {"directory claims more bytes", {{"directory_size", {{"name", "data.bin"}, {"size", 5000}}}}},
    };
    // Stored and deflated entries are both tried, since their bytes are obtained differently and
    // each must notice the damage.
    for (const bool deflated : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.label) + (deflated ? ", deflated" : ", stored"));
            const fs::path archive = dir / "damaged.tkm";
            make_zip(archive, {{"mod.json", "{}"}, {"data.bin", data, deflated}}, row.damage);
            ModOpenError error = ModOpenError::InvalidZipFile;
            ZipModFileHandle handle(archive, error);
            // The archive still opens, because the contents of an entry are checked only when it
            // is read.
            ASSERT_EQ(error, ModOpenError::Good);
            bool exists = true;
            EXPECT_TRUE(handle.read_file("data.bin", exists).empty());
            EXPECT_FALSE(exists);
            // file_exists looks only at the directory, so a true answer does not promise that
            // read_file will succeed. Callers have to check the flag that read_file sets.
            EXPECT_TRUE(handle.file_exists("data.bin")) << "present in the directory all the same";
            handle.read_file("mod.json", exists);
            EXPECT_TRUE(exists) << "the other entries stay readable";
        }
    }
}

TEST_F(ModContainers, ZipInMemoryIsReadInPlace) {
    make_zip(dir / "memory.zip", {{"mod.json", "{\"a\": 1}", true}, {"patch.bps", "BPS1"}});
    const std::vector<char> file = read_bytes(dir / "memory.zip");
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    ModOpenError error = ModOpenError::InvalidZipFile;
    // A span owns nothing: bytes is declared before handle and therefore outlives it.
    ZipModFileHandle handle(std::span<const std::uint8_t>(bytes), error);
    ASSERT_EQ(error, ModOpenError::Good);
    bool exists = false;
    const std::vector<char> manifest = handle.read_file("mod.json", exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()), "{\"a\": 1}");
    EXPECT_TRUE(handle.file_exists("patch.bps"));

    const std::string junk = "not a zip";
    const std::vector<std::uint8_t> not_zip(junk.begin(), junk.end());
    // The last buffer lacks its final 30 bytes. The record that ends a zip takes 22 bytes when it
    // has no comment, so it is gone completely and the directory cannot be found.
    for (const std::vector<std::uint8_t>& other :
         {not_zip, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 30)}) {
        ModOpenError other_error = ModOpenError::Good;
        ZipModFileHandle other_handle(std::span<const std::uint8_t>(other), other_error);
        EXPECT_EQ(other_error, ModOpenError::InvalidZipFile);
    }
}

TEST_F(ModContainers, ExtractionHandsOverEveryByteOnce) {
    std::string data;
    // The letters run a, h, o, v, c and so on, repeating after 26. A lost or doubled piece changes
    // the length, and the comparison of the whole text also catches pieces in the wrong order.
    for (int i = 0; i < 200000; ++i) {
        data += static_cast<char>('a' + (i * 7) % 26);
    }
    make_zip(dir / "stream.zip", {{"pack.xpk", data, true}});
    ZipReader::OpenResult result = ZipReader::OpenResult::NotZip;
    const ZipReader reader(dir / "stream.zip", result);
    ASSERT_EQ(result, ZipReader::OpenResult::Good);
    std::string received;
    // The sink gets the data in pieces that are valid to append in turn; returning true asks for
    // the next one.
    EXPECT_TRUE(reader.extract(0, [&](std::span<const std::uint8_t> piece) {
        received.append(piece.begin(), piece.end());
        return true;
    }));
    EXPECT_EQ(received, data);
    EXPECT_EQ(reader.entry_size(0), data.size());
    int calls = 0;
    // Returns true for the first piece and false for the second. This relies on the 200000 bytes
    // arriving in more than one piece; with a single piece the sink would never refuse.
    EXPECT_FALSE(reader.extract(0, [&](std::span<const std::uint8_t>) { return ++calls < 2; }))
        << "a sink that stops makes the extraction fail";
    // The archive has one entry, so index 1 is past the end and must fail instead of reading
    // anything.
    EXPECT_FALSE(reader.extract(1, [](std::span<const std::uint8_t>) { return true; }));
}

TEST_F(ModContainers, FolderFilesAreRegularFilesOnly) {
    const fs::path mod = dir / "loose";
    // Creates a folder with the manifest's name, which must not pass for the file.
    fs::create_directories(mod / "mod.json");
    write_text(mod / "thumb.png", "png");
    write_text(mod / "empty.bin", "");
    fs::create_symlink(mod / "thumb.png", mod / "link.png");
    // The target does not exist, so following the link finds nothing and the name must read as
    // absent. link.png above leads to a real file and reads as that file.
    fs::create_symlink(mod / "missing", mod / "dangling.png");

    ModOpenError error = ModOpenError::InvalidZipFile;
    LooseModFileHandle handle(mod, error);
    EXPECT_EQ(error, ModOpenError::Good);
    expect_reads(handle, {
                             {"mod.json", false, ""}, // a folder of that name
                             {"thumb.png", true, "png"},
                             {"empty.bin", true, ""},
                             {"link.png", true, "png"}, // a link to a regular file
                             {"dangling.png", false, ""},
                             {"thumb.dds", false, ""},
                         });
}

} // namespace
