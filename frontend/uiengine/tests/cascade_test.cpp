// The cascade: which declaration wins, inheritance, local properties, and
// incremental restyles that must end where a full restyle ends.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "jorvo_test/fresh_process.hpp"
#include "test_support.hpp"
#include "uiengine/property_parser.hpp"

namespace uiengine {
namespace {

// c1 and c2 are the colours #010101 and #020202 that the base sheet rows declare: each hex pair
// gives one channel, 1 or 2.
constexpr Colourb red{255, 0, 0, 255}, green{0, 128, 0, 255}, blue{0, 0, 255, 255};
constexpr Colourb c1{1, 1, 1, 255}, c2{2, 2, 2, 255};

// One row of the table below. The test sets the sheet, parses the markup, runs before_update if
// there is one, updates once and hands the computed values of element_id to check. A row therefore
// describes a single first restyle, not a later change.
struct CascadeCase {
    const char* label;
    const char* sheet;
    const char* base_sheet; // merged after the document's own sheet, or null
    const char* markup;
    std::function<void(ElementDocument&)> before_update;
    const char* element_id;
    std::function<void(const ComputedValues&)> check;
};

// Many callers use the result at once without a null check, so the id must be in the tree at that
// moment. The incremental test below looks for "sel" once the item "b" has been given that id.
Element* Find(ElementDocument& d, const char* id) { return test::FindById(&d, id); }

// In a new row, let the losing declaration give a value other than the expected one. In the first
// row both rules match with equal specificity; blue wins by its place in the sheet, and the order
// of names in class="b a" plays no part.
const CascadeCase cascade_cases[] = {
    {"equal specificity: the later rule wins", ".a { color: red; } .b { color: blue; }", nullptr,
     R"(<div id="t" class="b a"/>)", nullptr, "t", [](const ComputedValues& v) { EXPECT_EQ(v.color, blue); }},
    {"higher specificity wins over a later rule", "#t { color: red; } div.a { color: blue; } .a { color: green; }",
     nullptr, R"(<div id="t" class="a"/>)", nullptr, "t", [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"a comma group gives each member its own specificity", "div, #t { color: red; } .a { color: blue; }", nullptr,
     R"(<div id="t" class="a"/>)", nullptr, "t", [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"the base sheet merged after the document's own wins at equal specificity", "body { color: #010101; }",
     "body { color: #020202; }", R"(<div id="t"/>)", nullptr, "t",
     [](const ComputedValues& v) { EXPECT_EQ(v.color, c2); }},
    {"a more specific rule of the document's own sheet still wins over the base", "body.k { color: #010101; }",
     "body { color: #020202; }", R"(<div id="t"/>)", [](ElementDocument& d) { d.SetClass("k", true); }, "t",
     [](const ComputedValues& v) { EXPECT_EQ(v.color, c1); }},
    {"inherited properties pass to descendants, others do not",
     "#p { color: red; font-size: 20px; background-color: blue; letter-spacing: 2px; line-height: 30px; "
     "text-align: center; white-space: nowrap; font-weight: bold; font-family: Lato; cursor: pointer; }",
     nullptr, R"(<div id="p"><div><span id="t">x</span></div></div>)", nullptr, "t",
     [](const ComputedValues& v) {
         EXPECT_EQ(v.color, red);
         EXPECT_EQ(v.font_size, 20.0f);
         EXPECT_EQ(v.letter_spacing, 2.0f);
         EXPECT_EQ(v.line_height, (LineHeight{30.0f, LineHeight::Type::Length}));
         EXPECT_EQ(v.text_align, Style::TextAlign::Center);
         EXPECT_EQ(v.white_space, Style::WhiteSpace::Nowrap);
         EXPECT_EQ(v.font_weight, 700);
         EXPECT_EQ(v.font_family, "Lato");
         EXPECT_EQ(v.cursor, "pointer");
         EXPECT_EQ(v.background_color, (Colourb{0, 0, 0, 0}));
     }},
    {"a local property wins over an id rule", "#t { color: red; width: 10px; }", nullptr, R"(<div id="t"/>)",
     [](ElementDocument& d) { Find(d, "t")->SetProperty(PropertyId::Color, Property(Variant(blue), Unit::COLOUR)); },
     "t",
     [](const ComputedValues& v) {
         EXPECT_EQ(v.color, blue);
         EXPECT_EQ(v.width, LengthValue::Px(10.0f));
     }},
    {":not() excludes what it names", ".btn { color: red; } .btn:not(.primary) { color: blue; }", nullptr,
     R"(<div id="t" class="btn primary"/><div id="u" class="btn"/>)", nullptr, "t",
     [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"attribute presence", "[mouse-active] .btn { color: red; } .btn { color: blue; }", nullptr,
     R"(<div id="window" mouse-active=""><div id="t" class="btn"/></div>)", nullptr, "t",
     [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"a pseudo-class set by code", ".btn:hover { color: red; } .btn { color: blue; }", nullptr,
     R"(<div id="t" class="btn"/>)", [](ElementDocument& d) { Find(d, "t")->SetPseudoClass("hover", true); }, "t",
     [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"the disabled attribute makes :disabled", "div:disabled { color: red; }", nullptr, R"(<div id="t" disabled=""/>)",
     nullptr, "t", [](const ComputedValues& v) { EXPECT_EQ(v.color, red); }},
    {"dp lengths follow the context's ratio; percentages stay",
     "#t { width: 10dp; height: 50%; border-top-width: 1dp; margin-left: auto; max-width: none; }", nullptr,
     R"(<div id="t"/>)", [](ElementDocument& d) { d.GetContext()->SetDensityIndependentPixelRatio(2.0f); }, "t",
     [](const ComputedValues& v) {
         // At a ratio of 2, 10dp becomes 20px and the 1dp border 2px. The percentage is kept as
         // 50%, because the size it refers to is not known while styles are computed.
         EXPECT_EQ(v.width, LengthValue::Px(20.0f));
         EXPECT_EQ(v.height, LengthValue::Percent(50.0f));
         EXPECT_EQ(v.border_width[0], 2.0f);
         // Side arrays start at the top and end at the left, so index 3 is margin-left. The
         // keywords auto and none stay values of their own rather than turning into a length of
         // zero.
         EXPECT_EQ(v.margin[3], LengthValue::MakeAuto());
         EXPECT_EQ(v.max_width, LengthValue::MakeNone());
     }},
    {"a font-size percentage is of the parent's size",
     "#p { font-size: 20px; } #t { font-size: 150%; line-height: 50%; }", nullptr, R"(<div id="p"><div id="t"/></div>)",
     nullptr, "t",
     [](const ComputedValues& v) {
         // 150% of the parent's 20px is 30px. The line-height percentage is then taken of the
         // element's own new size, 50% of 30 giving 15px, so the font size has to be resolved
         // first; the parent's 20px would give 10.
         EXPECT_EQ(v.font_size, 30.0f);
         EXPECT_EQ(v.line_height, (LineHeight{15.0f, LineHeight::Type::Length}));
     }},
    {"border colours follow the colour unless set", "#t { color: red; border: 2px; border-left-color: blue; }", nullptr,
     R"(<div id="t"/>)", nullptr, "t",
     [](const ComputedValues& v) {
         // The shorthand "border: 2px" names no colour, so the top side takes red from color,
         // while the left side keeps the blue declared for it. The width at index 1 shows that the
         // shorthand reached a side no other declaration mentions.
         EXPECT_EQ(v.border_color[0], red);
         EXPECT_EQ(v.border_color[3], blue);
         EXPECT_EQ(v.border_width[1], 2.0f);
     }},
    {"focus inherits, tab-index does not", "#p { focus: none; tab-index: auto; }", nullptr,
     R"(<div id="p"><div id="t"/></div>)", nullptr, "t",
     [](const ComputedValues& v) {
         EXPECT_EQ(v.focus, Style::Focus::None);
         EXPECT_EQ(v.tab_index, Style::TabIndex::None);
     }},
    {"nav targets and keywords", "#t { nav-up: #other; nav-down: none; nav-left: auto; }", nullptr, R"(<div id="t"/>)",
     nullptr, "t",
     [](const ComputedValues& v) {
         // Up is index 0, down 2 and left 3. A target keeps its hash sign in the string and has
         // None as its keyword, so up and down differ in the string alone: code has to look at the
         // string before it takes None to mean no navigation.
         EXPECT_EQ(v.nav[0], (NavValue{Style::Nav::None, "#other"}));
         EXPECT_EQ(v.nav[2], (NavValue{Style::Nav::None, ""}));
         EXPECT_EQ(v.nav[3], (NavValue{Style::Nav::Auto, ""}));
     }},
};

TEST(Cascade, DeclarationsResolveByCascadeOrder) {
    for (const CascadeCase& c : cascade_cases) {
        SCOPED_TRACE(c.label);
        // A context per row keeps changes apart: the pixel ratio of 2 set by the dp row would
        // otherwise stay in force for the rows after it.
        Context context("cascade");
        ElementDocument* document = context.CreateDocument();
        auto sheet = test::Sheet(c.sheet);
        // The combined container holds the document's rules first and the base's after them, which
        // is why the base wins a tie in specificity and still loses to body.k.
        if (c.base_sheet) {
            sheet = sheet->CombineStyleSheetContainer(*test::Sheet(c.base_sheet, "base"));
        }
        document->SetStyleSheetContainer(sheet);
        document->SetInnerRML(c.markup);
        if (c.before_update) {
            c.before_update(*document);
        }
        context.Update();
        Element* target = Find(*document, c.element_id);
        ASSERT_NE(target, nullptr);
        c.check(target->GetComputedValues());
    }
}

// The limit of 100000 holds for px, dp, percentages and bare numbers alike and keeps the sign, so
// -1e30px becomes -100000. Values up to it pass unchanged, such as 20000px and exactly 100000px. A
// width that is not a number has no nearest limit and becomes 0px. The log is captured before the
// sheet is parsed, so that the one line expected for all these clamps is not missed.
TEST(Cascade, LengthsPastWhatCanBeDrawnAreClampedAndSaidOnce) {
    // Sheets and mods' style setters alike; the process's first clamp is
    // logged, so the case runs in a process of its own.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        test::LogCapture log;
        Context context("clamps");
        ElementDocument* document = context.CreateDocument();
        document->SetStyleSheetContainer(
            test::Sheet("#a { border-radius: 1e30px; font-size: 5e9px; margin-left: -1e30px; width: 1e30%;"
                        " letter-spacing: 1e30dp; line-height: 1e30; }"
                        " #b { font-size: 20000px; padding-top: 100000px; }"));
        document->SetInnerRML(R"(<div id="a"/><div id="b"/><div id="c"/>)");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        Find(*document, "c")->SetProperty(PropertyId::FontSize, Property(Variant(1e30f), Unit::PX));
        Find(*document, "c")->SetProperty(PropertyId::Width, Property(Variant(nan), Unit::DP));
        context.Update();

        const ComputedValues& a = Find(*document, "a")->GetComputedValues();
        for (const LengthValue& radius : a.border_radius) {
            EXPECT_EQ(radius, LengthValue::Px(100000.0f));
        }
        EXPECT_EQ(a.font_size, 100000.0f);
        EXPECT_EQ(a.margin[3], LengthValue::Px(-100000.0f));
        EXPECT_EQ(a.width, LengthValue::Percent(100000.0f));
        EXPECT_EQ(a.letter_spacing, 100000.0f);
        EXPECT_EQ(a.line_height, (LineHeight{100000.0f, LineHeight::Type::Number}));
        const ComputedValues& b = Find(*document, "b")->GetComputedValues();
        EXPECT_EQ(b.font_size, 20000.0f) << "within the limit";
        EXPECT_EQ(b.padding[0], LengthValue::Px(100000.0f));
        const ComputedValues& c = Find(*document, "c")->GetComputedValues();
        EXPECT_EQ(c.font_size, 100000.0f);
        EXPECT_EQ(c.width, LengthValue::Px(0.0f));
        EXPECT_EQ(log.lines, std::vector<std::string>{"UIENGINE_STYLE warning=length_clamped limit=100000"});
    });
}

// Combine returns a new container with own's rule followed by base's; Merge changes the container
// it is called on and puts the argument's rules last. The cascade relies on that order, since a
// later rule wins at equal specificity.
TEST(Cascade, MergeAppendsAndCombineLeavesBothContainersAlone) {
    auto own = test::Sheet("div { color: red; }");
    auto base = test::Sheet("div { color: blue; }");
    auto combined = own->CombineStyleSheetContainer(*base);
    EXPECT_EQ(own->GetRules().size(), 1u);
    EXPECT_EQ(base->GetRules().size(), 1u);
    EXPECT_EQ(combined->GetRules().size(), 2u);
    base->MergeStyleSheetContainer(*own);
    ASSERT_EQ(base->GetRules().size(), 2u);
    EXPECT_EQ(base->GetRules()[1]->properties.GetProperty(PropertyId::Color)->value, Variant(red));
}

// After every change, the incrementally updated styles equal a full restyle
// of the same tree: an invalidation that misses an element fails here.
TEST(Cascade, IncrementalRestyleEndsWhereAFullRestyleEnds) {
    // Apart from the plain :hover rule on .item, a change on one element here restyles others
    // further down: a class, id, attribute or pseudo-class of an ancestor decides whether they
    // match. An invalidation that looked at the changed element alone would miss them.
    const char* sheet = R"(
        .menu .item { color: red; }
        .menu.open .item { color: blue; }
        .item:hover { background-color: red; }
        :hover > .label { color: green; }
        [mouse-active] .item { font-size: 30px; }
        #sel .label { letter-spacing: 3dp; }
        .item:not(.off) .label { width: 10dp; }
        .group .item .label { height: 50%; }
    )";
    // In #c a plain div stands between the item and its label, so descendant rules reach that
    // label but ":hover > .label" does not when #c is hovered.
    const char* markup = R"(<div class="menu" id="menu"><div class="group">
        <div class="item" id="a"><span class="label" id="la">a</span></div>
        <div class="item off" id="b"><span class="label" id="lb">b</span></div>
        <div class="item" id="c"><div><span class="label">c</span></div></div></div></div>)";
    struct Step {
        const char* label;
        std::function<void(ElementDocument&)> change;
    };
    // The steps share one document and build on each other, so their order matters: "sel" exists
    // only after the id step, and the rules for .menu no longer match once its class names are
    // replaced.
    const Step steps[] = {
        {"class on an ancestor", [](ElementDocument& d) { Find(d, "menu")->SetClass("open", true); }},
        {"hover on an item", [](ElementDocument& d) { Find(d, "a")->SetPseudoClass("hover", true); }},
        {"hover moves",
         [](ElementDocument& d) {
             Find(d, "a")->SetPseudoClass("hover", false);
             Find(d, "c")->SetPseudoClass("hover", true);
         }},
        {"attribute on the document", [](ElementDocument& d) { d.SetAttribute("mouse-active", Variant(true)); }},
        {"id given to an item", [](ElementDocument& d) { Find(d, "b")->SetId("sel"); }},
        {"class removed under :not", [](ElementDocument& d) { Find(d, "sel")->SetClass("off", false); }},
        {"local inherited property on an ancestor",
         [](ElementDocument& d) { Find(d, "menu")->SetProperty("color", "#123456"); }},
        {"local property removed", [](ElementDocument& d) { Find(d, "menu")->RemoveProperty(PropertyId::Color); }},
        {"class names replaced", [](ElementDocument& d) { Find(d, "menu")->SetClassNames("other"); }},
        {"subtree appended",
         [](ElementDocument& d) {
             Find(d, "a")->SetInnerRML(
                 R"(<span class="label">new</span><div class="item"><span class="label"/></div>)");
         }},
        {"attribute removed", [](ElementDocument& d) { d.RemoveAttribute("mouse-active"); }},
        {"pixel ratio", [](ElementDocument& d) { d.GetContext()->SetDensityIndependentPixelRatio(1.5f); }},
        {"sheet replaced", [](ElementDocument& d) { d.SetStyleSheetContainer(test::Sheet(".label { color: red; }")); }},
    };
    Context context("incremental");
    ElementDocument* document = context.CreateDocument();
    document->SetStyleSheetContainer(test::Sheet(sheet));
    document->SetInnerRML(markup);
    // Without this first update the tree would still be unstyled at the first step, and that step
    // would test a full restyle.
    context.Update();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change(*document);
        context.Update();
        // Values are copied, not referenced, because the full restyle below writes new ones into
        // the same elements.
        std::vector<ComputedValues> incremental;
        for (Element* e : test::ElementsInOrder(document)) {
            incremental.push_back(e->GetComputedValues());
        }
        // Marks the whole tree so that the next update computes it afresh; the tree itself is
        // unchanged, so this is the result to compare with. It also gives the next step a full
        // restyle to start from, so a style missed in one step is reported there and not carried
        // into later ones.
        document->DirtyAllStyles();
        context.Update();
        const std::vector<Element*> elements = test::ElementsInOrder(document);
        ASSERT_EQ(elements.size(), incremental.size());
        for (size_t i = 0; i < elements.size(); i++) {
            EXPECT_TRUE(elements[i]->GetComputedValues() == incremental[i])
                << "element " << i << " " << elements[i]->GetTagName() << "#" << elements[i]->GetId();
        }
    }
}

TEST(Cascade, DocumentLoadPluginsSeeEveryNewDocument) {
    struct BaseSheetPlugin : Plugin {
        std::shared_ptr<StyleSheetContainer> base = test::Sheet("div { color: red; }", "base");
        int loads = 0;
        void OnDocumentLoad(ElementDocument* document) override {
            loads++;
            // Combining with an empty container makes a new container with the base's rules for
            // this document. Setting base itself would give both documents the same one, and the
            // comparison of their sheets below would fail.
            document->SetStyleSheetContainer(base->CombineStyleSheetContainer(StyleSheetContainer()));
        }
    } plugin;
    Factory::RegisterPlugin(&plugin);
    Context context("plugins");
    ElementDocument* first = context.CreateDocument();
    ElementDocument* second = context.CreateDocument();
    // The plugin is registered by address and is a local variable, so it has to be taken out
    // before the test ends. Doing it here also sets up the last check, where a document created
    // without the plugin has no sheet.
    Factory::UnregisterPlugin(&plugin);
    EXPECT_EQ(plugin.loads, 2);
    second->SetInnerRML(R"(<div id="t"/>)");
    context.Update();
    EXPECT_EQ(Find(*second, "t")->GetComputedValues().color, red);
    EXPECT_NE(first->GetStyleSheetContainer(), second->GetStyleSheetContainer());
    EXPECT_EQ(context.CreateDocument()->GetStyleSheetContainer(), nullptr);
}

TEST(Cascade, FocusIsOneElementOfTheContextAndMatchesFocus) {
    Context context("focus");
    ElementDocument* first = context.CreateDocument();
    ElementDocument* second = context.CreateDocument();
    first->SetStyleSheetContainer(test::Sheet("div:focus { color: red; }"));
    first->SetInnerRML(R"(<div id="a"/><div id="b"/>)");
    second->SetInnerRML(R"(<div id="c"/>)");
    Element* a = Find(*first, "a");
    Element* b = Find(*first, "b");
    Element* c = Find(*second, "c");
    EXPECT_EQ(context.GetFocusElement(), nullptr);

    ASSERT_TRUE(a->Focus());
    context.Update();
    EXPECT_EQ(context.GetFocusElement(), a);
    EXPECT_EQ(a->GetComputedValues().color, red);
    // Across documents too, the focus moves rather than spreads.
    ASSERT_TRUE(c->Focus());
    // No update runs between these two calls, so the focus passes from a to c to b within one
    // restyle, which must leave b alone matching :focus.
    ASSERT_TRUE(b->Focus());
    context.Update();
    EXPECT_EQ(context.GetFocusElement(), b);
    EXPECT_FALSE(a->IsPseudoClassSet("focus"));
    EXPECT_FALSE(c->IsPseudoClassSet("focus"));
    EXPECT_NE(a->GetComputedValues().color, red);
    EXPECT_EQ(b->GetComputedValues().color, red);

    // An element outside every document's tree cannot take the focus.
    ElementPtr detached = first->CreateElement("div");
    // The refusal also has to leave b's focus as it was: a failed Focus must not first take it
    // from the current element.
    EXPECT_FALSE(detached->Focus());
    EXPECT_EQ(context.GetFocusElement(), b);

    b->Blur();
    EXPECT_EQ(context.GetFocusElement(), nullptr);
}

} // namespace
} // namespace uiengine
