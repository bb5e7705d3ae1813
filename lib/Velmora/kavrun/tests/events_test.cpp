// The Gfx and SP task threads against a recording renderer: graphics tasks,
// completion messages, display-list events, launcher frames, screen updates,
// configuration updates, renderer failures and the renderer's start-up.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/session.hpp"
#include "kavrun/vi.hpp"

namespace {

using namespace kavrun_test;
using std::chrono::milliseconds;

constexpr std::uint32_t task_record = 0x80440000u;
constexpr std::uint32_t display_list = 0x80100000u;

std::mutex boxes_mutex;
std::vector<std::string> boxes;

void record_box(const char* text) {
    {
        std::lock_guard lock{boxes_mutex};
        boxes.emplace_back(text);
    }
    trace.add("message box");
}

std::vector<std::string> message_boxes() {
    std::lock_guard lock{boxes_mutex};
    return boxes;
}

kavrun::events::callbacks_t task_callbacks() {
    kavrun::events::callbacks_t callbacks{};
    callbacks.on_graphics_task_submitted = [](std::uint64_t sequence, std::uint32_t dl) {
        RecordingRenderer::calls.add("submitted " + std::to_string(sequence) + " " + std::to_string(dl));
    };
    callbacks.on_graphics_task_started = [](std::uint64_t sequence, std::uint32_t dl) {
        RecordingRenderer::calls.add("started " + std::to_string(sequence) + " " + std::to_string(dl));
    };
    callbacks.on_graphics_task_completed = [](std::uint64_t sequence, std::uint32_t dl) {
        RecordingRenderer::calls.add("completed " + std::to_string(sequence) + " " + std::to_string(dl));
    };
    return callbacks;
}

// The layer's callback sets with the recording renderer, and the event
// threads started as the game-start thread starts them.
void start_events(std::uint8_t* rdram, const kavrun::events::callbacks_t& events = {}) {
    kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, events, {record_box}, {});
    kavrun::init_events(rdram, nullptr);
}

void submit_graphics_task(std::uint8_t* rdram, std::uint32_t dl) {
    auto* task = tolvak::guest_ptr<OSTask>(rdram, task_record);
    *task = OSTask{};
    task->type = M_GFXTASK;
    task->data_ptr = dl;
    kavrun::submit_rsp_task(rdram, static_cast<kavrun::PTR>(task_record));
}

std::vector<std::string> calls_starting_with(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& call : RecordingRenderer::calls.entries()) {
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

// Waits until the renderer has seen n calls that start with prefix.
bool wait_for_calls(const std::string& prefix, std::size_t n, milliseconds timeout = milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (calls_starting_with(prefix).size() < n) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

using GfxThread = OsFixture;

// SP and DP post to queue 0 (completion), display-list events to queue 1
// (kind 1, "parsed"), which the submitter waits on, and to queue 0 (kinds 0,
// 1 and 2), so queue 0 shows the whole order of one task's messages.
TEST_F(GfxThread, AGraphicsTaskReachesTheRendererAndItsMessagesFollowInOrder) {
    in_own_process([this] {
        RecordingRenderer::knobs.during_send_dl = [](const OSTask*) {
            // A slow parse: the submitter must still be waiting afterwards.
            std::this_thread::sleep_for(milliseconds(30));
            trace.add("parse finished");
        };
        start_events(rdram(), task_callbacks());
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 16);
            g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 4);
            const auto mq0 = static_cast<kavrun::PTR>(mesg_queue(0));

            // No completion is registered yet: the first task's SP and DP go
            // nowhere. Display-list events are matched by address, so the
            // second task's are registered only once the first has been
            // drawn (a slow machine reports that after the parse).
            osExQueueDisplaylistEvent(mesg_queue(1), 0x70, display_list, 1);
            osExQueueDisplaylistEvent(mesg_queue(1), 0x72, display_list, 2);
            submit_graphics_task(rdram, display_list);
            trace.add("first parsed " + std::to_string(g.recv_value(mesg_queue(1))));
            trace.add("first drawn " + std::to_string(g.recv_value(mesg_queue(1))));

            osSetEventMesg(rdram, OS_EVENT_SP, mq0, 1);
            osSetEventMesg(rdram, OS_EVENT_DP, mq0, 2);
            osSetEventMesg(rdram, 7, mq0, 99); // not an SP, SI, AI or DP event
            osExQueueDisplaylistEvent(mesg_queue(0), 5, display_list, 2);
            osExQueueDisplaylistEvent(mesg_queue(0), 4, display_list, 1);
            osExQueueDisplaylistEvent(mesg_queue(0), 3, display_list, 0);
            osExQueueDisplaylistEvent(mesg_queue(0), 6, display_list, 1);
            osExQueueDisplaylistEvent(mesg_queue(0), 9, display_list + 8, 1); // another list
            osExQueueDisplaylistEvent(mesg_queue(1), 0x71, display_list, 1);
            submit_graphics_task(rdram, display_list);
            trace.add("second parsed " + std::to_string(g.recv_value(mesg_queue(1))));
            std::string order;
            for (int i = 0; i < 6; i++) {
                order += std::to_string(g.recv_value(mesg_queue(0)));
            }
            trace.add("queue 0 " + order);
        });
        ASSERT_TRUE(trace.wait_for(6));
        finish();
        EXPECT_EQ(trace.entries(), (std::vector<std::string>{"parse finished", "first parsed 112", "first drawn 114",
                                                             "parse finished", "second parsed 113", "queue 0 312465"}));
        const std::string dl = std::to_string(display_list);
        std::vector<std::string> task_calls;
        for (const auto& call : RecordingRenderer::calls.entries()) {
            for (const char* prefix : {"submitted", "started", "send_dl", "shutdown"}) {
                if (call.rfind(prefix, 0) == 0) {
                    task_calls.push_back(call);
                }
            }
        }
        EXPECT_EQ(task_calls,
                  (std::vector<std::string>{"submitted 1 " + dl, "started 1 " + dl, "send_dl 80100000",
                                            "submitted 2 " + dl, "started 2 " + dl, "send_dl 80100000", "shutdown"}));
        // The game had started with the first task.
        EXPECT_EQ(calls_starting_with("instant").size(), 1u);
        EXPECT_EQ(calls_starting_with("completed").size(), 2u);
    });
}

TEST_F(GfxThread, AnAudioTaskRunsOnTheSpTaskThreadAndItsCompletionFollows) {
    in_own_process([this] {
        start_events(rdram());
        kavrun::rsp::set_callbacks({nullptr, [](std::uint8_t*, const OSTask* task) {
                                        trace.add("audio task " + std::to_string(task->data_ptr));
                                        return true;
                                    }});
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 4);
            osSetEventMesg(rdram, OS_EVENT_SP, static_cast<kavrun::PTR>(mesg_queue(0)), 0x5B);
            auto* task = tolvak::guest_ptr<OSTask>(rdram, task_record);
            *task = OSTask{};
            task->type = M_AUDTASK;
            task->data_ptr = 42;
            kavrun::submit_rsp_task(rdram, static_cast<kavrun::PTR>(task_record));
            trace.add("sp " + std::to_string(g.recv_value(mesg_queue(0))));
        });
        ASSERT_TRUE(trace.wait_for(2));
        finish();
        EXPECT_EQ(trace.entries(), (std::vector<std::string>{"audio task 42", "sp 91"}));
        // Audio tasks are not graphics tasks: the renderer saw nothing.
        EXPECT_TRUE(calls_starting_with("send_dl").empty());
    });
}

TEST_F(GfxThread, BeforeTheGameStartsLauncherFramesAlternateThenScreenUpdatesFollowTheVi) {
    in_own_process([this] {
        set_game_started(false);
        start_events(rdram());
        ASSERT_TRUE(wait_for_calls("dummy", 6));
        set_game_started(true);
        const std::size_t screens_at_start = calls_starting_with("screen").size();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(milliseconds(250));
        const std::size_t screens = calls_starting_with("screen").size() - screens_at_start;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto dummies = calls_starting_with("dummy");
        finish();

        // Each tick points the VI at the other dummy framebuffer; a launcher
        // frame draws into this tick's one and is presented with the
        // registers of the previous tick, so with the other one at origin
        // 0x280. (A tick whose previous frame is still pending draws nothing,
        // so consecutive frames may repeat a framebuffer.)
        ASSERT_GE(dummies.size(), 6u);
        EXPECT_NE(std::find(dummies.begin(), dummies.end(), "dummy 80700000"), dummies.end());
        EXPECT_NE(std::find(dummies.begin(), dummies.end(), "dummy 80725800"), dummies.end());
        const auto calls = RecordingRenderer::calls.entries();
        bool first = true;
        for (std::size_t i = 0; i + 1 < calls.size(); i++) {
            if (calls[i].rfind("dummy", 0) != 0) {
                continue;
            }
            const std::string shown = calls[i] == "dummy 80700000" ? "screen 00725A80" : "screen 00700280";
            if (!(first && calls[i + 1] == "screen 00000000")) {
                EXPECT_EQ(calls[i + 1], shown) << "after " << calls[i] << ", call " << i;
            }
            first = false;
        }
        // 60 ticks a second, each a screen update.
        const double expected = std::chrono::duration<double>(elapsed).count() * 60.0;
        EXPECT_GE(static_cast<double>(screens), expected * 0.5);
        EXPECT_LE(static_cast<double>(screens), expected * 1.5 + 2);
        EXPECT_EQ(kavrun::get_display_refresh_rate(), 75u);
        EXPECT_EQ(kavrun::get_presented_frame_count(), 9u);
        EXPECT_EQ(kavrun::get_resolution_scale(), 2.0f);
        EXPECT_EQ(kavrun::get_aspect_ratio_scale(), 1.5f);
    });
}

TEST_F(GfxThread, ConfigurationUpdatesCompareWithTheLastAcceptedSettings) {
    const struct {
        const char* label;
        bool accept;
        std::vector<std::string> calls;
    } cases[] = {
        {"accepted", true, {"config 0->5", "config 5->7"}},
        {"refused", false, {"config 0->5", "config 0->7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in_own_process([this, &c] {
            RecordingRenderer::knobs.accept_config = c.accept;
            start_events(rdram());
            kavrun::renderer::GraphicsConfig config;
            config.rr_manual_value = 5;
            kavrun::renderer::set_graphics_config(config);
            ASSERT_TRUE(wait_for_calls("config", 1));
            config.rr_manual_value = 7;
            kavrun::renderer::set_graphics_config(config);
            ASSERT_TRUE(wait_for_calls("config", 2));
            finish();
            EXPECT_EQ(calls_starting_with("config"), c.calls);
        });
    }
}

// Whatever the renderer throws while serving, the user is told, the session
// quits and the renderer is still shut down in order.
TEST_F(GfxThread, ARendererFailureIsReportedAndEndsTheSession) {
    const struct {
        const char* label;
        const char* throw_on;
        bool submit;
    } cases[] = {
        {"display list", "send_dl", true},
        {"screen update", "screen", false},
        {"configuration", "config", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in_own_process([this, &c] {
            RecordingRenderer::knobs.throw_on = c.throw_on;
            start_events(rdram());
            if (c.submit) {
                boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
                    Guest g{rdram, ctx};
                    g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 4);
                    osExQueueDisplaylistEvent(mesg_queue(1), 1, display_list, 1);
                    submit_graphics_task(rdram, display_list);
                    g.recv_value(mesg_queue(1));
                    trace.add("the waiter went on");
                });
            } else {
                kavrun::renderer::set_graphics_config({});
            }
            ASSERT_TRUE(trace.wait_for(1));
            // The session quits right after the message.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!kavrun::shutdown_token().stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            EXPECT_TRUE(kavrun::shutdown_token().stop_requested());
            finish();
            const auto shown = message_boxes();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(
                shown[0].rfind("The renderer stopped with an error: renderer fault in " + std::string{c.throw_on}, 0),
                0u)
                << shown[0];
            EXPECT_EQ(RecordingRenderer::calls.entries().back(), "shutdown");
            EXPECT_EQ(trace.entries(), std::vector<std::string>{"message box"});
        });
    }
}

// A display list the renderer cannot interpret fails with an exception from
// inside send_dl: the failure line's std::runtime_error, or the
// std::out_of_range of a microcode whose signature would reach past RDRAM.
// Neither ends the process: the user sees the text, the session quits and the
// renderer is shut down in order.
TEST_F(GfxThread, ADisplayListFailureIsReportedAndEndsTheSessionInOrder) {
    const struct {
        const char* label;
        void (*fail)(const OSTask*);
        const char* text;
    } cases[] = {
        {"failed display list",
         [](const OSTask*) {
             throw std::runtime_error("XELU display list 1048576: unsupported or missing HLE microcode");
         },
         "XELU display list 1048576: unsupported or missing HLE microcode"},
        {"microcode span past RDRAM",
         [](const OSTask*) { throw std::out_of_range("XELU microcode span exceeds registered RDRAM"); },
         "XELU microcode span exceeds registered RDRAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in_own_process([this, &c] {
            RecordingRenderer::knobs.during_send_dl = c.fail;
            start_events(rdram());
            boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
                Guest g{rdram, ctx};
                g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 4);
                osExQueueDisplaylistEvent(mesg_queue(1), 1, display_list, 1);
                submit_graphics_task(rdram, display_list);
                g.recv_value(mesg_queue(1));
                trace.add("the waiter went on");
            });
            ASSERT_TRUE(trace.wait_for(1));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!kavrun::shutdown_token().stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            EXPECT_TRUE(kavrun::shutdown_token().stop_requested());
            finish();
            const auto shown = message_boxes();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], std::string{"The renderer stopped with an error: "} + c.text);
            EXPECT_EQ(RecordingRenderer::calls.entries().back(), "shutdown");
            EXPECT_EQ(trace.entries(), std::vector<std::string>{"message box"});
        });
    }
}

TEST_F(GfxThread, ARendererThatCannotStartFailsTheStartWithItsMessage) {
    const std::string hint = "\nPlease make sure your GPU drivers and your OS are up to date.";
    const struct {
        const char* label;
        bool valid;
        kavrun::renderer::SetupResult result;
        kavrun::renderer::GraphicsApi api;
        const char* throw_on;
        std::string box;
        std::string error;
    } cases[] = {
        {"libraries", false, kavrun::renderer::SetupResult::DynamicLibrariesMissing,
         kavrun::renderer::GraphicsApi::Vulkan, "",
         "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the DLLs are next "
         "to the tolvak executable.",
         "Failed to initialize the renderer"},
        {"api", false, kavrun::renderer::SetupResult::ApiNotSupported, kavrun::renderer::GraphicsApi::Vulkan, "",
         "An error has been encountered on startup: Vulkan is not supported on this platform. Please select a "
         "different graphics API.",
         "Failed to initialize the renderer"},
        {"init", false, kavrun::renderer::SetupResult::ApiInitFailed, kavrun::renderer::GraphicsApi::Auto, "",
         "An error has been encountered on startup: Unable to initialize Auto." + hint,
         "Failed to initialize the renderer"},
        {"device", false, kavrun::renderer::SetupResult::NoCompatibleDevice, kavrun::renderer::GraphicsApi::Vulkan, "",
         "An error has been encountered on startup: Unable to find compatible graphics device." + hint,
         "Failed to initialize the renderer"},
        {"unknown result", false, static_cast<kavrun::renderer::SetupResult>(5), kavrun::renderer::GraphicsApi::Vulkan,
         "", "", "Failed to initialize the renderer"},
        {"creation throws", true, kavrun::renderer::SetupResult::Success, kavrun::renderer::GraphicsApi::Vulkan,
         "create", "Unable to initialize the renderer: no device here", "no device here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in_own_process([this, &c] {
            RecordingRenderer::knobs.valid = c.valid;
            RecordingRenderer::knobs.setup_result = c.result;
            RecordingRenderer::knobs.chosen_api = c.api;
            RecordingRenderer::knobs.throw_on = c.throw_on;
            std::string error;
            bool marked_shown = false;
            try {
                start_events(rdram());
            } catch (const std::exception& e) {
                error = e.what();
                marked_shown = dynamic_cast<const kavrun::error_handling::shown_error*>(&e) != nullptr;
            }
            EXPECT_EQ(error, c.error);
            const auto shown = message_boxes();
            if (c.box.empty()) {
                EXPECT_TRUE(shown.empty());
            } else {
                EXPECT_EQ(shown, std::vector<std::string>{c.box});
            }
            // The entry shows a box only for an error not shown here.
            EXPECT_EQ(marked_shown, !c.box.empty());
            finish();
        });
    }
}

// Renderer steps of a save state run between two Gfx actions, in queue
// order, and only while the VI is parked.
TEST_F(GfxThread, AStateOperationRunsAfterTheActionsQueuedBeforeIt) {
    in_own_process([this] {
        start_events(rdram());
        EXPECT_THROW(kavrun::state::run_renderer_operation([](kavrun::renderer::RendererContext&, void*) {}, nullptr),
                     std::logic_error);
        std::uint64_t parked_at = 0;
        std::chrono::steady_clock::time_point released_before;
        {
            kavrun::state::VideoPause pause;
            parked_at = kavrun::get_vi_sequence();
            kavrun::renderer::GraphicsConfig config;
            for (int v : {1, 2, 3}) {
                config.rr_manual_value = v;
                kavrun::renderer::set_graphics_config(config);
            }
            kavrun::state::run_renderer_operation(
                [](kavrun::renderer::RendererContext&, void*) { RecordingRenderer::calls.add("state"); }, nullptr);
            EXPECT_THROW(
                kavrun::state::run_renderer_operation(
                    [](kavrun::renderer::RendererContext&, void*) { throw std::runtime_error("step"); }, nullptr),
                std::runtime_error);
            std::this_thread::sleep_for(milliseconds(300));
            EXPECT_EQ(kavrun::get_vi_sequence(), parked_at);
            released_before = std::chrono::steady_clock::now();
        }
        // The VI clock goes on from where it parked, not from the wall clock
        // (which moved on by 18 VIs meanwhile): past the parked value by at
        // most the VIs of the time since the pause ended, however slowly
        // this run goes.
        ASSERT_TRUE(wait_for_calls("screen", calls_starting_with("screen").size() + 2));
        const std::uint64_t sequence = kavrun::get_vi_sequence();
        const double since_release =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - released_before).count();
        EXPECT_GT(sequence, parked_at);
        EXPECT_LE(static_cast<double>(sequence - parked_at), since_release * 60.0 + 2.0)
            << "the pause ended " << since_release << " s ago";
        finish();
        std::vector<std::string> served;
        for (const auto& call : RecordingRenderer::calls.entries()) {
            if (call.rfind("screen", 0) != 0) {
                served.push_back(call);
            }
        }
        // Each update reads the settings current when it runs.
        ASSERT_EQ(served.size(), 5u);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(served[i].rfind("config ", 0), 0u) << served[i];
        }
        EXPECT_EQ(served[2].substr(served[2].size() - 3), "->3") << served[2];
        EXPECT_EQ(served[3], "state");
        EXPECT_EQ(served[4], "shutdown");
    });
}

} // namespace
