// The file browser's folder read over trees built here: which entries are
// listed, in which order, what a location that is a file, missing or
// unreadable gives, the entry limit and a stop part-way.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "tolvakui/runtime/file_browser_model.hpp"

namespace {

namespace file = tolvakui::file;
namespace fs = std::filesystem;

// Lower case, since the filter's own letters are compared as given: only the path's extension is
// lowered.
const std::vector<std::string> roms = {".z64"};

// "[dir] name" or "name" per entry, in listing order.
std::vector<std::string> names(const file::BrowserListing& listing) {
    std::vector<std::string> out;
    for (const file::BrowserEntry& entry : listing.entries) {
        out.push_back((entry.is_directory ? "[dir] " : "") + entry.path.filename().string());
    }
    return out;
}

// Binding creates the socket's node in the file system, and it stays there after the descriptor is
// closed. The ASSERT macros return from this helper only, so a failure here is recorded but does
// not by itself stop SetUp.
void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the terminating zero into sun_path.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Every kind of entry the read meets.
class Tree : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so every test starts from this same tree
    // and may add to it.
    void SetUp() override {
        for (const char* folder : {"Zeta", "apple", ".hiddendir"}) {
            fs::create_directory(root / folder);
        }
        for (const char* name :
             {"GAME.Z64", "alpha.z64", "Beta.z64", "game.z64.bak", ".z64", ".hidden.z64", "notes.txt"}) {
            jorvo_test::write_text(root / name, "x");
        }
        fs::create_directory_symlink(root / "apple", root / "linkdir");
        fs::create_symlink(root / "alpha.z64", root / "link.z64");
        // Dangling: nothing creates missing.z64. Its name passes the ROM filter, as do those of
        // the pipe and the socket below, so leaving them out has to come from the kind of entry
        // and not from the name.
        fs::create_symlink(root / "missing.z64", root / "dangling.z64");
        // A link to itself can never be resolved; the location test goes through it to get the
        // "Too many levels of symbolic links" error.
        fs::create_symlink(root / "loop", root / "loop");
        ASSERT_EQ(::mkfifo((root / "pipe.z64").c_str(), 0600), 0);
        make_socket(root / "sock.z64");
    }

    jorvo_test::TempFolder root{"listing"};
};

// Byte order puts '.' before capitals and capitals before small letters, so "Zeta" precedes
// "apple" and "GAME.Z64" precedes "alpha.z64". The file ".z64" appears only without a filter: a
// name whose sole dot is its first character has no extension.
TEST_F(Tree, FoldersFirstThenFilesInByteOrderWithoutDevicesOrDanglingLinks) {
    // Expected in all cases, even with a filter nothing matches: the filter applies to files, not
    // to folders. A link to a folder counts as a folder.
    const std::vector<std::string> folders = {"[dir] .hiddendir", "[dir] Zeta", "[dir] apple", "[dir] linkdir"};
    struct Case {
        const char* label;
        std::vector<std::string> filter;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"the ROM filter", roms, {".hidden.z64", "Beta.z64", "GAME.Z64", "alpha.z64", "link.z64"}},
        {"no filter",
         {},
         {".hidden.z64", ".z64", "Beta.z64", "GAME.Z64", "alpha.z64", "game.z64.bak", "link.z64", "notes.txt"}},
        {"a filter nothing matches", {".n64"}, {}},
    };
    for (const Case& c : cases) {
        // The empty last argument is a default stop token, which can never report a stop.
        const file::BrowserListing listing = file::read_browser_directory(root.path(), c.filter, {});
        std::vector<std::string> expected = folders;
        expected.insert(expected.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(names(listing), expected) << c.label;
        EXPECT_EQ(listing.folder, fs::canonical(root.path())) << c.label;
        EXPECT_TRUE(listing.file.empty()) << c.label;
        EXPECT_EQ(listing.error, "") << c.label;
    }
    // Entry paths are the folder joined with the name.
    const file::BrowserListing listing = file::read_browser_directory(root.path(), roms, {});
    // A listed link keeps its own path and is not resolved to alpha.z64. Giving the same link as
    // the location does resolve it, as the next test shows.
    EXPECT_EQ(listing.entries.back().path, fs::canonical(root.path()) / "link.z64");
}

// The location is resolved first, then read. A file the filter accepts yields its parent as folder
// and itself as file; a refused one yields the parent and a message. A missing path still gives a
// folder, with its existing part resolved, while the looping link cannot be resolved at all and
// leaves the folder empty.
TEST_F(Tree, LocationsThatAreNotReadableFolders) {
    const fs::path canonical = fs::canonical(root.path());
    struct Case {
        const char* label;
        fs::path location;
        fs::path folder, file;
        std::string error;
    };
    const Case cases[] = {
        {"a file the filter accepts", root / "GAME.Z64", canonical, canonical / "GAME.Z64", ""},
        {"a link to such a file", root / "link.z64", canonical, canonical / "alpha.z64", ""},
        {"a file the filter refuses", root / "notes.txt", canonical, "", "Choose a supported file type."},
        {"a missing location", root / "gone/deeper", canonical / "gone/deeper", "",
         "Cannot read this folder: No such file or directory"},
        {"a location through a regular file", root / "notes.txt/sub", canonical / "notes.txt/sub", "",
         "Cannot read this folder: Not a directory"},
        {"a link that points at itself", root / "loop/x", "", "",
         "Cannot open this location: Too many levels of symbolic links"},
        {"a pipe", root / "pipe.z64", canonical / "pipe.z64", "", "Cannot read this folder: Not a directory"},
        {"a link to a folder, with dot-dot", root / "Zeta/../linkdir", canonical / "apple", "", ""},
    };
    for (const Case& c : cases) {
        const file::BrowserListing listing = file::read_browser_directory(c.location, roms, {});
        EXPECT_EQ(listing.folder, c.folder) << c.label;
        EXPECT_EQ(listing.file, c.file) << c.label;
        EXPECT_EQ(listing.error, c.error) << c.label;
        // Holds for the folder link too, since its target "apple" has nothing in it.
        EXPECT_TRUE(listing.entries.empty()) << c.label;
    }
}

TEST_F(Tree, AnUnreadableFolder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the tests run as root, who reads every folder";
    }
    fs::create_directory(root / "locked");
    // Resolving the folder's name needs rights on its parents only, so the listing still has its
    // folder and the error comes from the read.
    fs::permissions(root / "locked", fs::perms::none);
    const file::BrowserListing listing = file::read_browser_directory(root / "locked", roms, {});
    // Restored before the checks, so the folder does not stay locked whatever they find.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(listing.folder, fs::canonical(root / "locked"));
    EXPECT_EQ(listing.error, "Cannot read this folder: Permission denied");
}

// Only the last extension counts, so "game.Z64.bak" is judged by ".bak". The filter ".Z64" refuses
// "game.z64", as the filter's letters are not lowered. An empty filter accepts any name, even one
// without an extension.
TEST(Listing, MatchesExtensionLowersThePathsLettersOnly) {
    struct Case {
        const char* path;
        std::vector<std::string> filter;
        bool matches;
    };
    const Case cases[] = {
        {"a/game.z64", roms, true},
        {"a/GAME.Z64", roms, true},
        {"a/game.Z64.bak", roms, false},
        {"a/.z64", roms, false},
        {"a/.hidden.z64", roms, true},
        {"a/game", roms, false},
        {"a/game.v64", {".z64", ".n64", ".v64"}, true},
        {"a/game.z64", {".Z64"}, false},
        {"a/anything", {}, true},
        {"a/..", roms, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file::matches_extension(c.path, c.filter), c.matches) << c.path;
    }
    // The text is the path's bytes unchanged: the double slash and "./" are not normalised, and
    // the two UTF-8 bytes of the accented letter survive.
    EXPECT_EQ(file::path_text("/a//b/./c\xc3\xa9"), "/a//b/./c\xc3\xa9");
}

// A stop requested at the third entry: two entries read, sorted, no
// message. The hook runs on the reading thread before each stop test.
TEST(Listing, AStopEndsTheReadAtTheNextEntry) {
    jorvo_test::TempFolder root("listing_stop");
    for (const char* name : {"e.z64", "b.z64", "d.z64", "a.z64", "c.z64"}) {
        jorvo_test::write_text(root / name, "x");
    }
    std::stop_source source;
    int entries_seen = 0;
    // The first two calls let their entries through; the third requests the stop just before it is
    // tested, so that entry is not added. This gives three calls but two entries.
    file::detail::set_read_entry_hook([&] {
        if (++entries_seen == 3) {
            source.request_stop();
        }
    });
    const file::BrowserListing listing = file::read_browser_directory(root.path(), roms, source.get_token());
    // The hook refers to locals of this test, so it must be cleared before they go out of scope.
    file::detail::set_read_entry_hook({});
    EXPECT_EQ(entries_seen, 3);
    ASSERT_EQ(listing.entries.size(), 2u);
    // Which two files were read depends on the directory's own order, so only their order relative
    // to each other can be checked.
    EXPECT_LT(listing.entries[0].path.filename(), listing.entries[1].path.filename());
    EXPECT_EQ(listing.error, "");

    // With the stop requested beforehand no entry is read, yet the folder is still resolved and no
    // error is set.
    std::stop_source stopped;
    stopped.request_stop();
    const file::BrowserListing none = file::read_browser_directory(root.path(), roms, stopped.get_token());
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.error, "");
    EXPECT_EQ(none.folder, fs::canonical(root.path()));
}

// Exactly 16384 matching files give no message, though other.txt makes 16385 entries in the
// folder. One more matching file keeps the list at 16384 and adds the message.
TEST(Listing, AtMost16384Entries) {
    const std::string too_many =
        "This folder has too many entries. Open a subfolder or enter the full file path above.";
    for (const std::size_t count : {std::size_t{16384}, std::size_t{16385}}) {
        jorvo_test::TempFolder root("listing_limit");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = (root / ("f" + std::to_string(i) + ".z64")).string();
            const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        // A file the filter refuses does not count.
        jorvo_test::write_text(root / "other.txt", "x");
        const file::BrowserListing listing = file::read_browser_directory(root.path(), roms, {});
        EXPECT_EQ(listing.entries.size(), 16384u) << count;
        EXPECT_EQ(listing.error, count == 16384 ? "" : too_many) << count;
        // The cut list must be sorted as well. The order is by bytes, not by number: "f10.z64"
        // comes before "f2.z64".
        EXPECT_TRUE(std::is_sorted(listing.entries.begin(), listing.entries.end(),
                                   [](const file::BrowserEntry& a, const file::BrowserEntry& b) {
                                       return a.path.filename().native() < b.path.filename().native();
                                   }))
            << count;
    }
}

} // namespace
