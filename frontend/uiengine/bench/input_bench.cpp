// Input on the settings-menu-sized document: the pointer moving between two
// option buttons (hit test, hover change, restyle and relayout at the
// update) and one arrow-key step between buttons by their nav values.
#include <benchmark/benchmark.h>

#include "menu_document.hpp"
#include "uiengine/font.hpp"
#include "uiengine/input.hpp"

namespace {

using namespace uiengine;
using bench::Menu;

// The menu's text in Debian's Lato, with DejaVu Sans for what Lato lacks.
void Fonts() {
    static const bool loaded = FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false) &&
                               FontDatabase::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true);
    (void)loaded;
}

// The centre of an element's border box.
Vector2i Centre(Element* e) {
    return {static_cast<int>(e->GetAbsoluteLeft() + e->GetOffsetWidth() / 2),
            static_cast<int>(e->GetAbsoluteTop() + e->GetOffsetHeight() / 2)};
}

void BM_MouseMoveBetweenButtons(benchmark::State& state) {
    Fonts();
    Menu menu;
    const Vector2i a = Centre(menu.Find("b4_1")), b = Centre(menu.Find("b6_2"));
    bool at_a = false;
    for (auto _ : state) {
        at_a = !at_a;
        const Vector2i p = at_a ? a : b;
        menu.context.ProcessMouseMove(p.x, p.y, 0);
        menu.context.Update();
    }
    state.counters["elements"] = menu.Count();
}
BENCHMARK(BM_MouseMoveBetweenButtons)->Unit(benchmark::kMicrosecond);

void BM_ArrowKeyStep(benchmark::State& state) {
    Fonts();
    Menu menu;
    // Every option button takes the focus and moves it by auto nav values.
    for (int r = 0; r < 62; r += 2) {
        for (int b = 0; b < 4; b++) {
            Element* button = menu.Find("b" + std::to_string(r) + "_" + std::to_string(b));
            button->SetProperty("tab-index", "auto");
            for (const char* nav : {"nav-up", "nav-right", "nav-down", "nav-left"}) {
                button->SetProperty(nav, "auto");
            }
        }
    }
    menu.context.Update();
    menu.Find("b4_1")->Focus();
    bool right = false;
    for (auto _ : state) {
        right = !right;
        menu.context.ProcessKeyDown(right ? Input::KI_RIGHT : Input::KI_LEFT, 0);
        menu.context.Update();
    }
    Element* focus = menu.context.GetFocusElement();
    if (focus != menu.Find("b4_1") && focus != menu.Find("b4_2")) {
        state.SkipWithError("the focus did not move between the two buttons");
    }
}
BENCHMARK(BM_ArrowKeyStep)->Unit(benchmark::kMicrosecond);

} // namespace
