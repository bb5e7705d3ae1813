// The preset library windows on Dear ImGui without back ends, driven through
// its io, with the desktop's file chooser played by the fake portal on a
// private session bus: the list's deletion, the name popup (creating and
// renaming), what the bottom section reports frame by frame, loading and
// saving library files (against Python's printing of them and a Python
// model of the documents), the errors a load reports in the window and on
// standard error, and the material and scene editors.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_portal.hpp"
#include "imgui_driver.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/inspector/preset_draw_call_library_inspector.hpp"
#include "xelu/inspector/preset_material_library_inspector.hpp"
#include "xelu/inspector/preset_scene_library_inspector.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using XELU::PresetLights;
using XELU::PresetMaterial;
using XELU::PresetScene;
using xelu_imgui_test::Driver;
using xelu_imgui_test::itemId;

// These strings feed ImGui's id hash and its window lookup as well as the display, so each must
// match byte for byte the name its window or popup is begun with. After a rename on one side only,
// the searches below find nothing.
constexpr const char* LibraryWindow = "Library";
constexpr const char* EditorWindow = "Editor";
constexpr const char* NamePopup = "New preset name";
constexpr const char* DeletePopup = "Delete preset";

// One session bus for the whole program; each test starts its own portal.
xelu_portal_test::SessionBus& sessionBus() {
    // A function-local static is built on the first call and lives until the program exits, so
    // tests run alone or in any order share one bus.
    static xelu_portal_test::SessionBus bus;
    return bus;
}

using xelu_portal_test::chosen;
using xelu_portal_test::fileUri;

// Binary mode keeps the bytes as they are on disk, so a test can compare the final newline too. A
// file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The id of an item in a child region of a window.
ImGuiID childItemId(const char* window, const char* child, std::initializer_list<const char*> path) {
    // ImGui begins a child region as a window of its own, named "parent/child_XXXXXXXX", where the
    // eight hex digits are the child's id within the parent. Ids inside the child are seeded by
    // the hash of that full name and not by the parent's id, so itemId on the parent's path alone
    // would miss them.
    const ImGuiID childId = itemId({window, child});
    char name[256];
    snprintf(name, sizeof(name), "%s/%s_%08X", window, child, childId);
    ImGuiID id = ImHashStr(name);
    // Each part is hashed with the previous result as its seed, as ImGui's id stack does, so the
    // order of the path counts. An empty path gives the id of the child window itself.
    for (const char* part : path) {
        id = ImHashStr(part, 0, id);
    }
    return id;
}

// Builds the same name as childItemId, for searches that need the child window's name and not an
// id in it. The two formats must stay alike.
std::string childName(const char* window, const char* child) {
    char name[256];
    snprintf(name, sizeof(name), "%s/%s_%08X", window, child, itemId({window, child}));
    return name;
}

// A library window of one kind: the list and the bottom section in
// "Library", the selection's editor in "Editor"; every frame's result of the
// bottom section (and of the editor, for materials) and, when asked, the
// frame's log of either window.
template <typename T, typename Library, typename Window>
class WindowHarness {
public:
    // The members, window and driver among them, are constructed before this body runs, hence
    // before an ImGui context exists. The context must be there before the driver prepares it with
    // a display of 1000 by 700, which holds both windows side by side.
    WindowHarness() {
        context = ImGui::CreateContext();
        Driver::prepare(ImVec2(1000.0f, 700.0f));
    }
    ~WindowHarness() { ImGui::DestroyContext(context); }
    // The driver's callback holds this object's address and the destructor frees the context, so a
    // copy would drive the wrong harness and free the context twice.
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    // Runs one complete ImGui frame. Positions and sizes are set anew each time because the
    // searches use fixed screen coordinates: the library window spans x 0 to 480 and the editor x
    // 500 to 980. The library comes first, so a selection made in the list reaches the editor
    // within the same frame.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(480.0f, 400.0f));
        ImGui::Begin(LibraryWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        // The list and the bottom section share one lambda so that a log covers both. Each frame
        // adds exactly one entry to bottomResults, which lets the tests count the frames that
        // reported a change.
        const auto bottom = [&] {
            window.inspectPresetList(library, "##presets");
            bottomResults.push_back(window.inspectBottom(library, nullptr, templatePreset));
        };
        if (logLibrary) {
            libraryLog = Driver::logged(bottom);
        } else {
            bottom();
        }
        ImGui::End();

        ImGui::SetNextWindowPos(ImVec2(500.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(480.0f, 690.0f));
        ImGui::Begin(EditorWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        const auto editor = [&] {
            // The branch is chosen at compile time because the calls differ: the material editor
            // also takes the light presets and returns a result, while the scene editor's result
            // is not recorded. For draw calls and lights the editor window stays empty.
            if constexpr (std::is_same_v<T, PresetMaterial>) {
                editorResults.push_back(window.inspectSelection(library, lights));
            } else if constexpr (std::is_same_v<T, PresetScene>) {
                window.inspectSelection(library);
            }
        };
        if (logEditor) {
            editorLog = Driver::logged(editor);
        } else {
            editor();
        }
        ImGui::End();
        // Nothing is put on a screen, but Render closes the frame, which must happen before the
        // next NewFrame. The windows' draw lists remain readable afterwards, and verticesInColour
        // depends on that.
        ImGui::Render();
    }

    // The frames' results since the last call.
    std::vector<bool> takeResults() { return std::exchange(bottomResults, {}); }

    // The position of a preset's row (its name) in the list.
    std::optional<ImVec2> rowOf(const std::string& name) {
        // Two frames let the list lay itself out after a change before it is searched. The search
        // runs down the line x = 40 from y 0 to 340. The name occurs twice in the id: once as the
        // row's scope and once as the item's own label.
        driver.frames(2);
        return driver.find(childItemId(LibraryWindow, "##presets", {name.c_str(), name.c_str()}), ImVec2(40, 0),
                           ImVec2(40, 340));
    }

    // Clicks a button of a preset's row.
    void clickRowButton(const std::string& name, const char* button) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with its next line after the failure is recorded.
        const std::optional<ImVec2> row = rowOf(name);
        ASSERT_TRUE(row.has_value()) << name;
        // The name gives the row's height and the button is then sought along that height. The
        // preset's name in the id path keeps equal button labels in different rows apart.
        const std::optional<ImVec2> at =
            driver.findInRow(childItemId(LibraryWindow, "##presets", {name.c_str(), button}),
                             childName(LibraryWindow, "##presets").c_str(), row->y);
        ASSERT_TRUE(at.has_value()) << button;
        driver.click(*at);
    }

    // Clicks one of the bottom section's buttons.
    void clickBottom(const char* button) {
        driver.frames(2);
        // "New preset" serves as the anchor: it is found on the line x = 20 between y 300 and 400,
        // near the window's lower edge, and the wanted button is then sought along the same
        // height. It must therefore stay in one row with the other buttons.
        const std::optional<ImVec2> row =
            driver.find(itemId({LibraryWindow, "New preset"}), ImVec2(20, 300), ImVec2(20, 400));
        ASSERT_TRUE(row.has_value());
        const std::optional<ImVec2> at = driver.findInRow(itemId({LibraryWindow, button}), LibraryWindow, row->y);
        ASSERT_TRUE(at.has_value()) << button;
        driver.click(*at);
    }

    // Clicks a button in a popup window (found along its rows).
    bool clickIn(const char* popup, const char* button) {
        ImGuiWindow* window = ImGui::FindWindowByName(popup);
        if (window == nullptr || !window->Active) {
            return false;
        }
        for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 4.0f) {
            const std::optional<ImVec2> at = driver.find(itemId({popup, button}), ImVec2(window->Pos.x, y),
                                                         ImVec2(window->Pos.x + window->Size.x, y), 4.0f);
            if (at) {
                driver.click(*at);
                return true;
            }
        }
        return false;
    }

    // ImGui keeps a window's record after it closes, so finding it by name is not enough. Active
    // tells whether the last frame submitted it.
    bool popupOpen(const char* popup) {
        ImGuiWindow* window = ImGui::FindWindowByName(popup);
        return window != nullptr && window->Active;
    }

    // The name popup's text as logged with the library window.
    std::string loggedLibrary() {
        // Logging is switched on for a single frame. That frame counts like the others and adds
        // one entry to bottomResults, which matters between two calls of takeResults.
        logLibrary = true;
        frame();
        logLibrary = false;
        return libraryLog;
    }

    // Runs exactly one frame, so after editorResults is cleared the material tests find one entry
    // there, belonging to the very frame whose text is returned.
    std::string loggedEditor() {
        logEditor = true;
        frame();
        logEditor = false;
        return editorLog;
    }

    ImGuiContext* context = nullptr;
    Library library;
    // Handed to the material editor along with the library. Tests that need light presets to
    // choose from fill it directly.
    XELU::PresetLightsLibrary lights;
    Window window;
    // Passed to the bottom section on every frame. A preset created through the name popup starts
    // as a copy of it.
    T templatePreset;
    std::vector<bool> bottomResults;
    std::vector<bool> editorResults;
    bool logLibrary = false;
    bool logEditor = false;
    std::string libraryLog;
    std::string editorLog;
    // Every frame the driver runs goes through frame(), so the frames spent on searches, clicks
    // and typing are also recorded in the results.
    Driver driver{[this] { frame(); }};
};

using MaterialHarness =
    WindowHarness<PresetMaterial, XELU::PresetMaterialLibrary, XELU::PresetMaterialLibraryInspector>;
using SceneHarness = WindowHarness<PresetScene, XELU::PresetSceneLibrary, XELU::PresetSceneLibraryInspector>;
using DrawCallHarness =
    WindowHarness<XELU::PresetDrawCall, XELU::PresetDrawCallLibrary, XELU::PresetDrawCallLibraryInspector>;
using LightsHarness = WindowHarness<PresetLights, XELU::PresetLightsLibrary,
                                    XELU::PresetLibraryInspector<PresetLights, XELU::PresetLightsLibrary>>;

// Gives the whole library as one document, so that comparing two of them shows a change in any
// written value of any preset, not just in the fields a test thinks to check.
json documentOf(const XELU::PresetMaterialLibrary& library) {
    json j;
    library.writeJson(j);
    return j;
}

TEST(PresetListWindow, DeletingTheSelectedPresetEmptiesTheSelection) {
    MaterialHarness h;
    for (const char* name : {"a", "b", "c"}) {
        // The character code makes each preset's value its own: 97 for "a", 98 for "b" and 99 for
        // "c". The last check can thus tell that the survivor kept its own data.
        h.library.presetMap[name].lightScale = float(name[0]);
    }
    const std::optional<ImVec2> b = h.rowOf("b");
    ASSERT_TRUE(b.has_value());
    h.driver.click(*b);
    EXPECT_EQ(h.window.selectedPresetName, "b");

    // Deleting another preset keeps the selection; the popup's "Cancel"
    // deletes nothing.
    h.clickRowButton("a", "Delete##preset");
    ASSERT_TRUE(h.popupOpen(DeletePopup));
    ASSERT_TRUE(h.clickIn(DeletePopup, "Cancel##deletePopup"));
    EXPECT_EQ(h.library.presetMap.size(), 3u);
    h.takeResults();
    h.clickRowButton("c", "Delete##preset");
    ASSERT_TRUE(h.clickIn(DeletePopup, "OK##deletePopup"));
    EXPECT_FALSE(h.library.presetMap.contains("c"));
    EXPECT_EQ(h.window.selectedPresetName, "b");
    // Only the frame after the confirmation reports a change.
    std::vector<bool> results = h.takeResults();
    // The results were emptied before the click on "Delete", so they span opening the popup,
    // confirming, and the frames around both. Exactly one true among them means that opening the
    // popup reports nothing.
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);

    h.clickRowButton("b", "Delete##preset");
    ASSERT_TRUE(h.clickIn(DeletePopup, "OK##deletePopup"));
    EXPECT_EQ(h.window.selectedPresetName, "");
    ASSERT_EQ(h.library.presetMap.size(), 1u);
    EXPECT_EQ(h.library.presetMap.at("a").lightScale, float('a'));
}

TEST(PresetListWindow, TheNamePopupCreatesAndRenames) {
    MaterialHarness h;
    PresetMaterial& b = h.library.presetMap["b"];
    // The values differ from those of a fresh preset, so a rename that dropped a field would show
    // when the documents are compared. The same holds for the template's values below, which tell
    // a copy of the template from a default preset.
    b.description.enabledAttributes = 0x2100;
    b.description.specularExponent = 12.5f;
    b.lightPresetName = "lamps";
    h.library.presetMap["c"].enabled = false;
    h.templatePreset.lightScale = 4.0f;
    h.templatePreset.description.uvDetailScale = 2.0f;

    // "New preset": the selection empties; the name field has the keys;
    // "OK" is disabled without a name and with a name in use.
    h.window.selectedPresetName = "b";
    h.clickBottom("New preset");
    ASSERT_TRUE(h.popupOpen(NamePopup));
    EXPECT_EQ(h.window.selectedPresetName, "");
    // Nothing typed yet is nothing wrong: no message until a name typed
    // is taken or emptied again.
    const std::string empty = h.loggedLibrary();
    EXPECT_EQ(empty.find("Please enter a valid name."), std::string::npos) << empty;
    EXPECT_EQ(empty.find("That name is already being used."), std::string::npos) << empty;
    // "c" is already in the library, so this single key leads straight to the message about a used
    // name.
    h.driver.type("c");
    const std::string taken = h.loggedLibrary();
    EXPECT_NE(taken.find("That name is already being used."), std::string::npos) << taken;
    EXPECT_EQ(taken.find("Please enter a valid name."), std::string::npos) << taken;
    h.driver.key(xelu_imgui_test::KeyBackspace);
    const std::string emptied = h.loggedLibrary();
    EXPECT_NE(emptied.find("Please enter a valid name."), std::string::npos) << emptied;
    h.driver.type("c");
    // The click on the disabled "OK" must do nothing at all: the popup stays open and the document
    // stays equal to this copy.
    const json before = documentOf(h.library);
    ASSERT_TRUE(h.clickIn(NamePopup, "OK"));
    EXPECT_TRUE(h.popupOpen(NamePopup)) << "OK is disabled";
    EXPECT_EQ(documentOf(h.library), before);
    // The click on "OK" took the keyboard away from the name field, so the field is clicked again
    // before typing. clickIn hits it at its left end, which places the cursor before the "c";
    // typing "a" then gives "ac".
    ASSERT_TRUE(h.clickIn(NamePopup, "##newPresetName"));

    // A free name creates a copy of the template and selects nothing.
    h.takeResults();
    h.driver.type("a");
    EXPECT_STREQ(h.window.newPresetName, "ac") << "the click put the cursor before c";
    ASSERT_TRUE(h.clickIn(NamePopup, "OK"));
    EXPECT_FALSE(h.popupOpen(NamePopup));
    ASSERT_TRUE(h.library.presetMap.contains("ac"));
    json created;
    h.library.presetMap.at("ac").writeJson(created);
    json expectedCreated;
    h.templatePreset.writeJson(expectedCreated);
    EXPECT_EQ(created, expectedCreated);
    EXPECT_EQ(h.window.selectedPresetName, "");
    // The results cover the typing as well as the confirmation, so the single true shows that
    // editing the name alone does not count as a change.
    std::vector<bool> results = h.takeResults();
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);

    // Renaming to the same name changes nothing.
    const json beforeRename = documentOf(h.library);
    // The popup opens with the preset's present name in it, and that name does not count as used
    // although the library contains it. Confirming it unchanged closes the popup, leaves "b"
    // selected and reports no change.
    h.clickRowButton("b", "Rename##preset");
    ASSERT_TRUE(h.popupOpen(NamePopup));
    EXPECT_STREQ(h.window.newPresetName, "b");
    EXPECT_EQ(h.loggedLibrary().find("That name is already being used."), std::string::npos);
    h.takeResults();
    ASSERT_TRUE(h.clickIn(NamePopup, "OK"));
    EXPECT_FALSE(h.popupOpen(NamePopup));
    EXPECT_EQ(documentOf(h.library), beforeRename);
    EXPECT_EQ(h.window.selectedPresetName, "b");
    results = h.takeResults();
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);

    // Renaming to a new name keeps every value and moves the row.
    const std::optional<ImVec2> bRow = h.rowOf("b");
    ASSERT_TRUE(bRow.has_value());
    h.clickRowButton("b", "Rename##preset");
    h.driver.key(xelu_imgui_test::KeyBackspace);
    h.driver.type("z");
    ASSERT_TRUE(h.clickIn(NamePopup, "OK"));
    EXPECT_FALSE(h.library.presetMap.contains("b"));
    ASSERT_TRUE(h.library.presetMap.contains("z"));
    json renamed = beforeRename;
    // The presets are written in the order of their names: "ac", "b", "c". Index 1 is therefore
    // "b", and under the name "z" it belongs at the end, giving "ac", "c", "z". Apart from the
    // name, the moved entry is untouched, so the comparison covers all its values.
    json moved = renamed["presets"][1];
    moved["name"] = "z";
    renamed["presets"].erase(1);
    renamed["presets"].push_back(moved);
    EXPECT_EQ(documentOf(h.library), renamed);
    EXPECT_EQ(h.window.selectedPresetName, "z");
    const std::optional<ImVec2> zRow = h.rowOf("z");
    const std::optional<ImVec2> cRow = h.rowOf("c");
    ASSERT_TRUE(zRow.has_value() && cRow.has_value());
    EXPECT_GT(zRow->y, cRow->y) << "the renamed row moves below c";
    EXPECT_EQ(cRow->y, bRow->y) << "c takes the old row";

    // An empty name cannot be taken; "Cancel" changes nothing.
    h.clickBottom("New preset");
    ASSERT_TRUE(h.clickIn(NamePopup, "OK"));
    EXPECT_TRUE(h.popupOpen(NamePopup)) << "OK is disabled";
    // The count is taken while the popup is open, so that a preset added in spite of "Cancel"
    // would show.
    const size_t count = h.library.presetMap.size();
    ASSERT_TRUE(h.clickIn(NamePopup, "##newPresetName"));
    h.driver.type("q");
    ASSERT_TRUE(h.clickIn(NamePopup, "Cancel"));
    EXPECT_EQ(h.library.presetMap.size(), count);
    EXPECT_FALSE(h.popupOpen(NamePopup));
    EXPECT_FALSE(h.library.presetMap.contains("q"));
}

class LibraryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test tries to open a
        // file chooser without a bus.
        ASSERT_TRUE(sessionBus().running());
        sessionBus().makeCurrent();
    }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder.path() / name;
        // The stream is a temporary and closes at the end of this statement, so the text is
        // completely written before the path is returned. Binary mode leaves the newlines as
        // given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // GoogleTest builds a new fixture for each test, so every test gets its own folder object and
    // files of equal name do not meet.
    jorvo_test::TempFolder folder{"xelu_preset_windows"};
};

TEST_F(LibraryFiles, SavedFilesAgreeWithPythonAndTheModel) {
    // Documents with absent keys, duplicates, unsorted and empty names, an
    // object of presets, a light preset without lights, non-ASCII names.
    const fs::path materials = write("materials.json", R"({"presets": [
        {"name": "zeta", "enabled": true, "description": {"specularExponent": 0.1, "enabledAttributes": 256},
         "lightPresetName": "lamps", "lightScale": 2.5},
        {"name": "", "description": {}},
        {"name": "no description", "enabled": true},
        {"name": "alpha", "description": {"selfLight": [1, 2, 3], "diffuseColorMix": [0.1, 0.2, 0.3, 0.4],
         "lightGroupMaskBits": 4294967295}, "interpolationEnabled": false},
        {"name": "zeta", "enabled": false, "description": {"uvDetailScale": -1e-7}},
        {"name": "Ωmega", "description": {"depthOrderBias": 12345.678}}]})");
    // Here "presets" is an object instead of an array. nlohmann's json keeps object keys sorted,
    // so the entry "1" is visited before "2" although the text has them the other way round.
    const fs::path scenes = write("scenes.json", R"({"presets": {
        "2": {"name": "dusk", "enabled": true, "estimateAmbientLight": false, "ambientBaseColor": [0.2, 0.1, 0]},
        "1": {"name": "noon", "tonemapExposure": 1.3, "lumaUpdateTime": 3}}})");
    const fs::path lights = write("lights.json", R"({"presets": [
        {"name": "lamps", "enabled": true, "lights": [
            {"name": "b", "description": {"position": [10, 20, 30], "groupBits": 3}, "enabled": true},
            {"name": "a", "description": {}, "enabled": false}]},
        {"name": "dark", "enabled": true, "lights": []},
        {"name": "unnamed lights", "enabled": false, "lights": null},
        {"name": "dropped", "enabled": true}]})");

    // The numbers probe the integer handling: 18446744073709551615 is the largest unsigned 64-bit
    // value and would be rounded if it passed through a double, while 4294967297 is 2^32 + 1 and
    // would shrink to 1 in 32 bits. Other entries have a fraction in a mask, a "filter" in place
    // of a "mask", ten hashes, an empty name, or nothing but a name.
    const fs::path drawCalls = write("drawcalls.json", R"({"presets": [
        {"name": "current", "enabled": true, "key": {"tmemHashes": [18446744073709551615, 2, 3],
         "combineL": 4294967297, "otherModeL": 5, "geometryMode": 7}, "mask": {"otherModeH": 2.5,
         "attribute": 2944}, "materialPresetName": "zeta"},
        {"name": "older", "enabled": true, "filter": {"textureHashes": [1], "combine": 4294967298,
         "enabledAttributes": 384}, "key": {"combineL": 9}},
        {"name": "long", "key": {"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}},
        {"name": "", "enabled": true},
        {"name": "bare"}]})");

    // One line of work for the Python model: the kind of library, the document that was loaded and
    // the file the window saved from it.
    struct Saved {
        const char* kind;
        fs::path loaded;
        fs::path saved;
    };
    std::vector<Saved> files;
    // Loads a document and saves it again through the window's own buttons. The portal is given
    // its answers in order, the first for the load and the second for the save, so the clicks must
    // keep that order. The harness is a generic parameter because each kind of library has its own
    // type.
    const auto roundTrip = [&](auto& h, const char* kind, const fs::path& loaded) {
        const fs::path saved = folder.path() / (std::string(kind) + ".saved.json");
        xelu_portal_test::FakePortal portal(json::array({chosen(loaded), chosen(saved)}));
        ASSERT_TRUE(portal.ready());
        h.clickBottom("Load library");
        h.clickBottom("Save library");
        EXPECT_EQ(h.window.libraryMessage, "");
        files.push_back({kind, loaded, saved});
        const std::vector<json> records = portal.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["method"], "OpenFile");
        EXPECT_EQ(records[1]["method"], "SaveFile");
        for (const json& record : records) {
            // In the portal's filter format the 0 marks a glob pattern, as opposed to a MIME type.
            // Both dialogs must offer the same filter.
            EXPECT_EQ(record["options"]["filters"], json::parse(R"([["JSON", [[0, "*.json"]]]])"));
        }
    };
    {
        // Each harness lives in its own block, so its ImGui context is destroyed before the next
        // one is created and only one exists at a time.
        MaterialHarness h;
        roundTrip(h, "material", materials);
        // Six entries give three presets: the empty name and the entry without a description are
        // dropped, and the two called "zeta" become one. "alpha", "zeta" and "Ωmega" remain.
        EXPECT_EQ(h.library.presetMap.size(), 3u);
    }
    {
        SceneHarness h;
        roundTrip(h, "scene", scenes);
    }
    {
        DrawCallHarness h;
        roundTrip(h, "drawcall", drawCalls);
        // Of the five entries only the one with the empty name is dropped. "bare", which has
        // nothing but its name, is kept.
        EXPECT_EQ(h.library.presetMap.size(), 4u);
    }
    {
        LightsHarness h;
        roundTrip(h, "lights", lights);
        // This is an ASSERT because at() in the next line throws when the preset is absent.
        ASSERT_TRUE(h.library.presetMap.contains("dark")) << "a light preset without lights survives";
        EXPECT_TRUE(h.library.presetMap.at("dark").lights.empty());
    }

    // A library built in the window, saved without a loaded document: its
    // printing alone is checked, then it must load back equal.
    MaterialHarness built;
    PresetMaterial& m = built.library.presetMap["é"];
    // These values strain the printing of floats: 0.1 has no exact binary form, 1e-30 is tiny, and
    // 3e38 lies just below the largest float of about 3.4e38. Each must come back from the file as
    // the same value.
    m.description.specularColor = {0.1f, 1e-30f, 3e38f};
    m.lightPrimColorTint = 0.3f;
    built.library.presetMap["plain"];
    const fs::path builtPath = folder.path() / "built.json";
    {
        // The same path is given twice, first to the save and then to the load, so the window
        // reads back exactly what it wrote.
        xelu_portal_test::FakePortal portal(json::array({chosen(builtPath), chosen(builtPath)}));
        ASSERT_TRUE(portal.ready());
        built.clickBottom("Save library");
        files.push_back({"material", "-", builtPath});
        // The document is copied before the library is cleared. Clearing makes sure that equality
        // afterwards comes from the file and not from presets that were still there.
        const json saved = documentOf(built.library);
        built.library.presetMap.clear();
        built.clickBottom("Load library");
        EXPECT_EQ(documentOf(built.library), saved);
    }

    // The interpreter and the script come from macros set by the build. Every file adds three
    // arguments, its kind and two paths in single quotes so that spaces do not split them, and "-"
    // takes the place of a loaded document where there was none. One run checks all of them, and a
    // nonzero exit fails the test with the command printed.
    std::string command = std::string(JORVO_TEST_PYTHON) + " " + XELU_PRESET_DOCUMENT_MODEL;
    for (const Saved& file : files) {
        command += std::string(" ") + file.kind + " '" + file.loaded.string() + "' '" + file.saved.string() + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(LibraryFiles, AFailedLoadLeavesTheLibraryAndSaysWhy) {
    const fs::path notJson = write("not.json", "presets: none\n");
    // The first entry is valid and only the second fails. The library must not pick up "ok" on the
    // way, so this case shows that a load takes effect as a whole or not at all.
    const fs::path numericName = write("numeric.json", R"({"presets": [{"name": "ok", "description": {}},
                                                                       {"name": 5, "description": {}}]})");
    const fs::path missing = folder.path() / "missing" / "library.json";
    struct Case {
        const char* label;
        fs::path path;
        std::string message;
    };
    // The messages are compared in full, path included. Their middle parts are the texts of
    // nlohmann's exceptions, so they have to follow if that library words them differently.
    const std::vector<Case> cases = {
        {"not JSON", notJson,
         notJson.string() + ": [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
                            "parsing value - invalid literal; last read: 'p'"},
        {"a name of 5", numericName,
         numericName.string() + ": [json.exception.type_error.302] type must be string, but is number"},
        {"cannot be opened", missing, "Unable to open file at " + missing.string() + "."},
    };

    // One harness serves all the cases, so each starts from what the previous one left, including
    // its message, and must still match the document taken here.
    MaterialHarness h;
    h.library.presetMap["kept"].lightScale = 7.0f;
    h.window.selectedPresetName = "kept";
    const json before = documentOf(h.library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        xelu_portal_test::FakePortal portal(json::array({chosen(c.path)}));
        ASSERT_TRUE(portal.ready());
        // GoogleTest allows one capture of standard error at a time, so the capture is closed
        // right after the click, before the next case can start its own.
        testing::internal::CaptureStderr();
        h.takeResults();
        h.clickBottom("Load library");
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, c.message + "\n");
        EXPECT_EQ(documentOf(h.library), before);
        EXPECT_EQ(h.window.selectedPresetName, "kept");
        EXPECT_EQ(h.window.libraryMessage, c.message);
        const std::string shown = h.loggedLibrary();
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        // The frame run by loggedLibrary is among these results too. As only one true is allowed,
        // showing the message does not count as a change in itself.
        const std::vector<bool> results = h.takeResults();
        EXPECT_EQ(std::count(results.begin(), results.end(), true), 1) << "the chosen path counts as a change";
    }

    // The next action clears the message; a cancelled dialog changes nothing.
    xelu_portal_test::FakePortal portal(json::array({{{"response", 1}}}));
    ASSERT_TRUE(portal.ready());
    h.takeResults();
    h.clickBottom("Load library");
    EXPECT_EQ(h.window.libraryMessage, "");
    EXPECT_EQ(documentOf(h.library), before);
    const std::vector<bool> results = h.takeResults();
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);
}

TEST_F(LibraryFiles, AnEmptyLibrarySavesAsNullAndLoadsBackEmpty) {
    const fs::path path = folder.path() / "empty.json";
    MaterialHarness h;
    {
        // The block ends the first portal before the second is started, so each has a single
        // answer to give.
        xelu_portal_test::FakePortal portal(json::array({chosen(path)}));
        ASSERT_TRUE(portal.ready());
        h.clickBottom("Save library");
    }
    // With no presets nothing is written into the json value, which therefore keeps its initial
    // state and prints as null, followed by a newline.
    EXPECT_EQ(readText(path), "null\n");

    // This preset is not in the file. It makes the library non-empty, so that an empty map
    // afterwards shows that loading null replaces the contents instead of skipping them.
    h.library.presetMap["gone"];
    xelu_portal_test::FakePortal portal(json::array({chosen(path)}));
    ASSERT_TRUE(portal.ready());
    testing::internal::CaptureStderr();
    h.clickBottom("Load library");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(h.library.presetMap.empty());
    EXPECT_EQ(h.window.libraryMessage, "");
}

TEST_F(LibraryFiles, ASaveThatCannotOpenItsFileSaysSo) {
    // The folder "missing" is never created, so the file cannot be opened for writing. The failed
    // save must leave no file behind and keep the library as it was.
    const fs::path path = folder.path() / "missing" / "library.json";
    MaterialHarness h;
    h.library.presetMap["a"];
    xelu_portal_test::FakePortal portal(json::array({chosen(path)}));
    ASSERT_TRUE(portal.ready());
    testing::internal::CaptureStderr();
    h.clickBottom("Save library");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to save file to " + path.string() + ".\n");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(h.library.presetMap.size(), 1u);
}

// Counts the vertices of a window's draw list in a colour: text quads have
// four each (spaces draw none).
size_t verticesInColour(const char* windowName, ImU32 colour) {
    // The window must have been drawn before, and the count is that of its latest frame. Any shape
    // in the colour is counted, not just text, so callers compare two counts instead of trusting
    // one. Child windows have draw lists of their own and are not included.
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    size_t count = 0;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        count += (v.col == colour) ? 1 : 0;
    }
    return count;
}

// Counts bytes and leaves out spaces, which suits ASCII labels only. "Shadow ray bias" has 15
// characters and 2 spaces, so 13 glyphs and 52 vertices.
size_t glyphs(const std::string& text) { return text.size() - std::count(text.begin(), text.end(), ' '); }

TEST(MaterialEditor, RowsFollowTheirAttributeBits) {
    MaterialHarness h;
    h.lights.presetMap["lamps"];
    h.lights.presetMap["torches"];
    h.library.presetMap["m"];
    h.window.selectedPresetName = "m";
    // The reference is kept for the whole test, so the preset must stay in the map. Writes through
    // it change what the editor shows from the next frame on.
    PresetMaterial& m = h.library.presetMap.at("m");
    h.driver.frames(2);

    // With every bit clear: the labels greyed, no value controls, no light
    // lines.
    EXPECT_EQ(h.loggedEditor(), "[ ] Ignore normal factor\n[ ] UV detail scale\n[ ] Reflection factor\n"
                                "[ ] Reflection fresnel factor\n[ ] Roughness factor\n[ ] Refraction factor\n"
                                "[ ] Shadow catcher factor\n[ ] Specular color\n[ ] Specular exponent\n"
                                "[ ] Solid alpha multiplier\n[ ] Shadow alpha multiplier\n[ ] Depth order bias\n"
                                "[ ] Depth decal bias\n[ ] Shadow ray bias\n[ ] Self light\n[ ] Diffuse color mix\n"
                                "[ ] Light group mask bits\n{ Light preset }\nInterpolation [x]\n");
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    // The baseline, taken with every label greyed. Each row below is measured against it, so it
    // must be read before any bit is set.
    const size_t greyed = verticesInColour(EditorWindow, disabled);

    // Ticking a row's box sets its bit only, reports the change and shows
    // the label normally and the control in the same frame.
    struct Row {
        const char* label;
        uint32_t bit;
        const char* shown;
    };
    const std::vector<Row> rows = {
        {"Shadow ray bias", 0x2000, "[x] Shadow ray bias { 0.000 }"},
        {"Depth decal bias", 0x40000, "[x] Depth decal bias { 0.000 }"},
        {"Specular color", 0x80, "[x] Specular color\n{ 0.000 } { 0.000 } { 0.000 }"},
        {"Diffuse color mix", 0x10000, "[x] Diffuse color mix\n{ 0.000 } { 0.000 } { 0.000 } { 0.000 }"},
        {"Light group mask bits", 0x8000, "[x] Light group mask bits\n{ 0 } [ - ] [ + ]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Clearing the bits directly undoes the previous row's tick, and two frames bring the
        // layout back to the state of the baseline before the box is searched.
        m.description.enabledAttributes = 0;
        h.driver.frames(2);
        const ImGuiID box = itemId({EditorWindow, "m", row.label, ""});
        const std::optional<ImVec2> at = h.driver.find(box, ImVec2(515, 0), ImVec2(515, 500));
        ASSERT_TRUE(at.has_value());
        // The click is made by hand because a checkbox changes when the button is released. The
        // press gets a frame of its own, the results are cleared, and the logged frame is then
        // exactly the one with the release: its text, its result and the new bit all belong
        // together.
        ImGui::GetIO().MousePos = *at;
        ImGui::GetIO().MouseDown[0] = true;
        h.frame();
        ImGui::GetIO().MouseDown[0] = false;
        h.editorResults.clear();
        const std::string clicked = h.loggedEditor();
        EXPECT_EQ(h.editorResults, std::vector<bool>{true});
        EXPECT_EQ(m.description.enabledAttributes, row.bit);
        EXPECT_NE(clicked.find(std::string(row.shown) + "\n"), std::string::npos) << clicked;
        // The ticked label is no longer drawn in the disabled colour, so the count falls by four
        // vertices for each of its glyphs. For "Specular color" that is 4 * 13 = 52. An exact
        // match also shows that no other label changed.
        EXPECT_EQ(verticesInColour(EditorWindow, disabled), greyed - 4 * glyphs(row.label));
        // One frame lets the click pass completely. The two after it run without input and must
        // each report false.
        h.driver.frames(1);
        h.editorResults.clear();
        h.driver.frames(2);
        EXPECT_EQ(h.editorResults, (std::vector<bool>{false, false})) << "nothing changes without input";
    }

    // The light preset's combo: the lines show while a preset is named;
    // "Clear" empties the name, reports a change and hides them.
    m.lightPresetName = "torches";
    const std::string named = h.loggedEditor();
    EXPECT_NE(named.find("{ torches } Light preset\nLight scale { 1.000 }\nLight prim color tint { 0.000 }\n"
                         "Light prim alpha attenuation { 0.000 }\nLight env color tint { 0.000 }\n"
                         "Light env alpha attenuation { 0.000 }\nInterpolation [x]\n"),
              std::string::npos)
        << named;
    const std::optional<ImVec2> combo =
        h.driver.find(itemId({EditorWindow, "m", "Light preset"}), ImVec2(560, 0), ImVec2(560, 690));
    ASSERT_TRUE(combo.has_value());
    h.driver.click(*combo);
    // ImGui names the popup of a combo that is not nested inside another popup "##Combo_00", so it
    // is found under this fixed name and not under the combo's label.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    const std::optional<ImVec2> clear =
        h.driver.find(itemId({"##Combo_00", "Clear"}), ImVec2(popup->Pos.x + 10, popup->Pos.y),
                      ImVec2(popup->Pos.x + 10, popup->Pos.y + popup->Size.y));
    ASSERT_TRUE(clear.has_value());
    // Pressed and released by hand as with the checkboxes, so that the one result recorded comes
    // from the frame in which the choice takes effect.
    ImGui::GetIO().MousePos = *clear;
    ImGui::GetIO().MouseDown[0] = true;
    h.frame();
    ImGui::GetIO().MouseDown[0] = false;
    h.editorResults.clear();
    h.frame();
    EXPECT_EQ(h.editorResults, std::vector<bool>{true});
    EXPECT_EQ(m.lightPresetName, "");
    const std::string cleared = h.loggedEditor();
    EXPECT_EQ(cleared.find("Light scale"), std::string::npos) << cleared;

    // Without a selection, or with one the library lacks, nothing is drawn.
    for (const char* selection : {"", "absent"}) {
        // The name is set directly, which also allows one that the library does not contain. The
        // editor must then neither draw nor report a change, and the log holds only its closing
        // newline.
        h.window.selectedPresetName = selection;
        h.editorResults.clear();
        EXPECT_EQ(h.loggedEditor(), "\n");
        EXPECT_EQ(h.editorResults, std::vector<bool>{false});
    }
}

TEST(SceneEditor, ShowsOneOfTheTwoAmbientGroups) {
    SceneHarness h;
    h.library.presetMap["s"];
    h.window.selectedPresetName = "s";
    h.driver.frames(2);
    // The rows below the ambient group, with the values of a fresh scene preset. They must be the
    // same whichever group is shown, so both expectations end with this text.
    const std::string common = "{ 0.008 } { 0.008 } { 0.008 } Eye Light Diffuse Color\n"
                               "{ 0.004 } { 0.004 } { 0.004 } Eye Light Specular Color\n{ 1.500 } GI Diffuse Strength\n"
                               "{ 0.500 } GI Background Strength\n{ 0.350 } Exposure\n{ 1.050 } White Point\n"
                               "{ 0.000 } Black Level\n{ 0.300 } Eye Adaption Minimum\n{ 0.000 } Eye Adaption Range\n"
                               "{ 1.100 } Eye Adaption Update Time\n";
    // A fresh preset estimates the ambient light, so the single intensity is shown. Unticking the
    // box below replaces it with the two ambient colours.
    EXPECT_EQ(h.loggedEditor(), "[x] Estimate Ambient\n{ 0.030 } Ambient Intensity\n" + common);

    const std::optional<ImVec2> box =
        h.driver.find(itemId({EditorWindow, "s", "Estimate Ambient"}), ImVec2(515, 0), ImVec2(515, 200));
    ASSERT_TRUE(box.has_value());
    h.driver.click(*box);
    EXPECT_FALSE(h.library.presetMap.at("s").estimateAmbientLight);
    EXPECT_EQ(h.loggedEditor(), "[ ] Estimate Ambient\n{ 0.030 } { 0.030 } { 0.030 } Ambient Base Color\n"
                                "{ 0.030 } { 0.030 } { 0.030 } Ambient No GI Color\n" +
                                    common);

    h.window.selectedPresetName = "absent";
    EXPECT_EQ(h.loggedEditor(), "\n");
}

} // namespace
