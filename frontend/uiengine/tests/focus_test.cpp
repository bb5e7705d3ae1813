// Keyboard focus: the tab order against a search written from the rules
// (tab-index, focus, display and visibility of the element and of its
// ancestors), the arrow keys by nav values, and documents shown, hidden,
// modal and pulled to the front.
#include <gtest/gtest.h>

#include <functional>

#include "layout_test_support.hpp"
#include "uiengine/input.hpp"
#include "uiengine/navigation.hpp"

namespace uiengine::test {
namespace {

// --- The oracle: the tab search, step by step --------------------------------

// 0 takes the focus, 1 does not but its children may, 2 neither.
int OracleCanFocus(const Element& e) {
    const ComputedValues& cv = e.GetComputedValues();
    if (cv.display == Style::Display::None || cv.visibility != Style::Visibility::Visible ||
        cv.focus == Style::Focus::None) {
        return 2;
    }
    return cv.tab_index == Style::TabIndex::Auto ? 0 : 1;
}

Element* OracleSearchSubtree(Element* x, bool forward) {
    const int can = OracleCanFocus(*x);
    if (can == 0) {
        return x;
    }
    if (can == 2) {
        return nullptr;
    }
    const int n = x->GetNumChildren(true);
    for (int k = 0; k < n; k++) {
        if (Element* found = OracleSearchSubtree(x->GetChild(forward ? k : n - 1 - k), forward)) {
            return found;
        }
    }
    return nullptr;
}

Element* OracleNext(Element* x, ElementDocument* document, bool forward) {
    if (forward) {
        for (int k = 0; k < x->GetNumChildren(true); k++) {
            if (Element* found = OracleSearchSubtree(x->GetChild(k), true)) {
                return found;
            }
        }
    }
    if (x != document) {
        Element* y = x;
        while (true) {
            Element* q = y->GetParentNode();
            int index = 0;
            while (q->GetChild(index) != y) {
                index++;
            }
            for (int k = forward ? index + 1 : index - 1; k >= 0 && k < q->GetNumChildren(true);
                 k += forward ? 1 : -1) {
                if (Element* found = OracleSearchSubtree(q->GetChild(k), forward)) {
                    return found;
                }
            }
            if (q == document) {
                break;
            }
            y = q;
        }
        if (OracleCanFocus(*document) == 0) {
            return document;
        }
    }
    const int n = document->GetNumChildren(true);
    for (int k = 0; k < n; k++) {
        if (Element* found = OracleSearchSubtree(document->GetChild(forward ? k : n - 1 - k), forward)) {
            return found;
        }
    }
    return nullptr;
}

const char* const tab_sheet = R"(
body { display: block; width: 400px; height: 400px; }
div, input { display: block; height: 10px; }
.t { tab-index: auto; }
.nofocus { focus: none; }
.gone { display: none; }
.hidden { visibility: hidden; }
.shown { visibility: visible; }
)";
const char* const tab_markup =
    R"(<div id="a" class="t"/>)"
    R"(<div id="g1"><div id="b" class="t"><div id="b1" class="t"/></div><div id="c"/></div>)"
    R"(<div id="nf" class="nofocus"><div id="d" class="t"/></div>)"
    R"(<div id="e" class="t gone"/><div class="gone"><div id="f" class="t"/></div>)"
    R"(<div id="h" class="t hidden"/><div class="hidden"><div id="i" class="t shown"/></div>)"
    R"(<input id="field" class="t"/><div id="x" class="t" disabled/>)"
    R"(<div id="g2"><div><div id="y" class="t"/></div></div><div id="z" class="t"/>)";

std::string Name(const Element* e) { return e ? (e->GetId().empty() ? e->GetTagName() : e->GetId()) : "-"; }

TEST(TabOrder, TabAndShiftTabFollowTheTabSearchAroundTheDocument) {
    Page page(tab_sheet, tab_markup);
    Context& context = page.context;
    const auto order = [&](bool forward, int presses) {
        std::vector<std::string> engine, oracle;
        Element* expected = context.GetFocusElement() ? context.GetFocusElement() : page.document;
        for (int i = 0; i < presses; i++) {
            expected = OracleNext(expected, page.document, forward);
            oracle.push_back(Name(expected));
            EXPECT_FALSE(context.ProcessKeyDown(Input::KI_TAB, forward ? 0 : Input::KM_SHIFT));
            engine.push_back(Name(context.GetFocusElement()));
        }
        EXPECT_EQ(engine, oracle) << (forward ? "tab" : "shift+tab");
        return engine;
    };
    // Forward from nothing focused: every element that takes the focus in
    // document order, then around again.
    EXPECT_EQ(order(true, 9), (std::vector<std::string>{"a", "b", "b1", "field", "x", "y", "z", "a", "b"}));
    // Backward an element is found before its children.
    EXPECT_EQ(order(false, 9), (std::vector<std::string>{"a", "z", "y", "x", "field", "b", "a", "z", "y"}));
}

TEST(TabOrder, ADocumentWithNothingToFocusLeavesTheKeyUnused) {
    Page page(tab_sheet, R"(<div id="c"/><div class="nofocus"><div class="t"/></div>)");
    EXPECT_TRUE(page.context.ProcessKeyDown(Input::KI_TAB, 0));
    EXPECT_EQ(page.context.GetFocusElement(), nullptr);
}

// Enter presses the focused element as a click does; form controls keep
// their keys; with nothing focused the key stays unused.
TEST(EnterKey, PressesTheFocusedElementUnlessItIsAFormControl) {
    Page page(tab_sheet, R"(<div id="a" class="t"/><input id="field" class="t"/>)"
                         R"(<select id="s" class="t"><option value="1">One</option></select>)");
    struct Clicks : EventListener {
        void ProcessEvent(Event& event) override { targets.push_back(Name(event.GetTargetElement())); }
        std::vector<std::string> targets;
    } clicks;
    page.document->AddEventListener("click", &clicks);
    const struct {
        const char* focused; // "" for none
        Input::KeyIdentifier key;
        std::vector<std::string> clicked;
        bool unused;
    } rows[] = {
        {"a", Input::KI_RETURN, {"a"}, false}, {"a", Input::KI_NUMPADENTER, {"a"}, false},
        {"a", Input::KI_SPACE, {}, true},      {"field", Input::KI_RETURN, {}, true},
        {"s", Input::KI_RETURN, {}, false},    {"", Input::KI_RETURN, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.focused) + " key " + std::to_string(row.key));
        if (std::string(row.focused).empty()) {
            if (Element* focus = page.context.GetFocusElement()) {
                focus->Blur();
            }
        } else {
            page[row.focused]->Focus();
        }
        clicks.targets.clear();
        EXPECT_EQ(page.context.ProcessKeyDown(row.key, 0), row.unused);
        EXPECT_EQ(clicks.targets, row.clicked);
    }
}

const char* const nav_sheet = R"(
body { display: block; width: 400px; height: 400px; }
div { display: block; position: absolute; width: 40px; height: 40px; tab-index: auto;
      nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto; }
#n1 { left: 100px; top: 0px; nav-right: #n3; nav-down: none; nav-left: #missing; }
#n2 { left: 150px; top: 0px; }
#n3 { left: 200px; top: 0px; }
#n4 { left: 100px; top: 50px; }
#n5 { left: 150px; top: 50px; }
#n6 { left: 195px; top: 60px; }
#n7 { left: 150px; top: 200px; focus: none; }
)";

TEST(ArrowKeys, NavValuesNameTheTargetStopTheMoveOrFindTheNearestElement) {
    Page page(nav_sheet, R"(<div id="n1"/><div id="n2"/><div id="n3"/><div id="n4"/><div id="n5"/><div id="n6"/>)"
                         R"(<div id="n7"/>)");
    Context& context = page.context;
    struct Move {
        const char* from;
        Input::KeyIdentifier key;
        const char* to; // "" when the key is left unused
    };
    const Move moves[] = {
        {"n1", Input::KI_RIGHT, "n3"},                             // "#n3"
        {"n1", Input::KI_DOWN, ""},                                // none
        {"n1", Input::KI_LEFT, ""},                                // an id that is not there
        {"n1", Input::KI_UP, ""},                                  // auto, nothing above
        {"n5", Input::KI_UP, "n2"},                                // auto: directly above beats the diagonals
        {"n5", Input::KI_RIGHT, "n6"},                             // the only box wholly to the right
        {"n5", Input::KI_LEFT, "n4"},  {"n5", Input::KI_DOWN, ""}, // n7 does not take the focus
        {"n2", Input::KI_DOWN, "n5"},  {"n3", Input::KI_LEFT, "n2"},
    };
    for (const Move& m : moves) {
        ASSERT_TRUE(page[m.from]->Focus());
        const bool unused = context.ProcessKeyDown(m.key, 0);
        const std::string expected = *m.to ? m.to : m.from;
        EXPECT_EQ(Name(context.GetFocusElement()), expected) << m.from << " key " << m.key;
        EXPECT_EQ(unused, *m.to == 0) << m.from << " key " << m.key;
    }
}

// A listener that stops the arrow keys, as the toolkit's navigation does.
struct Stopper : EventListener {
    int heard = 0;
    void ProcessEvent(Event& event) override {
        heard++;
        event.StopPropagation();
    }
};

TEST(ArrowKeys, AStoppedKeyHasNoDefaultAction) {
    Page page(nav_sheet, R"(<div id="n1"/><div id="n2"/><div id="n3"/>)");
    Stopper stopper;
    page.document->AddEventListener("keydown", &stopper);
    ASSERT_TRUE(page["n1"]->Focus());
    EXPECT_FALSE(page.context.ProcessKeyDown(Input::KI_RIGHT, 0));
    EXPECT_EQ(stopper.heard, 1);
    EXPECT_EQ(page.context.GetFocusElement(), page["n1"]);
}

struct Counter : EventListener {
    std::vector<std::string> heard;
    void ProcessEvent(Event& event) override {
        heard.push_back(event.GetType() + ":" + Name(event.GetTargetElement()));
    }
};

TEST(Documents, ShowHideModalAndFrontOrderDecideWhatThePointerAndTheFocusReach) {
    Context context("docs", {200, 200});
    const auto make = [&](const char* id) {
        ElementDocument* d = context.CreateDocument();
        d->SetStyleSheetContainer(Sheet("body { display: block; width: 200px; height: 200px; tab-index: auto; }"
                                        "div { display: block; width: 50px; height: 50px; tab-index: auto; }"));
        d->SetId(id);
        d->SetInnerRML(std::string("<div id=\"") + id + "-in\"/>");
        return d;
    };
    ElementDocument* back = make("back");
    ElementDocument* front = make("front");
    context.Update();
    EXPECT_EQ(context.GetElementAtPoint({10, 10})->GetId(), "front-in");
    back->PullToFront();
    EXPECT_EQ(context.GetElementAtPoint({10, 10})->GetId(), "back-in");
    EXPECT_EQ(context.GetElementAtPoint({100, 100}), back);
    back->Hide();
    context.Update();
    EXPECT_EQ(context.GetElementAtPoint({10, 10})->GetId(), "front-in");

    // Shown modal (and to the front), `front` keeps the pointer and the
    // focus from `back` even where it has no element of its own... once
    // `back` is in front, `front` below it is out of reach.
    Counter focus;
    front->AddEventListener("focus", &focus, true);
    FindById(front, "front-in")->SetAttribute("autofocus", Variant(true));
    front->Show(ModalFlag::Modal, FocusFlag::Auto);
    EXPECT_EQ(focus.heard, (std::vector<std::string>{"focus:front-in"}));
    back->Show(ModalFlag::None, FocusFlag::None);
    context.Update();
    front->PullToFront();
    EXPECT_FALSE(FindById(back, "back-in")->Focus());
    EXPECT_EQ(context.GetFocusElement()->GetId(), "front-in");
    // A modal document covers the ones behind it even outside its boxes.
    front->SetProperty("width", "20px");
    front->SetProperty("height", "20px");
    context.Update();
    EXPECT_EQ(context.GetElementAtPoint({100, 100}), nullptr);
    // Hidden, it gives up the focus and the pointer.
    front->Hide();
    context.Update();
    EXPECT_EQ(context.GetFocusElement(), nullptr);
    EXPECT_EQ(context.GetElementAtPoint({100, 100}), back);
    EXPECT_TRUE(FindById(back, "back-in")->Focus());
}

// Blurring leaves nothing focused; the keys then go to the blurred
// element's parent, so the elements around it still hear them, while its
// document is in front and until something takes the focus.
TEST(Blur, LeavesNothingFocusedAndTheKeysGoToTheParentOfTheBlurredElement) {
    Page page(tab_sheet, R"(<div id="panel"><div id="row"><div id="b" class="t"/></div></div><div id="a" class="t"/>)");
    Context& context = page.context;
    Counter panel, blurred;
    page["panel"]->AddEventListener("keydown", &panel);
    page["b"]->AddEventListener("keydown", &blurred);
    const auto escape = [&] {
        panel.heard.clear();
        blurred.heard.clear();
        context.ProcessKeyDown(Input::KI_ESCAPE, 0);
        return panel.heard;
    };
    ASSERT_TRUE(page["b"]->Focus());
    page["b"]->Blur();
    EXPECT_EQ(context.GetFocusElement(), nullptr);
    EXPECT_FALSE(page["b"]->IsPseudoClassSet("focus"));
    EXPECT_EQ(escape(), (std::vector<std::string>{"keydown:row"}));
    EXPECT_TRUE(blurred.heard.empty());

    // Another document in front takes the keys until it is hidden again
    // (shown without taking the focus, which would end the hand-over).
    ElementDocument* front = context.CreateDocument();
    front->Show(ModalFlag::None, FocusFlag::None);
    EXPECT_TRUE(escape().empty());
    front->Hide();
    EXPECT_EQ(escape(), (std::vector<std::string>{"keydown:row"}));

    // Blurring an element without the focus changes nothing; a focus taken
    // and lost elsewhere moves the keys there.
    page["a"]->Blur();
    EXPECT_EQ(escape(), (std::vector<std::string>{"keydown:row"}));
    ASSERT_TRUE(page["a"]->Focus());
    page["a"]->Blur();
    EXPECT_TRUE(escape().empty());

    // Taken out of the tree, the parent no longer gets the keys.
    ASSERT_TRUE(page["b"]->Focus());
    page["b"]->Blur();
    const ElementPtr row = page["panel"]->RemoveChild(page["row"]);
    EXPECT_TRUE(escape().empty());
}

} // namespace
} // namespace uiengine::test
