// The runtime start: from the callbacks to the main thread's loop, the
// game-start thread that boots a requested game, and the ordered shut-down.
#include "libtolvak/vavure.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "game_registry.hpp"
#include "kavrun/events.hpp"
#include "kavrun/session.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/pi.hpp"
#include "libtolvak/save.hpp"
#include "mod_access.hpp"
#include "session.hpp"

namespace tolvak {

namespace {

constexpr std::uint32_t rom_boot_offset = 0x1000;
constexpr std::uint32_t boot_size = 0x100000;
constexpr std::uint32_t rom_boot_physical = 0x10001000u;
constexpr std::uint32_t patch_data_address = 0x80801000u;
constexpr std::uint32_t mod_memory_base = 0x81000000u;

constexpr auto idle = static_cast<std::uint32_t>(SessionState::idle);
constexpr auto start_requested = static_cast<std::uint32_t>(SessionState::start_requested);
constexpr auto running = static_cast<std::uint32_t>(SessionState::running);
constexpr auto quitting = static_cast<std::uint32_t>(SessionState::quitting);

bool has_exited() { return exited().load(); }

// Back to idle after a start that could not go on, so that the launcher can
// ask again.
void fail_start(const char* message) {
    GameLifecycle& lifecycle = game_lifecycle();
    {
        std::lock_guard lock{lifecycle.mutex};
        if (lifecycle.state.load() == start_requested) {
            lifecycle.session.reset();
            lifecycle.state.exchange(idle);
        }
    }
    if (message != nullptr) {
        kavrun::error_handling::message_box(message);
    }
}

// The low-memory variables that libultra reads at boot.
void write_boot_parameters(std::uint8_t* rdram) {
    write_u32(rdram, 0x80000300u, 1);           // osTvType: NTSC
    write_u32(rdram, 0x80000308u, 0xB0000000u); // osRomBase
    write_u32(rdram, 0x8000030Cu, 0);           // osResetType: cold
    write_u32(rdram, 0x80000318u, 0x800000u);   // osMemSize: 8 MiB
}

// Loads the enabled mods from 0x81000000 up; false (after showing the
// errors) when any failed. used_bytes receives their size.
bool load_mods(const GameEntry& game, const std::string& game_mode_id, std::uint8_t* rdram, std::uint32_t& used_bytes) {
    used_bytes = 0;
    if (game.mod_game_id.empty()) {
        return true;
    }
    std::vector<mods::ModLoadErrorDetails> errors;
    {
        std::lock_guard lock{mods::mod_context_mutex};
        errors = mods::mod_context->load_mods(game, game_mode_id, rdram, static_cast<std::int32_t>(mod_memory_base),
                                              used_bytes);
    }
    if (errors.empty()) {
        return true;
    }
    std::string text = "Error loading mods:\n\n";
    for (const mods::ModLoadErrorDetails& error : errors) {
        std::optional<mods::ModDetails> details;
        {
            std::lock_guard lock{mods::mod_context_mutex};
            details = mods::mod_context->get_details_for_mod(error.mod_id);
        }
        text += details ? details->display_name : error.mod_id;
        text += ": " + mods::error_to_string(error.error);
        if (!error.error_param.empty()) {
            text += " (" + error.error_param + ")";
        }
        text += "\n";
    }
    kavrun::error_handling::message_box(text.c_str());
    return false;
}

// One wait-and-boot round of the game-start thread: true when the thread
// should end, false when it should wait for another request.
bool wait_for_game_started(std::uint8_t* rdram, tolvak_context* ctx) {
    GameLifecycle& lifecycle = game_lifecycle();
    std::optional<GameLifecycle::Session> request;
    while (true) {
        lifecycle.state.wait(idle);
        std::lock_guard lock{lifecycle.mutex};
        const std::uint32_t state = lifecycle.state.load();
        if (state == idle) {
            continue;
        }
        if (state == start_requested || state == running) {
            request = lifecycle.session;
        }
        break;
    }
    if (!request || has_exited()) {
        return true;
    }

    const std::optional<GameEntry> game = find_game(request->game_id);
    std::vector<std::uint8_t> rom;
    if (game) {
        rom = read_stored_rom(request->game_id);
    }
    if (!game || rom.empty()) {
        fail_start("Error opening stored ROM. Select a valid ROM before starting the game.");
        return false;
    }
    set_rom_contents(std::move(rom));

    if (has_exited()) {
        return true;
    }
    if (game->prepare != nullptr && !game->prepare()) {
        fail_start(nullptr);
        return false;
    }

    if (has_exited()) {
        return true;
    }
    const auto entry_vram = static_cast<std::uint32_t>(game->entry_vram);
    overlays::init_overlays();
    load_overlays(rom_boot_offset, static_cast<std::int32_t>(entry_vram), boot_size);
    do_rom_read(rdram, static_cast<gpr>(game->entry_vram), rom_boot_physical, boot_size);
    overlays::read_patch_data(rdram, sign_extend(patch_data_address));
    ctx->mips3_float_mode = 0;
    ctx->f_odd = &ctx->f0.u32h;
    write_boot_parameters(rdram);
    if (game->on_init != nullptr) {
        game->on_init(rdram, ctx);
    }

    if (has_exited()) {
        return true;
    }
    std::uint32_t mod_bytes = 0;
    if (!load_mods(*game, request->game_mode_id, rdram, mod_bytes)) {
        fail_start(nullptr);
        return false;
    }

    if (has_exited()) {
        return true;
    }
    init_heap(rdram, mod_memory_base + mod_bytes);
    set_save_type(game->save_type);
    kavrun::init_saving(rdram);

    std::unique_lock lock{lifecycle.mutex};
    if (lifecycle.state.load() != start_requested) {
        return true;
    }
    lifecycle.state.exchange(running);
    lock.unlock();
    try {
        game->entry_function(rdram, ctx);
    } catch (const kavrun::thread_terminated&) {
    }
    return true;
}

// Any exception that ends the thread (the OS layer's pre-initialisation, the
// boot steps, the module's preparation, the game's entry point) is kept for
// the runtime start to rethrow once the runtime is shut down.
void game_start_thread(std::uint8_t* rdram, SDL_Window* window, std::exception_ptr& error) {
    kavrun::set_native_thread_name("Game Start Thread");
    try {
        kavrun::preinit(rdram, window);
        tolvak_context ctx;
        std::memset(&ctx, 0, sizeof ctx);
        while (!wait_for_game_started(rdram, &ctx)) {
        }
    } catch (const kavrun::thread_terminated&) {
    } catch (...) {
        error = std::current_exception();
        kavrun::quit();
    }
}

} // namespace

void start(const Version& version, SDL_Window* window, const rsp::callbacks_t& rsp,
           const kavrun::renderer::callbacks_t& renderer, const kavrun::audio_callbacks_t& audio,
           const kavrun::input::callbacks_t& input, const kavrun::gfx_callbacks_t& gfx,
           const kavrun::events::callbacks_t& events, const kavrun::error_handling::callbacks_t& error_handling,
           const kavrun::threads::callbacks_t& threads) {
    get_project_version() = version;
    check_all_stored_roms();
    import_roms_from_search_path();

    kavrun::session::set_callbacks(session_services());
    rsp::set_callbacks(rsp);
    const kavrun::rsp::callbacks_t os_rsp{rsp::constants_init, rsp::run_task};
    kavrun::set_callbacks(os_rsp, renderer, audio, input, gfx, events, error_handling, threads);

    void* gfx_data = gfx.create_gfx != nullptr ? gfx.create_gfx() : nullptr;
    if (window == nullptr && gfx.create_window != nullptr) {
        window = gfx.create_window(gfx_data);
    }

    mods::initialize_mods();
    mods::scan_mods();

    GuestMemory memory = GuestMemory::reserve();
    if (!memory) {
        kavrun::error_handling::message_box("Failed to allocate memory!");
        return;
    }
    std::uint8_t* rdram = memory.rdram();

    register_heap_exports();
    mods::register_config_exports();
    mods::register_hook_exports();

    std::exception_ptr game_start_error;
    std::thread game_start{game_start_thread, rdram, window, std::ref(game_start_error)};

    // The flag is tested before each sleep, so the last update runs at most
    // one period after the quit. An exception of the loop quits the runtime,
    // which shuts down as on any quit before the exception goes on.
    std::exception_ptr loop_error;
    try {
        while (!has_exited()) {
            kavrun::sleep_milliseconds(1);
            if (gfx.update_gfx != nullptr) {
                gfx.update_gfx(gfx_data);
            }
        }
    } catch (...) {
        loop_error = std::current_exception();
        kavrun::quit();
    }

    game_start.join();
    if (gfx.destroy_gfx != nullptr) {
        gfx.destroy_gfx();
    }
    kavrun::signal_graphics_shutdown_ready();
    kavrun::join_event_threads();
    kavrun::join_timer_thread();
    // Joins every guest thread's host thread as well: none runs guest code
    // once it returns, so guest memory can go.
    kavrun::join_thread_cleaner_thread();
    kavrun::join_saving_thread();
    {
        GameLifecycle& lifecycle = game_lifecycle();
        std::lock_guard lock{lifecycle.mutex};
        if (lifecycle.state.load() == quitting) {
            lifecycle.session.reset();
        }
    }
    if (!memory.release()) {
        std::printf("Failed to free rdram\n");
    }
    // The loop's exception ended the session; a later one of the game-start
    // thread may follow from that end.
    if (loop_error) {
        std::rethrow_exception(loop_error);
    }
    if (game_start_error) {
        std::rethrow_exception(game_start_error);
    }
}

void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg) {
    const std::u8string game_id = tolvak::current_game_id();
    const std::optional<tolvak::GameEntry> game = game_id.empty() ? std::nullopt : tolvak::find_game(game_id);
    if (!game) {
        throw kavrun::thread_terminated{};
    }
    tolvak_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.r4 = arg;
    ctx.r29 = sp;
    ctx.f_odd = &ctx.f0.u32h;
    if (game->thread_hook != nullptr) {
        game->thread_hook(rdram, &ctx);
    }
    get_function(static_cast<std::int32_t>(static_cast<std::uint32_t>(vram)))(rdram, &ctx);
}

} // namespace tolvak
