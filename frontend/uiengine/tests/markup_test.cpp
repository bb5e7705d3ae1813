// Inner markup: text and entities, elements and attributes, the custom tag
// through its instancer, broken markup kept as text, the tree calls, and the
// tree dump.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "uiengine/dump.hpp"

namespace uiengine {
namespace {

// The tree under `e` as text: elements as tag[attr=value](children), text
// runs in quotes.
std::string Dump(const Element& e) {
    std::string out;
    // Counting with true takes in non-DOM children as well, so a node that an element adds outside
    // its DOM children would still show up in the compared string.
    for (int i = 0; i < e.GetNumChildren(true); i++) {
        const Element* c = e.GetChild(i);
        // An empty result means nothing was written yet. That test is enough because each child
        // writes something: even an empty text run gives its two quotes.
        if (!out.empty()) {
            out += ' ';
        }
        if (const auto* text = dynamic_cast<const ElementText*>(c)) {
            // The text goes in as it is, without escaping, so a decoded quote stands bare inside
            // the outer ones, as in "a & b <c> "d"".
            out += '"' + text->GetText() + '"';
            continue;
        }
        out += c->GetTagName();
        // Attributes come out in the order the element's own container gives them, which the table
        // expects to be by name: id, class, disabled in the markup is written as class, disabled,
        // id. An attribute without a value ends at its equals sign.
        for (const auto& [name, value] : c->GetAttributes()) {
            out += '[' + name + '=' + value.Get<std::string>() + ']';
        }
        // An element without children gets no parentheses, so a br is just its tag. The call goes
        // one level deeper for each level of the tree, which suits the shallow trees of the table.
        if (c->GetNumChildren(true) > 0) {
            out += '(' + Dump(*c) + ')';
        }
    }
    return out;
}

// The colour element of the toolkit as a test stands it in: it records the
// attribute changes it sees after the base class has handled them.
class ColourElement : public Element {
public:
    explicit ColourElement(const std::string& tag) : Element(tag) {}
    // Names only, appended over all calls, so the list also shows the order of the changes and
    // whether one came twice.
    std::vector<std::string> seen;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override {
        Element::OnAttributeChange(changed);
        for (const auto& [name, value] : changed) {
            seen.push_back(name);
        }
    }
};

struct MarkupCase {
    const char* markup;
    const char* tree;
};

// Markup that cannot be read as a tag stays as text, and reading goes on behind it: in "<div
// <span>" the first tag is broken and becomes the text "<div ", while the span still becomes an
// element. A closing tag that matches nothing open joins the text around it, so "x</i>y" is a
// single run. Elements still open at the end are closed there. A text input also gets its type as
// a class and its decoded value as a text child, neither of which the markup spells out.
const MarkupCase markup_cases[] = {
    {"plain text", "\"plain text\""},
    {"a &amp; b &lt;c&gt; &quot;d&quot;", "\"a & b <c> \"d\"\""},
    {"&unknown; &amp", "\"&unknown; &amp\""},
    {"one<br />two<br/>three", "\"one\" br \"two\" br \"three\""},
    {"<b>bold <b>bolder</b> back</b> out", "b(\"bold \" b(\"bolder\") \" back\") \" out\""},
    {"<div id=\"a\" class='x y' disabled>t</div>", "div[class=x y][disabled=][id=a](\"t\")"},
    {"<img src=\"?/mods/a/thumb\"/><input type=text value=\"a&amp;b\">",
     "img[src=?/mods/a/thumb] input[class=text][type=text][value=a&b](\"a&b\")"},
    {"<tolvak-color primary>word</tolvak-color> rest", "tolvak-color[primary=](\"word\") \" rest\""},
    {"<p>never closed", "p(\"never closed\")"},
    {"a < b and c > d", "\"a < b and c > d\""},
    {"x</b>y", "\"x</b>y\""},
    {"<b>x</i>y</b>", "b(\"x</i>y\")"},
    {"<div <span>", "\"<div \" span"},
    {"<div class=\"unclosed>text", "\"<div class=\"unclosed>text\""},
    {"<!-- note -->after", "\"after\""},
    {"<!-- never closed", "\"<!-- never closed\""},
    {"<", "\"<\""},
    {"<div a=\"1\"b=\"2\">", "\"<div a=\"1\"b=\"2\">\""},
    {"", ""},
};

TEST(Markup, InnerMarkupBuildsTheTree) {
    // Declared before the context, so it is destroyed after it: elements keep a pointer to the
    // instancer that made them.
    ElementInstancerGeneric<ColourElement> colour_instancer;
    Factory::RegisterElementInstancer("tolvak-color", &colour_instancer);
    Context context("markup");
    ElementDocument* document = context.CreateDocument();
    for (const MarkupCase& c : markup_cases) {
        SCOPED_TRACE(c.markup);
        // A new holder for each case keeps one case's nodes out of the next. Dropping the pointer
        // that RemoveChild returns destroys the holder with its tree.
        Element* holder = document->AppendChild(document->CreateElement("div"));
        holder->SetInnerRML(c.markup);
        EXPECT_EQ(Dump(*holder), c.tree);
        document->RemoveChild(holder);
    }
    // The factory outlives this test and was given the address of a local, so the entry is
    // replaced with null before that local goes away.
    Factory::RegisterElementInstancer("tolvak-color", nullptr);
}

TEST(Markup, CustomTagIsMadeByItsInstancerWithItsAttributes) {
    ElementInstancerGeneric<ColourElement> colour_instancer;
    Factory::RegisterElementInstancer("tolvak-color", &colour_instancer);
    Context context("markup");
    ElementDocument* document = context.CreateDocument();
    document->SetInnerRML("<span><tolvak-color warning primary=\"x\">w</tolvak-color></span><Tolvak-color/>");
    // Cleared as soon as the markup is parsed, because a failing ASSERT below returns from the
    // test at once and would leave the address of a dead local registered.
    Factory::RegisterElementInstancer("tolvak-color", nullptr);
    auto* colour = dynamic_cast<ColourElement*>(document->GetChild(0)->GetChild(0));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetInstancer(), &colour_instancer);
    // The markup names warning first, but the changes are seen by name, each once.
    EXPECT_EQ(colour->seen, (std::vector<std::string>{"primary", "warning"}));
    EXPECT_EQ(colour->GetAttribute<std::string>("primary", "-"), "x");
    // Tags compare exactly: another letter case is a plain element.
    EXPECT_EQ(dynamic_cast<ColourElement*>(document->GetChild(1)), nullptr);
}

TEST(Markup, NestingPastTheBoundIsText) {
    Context context("markup");
    ElementDocument* document = context.CreateDocument();
    std::string deep;
    // Of the 150 opening tags the first 100 become nested elements. The other 50 and the x end up
    // in one text run of 50 * 3 + 1 = 151 characters inside the hundredth.
    for (int i = 0; i < 150; i++) {
        deep += "<b>";
    }
    deep += "x";
    document->SetInnerRML(deep);
    int depth = 0;
    const Element* e = document;
    // Follows first children for as long as they are b elements, so e ends on the innermost one,
    // whose first child is the text checked below.
    while (e->GetNumChildren() > 0 && e->GetChild(0)->GetTagName() == "b") {
        e = e->GetChild(0);
        depth++;
    }
    EXPECT_EQ(depth, 100);
    const auto* text = dynamic_cast<const ElementText*>(e->GetChild(0));
    ASSERT_NE(text, nullptr);
    std::string rest;
    for (int i = 0; i < 50; i++) {
        rest += "<b>";
    }
    EXPECT_EQ(text->GetText(), rest + "x");
}

TEST(ElementTree, ChildrenAttributesAndNonDomChildren) {
    Context context("tree");
    ElementDocument* document = context.CreateDocument();
    EXPECT_EQ(document->GetTagName(), "body");
    Element* a = document->AppendChild(document->CreateElement("div"));
    // The false makes this a non-DOM child. It is added between a and b so that the index checks
    // can tell insertion order from the order children are kept in.
    Element* bar = document->AppendChild(document->CreateElement("scrollbarvertical"), false);
    Element* b = document->AppendChild(document->CreateElement("span"));
    EXPECT_EQ(document->GetNumChildren(), 2);
    EXPECT_EQ(document->GetNumChildren(true), 3);
    EXPECT_EQ(document->GetChild(0), a);
    EXPECT_EQ(document->GetChild(1), b);
    // Non-DOM children come after the DOM ones whatever the order of insertion, so bar has index 2
    // although it was added second.
    EXPECT_EQ(document->GetChild(2), bar);
    EXPECT_FALSE(bar->IsDomElement());
    EXPECT_EQ(b->GetParentNode(), document);
    EXPECT_EQ(b->GetOwnerDocument(), document);
    EXPECT_EQ(b->GetContext(), &context);

    // SetInnerRML leaves non-DOM children alone.
    document->SetInnerRML("<p/>");
    // The p takes the place of a and b: the DOM count goes from 2 to 1, the full count from 3 to
    // 2, and bar moves up to index 1. The pointers a and b must not be used from here on.
    EXPECT_EQ(document->GetNumChildren(), 1);
    EXPECT_EQ(document->GetNumChildren(true), 2);
    EXPECT_EQ(document->GetChild(1), bar);

    // RemoveChild hands over ownership. This pointer has to stay in scope, since the rest of the
    // test works on bar through its raw pointer.
    ElementPtr removed = document->RemoveChild(bar);
    EXPECT_EQ(removed.get(), bar);
    EXPECT_EQ(bar->GetParentNode(), nullptr);
    // Removing an element that is no longer a child returns null.
    EXPECT_EQ(document->RemoveChild(bar), nullptr);

    bar->SetAttribute("value", Variant(12));
    bar->SetAttribute("flag", Variant(true));
    bar->SetAttribute("name", Variant("x"));
    EXPECT_EQ(bar->GetAttribute<int>("value", 0), 12);
    // A value is converted to the type asked for: the integer 12 reads back as the string "12".
    EXPECT_EQ(bar->GetAttribute<std::string>("value", ""), "12");
    EXPECT_TRUE(bar->GetAttribute<bool>("flag", false));
    EXPECT_EQ(bar->GetAttribute<std::string>("name", ""), "x");
    bar->RemoveAttribute("name");
    EXPECT_FALSE(bar->HasAttribute("name"));
    bar->SetId("bar");
    EXPECT_EQ(bar->GetId(), "bar");
    EXPECT_EQ(bar->GetAttribute<std::string>("id", ""), "bar");
    // A repeated class name is dropped. Adding c and removing a then leaves "b c", which is also
    // what the class attribute must read.
    bar->SetClassNames("a b a");
    EXPECT_EQ(bar->GetClassNames(), "a b");
    bar->SetClass("c", true);
    bar->SetClass("a", false);
    EXPECT_EQ(bar->GetAttribute<std::string>("class", ""), "b c");
    bar->SetPseudoClass("checked", true);
    EXPECT_TRUE(bar->IsPseudoClassSet("checked"));
    EXPECT_FALSE(bar->IsPseudoClassSet("hover"));
}

TEST(ElementTree, DeepTreesAreStyledAndDestroyedWithoutRecursion) {
    Context context("deep");
    ElementDocument* document = context.CreateDocument();
    document->SetStyleSheetContainer(test::Sheet("div { color: red; } div div { font-size: 20px; }"));
    Element* e = document;
    // Each step descends into the child just added, giving a single chain 200,000 levels deep with
    // e at its bottom.
    for (int i = 0; i < 200000; i++) {
        e = e->AppendChild(document->CreateElement("div"));
    }
    context.Update();
    // The rule needs a div inside a div, so this size shows that styling reached the last level.
    EXPECT_EQ(e->GetComputedValues().font_size, 20.0f);
    // The returned pointer is dropped, so the whole chain is destroyed on this line, and e with
    // it.
    document->RemoveChild(document->GetChild(0));
}

// --- The tree dump ----------------------------------------------------------

// Two documents of a context, dumped with a label of each and the toolkit's
// annotations of the elements it knows, against the lines written out by
// hand from the dump's format.
TEST(TreeDump, OneLinePerElementInDocumentOrderWithItsLabelAndState) {
    Context context("dump", {200, 100});
    const auto sheet =
        test::Sheet("body { display: block; } div { display: flex; } img { display: inline-block; }"
                    "input { display: inline-block; tab-index: auto; focus: auto; } .off { display: none; }"
                    "span { visibility: hidden; }");
    ElementDocument* first = context.CreateDocument();
    first->SetStyleSheetContainer(sheet);
    first->SetId("first");
    first->SetInnerRML(R"(<div id="row" class="a b"><img src="icon.svg"/>say</div><input type="text" autofocus/>)"
                       R"(<p class="off"/><span>x</span>)");
    Element* row = test::FindById(first, "row");
    ASSERT_NE(row, nullptr);
    // Added as a node, so no markup parsing touches the quotes, the backslash and the line break
    // that the dump has to escape. It stays a separate run after "say".
    row->AppendChild(first->CreateTextNode("a \"quote\", a \\ and\na break"));
    ElementDocument* second = context.CreateDocument();
    second->SetStyleSheetContainer(sheet);
    second->SetId("second");
    second->SetInnerRML(R"(<div id="alone"/>)");
    // The index counts elements in document order without text runs: body, the row, its img, then
    // the input. The tag check below guards this against changes to the markup.
    Element* input = test::ElementsInOrder(first).at(3);
    ASSERT_EQ(input->GetTagName(), "input");
    input->SetPseudoClass("disabled", true);
    first->Show();
    second->Show();
    // Focus moves last, after both documents are shown, so this element alone is expected with
    // focus=1 and the autofocus input with 0.
    test::FindById(second, "alone")->Focus();
    context.Update();

    const auto label = [](const ElementDocument& document) { return "doc=" + document.GetId(); };
    // The row is recognised by address. Other elements get an empty annotation, which adds neither
    // a type nor styles to their lines.
    const auto annotate = [row](const Element& element) {
        return &element == row ? DumpAnnotation{"Row", {"hover", "wide"}} : DumpAnnotation{};
    };
    // After the label, each level indents by two spaces. The disabled pseudo-class gives
    // enabled=0, spaces between class names become dots, and both display none and visibility
    // hidden end the line with hidden.
    EXPECT_EQ(DumpContext(context, label, annotate),
              "doc=first body id=first display=block enabled=1 focus=0\n"
              "doc=first   div type=Row id=row display=flex enabled=1 focus=0 styles=hover.wide class=a.b\n"
              "doc=first     img src=icon.svg display=inline-block enabled=1 focus=0\n"
              "doc=first     #text text=\"say\"\n"
              "doc=first     #text text=\"a \\\"quote\\\", a \\\\ and\\na break\"\n"
              // A text field carries its type as a class.
              "doc=first   input autofocus display=inline-block enabled=0 focus=0 class=text\n"
              "doc=first   p display=none enabled=1 focus=0 class=off hidden\n"
              "doc=first   span display=inline enabled=1 focus=0 hidden\n"
              "doc=first     #text text=\"x\"\n"
              "doc=second body id=second display=block enabled=1 focus=0\n"
              "doc=second   div id=alone display=flex enabled=1 focus=1\n");
    // Without a label each document is named by its index.
    EXPECT_EQ(DumpContext(context).substr(0, 2), "0 ");
}

} // namespace
} // namespace uiengine
