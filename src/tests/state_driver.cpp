// The save-state rendezvous on the demo cartridge's guest threads, in the
// main road's test build of the program with fakes of the transaction and
// the completion installed before boot, in place of the service's own, when
// the renderer is created. A driver thread asks for saves and
// restores one after another once the game runs, each answered by one fake
// transaction, and writes "STATE ..." lines to the debug log: what each
// transaction saw of the parked game (the roots, sections 1 to 3, the
// sidecars), each completion, and the requests a
// pending request refused. When the script is done it quits the session.
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/state/game_layout.hpp"
#include "jorvo/state/save_state_overlays.hpp"
#include "jorvo/state/game/save_state_rendezvous.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/ultra.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/session.hpp"
#include "recording_renderer.hpp"

namespace {

using jorvo::state::Action;
using jorvo::state::RootStates;

// What the next transaction does beyond looking at the parked game.
enum class Fake {
    look,
    stage_changed_roots,
    stage_nothing,
    refuse,
    report_registers
};

// The register and the rounding code the staging restore changes in every
// root: s7 (r23), which the cartridge's loops leave alone, and toward zero.
constexpr std::uint64_t staged_marker = 0x5EED0000;
constexpr std::uint32_t staged_rounding = 1;

struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    Fake fake = Fake::look;
    int completions = 0;
};
// Lives until the process ends: the guest threads may still report while the
// session winds down.
Script& script = *new Script;

void transaction(Action action, std::uint8_t* rdram, const RootStates& roots) {
    Fake fake;
    {
        std::lock_guard lock{script.mutex};
        fake = script.fake;
    }
    std::string line = "STATE transaction action=" + std::to_string(static_cast<int>(action)) + " roots=";
    bool in_place = true;
    for (std::size_t k = 0; k < roots.size(); ++k) {
        const auto* t = tolvak::guest_ptr<kavrun::OSThread>(rdram, roots[k].thread);
        line += (k != 0 ? "," : "") + std::to_string(t->id);
        in_place = in_place && t->id == jorvo::state::game_layout.root_ids[k] && t->state == kavrun::OS_STATE_STOPPED;
    }
    line += " stopped=" + std::to_string(in_place ? 1 : 0);
    try {
        const auto memory = jorvo::state::capture_memory(std::span<const std::uint8_t>(rdram, tolvak::rdram_size),
                                                         kavrun::state::thread_bindings(), roots);
        line += " memory=" + std::to_string(memory.rdram.size()) + "," + std::to_string(memory.threads.size());
    } catch (const std::exception& error) {
        line += std::string(" memory_error=\"") + error.what() + "\"";
    }
    const std::vector<std::uint8_t> overlays = jorvo::state::capture_overlays();
    line += " overlays=" + std::to_string(overlays.size());
    const jorvo::state::GameState& game = jorvo::state::captured_game_state();
    line += " sidecars=" + std::to_string(game.enhancements.size()) + "," + std::to_string(game.modernization.size());
    if (fake == Fake::report_registers) {
        for (const auto& root : roots) {
            char text[64];
            std::snprintf(text, sizeof text, " s7=%" PRIx64 "/%u", root.gpr[23], root.rounding_mode);
            line += text;
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());

    switch (fake) {
    case Fake::stage_changed_roots: {
        RootStates staged = roots;
        for (std::size_t k = 0; k < staged.size(); ++k) {
            staged[k].gpr[23] = staged_marker + k;
            staged[k].rounding_mode = staged_rounding;
        }
        jorvo::state::stage_restore_roots(staged);
        jorvo::state::stage_restore_game(rdram, game);
        // The dispatch of the loaded overlays, rebuilt from their section
        // and installed in place of the live one.
        jorvo::state::PreparedOverlays prepared(overlays);
        prepared.commit();
        break;
    }
    case Fake::refuse: throw std::runtime_error("Fake transaction refused");
    default: break;
    }
}

void completion(Action action, const char* error) {
    std::fprintf(stderr, "STATE completed action=%d error=%s\n", static_cast<int>(action),
                 error != nullptr ? error : "none");
    std::lock_guard lock{script.mutex};
    ++script.completions;
    script.changed.notify_all();
}

// Asks for one operation answered by `fake` and waits for its completion.
bool run(Action action, Fake fake) {
    std::unique_lock lock{script.mutex};
    script.fake = fake;
    const int before = script.completions;
    lock.unlock();
    // The rendezvous takes requests again only once the completion callback
    // of the last one has returned, so a request made right after that
    // completion may be refused: ask again for a while.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!jorvo::state::request(action)) {
        if (std::chrono::steady_clock::now() >= give_up) {
            std::fprintf(stderr, "STATE request refused action=%d\n", static_cast<int>(action));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A second request while this one is in flight is refused.
    std::fprintf(stderr, "STATE second_request accepted=%d\n", jorvo::state::request(Action::save) ? 1 : 0);
    lock.lock();
    return script.changed.wait_for(lock, std::chrono::seconds(60), [&] { return script.completions > before; });
}

void drive() {
    // The game starts once the launcher stand-in asks for it, after the
    // module is built: until then every request is refused.
    while (!tolvak::session_services().is_game_started()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool done = run(Action::save, Fake::look) && run(Action::restore, Fake::stage_changed_roots) &&
                      run(Action::save, Fake::report_registers) && run(Action::restore, Fake::stage_nothing) &&
                      run(Action::save, Fake::refuse) && run(Action::save, Fake::look);
    std::lock_guard lock{script.mutex};
    std::fprintf(stderr, "STATE script done=%d completions=%d\n", done ? 1 : 0, script.completions);
    kavrun::quit();
}

void install() {
    jorvo::state::initialize_rendezvous(transaction, completion);
    std::thread(drive).detach();
}

const bool installed = [] {
    jorvo::test::on_renderer_created = install;
    return true;
}();

} // namespace
