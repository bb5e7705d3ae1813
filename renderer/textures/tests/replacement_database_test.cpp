// The database file "xelu.json": read and written back, compared with a
// reference reader and writer in Python, and refused when a value has the
// wrong type or a number does not fit its field.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "pack_test_support.hpp"
#include "xelu/textures/replacement_database.hpp"
#include "xelu/textures/replacement_map.hpp"

using XELU::ReplacementAutoPath;
using XELU::ReplacementDatabase;
using XELU::ReplacementMap;
using XELU::ReplacementOperation;
using XELU::ReplacementShift;
using XELU::ReplacementTexture;
using json = nlohmann::json;
using namespace packs_test;

namespace {

// Parses and converts in one step. Bad syntax and values of a refused type both leave as
// json::exception, which the refusal tests rely on.
ReplacementDatabase read(const std::string& text) { return json::parse(text).get<ReplacementDatabase>(); }

// Goes through saveDatabase on a temporary map, so the tests compare the very text that function
// puts into a stream. A failed save marks the test as failed but still returns what the stream
// holds.
std::string written(const ReplacementDatabase& database) {
    ReplacementMap map;
    map.database = database;
    std::ostringstream stream;
    EXPECT_TRUE(map.saveDatabase(stream));
    return stream.str();
}

// One input text, with a label that identifies it in failure messages.
struct FileCase {
    const char* label;
    const char* text;
};

// Inputs that must load. Enumeration values of the wrong spelling or type, such as "HALF" or 1,
// are accepted and read as a fallback, and unknown keys are ignored. Numbers are judged by value
// and not by notation: 6.0 counts as whole, and 4294967295 is the largest that fits 32 bits.
const FileCase AcceptedFiles[] = {
    {"empty object", "{}"},
    {"empty configuration", R"({"configuration": {}})"},
    {"version 2 without shift", R"({"configuration": {"configurationVersion": 2}})"},
    {"version 3 without shift", R"({"configuration": {"configurationVersion": 3}})"},
    {"version 2 with shift", R"({"configuration": {"configurationVersion": 2, "defaultShift": "half"}})"},
    {"version 3 with shift", R"({"configuration": {"configurationVersion": 3, "defaultShift": "none"}})"},
    {"enumerations outside the tables",
     R"({"configuration": {"autoPath": "RICE", "defaultOperation": 1, "defaultShift": "HALF", "hashVersion": true},
          "textures": [{"path": "a\\b.png", "hashes": {"xeluv1": "00ff"}, "operation": "Stream", "shift": null,
                        "preserveOriginalAlpha": false}]})"},
    {"records",
     R"({"configuration": {"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "auto",
                            "configurationVersion": 1, "hashVersion": 7},
          "textures": [{"hashes": {"xeluv1": "1", "xelu": "2", "rice": "title#1#2_all"}, "operation": "stall",
                        "preserveOriginalAlpha": true},
                       {"path": "ui/button", "operation": "preload", "shift": "half"},
                       {"path": "", "hashes": {}, "operation": "auto", "shift": "auto"}]})"},
    {"filters and extra files",
     R"({"operationFilters": [{"wildcard": "ui\\menu\\*"}, {"wildcard": "*", "operation": "preload"}],
          "shiftFilters": [{"wildcard": "a?b"}, {"wildcard": "c", "shift": "none"}, {"shift": "auto"}],
          "extraFiles": ["readme.txt", "k\u00fcnstler.txt"], "unknownKey": 5, "textures": []})"},
    {"strings that need escapes",
     R"({"textures": [{"path": "q\"uote\\back\tsl/ash\u0001\u001f\u00e4\u4e2d\b\f\n\r", "hashes": {"rice": "\u007f"}}]})"},
    {"whole numbers", R"({"configuration": {"hashVersion": 6.0, "configurationVersion": 4294967295}})"},
};

// Inputs that must throw. Unlike an odd enumeration value, a wrong type for a container, string or
// flag is an error. So is a number that is negative, has a fraction or is too large: 4294967296 is
// one past the limit.
const FileCase RefusedFiles[] = {
    {"array document", "[]"},
    {"configuration array", R"({"configuration": []})"},
    {"textures object", R"({"textures": {}})"},
    {"record string", R"({"textures": ["a.png"]})"},
    {"path number", R"({"textures": [{"path": 5}]})"},
    {"hashes array", R"({"textures": [{"hashes": []}]})"},
    {"xelu number", R"({"textures": [{"hashes": {"xelu": 12}}]})"},
    {"alpha number", R"({"textures": [{"preserveOriginalAlpha": 1}]})"},
    {"filter string", R"({"shiftFilters": ["*"]})"},
    {"wildcard null", R"({"operationFilters": [{"wildcard": null}]})"},
    {"extra file number", R"({"extraFiles": [1]})"},
    {"hash version string", R"({"configuration": {"hashVersion": "6"}})"},
    {"hash version negative", R"({"configuration": {"hashVersion": -1}})"},
    {"hash version fraction", R"({"configuration": {"hashVersion": 6.9}})"},
    {"hash version negative fraction", R"({"configuration": {"hashVersion": -1.5}})"},
    {"hash version huge", R"({"configuration": {"hashVersion": 1e20}})"},
    {"hash version beyond 32 bits", R"({"configuration": {"hashVersion": 4294967296}})"},
    {"configuration version negative", R"({"configuration": {"configurationVersion": -3}})"},
};

// The reference script gets all cases in one call and leaves beside each file either a .out with
// its own rendering or a .error. The later loops find a case by its number, which counts through
// the accepted table and on into the refused one.
TEST(ReplacementDatabaseFile, WrittenTextMatchesTheReferenceForEveryFile) {
    TempDir folder;
    std::string arguments;
    const size_t acceptedCount = std::size(AcceptedFiles);
    for (size_t i = 0; i < acceptedCount + std::size(RefusedFiles); i++) {
        const FileCase& c = (i < acceptedCount) ? AcceptedFiles[i] : RefusedFiles[i - acceptedCount];
        const auto path = folder / ("case" + std::to_string(i) + ".json");
        writeText(path, c.text);
        arguments += " " + quoted(path);
    }
    // The script has to exit with 0 although part of its input is refused; a refusal shows in the
    // .error file and not in the status.
    ASSERT_EQ(run(std::string(JORVO_TEST_PYTHON) + " " + XELU_TEST_DATABASE_ORACLE + arguments), 0);

    for (size_t i = 0; i < acceptedCount; i++) {
        const FileCase& c = AcceptedFiles[i];
        const auto base = folder / ("case" + std::to_string(i) + ".json");
        ASSERT_TRUE(fs::exists(base.string() + ".out")) << c.label << ": the reference refused it";
        ReplacementDatabase database;
        ASSERT_NO_THROW(database = read(c.text)) << c.label;
        const std::string text = written(database);
        // The comparison is byte for byte, so key order, spacing and escapes have to agree with
        // the reference too.
        EXPECT_EQ(text, readText(base.string() + ".out")) << c.label;
        // What is written reads back to the same text.
        EXPECT_EQ(written(read(text)), text) << c.label;
    }
    for (size_t i = 0; i < std::size(RefusedFiles); i++) {
        const FileCase& c = RefusedFiles[i];
        // Refused case i was written under the number acceptedCount + i.
        const auto base = folder / ("case" + std::to_string(i + acceptedCount) + ".json");
        EXPECT_TRUE(fs::exists(base.string() + ".error")) << c.label << ": the reference accepted it";
        EXPECT_THROW(read(c.text), json::exception) << c.label;
    }
}

// Absence means different things at different depths. Without a configuration object the built-in
// defaults stay: shift Half and hash version 6. With one, a missing hashVersion reads as 1, and a
// missing shift depends on configurationVersion: Half for 3, None for 2 or when the version is
// missing as well.
TEST(ReplacementDatabaseFile, ReadsDefaultsByWhatIsAbsent) {
    struct Case {
        const char* text;
        ReplacementAutoPath autoPath;
        ReplacementOperation operation;
        ReplacementShift shift;
        uint32_t hashVersion;
    } cases[] = {
        {"{}", ReplacementAutoPath::Xelu, ReplacementOperation::Stream, ReplacementShift::Half, 6},
        {R"({"configuration": {}})", ReplacementAutoPath::Xelu, ReplacementOperation::Stream, ReplacementShift::None,
         1},
        {R"({"configuration": {"configurationVersion": 2}})", ReplacementAutoPath::Xelu, ReplacementOperation::Stream,
         ReplacementShift::None, 1},
        {R"({"configuration": {"configurationVersion": 3}})", ReplacementAutoPath::Xelu, ReplacementOperation::Stream,
         ReplacementShift::Half, 1},
        {R"({"configuration": {"autoPath": "rice", "defaultOperation": "Stream", "hashVersion": true}})",
         ReplacementAutoPath::Rice, ReplacementOperation::Preload, ReplacementShift::None, 1},
    };
    for (const Case& c : cases) {
        const ReplacementDatabase database = read(c.text);
        EXPECT_EQ(database.configuration.autoPath, c.autoPath) << c.text;
        // A missing key gives Stream, but in the last row the capital in "Stream" matches no known
        // string and gives Preload instead.
        EXPECT_EQ(database.configuration.defaultOperation, c.operation) << c.text;
        EXPECT_EQ(database.configuration.defaultShift, c.shift) << c.text;
        EXPECT_EQ(database.configuration.hashVersion, c.hashVersion) << c.text;
        // The version in the text only steers the defaults; after loading, the field is 3 in each
        // of these cases.
        EXPECT_EQ(database.configuration.configurationVersion, 3u) << c.text;
    }
}

// The text under xeluv1 is used where xelu is absent, as in the first record. The second has both
// keys and keeps the value of xelu.
TEST(ReplacementDatabaseFile, RecordsKeepTheirOrderAndTheNewerHashName) {
    const ReplacementDatabase database = read(R"({"textures": [
        {"hashes": {"xeluv1": "00000000000000aa"}, "path": "a"},
        {"hashes": {"xeluv1": "1", "xelu": "00000000000000bb"}, "path": "b\\c.png", "preserveOriginalAlpha": true},
        {"hashes": {"xelu": "00000000000000aa"}, "path": "later"}]})");
    ASSERT_EQ(database.textures.size(), 3u);
    EXPECT_EQ(database.textures[0].hashes.xelu, "00000000000000aa");
    EXPECT_EQ(database.textures[1].hashes.xelu, "00000000000000bb");
    EXPECT_EQ(database.textures[1].path, "b\\c.png"); // separators are left as written
    EXPECT_TRUE(database.textures[1].preserveOriginalAlpha);
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(database.textures[0].shift, ReplacementShift::Auto);
    // The index is rebuilt on reading; the later record of a hash wins.
    EXPECT_EQ(database.hashToTextureIndex.at(0xaa), 2u);
    EXPECT_EQ(database.hashToTextureIndex.at(0xbb), 1u);
}

// The message has to give the field, the accepted range and the refused value with its fraction
// intact.
TEST(ReplacementDatabaseFile, ARefusedNumberNamesItsFieldAndValue) {
    try {
        read(R"({"configuration": {"hashVersion": -1.5}})");
        // FAIL leaves the test with a return, so execution does not run on into the handler.
        FAIL() << "accepted";
    } catch (const json::exception& error) {
        EXPECT_NE(
            std::string(error.what()).find("\"hashVersion\" must be a whole number from 0 to 4294967295, not -1.5"),
            std::string::npos)
            << error.what();
    }
}

// Reading into a filled database replaces and does not merge: keys absent from the new text leave
// their members empty, and the index is emptied with the records.
TEST(ReplacementDatabaseFile, ReadingReplacesEveryMemberAndAFailureKeepsTheTarget) {
    ReplacementDatabase database = read(R"({"textures": [{"hashes": {"xelu": "5"}}], "extraFiles": ["x"]})");
    json::parse(R"({"shiftFilters": [{"wildcard": "*"}]})").get_to(database);
    EXPECT_TRUE(database.textures.empty());
    EXPECT_TRUE(database.extraFiles.empty());
    EXPECT_TRUE(database.hashToTextureIndex.empty());
    EXPECT_EQ(database.shiftFilters.size(), 1u);

    // extraFiles is valid here and textures is not. That extraFiles stays empty shows that the
    // target is not touched until the whole text has been converted.
    EXPECT_THROW(json::parse(R"({"extraFiles": ["y"], "textures": [3]})").get_to(database), json::exception);
    EXPECT_EQ(database.shiftFilters.size(), 1u);
    EXPECT_TRUE(database.extraFiles.empty());
}

// The value 9 has no string in the tables, so writing falls back to the first string of each. For
// operations that is "preload", on a record as well as in the configuration, and not "auto".
TEST(ReplacementDatabaseFile, WritingSpellsOutValuesOutsideTheTablesAsTheFirstString) {
    ReplacementDatabase database;
    database.configuration.autoPath = ReplacementAutoPath(9);
    database.configuration.defaultOperation = ReplacementOperation(9);
    database.configuration.defaultShift = ReplacementShift(9);
    database.configuration.configurationVersion = 77; // always written as 3
    ReplacementTexture texture;
    texture.operation = ReplacementOperation(9);
    database.textures.push_back(texture);
    // Parsing the output again checks the values without depending on the layout of the text.
    const json value = json::parse(written(database));
    EXPECT_EQ(value["configuration"]["autoPath"], "xelu");
    EXPECT_EQ(value["configuration"]["defaultOperation"], "preload");
    EXPECT_EQ(value["configuration"]["defaultShift"], "none");
    EXPECT_EQ(value["configuration"]["configurationVersion"], 3);
    EXPECT_EQ(value["textures"][0]["operation"], "preload");
}

// The byte ff cannot occur in UTF-8, so the JSON library refuses to write the path. saveDatabase
// turns that into a false result and one line on stderr.
TEST(ReplacementDatabaseFile, TextThatIsNotUtf8CannotBeWritten) {
    ReplacementMap map;
    ReplacementTexture texture;
    texture.path = "bad\xff.png";
    map.database.textures.push_back(texture);
    std::ostringstream stream;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(map.saveDatabase(stream));
    const std::string messages = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the very start, so this checks how the message
    // begins.
    EXPECT_EQ(messages.rfind("JSON writing error: ", 0), 0u) << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1);
}

TEST(ReplacementDatabaseFile, AFailedStreamIsReported) {
    ReplacementMap map;
    std::ostringstream stream;
    // The stream is already broken before the call, so even a default database, which has nothing
    // that cannot be written, must give false. The result covers the state of the stream as well
    // as the conversion to text.
    stream.setstate(std::ios::badbit);
    EXPECT_FALSE(map.saveDatabase(stream));
}

} // namespace
