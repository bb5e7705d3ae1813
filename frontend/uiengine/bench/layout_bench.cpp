// Layout of the settings-menu-sized document with real text (Debian's Lato
// and DejaVu Sans): everything laid out again, the relayout after one
// label's text changes, and after the window is resized.
#include <benchmark/benchmark.h>

#include "menu_document.hpp"
#include "uiengine/font.hpp"

namespace {

using namespace uiengine;
using bench::LoadFonts;
using bench::Menu;

int TextRuns(Element* root) {
    int n = 0;
    std::vector<Element*> pending{root};
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        n += e->GetTagName() == "#text" && !e->GetLayoutBox().lines.empty();
        for (int i = 0; i < e->GetNumChildren(true); i++) {
            pending.push_back(e->GetChild(i));
        }
    }
    return n;
}

// Every element laid out again (the measured words of unchanged texts are
// kept with them).
void BM_FullLayout(benchmark::State& state) {
    LoadFonts();
    Menu menu;
    for (auto _ : state) {
        menu.document->DirtyLayout();
        menu.context.Update();
    }
    state.counters["elements"] = menu.Count();
    state.counters["text_runs"] = TextRuns(menu.document);
}
BENCHMARK(BM_FullLayout)->Unit(benchmark::kMicrosecond);

// The same after the font size changed: the style pass, every text
// measured again and everything laid out.
void BM_FullLayoutAfterFontSizeChange(benchmark::State& state) {
    LoadFonts();
    Menu menu;
    bool larger = false;
    for (auto _ : state) {
        larger = !larger;
        menu.document->SetProperty("font-size", larger ? "21dp" : "20dp");
        menu.context.Update();
    }
}
BENCHMARK(BM_FullLayoutAfterFontSizeChange)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAfterLabelText(benchmark::State& state) {
    LoadFonts();
    Menu menu;
    auto* label = static_cast<ElementText*>(menu.Find("row30")->GetChild(0)->GetChild(1)->GetChild(0));
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        label->SetText(longer ? "30 and a much longer label" : "30");
        menu.context.Update();
    }
}
BENCHMARK(BM_RelayoutAfterLabelText)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAfterResize(benchmark::State& state) {
    LoadFonts();
    Menu menu;
    bool smaller = false;
    for (auto _ : state) {
        smaller = !smaller;
        menu.context.SetDimensions(smaller ? Vector2i{1600, 900} : Vector2i{1920, 1080});
        menu.context.Update();
    }
}
BENCHMARK(BM_RelayoutAfterResize)->Unit(benchmark::kMicrosecond);

} // namespace
