// The debugger's texture replacement editor and its dumps on a texture
// cache on lavapipe (validation layer on), the desktop's file chooser
// played by the fake portal on a private session bus, Dear ImGui without
// back ends driven through its io: the editor under an open sprite command
// with a pack file, with pack folders of old and current databases, a file
// added from inside the pack and the refusal of one outside it, the shift
// and operation combos; the vertex shader's text written through the save
// dialog.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "cache_fixture.hpp"
#include "fake_portal.hpp"
#include "imgui_driver.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "pack_test_support.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/presets/presets.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using xelu_imgui_test::Driver;
using namespace XELU;

// The inspector's child window takes this name as its prefix, and region() finds it by the part
// after the slash.
constexpr const char* DebuggerWindow = "Debugger test";
// Shared by the sprite command, the database entries and the uploaded TMEM, so that they all meet
// in the cache. The two leading zeros show that the editor prints all sixteen digits.
constexpr uint64_t Hash = 0x00C0FFEE12345678ull;

using xelu_portal_test::chosen;
using xelu_portal_test::fileUri;

// The id that ImGui::PushID(int) leaves on the stack: the index's bytes hashed with the id above
// it as seed. The tests rebuild the inspector's ids this way, so a changed PushID nesting there
// must be followed here.
ImGuiID withIndex(int index, ImGuiID seed) { return ImHashData(&index, sizeof(index), seed); }

// Draws the inspector over a real texture cache and a workload of one call. Tests load a pack,
// queue the portal's answers, then click through the driver; each pointer step runs a whole frame,
// so what a click starts has happened within its frames.
class ReplacementEditorTest : public xelu_test::TextureCacheTest {
protected:
    // The context must exist before Driver::prepare, which writes to its io. The workload is the
    // smallest that shows both sections: one framebuffer pair with one rectangle projection of one
    // call, and one sprite command carrying Hash. The counts are set beside the vectors and have
    // to agree with them.
    void SetUp() override {
        TextureCacheTest::SetUp();
        imgui = ImGui::CreateContext();
        Driver::prepare(ImVec2(1280.0f, 1400.0f));
        bus.makeCurrent();
        workload.fbPairs.resize(1);
        workload.fbPairCount = 1;
        Projection projection;
        projection.type = Projection::Type::Rectangle;
        projection.gameCalls.resize(1);
        projection.gameCallCount = 1;
        workload.fbPairs[0].projections = {projection};
        workload.fbPairs[0].projectionCount = 1;
        workload.fbPairs[0].gameCallCount = 1;
        workload.spriteCommands = {{0, 0, 0, 1, Hash}};
    }
    // The ImGui context goes first, then the base fixture lets go of its own objects.
    void releaseObjects() override {
        ImGui::DestroyContext(imgui);
        TextureCacheTest::releaseObjects();
    }

    // One frame from NewFrame to Render, with the host window pinned to the same place and size so
    // that positions found in one frame hold in the next. The text is empty unless a log is asked
    // for.
    std::string frame(bool log = false) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 1300.0f));
        ImGui::Begin(DebuggerWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        const auto tab = [&] {
            debugger.inspect(nullptr, vi, workload, framebufferManager, cache.get(), key, keyRequested, nullptr);
        };
        std::string text;
        if (log) {
            // Only the inspector's own drawing is logged, since Begin and End lie outside the
            // body.
            text = Driver::logged(tab);
        } else {
            tab();
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Child windows are named after their parent, a slash and their own label, hence the search
    // for a part of the name. Null until a first frame has created the child, so a frame() comes
    // before the first call.
    ImGuiWindow* region() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string(window->Name).find("/##debugger_") != std::string::npos) {
                return window;
            }
        }
        return nullptr;
    }

    // The sprite command's header and the S2D section open: the editor
    // under it. The log of a frame from the command's header on.
    std::string editor() {
        // Creates the child window, whose state storage is written next.
        frame();
        ImGuiWindow* window = region();
        // Dear ImGui keeps a header's open state in the window's storage under the header's id;
        // writing 1 opens it without a click. The section's id hangs directly on the window, the
        // command's on index 0 below it.
        window->StateStorage.SetInt(ImHashStr("S2D Commands", 0, window->ID), 1);
        window->StateStorage.SetInt(ImHashStr("Command #0", 0, withIndex(0, window->ID)), 1);
        // Draws the opened headers once, so that the logged frame after it shows a settled layout.
        frame();
        const std::string text = frame(true);
        const size_t at = text.find("### Command #0 ###\n");
        // The header's line is 18 characters and a line break, so 19 are skipped. When it is
        // missing the whole log comes back, and a failed comparison then prints it.
        return (at == std::string::npos) ? text : text.substr(at + 19);
    }

    // Clicks a button of the editor's first line.
    void click(const char* label) {
        // Opens the headers, without which the button would not be drawn. A failed ASSERT further
        // down leaves only this function, and the calling test goes on.
        editor();
        const ImGuiID id = ImHashStr(label, 0, withIndex(0, region()->ID));
        const ImGuiID header = ImHashStr("Command #0", 0, withIndex(0, region()->ID));
        const std::optional<ImVec2> row = driver.findInColumn(header, region()->Name, 80.0f);
        ASSERT_TRUE(row.has_value());
        // The walk down stops at the header's first hovered pixels, so one frame height with
        // spacing further lands at the same depth in the line below, where the buttons are. The
        // next walk goes along that line from left to right.
        const float y = row->y + ImGui::GetFrameHeightWithSpacing();
        const std::optional<ImVec2> at =
            driver.find(id, ImVec2(region()->Pos.x, y), ImVec2(region()->Pos.x + region()->Size.x, y));
        ASSERT_TRUE(at.has_value()) << label;
        driver.click(*at);
    }

    // Writes a pack folder with one 4x4 image, textures/new.png, and its database. The last
    // argument is pasted between the brackets of the "textures" array, so it must be ready JSON
    // objects parted by commas; left empty, the array is empty.
    fs::path pack(const std::string& name, uint32_t hashVersion, const std::string& textures = "") {
        const fs::path path = folder.path() / name;
        fs::create_directories(path / "textures");
        packs_test::writeBytes(path / "textures" / "new.png", packs_test::solidPng(4, 4, 200, 10, 10));
        packs_test::writeText(path / "xelu.json",
                              "{\"configuration\": {\"hashVersion\": " + std::to_string(hashVersion) +
                                  ", \"defaultOperation\": \"stream\", \"defaultShift\": \"none\", "
                                  "\"autoPath\": \"xelu\"}, \"textures\": [" +
                                  textures + "]}");
        return path;
    }

    // Whether the first resolved map holds the hash, read under the cache's mutex. False as well
    // when no map is loaded.
    bool known(uint64_t hash) {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        return !map.resolvedPathMaps.empty() && (map.resolvedPathMaps.front().count(hash) != 0);
    }

    ImGuiContext* imgui = nullptr;
    xelu_portal_test::SessionBus bus;
    jorvo_test::TempFolder folder{"xelu_debugger_replacement"};
    DebuggerInspector debugger;
    Workload workload;
    VI vi = {};
    FramebufferManager framebufferManager;
    DrawCallKey key;
    bool keyRequested = false;
    // The lambda draws through this fixture, so the driver's clicks and searches run the same
    // frame as the tests' own calls.
    Driver driver{[this] { frame(); }};
};

TEST_F(ReplacementEditorTest, APackFileOnlyTellsThatItCannotTakeReplacements) {
    ASSERT_TRUE(bus.running());
    // The archive is made with Python's zipfile and holds a text file only, which is enough for it
    // to load.
    const fs::path archive = folder.path() / "pack.xpk";
    const std::string script = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('readme.txt', 'a pack without images')\n";
    packs_test::writeText(folder.path() / "make_pack.py", script);
    ASSERT_EQ(packs_test::run(std::string(JORVO_TEST_PYTHON) + " " +
                              packs_test::quoted(folder.path() / "make_pack.py") + " " + packs_test::quoted(archive)),
              0);
    ASSERT_TRUE(cache->loadReplacementDirectory({archive, std::string(), true}));
    // An answer is queued although no dialog is expected: if one opened, it would leave a record
    // and fail the last check.
    xelu_portal_test::FakePortal portal(json::array({chosen(archive)}));
    ASSERT_TRUE(portal.ready());
    // Compared whole, up to the next section's header, so that any further line in the editor
    // would show.
    EXPECT_EQ(editor(), "Hash: 0x00c0ffee12345678 [ Replace ] [ Copy hash ]\n### Framebuffers #0 ###\n");
    click("Replace");
    const std::string text = editor();
    EXPECT_NE(text.find("Textures can only be replaced when loading a texture pack as a single directory."),
              std::string::npos)
        << text;
    EXPECT_TRUE(portal.records().empty()) << "no dialog";
}

TEST_F(ReplacementEditorTest, AnOldDatabaseAsksForItsUpgrade) {
    ASSERT_TRUE(bus.running());
    // Version 5 is refused here, while the tests that edit a database use version 6.
    ASSERT_TRUE(cache->loadReplacementDirectory({pack("old", 5), std::string(), true}));
    xelu_portal_test::FakePortal portal(json::array({{{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    click("Replace");
    const std::string text = editor();
    EXPECT_NE(text.find("The texture database must be upgraded before being able to do manual replacements (use "
                        "the texture hasher tool)."),
              std::string::npos)
        << text;
    EXPECT_TRUE(portal.records().empty()) << "no dialog";
}

TEST_F(ReplacementEditorTest, AFileInsideThePackIsAddedAndOneOutsideIsRefused) {
    ASSERT_TRUE(bus.running());
    const fs::path current = pack("current", 6);
    ASSERT_TRUE(cache->loadReplacementDirectory({current, std::string(), true}));
    const fs::path sibling = folder.path() / "sibling";
    fs::create_directories(sibling);
    packs_test::writeBytes(sibling / "outside.png", packs_test::solidPng(4, 4, 0, 0, 200));
    // By its path the link lies in the pack, but its target does not: the check has to follow
    // links to refuse it.
    fs::create_symlink(sibling / "outside.png", current / "link.png");
    // Kept to show after the refusals that the file was not rewritten.
    const std::string database = packs_test::readText(current / "xelu.json");

    // Outside: a sibling folder, then a link inside the pack that leads out.
    xelu_portal_test::FakePortal portal(json::array(
        {chosen(sibling / "outside.png"), chosen(current / "link.png"), chosen(current / "textures/new.png")}));
    ASSERT_TRUE(portal.ready());
    // Each round uses up one of the portal's answers, in the order they were queued.
    for (int refusal = 0; refusal < 2; refusal++) {
        SCOPED_TRACE(refusal);
        click("Replace");
        const std::string text = editor();
        EXPECT_NE(text.find("The texture must be relative to the current texture pack's directory."), std::string::npos)
            << text;
        EXPECT_FALSE(known(Hash));
        // The popup closed with its button.
        frame();
        ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const ImGuiID close = ImHashStr("Close##replaceError", 0, popup->ID);
        const std::optional<ImVec2> at = driver.find(close, ImVec2(popup->Pos.x + 20.0f, popup->Pos.y),
                                                     ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + popup->Size.y));
        ASSERT_TRUE(at.has_value());
        driver.click(*at);
        // An open popup keeps the items beneath it from being hovered, so the next round could not
        // find its button.
        EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    }
    EXPECT_EQ(packs_test::readText(current / "xelu.json"), database);

    // Inside: added under its path with forward slashes, shown from then
    // on with its shift and operation.
    click("Replace");
    EXPECT_TRUE(known(Hash));
    const std::string text = editor();
    EXPECT_NE(text.find("Replacement: textures/new.png\n"), std::string::npos) << text;
    // One record for each dialog, the two refused choices included.
    EXPECT_EQ(portal.records().size(), 3u);
}

TEST_F(ReplacementEditorTest, ShiftAndOperationReachTheCache) {
    ASSERT_TRUE(bus.running());
    // The path has no extension, yet the editor is expected to show textures/new.png, the file
    // found for it.
    const std::string entry = "{\"hashes\": {\"xelu\": \"" + ReplacementDatabase::hashToString(Hash) +
                              "\", \"rice\": \"\"}, \"path\": \"textures/new\", \"operation\": \"preload\", "
                              "\"shift\": \"none\"}";
    ASSERT_TRUE(cache->loadReplacementDirectory({pack("known", 6, entry), std::string(), true}));
    ASSERT_TRUE(known(Hash));
    const std::string text = editor();
    EXPECT_NE(text.find("Replacement: textures/new.png\n{ None } Shift\n{ Preload } Operation\n"), std::string::npos)
        << text;

    // The combos' entries, chosen with the pointer.
    const auto choose = [&](const char* combo, const char* entry) {
        // The combo's id lies under the command's index, while its entries' ids hang directly on
        // the popup window that the click opens.
        const ImGuiID id = ImHashStr(combo, 0, withIndex(0, region()->ID));
        const std::optional<ImVec2> at = driver.findInColumn(id, region()->Name, 80.0f);
        ASSERT_TRUE(at.has_value()) << combo;
        driver.click(*at);
        ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const std::optional<ImVec2> itemAt =
            driver.find(ImHashStr(entry, 0, popup->ID), ImVec2(popup->Pos.x + 20.0f, popup->Pos.y),
                        ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + popup->Size.y));
        ASSERT_TRUE(itemAt.has_value()) << entry;
        driver.click(*itemAt);
    };
    choose("Shift", "Auto");
    choose("Operation", "Stall");
    // Locked only after the last choice, when no more frames are drawn.
    std::lock_guard lock(cache->textureMapMutex);
    const ReplacementResolvedPath& resolved = cache->textureMap.replacementMap.resolvedPathMaps.front().at(Hash);
    EXPECT_EQ(resolved.recordShift, ReplacementShift::Auto);
    EXPECT_EQ(resolved.recordOperation, ReplacementOperation::Stall);
}

TEST_F(ReplacementEditorTest, TheFolderLoadedLastDecidesAndADatabaseHashOfZeroShowsNothing) {
    ASSERT_TRUE(bus.running());
    const auto entry = [](const std::string& path) {
        return "{\"hashes\": {\"xelu\": \"" + ReplacementDatabase::hashToString(Hash) +
               "\", \"rice\": \"\"}, \"path\": \"" + path + "\", \"operation\": \"stall\", \"shift\": \"half\"}";
    };
    const fs::path first = pack("first", 6, entry("textures/new"));
    const fs::path second = pack("second", 6, entry("textures/new"));
    // The second folder gives the same hash another file name, so the shown path tells which
    // folder won. Its database is rewritten to match.
    fs::rename(second / "textures" / "new.png", second / "textures" / "other.png");
    packs_test::writeText(second / "xelu.json",
                          "{\"configuration\": {\"hashVersion\": 6, \"defaultOperation\": \"stream\", "
                          "\"defaultShift\": \"none\", \"autoPath\": \"xelu\"}, \"textures\": [" +
                              entry("textures/other") + "]}");
    ASSERT_TRUE(cache->loadReplacementDirectories({{first, std::string(), true}, {second, std::string(), true}}));
    std::string text = editor();
    EXPECT_NE(text.find("Replacement: textures/other.png\n"), std::string::npos) << text;
    // Two folders: greyed, with the line that says why.
    EXPECT_NE(text.find("Properties can only be edited when loading a texture pack as a single directory.\n"),
              std::string::npos)
        << text;

    {
        // The lock ends with this block, before editor() draws again.
        std::lock_guard lock(cache->textureMapMutex);
        for (auto& paths : cache->textureMap.replacementMap.resolvedPathMaps) {
            paths[Hash].hash = 0;
        }
    }
    text = editor();
    EXPECT_EQ(text.find("Replacement:"), std::string::npos) << text;
}

TEST_F(ReplacementEditorTest, DumpVertexShaderWritesTheVertexText) {
    ASSERT_TRUE(bus.running());
    // Leaves only the framebuffer section to draw.
    workload.spriteCommands.clear();
    GameCall& call = workload.fbPairs[0].projections[0].gameCalls[0];
    call.shaderDesc.ccL = 0x00127E00;
    call.shaderDesc.ccH = 0xF003F800;
    const fs::path target = folder.path() / "vertex.hlsl";
    const fs::path untouched = folder.path() / "cancelled.hlsl";
    // The second answer's response 1 is the portal's code for a dialog the user cancelled.
    xelu_portal_test::FakePortal portal(json::array({chosen(target), {{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    frame();
    ImGuiWindow* window = region();
    // Pair, projection and call each add their index 0 to the id path; the headers' labels add
    // nothing to it. All three must be open for the call's buttons to be drawn.
    const ImGuiID pairId = withIndex(0, window->ID);
    window->StateStorage.SetInt(ImHashStr("Framebuffers #0", 0, pairId), 1);
    const ImGuiID projectionId = withIndex(0, pairId);
    window->StateStorage.SetInt(ImHashStr("Rectangle #0", 0, projectionId), 1);
    const ImGuiID callId = withIndex(0, projectionId);
    window->StateStorage.SetInt(ImHashStr("Call #0", 0, callId), 1);
    frame();
    const std::optional<ImVec2> at =
        driver.findInColumn(ImHashStr("Dump Vertex Shader", 0, callId), region()->Name, 120.0f);
    ASSERT_TRUE(at.has_value());
    driver.click(*at);
    // The expected text is generated from the same description, so the test holds for whatever the
    // shader generator writes.
    EXPECT_EQ(packs_test::readText(target), RasterShader::generateShaderText(call.shaderDesc).vertexShader);
    // A cancelled dialog writes nothing.
    driver.click(*at);
    EXPECT_EQ(portal.records().size(), 2u);
    EXPECT_FALSE(fs::exists(untouched));
}

TEST_F(ReplacementEditorTest, DumpTMEMWritesTheTexturesBytes) {
    ASSERT_TRUE(bus.running());
    workload.spriteCommands.clear();
    std::vector<uint8_t> tmem(4096);
    for (size_t i = 0; i < tmem.size(); i++) {
        // 131 is odd, so any 256 bytes in a row all differ (7, 138, 13, ...) and a shifted or
        // shortened dump would not compare equal.
        tmem[i] = uint8_t(i * 131 + 7);
    }
    cache->queueGPUUploadTMEM(Hash, 1, tmem.data(), int32_t(tmem.size()), 16, 16, 0, LoadTile{}, false);
    // The upload is queued work; waiting makes sure the cache holds the hash before the first
    // frame looks for it.
    cache->waitForGPUUploads();
    // Tile 0 samples the cached texture, tile 1 a hash the cache does not
    // hold.
    GameCall& call = workload.fbPairs[0].projections[0].gameCalls[0];
    call.drawCall.tileIndex = 0;
    call.drawCall.tileCount = 2;
    workload.drawData.callTiles.assign(2, DrawCallTile());
    workload.drawData.callTiles[0].tmemHashOrID = Hash;
    workload.drawData.callTiles[1].tmemHashOrID = Hash + 1;
    const fs::path dumped = folder.path() / "tmem.bin";
    // The folder "missing" is never created, so opening this file fails.
    const fs::path unwritable = folder.path() / "missing" / "tmem.bin";
    xelu_portal_test::FakePortal portal(json::array({chosen(dumped), chosen(unwritable)}));
    ASSERT_TRUE(portal.ready());

    frame();
    ImGuiWindow* window = region();
    const ImGuiID pairId = withIndex(0, window->ID);
    window->StateStorage.SetInt(ImHashStr("Framebuffers #0", 0, pairId), 1);
    const ImGuiID projectionId = withIndex(0, pairId);
    window->StateStorage.SetInt(ImHashStr("Rectangle #0", 0, projectionId), 1);
    const ImGuiID callId = withIndex(0, projectionId);
    window->StateStorage.SetInt(ImHashStr("Call #0", 0, callId), 1);
    for (int n = 0; n < 2; n++) {
        window->StateStorage.SetInt(ImHashStr("Texture tile", 0, withIndex(n, callId)), 1);
    }
    frame();
    const auto dump = [&](int n) {
        // Unlike the headers above, the tile's node is itself part of the path: its button's id is
        // seeded with the node's id.
        const ImGuiID tile = ImHashStr("Texture tile", 0, withIndex(n, callId));
        const std::optional<ImVec2> at = driver.findInColumn(ImHashStr("Dump TMEM", 0, tile), region()->Name, 140.0f);
        ASSERT_TRUE(at.has_value()) << "tile " << n;
        driver.click(*at);
    };
    dump(0);
    std::ifstream in(dumped, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, tmem);
    // A hash the cache does not hold asks for no file (tile 0 closed, so
    // that tile 1 shows in the window).
    region()->StateStorage.SetInt(ImHashStr("Texture tile", 0, withIndex(0, callId)), 0);
    // Moves tile 1 up to its new place before the pointer searches for its button.
    frame();
    dump(1);
    region()->StateStorage.SetInt(ImHashStr("Texture tile", 0, withIndex(0, callId)), 1);
    frame();
    // Still the first dump's record alone; the second answer is left for the dump that follows.
    EXPECT_EQ(portal.records().size(), 1u);
    // A file that cannot be opened gets nothing, and nothing is reported.
    dump(0);
    // The dialog did open this time, and only the writing failed.
    EXPECT_EQ(portal.records().size(), 2u);
    EXPECT_FALSE(fs::exists(unwritable));
}

} // namespace
