// Contexts and their resources: the creation protocol and element ids, the
// update and text queues, cross-context and stale ids, focus records,
// destruction in order, and the table's reset. Every test destroys the
// contexts it creates.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core_test_support.hpp"
#include "slot_map.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui {
namespace {

using test::Box;
using test::engine_text;
using test::make_resource;
using test::Probe;

// A fresh context, opened for the test's body and destroyed after it.
class OpenContext : public ::testing::Test {
protected:
    // Creating comes before opening, and no other context may be open at this point, or
    // create_context ends the process.
    void SetUp() override {
        context = create_context();
        context.open();
    }
    void TearDown() override {
        // Unlike close(), this accepts that no context is open, so a test body may close the
        // context itself without the teardown ending the process.
        try_close_current_context();
        destroy_context(context);
    }
    Element* root() { return context.get_root_element(); }

    ContextId context;
};

TEST_F(OpenContext, ElementIdsAreTheTypeNameAndTenDigitsAndStylesGetNone) {
    // Ten digits come without padding: the tagged ids run from 1073741824 to 2147483647, and every
    // number in that range has ten.
    const std::regex element_id{R"(Probe-(\d{10}))"};
    for (int i = 0; i < 20; i++) {
        Probe* probe = make_resource<Probe>(context, true, root());
        const ResourceId id = probe->get_resource_id();
        std::smatch digits;
        ASSERT_TRUE(std::regex_match(probe->get_id(), digits, element_id)) << probe->get_id();
        const unsigned long value = std::stoul(digits[1]);
        EXPECT_EQ(value, id.slot_id);
        // The lower bound is 1 << 30, the element tag with an otherwise empty key; the upper bound
        // is the largest value with bit 31 clear.
        EXPECT_GE(value, 1073741824u);
        EXPECT_LE(value, 2147483647u);
        EXPECT_EQ(probe->engine()->GetId(), probe->get_id());
        EXPECT_EQ(id.as_element(), probe);
        EXPECT_EQ(*id, probe);

        Style* style = context.create_style();
        EXPECT_FALSE(style->get_resource_id().is_element_id());
        EXPECT_EQ(*style->get_resource_id(), style);
    }
}

TEST_F(OpenContext, ANewElementGetsOneUpdateAtTheNextProcessing) {
    Probe* probe = make_resource<Probe>(context, true, root());
    // Creation only queues the update. The handler does not run before process_updates, so a new
    // element can still be set up by its creator.
    EXPECT_EQ(probe->updates, 0);
    context.process_updates();
    EXPECT_EQ(probe->updates, 1);
    context.process_updates();
    EXPECT_EQ(probe->updates, 1);
}

TEST_F(OpenContext, AnElementQueuedTwiceGetsOneUpdate) {
    Probe* probe = make_resource<Probe>(context, true, root());
    // Uses up the update queued by the creation, so the count stands at 1 and the two requests
    // below can add only 1 more.
    context.process_updates();
    probe->queue_update();
    context.queue_element_update(probe->get_resource_id());
    context.process_updates();
    EXPECT_EQ(probe->updates, 2);
}

TEST_F(OpenContext, UpdatesQueuedByUpdateHandlersWaitForTheNextProcessing) {
    Probe* probe = make_resource<Probe>(context, true, root());
    // The handler queues its own element each time it runs. If such requests joined the pass in
    // progress, process_updates would never return.
    probe->on_update = [probe] { probe->queue_update(); };
    context.process_updates();
    EXPECT_EQ(probe->updates, 1);
    context.process_updates();
    EXPECT_EQ(probe->updates, 2);
}

TEST_F(OpenContext, TextsApplyInOrderSoTheLastWins) {
    Probe* first = make_resource<Probe>(context, true, root());
    Probe* second = make_resource<Probe>(context, true, root());
    context.queue_set_text(first->get_resource_id(), "one");
    context.queue_set_text(second, "other");
    context.queue_set_text(first, "two");
    // Nothing reaches the engine until the processing, when "one" is applied and then replaced by
    // "two"; the text for the other element in between does not disturb that.
    EXPECT_EQ(engine_text(first->engine()), "");
    context.process_updates();
    EXPECT_EQ(engine_text(first->engine()), "two");
    EXPECT_EQ(engine_text(second->engine()), "other");
}

TEST_F(OpenContext, TextQueuedByAnUpdateHandlerIsAppliedInTheSameProcessing) {
    Probe* probe = make_resource<Probe>(context, true, root());
    // Works because one processing runs the update handlers first and applies the queued texts
    // after them. With the steps swapped, the text would appear one processing late.
    probe->on_update = [&] { context.queue_set_text(probe, "from update"); };
    context.process_updates();
    EXPECT_EQ(engine_text(probe->engine()), "from update");
}

TEST_F(OpenContext, TextsAreMarkupSetAsItIs) {
    Probe* probe = make_resource<Probe>(context, true, root());
    context.queue_set_text(probe, "a<br />b");
    context.process_updates();
    // The markup is parsed into three nodes: the text "a", the br element and the text "b".
    ASSERT_EQ(probe->engine()->GetNumChildren(), 3);
    EXPECT_EQ(probe->engine()->GetChild(1)->GetTagName(), "br");
}

TEST_F(OpenContext, TextForADestroyedElementIsDroppedAndNeverReachesTheSlotsNextOwner) {
    Probe* kept = make_resource<Probe>(context, true, root());
    // Made without a parent, so that it can be destroyed by its id alone.
    Probe* doomed = make_resource<Probe>(context, true, nullptr);
    const ResourceId doomed_id = doomed->get_resource_id();
    context.queue_set_text(doomed_id, "lost");
    // Queued behind the doomed element's text, to show that dropping one entry does not stop the
    // ones after it.
    context.queue_set_text(kept, "kept");
    context.destroy_resource(doomed_id);
    // Freed indices are used again only while more than 64 wait: free 65
    // more, so that the next element takes the doomed element's index.
    std::vector<ResourceId> fillers;
    // All 65 are created before any is freed, so they occupy 65 different indices. Together with
    // the doomed element's that makes 66 waiting, and the doomed one, freed first, is handed out
    // first.
    for (int i = 0; i < 65; i++) {
        fillers.push_back(context.create_style()->get_resource_id());
    }
    for (ResourceId id : fillers) {
        context.destroy_resource(id);
    }
    Probe* successor = make_resource<Probe>(context, true, nullptr);
    const ResourceId successor_id = successor->get_resource_id();
    // Same index, different key: this is what tells the new owner from the old one. Without the
    // reuse the test would prove nothing, hence ASSERT.
    ASSERT_EQ(detail::slot_key_index(successor_id.slot_id), detail::slot_key_index(doomed_id.slot_id));
    ASSERT_NE(successor_id, doomed_id);

    context.process_updates();
    EXPECT_EQ(engine_text(kept->engine()), "kept");
    EXPECT_EQ(engine_text(successor->engine()), "");
    // This one is the update from the successor's own creation; the doomed element's pending
    // update is not passed on to it.
    EXPECT_EQ(successor->updates, 1);
    // The new id must also queue normally, untouched by what the old id left in the queues.
    context.queue_element_update(successor_id);
    context.process_updates();
    EXPECT_EQ(successor->updates, 2);
    context.destroy_resource(successor_id);
}

TEST(ContextsTogether, AnIdIsResolvedInTheContextOpenOnTheThread) {
    ContextId first = create_context();
    ContextId second = create_context();
    first.open();
    Style* in_first = first.create_style();
    // The id carries just the key and nothing about its context, so it can be compared with, and
    // mistaken for, an id of another context.
    const ResourceId first_id = in_first->get_resource_id();
    first.close();
    second.open();
    Style* in_second = second.create_style();
    // Both contexts hand out the same key for their first style: the key
    // names the style of the context that is open.
    ASSERT_EQ(in_second->get_resource_id(), first_id);
    EXPECT_EQ(*first_id, in_second);
    second.close();
    destroy_context(first);
    destroy_context(second);
}

TEST(ContextsTogether, OpeningTheOpenContextAgainIsRefusedByOpenIfNotAlready) {
    ContextId context = create_context();
    // True means that this call did the opening, which tells a caller whether closing is its job.
    EXPECT_TRUE(context.open_if_not_already());
    EXPECT_FALSE(context.open_if_not_already());
    EXPECT_EQ(get_current_context(), context);
    EXPECT_EQ(try_close_current_context(), context);
    // With nothing left to close, the answer is the empty id and the process goes on, where
    // close() would end it.
    EXPECT_EQ(try_close_current_context(), ContextId{});
    destroy_context(context);
}

TEST(ContextsTogether, TheHoldTakenByOpeningOutlivesSwapsAndOtherContextsAndEndsWithItsContext) {
    ContextId first = create_context();
    ContextId second = create_context();
    first.open();
    ASSERT_TRUE(UiLock::held_by_this_thread()) << "opening without a hold takes one";
    // Kept as an address, so the checks below show that the thread still has this very hold and
    // not a new one taken in its place.
    const UiLock* hold = &UiLock::held();
    {
        const HeldContextSwap swap{*hold, second};
        EXPECT_EQ(get_current_context(), second);
    }
    EXPECT_EQ(get_current_context(), first) << "the swap opens the first again";
    {
        const HeldContextSwap none{*hold};
        EXPECT_FALSE(has_current_context());
        // Opened under a hold that already exists, so it takes none of its own, and closing it has
        // none to release.
        second.open();
        second.close();
        ASSERT_TRUE(UiLock::held_by_this_thread()) << "closing another context keeps the first one's hold";
        EXPECT_EQ(&UiLock::held(), hold);
    }
    EXPECT_EQ(get_current_context(), first);
    first.close();
    EXPECT_FALSE(UiLock::held_by_this_thread()) << "closing the first releases its hold";
    destroy_context(first);
    destroy_context(second);
}

TEST(ContextsTogether, CaptureFlagsStartTrueAndAnInvalidIdReadsFalse) {
    ContextId context = create_context();
    EXPECT_TRUE(context.captures_input());
    EXPECT_TRUE(context.captures_mouse());
    context.set_captures_input(false);
    EXPECT_FALSE(context.captures_input());
    EXPECT_TRUE(context.captures_mouse());
    destroy_context(context);
    // Reading a flag through a dead id gives false and setting one does nothing, while asking such
    // an id for its document ends the process.
    EXPECT_FALSE(context.captures_input());
    EXPECT_FALSE(context.captures_mouse());
    context.set_captures_mouse(true);
    EXPECT_FALSE(context.captures_mouse());
}

TEST(ContextsTogether, FormsOfCreationAndTheirDocuments) {
    ContextId fresh = create_context();
    uiengine::ElementDocument* document = fresh.get_document();
    EXPECT_EQ(document->GetTagName(), "body");
    EXPECT_NE(document->GetContext(), nullptr);
    EXPECT_EQ(document->GetSourceURL(), file::get_asset_path("").string());
    EXPECT_EQ(get_context_from_document(document), fresh);

    // Building a second context over the same document makes the document name the new context,
    // although the first one still returns it as its own.
    ContextId over = create_context(document);
    EXPECT_EQ(over.get_document(), document);
    EXPECT_EQ(get_context_from_document(document), over);

    // Without a document, or with a file that does not load, a context is
    // made over one shared empty document that names no context.
    ContextId bare = create_context(nullptr);
    ContextId unloaded = create_context(std::filesystem::path{"no-such-document.rml"});
    EXPECT_EQ(bare.get_document(), unloaded.get_document());
    EXPECT_EQ(bare.get_document()->GetTagName(), "");
    EXPECT_EQ(get_context_from_document(bare.get_document()), ContextId{});

    // Belongs to no context at all, so the lookup has to answer with the empty id.
    uiengine::ElementDocument stray(nullptr);
    EXPECT_EQ(get_context_from_document(&stray), ContextId{});
    for (ContextId id : {fresh, over, bare, unloaded}) {
        destroy_context(id);
    }
}

TEST_F(OpenContext, TheFocusedElementIsTheResourceWhoseIdMatchesTheEnginesFocus) {
    Probe* first = make_resource<Probe>(context, true, root());
    Probe* second = make_resource<Probe>(context, true, root());
    // Puts a resource that is not an element into the table the focused element is looked up in.
    context.create_style();
    EXPECT_EQ(context.get_focused_element(), nullptr);

    ASSERT_TRUE(second->engine()->Focus());
    EXPECT_EQ(context.get_focused_element(), second);
    ASSERT_TRUE(first->engine()->Focus());
    EXPECT_EQ(context.get_focused_element(), first);

    // An engine element that stands for no resource of the context.
    uiengine::Element* stray = context.get_document()->AppendChild(context.get_document()->CreateElement("div"), true);
    // The engine does have a focused element now, but its id matches no resource, and the answer
    // is null instead of an error.
    stray->SetId("stray");
    ASSERT_TRUE(stray->Focus());
    EXPECT_EQ(context.get_focused_element(), nullptr);
}

TEST_F(OpenContext, TheRootRecordsTheFocusedElementAtItsNextUpdate) {
    // Under the root's wrapper: a loose element, which may be destroyed by
    // its id alone.
    auto* wrapper = static_cast<Element*>(*root()->get_resource_id());
    Probe* probe = make_resource<Probe>(context, true, wrapper);
    auto* document = static_cast<Document*>(root());
    ASSERT_TRUE(probe->engine()->Focus());
    // Reporting only asks for a record, so two reports in a row are harmless and the last focused
    // element stays null until the root's update has run.
    document->report_focused_element();
    document->report_focused_element();
    EXPECT_EQ(context.get_last_focused_element(), nullptr);
    context.process_updates();
    EXPECT_EQ(context.get_last_focused_element(), probe);

    // A record never outlives its element, however the element goes.
    context.destroy_resource(probe->get_resource_id());
    EXPECT_EQ(context.get_last_focused_element(), nullptr);
}

TEST_F(OpenContext, TheAutofocusElementIsForgottenWhenItIsDestroyed) {
    Probe* probe = make_resource<Probe>(context, true, root());
    context.set_autofocus_element(probe);
    EXPECT_EQ(context.get_autofocus_element(), probe);
    // The probe is destroyed through its parent here, not by id, and the record must be cleared on
    // that path too.
    root()->clear_children();
    EXPECT_EQ(context.get_autofocus_element(), nullptr);
}

TEST_F(OpenContext, ChildrenOfTheRootsWrapperAreLooseElements) {
    std::vector<std::string> log;
    // The root's own id names a plain wrapper of the document.
    Element* root_wrapper = static_cast<Element*>(*context.get_root_element()->get_resource_id());
    ASSERT_NE(root_wrapper, root());
    ASSERT_TRUE(root_wrapper->is_element());
    // Boxes and probes write their names to the log as they are destroyed, so the log gives the
    // order of destruction.
    Box* first = make_resource<Box>(context, true, root_wrapper, "first", &log);
    make_resource<Probe>(context, true, first, "first's child", &log);
    make_resource<Box>(context, true, root_wrapper, "second", &log);
    Box* third = make_resource<Box>(context, true, root_wrapper, "third", &log);
    // Destroyed directly, it leaves the loose list too.
    context.destroy_resource(third->get_resource_id());
    EXPECT_EQ(log, (std::vector<std::string>{"third"}));
    // Destroys what is left in order of creation, each parent ahead of its children. A second
    // "third" in the log would mean the loose list had kept an element already destroyed.
    context.clear_children();
    EXPECT_EQ(log, (std::vector<std::string>{"third", "first", "first's child", "second"}));
}

TEST(ContextsTogether, DestroyingAContextDestroysTheTreeThenTheRestInSlotOrder) {
    std::vector<std::string> log;
    ContextId context = create_context();
    context.open();
    Element* root = context.get_root_element();
    make_resource<test::LoggedStyle>(context, false, "style 1", &log);
    Box* a = make_resource<Box>(context, true, root, "a", &log);
    make_resource<Probe>(context, true, a, "a.1", &log);
    make_resource<Probe>(context, true, nullptr, "detached", &log);
    make_resource<Probe>(context, true, root, "b", &log);
    make_resource<test::LoggedStyle>(context, false, "style 2", &log);
    context.close();
    // Fetched beforehand, because asking a destroyed context for its document ends the process.
    // The document itself outlives the context and can be checked afterwards.
    uiengine::ElementDocument* document = context.get_document();
    destroy_context(context);
    // The tree goes first: "a", its child, then "b". Of the rest, "style 1", "detached" and "style
    // 2" follow in the order they were created, although "b" was made between the last two.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a.1", "b", "style 1", "detached", "style 2"}));
    EXPECT_EQ(document->GetNumChildren(), 0);
    EXPECT_FALSE(context.captures_input());
}

// A swap under a hold exchanges the context open on the thread for another
// (or for none) and back, and the thread keeps the very hold it had: the
// test's own lock, or the one that opening a context without a hold took.
TEST(ContextsTogether, ASwapExchangesTheOpenContextAndKeepsTheThreadsHold) {
    ContextId caller = create_context();
    ContextId other = create_context();
    {
        // Taken before the context is opened, so the opening takes no hold of its own and closing
        // the context later leaves this lock in place.
        const UiLock lock;
        caller.open();
        {
            // The swap back happens in the destructor, so the block's end is what opens the
            // caller's context again.
            const HeldContextSwap swap{lock, other};
            EXPECT_EQ(get_current_context(), other);
            EXPECT_EQ(&UiLock::held(), &lock);
        }
        EXPECT_EQ(get_current_context(), caller);
        EXPECT_EQ(&UiLock::held(), &lock);
        {
            const HeldContextSwap swap{lock};
            EXPECT_FALSE(has_current_context());
        }
        EXPECT_EQ(get_current_context(), caller);
        caller.close();
        {
            // With nothing open beforehand there is nothing to restore, and the swap must not open
            // a context when it ends.
            const HeldContextSwap swap{lock};
            EXPECT_FALSE(has_current_context());
        }
        EXPECT_FALSE(has_current_context());
        EXPECT_TRUE(lock.owns());
        EXPECT_EQ(&UiLock::held(), &lock);
    }
    EXPECT_FALSE(UiLock::held_by_this_thread());

    // Now without a lock around it, so opening takes the hold, and the close at the end has to
    // release it.
    caller.open();
    const UiLock* const opening_hold = &UiLock::held();
    {
        const HeldContextSwap swap{*opening_hold, other};
        EXPECT_EQ(get_current_context(), other);
        EXPECT_EQ(&UiLock::held(), opening_hold);
    }
    EXPECT_EQ(get_current_context(), caller);
    EXPECT_EQ(&UiLock::held(), opening_hold);
    caller.close();
    EXPECT_FALSE(UiLock::held_by_this_thread()) << "closing the context released the hold its opening took";
    destroy_context(caller);
    destroy_context(other);
}

TEST(ContextsTogether, DestroyingAllContextsRestartsTheTable) {
    // Clears whatever earlier tests may have left, so that the first context lands in slot 0.
    destroy_all_contexts();
    std::vector<std::string> log;
    ContextId first = create_context();
    ContextId second = create_context();
    EXPECT_EQ(first.slot_id, 0u);
    second.open();
    // Gives the second context something to destroy, so the log proves that its resources go with
    // it.
    make_resource<Probe>(second, true, second.get_root_element(), "in second", &log);
    second.close();
    destroy_all_contexts();
    EXPECT_EQ(log, (std::vector<std::string>{"in second"}));
    EXPECT_FALSE(first.captures_input());
    EXPECT_FALSE(second.captures_input());
    // The table starts again from scratch: an old id names a new context.
    ContextId again = create_context();
    // Unlike a reused resource slot, the restarted table gives out the same ids again, so an id
    // kept across destroy_all_contexts may silently name a different context.
    EXPECT_EQ(again, first);
    destroy_all_contexts();
    // Repeated on an empty table, where it must do nothing.
    destroy_all_contexts();
}

} // namespace
} // namespace tolvakui
