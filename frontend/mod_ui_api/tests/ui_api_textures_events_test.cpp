// Mod textures and the mod callback queue. Textures: ids from 0 in creation
// order, distinct across threads, their bytes queued for the UI exactly as
// the guest holds them, image views showing them by name. Callbacks: each
// queued event delivered to the mod function on the guest thread with its
// 16-byte record, its context open and the stack pointer restored; events
// mods are not given never reach them; the queue's cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.hpp"
#include "guest_ui.hpp"
#include "image_log.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

namespace tolvakui::test {
namespace {

// The UI state's backend replaced by a recorder while it lives.
struct RecordingInstalled {
    RecordingInstalled() {
        const tolvakui::UiLock lock;
        // Swaps the recorder in under the UI lock and keeps the old backend. The log is declared
        // first, so it is fully built before the recorder receives a reference to it.
        previous =
            std::exchange(tolvakui::ui_runtime().ui_state->render_interface, std::make_unique<LoggingBackend>(log));
    }
    ~RecordingInstalled() {
        const tolvakui::UiLock lock;
        // The assignment destroys the recorder while the log is still alive and puts the old
        // backend back, even when a failed ASSERT leaves the test early.
        tolvakui::ui_runtime().ui_state->render_interface = std::move(previous);
    }
    ImageLog log; // outlives the recorder, which the destructor's body ends
    std::unique_ptr<UiRenderBackend> previous;
};

// Converts to the element type of the recorded bytes, so the vectors can be compared directly.
std::vector<char> as_chars(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The only test of this program that creates textures in its own process,
// so the ids start at 0.
TEST_F(GuestUi, TexturesGetIdsFromZeroAndTheirBytesAreQueuedAsTheGuestHoldsThem) {
    RecordingInstalled installed;
    // 2 x 3 pixels of 4 bytes each make 24 bytes. Width and height differ, so exchanging them
    // would show in the record.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 255,
                                              1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
    const std::uint32_t first = ucall("tolvakui_create_texture_rgba32", {guest_bytes(pixels), 2, 3});
    // Seven bytes are no complete image; they only have to arrive in the queue unchanged, marked
    // as a file and not as raw pixels.
    const std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', 13, 10, 26};
    const std::uint32_t second = ucall("tolvakui_create_texture_image_bytes", {guest_bytes(file), 7});
    const std::uint32_t empty = ucall("tolvakui_create_texture_rgba32", {0, 0, 0});
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(empty, 2u) << "a 0 x 0 texture gets an id too";
    {
        // The block holds the log's mutex just for these checks and releases it before the worker
        // threads start creating textures.
        std::lock_guard lock{installed.log.mutex};
        const std::vector<QueuedImage>& images = installed.log.images;
        // ASSERT, because the lines below index the first three entries.
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[0].name, "?/mod_api/0");
        EXPECT_EQ(images[0].bytes, as_chars(pixels));
        EXPECT_EQ(images[0].width, 2u);
        EXPECT_EQ(images[0].height, 3u);
        EXPECT_FALSE(images[0].file);
        EXPECT_EQ(images[1].name, "?/mod_api/1");
        EXPECT_EQ(images[1].bytes, as_chars(file));
        EXPECT_TRUE(images[1].file);
        EXPECT_EQ(images[2].name, "?/mod_api/2");
        EXPECT_TRUE(images[2].bytes.empty());
    }

    // Guest threads at once, each with its own registers.
    constexpr int threads = 4, per_thread = 50;
    // One list per thread, all made before the threads start, so each worker appends to its own
    // list and no lock is needed.
    std::vector<std::vector<std::uint32_t>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it; the rest is captured by reference
        // and stays alive until the joins below.
        workers.emplace_back([&, t] {
            // The fixture's calls go through its shared register context, so each worker sets up
            // its own: the pixel address in r4, then width 1 and height 1. Only the guest memory
            // is shared.
            tolvak_context guest{};
            guest.r4 = tolvak::sign_extend(guest_scratch);
            guest.r5 = 1;
            guest.r6 = 1;
            const tolvak_func_t create = tolvak::overlays::get_base_export("tolvakui_create_texture_rgba32");
            for (int k = 0; k < per_thread; ++k) {
                create(rdram, &guest);
                ids[t].push_back(static_cast<std::uint32_t>(guest.r2));
            }
        });
    }
    // The joins must come before the ids are read, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::set<std::uint32_t> distinct;
    for (const auto& list : ids) {
        distinct.insert(list.begin(), list.end());
    }
    // 4 * 50 = 200 distinct ids. With the smallest at 3 and the largest at 202, no number in
    // between can be missing.
    ASSERT_EQ(distinct.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(*distinct.begin(), 3u);
    EXPECT_EQ(*distinct.rbegin(), 3u + threads * per_thread - 1);

    // A destroyed id is not handed out again.
    call("tolvakui_destroy_texture", {1});
    // The next number after 202 is 203, although id 1 was just destroyed. A length of 0 is
    // accepted here too.
    EXPECT_EQ(ucall("tolvakui_create_texture_image_bytes", {guest_scratch, 0}), 3u + threads * per_thread);

    // Image views show a texture by its name; the id is not checked.
    const std::uint32_t context = ucall("tolvakui_create_context");
    call("tolvakui_open_context", {context});
    const std::uint32_t view = ucall("tolvakui_create_imageview", {context, root, 0});
    Element* image = ResourceId{view}.as_element();
    EXPECT_EQ(image->get_type_name(), "ImageView");
    EXPECT_EQ(image->get_parent(), ContextId{context}.get_root_element());
    EXPECT_EQ(image->get_base()->GetAttribute<std::string>("src", ""), "?/mod_api/0");
    call("tolvakui_set_imageview_texture", {view, 12345});
    // No texture with this number was created, yet the source name is formed from it all the same.
    EXPECT_EQ(image->get_base()->GetAttribute<std::string>("src", ""), "?/mod_api/12345");
    // This test uses the plain GuestUi fixture and closes the context it opened itself.
    call("tolvakui_close_context", {context});
}

// --- Callbacks ------------------------------------------------------------------------------

// What one mod function saw at one call.
struct Delivery {
    // record is a guest address whose contents are replaced by the next event, so words keeps a
    // copy taken during the call.
    std::uint32_t function, resource, record, userdata, sp;
    std::uint32_t words[4];
    bool context_open;
    std::uint32_t open_context;
};
// The mod functions are plain function pointers and cannot carry a fixture, so they write through
// this pointer, which SetUp aims at the current test's list.
std::vector<Delivery>* deliveries = nullptr;

// The address is a template argument, so one body yields separate functions that each report which
// registration was called. The arguments arrive as resource in r4, record address in r5 and user
// data in r6, with the stack pointer in r29.
template <std::uint32_t Address>
void mod_function(std::uint8_t* rdram, tolvak_context* ctx) {
    Delivery d{Address,
               static_cast<std::uint32_t>(ctx->r4),
               static_cast<std::uint32_t>(ctx->r5),
               static_cast<std::uint32_t>(ctx->r6),
               static_cast<std::uint32_t>(ctx->r29),
               {},
               has_current_context(),
               has_current_context() ? get_current_context().slot_id : no_slot_id};
    for (std::uint32_t k = 0; k < 4; ++k) {
        d.words[k] = tolvak::read_u32(rdram, d.record + 4 * k);
    }
    deliveries->push_back(d);
}

// Used only as lookup keys for the registered functions, so they need to be distinct; no guest
// code has to lie there.
constexpr std::uint32_t first_function = 0x80001000u, second_function = 0x80001100u;

class Callbacks : public GuestUi {
public:
    void SetUp() override {
        GuestUi::SetUp();
        tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(first_function), mod_function<first_function>);
        tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(second_function),
                                              mod_function<second_function>);
        deliveries = &seen;
        context = ucall("tolvakui_create_context");
        call("tolvakui_open_context", {context});
        element = ucall("tolvakui_create_element", {context, root});
        // Both callbacks sit on one element, and the order of these two lines is the delivery
        // order the tests expect. The first user data has its top bits set, to show that all 32
        // bits arrive.
        call("tolvakui_register_callback", {element, first_function, 0xFFFFFFF0u});
        call("tolvakui_register_callback", {element, second_function, 7});
    }
    // The try form is needed because run_callbacks leaves no context open.
    void TearDown() override { try_close_current_context(); }

    // The element handles the event, as the UI thread does with its context
    // open.
    void event(const Event& e) {
        ContextId{context}.open_if_not_already();
        // Handling an event only queues records for the mod; the functions are called later, in
        // run_callbacks.
        ResourceId{element}.as_element()->handle_event(e);
    }
    // The guest's call of the delivery, with no context open.
    void run_callbacks() {
        // event() leaves the context open, so it is closed here; the delivery has to open the
        // right context itself and close it again.
        try_close_current_context();
        // Starts each run from the same stack pointer, so the record address and the callback's
        // own stack pointer can be compared with fixed values.
        ctx.r29 = tolvak::sign_extend(guest_stack);
        tolvak_run_ui_callbacks(rdram, &ctx);
        EXPECT_EQ(ctx.r29, tolvak::sign_extend(guest_stack)) << "sp restored";
        EXPECT_FALSE(has_current_context());
    }

    std::vector<Delivery> seen;
    std::uint32_t context = 0, element = 0;
};

TEST_F(Callbacks, EachEventIsDeliveredToEveryCallbackInOrderWithItsRecord) {
    // words is the expected 16-byte record: the event's number first, then its fields, with floats
    // as raw bits and unused words 0. The end of a drag at (3, 4.25) gives 5, the two coordinates
    // and phase 3.
    const struct {
        const char* label;
        Event event;
        std::uint32_t words[4];
    } rows[] = {
        {"click", {EventType::Click, EventClick{1.5f, -2.0f}}, {1, bits(1.5f), bits(-2.0f), 0}},
        {"focus gained", {EventType::Focus, EventFocus{true}}, {2, 1, 0, 0}},
        {"focus lost", {EventType::Focus, EventFocus{false}}, {2, 0, 0, 0}},
        {"hover", {EventType::Hover, EventHover{true}}, {3, 1, 0, 0}},
        {"disabled", {EventType::Enable, EventEnable{false}}, {4, 0, 0, 0}},
        {"drag", {EventType::Drag, EventDrag{3.0f, 4.25f, DragPhase::End}}, {5, bits(3.0f), bits(4.25f), 3}},
        {"update", {EventType::Update, std::monostate{}}, {7, 0, 0, 0}},
        {"menu action", {EventType::MenuAction, EventMenuAction{MenuAction::Toggle}}, {10, 4, 0, 0}},
    };
    for (const auto& row : rows) {
        event(row.event);
        // Events that mods are not given, between the others.
        event({EventType::Text, EventText{"typed"}});
        event({EventType::Navigate, EventNavigate{NavDirection::Down}});
        event({EventType::MouseButton, EventMouseButton{1, 2, MouseButton::Left, true}});
    }
    // The record's area holds something else before.
    for (std::uint32_t k = 0; k < 4; ++k) {
        // The pattern makes unwritten words visible: a record expected to end in zeros fails if
        // the delivery fills only the words its event uses.
        tolvak::write_u32(rdram, guest_stack + 4 * k, 0xAAAAAAAAu);
    }
    run_callbacks();
    // Eight events for two callbacks make 16 deliveries; any of the three other events sent after
    // each row would raise the count.
    ASSERT_EQ(seen.size(), 2 * std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        for (std::size_t c = 0; c < 2; ++c) {
            // All callbacks of one event run before the next event, so row 3 (hover) fills entries
            // 6 and 7.
            const Delivery& d = seen[2 * i + c];
            EXPECT_EQ(d.function, c == 0 ? first_function : second_function) << "registration order";
            EXPECT_EQ(d.userdata, c == 0 ? 0xFFFFFFF0u : 7u);
            EXPECT_EQ(d.resource, element);
            EXPECT_EQ(d.record, guest_stack) << "the 16 bytes above the caller's sp";
            EXPECT_EQ(d.sp, guest_stack - 16) << "an argument save area of the callback's own";
            EXPECT_TRUE(d.context_open);
            EXPECT_EQ(d.open_context, context);
            // Copied into vectors so that the contents are compared and printed, not the array
            // addresses.
            EXPECT_EQ(std::vector<std::uint32_t>(d.words, d.words + 4),
                      std::vector<std::uint32_t>(rows[i].words, rows[i].words + 4));
        }
    }
}

TEST_F(Callbacks, AnEmptyQueueCallsNothingAndRestoresTheStack) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        tolvak::write_u32(rdram, guest_stack + 4 * k, 0xAAAAAAAAu);
    }
    run_callbacks();
    EXPECT_TRUE(seen.empty());
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(tolvak::read_u32(rdram, guest_stack + 4 * k), 0xAAAAAAAAu) << "record untouched";
    }
    // Events queued while the queue runs (a callback's own) run in the same
    // call.
    event({EventType::Update, std::monostate{}});
    run_callbacks();
    // One event with two registered callbacks gives two deliveries.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Callbacks, PastTheCapNewRecordsAreDroppedWithOneLinePerOverflow) {
    // Built by hand and queued directly, so each call adds a single record and the two callbacks
    // registered in SetUp take no part.
    const UICallback callback{ContextId{context}, first_function, 1};
    const Event update{EventType::Update, std::monostate{}};
    ::testing::internal::CaptureStdout();
    // Ten records more than the queue holds; the ten drops together must print just one line.
    for (std::size_t k = 0; k < api::mod_callback_queue_cap + 10; ++k) {
        queue_ui_callback(ResourceId{element}, update, callback);
    }
    // Ends the capture, which has to happen before the next one can begin.
    const std::string first_overflow = ::testing::internal::GetCapturedStdout();
    run_callbacks();
    EXPECT_EQ(seen.size(), api::mod_callback_queue_cap);
    ::testing::internal::CaptureStdout();
    // The run in between emptied the queue, so it takes a full load again, and a single extra
    // record is enough to bring the message back.
    for (std::size_t k = 0; k < api::mod_callback_queue_cap + 1; ++k) {
        queue_ui_callback(ResourceId{element}, update, callback);
    }
    const std::string second_overflow = ::testing::internal::GetCapturedStdout();
    // Cleared so that the next count covers the second run alone.
    seen.clear();
    run_callbacks();
    EXPECT_EQ(seen.size(), api::mod_callback_queue_cap);
    // The cap is written out as a number, so changing the constant makes this test fail until the
    // line is updated too.
    const std::string line = "TOLVAKUI_MOD_CALLBACKS queue=full cap=65536 action=dropping_new\n";
    EXPECT_EQ(first_overflow, line);
    EXPECT_EQ(second_overflow, line) << "a new overflow after the queue ran";
}

} // namespace
} // namespace tolvakui::test
