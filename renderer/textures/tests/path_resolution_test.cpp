// The replacement database's hash index, text forms, pack defaults and
// filters, and the matching of its records to the images of a pack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pack_test_support.hpp"
#include "xelu/textures/file_system_directory.hpp"
#include "xelu/textures/file_system_zip.hpp"
#include "xelu/textures/replacement_database.hpp"

using XELU::FileSystem;
using XELU::FileSystemDirectory;
using XELU::ReplacementAutoPath;
using XELU::ReplacementDatabase;
using XELU::ReplacementOperation;
using XELU::ReplacementOperationFilter;
using XELU::ReplacementResolvedPathMap;
using XELU::ReplacementShift;
using XELU::ReplacementShiftFilter;
using XELU::ReplacementTexture;
using namespace packs_test;

namespace {

// The text is read as strtoull does in base 16: leading blanks and an optional 0x are skipped,
// reading stops at the first character that is not a hex digit, and no digits at all give 0. So
// "12zz" is 0x12. The limit is the value and not the length: seventeen f digits overflow and stay
// at UINT64_MAX, while twenty digits with leading zeros still give 0x1234.
TEST(ReplacementHashText, ParsesAsTheCLibraryDoes) {
    struct Case {
        const char* text;
        uint64_t hash;
    } cases[] = {
        {"", 0},
        {"0x1f", 31},
        {"0X1F", 31},
        {"1F", 31},
        {"  \tab", 0xab},
        {"12zz", 0x12},
        {"zz", 0},
        {"fffffffffffffffff", UINT64_MAX}, // 17 digits
        {"00000000000000001234", 0x1234},
        {"810ece9d0e916b1a", 0x810ece9d0e916b1aull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplacementDatabase::stringToHash(c.text), c.hash) << '"' << c.text << '"';
    }
    // The argument's type picks the width, 16 digits for 64 bits and 8 for 32, which is why the
    // casts are spelled out. The output is lower case and padded with zeros.
    EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0x1234)), "0000000000001234");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0x810ECE9D0E916B1Aull)), "810ece9d0e916b1a");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint32_t(0xAB)), "000000ab");
}

// Removal ignores case and takes off a single extension, so "a.png.dds" becomes "a.png". The dot
// is part of the match: "png" stays whole, while ".png" becomes empty.
TEST(ReplacementPathText, ExtensionsAndCase) {
    struct Case {
        const char* path;
        const char* withoutExtension;
    } cases[] = {
        {"a/b.PNG", "a/b"}, {"A.Dds", "A"}, {"a.jpg", "a.jpg"},   {"a.png.dds", "a.png"},
        {"png", "png"},     {".png", ""},   {"a.pngx", "a.pngx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(c.path), c.withoutExtension) << c.path;
    }
    // Unlike the removal above, this check respects case and expects the dot, so a caller has to
    // pass lower-case text.
    EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".dds"));
    EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".png"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown(".DDS"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown("png"));
    EXPECT_TRUE(ReplacementDatabase::endsWith("abc", ""));
    EXPECT_TRUE(ReplacementDatabase::endsWith("abc", "bc"));
    EXPECT_FALSE(ReplacementDatabase::endsWith("c", "abc"));
    // Only ASCII letters are folded. The bytes c3 84 are an upper-case letter in UTF-8 and come
    // back unchanged.
    EXPECT_EQ(ReplacementDatabase::toLower("AbC\xc3\x84/Z"), "abc\xc3\x84/z");
}

// The pattern has to cover the path from its first to its last character, with case respected and
// * also running across slashes. A * may stand for nothing, while a ? needs exactly one character.
// In "*a*b" against "xaxxb" the first * takes "x" and the second "xx"; in "a**?" against "ab" both
// stars take nothing and the ? takes "b".
TEST(ReplacementFilters, WildcardMatchesTheWholePath) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "", true},
        {"?", "", false},
        {"*", "any/path.png", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b", "a*xb", false},
        {"a*b", "a*b", true},
        {"a*b", "axxb", true},
        {"ui/*", "ui/menu/x.png", true},
        {"ui/*", "UI/x.png", false},
        {"*.png", "a.dds", false},
        {"a*", "a", true},
        {"*a*b", "xaxxb", true},
        {"*x", "xyz", false},
        {"a**?", "ab", true},
    };
    for (const Case& c : cases) {
        ReplacementDatabase database;
        // Wildcards are tested through resolveOperation: with Stream as the default and Auto as
        // the record's value, Preload can come only from the filter.
        database.configuration.defaultOperation = ReplacementOperation::Stream;
        database.operationFilters.push_back({c.pattern, ReplacementOperation::Preload});
        const bool matched =
            database.resolveOperation(c.path, ReplacementOperation::Auto) == ReplacementOperation::Preload;
        EXPECT_EQ(matched, c.matches) << '"' << c.pattern << "\" against \"" << c.path << '"';
    }
}

// The record's own value comes first, then the last filter in the list that matches, then the pack
// default. Auto on a record leaves the choice to the other two.
TEST(ReplacementFilters, TheLastMatchingFilterWinsOverThePackDefault) {
    ReplacementDatabase database;
    database.configuration.defaultOperation = ReplacementOperation::Stall;
    database.operationFilters = {{"*", ReplacementOperation::Stream}, {"ui/*", ReplacementOperation::Preload}};
    EXPECT_EQ(database.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(database.resolveOperation("world/a.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
    EXPECT_EQ(database.resolveOperation("ui/a.png", ReplacementOperation::Stall), ReplacementOperation::Stall);
    // With the order swapped, "*" stands last and hides the narrower filter, so a general pattern
    // belongs before the special ones.
    std::swap(database.operationFilters[0], database.operationFilters[1]);
    EXPECT_EQ(database.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
    database.operationFilters.clear();
    EXPECT_EQ(database.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Stall);

    database.configuration.defaultShift = ReplacementShift::None;
    // A matching filter settles the result even when its value is Auto: "hud/odd.png" gives Auto
    // and does not fall through to the default None.
    database.shiftFilters = {{"hud/*", ReplacementShift::Half}, {"hud/odd.png", ReplacementShift::Auto}};
    EXPECT_EQ(database.resolveShift("hud/a.png", ReplacementShift::Auto), ReplacementShift::Half);
    EXPECT_EQ(database.resolveShift("hud/odd.png", ReplacementShift::Auto), ReplacementShift::Auto);
    EXPECT_EQ(database.resolveShift("x.png", ReplacementShift::Auto), ReplacementShift::None);
    EXPECT_EQ(database.resolveShift("hud/a.png", ReplacementShift::None), ReplacementShift::None);
}

// An entry keeps the record's wish in recordOperation and recordShift and the effective value in
// operation and shift. The resolve calls work from the former, so they can be repeated on the same
// map after the configuration changes. Working from the effective value would freeze the first
// result.
TEST(ReplacementFilters, ANewDefaultChangesOnlyEntriesWithoutTheirOwnValue) {
    ReplacementDatabase database;
    database.configuration.defaultOperation = ReplacementOperation::Stream;
    database.configuration.defaultShift = ReplacementShift::Half;
    ReplacementResolvedPathMap map;
    map[1].relativePath = "a.png";
    map[1].recordOperation = ReplacementOperation::Auto;
    map[1].recordShift = ReplacementShift::None;
    map[2].relativePath = "b.png";
    map[2].recordOperation = ReplacementOperation::Stall;
    map[2].recordShift = ReplacementShift::Auto;
    database.resolveOperations(map);
    database.resolveShifts(map);
    EXPECT_EQ(map[1].operation, ReplacementOperation::Stream);
    EXPECT_EQ(map[2].operation, ReplacementOperation::Stall);
    EXPECT_EQ(map[1].shift, ReplacementShift::None);
    EXPECT_EQ(map[2].shift, ReplacementShift::Half);

    // Entry 1 follows the new operation default and entry 2 the new shift default, because those
    // are the fields their records left at Auto.
    database.configuration.defaultOperation = ReplacementOperation::Preload;
    database.configuration.defaultShift = ReplacementShift::None;
    database.resolveOperations(map);
    database.resolveShifts(map);
    EXPECT_EQ(map[1].operation, ReplacementOperation::Preload);
    EXPECT_EQ(map[2].operation, ReplacementOperation::Stall);
    EXPECT_EQ(map[2].shift, ReplacementShift::None);
}

// The index maps a hash to a position in textures and has to be built once the vector has been
// filled directly. Here "a" and "0xA" are both hash 10, so position 2 replaces position 0; with
// "b" at position 1 that leaves two entries.
TEST(ReplacementIndex, LookUpAddAndRekey) {
    ReplacementDatabase database;
    database.textures = {record("a", "first"), record("b", "other"), record("0xA", "second"), record("", "unkeyed")};
    database.buildHashMaps();
    EXPECT_EQ(database.getReplacement(uint64_t(0xa)).path, "second"); // the later record of a hash
    EXPECT_EQ(database.getReplacement("A").path, "second");
    EXPECT_EQ(database.hashToTextureIndex.size(), 2u); // the empty text is not indexed
    // An unknown hash gives a default record and no error, so an empty path is the sign of a miss.
    const ReplacementTexture absent = database.getReplacement(uint64_t(0x77));
    EXPECT_TRUE(absent.path.empty() && absent.hashes.xelu.empty() && absent.hashes.rice.empty());
    EXPECT_EQ(absent.operation, ReplacementOperation::Auto);
    EXPECT_EQ(absent.shift, ReplacementShift::Auto);
    EXPECT_FALSE(absent.preserveOriginalAlpha);

    // A known hash overwrites its record in place and returns that position, so the other
    // positions stay valid. A new hash goes to the end: four records exist, so it gets position 4.
    EXPECT_EQ(database.addReplacement(record("b", "replaced")), 1u);
    EXPECT_EQ(database.textures[1].path, "replaced");
    EXPECT_EQ(database.addReplacement(record("c", "appended")), 4u);
    EXPECT_EQ(database.getReplacement(uint64_t(0xc)).path, "appended");

    database.fixReplacement("dd", record("e", "ignored")); // not indexed: nothing changes
    EXPECT_EQ(database.textures.size(), 5u);
    EXPECT_EQ(database.getReplacement(uint64_t(0xe)).path, "");
    database.fixReplacement("c", record("c", "same key"));
    EXPECT_EQ(database.getReplacement(uint64_t(0xc)).path, "same key");
    // Rekeying leaves the record at position 4 but moves its index entry from 0xc to 0xf, so the
    // old hash no longer finds it.
    database.fixReplacement("c", record("f", "rekeyed"));
    EXPECT_EQ(database.getReplacement(uint64_t(0xf)).path, "rekeyed");
    EXPECT_EQ(database.getReplacement(uint64_t(0xc)).path, "");
    EXPECT_EQ(database.hashToTextureIndex.at(0xf), 4u);
    // Text that is not hexadecimal is the hash 0 like any other.
    database.addReplacement(record("zz", "zero"));
    EXPECT_EQ(database.getReplacement(uint64_t(0)).path, "zero");
}

// A folder pack with images in several folders and spellings.
class PathResolution : public ::testing::Test {
protected:
    // Each file holds its own name as text and no image data, since resolution goes by names.
    // secret.png lies beside the pack folder, where only a path with "../" could reach it.
    void SetUp() override {
        for (const char* file :
             {"textures/both.dds", "textures/both.png", "textures/only.png", "ui/button.dds",
              "deep/er/00000000deadbeef.dds", "other/00000000DEADBEEF.png", "caps/X.PNG", "upper/00000000000000c1.DDS",
              "photo/00000000000000c2.jpg", "rice/Title#1A2B#3c#00_all.png", "rice/nohash_all.png", "rice/a#b.png",
              "rice/a_b#c.png"}) {
            writeText(root / file, file);
        }
        writeText(top / "secret.png", "outside");
    }

    // Clears both output collections first, so they show the results of the latest call alone. The
    // 3 is an arbitrary directory index that has to reappear in the entries of the map.
    ReplacementResolvedPathMap resolve(const ReplacementDatabase& database, const FileSystem& pack,
                                       bool ddsOnly = false) {
        ReplacementResolvedPathMap map;
        missing.clear();
        preload.clear();
        database.resolvePaths(pack, 3, map, ddsOnly, &missing, &preload);
        return map;
    }

    // Must stay declared before root, whose initialiser uses it: members are built in the order of
    // declaration.
    TempDir top;
    fs::path root = top / "pack";
    std::vector<uint64_t> missing;
    std::unordered_set<std::string> preload;
};

// The known extension is taken off and .dds is tried before .png, whichever of them the record
// names. Records without a file inside the pack go to missing, in record order.
TEST_F(PathResolution, ExplicitPathsTakeTheDdsFormFirst) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    database.textures = {
        record("1", "textures/both.png"),   // .dds beside it wins
        record("2", "textures\\only"),      // backslashes, no extension
        record("3", "textures/absent.png"), // reported missing
        record("4", "caps/X.PNG"),          // tried as X.dds and X.png only
        record("5", "../secret.png"),       // outside the pack: missing
        record("6", "textures/./both.dds"),
    };
    const ReplacementResolvedPathMap map = resolve(database, pack);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(1).relativePath, "textures/both.dds");
    EXPECT_EQ(map.at(2).relativePath, "textures/only.png");
    EXPECT_EQ(map.at(6).relativePath, "textures/both.dds"); // canonical form
    EXPECT_EQ(missing, (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_EQ(map.at(1).directoryIndex, 3u);
    EXPECT_EQ(map.at(1).hash, 1u);
}

// With ddsOnly set, a PNG counts as found but is not used, so record 2 is in neither the map nor
// the missing list. Record 3 has no image of either kind and is reported.
TEST_F(PathResolution, DdsOnlyDropsRecordsWhoseImageIsAPng) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    database.textures = {record("1", "textures/both.png"), record("2", "textures/only.png"),
                         record("3", "textures/absent")};
    const ReplacementResolvedPathMap map = resolve(database, pack, true);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(1).relativePath, "textures/both.dds");
    EXPECT_EQ(missing, (std::vector<uint64_t>{3})); // the PNG-only record is not reported
}

// Three records share hash 7. The first has no file and is passed over, the second fills the
// entry, and the third finds it taken. This is the reverse of the hash index, where the last
// record wins.
TEST_F(PathResolution, TheFirstRecordWithAnImageServesAHash) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    database.textures = {record("7", "textures/absent"), record("7", "textures/only"), record("7", "ui/button")};
    database.buildHashMaps();
    const ReplacementResolvedPathMap map = resolve(database, pack);
    EXPECT_EQ(map.at(7).relativePath, "textures/only.png");
    EXPECT_EQ(database.getReplacement(uint64_t(7)).path, "ui/button"); // look-ups take the last

    // Entries already in the map stay.
    ReplacementResolvedPathMap earlier;
    // The call adds to the map it is given, so entries from an earlier call take precedence. It
    // also runs here without the missing and preload outputs, which are optional.
    earlier[7].relativePath = "kept.png";
    database.resolvePaths(pack, 0, earlier, false);
    EXPECT_EQ(earlier.at(7).relativePath, "kept.png");
}

TEST_F(PathResolution, XeluAutoPathsByFileName) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    // An empty path asks for a file whose name, without folder and extension, is the record's hash
    // text. File names are lowered for this comparison, but the record's text is not.
    database.textures = {record("00000000deadbeef", ""), record("00000000DEADBEEF", ""), record("00000000000000c1", ""),
                         record("00000000000000c2", ""), record("ffff", "")};
    const ReplacementResolvedPathMap map = resolve(database, pack);
    // Both spellings of deadbeef give one key; the file listed last wins.
    std::string lastListed;
    // The order in which a folder lists its files is not fixed, so the expected winner is taken
    // from the pack's own iteration. compare returns true once the end is reached.
    for (auto it = pack.begin(), end = pack.end(); !it->compare(end.get()); it->increment()) {
        if (ReplacementDatabase::toLower(it->value()).find("deadbeef") != std::string::npos) {
            lastListed = it->value();
        }
    }
    ASSERT_EQ(map.count(0xdeadbeef), 1u);
    EXPECT_EQ(map.at(0xdeadbeef).relativePath, lastListed);
    EXPECT_EQ(map.at(0xc1).relativePath, "upper/00000000000000c1.DDS"); // .DDS counts, .jpg does not
    EXPECT_EQ(map.size(), 2u);                                          // the upper-case record text finds neither file
    EXPECT_TRUE(missing.empty());                                       // auto paths are never reported
}

// The key runs from behind the first # to an underscore after it and is lowered, so
// "Title#1A2B#3c#00_all" gives "1a2b#3c#00".
TEST_F(PathResolution, RiceAutoPathsByTheFieldsBetweenHashAndUnderscore) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    database.configuration.autoPath = ReplacementAutoPath::Rice;
    ReplacementTexture found = record("0000000000000011", "");
    found.hashes.rice = "1a2b#3c#00";
    ReplacementTexture upper = record("0000000000000012", "");
    // The record's text is not lowered, so this form misses the file although only the case
    // differs.
    upper.hashes.rice = "1A2B#3c#00";
    ReplacementTexture noKey = record("0000000000000013", "");
    // Neither "a#b.png", which has no underscore, nor "a_b#c.png", whose underscore comes before
    // the #, may produce the key "b".
    noKey.hashes.rice = "b";
    database.textures = {found, upper, noKey};
    const ReplacementResolvedPathMap map = resolve(database, pack);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(0x11).relativePath, "rice/Title#1A2B#3c#00_all.png");
}

TEST_F(PathResolution, EffectiveOperationsAndPreloadPaths) {
    FileSystemDirectory pack(root);
    ReplacementDatabase database;
    database.configuration.defaultOperation = ReplacementOperation::Stream;
    database.configuration.defaultShift = ReplacementShift::None;
    database.operationFilters = {{"ui/*", ReplacementOperation::Preload}};
    database.shiftFilters = {{"textures/*", ReplacementShift::Half}};
    ReplacementTexture alpha = record("1", "ui/button", ReplacementOperation::Auto);
    alpha.preserveOriginalAlpha = true;
    database.textures = {alpha, record("2", "textures/only", ReplacementOperation::Auto),
                         record("3", "textures/both", ReplacementOperation::Preload),
                         record("4", "textures/both.dds", ReplacementOperation::Preload)};
    const ReplacementResolvedPathMap map = resolve(database, pack);
    EXPECT_EQ(map.at(1).operation, ReplacementOperation::Preload);
    EXPECT_EQ(map.at(1).recordOperation, ReplacementOperation::Auto);
    EXPECT_TRUE(map.at(1).preserveOriginalAlpha);
    EXPECT_EQ(map.at(2).operation, ReplacementOperation::Stream);
    EXPECT_EQ(map.at(2).shift, ReplacementShift::Half);
    EXPECT_EQ(map.at(2).recordShift, ReplacementShift::Auto);
    EXPECT_EQ(map.at(1).shift, ReplacementShift::None);
    EXPECT_EQ(preload, (std::unordered_set<std::string>{"ui/button.dds", "textures/both.dds"}));
}

TEST_F(PathResolution, ZipPacksResolveByEntryName) {
    const fs::path archive = top / "pack.xpk";
    // Zipping from inside the pack folder makes the entry names relative to it, as the records
    // expect. The zip command has to be installed.
    ASSERT_EQ(run("cd " + quoted(root) + " && zip -qr ../pack.xpk textures ui"), 0);
    const auto pack = XELU::FileSystemZip::create(archive, "");
    ASSERT_NE(pack, nullptr);
    ReplacementDatabase database;
    // Backslashes are still turned into slashes, but "./" is not reduced, so record 3 misses here
    // where a folder pack would find it. Record 4 has an automatic path without a matching entry,
    // which is not reported.
    database.textures = {record("1", "textures\\both.png"), record("2", "ui/button"), record("3", "textures/./only"),
                         record("0000000000000004", "")};
    const ReplacementResolvedPathMap map = resolve(database, *pack);
    EXPECT_EQ(map.at(1).relativePath, "textures/both.dds");
    EXPECT_EQ(map.at(2).relativePath, "ui/button.dds");
    EXPECT_EQ(map.size(), 2u); // names are matched exactly, without canonical forms
    EXPECT_EQ(missing, (std::vector<uint64_t>{3}));
}

} // namespace
