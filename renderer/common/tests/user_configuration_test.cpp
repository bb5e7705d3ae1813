/*
 * Checks how settings are forced into range and how they travel to and from their JSON form.
 * Tables drive most of it: a case puts a value into one field or a text into a stream, runs the
 * call, and inspects the resulting configuration. Writing and reading keep values as they are,
 * while range limits and the replacement of unsupported graphics APIs belong to validate(), which
 * a caller runs after reading. A failed read leaves the defaults behind, not the caller's earlier
 * values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "xelu/common/user_configuration.hpp"

namespace {

using XELU::ConfigurationJSON;
using XELU::UserConfiguration;
using API = UserConfiguration::GraphicsAPI;

// Compares field by field so that a failure names the field. A new setting has to be added here,
// or the round-trip test will not notice its loss. The doubles are compared exactly.
void expectSameConfiguration(const UserConfiguration& a, const UserConfiguration& b) {
    EXPECT_EQ(a.graphicsAPI, b.graphicsAPI);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.displayBuffering, b.displayBuffering);
    EXPECT_EQ(a.antialiasing, b.antialiasing);
    EXPECT_EQ(a.resolutionMultiplier, b.resolutionMultiplier);
    EXPECT_EQ(a.downsampleMultiplier, b.downsampleMultiplier);
    EXPECT_EQ(a.filtering, b.filtering);
    EXPECT_EQ(a.aspectRatio, b.aspectRatio);
    EXPECT_EQ(a.aspectTarget, b.aspectTarget);
    EXPECT_EQ(a.extAspectRatio, b.extAspectRatio);
    EXPECT_EQ(a.extAspectTarget, b.extAspectTarget);
    EXPECT_EQ(a.upscale2D, b.upscale2D);
    EXPECT_EQ(a.threePointFiltering, b.threePointFiltering);
    EXPECT_EQ(a.refreshRate, b.refreshRate);
    EXPECT_EQ(a.refreshRateTarget, b.refreshRateTarget);
    EXPECT_EQ(a.internalColorFormat, b.internalColorFormat);
    EXPECT_EQ(a.hardwareResolve, b.hardwareResolve);
    EXPECT_EQ(a.lightingMode, b.lightingMode);
    EXPECT_EQ(a.modernTextures, b.modernTextures);
    EXPECT_EQ(a.idleWorkActive, b.idleWorkActive);
    EXPECT_EQ(a.developerMode, b.developerMode);
}

// The two functions hide the field's type, so settings of different types fit in one table. set
// runs before validate() and check after it.
struct ValidateCase {
    const char* label;
    std::function<void(UserConfiguration&)> set;
    std::function<void(const UserConfiguration&)> check;
};

// The input is a plain number so that a case can hold values without an enumerator. The result is
// compared as a number too, which keeps failure output readable.
template <typename Enum>
ValidateCase enumCase(const char* label, Enum UserConfiguration::*field, int32_t input, int32_t expected) {
    // Captured by value, because the functions outlive this call's parameters.
    return {label, [=](UserConfiguration& c) { c.*field = Enum(input); },
            [=](const UserConfiguration& c) { EXPECT_EQ(int32_t(c.*field), expected); }};
}

// T is deduced from the field and both values, which must agree: a double field needs 33.0, as 33
// would not compile.
template <typename T>
ValidateCase valueCase(const char* label, T UserConfiguration::*field, T input, T expected) {
    return {label, [=](UserConfiguration& c) { c.*field = input; },
            [=](const UserConfiguration& c) { EXPECT_EQ(c.*field, expected); }};
}

TEST(UserConfigurationTest, ValidateForcesEveryFieldIntoItsRange) {
    using C = UserConfiguration;
    // The lower limit is 0.1 as a float, widened to double. That is slightly more than the double
    // 0.1, so even an input of 0.1 is raised to it.
    const double minAspect = 0.10000000149011612;
    // For the API two steps run in order, first the clamp to 0 through 3, then the replacement of
    // unsupported ones. 7 becomes 3, which is already Automatic; -1 becomes 0, which is D3D12 and
    // so turns into 3. The other numbers move to the nearest limit, and values in range pass
    // unchanged.
    const ValidateCase cases[] = {
        enumCase("API Metal becomes Automatic", &C::graphicsAPI, 2, 3),
        enumCase("API D3D12 becomes Automatic", &C::graphicsAPI, 0, 3),
        enumCase("API 7 clamps then becomes Automatic", &C::graphicsAPI, 7, 3),
        enumCase("API -1 clamps to D3D12 then Automatic", &C::graphicsAPI, -1, 3),
        enumCase("API Vulkan stays", &C::graphicsAPI, 1, 1),
        enumCase("resolution above", &C::resolution, 9, 2),
        enumCase("resolution below", &C::resolution, -4, 0),
        valueCase("displayBuffering above", &C::displayBuffering, 5, 1),
        valueCase("displayBuffering below", &C::displayBuffering, -1, 0),
        enumCase("antialiasing above", &C::antialiasing, 4, 3),
        enumCase("antialiasing below", &C::antialiasing, -2, 0),
        enumCase("filtering above", &C::filtering, 3, 2),
        enumCase("filtering below", &C::filtering, -1, 0),
        enumCase("aspectRatio above", &C::aspectRatio, 3, 2),
        enumCase("extAspectRatio below", &C::extAspectRatio, -3, 0),
        enumCase("upscale2D above", &C::upscale2D, 100, 2),
        enumCase("refreshRate above", &C::refreshRate, 3, 2),
        enumCase("internalColorFormat below", &C::internalColorFormat, -1, 0),
        enumCase("hardwareResolve above", &C::hardwareResolve, 3, 2),
        enumCase("lightingMode above", &C::lightingMode, 2, 1),
        enumCase("lightingMode below", &C::lightingMode, -1, 0),
        valueCase("resolutionMultiplier below", &C::resolutionMultiplier, -1.0, 0.0),
        valueCase("resolutionMultiplier above", &C::resolutionMultiplier, 33.0, 32.0),
        valueCase("resolutionMultiplier inside", &C::resolutionMultiplier, 31.5, 31.5),
        valueCase("downsampleMultiplier 0", &C::downsampleMultiplier, 0, 1),
        valueCase("downsampleMultiplier negative", &C::downsampleMultiplier, -5, 1),
        valueCase("downsampleMultiplier 40", &C::downsampleMultiplier, 40, 32),
        valueCase("aspectTarget 0.05", &C::aspectTarget, 0.05, minAspect),
        valueCase("aspectTarget 0.1 as double", &C::aspectTarget, 0.1, minAspect),
        valueCase("aspectTarget 250", &C::aspectTarget, 250.0, 100.0),
        valueCase("extAspectTarget 0.05", &C::extAspectTarget, 0.05, minAspect),
        valueCase("extAspectTarget 250", &C::extAspectTarget, 250.0, 100.0),
        valueCase("refreshRateTarget 5", &C::refreshRateTarget, 5, 10),
        valueCase("refreshRateTarget 5000", &C::refreshRateTarget, 5000, 1000),
        valueCase("refreshRateTarget 144", &C::refreshRateTarget, 144, 144),
        valueCase("bools untouched", &C::idleWorkActive, false, false),
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, so the single changed field starts among defaults.
        UserConfiguration config;
        c.set(config);
        config.validate();
        c.check(config);
    }
}

TEST(UserConfigurationTest, SampleCountsAndApiSupport) {
    using AA = UserConfiguration::Antialiasing;
    // Values 0 to 3 double the count from 1 to 8. Numbers outside the enumeration fall back to 1
    // sample, in the static form and in the member form alike.
    const struct {
        int32_t value;
        uint32_t samples;
    } counts[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}, {-1, 1}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(UserConfiguration::msaaSampleCount(AA(c.value)), c.samples);
        UserConfiguration config;
        config.antialiasing = AA(c.value);
        EXPECT_EQ(config.msaaSampleCount(), c.samples);
    }

    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    // Resolving replaces Automatic and nothing else. D3D12 comes back unchanged although it is
    // unsupported a few lines below; swapping it out is left to validate().
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::D3D12), API::D3D12);
    EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(API::Vulkan), API::Vulkan);
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Automatic));
    EXPECT_FALSE(UserConfiguration::isGraphicsAPISupported(API::D3D12));
    EXPECT_FALSE(UserConfiguration::isGraphicsAPISupported(API::Metal));
}

// The file form, members in name order with four-space indentation.
const char* const DefaultFile = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "lightingMode": "Original",
        "modernTextures": false,
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

TEST(ConfigurationJSONTest, WritesTheDefaultsInNameOrder) {
    std::ostringstream out;
    EXPECT_TRUE(ConfigurationJSON::write(UserConfiguration(), out));
    // Compares the whole text, so member order, indentation, number format and the final newline
    // all count. A new setting or a changed default needs the expected text updated as well.
    // 1.7777777910232544 is 16/9 as a float, printed as a double.
    EXPECT_EQ(out.str(), DefaultFile);
}

TEST(ConfigurationJSONTest, RoundTripKeepsEveryField) {
    using C = UserConfiguration;
    // Each field gets a value other than its default; a member skipped in either direction would
    // come back as the default and fail the comparison.
    C config;
    config.graphicsAPI = API::Vulkan;
    config.resolution = C::Resolution::Manual;
    config.displayBuffering = 1;
    config.antialiasing = C::Antialiasing::MSAA8X;
    // Needs all 17 significant digits. Printing fewer, or passing through a float, would return a
    // different double.
    config.resolutionMultiplier = 3.3333333333333335;
    config.downsampleMultiplier = 4;
    config.filtering = C::Filtering::Linear;
    config.aspectRatio = C::AspectRatio::Manual;
    config.aspectTarget = 2.3333333333333335;
    config.extAspectRatio = C::AspectRatio::Expand;
    config.extAspectTarget = 0.10000000149011612;
    config.upscale2D = C::Upscale2D::All;
    config.threePointFiltering = false;
    config.refreshRate = C::RefreshRate::Manual;
    config.refreshRateTarget = 144;
    config.internalColorFormat = C::InternalColorFormat::High;
    config.hardwareResolve = C::HardwareResolve::Disabled;
    config.lightingMode = C::LightingMode::Modern;
    config.modernTextures = true;
    config.idleWorkActive = false;
    config.developerMode = true;

    std::stringstream file;
    ASSERT_TRUE(ConfigurationJSON::write(config, file));
    C read;
    // The stream keeps separate write and read positions, so reading starts at the first character
    // without a rewind.
    ASSERT_TRUE(ConfigurationJSON::read(read, file));
    expectSameConfiguration(read, config);
}

TEST(ConfigurationJSONTest, UnknownEnumerationValuesWriteTheFirstName) {
    UserConfiguration config;
    // Neither number has a name. Writing falls back to the first entry of each name list, which
    // for the API is D3D12 and not the default, Automatic.
    config.graphicsAPI = API(7);
    config.antialiasing = UserConfiguration::Antialiasing(-1);
    std::ostringstream out;
    ASSERT_TRUE(ConfigurationJSON::write(config, out));
    EXPECT_NE(out.str().find("\"graphicsAPI\": \"D3D12\""), std::string::npos);
    EXPECT_NE(out.str().find("\"antialiasing\": \"None\""), std::string::npos);
}

// The file holds the API by name and the renderer's records by number; both
// stay as files written before hold them.
TEST(ConfigurationJSONTest, EachGraphicsAPIKeepsItsStoredNameAndNumber) {
    struct Case {
        API api;
        int32_t number;
        const char* name;
    };
    const Case cases[] = {{API::D3D12, 0, "D3D12"},
                          {API::Vulkan, 1, "Vulkan"},
                          {API::Metal, 2, "Metal"},
                          {API::Automatic, 3, "Automatic"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pins the numeric value apart from the name, as reordering the enumerators would leave
        // the JSON text unchanged.
        EXPECT_EQ(int32_t(c.api), c.number);
        UserConfiguration config;
        config.graphicsAPI = c.api;
        std::stringstream file;
        ASSERT_TRUE(ConfigurationJSON::write(config, file));
        EXPECT_NE(file.str().find(std::string("\"graphicsAPI\": \"") + c.name + "\""), std::string::npos);
        UserConfiguration read;
        ASSERT_TRUE(ConfigurationJSON::read(read, file));
        // D3D12 and Metal survive the round trip although validate() would replace them: neither
        // writing nor reading looks at support.
        EXPECT_EQ(read.graphicsAPI, c.api);
    }
}

TEST(ConfigurationJSONTest, WriteReportsABadStream) {
    // A stream without a buffer is bad from construction, so no output can succeed and write has
    // to pass that on as false.
    std::ostream broken(nullptr);
    EXPECT_FALSE(ConfigurationJSON::write(UserConfiguration(), broken));
}

// One document with its expected outcome. check runs after failures too, since the state left
// behind is part of what is tested.
struct ReadCase {
    const char* label;
    const char* text;
    bool result;
    const char* error; // Expected in the error line; null when no line.
    std::function<void(const UserConfiguration&)> check;
};

TEST(ConfigurationJSONTest, ReadsAndRejectsDocuments) {
    using C = UserConfiguration;
    // Compares with a fresh object, not with the values the configuration held before the read.
    const auto defaults = [](const C& c) { expectSameConfiguration(c, C()); };
    // Mistakes fall into two groups. An enumeration that cannot be matched costs its own field and
    // the read succeeds; a wrong type for a boolean or number, a wrong container or broken syntax
    // fails the read and resets the whole configuration.
    const ReadCase cases[] = {
        {"empty object gives the defaults", "{}", true, nullptr, defaults},
        {"other root members are ignored", R"({"other": 1})", true, nullptr, defaults},
        {"text after the first value is ignored", R"({"configuration": {"developerMode": true}} trailing)", true,
         nullptr, [](const C& c) { EXPECT_TRUE(c.developerMode); }},
        {"empty file", "", false, "syntax error", defaults},
        {"broken syntax", R"({"configuration": {)", false, "syntax error", defaults},
        {"array root", "[1, 2]", false, "cannot use value() with array", defaults},
        {"string root", R"("text")", false, "cannot use value() with string", defaults},
        {"configuration not an object", R"({"configuration": [1]})", false, "cannot use value() with array", defaults},
        {"unknown antialiasing name", R"({"configuration": {"antialiasing": "MSAA16X", "filtering": "Linear"}})", true,
         nullptr,
         [](const C& c) {
             // The unknown name gives the first name of its list, and the field after it is still
             // read.
             EXPECT_EQ(c.antialiasing, C::Antialiasing::None);
             EXPECT_EQ(c.filtering, C::Filtering::Linear);
         }},
        {"enumeration held as a number", R"({"configuration": {"resolution": 2, "upscale2D": null}})", true, nullptr,
         [](const C& c) {
             // A number is not taken as an enumerator's index, and null counts as unmatched as
             // well. Original is the first name in both lists and not the default of either field,
             // so the fallback can be told from a skipped field.
             EXPECT_EQ(c.resolution, C::Resolution::Original);
             EXPECT_EQ(c.upscale2D, C::Upscale2D::Original);
         }},
        {"unknown API name reads D3D12", R"({"configuration": {"graphicsAPI": "OpenGL"}})", true, nullptr,
         [](const C& c) { EXPECT_EQ(c.graphicsAPI, API::D3D12); }},
        {"boolean held as a number costs the whole file",
         R"({"configuration": {"developerMode": true, "threePointFiltering": 1}})", false, "type must be boolean",
         defaults},
        {"integer held as a string", R"({"configuration": {"refreshRateTarget": "60"}})", false, "type must be number",
         defaults},
        {"double held as null", R"({"configuration": {"aspectTarget": null}})", false, "type must be number", defaults},
        {"numbers of either kind are converted",
         R"({"configuration": {"resolutionMultiplier": 3, "downsampleMultiplier": 4.0, "refreshRateTarget": 5000}})",
         true, nullptr,
         [](const C& c) {
             // Integers and doubles convert both ways: 3 fills a double and 4.0 an int. 5000 stays
             // above the limit of 1000, because reading does not clamp.
             EXPECT_EQ(c.resolutionMultiplier, 3.0);
             EXPECT_EQ(c.downsampleMultiplier, 4);
             EXPECT_EQ(c.refreshRateTarget, 5000);
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        UserConfiguration config;
        // Two fields start away from their defaults, so the cases that expect defaults show that
        // read clears earlier settings, also when it fails.
        config.developerMode = true;
        config.refreshRateTarget = 30;
        std::istringstream in(c.text);
        // Capturing starts just before the read and stops right after it, so the text holds the
        // read's own output and nothing from the checks.
        testing::internal::CaptureStderr();
        const bool result = ConfigurationJSON::read(config, in);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        if (c.error == nullptr) {
            // A successful read prints nothing, even when an unknown name was replaced.
            EXPECT_EQ(err, "");
        } else {
            // rfind with position 0 matches at the start alone, so the prefix must open the
            // output; the case's own text may follow anywhere after it.
            EXPECT_EQ(err.rfind("JSON parsing error: ", 0), 0u) << err;
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_EQ(err.back(), '\n');
        }
        c.check(config);
    }
}

TEST(ConfigurationJSONTest, ValidationAfterReadingClampsAndReplaces) {
    UserConfiguration config;
    // Two steps for each value: OpenGL reads as D3D12 and validation turns that into Automatic;
    // 5000 is read as it stands and then cut to 1000.
    std::istringstream in(R"({"configuration": {"graphicsAPI": "OpenGL", "refreshRateTarget": 5000}})");
    ASSERT_TRUE(ConfigurationJSON::read(config, in));
    config.validate();
    EXPECT_EQ(config.graphicsAPI, API::Automatic);
    EXPECT_EQ(config.refreshRateTarget, 1000);
}

} // namespace
