/*
 * Checks that MappedFile exposes a file's exact bytes, can be reopened, ends up closed after
 * failures, and keeps its contents when the file is later truncated. The fixture writes patterned
 * files into a temporary folder, and the tests compare size before content so that memcmp stays
 * within the mapped range.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/common/mapped_file.hpp"

namespace {

namespace fs = std::filesystem;
using XELU::MappedFile;

class MappedFileTest : public testing::Test {
protected:
    fs::path write(const char* name, const std::vector<uint8_t>& bytes) {
        const fs::path path = root / name;
        jorvo_test::write_bytes(path, bytes);
        return path;
    }

    static std::vector<uint8_t> pattern(size_t size) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++) {
            // The i / 251 term breaks the 256-byte cycle of i * 7, so pages differ: byte 0 is 0
            // and byte 4096 is 16. A page mapped at the wrong offset would show up.
            bytes[i] = uint8_t(i * 7 + i / 251);
        }
        return bytes;
    }

    // Must be declared before root, since members are initialized in declaration order and root
    // takes its path from here.
    const jorvo_test::TempFolder folder{"xelu_mapped"};
    const fs::path root = folder.path();
};

TEST_F(MappedFileTest, HoldsTheWholeFile) {
    const std::vector<uint8_t> bytes = pattern(100000);
    MappedFile file(write("pack.xpk", bytes));
    ASSERT_TRUE(file.isOpen());
    ASSERT_EQ(file.size(), bytes.size());
    EXPECT_EQ(std::memcmp(file.data(), bytes.data(), bytes.size()), 0);

    const std::vector<uint8_t> other = pattern(10);
    // Opening again on an open object must replace the old contents, including the larger size.
    ASSERT_TRUE(file.open(write("other.xpk", other)));
    ASSERT_EQ(file.size(), 10u);
    EXPECT_EQ(std::memcmp(file.data(), other.data(), other.size()), 0);
}

TEST_F(MappedFileTest, FailuresLeaveItClosed) {
    const fs::path missing = root / "missing.xpk";
    // Opening an empty file succeeds; it is mmap that refuses a length of zero, hence the
    // different message.
    const fs::path empty = write("empty.xpk", {});
    const struct {
        const char* label;
        fs::path path;
        std::string line;
    } cases[] = {
        {"missing file", missing, "open for " + missing.string() + " failed with error No such file or directory.\n"},
        {"empty file", empty, "mmap failed with error Invalid argument.\n"},
        {"directory", root, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MappedFile file;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.open(c.path));
        const std::string err = testing::internal::GetCapturedStderr();
        // An empty expected line means that some message must appear, but its wording isn't fixed.
        if (!c.line.empty()) {
            EXPECT_EQ(err, c.line);
        } else {
            EXPECT_NE(err, "");
        }
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.data(), nullptr);
        EXPECT_EQ(file.size(), 0u);
    }
    EXPECT_FALSE(MappedFile().isOpen());
}

TEST_F(MappedFileTest, FileTruncatedAfterOpeningStaysReadable) {
    // Three 4096-byte pages and 17 more bytes, 12305 in all, so the end falls inside a page.
    const std::vector<uint8_t> bytes = pattern(3 * 4096 + 17);
    const fs::path path = write("replaced.xpk", bytes);
    MappedFile file(path);
    ASSERT_TRUE(file.isOpen());

    // Another writer empties the file in place: a view of the file would
    // now fault on every page.
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Opened without O_TRUNC, so ftruncate below is the step that empties it. Writing to the same
    // path keeps the same inode; a file renamed over it would leave the old one intact and prove
    // nothing.
    ASSERT_NE(fd, -1);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ::close(fd);

    ASSERT_EQ(file.size(), bytes.size());
    EXPECT_EQ(std::memcmp(file.data(), bytes.data(), bytes.size()), 0);
}

} // namespace
