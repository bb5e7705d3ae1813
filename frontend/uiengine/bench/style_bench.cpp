// Style computation on a settings-menu-sized document: about 1,500
// elements and 200 rules. A full style pass, and the restyle after one
// class toggle and after a hover change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "menu_document.hpp"

namespace {

using namespace uiengine;
using bench::Menu;

void BM_FullStylePass(benchmark::State& state) {
    Menu menu;
    for (auto _ : state) {
        menu.document->DirtyAllStyles();
        menu.context.Update();
    }
    state.counters["elements"] = menu.Count();
    state.counters["rules"] = static_cast<double>(menu.document->GetStyleSheetContainer()->GetRules().size());
}
BENCHMARK(BM_FullStylePass)->Unit(benchmark::kMicrosecond);

void BM_RestyleAfterClassToggle(benchmark::State& state) {
    Menu menu;
    Element* button = menu.Find("b30_2");
    bool on = false;
    for (auto _ : state) {
        on = !on;
        button->SetClass("checked", on);
        menu.context.Update();
    }
}
BENCHMARK(BM_RestyleAfterClassToggle)->Unit(benchmark::kMicrosecond);

void BM_RestyleAfterHoverChange(benchmark::State& state) {
    Menu menu;
    // Hover moves from one option row's button to the next row's, as the
    // pointer does: the pseudo-class is set on the element and its ancestors.
    Element* targets[2] = {menu.Find("b30_1"), menu.Find("b32_1")};
    int current = 0;
    auto chain = [](Element* e) {
        std::vector<Element*> out;
        for (; e; e = e->GetParentNode()) {
            out.push_back(e);
        }
        return out;
    };
    const std::vector<Element*> chains[2] = {chain(targets[0]), chain(targets[1])};
    for (Element* e : chains[0]) {
        e->SetPseudoClass("hover", true);
    }
    menu.context.Update();
    for (auto _ : state) {
        const int next = current ^ 1;
        for (Element* e : chains[current]) {
            if (std::find(chains[next].begin(), chains[next].end(), e) == chains[next].end()) {
                e->SetPseudoClass("hover", false);
            }
        }
        for (Element* e : chains[next]) {
            e->SetPseudoClass("hover", true);
        }
        current = next;
        menu.context.Update();
    }
}
BENCHMARK(BM_RestyleAfterHoverChange)->Unit(benchmark::kMicrosecond);

} // namespace
