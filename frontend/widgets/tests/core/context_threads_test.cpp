// Threads that open contexts at once: each opening holds the DOM mutex
// until it closes, so each thread's work on its element trees is whole,
// while a third thread reads what needs only the table's mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui {
namespace {

using test::engine_text;
using test::make_resource;
using test::Probe;

// Even rounds use the thread's own context and odd ones the shared one, so the last round, 299,
// ends both workers on the same context. A round clears what it built before it closes, so the
// next opening finds an empty root.
TEST(ContextThreads, OpenCreateUpdateAndDestroyFromTwoThreads) {
    constexpr int rounds = 300;
    ContextId shared = create_context();
    ContextId own[2] = {create_context(), create_context()};
    std::atomic<bool> workers_done{false};
    // Plain arrays are enough: each worker writes only the slot of its own index, and the main
    // thread reads them after the joins.
    int updates[2] = {0, 0};
    std::string texts[2];

    auto work = [&](int which) {
        for (int round = 0; round < rounds; round++) {
            // Alternate between the thread's own context and the shared one.
            ContextId context = round % 2 == 0 ? own[which] : shared;
            context.open();
            Probe* probe = make_resource<Probe>(context, true, context.get_root_element());
            Style* style = context.create_style();
            style->set_width(static_cast<float>(round), Unit::Px);
            probe->set_width(static_cast<float>(round), Unit::Dp);
            context.queue_set_text(probe, "round " + std::to_string(round));
            context.process_updates();
            // The context owns the probe, so its count and text have to be read before the root's
            // children are cleared.
            updates[which] += probe->updates;
            texts[which] = engine_text(probe->engine());
            context.destroy_resource(style);
            context.get_root_element()->clear_children();
            context.set_captures_mouse(round % 3 == 0);
            context.close();
        }
    };
    std::thread reader([&] {
        while (!workers_done.load()) {
            for (ContextId context : {shared, own[0], own[1]}) {
                (void)context.captures_input();
                (void)context.captures_mouse();
                (void)get_context_from_document(nullptr);
            }
        }
    });
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    // Set after the workers' joins so that the reader overlaps their whole run, and before its own
    // join, which would otherwise never return.
    workers_done = true;
    reader.join();

    // Each round makes a fresh probe and processes updates once, so a lost or a doubled update
    // would show in the sum.
    EXPECT_EQ(updates[0], rounds);
    EXPECT_EQ(updates[1], rounds);
    EXPECT_EQ(texts[0], "round " + std::to_string(rounds - 1));
    EXPECT_EQ(texts[1], "round " + std::to_string(rounds - 1));
    for (ContextId context : {shared, own[0], own[1]}) {
        EXPECT_EQ(context.get_document()->GetNumChildren(), 0);
        destroy_context(context);
    }
}

// The probe is still under the root when its context is destroyed, so destroy_context has a live
// element to deal with.
TEST(ContextThreads, ContextsAreCreatedAndDestroyedFromTwoThreads) {
    auto work = [] {
        for (int round = 0; round < 100; round++) {
            ContextId context = create_context();
            context.open();
            make_resource<Probe>(context, true, context.get_root_element());
            context.process_updates();
            context.close();
            destroy_context(context);
            // The id is stale by now; a query through it must still answer, with false.
            EXPECT_FALSE(context.captures_input());
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
}

} // namespace
} // namespace tolvakui
