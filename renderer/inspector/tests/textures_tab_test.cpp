// The "Textures" tab on a texture cache on lavapipe (validation layer on),
// with the desktop's file chooser played by the fake portal on a private
// session bus, and Dear ImGui without back ends driven through its io: the
// buttons' dialogs and what they load, dumping switched on and off, the
// defaults of a pack folder and their warning, a pack file's defaults greyed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cache_fixture.hpp"
#include "fake_portal.hpp"
#include "imgui_driver.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/inspector/textures_tab.hpp"

namespace {

namespace fs = std::filesystem;
using xelu_imgui_test::Driver;
using xelu_imgui_test::itemId;

constexpr const char* TexturesTabWindow = "Textures tab";

using xelu_portal_test::fileUri;

class TexturesTabTest : public xelu_test::TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        imgui = ImGui::CreateContext();
        Driver::prepare(ImVec2(1280.0f, 720.0f));
        bus.makeCurrent();
    }
    void releaseObjects() override {
        ImGui::DestroyContext(imgui);
        TextureCacheTest::releaseObjects();
    }

    // One frame with the tab in a window of its own; its log when asked.
    std::string frame(bool log = false) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 400.0f));
        ImGui::Begin(TexturesTabWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        std::string text;
        const XELU::TexturesTabContext context{cache.get(), &dumpDirectory, &dumpedHashes};
        if (log) {
            text = Driver::logged([&] { XELU::inspectTexturesTab(context); });
        } else {
            XELU::inspectTexturesTab(context);
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Clicks a button of the tab (the pointer walks down the left column and
    // then along the row of its first button).
    void clickButton(const char* label, const char* firstOfRow) {
        driver.frames(2);
        const std::optional<ImVec2> row =
            driver.findInColumn(itemId({TexturesTabWindow, firstOfRow}), TexturesTabWindow, 4.0f);
        ASSERT_TRUE(row.has_value()) << firstOfRow;
        const std::optional<ImVec2> button =
            driver.findInRow(itemId({TexturesTabWindow, label}), TexturesTabWindow, row->y);
        ASSERT_TRUE(button.has_value()) << label;
        driver.click(*button);
    }

    fs::path packFolder(const std::string& name) {
        const fs::path path = folder.path() / name;
        fs::create_directories(path);
        return path;
    }

    fs::path packFile(const std::string& name) {
        const fs::path path = folder.path() / name;
        const std::string script = "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('readme.txt', 'a pack without images')\n";
        std::ofstream(folder.path() / "make_pack.py") << script;
        const std::string command = std::string(JORVO_TEST_PYTHON) + " '" + (folder.path() / "make_pack.py").string() +
                                    "' '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    ImGuiContext* imgui = nullptr;
    xelu_portal_test::SessionBus bus;
    jorvo_test::TempFolder folder{"xelu_textures_tab"};
    fs::path dumpDirectory;
    std::set<uint64_t> dumpedHashes;
    Driver driver{[this] { frame(); }};
};

TEST_F(TexturesTabTest, WithoutPacksOnlyTheButtonRowsShow) {
    ASSERT_TRUE(bus.running());
    frame();
    // The empty spacer region above the buttons starts a line of its own.
    EXPECT_EQ(frame(true), "\n[ Load pack ] [ Load directory ] [ Save directory ] [ Start dumping textures ]\n"
                           "[ Load packs ] [ Load directories ]\n");
}

TEST_F(TexturesTabTest, LoadPacksLoadsEveryChosenFileInOneGoInTheOrderChosen) {
    ASSERT_TRUE(bus.running());
    const fs::path first = packFolder("first");
    const fs::path second = packFolder("second");
    const fs::path third = packFolder("third");
    xelu_portal_test::FakePortal portal(nlohmann::json::array({{{"response", 0}, {"uris", {fileUri(second)}}},
                                                               {{"response", 0}, {"uris", {fileUri(first)}}},
                                                               {{"response", 0}, {"uris", {fileUri(third)}}},
                                                               {{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    const uint64_t mounts = cache->mountGeneration.load();
    clickButton("Load packs", "Load packs");

    // One mount of all three: a mount per file would leave only the last.
    EXPECT_EQ(cache->mountGeneration.load(), mounts + 1);
    std::vector<fs::path> mounted;
    {
        std::lock_guard lock(cache->textureMapMutex);
        for (const XELU::ReplacementDirectory& directory : cache->textureMap.replacementMap.replacementDirectories) {
            EXPECT_TRUE(directory.zipBasePath.empty());
            EXPECT_TRUE(directory.enabled);
            mounted.push_back(directory.sourcePath);
        }
    }
    EXPECT_EQ(mounted, (std::vector<fs::path>{second, first, third}));
    const std::vector<nlohmann::json> records = portal.records();
    ASSERT_EQ(records.size(), 4u);
    for (const nlohmann::json& record : records) {
        EXPECT_EQ(record["method"], "OpenFile");
        EXPECT_EQ(record["options"]["filters"], nlohmann::json::parse(R"([["XPK Files", [[0, "*.xpk"]]]])"));
    }

    // The paths and the buttons of loaded packs; more than one source is no
    // single folder.
    const std::string text = frame(true);
    EXPECT_EQ(text, "Texture replacement path: " + second.string() + "\nTexture replacement path: " + first.string() +
                        "\nTexture replacement path: " + third.string() +
                        "\n{ Half } Default Shift\n{ Stream } Default Operation\n"
                        "Properties can only be edited when loading a texture pack as a single directory.\n"
                        "[ Load pack ] [ Load directory ] [ Save directory ] [ Start dumping textures ] "
                        "[ Unload textures ]\n[ Load packs ] [ Load directories ]\n");
}

TEST_F(TexturesTabTest, AFirstCancelLoadsNothing) {
    ASSERT_TRUE(bus.running());
    xelu_portal_test::FakePortal portal(nlohmann::json::array({{{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    const uint64_t mounts = cache->mountGeneration.load();
    clickButton("Load directories", "Load packs");
    EXPECT_EQ(cache->mountGeneration.load(), mounts);
    ASSERT_EQ(portal.records().size(), 1u);
    EXPECT_EQ(portal.records()[0]["options"]["directory"], true);
}

TEST_F(TexturesTabTest, StartingDumpsThatAreCancelledLeavesDumpingOffAndForgetsTheDumpedTextures) {
    ASSERT_TRUE(bus.running());
    xelu_portal_test::FakePortal portal(nlohmann::json::array({{{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    dumpedHashes = {1, 2, 3};
    clickButton("Start dumping textures", "Load pack");
    EXPECT_TRUE(dumpDirectory.empty());
    EXPECT_TRUE(dumpedHashes.empty());

    // Dumping on: the same place stops it.
    dumpDirectory = folder.path() / "dumps";
    clickButton("Stop dumping textures", "Load pack");
    EXPECT_TRUE(dumpDirectory.empty());
    EXPECT_EQ(portal.records().size(), 1u);
}

// Vertices of glyphs (not of the atlas's white pixel) drawn in the window
// between the two heights.
int glyphsBetween(float top, float bottom) {
    const ImGuiWindow* window = ImGui::FindWindowByName(TexturesTabWindow);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int glyphs = 0;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.y >= top && v.pos.y < bottom) {
            glyphs++;
        }
    }
    return glyphs;
}

TEST_F(TexturesTabTest, OperationsOtherThanStreamWarnFromTheFrameTheyAreChosenIn) {
    ASSERT_TRUE(bus.running());
    const fs::path pack = packFolder("single");
    ASSERT_TRUE(cache->loadReplacementDirectory({pack, std::string(), true}));
    const std::string streaming =
        "Texture replacement path: " + pack.string() +
        "\n{ Half } Default Shift\n{ Stream } Default Operation\n"
        "[ Load pack ] [ Load directory ] [ Save directory ] [ Start dumping textures ] "
        "[ Remove unused entries ] [ Unload textures ]\n[ Load packs ] [ Load directories ]\n";
    frame();
    EXPECT_EQ(frame(true), streaming);

    const ImGuiID operation = itemId({TexturesTabWindow, "Default Operation"});
    struct Case {
        const char* entry;
        int index;
        bool warned;
    };
    for (const Case& c : {Case{"Preload", 0, true}, Case{"Stream", 1, false}, Case{"Stall", 2, true}}) {
        SCOPED_TRACE(c.entry);
        driver.frames(2);
        const std::optional<ImVec2> at = driver.findInColumn(operation, TexturesTabWindow);
        ASSERT_TRUE(at.has_value());
        driver.click(*at);
        const std::optional<ImVec2> entry =
            driver.findInColumn(xelu_imgui_test::comboEntryId(c.entry, c.index), "##Combo_00", 4.0f);
        ASSERT_TRUE(entry.has_value());
        // The frame of the release chooses the entry: the two warning lines
        // below the combo are drawn in it already, or are gone.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *entry;
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        // Below the combo (found within its top two pixels), two lines.
        const float below = at->y + ImGui::GetFrameHeight() + 1.0f;
        const int warnings = glyphsBetween(below, below + 2.0f * ImGui::GetTextLineHeightWithSpacing());
        EXPECT_EQ(warnings > 0, c.warned);
        const std::string text = frame(true);
        const std::string lines = "Operation modes other than 'Stream' are not good for performance.\n"
                                  "Only set this if you know what you're doing!\n";
        const std::string chosen = std::string("{ ") + c.entry + " } Default Operation\n";
        std::string expected = streaming;
        expected.replace(expected.find("{ Stream } Default Operation\n"), 29, chosen + (c.warned ? lines : ""));
        EXPECT_EQ(text, expected);
    }
}

TEST_F(TexturesTabTest, APackFileGreysTheDefaultsAndSaysWhy) {
    ASSERT_TRUE(bus.running());
    const fs::path pack = packFile("pack.xpk");
    xelu_portal_test::FakePortal portal(nlohmann::json::array({{{"response", 0}, {"uris", {fileUri(pack)}}}}));
    ASSERT_TRUE(portal.ready());
    clickButton("Load pack", "Load pack");
    const std::string text = frame(true);
    EXPECT_EQ(text, "Texture replacement path: " + pack.string() +
                        "\n{ Half } Default Shift\n{ Stream } Default Operation\n"
                        "Properties can only be edited when loading a texture pack as a single directory.\n"
                        "[ Load pack ] [ Load directory ] [ Save directory ] [ Start dumping textures ] "
                        "[ Unload textures ]\n[ Load packs ] [ Load directories ]\n");

    // Greyed: a click opens neither list.
    for (const char* defaults : {"Default Shift", "Default Operation"}) {
        SCOPED_TRACE(defaults);
        driver.frames(2);
        ASSERT_TRUE(driver.clickInColumn(itemId({TexturesTabWindow, defaults}), TexturesTabWindow));
        EXPECT_EQ(frame(true), text);
    }

    // "Unload textures" unloads it.
    clickButton("Unload textures", "Load pack");
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_TRUE(cache->textureMap.replacementMap.replacementDirectories.empty());
}

} // namespace
