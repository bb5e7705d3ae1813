// The renderer's own configuration file ("xelu.json" in its data folder),
// read and written by an application that was never set up: a round trip,
// then a missing, a damaged and an unreadable file, each of which leaves the
// defaults, after which the file written holds them. Every file is compared
// whole with the text Python's json writes for the settings table (key
// order, four-space indentation, the numbers), written here from the
// settings' names and values rather than from the code under test.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/app/application.hpp"

namespace {

namespace fs = std::filesystem;
using XELU::UserConfiguration;

// The settings' defaults, and a configuration with every setting away from
// its default, as Python's json writes them under "configuration".
constexpr char Reference[] = R"PY(
import json, sys
defaults = {
    "graphicsAPI": "Automatic", "resolution": "WindowIntegerScale", "displayBuffering": 0,
    "antialiasing": "None", "resolutionMultiplier": 2.0, "downsampleMultiplier": 1,
    "filtering": "AntiAliasedPixelScaling", "aspectRatio": "Original", "aspectTarget": 1.7777777910232544,
    "extAspectRatio": "Original", "extAspectTarget": 1.7777777910232544, "upscale2D": "ScaledOnly",
    "threePointFiltering": True, "refreshRate": "Original", "refreshRateTarget": 60,
    "internalColorFormat": "Automatic", "hardwareResolve": "Automatic", "idleWorkActive": True,
    "lightingMode": "Original", "modernTextures": False, "developerMode": False,
}
changed = {
    "graphicsAPI": "Vulkan", "resolution": "Manual", "displayBuffering": 1, "antialiasing": "MSAA4X",
    "resolutionMultiplier": 3.5, "downsampleMultiplier": 2, "filtering": "Linear", "aspectRatio": "Manual",
    "aspectTarget": 2.25, "extAspectRatio": "Expand", "extAspectTarget": 1.5, "upscale2D": "All",
    "threePointFiltering": False, "refreshRate": "Manual", "refreshRateTarget": 144,
    "internalColorFormat": "High", "hardwareResolve": "Enabled", "idleWorkActive": False,
    "lightingMode": "Modern", "modernTextures": True, "developerMode": True,
}
assert defaults.keys() == changed.keys() and len(defaults) == 21
table = defaults if sys.argv[1] == "defaults" else changed
sys.stdout.write(json.dumps({"configuration": table}, indent=4, sort_keys=True) + "\n")
)PY";

// `changed` above, as the application holds it.
UserConfiguration changedConfiguration() {
    UserConfiguration c;
    c.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    c.resolution = UserConfiguration::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    c.resolutionMultiplier = 3.5;
    c.downsampleMultiplier = 2;
    c.filtering = UserConfiguration::Filtering::Linear;
    c.aspectRatio = UserConfiguration::AspectRatio::Manual;
    c.aspectTarget = 2.25;
    c.extAspectRatio = UserConfiguration::AspectRatio::Expand;
    c.extAspectTarget = 1.5;
    c.upscale2D = UserConfiguration::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = UserConfiguration::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = UserConfiguration::InternalColorFormat::High;
    c.hardwareResolve = UserConfiguration::HardwareResolve::Enabled;
    c.idleWorkActive = false;
    c.lightingMode = UserConfiguration::LightingMode::Modern;
    c.modernTextures = true;
    c.developerMode = true;
    return c;
}

// A whole configuration as its settings' values, to compare two of them.
nlohmann::json values(const UserConfiguration& config) { return config; }

class ConfigurationFile : public ::testing::Test {
protected:
    jorvo_test::TempFolder folder{"xelu_configuration_file"};
    fs::path data = folder.path() / "renderer";
    fs::path file = data / "xelu.json";
    std::string defaultsText;
    std::string changedText;

    ConfigurationFile() {
        jorvo_test::write_text(folder / "reference.py", Reference);
        const std::string script = JORVO_TEST_PYTHON " '" + (folder / "reference.py").string() + "' ";
        defaultsText = jorvo_test::command_output(script + "defaults");
        changedText = jorvo_test::command_output(script + "changed");
    }

    std::unique_ptr<XELU::Application> application(bool useFile = true) {
        XELU::ApplicationConfiguration configuration;
        configuration.detectDataPath = false;
        configuration.appDataPath = data;
        configuration.useConfigurationFile = useFile;
        return std::make_unique<XELU::Application>(XELU::Application::Core{}, configuration);
    }
};

TEST_F(ConfigurationFile, ARoundTripKeepsEverySetting) {
    ASSERT_TRUE(defaultsText.ends_with("}\n")) << defaultsText;
    const auto first = application();
    first->userConfig = changedConfiguration();
    ASSERT_TRUE(first->saveConfiguration());
    EXPECT_EQ(jorvo_test::read_text(file), changedText);

    const auto second = application();
    EXPECT_TRUE(second->loadConfiguration());
    EXPECT_EQ(values(second->userConfig), values(changedConfiguration()));

    // Read, the settings are brought into their ranges.
    jorvo_test::write_text(file, R"({"configuration": {"refreshRateTarget": 5000, "downsampleMultiplier": 0}})");
    const auto third = application();
    EXPECT_TRUE(third->loadConfiguration());
    EXPECT_EQ(third->userConfig.refreshRateTarget, 1000);
    EXPECT_EQ(third->userConfig.downsampleMultiplier, 1);
}

// A file that is missing or damaged leaves the defaults (a damaged one with
// the parser's message), and the file then written holds them. Before a
// damaged file is read the application holds other settings: the read
// itself puts the defaults back.
TEST_F(ConfigurationFile, AMissingOrDamagedFileGivesTheDefaultsWhichAreThenWritten) {
    struct Case {
        const char* label;
        const char* contents; // nullptr: no file
        const char* message;  // the start of what is printed
    };
    const Case cases[] = {
        {"missing", nullptr, ""},
        {"empty", "", "JSON parsing error: "},
        {"cut short", R"({"configuration": {"antialiasing": "MSAA4X", )", "JSON parsing error: "},
        {"an array", "[1, 2]", "JSON parsing error: "},
        {"a mistyped setting", R"({"configuration": {"threePointFiltering": 1}})", "JSON parsing error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(file);
        if (c.contents != nullptr) {
            jorvo_test::write_text(file, c.contents);
        }
        const auto app = application();
        if (c.contents != nullptr) {
            app->userConfig = changedConfiguration();
        }
        ::testing::internal::CaptureStderr();
        const bool loaded = app->loadConfiguration();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(std::string(c.message).empty() ? printed.empty() : printed.starts_with(c.message)) << printed;
        EXPECT_EQ(values(app->userConfig), values(UserConfiguration()));
        ASSERT_TRUE(app->saveConfiguration());
        EXPECT_EQ(jorvo_test::read_text(file), defaultsText);
    }
}

// A file this user may not read (a child that runs as "nobody", for whom
// the file's mode says no) leaves the defaults without a message; the file
// written then holds them.
TEST_F(ConfigurationFile, AnUnreadableFileGivesTheDefaultsWhichAreThenWritten) {
    const auto app = application();
    app->userConfig = changedConfiguration();
    ASSERT_TRUE(app->saveConfiguration());
    fs::permissions(folder.path(), fs::perms::all);
    fs::permissions(data, fs::perms::all);
    fs::permissions(file, fs::perms::none);
    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(10);
        }
        const auto unreadable = application();
        if (unreadable->loadConfiguration()) {
            ::_exit(11);
        }
        if (values(unreadable->userConfig) != values(UserConfiguration())) {
            ::_exit(12);
        }
        ::_exit(unreadable->saveConfiguration() ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user nobody, 11: read, 12: settings changed, 13: not written";
    EXPECT_EQ(jorvo_test::read_text(file), defaultsText);
}

// The host runs the renderer with the file off: nothing is read or written.
TEST_F(ConfigurationFile, OffNothingIsReadOrWritten) {
    fs::create_directories(data);
    jorvo_test::write_text(file, R"({"configuration": {"antialiasing": "MSAA4X"}})");
    const auto app = application(false);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(app->loadConfiguration());
    EXPECT_FALSE(app->saveConfiguration());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(values(app->userConfig), values(UserConfiguration()));
    EXPECT_EQ(jorvo_test::read_text(file), R"({"configuration": {"antialiasing": "MSAA4X"}})");
}

} // namespace
