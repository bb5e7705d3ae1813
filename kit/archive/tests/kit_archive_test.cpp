#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "jorvo/kit_archive.hpp"

namespace fs = std::filesystem;

namespace {

std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        text += buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return text;
}

std::vector<char> bytes_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(KitArchive, EmbeddedBytesAreThePackedArchiveAndHashToTheIdentity) {
    const auto embedded = jorvo::local_aot::kit_archive();
    const auto packed = bytes_of(JORVO_KIT_ZIP);
    ASSERT_EQ(embedded.size(), packed.size());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), reinterpret_cast<const std::uint8_t*>(packed.data())));

    const std::string digest = output_of(std::string("sha256sum '") + JORVO_KIT_ZIP + "'").substr(0, 64);
    EXPECT_EQ(digest, jorvo::local_aot::kKitIdentity);
}

std::string pack(const fs::path& manifest, const fs::path& output) {
    return std::string(JORVO_TEST_PYTHON) + " '" + JORVO_MAKE_KIT + "' --manifest '" + manifest.string() +
           "' --output '" + output.string() + "' --identity-header '" + output.string() + ".hpp' --strip '" +
           JORVO_STRIP + "'";
}

TEST(KitArchive, PackingTheSameInputsAgainGivesTheSameBytes) {
    const fs::path folder = fs::temp_directory_path() / ("kit-repack-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "cpu.toml") << "[input]\n";
    std::ofstream(folder / "manifest.txt") << "cpu.toml\t" << (folder / "cpu.toml").string() << "\n"
                                           << "include/tolvak.h\t" << (folder / "cpu.toml").string() << "\n";
    ASSERT_EQ(std::system(pack(folder / "manifest.txt", folder / "first.zip").c_str()), 0);
    // Newer time stamps on the inputs change nothing.
    fs::last_write_time(folder / "cpu.toml", fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(std::system(pack(folder / "manifest.txt", folder / "second.zip").c_str()), 0);
    EXPECT_EQ(bytes_of(folder / "first.zip"), bytes_of(folder / "second.zip"));
    EXPECT_EQ(bytes_of(folder / "first.zip.hpp"), bytes_of(folder / "second.zip.hpp"));
    fs::remove_all(folder);
}

// What the module build requires of the archive: plain deflated files, no
// folder entries, executables marked as such.
TEST(KitArchive, EntriesAreDeflatedFilesWithTheirPermissions) {
    const std::string listing =
        output_of(std::string(JORVO_TEST_PYTHON) +
                  " -c \"import sys, zipfile\n"
                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                  "    print(i.filename, i.compress_type, oct(i.external_attr >> 16), i.date_time[0])\" '" +
                  std::string(JORVO_KIT_ZIP) + "'");
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(listing.find("compiler/zig 8 0o100755 1980"), std::string::npos) << listing;
    EXPECT_NE(listing.find("include/tolvak.h 8 0o100644 1980"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("/ "), std::string::npos) << "a folder entry: " << listing;
}

} // namespace
