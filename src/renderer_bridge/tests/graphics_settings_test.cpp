/*
 * Checks how the OS layer's graphics options become the renderer's XELU::UserConfiguration, how
 * single values convert back, and how a changed configuration is applied to an application. Most
 * tests run a table of rows, with SCOPED_TRACE naming the row that fails. Numbers without a named
 * enumerator are made with raw(). The tests of applying a configuration use a fake application
 * that records the calls it gets, so the calls, their arguments and their order can be compared
 * with a list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/renderer_bridge/graphics_settings.hpp"

namespace {

namespace os = tolvakui::renderer::os;
using tolvakui::renderer::set_user_config;
using tolvakui::renderer::to_os;
using tolvakui::renderer::to_xelu;
using tolvakui::renderer::update_application_config;
using XELU::UserConfiguration;

// Casts without a range check, so a test can pass numbers that the enumeration does not name. A
// negative int32_t wraps on the way in: -1 arrives as 4294967295.
template <typename Enum>
Enum raw(uint32_t value) {
    return Enum(value);
}

// For the two Original options the multiplier is the base, 1 or 2, times the downsampling, and a
// downsampling below 1 counts as 1: Original 2x with 4 gives 2 * 4 = 8. Auto ignores the
// downsampling option and sets it to 1.
TEST(GraphicsSettingsTest, ResolutionAndDownsampling) {
    const struct {
        const char* label;
        uint32_t res;
        int32_t ds;
        UserConfiguration::Resolution resolution;
        double multiplier;
        int32_t downsample;
    } cases[] = {
        {"Original, no downsampling", 0, 0, UserConfiguration::Resolution::Manual, 1.0, 1},
        {"Original, downsampling 2", 0, 2, UserConfiguration::Resolution::Manual, 2.0, 2},
        {"Original 2x, no downsampling", 1, 0, UserConfiguration::Resolution::Manual, 2.0, 1},
        {"Original 2x, downsampling 4", 1, 4, UserConfiguration::Resolution::Manual, 8.0, 4},
        {"Original 2x, negative downsampling", 1, -3, UserConfiguration::Resolution::Manual, 2.0, 1},
        // Auto keeps the multiplier that was there (7.5 below).
        {"Auto, downsampling 4", 2, 4, UserConfiguration::Resolution::WindowIntegerScale, 7.5, 1},
        {"unknown resolution counts as Auto", 9, 2, UserConfiguration::Resolution::WindowIntegerScale, 7.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        os::GraphicsConfig config;
        config.res_option = raw<os::Resolution>(c.res);
        config.ds_option = c.ds;
        UserConfiguration user;
        // Starting values that show what was written: 7.5 may survive only in the Auto rows, and 3
        // is expected in no row, so a downsampling left unwritten fails.
        user.resolutionMultiplier = 7.5;
        user.downsampleMultiplier = 3;
        set_user_config(user, config);
        EXPECT_EQ(user.resolution, c.resolution);
        EXPECT_EQ(user.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(user.downsampleMultiplier, c.downsample);
    }
}

// One record goes through all three modes, so the order of the steps matters: each check of the
// target depends on what the step before left there.
TEST(GraphicsSettingsTest, HudRatioKeepsTheTargetWhenLeavingClamp) {
    UserConfiguration user;
    user.extAspectTarget = 2.5;
    os::GraphicsConfig config;

    config.hr_option = os::HUDRatioMode::Expand;
    set_user_config(user, config);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Expand);
    // Expand leaves the starting target alone; only Clamp16x9 writes it.
    EXPECT_EQ(user.extAspectTarget, 2.5);

    config.hr_option = os::HUDRatioMode::Clamp16x9;
    set_user_config(user, config);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Manual);
    // 16 / 9 as a double. It is compared exactly, since the value is stored and not accumulated.
    EXPECT_EQ(user.extAspectTarget, 1.7777777777777777);

    config.hr_option = os::HUDRatioMode::Original;
    set_user_config(user, config);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Original);
    // The mode is back to Original, yet the target is still the one the clamp wrote, not the 2.5
    // from the start.
    EXPECT_EQ(user.extAspectTarget, 1.7777777777777777);
}

TEST(GraphicsSettingsTest, SingleValueTranslations) {
    using CF = UserConfiguration::InternalColorFormat;
    // The expected side is a plain number because 3 is accepted and passed on without a named
    // format here; 4 is the first number refused, as the rejection test shows.
    const struct {
        uint32_t input;
        int32_t expected;
    } hpfb[] = {{0, int32_t(CF::Automatic)}, {1, int32_t(CF::High)}, {2, int32_t(CF::Standard)}, {3, 3}};
    for (const auto& c : hpfb) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(int32_t(to_xelu(raw<os::HighPrecisionFramebuffer>(c.input))), c.expected);
    }

    using API = UserConfiguration::GraphicsAPI;
    // An unknown API number such as 7 falls back to Automatic, where most other options throw on a
    // number above their range.
    const struct {
        uint32_t input;
        API expected;
    } apis[] = {{0, API::Automatic}, {1, API::D3D12}, {2, API::Vulkan}, {3, API::Metal}, {7, API::Automatic}};
    for (const auto& c : apis) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_xelu(raw<os::GraphicsApi>(c.input)), c.expected);
    }
    // And back, from the renderer's numbers to the OS layer's: a number the
    // renderer does not name has no counterpart.
    const struct {
        int32_t input;
        std::optional<uint32_t> expected;
    } back[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : back) {
        SCOPED_TRACE(c.input);
        const std::optional<os::GraphicsApi> api = to_os(API(c.input));
        // ASSERT leaves the test on a mismatch, so below this line both sides hold a value or
        // neither does, and reading *c.expected is valid inside the if.
        ASSERT_EQ(api.has_value(), c.expected.has_value());
        if (api) {
            EXPECT_EQ(uint32_t(*api), *c.expected);
        }
    }

    // Accepted numbers pass unchanged, even where the renderer names fewer.
    EXPECT_EQ(int32_t(to_xelu(raw<os::AspectRatio>(3))), 3);
    // The four numbers in this group are the highest accepted for their types; one more makes each
    // throw, as the rejection test checks.
    EXPECT_EQ(int32_t(to_xelu(raw<os::Antialiasing>(4))), 4);
    EXPECT_EQ(int32_t(to_xelu(raw<os::RefreshRate>(3))), 3);
    EXPECT_EQ(int32_t(to_xelu(raw<tolvakui::renderer::PresentationMode>(2))), 2);
}

// Every value of the six enumerations the two sides share, converted each
// way, against the numbers of both sides' definitions; nothing where the
// other side has no counterpart. Numbers beyond a side's names are the
// accepted ones that pass unchanged.
TEST(GraphicsSettingsTest, EverySharedEnumerationConvertsBothWays) {
    using Number = std::optional<int32_t>;
    // One direction of one enumeration. All conversions are brought to the same shape, a number in
    // and an optional number out, so that a single loop can run them.
    struct Way {
        const char* label;
        std::function<Number(int32_t)> convert;
        std::vector<std::pair<int32_t, Number>> expected;
    };
    // For conversions that return a plain enumerator. The converter is captured by copy, because
    // the returned lambda outlives this call.
    const auto forward = [](auto convert) {
        return [convert](int32_t value) -> Number { return int32_t(convert(value)); };
    };
    // For conversions that return an optional; an empty result stays empty and so can be told from
    // the number 0.
    const auto optional_result = [](auto convert) {
        return [convert](int32_t value) -> Number {
            const auto result = convert(value);
            return result ? Number(int32_t(*result)) : std::nullopt;
        };
    };
    using XeluSetup = XELU::Application::SetupResult;
    // The tables are not all mirror images. The API numbers are shifted round by one, so the OS
    // layer's 0 is the renderer's 3. Resolution loses information: 0 and 1 both become 2, and 2
    // comes back as 0, because the multiplier and not the enumerator tells the two apart.
    // AspectRatio 2 and 3 pass to the renderer, but 2 has no way back. SetupResult gives nothing
    // for 5 in either direction instead of throwing.
    const Way ways[] = {
        {"GraphicsApi to the renderer",
         forward([](int32_t v) { return to_xelu(raw<os::GraphicsApi>(v)); }),
         {{0, 3}, {1, 0}, {2, 1}, {3, 2}}},
        {"GraphicsAPI to the OS layer",
         optional_result([](int32_t v) { return to_os(UserConfiguration::GraphicsAPI(v)); }),
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
        {"SetupResult to the renderer",
         optional_result([](int32_t v) { return to_xelu(raw<os::SetupResult>(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, std::nullopt}}},
        {"SetupResult to the OS layer",
         optional_result([](int32_t v) { return to_os(XeluSetup(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, std::nullopt}}},
        {"Resolution to the renderer",
         forward([](int32_t v) { return to_xelu(raw<os::Resolution>(v)); }),
         {{0, 2}, {1, 2}, {2, 1}}},
        {"Resolution to the OS layer",
         optional_result([](int32_t v) { return to_os(UserConfiguration::Resolution(v)); }),
         {{0, std::nullopt}, {1, 2}, {2, 0}}},
        {"AspectRatio to the renderer",
         forward([](int32_t v) { return to_xelu(raw<os::AspectRatio>(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"AspectRatio to the OS layer",
         optional_result([](int32_t v) { return to_os(UserConfiguration::AspectRatio(v)); }),
         {{0, 0}, {1, 1}, {2, std::nullopt}}},
        {"Antialiasing to the renderer",
         forward([](int32_t v) { return to_xelu(raw<os::Antialiasing>(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"Antialiasing to the OS layer",
         optional_result([](int32_t v) { return to_os(UserConfiguration::Antialiasing(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, std::nullopt}}},
        {"RefreshRate to the renderer",
         forward([](int32_t v) { return to_xelu(raw<os::RefreshRate>(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"RefreshRate to the OS layer",
         optional_result([](int32_t v) { return to_os(UserConfiguration::RefreshRate(v)); }),
         {{0, 0}, {1, 1}, {2, 2}, {3, std::nullopt}}},
    };
    for (const Way& way : ways) {
        for (const auto& [input, expected] : way.expected) {
            SCOPED_TRACE(std::string(way.label) + " " + std::to_string(input));
            // Compares optionals, so an expected nullopt matches only an empty result.
            EXPECT_EQ(way.convert(input), expected);
        }
    }
}

// Covers the options that throw. The API and the resolution are not among them, since their
// unknown numbers fall back to Automatic and Auto in the tests above.
TEST(GraphicsSettingsTest, ValuesAboveTheirRangeAreRejected) {
    const struct {
        const char* message;
        std::function<void()> call;
    } cases[] = {
        {"Invalid renderer aspect-ratio option", [] { to_xelu(raw<os::AspectRatio>(4)); }},
        {"Invalid renderer antialiasing option", [] { to_xelu(raw<os::Antialiasing>(5)); }},
        {"Invalid renderer refresh-rate option", [] { to_xelu(raw<os::RefreshRate>(4)); }},
        {"Invalid high-precision-framebuffer option", [] { to_xelu(raw<os::HighPrecisionFramebuffer>(4)); }},
        {"Invalid renderer presentation option", [] { to_xelu(raw<tolvakui::renderer::PresentationMode>(3)); }},
        // Negative numbers are far above every range.
        {"Invalid renderer aspect-ratio option", [] { to_xelu(raw<os::AspectRatio>(uint32_t(-1))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Written out instead of EXPECT_THROW so that the message can be compared too. An
        // exception of another type is not caught here, and GoogleTest then reports the test as
        // failed.
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Covers the fields that the resolution and HUD tests leave out. The options are set to values
// whose results can be told from an untouched record.
TEST(GraphicsSettingsTest, WritesTheRemainingFields) {
    os::GraphicsConfig config;
    config.developer_mode = true;
    config.ar_option = os::AspectRatio::Expand;
    config.msaa_option = os::Antialiasing::MSAA4X;
    config.rr_option = os::RefreshRate::Manual;
    config.rr_manual_value = 144;
    config.hpfb_option = os::HighPrecisionFramebuffer::Off;
    config.lighting_option = 1;
    // Differs from the Automatic expected below, so a write of the API field would show.
    config.api_option = os::GraphicsApi::Metal;

    UserConfiguration user;
    // Starts as Modern so that Original at the end proves the field was written.
    user.lightingMode = UserConfiguration::LightingMode::Modern;
    set_user_config(user, config);
    EXPECT_TRUE(user.developerMode);
    EXPECT_EQ(user.aspectRatio, UserConfiguration::AspectRatio::Expand);
    EXPECT_EQ(user.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    EXPECT_EQ(user.refreshRate, UserConfiguration::RefreshRate::Manual);
    EXPECT_EQ(user.refreshRateTarget, 144);
    // Off is the renderer's Standard, as number 2 in the translation table.
    EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Standard);
    // The lighting option sets two fields: the mode is Original here, while the option's value 1
    // turns the modern textures on.
    EXPECT_EQ(user.lightingMode, UserConfiguration::LightingMode::Original);
    EXPECT_TRUE(user.modernTextures);
    // Comes from set_user_config without an option of its own above; a record whose update fails
    // before this step still holds 0, as the last test shows.
    EXPECT_EQ(user.displayBuffering, 1);
    // The API is chosen once, when the renderer is built.
    EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);

    // The same record is used again with modernTextures true, so the false below shows that the
    // field is written both ways and not only switched on.
    config.lighting_option = 2;
    set_user_config(user, config);
    EXPECT_FALSE(user.modernTextures);
}

// Has just the members that the functions under test use on an application. Each call is added as
// text in the order it arrives, so comparing the list checks the number of calls, their arguments
// and their order at once.
struct FakeApplication {
    UserConfiguration userConfig;
    std::vector<std::string> calls;

    void setFullScreen(bool fullScreen) { calls.push_back(fullScreen ? "fullscreen on" : "fullscreen off"); }
    // The flag goes into the text, so a publish that should have discarded the framebuffers
    // differs from a plain one.
    void updateUserConfig(bool discardFramebuffers) {
        calls.push_back(discardFramebuffers ? "publish discard" : "publish");
    }
    void updateMultisampling() { calls.push_back("multisampling"); }
};

// This function only fills in the record. Neither the publishing nor the full-screen switch
// happens here; those belong to update_application_config.
TEST(GraphicsSettingsTest, SetApplicationUserConfigWritesTheApplicationsRecord) {
    FakeApplication app;
    os::GraphicsConfig config;
    config.res_option = os::Resolution::Original2x;
    tolvakui::renderer::set_application_user_config(app, config);
    EXPECT_EQ(app.userConfig.resolution, UserConfiguration::Resolution::Manual);
    EXPECT_EQ(app.userConfig.resolutionMultiplier, 2.0);
    EXPECT_TRUE(app.calls.empty());
}

// Each row changes a default configuration and lists the calls, the result and the line on stderr.
// Resolution, aspect ratio, downsampling and antialiasing discard the framebuffers; the other
// changes publish without that. The full-screen switch comes before the publish and the
// multisampling update after it. An API change alone is still published. With no change there is
// no call and no line, and the result is false.
TEST(GraphicsSettingsTest, UpdateAppliesOnlyChangesAndPublishesThem) {
    const struct {
        const char* label;
        std::function<void(os::GraphicsConfig&)> change;
        bool result;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {"nothing changed", [](os::GraphicsConfig&) {}, false, {}, ""},
        {"only the API",
         [](os::GraphicsConfig& c) { c.api_option = os::GraphicsApi::Vulkan; },
         true,
         {"publish"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"only the window mode",
         [](os::GraphicsConfig& c) { c.wm_option = os::WindowMode::Fullscreen; },
         true,
         {"fullscreen on", "publish"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"resolution",
         [](os::GraphicsConfig& c) { c.res_option = os::Resolution::Auto; },
         true,
         {"publish discard"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"aspect ratio",
         [](os::GraphicsConfig& c) { c.ar_option = os::AspectRatio::Expand; },
         true,
         {"publish discard"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=1\n"},
        {"downsampling",
         [](os::GraphicsConfig& c) { c.ds_option = 4; },
         true,
         {"publish discard"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"antialiasing",
         [](os::GraphicsConfig& c) { c.msaa_option = os::Antialiasing::MSAA2X; },
         true,
         {"publish discard", "multisampling"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"HUD and textures",
         [](os::GraphicsConfig& c) {
             // Two changes in one row still give one publish. The line shows 2 for the HUD's
             // Expand, though the aspect ratio's Expand is shown as 1: they are separate
             // enumerations with their own numbers.
             c.hr_option = os::HUDRatioMode::Expand;
             c.lighting_option = 1;
         },
         true,
         {"publish"},
         "JORVO_RENDERER_APPLY lighting=0 textures=1 hud=2 aspect=0\n"},
        {"developer mode",
         [](os::GraphicsConfig& c) { c.developer_mode = true; },
         true,
         {"publish"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
        {"manual rate",
         [](os::GraphicsConfig& c) { c.rr_manual_value = 90; },
         true,
         {"publish"},
         "JORVO_RENDERER_APPLY lighting=0 textures=0 hud=0 aspect=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeApplication app;
        // Old and new start out equal, so the row's change is the only difference between them.
        const os::GraphicsConfig oldConfig;
        os::GraphicsConfig newConfig;
        c.change(newConfig);
        // The capture must start before the call and is ended by GetCapturedStderr, which has to
        // run for every row, also where no line is expected, before the next row starts a new
        // capture.
        testing::internal::CaptureStderr();
        const bool result = update_application_config(app, oldConfig, newConfig);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(app.calls, c.calls);
    }
}

// Shows the order in which an update works: developer mode, full screen, resolution, HUD ratio and
// aspect ratio are done before the antialiasing is checked, and the colour format and display
// buffering come after it.
TEST(GraphicsSettingsTest, UpdateWithAnInvalidValueStopsBeforePublishing) {
    FakeApplication app;
    const os::GraphicsConfig oldConfig;
    os::GraphicsConfig newConfig;
    newConfig.developer_mode = true;
    newConfig.wm_option = os::WindowMode::Fullscreen;
    newConfig.res_option = os::Resolution::Original2x;
    newConfig.hr_option = os::HUDRatioMode::Clamp16x9;
    newConfig.ar_option = os::AspectRatio::Expand;
    // The first number above the accepted range of 0 to 4.
    newConfig.msaa_option = raw<os::Antialiasing>(5);
    newConfig.hpfb_option = os::HighPrecisionFramebuffer::On;

    testing::internal::CaptureStderr();
    EXPECT_THROW(
        {
            try {
                update_application_config(app, oldConfig, newConfig);
            } catch (const std::invalid_argument& e) {
                // Checks the message and throws the exception on, so that the enclosing
                // EXPECT_THROW can still check its type.
                EXPECT_STREQ(e.what(), "Invalid renderer antialiasing option");
                throw;
            }
        },
        std::invalid_argument);
    // The apply line is missing because the exception leaves the function before it is written.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Written before the failing check, and the full-screen switch, stay.
    EXPECT_EQ(app.calls, std::vector<std::string>{"fullscreen on"});
    // Nothing is rolled back: a caller that catches the exception holds a record with some new
    // values and some old ones, and none of it has been published.
    EXPECT_TRUE(app.userConfig.developerMode);
    EXPECT_EQ(app.userConfig.resolution, UserConfiguration::Resolution::Manual);
    // Clamp16x9 appears as Manual, the same translation as in the HUD test.
    EXPECT_EQ(app.userConfig.extAspectRatio, UserConfiguration::AspectRatio::Manual);
    EXPECT_EQ(app.userConfig.aspectRatio, UserConfiguration::AspectRatio::Expand);
    // Not reached.
    EXPECT_EQ(app.userConfig.antialiasing, UserConfiguration::Antialiasing::None);
    // On was asked for and would have given High.
    EXPECT_EQ(app.userConfig.internalColorFormat, UserConfiguration::InternalColorFormat::Automatic);
    // A completed set_user_config leaves 1 here.
    EXPECT_EQ(app.userConfig.displayBuffering, 0);
}

} // namespace
