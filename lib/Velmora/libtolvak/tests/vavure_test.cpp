// The runtime start and the session lifecycle, each case in a process of its
// own (the session runs once per process): a quit before any start, the boot
// of a requested game, starts that fail and return to idle, a quit while the
// game's first thread waits, and exceptions of the game-start thread, which
// reach the caller only after the runtime has shut down.
#include "libtolvak/vavure.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/game.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/session.hpp"

namespace {

using namespace std::chrono_literals;

class NullRenderer final : public kavrun::renderer::RendererContext {
public:
    bool valid() override { return true; }
    bool update_config(const kavrun::renderer::GraphicsConfig&, const kavrun::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const kavrun::OSTask*) override {}
    void send_dummy_workload(std::uint32_t) override {}
    void update_screen() override {}
    void run_state_operation(void (*operation)(void*), void* data) override { operation(data); }
    std::vector<std::uint8_t> capture_state() override { return {}; }
    std::unique_ptr<kavrun::renderer::PreparedRendererState> prepare_state(const std::vector<std::uint8_t>&) override {
        return nullptr;
    }
    void shutdown() override {}
    std::uint32_t get_display_framerate() const override { return 60; }
    std::uint64_t get_presented_frame_count() const override { return 0; }
    float get_resolution_scale() const override { return 1.0f; }
    float get_aspect_ratio_scale() const override { return 1.0f; }
};

bool renderer_available = true;
std::unique_ptr<kavrun::renderer::RendererContext> create_renderer(std::uint8_t*, SDL_Window*, bool) {
    if (!renderer_available) {
        return nullptr;
    }
    return std::make_unique<NullRenderer>();
}

std::mutex messages_mutex;
std::vector<std::string> messages;
void record_message(const char* text) {
    std::lock_guard lock{messages_mutex};
    messages.emplace_back(text);
}
bool message_shown(const std::string& text) {
    std::lock_guard lock{messages_mutex};
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// The main thread's graphics update, which quits at the first pass (the
// runtime has then set every callback and runs its loop), or throws at the
// first pass or once the game's guest thread waits.
enum class UpdateMode {
    nothing,
    quit_at_once,
    throw_at_once,
    throw_while_waiting
};
UpdateMode update_mode = UpdateMode::nothing;
int updates = 0;
bool guest_waiting();
void update_gfx(void*) {
    ++updates;
    if (update_mode == UpdateMode::quit_at_once) {
        kavrun::quit();
    }
    if (update_mode == UpdateMode::throw_at_once ||
        (update_mode == UpdateMode::throw_while_waiting && guest_waiting())) {
        throw std::runtime_error("the update broke");
    }
}

// Runs the session on this thread with the test's callbacks.
void run_session() {
    static const tolvak::rsp::callbacks_t rsp{};
    static const kavrun::renderer::callbacks_t renderer{create_renderer, nullptr};
    static const kavrun::audio_callbacks_t audio{};
    static const kavrun::input::callbacks_t input{};
    static const kavrun::gfx_callbacks_t gfx{nullptr, nullptr, update_gfx, nullptr};
    static const kavrun::events::callbacks_t events{};
    static const kavrun::error_handling::callbacks_t error_handling{record_message};
    static const kavrun::threads::callbacks_t threads{};
    tolvak::start(tolvak::Version{1, 2, 3, ""}, nullptr, rsp, renderer, audio, input, gfx, events, error_handling,
                  threads);
}

// What the test game saw, written by its hooks on the game-start thread.
struct Observed {
    std::atomic<int> prepares{0};
    std::atomic<bool> init_while_starting{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> boot_words{false};
    std::atomic<bool> boot_code{false};
    std::atomic<bool> running_game{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> unwound{false};
};
Observed observed;
bool guest_waiting() { return observed.waiting; }

enum class PrepareMode {
    succeed,
    fail_first,
    throw_error
};
PrepareMode prepare_mode = PrepareMode::succeed;
enum class EntryMode {
    quit,
    wait,
    throw_error
};
EntryMode entry_mode = EntryMode::quit;

constexpr std::size_t rom_size = 0x200000;
std::vector<std::uint8_t> rom_image() {
    std::vector<std::uint8_t> rom(rom_size);
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    const char name[] = "LIFECYCLE";
    std::copy(name, name + 9, rom.begin() + 0x20);
    for (std::size_t i = 0x1000; i < rom_size; ++i) {
        rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return rom;
}

bool prepare() {
    const int count = ++observed.prepares;
    if (prepare_mode == PrepareMode::throw_error) {
        throw std::runtime_error("the module broke");
    }
    return !(prepare_mode == PrepareMode::fail_first && count == 1);
}

void on_init(std::uint8_t*, tolvak_context*) {
    observed.init_while_starting = kavrun::is_game_active() && !kavrun::is_game_started();
}

constexpr kavrun::PTR idle_thread = static_cast<kavrun::PTR>(0x80100100u);
constexpr kavrun::PTR waiting_thread = static_cast<kavrun::PTR>(0x80100200u);
constexpr std::uint32_t idle_function = 0x80000410u;
constexpr std::uint32_t waiting_function = 0x80000420u;

// A guest thread that waits for a message nobody sends.
void wait_forever(std::uint8_t* rdram, tolvak_context*) {
    struct Unwind {
        ~Unwind() { observed.unwound = true; }
    } unwind;
    constexpr kavrun::PTR queue = static_cast<kavrun::PTR>(0x80100000u);
    constexpr kavrun::PTR ring = static_cast<kavrun::PTR>(0x80100020u);
    osCreateMesgQueue(rdram, queue, ring, 1);
    observed.waiting = true;
    osRecvMesg(rdram, queue, 0, 1);
}

// The game's idle thread: starts the waiting thread, then idles.
void idle(std::uint8_t* rdram, tolvak_context*) {
    osCreateThread(rdram, waiting_thread, 5, static_cast<kavrun::PTR>(waiting_function), 0,
                   static_cast<kavrun::PTR>(0x80190000u), 10);
    osStartThread(rdram, waiting_thread);
    pause_self(rdram);
}

// The boot section of the test game: the two thread functions.
FuncEntry boot_functions[] = {{idle, 0x10, 0x10}, {wait_forever, 0x20, 0x10}};
SectionTableEntry boot_sections[] = {{0x1000, 0x80000400u, 0x100, boot_functions, 2, nullptr, 0, 0}};
int overlay_table[] = {0};

void entry(std::uint8_t* rdram, tolvak_context*) {
    observed.entered = true;
    observed.boot_words =
        tolvak::read_u32(rdram, 0x80000300u) == 1 && tolvak::read_u32(rdram, 0x80000308u) == 0xB0000000u &&
        tolvak::read_u32(rdram, 0x8000030Cu) == 0 && tolvak::read_u32(rdram, 0x80000318u) == 0x800000u;
    // The ROM is big-endian; RDRAM words are in host order.
    const std::vector<std::uint8_t> rom = rom_image();
    bool same = true;
    for (std::uint32_t offset : {0u, 4u, 0x1234u, 0xFFFFCu}) {
        const std::uint32_t expected = std::uint32_t{rom[0x1000 + offset]} << 24 |
                                       std::uint32_t{rom[0x1001 + offset]} << 16 |
                                       std::uint32_t{rom[0x1002 + offset]} << 8 | rom[0x1003 + offset];
        same = same && tolvak::read_u32(rdram, 0x80000400u + offset) == expected;
    }
    observed.boot_code = same;
    observed.running_game = kavrun::is_game_started() && tolvak::current_game_id() == u8"lifecycle";
    switch (entry_mode) {
    case EntryMode::quit: kavrun::quit(); return;
    case EntryMode::throw_error: throw std::logic_error("the entry point broke");
    case EntryMode::wait:
        // As a game's boot does: start the first thread and return.
        osCreateThread(rdram, idle_thread, 1, static_cast<kavrun::PTR>(idle_function), 0,
                       static_cast<kavrun::PTR>(0x80180000u), 1);
        osStartThread(rdram, idle_thread);
        return;
    }
}

// The configuration folder of a death test's child; finish() removes it
// before the child ends.
std::optional<jorvo_test::TempFolder> config_folder;

// A configuration folder with the test game registered and its ROM stored.
void register_test_game(bool store_rom) {
    if (!config_folder) {
        config_folder.emplace("tolvak-session");
    }
    const std::filesystem::path& folder = config_folder->path();
    tolvak::register_config_path(folder);
    tolvak::GameEntry game;
    const std::vector<std::uint8_t> rom = rom_image();
    game.expected_rom_hash = XXH3_64bits(rom.data(), rom.size());
    game.header_name = "LIFECYCLE";
    game.display_name = "Lifecycle";
    game.game_id = u8"lifecycle";
    game.entry_vram = static_cast<std::int32_t>(0x80000400u);
    game.entry_function = entry;
    game.on_init = on_init;
    game.expected_rom_size = rom_size;
    game.prepare = prepare;
    ASSERT_TRUE(tolvak::register_game(game));
    tolvak::overlays::register_overlays({boot_sections, 1, 1}, {overlay_table, 1});
    tolvak::GameEntry other = game;
    other.game_id = u8"other";
    ASSERT_TRUE(tolvak::register_game(other));
    if (store_rom) {
        const std::filesystem::path file = folder / "offered.z64";
        std::ofstream{file, std::ios::binary}.write(reinterpret_cast<const char*>(rom.data()),
                                                    static_cast<std::streamsize>(rom.size()));
        ASSERT_EQ(tolvak::select_rom(file, u8"lifecycle"), tolvak::RomSelectResult::stored);
    }
}

template <typename Condition>
bool wait_for(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void finish(bool ok, const char* what) {
    config_folder.reset();
    std::fprintf(stderr, "%s %s\n", ok ? "PASSED" : "FAILED", what);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

class Session : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Session, QuitBeforeAnyStartEndsTheSession) {
    EXPECT_EXIT(
        {
            // The quit comes from the first update, once the runtime runs its
            // loop; the loop runs no update after it.
            update_mode = UpdateMode::quit_at_once;
            run_session();
            finish(updates == 1 && !kavrun::is_game_active() && tolvak::current_game_id().empty() &&
                       tolvak::get_project_version() == tolvak::Version{1, 2, 3, ""},
                   "quit before start");
        },
        testing::ExitedWithCode(0), "PASSED");
}

TEST_F(Session, BootsTheRequestedGameAndIgnoresASecondRequest) {
    EXPECT_EXIT(
        {
            register_test_game(true);
            tolvak::start_game(u8"lifecycle", "");
            tolvak::start_game(u8"other", "");
            run_session();
            finish(observed.init_while_starting && observed.entered && observed.boot_words && observed.boot_code &&
                       observed.running_game && observed.prepares == 1 && tolvak::current_game_id().empty(),
                   "boot");
        },
        testing::ExitedWithCode(0), "PASSED");
}

TEST_F(Session, FailedStartsReturnToIdleAndTheNextRequestIsAccepted) {
    EXPECT_EXIT(
        {
            register_test_game(true);
            prepare_mode = PrepareMode::fail_first;
            std::thread launcher{[] {
                tolvak::start_game(u8"lifecycle", "");
                const bool idle_again = wait_for([] { return observed.prepares == 1 && !kavrun::is_game_active(); });
                const bool forgotten = tolvak::current_game_id().empty();
                tolvak::start_game(u8"lifecycle", "");
                if (!idle_again || !forgotten) {
                    kavrun::quit();
                }
            }};
            run_session();
            launcher.join();
            finish(observed.entered && observed.prepares == 2, "failed prepare");
        },
        testing::ExitedWithCode(0), "PASSED");
}

TEST_F(Session, AMissingStoredRomIsReportedAndTheSessionStaysIdle) {
    EXPECT_EXIT(
        {
            register_test_game(false);
            std::thread launcher{[] {
                tolvak::start_game(u8"lifecycle", "");
                wait_for([] {
                    return message_shown("Error opening stored ROM. Select a valid ROM before starting the game.");
                });
                wait_for([] { return !kavrun::is_game_active(); });
                kavrun::quit();
            }};
            run_session();
            launcher.join();
            finish(!observed.entered && observed.prepares == 0 &&
                       message_shown("Error opening stored ROM. Select a valid ROM before starting the game."),
                   "missing ROM");
        },
        testing::ExitedWithCode(0), "PASSED");
}

TEST_F(Session, UnregisteredGamesCannotBeStarted) {
    EXPECT_EXIT(
        {
            tolvak::start_game(u8"nothing", "");
            finish(!kavrun::is_game_active() && tolvak::current_game_id().empty(), "unregistered");
        },
        testing::ExitedWithCode(0), "Cannot start a game without a registered entrypoint.\n(.|\n)*PASSED");
}

// Threads of this process whose name starts with the prefix.
int threads_named(const std::string& prefix) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string name;
        std::getline(comm, name);
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Threads whose name the OS layer gave a guest thread.
int guest_host_threads() { return threads_named("Game Thread"); }

// The game-start and guest host threads, all joined, have left
// /proc/self/task: the kernel takes a joined thread's entry out a moment
// after the join returns, a moment that a busy machine stretches.
bool threads_gone() {
    return wait_for([] { return threads_named("Game Start") == 0 && guest_host_threads() == 0; });
}

// The guest memory goes only after every guest thread has unwound and its
// host thread has been joined.
TEST_F(Session, QuitUnwindsAndJoinsTheWaitingGuestThreadsBeforeGuestMemoryGoes) {
    EXPECT_EXIT(
        {
            register_test_game(true);
            entry_mode = EntryMode::wait;
            std::thread quitter{[] {
                wait_for([] { return observed.waiting.load(); });
                const bool named = wait_for([] { return guest_host_threads() == 2; });
                std::fprintf(stderr, "guest thread seen: %d\n", named ? 1 : 0);
                kavrun::quit();
            }};
            tolvak::start_game(u8"lifecycle", "");
            run_session();
            quitter.join();
            finish(observed.unwound && threads_gone(), "quit while waiting");
        },
        testing::ExitedWithCode(0), "guest thread seen: 1\n(.|\n)*PASSED");
}

// Whatever ends the game-start thread with an exception reaches the caller of
// the runtime start, after the shut-down, instead of std::terminate.
TEST_F(Session, GameStartThreadExceptionsReachTheCaller) {
    struct Case {
        const char* label;
        void (*arrange)();
        const char* what;
    };
    const Case cases[] = {
        {"renderer", [] { renderer_available = false; }, "Renderer creation returned no context"},
        {"prepare", [] { prepare_mode = PrepareMode::throw_error; }, "the module broke"},
        {"entry point", [] { entry_mode = EntryMode::throw_error; }, "the entry point broke"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                c.arrange();
                register_test_game(true);
                tolvak::start_game(u8"lifecycle", "");
                try {
                    run_session();
                } catch (const std::exception& e) {
                    finish(std::string{e.what()} == c.what && !kavrun::is_game_active(), e.what());
                }
                finish(false, "nothing thrown");
            },
            testing::ExitedWithCode(0), "PASSED")
            << c.label;
    }
}

// An exception of the main thread's graphics update quits the runtime, which
// joins the game-start thread and every guest thread before the exception
// reaches the caller, instead of std::terminate.
TEST_F(Session, GraphicsUpdateExceptionsReachTheCallerAfterTheShutDown) {
    struct Case {
        const char* label;
        UpdateMode mode;
        bool start_game;
    };
    const Case cases[] = {
        {"before any start", UpdateMode::throw_at_once, false},
        {"while the guest thread waits", UpdateMode::throw_while_waiting, true},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                update_mode = c.mode;
                if (c.start_game) {
                    register_test_game(true);
                    entry_mode = EntryMode::wait;
                    tolvak::start_game(u8"lifecycle", "");
                }
                try {
                    run_session();
                } catch (const std::exception& e) {
                    finish(std::string{e.what()} == "the update broke" && !kavrun::is_game_active() && threads_gone() &&
                               observed.unwound == c.start_game,
                           e.what());
                }
                finish(false, "nothing thrown");
            },
            testing::ExitedWithCode(0), "PASSED")
            << c.label;
    }
}

} // namespace
