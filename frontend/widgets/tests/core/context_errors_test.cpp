// Every misuse of contexts and resources that a caller can commit ends the
// process: the message box shows "Fatal error in mod - <message>." and the
// process exits with status 1 from context_error, without returning to the
// caller. One row per error code, each run in a child process.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "core_test_support.hpp"

namespace tolvakui {
namespace {

using test::make_resource;
using test::Probe;

// One row of the table. The label becomes the test's name, so two labels must still differ once
// everything but letters and digits has turned into underscores.
struct ErrorCase {
    const char* label;
    // Only the middle of the shown text: the test adds the "Fatal error in mod - " prefix and the
    // closing period, so neither belongs here.
    const char* message;
    std::function<void()> misuse;
};

// A context with one element and one style, opened.
struct Opened {
    // Leaves the context open when it returns, and there is no destructor to close it. A row that
    // needs a second context must therefore create it before an Opened, since create_context
    // itself ends the process while a context is open.
    Opened() {
        context = create_context();
        context.open();
        element = make_resource<Probe>(context, true, context.get_root_element());
        style = context.create_style();
    }
    ContextId context;
    Probe* element;
    Style* style;
};

// Returns an id whose context is already gone. It creates a context on the way, so it too must be
// called while none is open.
ContextId dead_context() {
    ContextId context = create_context();
    destroy_context(context);
    return context;
}

const ErrorCase error_cases[] = {
    {"open twice", "Attempted to open a UI context without closing another UI context",
     [] {
         // The constructor has already opened the context, so this is the second opening of the
         // same one.
         Opened o;
         o.context.open();
     }},
    {"open a second context", "Attempted to open a UI context without closing another UI context",
     [] {
         // Created first on purpose: creating it after Opened would end with the very same
         // message, and the row would pass without reaching open().
         ContextId other = create_context();
         Opened o;
         other.open();
     }},
    {"open a destroyed context", "Attempted to open an invalid UI context", [] { dead_context().open(); }},
    {"open none", "Attempted to open an invalid UI context", [] { ContextId{}.open(); }},
    {"close with none open", "Attempted to close a UI context without one being open",
     [] { create_context().close(); }},
    {"close another context", "Attempted to close a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.close();
     }},
    {"destroy a destroyed context", "Attempted to destroy an invalid UI element",
     [] { destroy_context(dead_context()); }},
    {"destroy a context while another is open", "Attempted to open a UI context without closing another UI context",
     [] {
         // The same trap as in the row that opens a second context: created later, this context
         // would raise the expected message from create_context instead of destroy_context.
         ContextId other = create_context();
         Opened o;
         destroy_context(other);
     }},
    {"create a context while another is open", "Attempted to open a UI context without closing another UI context",
     [] {
         Opened o;
         create_context();
     }},
    {"create a context from a file while another is open",
     "Attempted to open a UI context without closing another UI context",
     [] {
         Opened o;
         // A file that does not load is no error by itself, as the creation test in
         // context_test.cpp shows, so what ends the process here is the open context.
         create_context(std::filesystem::path{"no-such-document.rml"});
     }},
    {"current context with none open", "Attempted to get the current UI context with no UI context open",
     [] { get_current_context(); }},
    {"create a style with none open", "Attempted to create a UI resource with no open UI context",
     [] { create_context().create_style(); }},
    {"create an element with none open", "Attempted to create a UI resource with no open UI context",
     [] {
         // The context is opened to fetch the root and closed again before the probe is made, so
         // context and parent are both valid and only an open context is lacking.
         ContextId context = create_context();
         context.open();
         Element* root = context.get_root_element();
         context.close();
         make_resource<Probe>(context, true, root);
     }},
    {"reserve in another context",
     "Attempted to create a UI resource in a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.create_resource_impl(true);
     }},
    {"focused element of another context",
     "Attempted to create a UI resource in a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.get_focused_element();
     }},
    {"update with none open", "Attempted to update a UI element with no open UI context",
     [] {
         Opened o;
         // Closing destroys nothing: the element and its id can still be read, and the error comes
         // from the queueing call.
         o.context.close();
         o.context.queue_element_update(o.element->get_resource_id());
     }},
    {"update in another context", "Attempted to update a UI element in a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.queue_element_update(o.element->get_resource_id());
     }},
    {"update a destroyed element",
     "Attempted to update a UI element in a different UI context than the one that's open",
     [] {
         Opened o;
         // Copied before the destruction, because the element's pointer must not be used after it.
         // An id that no longer resolves is reported with the same message as an id used in
         // another context.
         const ResourceId id = o.element->get_resource_id();
         o.context.destroy_resource(id);
         o.context.queue_element_update(id);
     }},
    {"set text with none open", "Attempted to set the text of a UI element with no open UI context",
     [] {
         Opened o;
         o.context.close();
         o.context.queue_set_text(o.element, "text");
     }},
    {"set text in another context",
     "Attempted to set the text of a UI element in a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.queue_set_text(o.element->get_resource_id(), "text");
     }},
    {"resolve with none open", "Attempted to get a UI resource with no open UI context",
     [] {
         Opened o;
         o.context.close();
         *o.style->get_resource_id();
     }},
    {"resolve a destroyed style", "Failed to get a UI resource from the current open UI context",
     [] {
         Opened o;
         // The id is taken while the style still lives; the dereference below then works on the
         // copy alone.
         const ResourceId id = o.style->get_resource_id();
         o.context.destroy_resource(o.style);
         *id;
     }},
    {"resolve a destroyed element as an element", "Failed to get a UI resource from the current open UI context",
     [] {
         Opened o;
         const ResourceId id = o.element->get_resource_id();
         // Here the probe goes through its parent instead of by its own id, and the id must be
         // stale all the same.
         o.context.get_root_element()->clear_children();
         id.as_element();
     }},
    {"resolve a style as an element", "Failed to get a UI resource from the current open UI context",
     [] {
         Opened o;
         // The style is alive and its context open. The call fails because a style's id does not
         // carry the element tag.
         o.style->get_resource_id().as_element();
     }},
    {"resolve a style with the element tag forged", "Failed to get a UI resource from the current open UI context",
     [] {
         Opened o;
         // Bit 30 marks the ids of elements: a style id of 5 would become 1073741829, which looks
         // like an element's. The tag alone is not enough, since the rest of the key still has to
         // lead to an element.
         ResourceId{o.style->get_resource_id().slot_id | (1u << 30)}.as_element();
     }},
    {"resolve the root's untagged id as an element", "Failed to get a UI resource from the current open UI context",
     [] {
         Opened o;
         // The root's own id has no element tag, though dereferencing it with * gives an element,
         // which context_test.cpp relies on to reach the root's wrapper.
         o.context.get_root_element()->get_resource_id().as_element();
     }},
    {"resolve none", "Failed to get a UI resource from the current open UI context",
     [] {
         // A context is open, so the failure is due to the empty id and not to the lack of a
         // context.
         Opened o;
         *ResourceId{};
     }},
    {"destroy with none open", "Attempted to destroy a UI resource with no open UI context",
     [] {
         Opened o;
         o.context.close();
         o.context.destroy_resource(o.style->get_resource_id());
     }},
    {"clear children with none open", "Attempted to destroy a UI resource with no open UI context",
     [] { create_context().clear_children(); }},
    {"destroy in another context",
     "Attempted to destroy a UI resource in a different UI context than the one that's open",
     [] {
         ContextId other = create_context();
         Opened o;
         other.destroy_resource(o.style->get_resource_id());
     }},
    {"destroy twice", "Attempted to destroy a UI resource that doesn't exist in the current context",
     [] {
         Opened o;
         const ResourceId id = o.style->get_resource_id();
         o.context.destroy_resource(id);
         o.context.destroy_resource(id);
     }},
    {"destroy a reused slot's old id", "Attempted to destroy a UI resource that doesn't exist in the current context",
     [] {
         Opened o;
         const ResourceId id = o.style->get_resource_id();
         o.context.destroy_resource(id);
         // Freed indices are used again, oldest first, only while more than 64 wait. The destroyed
         // style leaves 1 waiting. Each of the next 64 passes takes a fresh index and frees it,
         // which makes 65, so the 65th pass gets the old index under a new key. With fewer passes
         // the old slot would merely be empty, as in the row before.
         for (int i = 0; i < 66; i++) {
             o.context.destroy_resource(o.context.create_style());
         }
         o.context.create_style();
         o.context.destroy_resource(id);
     }},
    {"document of a destroyed context", "Attempted to get the document of an invalid UI context",
     [] { dead_context().get_document(); }},
    {"root of a destroyed context", "Attempted to get the document of an invalid UI context",
     [] { dead_context().get_root_element(); }},
    {"last focus of a destroyed context", "Attempted to get the document of an invalid UI context",
     [] { dead_context().get_last_focused_element(); }},
    {"destroy an element through a destroyed context", "Attempted to get the document of an invalid UI context",
     [] {
         // The dead id has to exist before Opened, because dead_context creates a context.
         ContextId dead = dead_context();
         Opened o;
         // The cast picks the overload for element pointers, which asks for the context's document
         // first. Destroying by id through the wrong context gives a different message.
         dead.destroy_resource(static_cast<Element*>(o.element));
     }},
    {"autofocus of a destroyed context", "Attempted to get the autofocus element of an invalid UI context",
     [] { dead_context().get_autofocus_element(); }},
    {"set the autofocus of a destroyed context", "Attempted to set the autofocus element of an invalid UI context",
     [] { dead_context().set_autofocus_element(nullptr); }},
    {"process updates of a closed context", "Internal error in UI context", [] { create_context().process_updates(); }},
    {"process updates of another context", "Internal error in UI context",
     [] {
         ContextId other = create_context();
         Opened o;
         other.process_updates();
     }},
};

class ContextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ContextErrors, EndTheProcessThroughTheMessageBoxWithStatusOne) {
    const ErrorCase& c = GetParam();
    // The misuse runs in a child process, so neither the exit nor the contexts it leaves open
    // reach the rows that follow. A misuse that wrongly returned would end the child with status 0
    // and fail the status check below.
    const test::ChildResult result = test::run_in_child(c.misuse);
    const std::string text = std::string("Fatal error in mod - ") + c.message + ".";
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    // Compared whole, so a second box or any other output fails the row. The error stream is only
    // searched, since it may hold more than this text.
    EXPECT_EQ(result.out, "BOX " + text + "\n");
    EXPECT_NE(result.err.find(text + "\n"), std::string::npos) << result.err;
    // The text stops before the file name, so moving context_error does not break the rows.
    EXPECT_NE(result.err.find("Exiting with exit status '1'. Function context_error, at file "), std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(EveryReachableCode, ContextErrors, ::testing::ValuesIn(error_cases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; p++) {
                                 // gtest accepts only letters, digits and underscores here:
                                 // "resolve the root's untagged id" becomes
                                 // "resolve_the_root_s_untagged_id". The cast is needed because
                                 // isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The child of the row above ends by the error; a body that misuses nothing
// ends normally, so the rows do not pass by ending for another reason.
TEST(ContextErrorsChild, ACorrectBodyEndsWithStatusZeroAndNoBox) {
    const test::ChildResult result = test::run_in_child([] {
        Opened o;
        // Has to come before close(): processing the updates of a closed context is itself one of
        // the errors above.
        o.context.process_updates();
        o.context.close();
        destroy_context(o.context);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace tolvakui
