// The first start's module build at the supported release's size: a program
// of random MIPS functions laid out as the release's code sections and
// function table (1,928 functions, about 1 MB of code with jump tables,
// overlays, integer, floating-point and memory operations), in a kit made
// from the program's own generators and compiler driver, prepared by the
// real preparation: extraction, generation, every compile, the link, the
// commit and the load (the host's own check of the module).
//
// Argument: 0 builds the game's functions as for a game mods can reach,
// 1 as for one no mod can reach (inlinable). Counters, in seconds of wall
// time unless named otherwise, are read off the progress prompt as a player
// sees it: each stage's start is the first prompt text that names it.
//   extract, generate, compile, link  the stages of the build
//   commit         the module's check, receipt and move into the cache
//   clean          removing the temporary files, and the final load
//   load           the two loads of the module (inside commit and clean)
//   max_gap        the longest time the prompt's text stood still
//   generate_ms_per_1k, compile_ms_per_1k  per 1,000 guest instructions
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <jorvo/aot/local_aot.hpp>
#include <tolvakui/runtime/prompt.hpp>
#include <tolvakui/runtime/ui_state.hpp>
#include <tolvakui/runtime/ui_queues.hpp>

#include "jorvo/local_aot/prepare.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::uint8_t> read_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The game's shape as its layout tool wrote it ("functions 1928", ...).
std::map<std::string, double> shape() {
    std::map<std::string, double> values;
    std::ifstream file(RELEASE_GAME_SHAPE);
    std::string key;
    double value = 0;
    while (file >> key >> value) {
        values[key] = value;
    }
    return values;
}

// The UI thread, played here: queued UI actions run every millisecond, and
// every prompt operation is kept with the time it happened.
class PromptWatch {
public:
    struct Seen {
        Clock::time_point at;
        std::string operation;
        std::string text;
    };

    PromptWatch() {
        tolvakui::detail::set_prompt_watcher([this](const tolvakui::detail::PromptCall& call) {
            std::lock_guard lock(mutex_);
            seen_.push_back({Clock::now(), call.operation, call.text});
        });
        thread_ = std::jthread([this](std::stop_token stop) {
            std::function<void(const tolvakui::UiLock&)> action;
            while (!stop.stop_requested()) {
                while (tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) {
                    const tolvakui::UiLock lock;
                    action(lock);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PromptWatch() {
        thread_.request_stop();
        thread_.join();
        tolvakui::detail::set_prompt_watcher({});
    }

    // Everything seen so far; waits until the queue has been drained.
    std::vector<Seen> take() {
        while (tolvakui::ui_runtime().ui_action_queue.size_approx() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::jthread thread_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ReleaseSizedBuild(benchmark::State& state) {
    const auto rom = read_bytes(RELEASE_GAME_ROM);
    const auto kit = read_bytes(RELEASE_GAME_KIT);
    const std::string rom_digest = jorvo::Sha256::digest(rom);
    const std::string kit_identity = jorvo::Sha256::digest(kit);
    const auto game = shape();
    const double thousands = game.at("instructions") / 1000.0;
    const auto functions =
        state.range(0) == 0 ? jorvo::local_aot::GameFunctions::replaceable : jorvo::local_aot::GameFunctions::inlinable;

    PromptWatch watch;
    std::map<std::string, double> totals;
    double module_bytes = 0;
    for (auto _ : state) {
        const jorvo_test::TempFolder config("jorvo-release-build");
        Clock::duration loading{};
        Clock::time_point first_load{};
        jorvo::local_aot::Installation installation;
        installation.kit = kit;
        installation.kit_identity = kit_identity;
        installation.rom_sha256 = rom_digest;
        installation.config_folder = config.path();
        installation.game_functions = functions;
        installation.initialize_rom = [](std::span<const std::uint8_t>) {};
        installation.load = [&](const fs::path& module, bool) {
            const Clock::time_point start = Clock::now();
            if (first_load == Clock::time_point{}) {
                first_load = start;
                module_bytes = static_cast<double>(fs::file_size(module));
            }
            // The host's own check; never kept, so that every round builds.
            const bool accepted = jorvo::local_aot::load(module, false);
            loading += Clock::now() - start;
            return accepted;
        };
        installation.is_loaded = [] { return false; };
        installation.register_sections = [] {};

        watch.take();
        const Clock::time_point start = Clock::now();
        const bool built = jorvo::local_aot::prepare(rom, installation);
        const Clock::time_point end = Clock::now();
        if (!built) {
            state.SkipWithError("the preparation failed; see its compiler.log");
            break;
        }
        const std::vector<PromptWatch::Seen> seen = watch.take();

        // Each stage starts at the first prompt text that names it.
        std::map<std::string, Clock::time_point> stage_start;
        Clock::time_point last = start;
        double max_gap = 0;
        for (const PromptWatch::Seen& s : seen) {
            max_gap = std::max(max_gap, seconds(s.at - last));
            last = s.at;
            const std::string stage = s.text.substr(0, s.text.find_first_of(":\n"));
            stage_start.try_emplace(stage, s.at);
        }
        max_gap = std::max(max_gap, seconds(end - last));
        const auto at = [&](const char* stage) {
            const auto found = stage_start.find(stage);
            return found == stage_start.end() ? end : found->second;
        };
        totals["extract"] += seconds(at("Generating local game code") - at("Preparing offline tools"));
        totals["generate"] += seconds(at("Compiling native game code") - at("Generating local game code"));
        totals["compile"] += seconds(at("Linking native game code") - at("Compiling native game code"));
        totals["link"] += seconds(first_load - at("Linking native game code"));
        totals["commit"] += seconds(at("Removing temporary setup files") - first_load);
        totals["clean"] += seconds(end - at("Removing temporary setup files"));
        totals["load"] += seconds(loading);
        totals["max_gap"] = std::max(totals["max_gap"], max_gap);
    }
    const double runs = static_cast<double>(state.iterations());
    for (const auto& [name, total] : totals) {
        state.counters[name] = name == "max_gap" ? total : total / runs;
    }
    state.counters["generate_ms_per_1k"] = 1000.0 * totals["generate"] / runs / thousands;
    state.counters["compile_ms_per_1k"] = 1000.0 * totals["compile"] / runs / thousands;
    state.counters["functions"] = game.at("functions");
    state.counters["code_kb"] = game.at("code_bytes") / 1024.0;
    state.counters["module_mb"] = module_bytes / (1024.0 * 1024.0);
}

BENCHMARK(ReleaseSizedBuild)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
