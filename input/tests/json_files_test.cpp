/*
 * Checks saving and reading JSON against real files, with a fresh temporary folder for each test.
 * Saving is judged by the exact text, by the previous document kept under ".bak", and by the
 * absence of leftover ".temp" files. Reading has to refuse anything but one complete document,
 * leave the output alone on failure, and turn to the backup when the target cannot be used.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "reference_tools.hpp"
#include "tolvakinput/json_files.hpp"

namespace tolvakinput {
namespace {

using nlohmann::json;
using testing::python_canonical_json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;
namespace fs = std::filesystem;

// Appends to the whole name, so "first.json" becomes "first.json.bak"; replacing the extension
// would give "first.bak".
fs::path with_suffix(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }

TEST(JsonWithBackups, SavedBytesMatchPythonsEncoder) {
    TempFolder folder;
    const fs::path path = folder / "document.json";
    // The keys are out of order on purpose: the json type sorts them by bytes, which puts
    // "Capital" before "alpha" and "émoji ✓" last. In the raw string the backslash escapes reach
    // the JSON parser unchanged. The number 3000000000 does not fit a signed 32-bit integer.
    const json document = json::parse(R"({
        "zeta": [1, -2, 3000000000, true, false, null, [], {}],
        "alpha": {"nested": {"deeper": "value"}, "b": "Ünïcödé ✓ 日本", "a": ""},
        "Capital": "quote \" backslash \\ tab \t newline \n control \u0001",
        "empty_object": {},
        "empty_array": [],
        "number": 0,
        "list": [{"k": 1, "j": {"i": []}}, [2, [3]]],
        "émoji ✓": "z",
        "z": "é"
    })");
    ASSERT_TRUE(save_json_with_backups(path, document));
    const std::string saved = read_text(path);
    // The reference is handed the saved file's path and not the document, so the literal searches
    // below are what tie the text to the document.
    EXPECT_EQ(saved, python_canonical_json(path));
    // Members of the root start four spaces in, one level deeper eight.
    EXPECT_NE(saved.find("\n    \"alpha\": {\n        \"a\": \"\","), std::string::npos) << saved;
    EXPECT_NE(saved.find("Ünïcödé ✓ 日本"), std::string::npos);
    EXPECT_NE(saved.back(), '\n');
}

// With no earlier target there is nothing to back up. Both temporary names are checked, the
// target's and the backup's.
TEST(JsonWithBackups, FirstWriteCreatesTheTargetAndNoBackup) {
    TempFolder folder;
    const fs::path path = folder / "first.json";
    ASSERT_TRUE(save_json_with_backups(path, json{{"a", 1}}));
    EXPECT_EQ(read_text(path), "{\n    \"a\": 1\n}");
    EXPECT_FALSE(fs::exists(with_suffix(path, ".bak")));
    EXPECT_FALSE(fs::exists(with_suffix(path, ".temp")));
    EXPECT_FALSE(fs::exists(with_suffix(path, ".bak.temp")));
}

// The backup is exactly one save behind: after the second save it holds generation 1 and the
// target holds generation 2.
TEST(JsonWithBackups, OverwritingKeepsThePreviousDocumentAsBackup) {
    TempFolder folder;
    const fs::path path = folder / "twice.json";
    ASSERT_TRUE(save_json_with_backups(path, json{{"generation", 1}}));
    ASSERT_TRUE(save_json_with_backups(path, json{{"generation", 2}}));
    EXPECT_EQ(read_text(with_suffix(path, ".bak")), "{\n    \"generation\": 1\n}");
    EXPECT_EQ(read_text(path), "{\n    \"generation\": 2\n}");
    EXPECT_FALSE(fs::exists(with_suffix(path, ".temp")));
    EXPECT_FALSE(fs::exists(with_suffix(path, ".bak.temp")));
}

// Saving does not create parent folders, and it reports this failure by its result instead of an
// exception. The last check would catch a stray file next to the absent folder.
TEST(JsonWithBackups, MissingFolderFailsAndCreatesNothing) {
    TempFolder folder;
    const fs::path path = folder / "absent" / "file.json";
    EXPECT_FALSE(save_json_with_backups(path, json{{"a", 1}}));
    EXPECT_FALSE(fs::exists(folder / "absent"));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The document has to be turned into text before any file is moved. If the backup were made first,
// the exception would leave a ".bak" behind. The space after \xFF ends the escape, which would
// otherwise take in following hex digits.
TEST(JsonWithBackups, InvalidUtf8RaisesAndLeavesTheTarget) {
    TempFolder folder;
    const fs::path path = folder / "keep.json";
    ASSERT_TRUE(save_json_with_backups(path, json{{"a", 1}}));
    EXPECT_THROW(save_json_with_backups(path, json{{"name", "bad \xFF byte"}}), json::type_error);
    EXPECT_EQ(read_text(path), "{\n    \"a\": 1\n}");
    EXPECT_FALSE(fs::exists(with_suffix(path, ".bak")));
}

struct BadText {
    const char* label;
    const char* text;
};

class StrictRead : public ::testing::TestWithParam<BadText> {};

TEST_P(StrictRead, SyntaxErrorsFailAndFallBackToTheBackup) {
    TempFolder folder;
    const fs::path path = folder / "strict.json";
    write_text(path, GetParam().text);
    // None of the texts parses to this string, so finding it afterwards proves that a failed read
    // assigns nothing.
    json out = "untouched";
    EXPECT_FALSE(read_json(std::ifstream(path), out));
    EXPECT_EQ(out, "untouched");

    // The target stays broken, so success here can only come from the backup.
    write_text(with_suffix(path, ".bak"), "{\"from\": \"backup\"}\n");
    ASSERT_TRUE(read_json_with_backups(path, out));
    EXPECT_EQ(out, (json{{"from", "backup"}}));
}

// "{}x" and "{} {}" begin with a complete document, so a reader that stops after the first value
// would accept them. The comment rows hold because JSON has no comments.
INSTANTIATE_TEST_SUITE_P(Texts, StrictRead,
                         ::testing::Values(BadText{"stray_letter_after_object", "{}x"},
                                           BadText{"line_comment", "// note\n{}"},
                                           BadText{"block_comment", "{/* note */}"}, BadText{"empty_file", ""},
                                           BadText{"only_whitespace", " \n\t"}, BadText{"two_documents", "{} {}"},
                                           BadText{"truncated", "{\"a\": [1, 2"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The counterpart of the trailing-text rows: reading on to the end of the file must still allow
// blanks and newlines.
TEST(StrictRead, WhitespaceAfterTheDocumentIsAccepted) {
    TempFolder folder;
    const fs::path path = folder / "ok.json";
    write_text(path, "  {\"a\": [1]}\n\n ");
    json out;
    ASSERT_TRUE(read_json(std::ifstream(path), out));
    EXPECT_EQ(out, (json{{"a", {1}}}));
}

// With neither file present both readers return false and do not throw, and the old value 7
// survives.
TEST(StrictRead, MissingFileAndBackupFail) {
    TempFolder folder;
    json out = 7;
    EXPECT_FALSE(read_json(std::ifstream(folder / "none.json"), out));
    EXPECT_FALSE(read_json_with_backups(folder / "none.json", out));
    EXPECT_EQ(out, 7);
}

TEST(StrictRead, GoodTargetWinsOverBackup) {
    TempFolder folder;
    const fs::path path = folder / "both.json";
    // Both files are valid but differ, so the value read tells which one was used.
    write_text(path, "[1]");
    write_text(with_suffix(path, ".bak"), "[2]");
    json out;
    ASSERT_TRUE(read_json_with_backups(path, out));
    EXPECT_EQ(out, json::array({1}));
}

} // namespace
} // namespace tolvakinput
