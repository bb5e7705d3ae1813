/*
 * Checks the embedded kit from three sides: its bytes and hash against the zip on disk, the
 * packer's repeatability, and the entry attributes. The outside views come from sha256sum and
 * Python's zipfile, so the archive is not judged by the code that made it. The packer runs as a
 * shell command assembled by pack().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/archive/kit_archive.hpp"
#include "jorvo_test/reference_tool.hpp"

namespace fs = std::filesystem;

namespace {

TEST(KitArchive, EmbeddedBytesAreThePackedArchiveAndHashToTheIdentity) {
    const auto embedded = jorvo::local_aot::kit_archive();
    const auto packed = jorvo_test::read_bytes(JORVO_KIT_ZIP);
    // Sizes must match before the next line, because std::equal with three iterators would read
    // past the end of a shorter packed file.
    ASSERT_EQ(embedded.size(), packed.size());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), packed.begin()));

    // sha256sum prints 64 hexadecimal digits and then the file name, so the first 64 characters
    // are the digest.
    const std::string digest =
        jorvo_test::command_output(std::string("sha256sum '") + JORVO_KIT_ZIP + "'").substr(0, 64);
    EXPECT_EQ(digest, jorvo::local_aot::kKitIdentity);
}

// The identity header lands beside the archive, so first.zip comes with first.zip.hpp. Paths are
// put in single quotes and must not contain one.
std::string pack(const fs::path& manifest, const fs::path& output) {
    return std::string(JORVO_TEST_PYTHON) + " '" + JORVO_MAKE_KIT + "' --manifest '" + manifest.string() +
           "' --output '" + output.string() + "' --identity-header '" + output.string() + ".hpp' --strip '" +
           JORVO_STRIP + "'";
}

TEST(KitArchive, PackingTheSameInputsAgainGivesTheSameBytes) {
    const jorvo_test::TempFolder folder("kit_repack");
    std::ofstream(folder / "cpu.toml") << "[input]\n";
    // A manifest row is the entry name, a tab and the source path; both rows take their content
    // from the same file. The temporary streams close at the end of their statements, so the
    // packer finds complete files.
    std::ofstream(folder / "manifest.txt") << "cpu.toml\t" << (folder / "cpu.toml").string() << "\n"
                                           << "include/tolvak.h\t" << (folder / "cpu.toml").string() << "\n";
    ASSERT_EQ(std::system(pack(folder / "manifest.txt", folder / "first.zip").c_str()), 0);
    // Newer time stamps on the inputs change nothing.
    fs::last_write_time(folder / "cpu.toml", fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(std::system(pack(folder / "manifest.txt", folder / "second.zip").c_str()), 0);
    EXPECT_EQ(jorvo_test::read_bytes(folder / "first.zip"), jorvo_test::read_bytes(folder / "second.zip"));
    EXPECT_EQ(jorvo_test::read_bytes(folder / "first.zip.hpp"), jorvo_test::read_bytes(folder / "second.zip.hpp"));
}

// What the module build requires of the archive: plain deflated files, no
// folder entries, executables marked as such.
TEST(KitArchive, EntriesAreDeflatedFilesWithTheirPermissions) {
    const std::string listing = jorvo_test::command_output(
        std::string(JORVO_TEST_PYTHON) +
        " -c \"import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.compress_type, oct(i.external_attr >> 16), i.date_time[0])\" '" +
        std::string(JORVO_KIT_ZIP) + "'");
    ASSERT_FALSE(listing.empty());
    // Method 8 is deflate, 0o100755 is a regular file with execute permission, and 1980 is the
    // earliest year a zip time stamp can hold.
    EXPECT_NE(listing.find("compiler/zig 8 0o100755 1980"), std::string::npos) << listing;
    EXPECT_NE(listing.find("include/tolvak.h 8 0o100644 1980"), std::string::npos) << listing;
    // Folder entries have names ending in a slash, and print() puts a space after the name, so "/
    // " would reveal one.
    EXPECT_EQ(listing.find("/ "), std::string::npos) << "a folder entry: " << listing;
}

} // namespace
