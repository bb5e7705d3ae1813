// The overlay on lavapipe in a window of a private X server. Its picture:
// the fixed test frame drawn by draw into the present's render pass, read
// back and held whole against a CPU rasteriser (numpy) of the same frame's
// draw lists, which the test exports with the font atlas; the pictures are
// written as inspector_overlay_frame.png and inspector_overlay_expected.png
// into the test's build folder. Its input: real keys and pointer from
// xdotool, the events offered as the window's event filter offers them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "overlay_fixture.hpp"

namespace {

using namespace xelu_overlay_test;

const vondo::RenderColor Clear{40.0f / 255.0f, 80.0f / 255.0f, 120.0f / 255.0f, 1.0f};

// The finished frame's draw data, the font atlas and the target, as the
// oracle reads them.
void exportFrame(const std::filesystem::path& folder, uint32_t width, uint32_t height) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* atlas = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
    std::ofstream(folder / "atlas.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(atlas), std::streamsize(atlasWidth) * atlasHeight * 4);

    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    std::ostringstream json;
    json << "{\"width\":" << width << ",\"height\":" << height << ",\"clear\":[" << Clear.r << "," << Clear.g << ","
         << Clear.b << "," << Clear.a << "],\"framebufferScale\":[" << data->FramebufferScale.x << ","
         << data->FramebufferScale.y << "],\"displayPos\":[" << data->DisplayPos.x << "," << data->DisplayPos.y
         << "],\"atlas\":{\"path\":\"" << (folder / "atlas.rgba").string() << "\",\"width\":" << atlasWidth
         << ",\"height\":" << atlasHeight << "},\"lists\":[";
    json.precision(9);
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        json << (l ? "," : "") << "{\"vertices\":[";
        for (int v = 0; v < list->VtxBuffer.Size; v++) {
            const ImDrawVert& vertex = list->VtxBuffer[v];
            json << (v ? "," : "") << vertex.pos.x << "," << vertex.pos.y << "," << vertex.uv.x << "," << vertex.uv.y
                 << "," << vertex.col;
        }
        json << "],\"indices\":[";
        for (int i = 0; i < list->IdxBuffer.Size; i++) {
            json << (i ? "," : "") << list->IdxBuffer[i];
        }
        json << "],\"commands\":[";
        for (int c = 0; c < list->CmdBuffer.Size; c++) {
            const ImDrawCmd& command = list->CmdBuffer[c];
            json << (c ? "," : "") << "{\"clip\":[" << command.ClipRect.x << "," << command.ClipRect.y << ","
                 << command.ClipRect.z << "," << command.ClipRect.w << "],\"count\":" << command.ElemCount
                 << ",\"offset\":" << command.IdxOffset << ",\"vertexOffset\":" << command.VtxOffset << "}";
        }
        json << "]}";
    }
    json << "]}";
    std::ofstream(folder / "frame.json") << json.str();
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The picture (BGRA rows) against the oracle's picture of the exported
// frame: every channel within 8, except where the oracle says a triangle's
// edge passes through the pixel's centre.
void expectOracleAgrees(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    jorvo_test::TempFolder folder("xelu_overlay");
    exportFrame(folder.path(), width, height);
    const std::string command =
        std::string("/usr/bin/python3 ") + XELU_IMGUI_ORACLE + " " + (folder.path() / "frame.json").string() + " " +
        (folder.path() / "expected.rgba").string() + " " + (folder.path() / "excepted.mask").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> expected = readFile(folder.path() / "expected.rgba");
    const std::vector<uint8_t> excepted = readFile(folder.path() / "excepted.mask");
    const size_t pixels = size_t(width) * height;
    ASSERT_EQ(expected.size(), pixels * 4);
    ASSERT_EQ(excepted.size(), pixels);

    jorvo_test::Picture shown{int(width), int(height), 3, std::vector<uint8_t>(pixels * 3)};
    jorvo_test::Picture oracle{int(width), int(height), 3, std::vector<uint8_t>(pixels * 3)};
    size_t wrong = 0;
    size_t skipped = 0;
    size_t drawn = 0;
    std::string first;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t actual[4] = {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4 + 0], bgra[i * 4 + 3]};
        const uint8_t* want = &expected[i * 4];
        for (int c = 0; c < 3; c++) {
            shown.pixels[i * 3 + c] = actual[c];
            oracle.pixels[i * 3 + c] = want[c];
        }
        drawn += (want[0] != 40 || want[1] != 80 || want[2] != 120) ? 1 : 0;
        if (excepted[i] != 0) {
            skipped++;
            continue;
        }
        int worst = 0;
        for (int c = 0; c < 4; c++) {
            worst = std::max(worst, std::abs(int(actual[c]) - int(want[c])));
        }
        if (worst > 8) {
            if (wrong++ == 0) {
                std::ostringstream text;
                text << "first at (" << i % width << "," << i / width << "): shown " << int(actual[0]) << ","
                     << int(actual[1]) << "," << int(actual[2]) << "," << int(actual[3]) << " expected " << int(want[0])
                     << "," << int(want[1]) << "," << int(want[2]) << "," << int(want[3]);
                first = text.str();
            }
        }
    }
    jorvo_test::write_png("inspector_overlay_frame.png", shown);
    jorvo_test::write_png("inspector_overlay_expected.png", oracle);
    EXPECT_EQ(wrong, 0U) << first;
    // The frame covers a good part of the window, and the edge exception
    // leaves almost all of it to compare.
    EXPECT_GT(drawn, pixels / 5);
    EXPECT_LT(skipped, drawn / 10);
}

bool onlyClear(const std::vector<uint8_t>& bgra) {
    for (size_t i = 0; i < bgra.size(); i += 4) {
        if (bgra[i] != 120 || bgra[i + 1] != 80 || bgra[i + 2] != 40 || bgra[i + 3] != 255) {
            return false;
        }
    }
    return true;
}

TEST_F(OverlayWindowTest, TheTestFrameIsDrawnAsTheRasteriserOfItsDrawListsDrawsIt) {
    jorvo_test::TempFolder settings("xelu_overlay_ini");
    makeInspector();
    inspector->setIniPath(settings.path() / "xelu-imgui.ini");
    // The first frame of a window only measures it.
    runFrames(2, [] { buildTestFrame(); });
    const std::vector<uint8_t> first = presentAndRead(Clear);
    expectOracleAgrees(first, width, height);

    // A fresh overlay after the first one went draws the same picture.
    inspector.reset();
    makeInspector();
    runFrames(2, [] { buildTestFrame(); });
    const std::vector<uint8_t> second = presentAndRead(Clear);
    expectOracleAgrees(second, width, height);
    EXPECT_TRUE(first == second) << "the second overlay's picture differs from the first one's";
}

TEST_F(OverlayWindowTest, NothingIsRecordedBeforeTheFirstFrameEndsOrWithAnotherGraphicsAPI) {
    makeInspector();
    EXPECT_TRUE(onlyClear(presentAndRead(Clear))) << "draw recorded before any endFrame";
    inspector.reset();

    makeInspector(XELU::GraphicsAPI::D3D12);
    runFrames(2, [] { buildTestFrame(); });
    ASSERT_NE(ImGui::GetDrawData(), nullptr) << "the frames did not run";
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    EXPECT_TRUE(onlyClear(presentAndRead(Clear))) << "draw recorded for another graphics API";
}

// Each row: where the pointer rests first, whether a text field holds the
// keyboard, the xdotool action, the event offered and the answer.
TEST_F(OverlayWindowTest, EventsAreConsumedWhenTheOverlayWantsTheirDevice) {
    makeInspector();
    ASSERT_TRUE(xdotool("search --sync --name '^Overlay$' windowfocus --sync"));
    const auto focusDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((SDL_GetKeyboardFocus() != window) && (std::chrono::steady_clock::now() < focusDeadline)) {
        SDL_Event event;
        SDL_WaitEventTimeout(&event, 100);
    }
    ASSERT_EQ(SDL_GetKeyboardFocus(), window) << "the window did not get the keyboard focus";

    const int onX = int(TestWindowX) + 150;
    const int onY = int(TestWindowY) + 200;
    const int besideX = WindowWidth - 60;
    const int besideY = WindowHeight - 40;
    const struct Row {
        const char* name;
        int x, y;
        bool textField;
        const char* action;
        uint32_t type;
        bool consumed;
    } rows[] = {
        {"key, no text field", onX, onY, false, "key a", SDL_KEYDOWN, false},
        {"key up, no text field", onX, onY, false, "key b", SDL_KEYUP, false},
        {"key, text field focused", onX, onY, true, "key a", SDL_KEYDOWN, true},
        {"key up, text field focused", onX, onY, true, "key b", SDL_KEYUP, true},
        {"click on the window", onX, onY, false, "click 1", SDL_MOUSEBUTTONDOWN, true},
        {"release on the window", onX, onY, false, "click 1", SDL_MOUSEBUTTONUP, true},
        {"wheel on the window", onX, onY, false, "click 5", SDL_MOUSEWHEEL, true},
        {"click beside the window", besideX, besideY, false, "click 1", SDL_MOUSEBUTTONDOWN, false},
        {"wheel beside the window", besideX, besideY, false, "click 5", SDL_MOUSEWHEEL, false},
        {"motion on the window", onX, onY, false, "mousemove_relative -- 2 1", SDL_MOUSEMOTION, true},
        {"motion beside the window", besideX, besideY, false, "mousemove_relative -- 2 1", SDL_MOUSEMOTION, false},
        {"a window event on the window", onX, onY, false, "search --name '^Overlay$' windowmove 5 5", SDL_WINDOWEVENT,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Away first, so that the move to the row's place is a motion.
        ASSERT_TRUE(xdotool("mousemove " + std::to_string(row.x - 3) + " " + std::to_string(row.y - 3) + " mousemove " +
                            std::to_string(row.x) + " " + std::to_string(row.y)));
        for (SDL_Event& event : pumpUntil(SDL_MOUSEMOTION)) {
            inspector->handleSdlEvent(&event);
        }
        drainEvents();
        // The back end reads the pointer and the focus at the frame's start.
        runFrames(3, [&] { buildTestFrame(row.textField); });
        ASSERT_TRUE(xdotool(row.action));
        bool answered = false;
        for (SDL_Event& event : pumpUntil(row.type)) {
            const bool consumed = inspector->handleSdlEvent(&event);
            if ((event.type == row.type) && !answered) {
                EXPECT_EQ(consumed, row.consumed);
                answered = true;
            }
        }
        EXPECT_TRUE(answered);
        drainEvents();
    }
}

// Dear ImGui reads which keys are down once a frame. Each row: the key
// events offered before each frame, and what that frame saw of the key
// (pressed in it, down in it). A tap between two frames is a press that
// the next frame sees, released when that frame ends.
TEST_F(OverlayWindowTest, AKeyTappedBetweenTwoFramesIsPressedInTheNextFrame) {
    makeInspector();
    struct Step {
        std::vector<uint32_t> events;
        bool pressed;
        bool down;
    };
    const struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"a tap between two frames", {{{SDL_KEYDOWN, SDL_KEYUP}, true, true}, {{}, false, false}}},
        {"two taps between two frames, one press",
         {{{SDL_KEYDOWN, SDL_KEYUP, SDL_KEYDOWN, SDL_KEYUP}, true, true}, {{}, false, false}}},
        {"a press a frame saw, released after it",
         {{{SDL_KEYDOWN}, true, true}, {{SDL_KEYUP}, false, false}, {{}, false, false}}},
        {"a key held through two frames",
         {{{SDL_KEYDOWN}, true, true}, {{}, false, true}, {{SDL_KEYUP}, false, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runFrames(1, [] { buildTestFrame(); });
        for (size_t i = 0; i < row.steps.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            for (const uint32_t type : row.steps[i].events) {
                SDL_Event event{};
                event.type = type;
                event.key.keysym.scancode = SDL_SCANCODE_F4;
                inspector->handleSdlEvent(&event);
            }
            bool pressed = false;
            bool down = false;
            runFrames(1, [&] {
                buildTestFrame();
                pressed = ImGui::IsKeyPressed(SDL_SCANCODE_F4, false);
                down = ImGui::IsKeyDown(SDL_SCANCODE_F4);
            });
            EXPECT_EQ(pressed, row.steps[i].pressed);
            EXPECT_EQ(down, row.steps[i].down);
        }
    }
}

} // namespace
