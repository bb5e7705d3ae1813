// Directional navigation with real arrow keys through the engine context,
// on small fixtures whose drawing is in each test (pixels, x right, y down;
// every entry is a focusable box). The expected focus of each move can be
// read off the drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements_test_support.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

using test::Recorder;
namespace In = uiengine::Input;

class Navigation : public test::ElementContext {
public:
    // A focusable box.
    Recorder* entry(Element* parent, const std::string& name, float x, float y, float w = 40, float h = 20) {
        Recorder* r = box(parent, 0, name, x, y, w, h);
        r->enable_focus();
        return r;
    }
    // A navigation container covering the context, its entries placed
    // absolutely inside it.
    Recorder* container(Element* parent, const std::string& name, NavigationType type) {
        Recorder* r = box(parent, 0, name, 0, 0, 400, 300);
        r->set_as_navigation_container(type);
        return r;
    }

    struct Move {
        const char* from;
        In::KeyIdentifier key;
        const char* to;
        bool consumed;
    };
    // Focuses `from`, presses the key, and checks where the focus went and
    // whether the key was taken.
    void check(const std::vector<Move>& moves) {
        context.process_updates();
        engine->Update();
        for (const Move& m : moves) {
            SCOPED_TRACE(std::string(m.from) + " " + key_name(m.key));
            Recorder* from = find(m.from);
            ASSERT_NE(from, nullptr);
            ASSERT_TRUE(from->get_base()->Focus());
            const bool not_consumed = engine->ProcessKeyDown(m.key, 0);
            engine->ProcessKeyUp(m.key, 0);
            const Element* focused = context.get_focused_element();
            EXPECT_EQ(focused != nullptr ? static_cast<const Recorder*>(focused)->name() : "(none)", m.to);
            EXPECT_EQ(!not_consumed, m.consumed);
        }
    }

    static const char* key_name(In::KeyIdentifier k) {
        switch (k) {
        case In::KI_UP: return "up";
        case In::KI_DOWN: return "down";
        case In::KI_LEFT: return "left";
        case In::KI_RIGHT: return "right";
        default: return "?";
        }
    }
    Recorder* find(const std::string& name) {
        for (Recorder* r : made) {
            if (r->name() == name) {
                return r;
            }
        }
        return nullptr;
    }
    Recorder* track(Recorder* r) {
        made.push_back(r);
        return r;
    }
    std::vector<Recorder*> made;
};

constexpr auto UP = In::KI_UP;
constexpr auto DOWN = In::KI_DOWN;
constexpr auto LEFT = In::KI_LEFT;
constexpr auto RIGHT = In::KI_RIGHT;

//   Document (Vertical)
//     col1 (Vertical)   a1 (0,0)  a2 (0,30)  a3 (0,60)
//     col2 (Vertical)   b1 (0,100) b2 (0,130)
TEST_F(Navigation, VerticalColumnsStepClimbAndWrap) {
    Recorder* col1 = container(nullptr, "col1", NavigationType::Vertical);
    Recorder* col2 = container(nullptr, "col2", NavigationType::Vertical);
    for (auto [name, y] : {std::pair{"a1", 0}, {"a2", 30}, {"a3", 60}}) {
        track(entry(col1, name, 0, y));
    }
    for (auto [name, y] : {std::pair{"b1", 100}, {"b2", 130}}) {
        track(entry(col2, name, 0, y));
    }
    check({
        {"a1", DOWN, "a2", true},
        {"a3", DOWN, "b1", true}, // climbs to the Document, enters col2 at its first entry
        {"b1", UP, "a3", true},   // enters col1 from below at its last entry
        {"b2", DOWN, "b2", true}, // runs off the Document: taken, focus stays
        {"a1", UP, "a1", true},   // the same upwards
        {"a2", LEFT, "a2", true}, // no container runs left or right
    });
    col1->set_nav_wrapping(true);
    check({
        {"a3", DOWN, "a1", true},
        {"a1", UP, "a3", true},
        {"b1", UP, "a3", true},
    });
}

//   grid (GridVertical)
//     row1 (GridHorizontal)  r1c1 (0,0)  r1c2 (60,0)  r1c3 (120,0)
//     row2 (GridHorizontal)  r2c1 (0,40) r2c2 (60,40)
//     row3 (GridHorizontal)  r3c1 (0,80) r3c2 (60,80) r3c3 (120,80) r3c4 (180,80)
TEST_F(Navigation, GridRowsKeepTheIndexAndDoNotWrap) {
    Recorder* grid = container(nullptr, "grid", NavigationType::GridVertical);
    const std::vector<int> lengths = {3, 2, 4};
    for (int row = 0; row < 3; row++) {
        Recorder* line = container(grid, "row" + std::to_string(row + 1), NavigationType::GridHorizontal);
        for (int column = 0; column < lengths[row]; column++) {
            track(entry(line, "r" + std::to_string(row + 1) + "c" + std::to_string(column + 1), 60.0f * column,
                        40.0f * row));
        }
    }
    check({
        {"r1c3", DOWN, "r2c2", true}, // the next row is shorter: its last entry
        {"r2c2", DOWN, "r3c2", true}, // same index
        {"r3c4", UP, "r2c2", true},
        {"r1c1", DOWN, "r2c1", true},
        {"r1c3", RIGHT, "r1c3", true}, // end of a row: no wrap, runs off
        {"r2c1", LEFT, "r2c1", true},
        {"r1c2", RIGHT, "r1c3", true},
        {"r3c1", DOWN, "r3c1", true}, // last row: runs off
        {"r1c2", UP, "r1c2", true},
    });
}

//   Document (Vertical)
//     t (100,0) 60x20
//     row (Horizontal)  h1 (0,60)  h2 (100,50)  h3 (200,70)
//   Entering the row from t: the entry with primary focus, else the one
//   whose edges are nearest t's (h2: 30 px below t; h1 and h3 are 40 away).
TEST_F(Navigation, EnteringAContainerAcrossItsDirection) {
    track(entry(nullptr, "t", 100, 0, 60, 20));
    Recorder* row = container(nullptr, "row", NavigationType::Horizontal);
    track(entry(row, "h1", 0, 60));
    track(entry(row, "h2", 100, 50));
    Recorder* h3 = track(entry(row, "h3", 200, 70));
    check({
        {"t", DOWN, "h2", true},
        {"h1", UP, "t", true},
        {"h1", RIGHT, "h2", true},
        {"h3", RIGHT, "h3", true},
    });
    h3->set_as_primary_focus(true);
    check({{"t", DOWN, "h3", true}});
}

//   area (Auto)
//     s  (0,100)-(40,140)
//     c1 (100,0)-(140,40)     60 px to the right of s, 60 px above it
//     c2 (100,150)-(140,190)  60 px to the right of s, 10 px below it
//     c3 (70,500)-(110,540)   30 px to the right of s
TEST_F(Navigation, AutoPicksTheSmallestGapThenTheSmallerCrossGap) {
    Recorder* area = container(nullptr, "area", NavigationType::Auto);
    track(entry(area, "s", 0, 100, 40, 40));
    track(entry(area, "c1", 100, 0, 40, 40));
    track(entry(area, "c2", 100, 150, 40, 40));
    Recorder* c3 = track(entry(area, "c3", 70, 500, 40, 40));
    check({
        {"s", RIGHT, "c3", true},
        {"c2", LEFT, "s", true},
        {"c1", DOWN, "s", true}, // s is 60 px below c1, c2 110, c3 460
        {"s", LEFT, "s", true},  // nothing to the left: the Document is Vertical, runs off
    });
    c3->set_enabled(false);
    check({{"s", RIGHT, "c2", true}});
}

//   Document (Vertical)
//     col1 (Vertical)   a1 (0,0)
//     empty (Vertical)  e (0,40), not focusable (no tab index)
//     off (Vertical)    d (0,80), disabled
//     col2 (Vertical)   b1 (0,120)
TEST_F(Navigation, ContainersWithNothingFocusableAreLeftOut) {
    Recorder* col1 = container(nullptr, "col1", NavigationType::Vertical);
    Recorder* empty = container(nullptr, "empty", NavigationType::Vertical);
    Recorder* off = container(nullptr, "off", NavigationType::Vertical);
    Recorder* col2 = container(nullptr, "col2", NavigationType::Vertical);
    track(entry(col1, "a1", 0, 0));
    track(box(empty, 0, "e", 0, 40, 40, 20));
    track(entry(off, "d", 0, 80))->set_enabled(false);
    track(entry(col2, "b1", 0, 120));
    check({
        {"a1", DOWN, "b1", true},
        {"b1", UP, "a1", true},
    });
    // A container without focusable entries but a focusable element deeper
    // down takes that element.
    Recorder* wrapper = box(empty, 0, "wrapper", 0, 40, 40, 20);
    track(entry(wrapper, "deep", 0, 0));
    check({{"a1", DOWN, "deep", true}});
}

TEST_F(Navigation, NoFocusOrAnotherKeyLeavesTheKeyToOthers) {
    Recorder* col = container(nullptr, "col", NavigationType::Vertical);
    track(entry(col, "a", 0, 0));
    track(entry(col, "b", 0, 30));
    context.process_updates();
    engine->Update();
    EXPECT_TRUE(engine->ProcessKeyDown(DOWN, 0)) << "nothing focused";
    EXPECT_EQ(context.get_focused_element(), nullptr);
    check({{"a", DOWN, "b", true}});
    EXPECT_TRUE(engine->ProcessKeyDown(In::KI_A, 0));
    EXPECT_EQ(static_cast<Recorder*>(context.get_focused_element())->name(), "b");
}

// A container disabled while the focus stays inside it is skipped when the
// lists are built, so the focused element is missing from its container's
// list: the move is abandoned, the key taken, the focus left where it was.
TEST_F(Navigation, AStrayArrowOnAnInconsistentTreeEndsNothing) {
    Recorder* col = container(nullptr, "col", NavigationType::Vertical);
    Recorder* inner = container(col, "inner", NavigationType::Vertical);
    Recorder* x = track(entry(inner, "x", 0, 0));
    track(entry(inner, "y", 0, 30));
    track(entry(col, "z", 0, 60));
    context.process_updates();
    engine->Update();
    ASSERT_TRUE(x->get_base()->Focus());
    inner->set_enabled(false);
    for (auto k : {DOWN, UP, LEFT, RIGHT}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine->ProcessKeyDown(k, 0));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(context.get_focused_element(), x);
        EXPECT_NE(err.find("TOLVAKUI_NAV error=move_abandoned"), std::string::npos) << err;
    }
    inner->set_enabled(true);
    check({{"x", DOWN, "y", true}, {"y", DOWN, "z", true}});
}

//   a (0,0) [tab index auto], hidden (0,30) [visibility hidden],
//   group (0,60) holding b (0,0) and c (0,30), d (0,120) [focus none]
TEST_F(Navigation, TheTabSearchWrapsAroundTheDocument) {
    Recorder* a = entry(nullptr, "a", 0, 0);
    Recorder* hidden = entry(nullptr, "hidden", 0, 30);
    hidden->set_visibility(Visibility::Hidden);
    Recorder* group = box(nullptr, 0, "group", 0, 60, 40, 60);
    Recorder* b = entry(group, "b", 0, 0);
    Recorder* c = entry(group, "c", 0, 30);
    Recorder* d = entry(nullptr, "d", 0, 120);
    d->set_focusable(false);
    engine->Update();
    EXPECT_EQ(TolvakRml::FindNextTabElement(a->get_base(), true), b->get_base());
    EXPECT_EQ(TolvakRml::FindNextTabElement(b->get_base(), true), c->get_base());
    EXPECT_EQ(TolvakRml::FindNextTabElement(c->get_base(), true), a->get_base()) << "wraps";
    EXPECT_EQ(TolvakRml::FindNextTabElement(a->get_base(), false), c->get_base()) << "wraps backwards";
    EXPECT_EQ(TolvakRml::FindNextTabElement(document, true), a->get_base());
    EXPECT_EQ(TolvakRml::CanFocusElement(a->get_base()), 0);
    EXPECT_EQ(TolvakRml::CanFocusElement(group->get_base()), 1);
    EXPECT_EQ(TolvakRml::CanFocusElement(hidden->get_base()), 2);
    EXPECT_EQ(TolvakRml::CanFocusElement(d->get_base()), 2);
    EXPECT_EQ(TolvakRml::SearchFocusSubtree(group->get_base(), false), c->get_base());
    EXPECT_EQ(a->is_focusable(), 1);
    EXPECT_EQ(group->is_focusable(), 0);
    EXPECT_EQ(hidden->is_focusable(), 2);
    EXPECT_EQ(d->is_focusable(), 2);
    b->set_enabled(false);
    EXPECT_EQ(b->is_focusable(), 2);
}

} // namespace
} // namespace tolvakui
