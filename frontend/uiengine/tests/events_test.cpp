// Dispatch: listeners that throw, remove themselves or destroy elements on
// the way; and scrolling by the scroll bars and smoothly over updates.
#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "uiengine/input.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine::test {
namespace {

struct Calls : EventListener {
    std::vector<std::string>* log;
    std::string name;
    std::function<void(Event&)> action;
    Calls(std::vector<std::string>* l, std::string n, std::function<void(Event&)> a = {})
            : log(l), name(std::move(n)), action(std::move(a)) {}
    void ProcessEvent(Event& event) override {
        log->push_back(name);
        if (action) {
            action(event);
        }
    }
};

const char* const sheet = "body { display: block; width: 300px; height: 300px; } div { display: block; height: 20px; }";

TEST(Dispatch, AThrowingListenerIsLoggedOnceAndTheEventGoesOn) {
    Page page(sheet, R"(<div id="p"><div id="c"/></div>)");
    LogCapture capture;
    std::vector<std::string> log;
    Calls throws_runtime(&log, "runtime", [](Event&) { throw std::runtime_error("no such element"); });
    Calls throws_other(&log, "other", [](Event&) { throw 42; });
    Calls after(&log, "after");
    page["c"]->AddEventListener("keydown", &throws_runtime);
    page["c"]->AddEventListener("keydown", &throws_other);
    page["c"]->AddEventListener("keydown", &after);
    page["p"]->AddEventListener("keydown", &after);
    ASSERT_TRUE(page["c"]->Focus());
    EXPECT_TRUE(page.context.ProcessKeyDown(Input::KI_DOWN, 0));
    EXPECT_EQ(log, (std::vector<std::string>{"runtime", "other", "after", "after"}));
    EXPECT_EQ(capture.lines,
              (std::vector<std::string>{"UIENGINE_EVENT error=listener_threw event=keydown what=no such element",
                                        "UIENGINE_EVENT error=listener_threw event=keydown what=unknown"}));
}

TEST(Dispatch, ListenersRemovedOrElementsDestroyedOnTheWayAreNotReached) {
    Page page(sheet, R"(<div id="p"><div id="c"><div id="leaf"/></div></div>)");
    std::vector<std::string> log;
    Element* p = page["p"];
    Element* c = page["c"];
    Calls second(&log, "second");
    Calls first(&log, "first", [&](Event&) { c->RemoveEventListener("click", &second); });
    c->AddEventListener("click", &first);
    c->AddEventListener("click", &second);
    Calls at_p(&log, "p");
    p->AddEventListener("click", &at_p);
    page["leaf"]->DispatchEvent("click", {});
    EXPECT_EQ(log, (std::vector<std::string>{"first", "p"}));

    // The target's listener destroys the target's parent (and so the
    // target): the parent's listeners are not reached, the document's are.
    log.clear();
    Calls destroyer(&log, "destroy", [&](Event&) { p->RemoveChild(c); });
    Calls at_c(&log, "c");
    Calls at_body(&log, "body");
    page["leaf"]->AddEventListener("click", &destroyer);
    c->AddEventListener("click", &at_c);
    page.document->AddEventListener("click", &at_body);
    page.context.ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(page.context.GetHoverElement(), page["leaf"]);
    page.context.ProcessMouseButtonDown(0, 0);
    EXPECT_TRUE(page["leaf"]->IsPseudoClassSet("active"));
    page.context.ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"destroy", "p", "body"}));
    EXPECT_EQ(page["leaf"], nullptr);
    // The context forgot the destroyed elements: the pointer is over `p`.
    EXPECT_EQ(page.context.GetFocusElement(), nullptr);
    page.context.Update();
    EXPECT_EQ(page.context.GetHoverElement(), p);
}

// A clock the test sets.
struct Clock : SystemInterface {
    double now = 0.0;
    std::vector<std::string> cursors;
    double GetElapsedTime() override { return now; }
    void SetMouseCursor(const std::string& name) override { cursors.push_back(name); }
};

const char* const scroll_sheet = R"(
body { display: block; width: 300px; height: 300px; }
div { display: block; }
#box { width: 200px; height: 100px; overflow-y: scroll; cursor: move; }
#content { height: 500px; cursor: pointer; }
#item { height: 20px; margin-top: 300px; }
scrollbarvertical { width: 10px; }
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc { height: 10px; }
scrollbarvertical sliderbar { min-height: 5px; }
)";

TEST(Scrolling, SmoothScrollIntoViewEasesOverUpdatesToTheInstantResult) {
    Clock clock;
    Page page(Platform{.system = &clock}, scroll_sheet,
              R"(<div id="box"><div id="content"><div id="item"/></div></div>)");
    Element* box = page["box"];
    page["item"]->ScrollIntoView(false);
    const float instant = box->GetScrollTop();
    EXPECT_FLOAT_EQ(instant, 220.0f); // the item's bottom (320) at the view's bottom (100)
    box->SetScrollTop(0.0f);
    page["item"]->ScrollIntoView(true);
    EXPECT_FLOAT_EQ(box->GetScrollTop(), 0.0f);
    std::vector<float> seen;
    for (double t : {1.0, 1.05, 1.125, 1.2, 1.25, 2.0}) {
        clock.now = t;
        page.context.Update();
        seen.push_back(box->GetScrollTop());
    }
    // Eased with 3u^2 - 2u^3 over a quarter of a second from the first
    // update after the request.
    const std::vector<float> expected{0.0f, 220.0f * 0.104f, 110.0f, 220.0f * 0.896f, 220.0f, 220.0f};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_NEAR(seen[i], expected[i], 0.01f) << i;
    }
}

TEST(Scrolling, TheScrollBarsSliderFollowsThePointerAndItsTrackPagesAndArrowsStep) {
    Clock clock;
    Page page(Platform{.system = &clock}, scroll_sheet, R"(<div id="box"><div id="content"/></div>)");
    Element* box = page["box"];
    // The bar: 10 px arrows at both ends, an 80 px track whose slider is a
    // fifth of it (100 of 500 px shown): 16 px, 64 px of travel for 400 px
    // of scrolling.
    page.context.ProcessMouseMove(195, 15, 0);
    page.context.ProcessMouseButtonDown(0, 0);
    page.context.ProcessMouseMove(195, 31, 0);
    EXPECT_FLOAT_EQ(box->GetScrollTop(), 100.0f);
    page.context.ProcessMouseMove(10, 300, 0); // anywhere: the slider follows
    EXPECT_FLOAT_EQ(box->GetScrollTop(), 400.0f);
    page.context.ProcessMouseButtonUp(0, 0);
    page.context.ProcessMouseMove(195, 15, 0); // the track above the slider: a page up
    page.context.ProcessMouseButtonDown(0, 0);
    page.context.ProcessMouseButtonUp(0, 0);
    EXPECT_FLOAT_EQ(box->GetScrollTop(), 300.0f);
    page.context.ProcessMouseMove(195, 5, 0); // the arrow up: a line (12 px * 1.2)
    page.context.ProcessMouseButtonDown(0, 0);
    page.context.ProcessMouseButtonUp(0, 0);
    EXPECT_NEAR(box->GetScrollTop(), 300.0f - 14.4f, 0.001f);
    // The cursor follows the element under the pointer.
    page.context.ProcessMouseMove(50, 50, 0);
    EXPECT_EQ(clock.cursors.back(), "pointer");
    page.context.ProcessMouseLeave();
    EXPECT_EQ(clock.cursors.back(), "");
}

// What the pointer finds where boxes reach outside their parents, are
// clipped, are scrolled, or move by a transform without a layout.
TEST(HitTests, ThePointerFindsBoxesOutsideTheirParentsAndAfterTheyMoved) {
    Page page(R"(
body { display: block; width: 400px; height: 400px; }
div { display: block; position: absolute; width: 40px; height: 40px; }
#open { left: 10px; top: 10px; width: 100px; height: 100px; }
#out { left: 150px; top: 0px; }
#deep { left: 60px; top: 60px; }
#clip { left: 10px; top: 150px; width: 100px; height: 100px; overflow: hidden; }
#cut { left: 80px; top: 0px; }
#scroller { left: 300px; top: 10px; width: 60px; height: 60px; overflow: auto; }
#tall { position: static; width: 20px; height: 200px; }
#spun { left: 200px; top: 150px; width: 80px; height: 20px; }
#arm { left: 80px; top: 0px; width: 20px; height: 20px; }
#holder { left: 200px; top: 300px; width: 60px; height: 60px; }
#moved { left: 0px; top: 0px; }
)",
              R"(<div id="open"><div id="out"><div id="deep"/></div></div>)"
              R"(<div id="clip"><div id="cut"/></div>)"
              R"(<div id="scroller"><div id="tall"/></div>)"
              R"(<div id="spun"><div id="arm"/></div><div id="holder"><div id="moved"/></div>)");
    struct Row {
        int x, y;
        const char* id; // empty: the document
    };
    const auto check = [&](const std::vector<Row>& rows, const char* when) {
        for (const Row& row : rows) {
            Element* hit = page.context.GetElementAtPoint({float(row.x), float(row.y)});
            const std::string id = hit == page.document ? "" : hit ? hit->GetId() : "(none)";
            EXPECT_EQ(id, row.id) << when << ": at " << row.x << "," << row.y;
        }
    };
    check({{20, 20, "open"},
           {170, 20, "out"},  // outside its parent's box
           {235, 75, "deep"}, // two levels out
           {60, 170, "clip"}, // inside the clipping box, left of its child
           {100, 170, "cut"}, // the child's part inside the clip
           {130, 170, ""},    // the child's part outside the clip
           {310, 20, "tall"}, // the scrolled content
           {290, 160, "arm"}, // outside its parent's box
           {210, 310, "moved"},
           {30, 310, ""}},
          "laid out");

    // A transform moves boxes without a layout; scrolling moves the
    // content of a clipping box.
    page["moved"]->SetProperty("transform", "translateX(-180px)");
    page["spun"]->SetProperty("transform", "rotate(180deg)");
    page["scroller"]->SetScrollTop(100.0f);
    page.context.Update();
    check({{210, 310, "holder"},
           {30, 310, "moved"}, // outside its parent's box now
           {290, 160, ""},
           {190, 160, "arm"}, // the arm turned about its parent's centre to its left
           {310, 20, "tall"},
           {310, 65, "tall"}},
          "moved");
}

} // namespace
} // namespace uiengine::test
