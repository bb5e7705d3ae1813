// Selector matching and specificity against lxml and cssselect: the same
// tree and selectors go through the engine and through the Python oracle,
// and every element's match and every selector's specificity must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jorvo_test/temp_folder.hpp"
#include "test_support.hpp"
#include "uiengine/selector.hpp"

namespace uiengine {
namespace {

// The test puts this markup inside the document element, while the oracle gets it wrapped in a
// body element. The document therefore stands where body does, at index 0, and "body > div" can be
// compared on both sides. It must stay well-formed XML, hence disabled="" and the closed input.
const char* const fixture_body = R"(<div id="window" class="menu dark" mouse-active="">
  <div class="header"><h1 class="title">Title</h1><span class="badge new">b</span></div>
  <div class="list">
    <button id="ok" class="btn primary" state="hover focus">Ok</button>
    <button id="cancel" class="btn" state="disabled" disabled="">Cancel</button>
    <div class="row"><label class="btn">x</label><input type="checkbox" class="checkbox" state="checked"/></div>
    <p class="btn primary" state="active hover">p</p>
    <div class="row wide"><div class="cell"><span class="badge">n</span></div></div>
  </div>
</div>
<div class="footer" state="hover"><span class="badge">c</span><div><span>deep</span></div></div>)";

// The oracle's answers are paired with these by position alone. Each entry goes on a line of its
// own in the list file, so none may hold a line feed, and none may be a comma group, as the test
// expects one parsed selector for each.
const char* const selectors[] = {
    "*",
    "div",
    "button",
    "#ok",
    ".btn",
    ".btn.primary",
    "button.btn",
    "div .btn",
    "div > .btn",
    ".list > .btn",
    "body > div",
    "#window .title",
    ".menu .header > h1",
    ".btn:hover",
    ":hover",
    ".btn:not(.primary)",
    "button:not(:disabled)",
    ":not(div)",
    "[mouse-active] .btn",
    "[disabled]",
    "div div span",
    ".header span.badge.new",
    "*:focus",
    ".row > input:checked",
    "p:active:hover",
    "#window > .list > .row > .btn",
    "span:not(.badge)",
    ".footer:hover span",
    "div > div > span",
    "#cancel:disabled",
    "body .row label",
    ".row .badge",
    "div.row.wide > .cell span",
    ":hover > span",
    "#window div > span.badge",
    "*:not(#ok):not(.row)",
    "body",
    "h1 span",
};

// One line of the oracle's answer: the packed specificity and the indexes, in document order, of
// the elements that match.
struct OracleLine {
    int specificity;
    std::vector<int> matched;
};

std::vector<OracleLine> RunOracle(const std::filesystem::path& dir) {
    {
        // The inner block closes both streams, so the files are complete on disk before the
        // command reads them.
        std::ofstream markup(dir / "tree.xml");
        markup << "<body>" << fixture_body << "</body>";
        std::ofstream list(dir / "selectors.txt");
        for (const char* s : selectors) {
            list << s << '\n';
        }
    }
    const std::string command = std::string(JORVO_TEST_PYTHON) + " '" + UIENGINE_SELECTOR_ORACLE + "' '" +
                                (dir / "tree.xml").string() + "' '" + (dir / "selectors.txt").string() + "' > '" +
                                (dir / "oracle.txt").string() + "'";
    // An ASSERT cannot be used in a function that returns a value. After a failed run the caller's
    // size check stops the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<OracleLine> lines;
    std::ifstream in(dir / "oracle.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        int a, b, c;
        char colon;
        // A line reads "a b c: i j k", the three specificity counts and then the element indexes.
        words >> a >> b >> c >> colon;
        // Packed as the engine packs it: "#window .title" counts 1 1 0 and gives 65536 + 256 =
        // 65792.
        OracleLine out{a * 65536 + b * 256 + c, {}};
        // A selector that matches nothing, such as "h1 span", has no numbers after the colon and
        // leaves the list empty.
        for (int i; words >> i;) {
            out.matched.push_back(i);
        }
        lines.push_back(out);
    }
    return lines;
}

TEST(SelectorOracle, MatchesAndSpecificityEqualLxmlAndCssselect) {
    const jorvo_test::TempFolder folder("uiengine_selectors");
    const std::vector<OracleLine> oracle = RunOracle(folder.path());
    // The loop below indexes the oracle's lines by selector, so a short answer must end the test
    // here.
    ASSERT_EQ(oracle.size(), std::size(selectors));

    Context context("selectors");
    ElementDocument* document = context.CreateDocument();
    document->SetInnerRML(fixture_body);
    // Text elements are left out, so that an index means the same element on both sides.
    const std::vector<Element*> elements = test::ElementsInOrder(document);
    for (Element* e : elements) {
        // Each word of the state attribute becomes a pseudo class: "hover focus" sets two, a
        // missing attribute none. This has to precede the matching, or ":hover" would find
        // nothing.
        std::istringstream states(e->GetAttribute<std::string>("state", ""));
        for (std::string s; states >> s;) {
            e->SetPseudoClass(s, true);
        }
    }
    for (size_t s = 0; s < std::size(selectors); s++) {
        SCOPED_TRACE(selectors[s]);
        const auto parsed = ParseSelectorGroup(selectors[s]);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ((*parsed)[0].specificity, oracle[s].specificity);
        std::vector<int> matched;
        for (size_t i = 0; i < elements.size(); i++) {
            if ((*parsed)[0].Matches(*elements[i])) {
                matched.push_back(static_cast<int>(i));
            }
        }
        EXPECT_EQ(matched, oracle[s].matched);
    }
}

TEST(SelectorParse, CommaGroupsSplitAndMalformedSelectorsAreRefused) {
    const auto group = ParseSelectorGroup("div, .a > span ,#x");
    ASSERT_TRUE(group.has_value());
    ASSERT_EQ(group->size(), 3u);
    // The spaces around the commas are dropped, and ".a > span" is two compounds, ".a" and "span".
    EXPECT_EQ((*group)[1].compounds.size(), 2u);
    // One bad member refuses the whole group: "div," gives no value although "div" alone would
    // parse. A :not() inside a :not() is refused too.
    for (const char* bad : {"", "div,", ",div", "div >", "> div", ".", "#", "[a", "a[]", ":not(", ":not(.a",
                            ":not(:not(.a))", "div {", "a..b", ":"}) {
        EXPECT_FALSE(ParseSelectorGroup(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace uiengine
