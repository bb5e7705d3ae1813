// Save states end to end: the program with its real renderer, which this
// test build wraps to watch the demo cartridge's frames and to ask the
// save-state service for saves and restores of the checkpoint slot at the
// frames its environment names. For each graphics task it writes the
// cartridge's record of the frame ("STATE_E2E frame ..."), and for each
// picture of a frame presented before it asked the program to quit the XXH3
// of the game's picture before the UI drew on it ("STATE_E2E image frame=N
// xxh3=..."); it writes each
// request, each completion (the notification is the hotkeys' to show), and,
// around a restore, the size, modification time and SHA-256 of every file
// under "saves" and "paks" in the application folder.
//
//   STATE_E2E_PLAN          the operations in order, each once the game has
//                           submitted the frame it names and the one before
//                           has ended: "save@30,restore@120"; "save*" saves
//                           again and again, from the first frame on
//   STATE_E2E_FRAMES_AFTER  quit this many frames after the last operation
//                           ended (default 70); without a plan, after the
//                           last one the hotkeys asked for
//   STATE_E2E_AWAIT_RESTORE "1", without a plan: quit only once the hotkeys
//                           asked for a restore, however late the keys come
//   STATE_E2E_SHOT          after the first save-state operation ended,
//                           write the first presented image the UI drew on
//                           ("<path>.shown", rows of BGRA pixels) and the
//                           same image before the UI drew ("<path>.game")
//   STATE_E2E_EVERY_PICTURE "1": the Gfx thread waits for each screen to be
//                           presented, so that none is skipped (slower)
//   STATE_E2E_RDRAM_DUMP    write the RDRAM as a restore installed it (at the
//                           renderer's commit, the last one) here
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>
#include <xxhash.h>

#include "demo/log.h"
#include "demo/scene.h"
#include "jorvo/checksum/sha256.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "jorvo/app/program_renderer.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "xelu/app/present_capture.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/displaylist/state.hpp"

namespace {

// Set once an operation ended; cleared once the shot is written.
std::atomic<bool> shot_armed{false};

// Set once the driver asked the program to quit; no picture is named from
// then on. The renderer stops its render thread before its present thread,
// and a screen whose wait for its frame's drawing ended that way can still
// be shown: its colour image holds the frame drawn two frames before.
std::atomic<bool> quit_requested{false};

// The renderer's workload of each graphics task to the frame the task drew
// (written on the Gfx thread, read on the present thread). A restore clears
// it: screens handed over since then name workloads of before the restore,
// whose frames are no longer the ones in memory.
std::mutex workload_frames_mutex;
std::map<std::uint64_t, long> workload_frames;

void remember_workload(std::uint64_t workload, long frame) {
    std::lock_guard lock(workload_frames_mutex);
    workload_frames[workload] = frame;
    while (workload_frames.size() > 64) {
        workload_frames.erase(workload_frames.begin());
    }
}

void forget_workloads() {
    std::lock_guard lock(workload_frames_mutex);
    workload_frames.clear();
}

// The frame a presented picture shows. The game draws frame N into the
// colour image of N's parity and then swaps it onto the screen, so a screen
// handed over after frame M's task shows M once swapped, else still M - 1.
// -1 for a picture of no frame of the game's (before the first, or of a
// workload the game's tasks did not make).
long presented_frame(std::uint64_t workload, std::uint32_t address) {
    long frame = 0;
    {
        std::lock_guard lock(workload_frames_mutex);
        const auto found = workload_frames.find(workload);
        if (found == workload_frames.end()) {
            return -1;
        }
        frame = found->second;
    }
    const auto image_of = [](long n) {
        return ((n & 1) != 0 ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0) & 0x1FFFFFFFu;
    };
    if (address == image_of(frame)) {
        return frame;
    }
    return frame > 0 && address == image_of(frame - 1) ? frame - 1 : -1;
}

using jorvo::state::Slot;

long environment_number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

using jorvo::state::Action;

struct Operation {
    Action action;
    long frame;
    bool repeat;
};

std::vector<Operation> planned_operations() {
    std::vector<Operation> plan;
    const char* text = std::getenv("STATE_E2E_PLAN");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::string item = rest.substr(0, rest.find(','));
        rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : "";
        const Action action = item.rfind("restore", 0) == 0 ? Action::restore : Action::save;
        const std::size_t at = item.find('@');
        plan.push_back({action, at != std::string::npos ? std::strtol(item.c_str() + at + 1, nullptr, 10) : 0,
                        item.back() == '*'});
    }
    return plan;
}

struct Plan {
    std::vector<Operation> operations = planned_operations();
    long frames_after = environment_number("STATE_E2E_FRAMES_AFTER", 70);
    bool every_picture = environment_number("STATE_E2E_EVERY_PICTURE", 0) != 0;
    bool await_restore = environment_number("STATE_E2E_AWAIT_RESTORE", 0) != 0;
    std::string rdram_dump = std::getenv("STATE_E2E_RDRAM_DUMP") != nullptr ? std::getenv("STATE_E2E_RDRAM_DUMP") : "";
};

void write_files(const char* phase) {
    const std::filesystem::path app = tolvakui::file::get_app_folder_path();
    for (const char* folder : {"saves", "paks"}) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(app / folder, error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_regular_file()) {
                continue;
            }
            std::ifstream in(it->path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            const auto mtime = std::filesystem::last_write_time(it->path(), error).time_since_epoch().count();
            std::fprintf(stderr, "STATE_E2E file phase=%s path=%s size=%zu mtime=%lld sha256=%s\n", phase,
                         std::filesystem::relative(it->path(), app).c_str(), bytes.size(),
                         static_cast<long long>(mtime), jorvo::Sha256::digest(bytes).c_str());
        }
    }
}

// The restored RDRAM as the commits left it, before the game runs again.
class DumpingPreparedState final : public kavrun::renderer::PreparedRendererState {
public:
    DumpingPreparedState(std::unique_ptr<kavrun::renderer::PreparedRendererState> inner, const std::uint8_t* rdram,
                         std::string path)
            : inner_(std::move(inner)), rdram_(rdram), path_(std::move(path)) {}
    void commit() override {
        inner_->commit();
        forget_workloads();
        if (!path_.empty()) {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(rdram_), tolvak::rdram_size);
        }
    }

private:
    std::unique_ptr<kavrun::renderer::PreparedRendererState> inner_;
    const std::uint8_t* rdram_;
    std::string path_;
};

class DriverContext final : public kavrun::renderer::RendererContext {
public:
    DriverContext(std::uint8_t* rdram, SDL_Window* window, tolvakui::renderer::PresentationMode mode, bool developer)
            : inner_(std::make_unique<tolvakui::renderer::XELUContext>(rdram, window, mode, developer)), rdram_(rdram) {
    }

    bool valid() override { return inner_->valid(); }
    kavrun::renderer::SetupResult get_setup_result() const override { return inner_->get_setup_result(); }
    kavrun::renderer::GraphicsApi get_chosen_api() const override { return inner_->get_chosen_api(); }
    bool update_config(const kavrun::renderer::GraphicsConfig& old_config,
                       const kavrun::renderer::GraphicsConfig& new_config) override {
        return inner_->update_config(old_config, new_config);
    }
    void enable_instant_present() override { inner_->enable_instant_present(); }
    void send_dl(const kavrun::OSTask* task) override {
        inner_->send_dl(task);
        if (task->type == M_GFXTASK) {
            on_frame();
        }
        wait_for_presents();
    }
    void send_dummy_workload(std::uint32_t framebuffer_address) override {
        inner_->send_dummy_workload(framebuffer_address);
    }
    void update_screen() override {
        inner_->update_screen();
        wait_for_presents();
    }
    void run_state_operation(void (*operation)(void*), void* data) override {
        inner_->run_state_operation(operation, data);
    }
    std::vector<std::uint8_t> capture_state() override { return inner_->capture_state(); }
    std::unique_ptr<kavrun::renderer::PreparedRendererState>
    prepare_state(const std::vector<std::uint8_t>& data) override {
        return std::make_unique<DumpingPreparedState>(inner_->prepare_state(data), rdram_, plan_.rdram_dump);
    }
    void shutdown() override { inner_->shutdown(); }
    std::uint32_t get_display_framerate() const override { return inner_->get_display_framerate(); }
    std::uint64_t get_presented_frame_count() const override { return inner_->get_presented_frame_count(); }
    float get_resolution_scale() const override { return inner_->get_resolution_scale(); }
    float get_aspect_ratio_scale() const override { return inner_->get_aspect_ratio_scale(); }

private:
    // With STATE_E2E_EVERY_PICTURE, waits until the present thread has
    // shown the screens handed over so far (a task hands one over too when
    // the game presents early), so that it never finds a newer one queued
    // and skips: every screen's picture is read back. On the Gfx thread,
    // which alone counts screens.
    void wait_for_presents() {
        if (!plan_.every_picture) {
            return;
        }
        XELU::Application& app = *inner_->application();
        app.presentQueue->waitForPresentId(app.state->counters.presentCounter);
    }

    void on_frame() {
        std::uint32_t record[DEMO_FRAME_RECORD_WORDS];
        for (std::uint32_t i = 0; i < DEMO_FRAME_RECORD_WORDS; ++i) {
            record[i] = tolvak::read_u32(rdram_, DEMO_FRAME_RECORD + 4 * i);
        }
        std::fprintf(stderr, "STATE_E2E frame number=%u display_list=%08X state=%08X audio=%08X\n", record[0],
                     record[1], record[2], record[3]);
        const long frame = record[0];
        remember_workload(inner_->application()->state->counters.workloadCounter, frame);
        ++frames_since_;

        const jorvo::state::OperationStatus status = jorvo::state::operation_status();
        if (status.completed == 1 && !shot_taken_) {
            shot_taken_ = true;
            shot_armed = true;
        }
        // Without a plan the operations are the hotkeys': the frames count
        // from the last one that ended.
        if (plan_.operations.empty() && status.completed != completed_) {
            completed_ = status.completed;
            frames_since_ = 0;
            hotkey_restored_ = hotkey_restored_ || status.restored;
        }
        if (pending_ && status.completed != completed_) {
            completed_ = status.completed;
            pending_ = false;
            frames_since_ = 0;
            std::fprintf(stderr, "STATE_E2E completed action=%s succeeded=%d frame=%ld\n",
                         status.restored ? "restore" : "save", status.succeeded ? 1 : 0, frame);
            if (status.restored) {
                write_files("after");
            }
            if (!plan_.operations[next_].repeat) {
                ++next_;
            }
        }
        if (!pending_ && next_ < plan_.operations.size() && frame >= plan_.operations[next_].frame) {
            const Operation& operation = plan_.operations[next_];
            if (operation.action == Action::restore) {
                write_files("before");
            }
            pending_ = operation.action == Action::restore ? jorvo::state::restore(Slot::checkpoint)
                                                           : jorvo::state::save(Slot::checkpoint);
            std::fprintf(stderr, "STATE_E2E requested action=%s frame=%ld accepted=%d\n",
                         operation.action == Action::restore ? "restore" : "save", frame, pending_ ? 1 : 0);
        }
        const bool operations_done =
            next_ == plan_.operations.size() && (!plan_.operations.empty() || !plan_.await_restore || hotkey_restored_);
        if (operations_done && !quitting_ && frames_since_ >= plan_.frames_after) {
            quitting_ = true;
            quit_requested = true;
            std::fputs("STATE_E2E quitting\n", stderr);
            kavrun::quit();
        }
    }

    std::unique_ptr<tolvakui::renderer::XELUContext> inner_;
    std::uint8_t* rdram_;
    const Plan plan_;
    std::size_t next_ = 0;
    bool pending_ = false;
    std::uint64_t completed_ = 0;
    long frames_since_ = 0;
    bool quitting_ = false;
    bool hotkey_restored_ = false;
    bool shot_taken_ = false;
};

void write_bytes(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void on_present(const XELU::PresentCapture& capture) {
    const std::size_t bytes = std::size_t(capture.width) * capture.height * 4;
    const long frame = quit_requested.load() ? -1 : presented_frame(capture.workloadId, capture.fbAddress);
    if (frame >= 0) {
        std::fprintf(stderr, "STATE_E2E image frame=%ld xxh3=%016llx\n", frame,
                     static_cast<unsigned long long>(XXH3_64bits(capture.game, bytes)));
    }
    const char* shot = std::getenv("STATE_E2E_SHOT");
    if (shot != nullptr && shot[0] != '\0' && shot_armed.load() &&
        std::memcmp(capture.game, capture.shown, bytes) != 0) {
        shot_armed = false;
        write_bytes(std::string(shot) + ".game", capture.game, bytes);
        write_bytes(std::string(shot) + ".shown", capture.shown, bytes);
        std::fprintf(stderr, "STATE_E2E shot width=%u height=%u\n", capture.width, capture.height);
    }
}

std::unique_ptr<kavrun::renderer::RendererContext> create_driver_context(std::uint8_t* rdram, SDL_Window* window,
                                                                         tolvakui::renderer::PresentationMode mode,
                                                                         bool developer) {
    XELU::SetPresentCaptureCallback(on_present);
    return std::make_unique<DriverContext>(rdram, window, mode, developer);
}

const bool renderer_installed = [] {
    jorvo::install_program_renderer({create_driver_context, tolvakui::renderer::developer_inspector_shown});
    return true;
}();

} // namespace
