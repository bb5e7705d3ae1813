// Every way a mod can misuse the UI exports ends the process: the message
// box's "[ERROR] Fatal error in mod - ..." line on standard output, the exit
// line naming the function on standard error, exit status 1. One row per
// message of the exports, per context error a mod can cause, and per guest
// address or size outside guest memory; each row in a child process.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_test_support.hpp"
#include "guest_ui.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

namespace tolvakui::test {
namespace {

// The rows call these helpers from inside the child process, so the handles stored here and the
// guest memory written by one row do not reach the next.
class FatalExports : public GuestUi {
public:
    // A context with one element and one style, open.
    void open_one() {
        // The order matters: creating an element or a style in a context that is not open is
        // itself a fatal error, which would hide the misuse a row is about.
        context = ucall("tolvakui_create_context");
        call("tolvakui_open_context", {context});
        element = ucall("tolvakui_create_element", {context, root});
        style = ucall("tolvakui_create_style", {context});
    }

    // Zero until open_one has run, so a row that uses them must call it first.
    std::uint32_t context = 0, element = 0, style = 0;
};

// One misuse and the two pieces of output it must leave. The misuse gets the fixture as a
// parameter because the table is built outside any test.
struct FatalRow {
    const char* label;
    std::function<void(FatalExports&)> misuse;
    // Must be the whole text up to the line's end, since the test looks for it with a newline
    // behind it.
    const char* message;  // after "Fatal error in mod - "
    // The export's name for its own messages and for window errors, but context_error for the
    // toolkit's errors and release_texture for a destroyed texture.
    const char* function; // in the exit line
};

const char* const nav_no_context = "attempted to set element navigation with no active context";
const char* const nav_not_element = "attempted to set navigation on non-element or element not found in context";
const char* const resource_not_found = "Failed to get a UI resource from the current open UI context.";

const FatalRow rows[] = {
    // The exports' own messages.
    {"set_nav with no context",
     [](FatalExports& t) {
         // Resolving the root with no context open would give the toolkit's context error. The
         // message expected here shows that the export looks for an open context before it
         // resolves any handle.
         t.call("tolvakui_set_nav", {root, 0, root});
     },
     nav_no_context, "tolvakui_set_nav"},
    {"set_nav_auto with no context",
     [](FatalExports& t) {
         // The handle 5 is never looked up, because the missing context is reported first.
         t.call("tolvakui_set_nav_auto", {5, 0});
     },
     nav_no_context, "tolvakui_set_nav_auto"},
    {"set_nav_none with no context",
     [](FatalExports& t) {
         // Two things are wrong here, the handle and the context, and the context's message wins.
         t.call("tolvakui_set_nav_none", {none, 0});
     },
     nav_no_context, "tolvakui_set_nav_none"},
    {"set_nav on none",
     [](FatalExports& t) {
         t.open_one();
         // The target is a valid element, so only the missing source can cause the message.
         t.call("tolvakui_set_nav", {none, 0, t.element});
     },
     nav_not_element, "tolvakui_set_nav"},
    {"set_nav_auto on a style",
     [](FatalExports& t) {
         t.open_one();
         // The style is a live resource of the open context: the lookup finds it and the element
         // check turns it down.
         t.call("tolvakui_set_nav_auto", {t.style, 1});
     },
     nav_not_element, "tolvakui_set_nav_auto"},
    {"set_nav_none on none",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_set_nav_none", {none, 1});
     },
     nav_not_element, "tolvakui_set_nav_none"},
    {"set_nav to a style",
     [](FatalExports& t) {
         t.open_one();
         // Here the source is valid and the target is the style, which has a message of its own.
         t.call("tolvakui_set_nav", {t.element, 2, t.style});
     },
     "attempted to set element navigation to non-element or target element not found in context", "tolvakui_set_nav"},
    {"get_input_value_u32 of none",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_get_input_value_u32", {none});
     },
     "attempted to get value of non-element or element not found in context", "tolvakui_get_input_value_u32"},
    {"get_input_value_float of a style",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_get_input_value_float", {t.style});
     },
     "attempted to get value of non-element or element not found in context", "tolvakui_get_input_value_float"},
    {"set_input_value_u32 of a style",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_set_input_value_u32", {t.style, 1});
     },
     "attempted to set value of non-element or element not found in context", "tolvakui_set_input_value_u32"},
    {"set_input_value_float of none",
     [](FatalExports& t) {
         t.open_one();
         // The float travels as its raw bits in an integer register, 0x3F800000 for 1.0.
         t.call("tolvakui_set_input_value_float", {none, bits(1.0f)});
     },
     "attempted to set value of non-element or element not found in context", "tolvakui_set_input_value_float"},
    {"get_input_text of none",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_get_input_text", {none});
     },
     "attempted to get input text of non-element or element not found in context", "tolvakui_get_input_text"},
    {"set_text of a style",
     [](FatalExports& t) {
         t.open_one();
         // The string is a good one in guest memory, which leaves the handle as the only mistake.
         t.call("tolvakui_set_text", {t.style, t.guest_string("x")});
     },
     "attempted to set text of non-element or element not found in context", "tolvakui_set_text"},
    {"set_input_text of none",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_set_input_text", {none, t.guest_string("x")});
     },
     "attempted to set input text of non-element or element not found in context", "tolvakui_set_input_text"},
    {"register_callback with no context",
     [](FatalExports& t) {
         // The function address is just a value here: registration fails before anything could
         // call it.
         t.call("tolvakui_register_callback", {root, 0x80001000u, 0});
     },
     "attempted to register callback with no active context", "tolvakui_register_callback"},
    {"register_callback on a style",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_register_callback", {t.style, 0x80001000u, 0});
     },
     "attempted to register callback on non-element or element not found in context", "tolvakui_register_callback"},
    {"destroy_element from none",
     [](FatalExports& t) {
         t.open_one();
         // The parent is the first argument and the child the second, so it is the parent that is
         // missing.
         t.call("tolvakui_destroy_element", {none, t.element});
     },
     "attempted to remove child from non-element or element not found in context", "tolvakui_destroy_element"},
    {"destroy_element of a child of another parent",
     [](FatalExports& t) {
         t.open_one();
         // Both parents are elements under the root and the child belongs to the second one. Every
         // handle resolves to an element, so only the check of the child's parent can fail.
         const std::uint32_t other = t.ucall("tolvakui_create_element", {t.context, root});
         const std::uint32_t child = t.ucall("tolvakui_create_element", {t.context, other});
         t.call("tolvakui_destroy_element", {t.element, child});
     },
     "attempted to remove child from wrong parent", "tolvakui_destroy_element"},
    {"destroy_texture twice",
     [](FatalExports& t) {
         // A size of 0 passes the window check as an empty range, and the id is live all the same.
         // The first destroy erases it from the live set, so the second finds nothing to erase.
         const std::uint32_t id = t.ucall("tolvakui_create_texture_image_bytes", {guest_scratch, 0});
         t.call("tolvakui_destroy_texture", {id});
         t.call("tolvakui_destroy_texture", {id});
     },
     "attempted to destroy texture that doesn't exist!", "release_texture"},
    {"destroy_texture of an id never made", [](FatalExports& t) { t.call("tolvakui_destroy_texture", {0xFFFFFF00u}); },
     "attempted to destroy texture that doesn't exist!", "release_texture"},
    {"set_imageview_texture on a style",
     [](FatalExports& t) {
         t.open_one();
         // Texture 0 need not exist, as the element check comes before the name is used.
         t.call("tolvakui_set_imageview_texture", {t.style, 0});
     },
     "attempted to set texture of non-element", "tolvakui_set_imageview_texture"},

    // The delivery of mod callbacks.
    {"running the callbacks with a context open",
     [](FatalExports& t) {
         // The context stays open on purpose. Delivering the queued event has to open the
         // callback's context, which is then a second open one.
         t.open_one();
         queue_ui_callback(ResourceId{t.element}, Event{EventType::Click, EventClick{}},
                           UICallback{ContextId{t.context}, 0x80001000u, 0});
         tolvak_run_ui_callbacks(t.rdram, &t.ctx);
     },
     "Attempted to open a UI context without closing another UI context.", "context_error"},
    {"a record outside guest memory",
     [](FatalExports& t) {
         t.open_one();
         queue_ui_callback(ResourceId{t.element}, Event{EventType::Click, EventClick{}},
                           UICallback{ContextId{t.context}, 0x80001000u, 0});
         // Without this close the row would end with the error of the row above, before the record
         // is written.
         t.call("tolvakui_close_context", {t.context});
         // The stack pointer moves last, after the setup calls. The message expects the 16-byte
         // record right at this address, the first one past guest memory.
         t.ctx.r29 = tolvak::sign_extend(0xA0000000u);
         tolvak_run_ui_callbacks(t.rdram, &t.ctx);
     },
     "tolvak_run_ui_callbacks was given 0x10 bytes at 0xA0000000, outside guest memory", "tolvak_run_ui_callbacks"},

    // The toolkit's context errors.
    {"an element handle with no context", [](FatalExports& t) { t.call("tolvakui_set_width_auto", {5}); },
     "Attempted to get a UI resource with no open UI context.", "context_error"},
    {"the root with no context",
     [](FatalExports& t) {
         // The root goes through the current context rather than a resource lookup, hence a
         // different message from the numeric handle above.
         t.call("tolvakui_set_opacity", {root, 0});
     },
     "Attempted to get the current UI context with no UI context open.", "context_error"},
    {"an id of another context",
     [](FatalExports& t) {
         t.open_one();
         // Closed first, because opening the other context while this one is open would be fatal
         // by itself. The element's id is then looked up in a context that did not create it.
         t.call("tolvakui_close_context", {t.context});
         const std::uint32_t other = t.ucall("tolvakui_create_context");
         t.call("tolvakui_open_context", {other});
         t.call("tolvakui_set_width", {t.element, 0, 0});
     },
     resource_not_found, "context_error"},
    {"creating in a context that is not open",
     [](FatalExports& t) {
         const std::uint32_t other = t.ucall("tolvakui_create_context");
         t.open_one();
         // With none as the parent there is no handle to look up, so the mismatch of the contexts
         // is what fails.
         t.call("tolvakui_create_element", {other, none});
     },
     "Attempted to create a UI resource in a different UI context than the one that's open.", "context_error"},
    {"a second open context",
     [](FatalExports& t) {
         const std::uint32_t other = t.ucall("tolvakui_create_context");
         t.open_one();
         t.call("tolvakui_open_context", {other});
     },
     "Attempted to open a UI context without closing another UI context.", "context_error"},
    {"closing a context that is not open",
     [](FatalExports& t) {
         const std::uint32_t other = t.ucall("tolvakui_create_context");
         t.open_one();
         // The other context exists but was never opened, so the close names the wrong one.
         t.call("tolvakui_close_context", {other});
     },
     "Attempted to close a different UI context than the one that's open.", "context_error"},
    {"a root parent of an invalid context",
     [](FatalExports& t) {
         t.open_one();
         // The root parent is taken from the context in the first argument. The valid context that
         // is open does not help, and the error is about the invalid one.
         t.call("tolvakui_create_label", {0x3FF00001u, root, t.guest_string("x"), 0});
     },
     "Attempted to get the document of an invalid UI context.", "context_error"},
    // A setter given none reaches nothing.
    {"a setter on none",
     [](FatalExports& t) {
         t.open_one();
         // The handle -1 resolves to null without a lookup, and resolve_target turns that into the
         // same error as a failed lookup.
         t.call("tolvakui_set_width", {none, bits(1.0f), 0});
     },
     resource_not_found, "context_error"},
    {"a colour setter on none",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_set_color", {none, t.guest_bytes(std::vector<std::uint8_t>{1, 2, 3, 4})});
     },
     resource_not_found, "context_error"},

    // Guest addresses and sizes outside guest memory.
    {"a string past guest memory",
     [](FatalExports& t) {
         t.open_one();
         // The size in the message is 1 because only a string's first byte is checked before the
         // read.
         t.call("tolvakui_set_text", {t.element, 0xA0000000u});
     },
     "tolvakui_set_text was given 0x1 bytes at 0xA0000000, outside guest memory", "tolvakui_set_text"},
    {"a string below guest memory",
     [](FatalExports& t) {
         t.open_one();
         t.call("tolvakui_create_button", {t.context, root, 0x00001000u, 0});
     },
     "tolvakui_create_button was given 0x1 bytes at 0x00001000, outside guest memory", "tolvakui_create_button"},
    {"a colour across the end of guest memory",
     [](FatalExports& t) {
         t.open_one();
         // The first two bytes, at 0x9FFFFFFE and 0x9FFFFFFF, are still inside and the other two
         // are not. A check of the start address alone would let this through.
         t.call("tolvakui_set_border_color", {t.element, 0x9FFFFFFEu});
     },
     "tolvakui_set_border_color was given 0x4 bytes at 0x9FFFFFFE, outside guest memory", "tolvakui_set_border_color"},
    {"an option array past guest memory",
     [](FatalExports& t) {
         t.open_one();
         // 0x40000000 options of 4 bytes each make 0x100000000 bytes, which is 0 in 32 bits and
         // would pass as an empty range. The message shows the size kept in 64 bits.
         t.call("tolvakui_create_labelradio", {t.context, root, 0x9FFFFFF0u, 0x40000000u});
     },
     "tolvakui_create_labelradio was given 0x100000000 bytes at 0x9FFFFFF0, outside guest memory",
     "tolvakui_create_labelradio"},
    {"stack arguments past guest memory",
     [](FatalExports& t) {
         t.open_one();
         // The first stack argument is read at sp+16, here 0x9FFFFFF0 + 0x10 = 0xA0000000. The
         // four arguments passed below fit in registers, so the test itself writes nothing to the
         // stack.
         t.ctx.r29 = tolvak::sign_extend(0x9FFFFFF0u);
         t.call("tolvakui_create_slider", {t.context, root, 0, 0});
     },
     "tolvakui_create_slider was given 0x4 bytes at 0xA0000000, outside guest memory", "tolvakui_create_slider"},
    // 65536 x 65536 x 4 is 0 in 32 bits.
    {"pixels whose size wraps in 32 bits",
     [](FatalExports& t) {
         // The address is valid, so the size alone must fail. A product wrapped to 0 would pass
         // the window check and queue an image with no pixels behind its width and height.
         t.call("tolvakui_create_texture_rgba32", {guest_scratch, 0x10000u, 0x10000u});
     },
     "tolvakui_create_texture_rgba32 was given 0x400000000 bytes at 0x80010000, outside guest memory",
     "tolvakui_create_texture_rgba32"},
    {"file bytes past guest memory",
     [](FatalExports& t) {
         // 0x100 bytes from here would end exactly at the end of guest memory, so this is one byte
         // too many.
         t.call("tolvakui_create_texture_image_bytes", {0x9FFFFF00u, 0x101u});
     },
     "tolvakui_create_texture_image_bytes was given 0x101 bytes at 0x9FFFFF00, outside guest memory",
     "tolvakui_create_texture_image_bytes"},
};

// Runs the whole table in one test. The checks are EXPECT ones, so a failing row does not keep the
// later rows from running.
TEST_F(FatalExports, EachMisuseEndsTheProcessWithItsMessage) {
    for (const FatalRow& row : rows) {
        // Adds the row's label to each failure, as the checks below are shared by all rows.
        SCOPED_TRACE(row.label);
        const ChildResult result = run_in_child([&] {
            // Installed in the child, ahead of the misuse, because the [ERROR] line on standard
            // output comes from this message box.
            kavrun::error_handling::set_callbacks({tolvakui::message_box});
            row.misuse(*this);
        });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1);
        // The newline closes the match, so a message that merely begins with the expected text
        // does not count.
        const std::string line = std::string("[ERROR] Fatal error in mod - ") + row.message + "\n";
        EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
        // The comma after the name keeps tolvakui_set_nav from matching tolvakui_set_nav_auto. The
        // text stops before the path and line, which change with the sources.
        const std::string exit_line =
            std::string("Exiting with exit status '1'. Function ") + row.function + ", at file ";
        EXPECT_NE(result.err.find(exit_line), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace tolvakui::test
