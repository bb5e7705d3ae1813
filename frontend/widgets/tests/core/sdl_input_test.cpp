// Input scripted through SDL's event queue and the SDL handler, on
// documents the engine laid out: what the listeners hear (event, phase,
// target, current element, parameters), focus, dragging and the wheel.
#include <gtest/gtest.h>

#include "sdl_input_support.hpp"

namespace tolvakui::test {
namespace {

using H = Heard;

// The boxes are placed so that a test can aim at one by its coordinates: #outer covers 10..210 on
// both axes, #ghost 250..350 by 100..200 and #d 300..340 by 200..240. Moving a box changes the
// points used in the tests below.
const char* const boxes_sheet = R"(
body { display: block; width: 400px; height: 300px; }
div { display: block; }
#outer { position: absolute; left: 10px; top: 10px; width: 200px; height: 200px; }
#inner { margin: 20px; width: 100px; height: 100px; }
#child { margin: 10px; width: 50px; height: 50px; }
#row { position: absolute; left: 250px; top: 0px; width: 150px; height: 40px; display: flex; }
#a, #b { width: 50px; height: 40px; }
#t { position: absolute; left: 0px; top: 250px; width: 100px; height: 20px; transform: rotate(90deg); }
#ghost { position: absolute; left: 250px; top: 100px; width: 100px; height: 100px; pointer-events: none; }
#d { position: absolute; left: 300px; top: 200px; width: 40px; height: 40px; drag: drag; }
)";
const char* const boxes_markup =
    R"(<div id="outer"><div id="inner"><div id="child"/></div></div><div id="row"><div id="a"/><div id="b"/></div>)"
    R"(<div id="t"/><div id="ghost"/><div id="d"/>)";

// The member order matters: SDL starts before the page is built and quits after it is gone, and
// the log exists before the recorder that keeps a reference to it.
class SdlInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sdl.ok()) << SDL_GetError(); }
    SdlEvents sdl;
    Page page{boxes_sheet, boxes_markup};
    std::vector<Heard> log;
    Recorder recorder{log};

    // The same recorder goes on every element, so the log keeps the order in which different
    // elements heard an event.
    void Listen(const std::string& id, const std::vector<std::string>& events, bool capture = false) {
        for (const std::string& event : events) {
            page[id]->AddEventListener(event, &recorder, capture);
        }
    }
};

TEST_F(SdlInput, AClickOnAChildIsHeardByEveryListeningAncestorInItsPhases) {
    const std::vector<std::string> mouse{"mousedown", "mouseup", "click"};
    // With capture set, #outer hears the events on their way down only, so it has no bubble entry
    // below.
    Listen("outer", mouse, true);
    Listen("inner", mouse);
    Listen("child", mouse);
    for (const std::string& event : mouse) {
        page.document->AddEventListener(event, &recorder);
    }
    // The child's border box is 40..90 on both axes.
    EXPECT_FALSE(page.Click(65, 66));
    const std::string at = "mouse_x=65 mouse_y=66 button=0";
    const std::vector<Heard> expected{
        H{"mousedown", "capture", "child", "outer", at}, H{"mousedown", "target", "child", "child", at},
        H{"mousedown", "bubble", "child", "inner", at},  H{"mousedown", "bubble", "child", "body", at},
        H{"mouseup", "capture", "child", "outer", at},   H{"mouseup", "target", "child", "child", at},
        H{"mouseup", "bubble", "child", "inner", at},    H{"mouseup", "bubble", "child", "body", at},
        H{"click", "capture", "child", "outer", at},     H{"click", "target", "child", "child", at},
        H{"click", "bubble", "child", "inner", at},      H{"click", "bubble", "child", "body", at},
    };
    EXPECT_EQ(log, expected);
    // The press also moved the focus to the element under the pointer.
    EXPECT_EQ(page.context.GetFocusElement(), page["child"]);
}

TEST_F(SdlInput, StoppingInTheCapturePhaseKeepsTheEventFromTheTargetAndTheBubblePhase) {
    Listen("outer", {"click"}, true);
    Listen("inner", {"click"});
    Listen("child", {"click"});
    // With stop_at left empty, the first listener to hear the click stops it. That is #outer in
    // the capture phase, so its entry is the only one.
    recorder.stop_type = "click";
    EXPECT_FALSE(page.Click(65, 65));
    EXPECT_EQ(log, (std::vector<Heard>{H{"click", "capture", "child", "outer", "mouse_x=65 mouse_y=65 button=0"}}));
}

TEST_F(SdlInput, ThePointerMovingBetweenSiblingsAndIntoATransformedElement) {
    Recorder hover{log, {}};
    for (const char* event : {"mouseover", "mouseout"}) {
        page.document->AddEventListener(event, &hover);
    }
    // #row holds #a (250..300) and #b (300..350); #t is 100 x 20 at
    // (0, 250) turned a quarter about its centre (50, 260): it covers
    // x 40..60, y 210..310.
    page.Move(260, 10);
    page.Move(320, 10);
    // Inside the turned box, but above the box as laid out, which covers y 250..270. A hit here
    // shows that the transform is taken into account.
    page.Move(50, 215);
    // Inside #t's box as laid out, outside the turned one.
    page.Move(5, 255);
    // Entering runs from the outermost element inwards, leaving from the innermost outwards, and
    // ancestors common to both places hear nothing. From #a to #b, #row stays hovered; from #b to
    // #t, #row is left too. The body is entered once and never left.
    const std::vector<Heard> expected{
        H{"mouseover", "target", "body", "body", ""}, H{"mouseover", "bubble", "row", "body", ""},
        H{"mouseover", "bubble", "a", "body", ""},    H{"mouseout", "bubble", "a", "body", ""},
        H{"mouseover", "bubble", "b", "body", ""},    H{"mouseout", "bubble", "b", "body", ""},
        H{"mouseout", "bubble", "row", "body", ""},   H{"mouseover", "bubble", "t", "body", ""},
        H{"mouseout", "bubble", "t", "body", ""},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(page.context.GetHoverElement(), page.document);
    EXPECT_TRUE(page.document->IsPseudoClassSet("hover"));
    EXPECT_FALSE(page["t"]->IsPseudoClassSet("hover"));
}

TEST_F(SdlInput, PointerEventsNoneLetsThePointerThroughAndLeavingTheWindowEndsTheHover) {
    // The point lies in the middle of #ghost, yet the hover goes to the document behind it.
    page.Move(300, 150);
    EXPECT_EQ(page.context.GetHoverElement(), page.document);
    page.Move(75, 75);
    EXPECT_TRUE(page["inner"]->IsPseudoClassSet("hover"));
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    EXPECT_TRUE(page.Send(leave));
    // Leaving the window clears the hover altogether, whereas a move over empty space leaves it on
    // the document.
    EXPECT_EQ(page.context.GetHoverElement(), nullptr);
    EXPECT_FALSE(page["inner"]->IsPseudoClassSet("hover"));
    EXPECT_FALSE(page.document->IsPseudoClassSet("hover"));
}

TEST_F(SdlInput, DraggingRunsStartMovesAndEndWithoutAClick) {
    Listen("d", {"dragstart", "drag", "dragend", "click"});
    page.Move(310, 210);
    page.Button(true);
    page.Move(315, 212);
    page.Move(330, 260);
    page.Move(200, 100);
    page.Button(false);
    // The drag starts with the first move after the press, so dragstart carries 315, 212 and not
    // the press position 310, 210, and a drag event at the same point follows at once. Later
    // events still go to #d although 330, 260 is below it and 200, 100 lies over #outer. The
    // release gives dragend and no click.
    const std::vector<Heard> expected{
        H{"dragstart", "target", "d", "d", "mouse_x=315 mouse_y=212 button=0"},
        H{"drag", "target", "d", "d", "mouse_x=315 mouse_y=212 button=0"},
        H{"drag", "target", "d", "d", "mouse_x=330 mouse_y=260 button=0"},
        H{"drag", "target", "d", "d", "mouse_x=200 mouse_y=100 button=0"},
        H{"dragend", "target", "d", "d", "mouse_x=200 mouse_y=100 button=0"},
    };
    EXPECT_EQ(log, expected);
    // A press and release without moving is a click, not a drag.
    log.clear();
    // Click moves the pointer before it presses, so that move happens with no button held and
    // starts no drag.
    page.Click(320, 220);
    EXPECT_EQ(log, (std::vector<Heard>{H{"click", "target", "d", "d", "mouse_x=320 mouse_y=220 button=0"}}));
}

// The ranges follow from the sheet: #inner shows 150 px of 400, leaving 250 to scroll, and #outer
// shows 100 px of 150 + 100, leaving 150.
TEST(SdlScroll, TheWheelScrollsTheInnermostContainerThatCanStillMoveThatWay) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok());
    // Lines of 10 px: a notch is three lines. The inner container scrolls
    // 250 px, the outer one 150 px.
    Page page(R"(
body { display: block; width: 400px; height: 300px; font-size: 10px; line-height: 1; }
div { display: block; }
#outer { width: 200px; height: 100px; overflow-y: auto; }
#inner { height: 150px; overflow-y: auto; }
#content { height: 400px; }
#after { height: 100px; }
)",
              R"(<div id="outer"><div id="inner"><div id="content"/></div><div id="after"/></div>)");
    std::vector<Heard> log;
    Recorder wheel(log, {"wheel_delta"});
    page.document->AddEventListener("mousescroll", &wheel);
    // The pointer moves only this once, and the steps keep aiming at what it hit here. With #outer
    // at 150, #inner has scrolled out above the visible part, yet the next notch up still moves
    // #inner, from 250 to 220.
    page.Move(50, 50);
    struct Step {
        int wheel_y; // SDL's: positive is up
        float inner, outer;
    };
    // Each row gives the positions after all its notches, 30 px apiece. A notch is not split
    // between containers: from 240 the next one moves #inner by the 10 px it has left and #outer
    // not at all, and only the one after that takes #outer to 30. Going up, eight notches bring
    // #inner from 220 to 0 while #outer stays at 150.
    const Step steps[] = {{-1, 30, 0},     {-5, 180, 0},  {-2, 240, 0}, {-1, 250, 0}, {-1, 250, 30},
                          {-10, 250, 150}, {1, 220, 150}, {8, 0, 150},  {1, 0, 120},  {4, 0, 0}};
    for (const Step& step : steps) {
        // Notches are sent one by one, so that the container is chosen anew for each.
        for (int i = 0; i < std::abs(step.wheel_y); i++) {
            EXPECT_FALSE(page.Wheel(step.wheel_y > 0 ? 1 : -1));
        }
        EXPECT_FLOAT_EQ(page["inner"]->GetScrollTop(), step.inner) << "after " << step.wheel_y;
        EXPECT_FLOAT_EQ(page["outer"]->GetScrollTop(), step.outer) << "after " << step.wheel_y;
    }
    // Stops the test here if nothing was heard, since front() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    // The first notch was -1 in SDL's terms and reaches the listener as 1, because the engine
    // counts down as positive. Its target is #content, the innermost element under the pointer,
    // and the body hears it while it bubbles.
    EXPECT_EQ(log.front(), (H{"mousescroll", "bubble", "content", "body", "wheel_delta=1"}));
}

} // namespace
} // namespace tolvakui::test
