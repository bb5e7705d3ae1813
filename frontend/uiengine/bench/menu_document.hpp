// The settings-menu-sized document the engine's benchmarks share: about
// 1,500 elements, 300 runs of text and 200 rules, in a 1920 x 1080 context.
#pragma once

#include <string>
#include <vector>

#include "uiengine/context.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/font.hpp"

namespace uiengine::bench {

// Debian's Lato (regular and bold) and DejaVu Sans as the fallback face,
// once per process.
inline void LoadFonts() {
    // A function-local static is initialised on the first call only, so each benchmark can call
    // this before building its menu and later calls load nothing again.
    static const bool loaded = [] {
        FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false);
        FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Bold.ttf", false);
        FontDatabase::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true);
        return true;
    }();
    (void)loaded;
}

// Builds the sheet in two parts: fixed rules for the menu's look, then numbered rules that add
// bulk. The context's pixel ratio starts at 1, so a dp here comes out as one pixel unless a
// benchmark changes the ratio.
std::string MenuSheet() {
    std::string sheet = R"(
        * { box-sizing: border-box; }
        div, p, h1 { display: block; }
        body { font-size: 20dp; color: #f2f2f2; font-family: "Lato"; }
        .menu { display: flex; flex-direction: column; width: 100%; height: 100%; }
        .tabs { display: flex; flex-direction: row; }
        .tab { padding: 8dp 16dp; color: #ccc; }
        .tab:hover { color: #fff; }
        .tab.selected { border-bottom-width: 2dp; border-bottom-color: #1d5de2; }
        .page { flex: 1 1 100%; overflow-y: auto; }
        .option-row { display: flex; flex-direction: row; align-items: center; padding: 4dp 8dp; }
        .option-row:hover { background-color: rgba(182, 194, 221, 0.1); }
        .option-row:hover .option-name { color: #fff; }
        .option-name { flex: 1 1 auto; font-size: 18dp; letter-spacing: 2.52dp; }
        .option-control { display: flex; flex-direction: row; column-gap: 4dp; }
        .option-value { padding: 8dp 12dp; border: 1.1dp #ffffff33; border-radius: 8dp; cursor: pointer; }
        .option-value:hover { border-color: #fff; }
        .option-value:focus { border-color: #a7bff1; }
        .option-value.checked { background-color: #1d5de2; }
        .option-value:disabled { opacity: 0.5; }
        .slider { width: 300dp; height: 24dp; }
        .slider .track { height: 4dp; background-color: #ffffff33; }
        .slider .knob { width: 16dp; height: 16dp; border-radius: 8dp; position: absolute; }
        .desc { font-size: 16dp; color: #ccc; }
        .desc tolvak-color { color: #1d5de2; }
        [mouse-active] .option-value:hover { background-color: #ffffff1a; }
        .menu .page .option-row .option-control .option-value:not(.checked) { color: #ccc; }
    )";
    // The count ends this loop, long before the size limit: 174 margin rules plus 58 colour rules
    // (i = 0, 3, ... 171) come to only a few kilobytes. The markup has rows 0 to 61, so rules
    // numbered from 62 up match no element and only add to the selectors to be considered.
    for (int i = 0; sheet.size() < 100000 && i < 174; i++) {
        const std::string n = std::to_string(i);
        sheet += ".v" + n + " { margin-left: " + n + "dp; }\n";
        if (i % 3 == 0) {
            // Adding 100 keeps the colour at three digits, as the short #rgb form needs: i = 3
            // gives #103 and i = 171 gives #171, where a bare 3 would give #3.
            sheet += ".page .row" + n + " .option-name { color: #" + std::to_string(100 + i % 100) + "; }\n";
        }
    }
    return sheet;
}

// The ids and the nesting made here are relied on by the benchmarks, which look up rows and
// buttons by id and step down to children by index.
std::string MenuMarkup() {
    std::string m = R"(<div class="menu" id="window"><div class="tabs">)";
    for (int t = 0; t < 8; t++) {
        // One operand must be a std::string, since two character pointers cannot be added.
        m += R"(<div class="tab)" + std::string(t == 0 ? " selected" : "") + R"(">Tab</div>)";
    }
    m += R"(</div><div class="page">)";
    for (int r = 0; r < 62; r++) {
        const std::string n = std::to_string(r);
        m += R"(<div class="option-row row)" + n + " v" + n + R"(" id="row)" + n + R"(">)";
        // The number has a span of its own because the label benchmark reaches its text as child 0
        // of the row, then child 1, then child 0, and replaces it.
        m += R"(<div class="option-name"><span>Option </span><span>)" + n + "</span></div>";
        m += R"(<div class="option-control">)";
        // Only even rows get buttons, named by row and position: b4_1 is the second button of row
        // 4, while b5_1 does not exist.
        if (r % 2 == 0) {
            for (int b = 0; b < 4; b++) {
                m += R"(<button class="option-value)" + std::string(b == 0 ? " checked" : "") + R"(" id="b)" + n + "_" +
                     std::to_string(b) + R"("><span>Value</span></button>)";
            }
        } else {
            // The fill and the knob close themselves; the closing tags balance only if the parser
            // treats them as empty elements.
            m += R"(<div class="slider"><div class="track"><div class="fill"/></div><div class="knob"/>)"
                 R"(<div class="label"><span>50</span></div></div><div class="value"><span>50</span></div>)"
                 R"(<div class="reset"><span>r</span></div>)";
        }
        m += R"(</div><p class="desc">Text <tolvak-color primary>word</tolvak-color> more <b>bold</b>.</p></div>)";
    }
    m += "</div></div>";
    return m;
}

// A ready menu in its own context. The context owns the document, so the pointer is valid only
// while the Menu lives. The context also keeps pointers to the platform's services, so these must
// outlive the Menu: the render benchmarks declare their interface first.
struct Menu {
    Context context;
    ElementDocument* document = nullptr;
    // `platform`: what the context draws through, reads and asks for the
    // time.
    explicit Menu(const Platform& platform = {}) : context("bench", {1920, 1080}, platform) {
        // The default root tag is body, so the sheet's body rule applies to the root and its font
        // and colour are inherited below.
        document = context.CreateDocument();
        document->SetStyleSheetContainer(Factory::InstanceStyleSheetStream(StreamMemory(MenuSheet(), "bench.rcss")));
        document->SetInnerRML(MenuMarkup());
        // Does the first style and layout work here, so that a benchmark's loop times its own
        // change and not the initial build.
        context.Update();
    }
    // Walks the tree with an explicit stack, later children first, and returns null when no
    // element has the id. Each call may visit the whole tree, so the benchmarks look elements up
    // outside their timed loops.
    Element* Find(const std::string& id) {
        std::vector<Element*> pending{document};
        while (!pending.empty()) {
            Element* e = pending.back();
            pending.pop_back();
            if (e->GetId() == id) {
                return e;
            }
            for (int i = 0; i < e->GetNumChildren(true); i++) {
                pending.push_back(e->GetChild(i));
            }
        }
        return nullptr;
    }
    // Counts the root and text elements too, by the same walk as Find.
    int Count() {
        int n = 0;
        std::vector<Element*> pending{document};
        while (!pending.empty()) {
            Element* e = pending.back();
            pending.pop_back();
            n++;
            for (int i = 0; i < e->GetNumChildren(true); i++) {
                pending.push_back(e->GetChild(i));
            }
        }
        return n;
    }
};

} // namespace uiengine::bench
