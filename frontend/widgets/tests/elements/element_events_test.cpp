// UI events from real input pushed through the engine context: which
// elements hear which events, in which order, with which payloads; mod
// callbacks queued and run by the guest; the root Document's
// focus and hover records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elements_test_support.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

using test::Recorder;
using uiengine::Input::KeyIdentifier;
namespace In = uiengine::Input;

constexpr std::uint32_t bits(std::initializer_list<EventType> types) {
    std::uint32_t mask = 0;
    for (EventType t : types) {
        mask |= event_bit(t);
    }
    return mask;
}

// The fixture's drawing (pixels):
//
//   outer (0,0)-(200,200)            mask Click MouseButton Hover Focus
//     inner (20,20)-(120,120)        mask Click MouseButton Hover Focus Drag
//                                         Navigate MenuAction Enable
//       leaf (30,30)-(70,70)         mask 0
//   other (250,0)-(350,100)          mask Click Focus
//   field: a text input at (250,150)-(350,180), mask Text
class Events : public test::ElementContext {
public:
    // The base runs first, since log, root(), context and engine come from it. Positions are
    // relative to the parent: leaf is placed at 10,10 inside inner, which starts at 20,20, and so
    // lands at 30,30.
    void SetUp() override {
        ElementContext::SetUp();
        using enum EventType;
        outer = box(nullptr, bits({Click, MouseButton, Hover, Focus}), "outer", 0, 0, 200, 200);
        inner = box(outer, bits({Click, MouseButton, Hover, Focus, Drag, Navigate, MenuAction, Enable}), "inner", 20,
                    20, 100, 100);
        leaf = box(inner, 0, "leaf", 10, 10, 40, 40);
        other = box(nullptr, bits({Click, Focus}), "other", 250, 0, 100, 100);
        field = make<Recorder>(root(), bits({Text}), "field", &log, "input");
        field->set_position(Position::Absolute);
        field->set_left(250, Unit::Px);
        field->set_top(150, Unit::Px);
        field->set_width(100, Unit::Px);
        field->set_height(30, Unit::Px);
        // The toolkit's pending updates run first and the engine's after them, so that the boxes
        // are in place before a test moves the pointer.
        context.process_updates();
        engine->Update();
    }

    Recorder *outer, *inner, *leaf, *other, *field;
};

// The slot id of inner, against which mod_callback checks the element it is handed. It is a global
// because a guest function receives only the memory and the registers.
std::uint32_t current_inner = 0;

struct EventRow {
    const char* label;
    std::function<void(Events&)> action;
    std::vector<std::string> expected;
};

// The rows run one after another on one fixture, so each must find the pointer outside, nothing
// focused and dragging off; the end of the loop sees to that.
TEST_F(Events, RealInputGivesTheEventsOfTheTable) {
    const std::vector<EventRow> rows = {
        {"a left click on a child reaches the listening ancestors, not a sibling",
         [](Events& t) {
             // The move comes before the clear so that its hover lines stay out of the row. The
             // point 40,40 is on leaf, whose mask is 0, so inner is the first to log; each event
             // then climbs to outer before the next one starts.
             t.engine->ProcessMouseMove(40, 40, 0);
             t.log.clear();
             t.engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             t.engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
         },
         {"inner MouseButton 40,40 Left down", "outer MouseButton 40,40 Left down", "inner MouseButton 40,40 Left up",
          "outer MouseButton 40,40 Left up", "inner Click 40,40", "outer Click 40,40"}},
        {"a right press and release give mouse buttons and no click",
         [](Events& t) {
             t.engine->ProcessMouseMove(100, 110, 0);
             t.log.clear();
             t.engine->ProcessMouseButtonDown(1, 0);
             t.engine->ProcessMouseButtonUp(1, 0);
         },
         {"inner MouseButton 100,110 Right down", "outer MouseButton 100,110 Right down",
          "inner MouseButton 100,110 Right up", "outer MouseButton 100,110 Right up"}},
        {"buttons 3 and 4 give nothing",
         [](Events& t) {
             t.engine->ProcessMouseMove(40, 40, 0);
             t.log.clear();
             for (int button : {3, 4}) {
                 t.engine->ProcessMouseButtonDown(button, 0);
                 t.engine->ProcessMouseButtonUp(button, 0);
             }
         },
         {}},
        {"hover in to the leaf and out again: each listening element once, in the target phase",
         [](Events& t) {
             t.engine->ProcessMouseMove(390, 290, 0);
             t.log.clear();
             // This one move enters outer, inner and leaf together. The next point, 150,150, is
             // still within outer, so only inner goes off there; outer follows when the pointer
             // leaves it.
             t.engine->ProcessMouseMove(40, 40, 0);
             t.engine->ProcessMouseMove(150, 150, 0);
             t.engine->ProcessMouseMove(390, 290, 0);
         },
         {"outer Hover on", "inner Hover on", "inner Hover off", "outer Hover off"}},
        {"focus and blur in the target phase only",
         [](Events& t) {
             t.inner->focus();
             // Focusing other takes the focus from inner, so "inner Focus off" comes without a
             // blur() call. outer listens for Focus too but logs nothing, as the event does not
             // climb to it.
             t.other->focus();
             t.other->blur();
         },
         {"inner Focus on", "inner Focus off", "other Focus on", "other Focus off"}},
        {"keys on the focused element: arrows navigate, mapped keys are menu actions (Return also presses it), "
         "others nothing",
         [](Events& t) {
             t.inner->focus();
             t.log.clear();
             // outer logs the click that Return makes but none of the other lines, since its mask
             // has neither Navigate nor MenuAction. That click carries 0,0 and not the pointer's
             // place, which the previous row left at 390,290.
             for (KeyIdentifier k : {In::KI_DOWN, In::KI_LEFT, In::KI_RETURN, In::KI_BACK, In::KI_F17, In::KI_A}) {
                 t.key(k);
             }
         },
         {"inner Navigate Down", "inner Navigate Left", "inner MenuAction 1", "inner Click 0,0", "outer Click 0,0",
          "inner MenuAction 3", "inner MenuAction 6"}},
        {"a drag: start, moves and end in order, and no click",
         [](Events& t) {
             t.inner->set_drag(Drag::Drag);
             // Applies the drag setting before the press that has to start the drag.
             t.engine->Update();
             t.engine->ProcessMouseMove(40, 40, 0);
             t.log.clear();
             t.engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             // The first move after the press gives both Start and Move at 45,42, the second only
             // a Move. On release the button event comes first and End after it, at the last
             // point, 60,50.
             t.engine->ProcessMouseMove(45, 42, 0);
             t.engine->ProcessMouseMove(60, 50, 0);
             t.engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
         },
         {"inner MouseButton 40,40 Left down", "outer MouseButton 40,40 Left down", "inner Drag 45,42 Start",
          "inner Drag 45,42 Move", "inner Drag 60,50 Move", "inner MouseButton 60,50 Left up",
          "outer MouseButton 60,50 Left up", "inner Drag 60,50 End"}},
        {"typing into a text field carries the value",
         [](Events& t) {
             // The field's mask holds only Text, so gaining the focus leaves no line. Each event
             // carries the whole value, "a" and then "ab<", not just the typed piece, and the "<"
             // arrives unescaped.
             t.field->focus();
             t.engine->ProcessTextInput("a");
             t.engine->ProcessTextInput("b<");
         },
         {"field Text \"a\"", "field Text \"ab<\""}},
    };
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.label);
        log.clear();
        row.action(*this);
        EXPECT_EQ(log, row.expected);
        // Back to a neutral state: pointer outside, nothing focused.
        engine->ProcessMouseMove(390, 290, 0);
        // These resets can log blur and hover lines of their own; the clear at the start of the
        // next row drops them.
        if (Element* focused = context.get_focused_element()) {
            focused->blur();
        }
        inner->set_drag(Drag::None);
        engine->Update();
    }
}

// Two mod functions at guest addresses that log each delivery they get.
std::vector<std::string>* delivery_log = nullptr;
// The address is a template argument so that each instance can log its own. r4 holds the element's
// slot id, r5 the guest address of the event record and r6 the number given at registration; the
// record's first word tells the kind of event.
template <std::uint32_t Address>
void mod_callback(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r5);
    delivery_log->push_back("callback " + std::to_string(Address) + "/" + std::to_string(ctx->r6) +
                            (static_cast<std::uint32_t>(ctx->r4) == current_inner ? " inner " : " ? ") +
                            std::to_string(tolvak::read_u32(rdram, record)));
}

TEST_F(Events, ModCallbacksAreQueuedInOrderAndRunByTheGuest) {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    // The program's registration of the UI exports makes this queue the sink.
    set_mod_callback_sink(queue_ui_callback);
    // The address is given twice, as the key for the lookup and as the number the function logs:
    // 0x80001000 shows up as 2147487744, 0x80002000 as 2147491840.
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x80001000u), mod_callback<0x80001000u>);
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x80002000u), mod_callback<0x80002000u>);
    delivery_log = &log;
    current_inner = inner->get_resource_id().slot_id;
    inner->register_callback(context, 0x80001000u, 7);
    inner->register_callback(context, 0x80002000u, 8);
    engine->ProcessMouseMove(100, 100, 0);
    // Empties the log but not the callback queue: the hover from the move above is already queued
    // for both callbacks, which is why kind 3 heads the deliveries although no Hover line is
    // expected.
    log.clear();
    engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
    engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
    // The guest runs the queue with no context open.
    context.close();
    tolvak_context guest{};
    guest.r29 = tolvak::sign_extend(0x80100000u);
    tolvak_run_ui_callbacks(memory.rdram(), &guest);
    context.open();
    // The pointer's arrival is a hover; the left press also gives inner the
    // focus; mouse-button events are not for mods.
    const std::vector<std::string> expected = {"inner Focus on",
                                               "inner MouseButton 100,100 Left down",
                                               "outer MouseButton 100,100 Left down",
                                               "inner MouseButton 100,100 Left up",
                                               "outer MouseButton 100,100 Left up",
                                               "inner Click 100,100",
                                               "outer Click 100,100",
                                               "callback 2147487744/7 inner 3",
                                               "callback 2147491840/8 inner 3",
                                               "callback 2147487744/7 inner 2",
                                               "callback 2147491840/8 inner 2",
                                               "callback 2147487744/7 inner 1",
                                               "callback 2147491840/8 inner 1"};
    // Hover, focus and click times two callbacks make six deliveries: the events in the order they
    // happened, and for each one the callbacks in the order of registration.
    EXPECT_EQ(log, expected);
}

TEST_F(Events, TheDocumentRecordsFocusAtItsNextUpdateAndFocusableHovers) {
    EXPECT_EQ(context.get_last_focused_element(), nullptr);
    inner->focus();
    // The report waits for the Document's update.
    EXPECT_EQ(context.get_last_focused_element(), nullptr);
    context.process_updates();
    EXPECT_EQ(context.get_last_focused_element(), inner);
    other->focus();
    context.process_updates();
    EXPECT_EQ(context.get_last_focused_element(), other);

    // Only an element that takes the focus is recorded as hovered.
    engine->ProcessMouseMove(40, 40, 0);
    EXPECT_EQ(root()->get_hovered_element_record(), nullptr);
    other->enable_focus();
    engine->Update();
    engine->ProcessMouseMove(300, 50, 0);
    EXPECT_EQ(root()->get_hovered_element_record(), nullptr) << "other hears no hover";
    inner->enable_focus();
    engine->Update();
    // The pointer goes out and comes back so that inner gets a new hover, now that it takes the
    // focus.
    engine->ProcessMouseMove(390, 290, 0);
    engine->ProcessMouseMove(40, 40, 0);
    EXPECT_EQ(root()->get_hovered_element_record(), inner);
    // Removing the recorded element must also empty the record, or root() would go on naming an
    // element that has left the tree.
    outer->remove_child(inner->get_resource_id(), true);
    EXPECT_EQ(root()->get_hovered_element_record(), nullptr);
}

TEST_F(Events, HandlersRunWithTheEventsContextOpenAndTheCallersIsRestored) {
    // A second toolkit context over a document of the same engine context.
    uiengine::ElementDocument* second_document = engine->CreateDocument("body");
    // In front of the first, but hidden: the pointer reaches the first.
    second_document->Hide();
    // Throughout this test one context is closed before the other is opened, so at most one of the
    // two is open at a time.
    context.close();
    ContextId second = create_context(second_document);
    second.open();
    ContextId seen{};
    struct Opener : Element {
        Opener(ResourceId id, Element* parent, ContextId* out)
                : Element(id, parent, event_bit(EventType::Click), "div", false), out_(out) {}
        void process_event(const Event& e) override {
            if (e.type == EventType::Click) {
                *out_ = get_current_context();
            }
        }
        ContextId* out_;
    };
    second.close();
    context.open();
    // Made while the first context is open, so it belongs to that one. outer also covers 10,10,
    // but this element is added to the root later, lies on top there and takes the click.
    auto* opener = make<Opener>(root(), &seen);
    opener->set_position(Position::Absolute);
    opener->set_width(50, Unit::Px);
    opener->set_height(50, Unit::Px);
    context.close();
    // The input arrives while the other context is open.
    second.open();
    engine->Update();
    engine->ProcessMouseMove(10, 10, 0);
    engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
    engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
    // seen is written only by the handler, so this fails both when the click never arrives and
    // when the handler runs with second still open.
    EXPECT_EQ(seen, context);
    EXPECT_EQ(get_current_context(), second);
    // Closed before it is destroyed; reopening the first context then leaves the fixture as the
    // test found it.
    second.close();
    destroy_context(second);
    context.open();
}

} // namespace
} // namespace tolvakui
