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
    SetSystemInterface(&clock);
    Page page(scroll_sheet, R"(<div id="box"><div id="content"><div id="item"/></div></div>)");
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
    SetSystemInterface(nullptr);
}

TEST(Scrolling, TheScrollBarsSliderFollowsThePointerAndItsTrackPagesAndArrowsStep) {
    Clock clock;
    SetSystemInterface(&clock);
    Page page(scroll_sheet, R"(<div id="box"><div id="content"/></div>)");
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
    SetSystemInterface(nullptr);
}

} // namespace
} // namespace uiengine::test
