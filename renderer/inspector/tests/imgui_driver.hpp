// Dear ImGui without back ends, driven through its io as a person drives it:
// the pointer moved, buttons and keys pressed and released, text typed, one
// whole frame at a time (the test's frame function draws it). Items are
// found by their ids: the pointer walks a line through a window and each
// frame tells which item it hovers.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace xelu_imgui_test {

// Key codes of the test's own key map (io.KeysDown indices).
enum TestKey : int {
    KeyEnter = 1,
    KeyEscape,
    KeyA,
    KeyBackspace,
    KeyCtrlScancode = 224, // SDL_SCANCODE_LCTRL, as the overlay's SDL back end keys it
    KeyAltScancode = 226,  // SDL_SCANCODE_LALT
};

// The id Dear ImGui gives a label under a path of ids (a window's name,
// then a tab bar's, a tab item's, ...), each hashed with the one before.
inline ImGuiID itemId(std::initializer_list<const char*> path) {
    ImGuiID id = 0;
    for (const char* part : path) {
        id = ImHashStr(part, 0, id);
    }
    return id;
}

// The id of a combo's entry, which Dear ImGui's combo draws under its
// index's id in the first popup ("##Combo_00").
inline ImGuiID comboEntryId(const char* entry, int index) {
    return ImHashStr(entry, 0, ImHashData(&index, sizeof(index), itemId({"##Combo_00"})));
}

class Driver {
public:
    // frame runs one whole frame, NewFrame to Render, on the current context.
    explicit Driver(std::function<void()> frame) : frame_(std::move(frame)) {}

    // The current context without a platform: display size, no settings
    // file, the test's key map.
    static void prepare(ImVec2 displaySize) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = displaySize;
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_Enter] = KeyEnter;
        io.KeyMap[ImGuiKey_Escape] = KeyEscape;
        io.KeyMap[ImGuiKey_A] = KeyA;
        io.KeyMap[ImGuiKey_Backspace] = KeyBackspace;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    void frame() { frame_(); }
    void frames(int count) {
        for (int i = 0; i < count; i++) {
            frame();
        }
    }

    void moveTo(ImVec2 position) {
        ImGui::GetIO().MousePos = position;
        frame();
    }

    // A press and a release of the button at the position, a frame each,
    // then a frame for what the click opened.
    void click(ImVec2 position, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = position;
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
        frame();
    }

    // A key pressed for a frame and released, with Ctrl held when asked.
    void key(int code, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[code] = true;
        frame();
        io.KeysDown[code] = false;
        io.KeyCtrl = false;
        frame();
    }

    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }

    // The id of the item under the pointer after a frame with the pointer at
    // the position.
    ImGuiID hoveredAt(ImVec2 position) {
        moveTo(position);
        return ImGui::GetCurrentContext()->HoveredId;
    }

    // Walks the pointer from `from` to `to` in steps of `step` pixels until
    // it hovers the item; the position found.
    std::optional<ImVec2> find(ImGuiID id, ImVec2 from, ImVec2 to, float step = 2.0f) {
        const float dx = to.x - from.x;
        const float dy = to.y - from.y;
        const float length = std::max(std::abs(dx), std::abs(dy));
        for (float t = 0.0f; t <= length; t += step) {
            const ImVec2 position(from.x + dx * t / length, from.y + dy * t / length);
            if (hoveredAt(position) == id) {
                return position;
            }
        }
        return std::nullopt;
    }

    // Down the window's left side, `inset` pixels into its content, where
    // every item of a column lies (combos and fields take most of the
    // width; check boxes and buttons start at the left).
    std::optional<ImVec2> findInColumn(ImGuiID id, const char* windowName, float inset = 40.0f) {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (window == nullptr) {
            return std::nullopt;
        }
        const float x = window->Pos.x + window->WindowPadding.x + inset;
        return find(id, ImVec2(x, window->Pos.y), ImVec2(x, window->Pos.y + window->Size.y));
    }

    // Along a row of the window at height y (tabs, buttons side by side).
    std::optional<ImVec2> findInRow(ImGuiID id, const char* windowName, float y) {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (window == nullptr) {
            return std::nullopt;
        }
        return find(id, ImVec2(window->Pos.x, y), ImVec2(window->Pos.x + window->Size.x, y));
    }

    // Clicks the item found down the window's column; false when not found.
    bool clickInColumn(ImGuiID id, const char* windowName, float inset = 40.0f) {
        const std::optional<ImVec2> position = findInColumn(id, windowName, inset);
        if (!position) {
            return false;
        }
        click(*position);
        return true;
    }

    // The text of one frame's logging: what `body` draws, as Dear ImGui logs
    // it (each rendered text, separators as dashes, check boxes as [x] or
    // [ ], combo previews and fields in braces, buttons in brackets). The
    // end of a popup window ends Dear ImGui's logging: the text then stops
    // with the popup's.
    static std::string logged(const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        std::string text;
        const auto setClipboard = io.SetClipboardTextFn;
        void* const clipboardData = io.ClipboardUserData;
        // Logging to the clipboard hands the text over when it ends.
        io.SetClipboardTextFn = [](void* data, const char* logged) { *static_cast<std::string*>(data) += logged; };
        io.ClipboardUserData = &text;
        ImGui::LogToClipboard();
        body();
        ImGui::LogFinish();
        io.SetClipboardTextFn = setClipboard;
        io.ClipboardUserData = clipboardData;
        return text;
    }

private:
    std::function<void()> frame_;
};

} // namespace xelu_imgui_test
