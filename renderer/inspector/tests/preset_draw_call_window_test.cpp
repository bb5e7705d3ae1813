// The draw-call library's window on Dear ImGui without back ends, driven
// through its io: the prompt of a new preset from a key, the changes that
// clear the library's cache and those that do not, the material combo's
// "Clear", the other presets of the same key, the hidden hash fields.
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "imgui_driver.hpp"
#include "xelu/inspector/preset_draw_call_library_inspector.hpp"

namespace XELU {
namespace {

using xelu_imgui_test::Driver;
using xelu_imgui_test::itemId;

// Tests look items up under the same name the window is begun with: it starts the itemId paths of
// the editor's items and names the window to search, so both sides share this constant.
constexpr const char* DrawCallLibraryWindow = "Draw call library";

// Gives each test its own context, libraries, inspector and driver. The members are constructed
// before SetUp creates the context and destroyed after TearDown has destroyed it.
class DrawCallWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        imgui = ImGui::CreateContext();
        Driver::prepare(ImVec2(1280.0f, 900.0f));
        // The two names the editor test gives its presets as materials.
        materials.presetMap["metal"] = PresetMaterial();
        materials.presetMap["wood"] = PresetMaterial();
    }
    void TearDown() override { ImGui::DestroyContext(imgui); }

    // Runs one whole frame with the list above and the selected preset's editor below it. The
    // returned text is empty unless `log` is set.
    std::string frame(bool log = false) {
        ImGui::NewFrame();
        // Position and size apply to the next Begin, so they come before it. Fixed values keep a
        // position found in one frame valid for the click in a later one.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(800.0f, 850.0f));
        ImGui::Begin(DrawCallLibraryWindow, nullptr, ImGuiWindowFlags_NoTitleBar);
        std::string text;
        const auto draw = [&] {
            // The list sits in a child region and the editor directly in the window. Ids of list
            // items are therefore seeded from a child window's ID, those of the editor from the
            // window's name.
            ImGui::BeginChild("##library", ImVec2(0.0f, 300.0f), false);
            window.inspectLibrary(library, nullptr, nullptr);
            ImGui::EndChild();
            window.inspectSelection(library, materials);
        };
        if (log) {
            text = Driver::logged(draw);
        } else {
            draw();
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Fills the library's cache with one resolved key.
    void fillCache() {
        // Looking up a default key leaves an entry in `searchedKeys`, which the tests read as the
        // sign of a filled cache. A failed ASSERT here returns from this helper only; the calling
        // test runs on.
        library.findMaterialsInCache(DrawCallKey(), materials);
        ASSERT_FALSE(library.searchedKeys.empty());
    }

    // Dear ImGui builds a child window's name from its parent's name, its own and a hash, so a
    // fragment is matched instead of the full name. Gives null until some frame has drawn the
    // child.
    ImGuiWindow* child(const char* part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string(w->Name).find(part) != std::string::npos) {
                return w;
            }
        }
        return nullptr;
    }

    // Clicks the item `label` belonging to `preset`: the "##enabled" item gives the row's height,
    // then the label is sought along that row. The leading frame makes sure the list's window
    // exists. Returns false, without a click, when the list, the row or the item isn't found.
    bool clickInList(const std::string& preset, const char* label) {
        frame();
        ImGuiWindow* list = child("/##drawCallPresets_");
        if (list == nullptr) {
            return false;
        }
        const std::optional<ImVec2> row =
            driver.findInColumn(ImHashStr("##enabled", 0, ImHashStr(preset.c_str(), 0, list->ID)), list->Name, 4.0f);
        if (!row) {
            return false;
        }
        // The labels repeat for each preset, so the preset's name is part of the seed. Text after
        // "##" is not displayed but is hashed, so callers pass the full label, such as
        // "Delete##preset".
        const ImGuiID id = ImHashStr(label, 0, ImHashStr(preset.c_str(), 0, list->ID));
        const std::optional<ImVec2> at = driver.findInRow(id, list->Name, row->y);
        if (!at) {
            return false;
        }
        driver.click(*at);
        return true;
    }

    ImGuiContext* imgui = nullptr;
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    PresetDrawCallLibraryInspector window;
    Driver driver{[this] { frame(); }};
};

TEST_F(DrawCallWindowTest, PromptForNewTwiceOpensTheNamePopupOnceWithTheSecondKey) {
    EXPECT_TRUE(window.newPreset.key == DrawCallKey());
    EXPECT_EQ(window.newPreset.mask.attribute, 0u);
    DrawCallKey first;
    first.combineL = 1;
    DrawCallKey second;
    second.combineL = 2;
    second.tmemHashes[0] = 77;
    window.promptForNew(first);
    // No frame runs between the two calls, so the second key replaces the first while a single
    // request is pending.
    window.promptForNew(second);
    EXPECT_TRUE(window.newPreset.key == second);
    EXPECT_EQ(window.newPreset.mask.attribute, ~0ull);
    EXPECT_EQ(window.newPreset.mask.otherModeL, 0xFFFFFFFFu);
    frame();
    // The frame that opens the popup uses up the request; the next frame must leave the stack at
    // one popup.
    EXPECT_FALSE(window.newPresetPrompt);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.size(), 1u);
    frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.size(), 1u);

    // A name typed and "OK": the preset is the template.
    driver.type("from the debugger");
    // Dear ImGui fills in the entry's Window when the popup is begun, so it is null for a popup
    // opened but not yet drawn.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const std::optional<ImVec2> ok =
        driver.find(ImHashStr("OK", 0, popup->ID), ImVec2(popup->Pos.x + 12.0f, popup->Pos.y),
                    ImVec2(popup->Pos.x + 12.0f, popup->Pos.y + popup->Size.y));
    ASSERT_TRUE(ok.has_value());
    driver.click(*ok);
    // Checked by count first, because operator[] on the next line would insert a missing preset.
    ASSERT_EQ(library.presetMap.count("from the debugger"), 1u);
    EXPECT_TRUE(library.presetMap["from the debugger"].key == second);
    EXPECT_TRUE(window.newPreset.key == DrawCallKey()) << "the template's key is cleared after a change";
}

TEST_F(DrawCallWindowTest, RenameClearsTheCacheEvenWhenCancelledAndDeleteCancelledKeepsIt) {
    library.presetMap["a"] = PresetDrawCall();
    fillCache();
    ASSERT_TRUE(clickInList("a", "Delete##preset"));
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const std::optional<ImVec2> ok =
        driver.find(ImHashStr("OK##deletePopup", 0, popup->ID), ImVec2(popup->Pos.x + 12.0f, popup->Pos.y),
                    ImVec2(popup->Pos.x + 12.0f, popup->Pos.y + popup->Size.y));
    ASSERT_TRUE(ok.has_value());
    // "Cancel" shares a row with "OK", so it is sought across the popup's width at the height
    // where "OK" was found.
    const std::optional<ImVec2> cancel =
        driver.find(ImHashStr("Cancel##deletePopup", 0, popup->ID), ImVec2(popup->Pos.x, ok->y),
                    ImVec2(popup->Pos.x + popup->Size.x, ok->y));
    ASSERT_TRUE(cancel.has_value());
    driver.click(*cancel);
    EXPECT_EQ(library.presetMap.size(), 1u);
    EXPECT_FALSE(library.searchedKeys.empty()) << "the cache stays";

    // The cache still holds the key from fillCache here. The click alone must empty it: no new
    // name is confirmed before the check.
    ASSERT_TRUE(clickInList("a", "Rename##preset"));
    EXPECT_TRUE(library.searchedKeys.empty()) << "renaming clears the cache";
    EXPECT_EQ(std::string(window.newPresetName), "a");
}

TEST_F(DrawCallWindowTest, TheEditorOfTheSelectedPreset) {
    PresetDrawCall a;
    a.key.combineL = 5;
    a.mask.attribute = 1ull << 7;
    a.materialPresetName = "wood";
    // `b` keeps the key and mask of `a` and differs only in its material, so it is listed as a
    // duplicate; `c`, with combineL 6 instead of 5, is not.
    PresetDrawCall b = a;
    b.materialPresetName = "metal";
    PresetDrawCall c;
    c.key.combineL = 6;
    library.presetMap = {{"a", a}, {"b", b}, {"c", c}};
    window.selectedPresetName = "a";
    frame();
    const std::string text = frame(true);
    // The log holds the list's text too, so the comparison starts at the editor's first row.
    const size_t editor = text.find("[ ] Texture hashes");
    ASSERT_NE(editor, std::string::npos) << text;
    EXPECT_EQ(text.substr(editor), "[ ] Texture hashes\n"
                                   "[x] Combine { 5 } { 0 }\n"
                                   "[ ] Other mode\n"
                                   "[ ] Geometry mode\n"
                                   "{ wood } Material preset\n"
                                   "Duplicate calls:\n"
                                   "b\n");

    // The Texture bit set shows the two hash fields.
    library.presetMap["a"].mask.attribute |= 1ull << 8;
    library.presetMap["a"].key.tmemHashes[1] = 31;
    frame();
    const std::string shown = frame(true);
    EXPECT_NE(shown.find("[x] Texture hashes\n{ 0 } Hash\n{ 31 } Hash\n"), std::string::npos) << shown;

    // A duplicate clicked: selected, and the list scrolled to it once.
    library.presetMap["a"].mask.attribute &= ~(1ull << 8);
    // With bit and hash restored, `a` has the same key and mask as `b` again before the entry for
    // `b` is looked up.
    library.presetMap["a"].key.tmemHashes[1] = 0;
    frame();
    const ImGuiID duplicate = itemId({DrawCallLibraryWindow, "a", "b"});
    const std::optional<ImVec2> at = driver.findInColumn(duplicate, DrawCallLibraryWindow, 40.0f);
    ASSERT_TRUE(at.has_value());
    driver.click(*at);
    EXPECT_EQ(window.selectedPresetName, "b");
    EXPECT_FALSE(window.scrollToSelection) << "scrolled in the next frame's list";

    // "Clear" in the material combo empties the name and clears the cache.
    fillCache();
    frame();
    // The path now starts from "b", since the click on the duplicate changed the selection.
    const std::optional<ImVec2> combo =
        driver.findInColumn(itemId({DrawCallLibraryWindow, "b", "Material preset"}), DrawCallLibraryWindow, 40.0f);
    ASSERT_TRUE(combo.has_value());
    driver.click(*combo);
    // An open combo's list is itself a popup, so it is the last entry of the stack.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const std::optional<ImVec2> clear =
        driver.find(ImHashStr("Clear", 0, popup->ID), ImVec2(popup->Pos.x + 12.0f, popup->Pos.y),
                    ImVec2(popup->Pos.x + 12.0f, popup->Pos.y + popup->Size.y));
    ASSERT_TRUE(clear.has_value());
    driver.click(*clear);
    EXPECT_EQ(library.presetMap["b"].materialPresetName, "");
    EXPECT_TRUE(library.searchedKeys.empty());

    // A selection that names no preset draws no editor.
    window.selectedPresetName = "gone";
    frame();
    EXPECT_EQ(frame(true).find("Texture hashes"), std::string::npos);
}

} // namespace
} // namespace XELU
