// The renderer of the main-road test build of the program: it draws nothing
// and writes what reaches it as "MAINROAD ..." lines to the debug log. As the
// UI's present thread would, it runs a UI frame (drawing nothing) once per screen
// update; once the demo cartridge has written its DONE marker it writes the
// cartridge's event log and its record of controller-pak calls, and once the cartridge has submitted the frame that
// MAINROAD_FRAMES names (frame 0 when unset) it asks the process to quit.
//
// For each frame the cartridge submits it writes the cartridge's record of
// the frame ("MAINROAD frame ..."), the level's record as the frame's tick
// left it ("MAINROAD level frame=N ...", demo/level.h), the render state the
// task carries ("MAINROAD task captured=0|1 anchor=XXXXXXXX": whether the
// game captured it and its lighting anchor's physical address) and what it
// reads of the guest threads
// ("MAINROAD threads ..."): the OS layer's thread bindings and, from RDRAM,
// each thread's record and the queue the thread waits on. The cartridge
// leaves these alone while the graphics task runs, except the records of the
// scene thread, which submitted the task and runs on, and of the idle thread;
// of those two only the fixed fields are read.
//
// It writes channel 0's pad as the cartridge last read it ("MAINROAD pad
// ...") when it first sees a read and whenever the pad changes. With
// MAINROAD_VIRTUAL_STICK set to "x,y" it plugs in an SDL virtual game
// controller whose left stick stands at those raw values. A test build may
// run its own set-up when the renderer is created (jorvo::test::
// on_renderer_created) and its own work at each frame boundary
// (jorvo::test::on_frame).
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "demo/controller.h"
#include "demo/log.h"
#include "demo/pak.h"
#include "demo/threads.h"
#include "level_record.hpp"
#include "recording_renderer.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "jorvo/app/program_renderer.hpp"
#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakui/screens/app_services.hpp"

void (*jorvo::test::on_renderer_created)() = nullptr;
void (*jorvo::test::on_frame)(std::uint8_t*, std::uint32_t) = nullptr;

namespace {

std::uint32_t last_frame_wanted() {
    const char* value = std::getenv("MAINROAD_FRAMES");
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

void write_frame(std::uint8_t* rdram) {
    std::uint32_t record[DEMO_FRAME_RECORD_WORDS];
    for (std::uint32_t i = 0; i < DEMO_FRAME_RECORD_WORDS; ++i) {
        record[i] = tolvak::read_u32(rdram, DEMO_FRAME_RECORD + 4 * i);
    }
    std::fprintf(stderr, "MAINROAD frame number=%u display_list=%08X state=%08X audio=%08X\n", record[0], record[1],
                 record[2], record[3]);
}

void write_threads(std::uint8_t* rdram, std::uint32_t frame) {
    std::vector<kavrun::state::ThreadBinding> bindings = kavrun::state::thread_bindings();
    std::sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) {
        return static_cast<std::uint32_t>(a.thread) < static_cast<std::uint32_t>(b.thread);
    });
    std::string line = "MAINROAD threads frame=" + std::to_string(frame) + " count=" + std::to_string(bindings.size());
    for (const auto& binding : bindings) {
        const auto* record = tolvak::guest_ptr<kavrun::OSThread>(rdram, static_cast<std::uint32_t>(binding.thread));
        char text[160];
        std::snprintf(text, sizeof text,
                      " | thread=%08X id=%d entry=%08X arg=%d stack=%08X record_id=%d record_sp=%08X context=%d",
                      static_cast<std::uint32_t>(binding.thread), binding.id,
                      static_cast<std::uint32_t>(binding.entrypoint), binding.arg,
                      static_cast<std::uint32_t>(binding.sp), record->id, static_cast<std::uint32_t>(record->sp),
                      record->context == binding.context ? 1 : 0);
        line += text;
        if (binding.id == DEMO_SCENE_THREAD || binding.id == DEMO_IDLE_THREAD) {
            continue;
        }
        const auto queue = static_cast<std::uint32_t>(record->queue);
        std::snprintf(text, sizeof text, " queue=%08X next=%08X", queue, static_cast<std::uint32_t>(record->next));
        line += text;
        if (queue >= 0x80000000u && queue < 0x80800000u) {
            const auto* q = tolvak::guest_ptr<kavrun::OSMesgQueue>(rdram, queue);
            std::snprintf(text, sizeof text, " receivers=%08X senders=%08X held=%d slots=%d",
                          static_cast<std::uint32_t>(q->blocked_on_recv),
                          static_cast<std::uint32_t>(q->blocked_on_send), q->validCount, q->msgCount);
            line += text;
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void plug_virtual_controller() {
    const char* value = std::getenv("MAINROAD_VIRTUAL_STICK");
    int x = 0;
    int y = 0;
    if (value == nullptr || std::sscanf(value, "%d,%d", &x, &y) != 2) {
        return;
    }
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "MAINROAD pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (joystick == nullptr) {
        std::fprintf(stderr, "MAINROAD virtual_controller error=%s\n", SDL_GetError());
        return;
    }
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(x));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(y));
    std::fprintf(stderr, "MAINROAD virtual_controller index=%d\n", index);
}

std::vector<std::uint8_t> state_tag() { return {'M', 'A', 'I', 'N', 'R', 'O', 'A', 'D'}; }

struct NothingPrepared final : kavrun::renderer::PreparedRendererState {
    void commit() override {}
};

class RecordingRenderer final : public kavrun::renderer::RendererContext {
public:
    // The UI runs as on the real renderer, through its hooks, drawing
    // nothing.
    explicit RecordingRenderer(std::uint8_t* rdram) : rdram_(rdram) {
        std::fputs("MAINROAD renderer created\n", stderr);
        plug_virtual_controller();
        tolvakui::init_ui(nullptr, nullptr);
        if (jorvo::test::on_renderer_created != nullptr) {
            jorvo::test::on_renderer_created();
        }
    }
    ~RecordingRenderer() override { tolvakui::deinit_ui(); }

    bool valid() override { return true; }
    bool update_config(const kavrun::renderer::GraphicsConfig&, const kavrun::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const kavrun::OSTask* task) override {
        std::fprintf(stderr, "MAINROAD send_dl type=%u data=%08X size=%u\n", task->type,
                     static_cast<std::uint32_t>(task->data_ptr), static_cast<std::uint32_t>(task->data_size));
        if (task->type == M_GFXTASK) {
            const std::uint32_t frame = tolvak::read_u32(rdram_, DEMO_FRAME_RECORD);
            write_frame(rdram_);
            std::fprintf(stderr, "MAINROAD level frame=%u %s\n", frame, jorvo::test::level_record_text(rdram_).c_str());
            const XELU::ModernRenderState task_state = XELU::getModernTaskRenderState();
            std::fprintf(stderr, "MAINROAD task captured=%d anchor=%08X\n", task_state.captured ? 1 : 0,
                         task_state.anchorMatrixAddress);
            write_threads(rdram_, frame);
            if (jorvo::test::on_frame != nullptr) {
                jorvo::test::on_frame(rdram_, frame);
            }
            submitted_frame_.store(frame);
        }
    }
    void send_dummy_workload(std::uint32_t) override { launcher_frames_++; }
    void update_screen() override {
        presented_++;
        tolvakui::draw_ui(nullptr);
        write_pad();
        if (!quitting_ && done_ && submitted_frame_.load() >= last_frame_) {
            quitting_ = true;
            kavrun::quit();
        }
        if (!done_ && tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS) == DEMO_DONE) {
            done_ = true;
            const std::uint32_t count = tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS + 4);
            std::string line = "MAINROAD log";
            for (std::uint32_t i = 0; i < count && i < DEMO_LOG_CAPACITY; ++i) {
                char word[16];
                std::snprintf(word, sizeof word, " %08X", tolvak::read_u32(rdram_, DEMO_LOG_ADDRESS + 8 + 4 * i));
                line += word;
            }
            // The cartridge's record of its controller-pak calls (demo/pak.h).
            const std::uint32_t pak_count = tolvak::read_u32(rdram_, DEMO_PAK_RECORD);
            std::string pak = "MAINROAD pak";
            for (std::uint32_t i = 0; i < 2 * pak_count && i < 2 * DEMO_PAK_RECORD_CAPACITY; ++i) {
                char word[16];
                std::snprintf(word, sizeof word, " %08X", tolvak::read_u32(rdram_, DEMO_PAK_RECORD + 4 + 4 * i));
                pak += word;
            }
            std::fprintf(stderr, "%s\n%s\nMAINROAD launcher_frames=%" PRIu64 "\n", line.c_str(), pak.c_str(),
                         launcher_frames_.load());
        }
    }
    void run_state_operation(void (*operation)(void*), void* data) override { operation(data); }
    // It keeps nothing of its own across a save state: its section is a
    // tag, and a restore of that tag commits nothing to it.
    std::vector<std::uint8_t> capture_state() override { return state_tag(); }
    std::unique_ptr<kavrun::renderer::PreparedRendererState>
    prepare_state(const std::vector<std::uint8_t>& section) override {
        return section == state_tag() ? std::make_unique<NothingPrepared>() : nullptr;
    }
    void shutdown() override { std::fputs("MAINROAD renderer shutdown\n", stderr); }
    std::uint32_t get_display_framerate() const override { return 60; }
    std::uint64_t get_presented_frame_count() const override { return presented_; }
    float get_resolution_scale() const override { return 1.0f; }
    float get_aspect_ratio_scale() const override { return 1.0f; }

private:
    void write_pad() {
        const std::uint32_t word = tolvak::read_u32(rdram_, DEMO_PAD_RECORD);
        const std::uint32_t reads = tolvak::read_u32(rdram_, DEMO_PAD_RECORD + 4);
        const std::uint32_t status = tolvak::read_u32(rdram_, DEMO_PAD_RECORD + 8);
        if (reads == 0 || (pad_written_ && word == pad_word_ && status == pad_status_)) {
            return;
        }
        pad_written_ = true;
        pad_word_ = word;
        pad_status_ = status;
        std::fprintf(stderr, "MAINROAD pad word=%08X status=%u\n", word, status);
    }

    std::uint8_t* rdram_;
    bool pad_written_ = false;
    std::uint32_t pad_word_ = 0;
    std::uint32_t pad_status_ = 0;
    const std::uint32_t last_frame_ = last_frame_wanted();
    std::atomic<std::uint32_t> submitted_frame_{0};
    bool done_ = false;
    bool quitting_ = false;
    std::uint64_t presented_ = 0;
    std::atomic<std::uint64_t> launcher_frames_{0};
};

std::unique_ptr<kavrun::renderer::RendererContext>
create_recording_renderer(std::uint8_t* rdram, SDL_Window*, tolvakui::renderer::PresentationMode, bool) {
    return std::make_unique<RecordingRenderer>(rdram);
}

// The recording renderer has no developer overlay.
const bool renderer_installed = [] {
    jorvo::install_program_renderer({create_recording_renderer, nullptr});
    return true;
}();

} // namespace
