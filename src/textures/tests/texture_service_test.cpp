// The texture preparation service without a renderer: the UI runtime runs
// headless, the prompt is watched, the test thread plays the UI thread
// (draining the UI actions) and the renderer (answering each texture-pack
// action of the bridge), and the archive functions, the ROM store and the
// graphics settings are doubles that write what they were asked into one
// log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/textures/textures.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo/textures/texture_installation.hpp"
#include "jorvo/textures/texture_service.hpp"
#include "kavrun/session.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "uiengine/element.hpp"

namespace {

namespace fs = std::filesystem;
namespace textures = jorvo::textures;
using namespace std::chrono_literals;
using tolvakui::detail::PromptCall;

// --- The session's stop request -------------------------------------------

std::mutex session_mutex;
// A stop_source that has been asked to stop cannot be rearmed, so SetUp assigns a new one for the
// next test. Both the assignment and the readers hold session_mutex, because service threads may
// ask for the token meanwhile.
std::stop_source session_stop;

// The token belongs to the source that is current at the call. A token taken earlier keeps
// pointing at the earlier source and does not follow the replacement made in SetUp.
std::stop_token shutdown_token() {
    std::lock_guard lock{session_mutex};
    return session_stop.get_token();
}

// Requests the stop under the mutex, so it lands on the current source and not on one being
// replaced. A second call on the same source changes nothing, which lets TearDown call it after a
// test that has already quit.
void quit() {
    std::lock_guard lock{session_mutex};
    session_stop.request_stop();
}

// The lambda runs while the namespace's variables are initialised, so the callbacks are in place
// before gtest runs a test. The bool only gives the call something to initialise.
const bool session_set = [] {
    kavrun::session::set_callbacks({quit, [] { return false; }, [] { return false; }, shutdown_token,
                                    [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {}});
    return true;
}();

// The UI runtime without a window or a renderer, for the settings page.
class HeadlessUi : public ::testing::Environment {
public:
    void SetUp() override {
        tolvakui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        const tolvakui::UiLock lock;
        // Both constructor arguments are null, as there is neither a window nor a renderer to hand
        // over. The state is process-wide and shared by all tests of this program.
        tolvakui::ui_runtime().ui_state = std::make_unique<::UIState>(nullptr, nullptr);
    }
    void TearDown() override {
        const tolvakui::UiLock lock;
        // The contexts go first, while the UI state still exists, and one hold of the lock covers
        // both steps, so no other holder of the lock sees the state gone with contexts left.
        tolvakui::destroy_all_contexts_locked(lock);
        tolvakui::ui_runtime().ui_state.reset();
    }
};
// gtest takes ownership of the environment and deletes it, so the pointer must not be deleted
// here. It is kept only to make the registration run during initialisation.
[[maybe_unused]] const ::testing::Environment* const headless_ui = ::testing::AddGlobalTestEnvironment(new HeadlessUi);

// Waits for the condition, up to a minute (far more than a loaded machine
// needs).
bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the limit correct when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The condition is tested before the deadline, so it runs at least once, and it is not called
    // again after it has returned true. next_mount relies on that: its condition takes an action
    // off the queue as a side effect.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One texture-pack action of the bridge as the renderer receives it.
struct Mount {
    std::string kind; // "builtin" or "user"
    fs::path path;
    // Shared with the side that waits for the answer. The promise accepts one result: calling
    // complete or fail a second time on the same action throws std::future_error.
    std::shared_ptr<std::promise<void>> completion;
    void complete() const { completion->set_value(); }
    // The waiting side gets the message as a std::runtime_error rethrown from its future, the way
    // a failed mount reaches the service.
    void fail(const std::string& message) const {
        completion->set_exception(std::make_exception_ptr(std::runtime_error(message)));
    }
};

// Polls the bridge's queue until one action arrives and takes it off. The result is empty after
// the minute's timeout, and also when the action is neither of the two kinds, since that action is
// consumed without filling the mount. Callers therefore assert on the result before they use it.
std::optional<Mount> next_mount() {
    std::optional<Mount> mount;
    eventually([&] {
        tolvakui::renderer::TexturePackAction action;
        if (!tolvakui::renderer::texture_pack_action_queue.try_dequeue(action)) {
            return false;
        }
        if (auto* builtin = std::get_if<tolvakui::renderer::TexturePackBuiltinAction>(&action)) {
            mount = Mount{"builtin", builtin->pack_path, builtin->completion};
        } else if (auto* user = std::get_if<tolvakui::renderer::TexturePackUserAction>(&action)) {
            mount = Mount{"user", user->pack_path, user->completion};
        }
        return true;
    });
    return mount;
}

// Counts what next_mount has not yet taken. The tests compare it with zero, so the expected
// requests must have been answered before the check.
std::size_t pending_mounts() { return tolvakui::renderer::texture_pack_action_queue.size_approx(); }

// Plays the UI thread: runs every queued action; returns how many ran.
int drain_ui() {
    int ran = 0;
    std::function<void(const tolvakui::UiLock&)> action;
    // Runs until the queue is empty, so an action queued by another action is run in the same call
    // and counted too.
    while (tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) {
        // The lock is taken for one action at a time and released between two, so other threads
        // can get the UI in between.
        const tolvakui::UiLock lock;
        action(lock);
        ++ran;
    }
    return ran;
}

// The stderr lines with the prefix.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its newline; the end of the text then closes it. For "a\nb" the
        // first pass cuts 0 to 1, the second cuts 2 to 3, and start becomes 4, which ends the
        // loop.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        // rfind with position 0 can match only at the start of the line, so a prefix that occurs
        // later in the line does not count.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// Walks the element's children depth first and joins the text nodes in document order. Text nodes
// are elements too, hence the cast to tell them from containers, into which the function descends.
// An element without text gives an empty string.
std::string engine_text(const uiengine::Element* element) {
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); i++) {
        const uiengine::Element* child = element->GetChild(i);
        if (const auto* node = dynamic_cast<const uiengine::ElementText*>(child)) {
            text += node->GetText();
        } else {
            text += engine_text(child);
        }
    }
    return text;
}

// The messages are compared as whole strings, so a change of wording in the service has to be made
// here as well.
const std::string ready_text = "The enhanced textures are installed and enabled. Use L4 or ~ to toggle them.";
const std::string missing_text =
    "The installed pack is missing or invalid. Open R4 > Graphics to remove it if present, then select Generate HD "
    "Textures.";

// The fixture owns the doubles' state and the two records, the log and the prompt calls. Several
// tests run a table of rows and call TearDown and SetUp themselves between rows, so both must work
// repeatedly on one object, and whatever a row changes must be restored by SetUp. The generation
// body is not restored there; the tests that replace it run no table.
class TextureService : public ::testing::Test {
public:
    void SetUp() override {
        {
            // The new source comes before the service is set up again; otherwise the service would
            // see the stop that the previous TearDown requested and take the session for ended.
            std::lock_guard lock{session_mutex};
            session_stop = std::stop_source();
        }
        // Clears what the service remembers between tests, such as having started or having looked
        // at the artwork, before this test's doubles are installed.
        textures::detail::reset();
        rom = std::vector<std::uint8_t>(4096, 0x37);
        rom_valid = module_ready = setting_saved = true;
        thread_fails = cache = prepared = queue_refuses = false;
        removal_error.clear();
        verification.clear();
        log.clear();
        prompt_calls.clear();
        textures::detail::set_hooks(doubles());
        // The watcher may be called on the worker as well as on the test thread, so it records
        // under the mutex. It captures this and must be removed before the fixture goes, which
        // TearDown does.
        tolvakui::detail::set_prompt_watcher([this](const PromptCall& call) {
            std::lock_guard lock{mutex};
            prompt_calls.push_back(call);
        });
        // A previous row may have left an artwork file here, and the service would then ask for a
        // mount the next row does not expect.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    void TearDown() override {
        // The stop comes first so that a worker still waiting, for a mount answer for instance,
        // can end before the service is reset below.
        quit();
        textures::detail::reset();
        // From here on, prompts closed or shown by the clean-up are not recorded.
        tolvakui::detail::set_prompt_watcher({});
        drain_ui();
        // Closing one prompt may reveal or queue another, so the loop drains after each closing
        // and goes on until none is open.
        while (tolvakui::is_prompt_open()) {
            tolvakui::close_prompt();
            drain_ui();
        }
        // The bridge's queue outlives the fixture. An action left in it would be taken by the next
        // test's next_mount as its own, so the rest is discarded unanswered.
        tolvakui::renderer::TexturePackAction action;
        while (tolvakui::renderer::texture_pack_action_queue.try_dequeue(action)) {
        }
        fs::remove_all(folder);
    }

    // Builds the hooks the service calls instead of the archive functions, the ROM store and the
    // settings. The lambdas capture this, so they may be called only while the fixture lives;
    // reset in TearDown comes before that ends. Most write a log entry, and the tests compare the
    // order of those entries.
    textures::detail::ServiceHooks doubles() {
        textures::detail::ServiceHooks hooks;
        hooks.read_stored_rom = [this](const std::u8string& id) {
            note("rom " + std::string(id.begin(), id.end()));
            // A copy of the ROM's bytes. An empty vector stands for no stored ROM, which is a
            // separate question from is_rom_valid below.
            return rom;
        };
        hooks.is_rom_valid = [this](const std::u8string&) { return rom_valid.load(); };
        hooks.prepare_module = [this](std::span<const std::uint8_t>) {
            note("module");
            // Returning false is not an error for the service: the preparation then ends like a
            // cancelled one, without a failure message.
            return module_ready.load();
        };
        hooks.prepare_pack = [this](std::span<const std::uint8_t> bytes, const fs::path& base,
                                    const textures::PackProgress& progress, std::stop_token stop,
                                    const textures::VerifyProgress& verify) {
            // The entry holds the size of the bytes received and whether the base is this test's
            // folder, so "prepare_pack 4096 base" shows that the stored ROM and the initialised
            // folder both arrived.
            note("prepare_pack " + std::to_string(bytes.size()) + (base == folder ? " base" : " elsewhere"));
            generation(progress, stop, verify);
            // Reached only when the generation body returns. A body that throws leaves both flags
            // as they were, as if nothing complete had been written.
            cache = prepared = true;
            return archive;
        };
        hooks.find_prepared_pack = [this](const fs::path& base, std::stop_token,
                                          const textures::VerifyProgress& verify) {
            note(base == folder ? "find base" : "find elsewhere");
            // Replays the test's verification pairs on the worker. With no pairs there is no call
            // at all, which stands for an archive accepted by its receipt.
            for (const auto& [done, total] : verification) {
                verify(done, total);
            }
            // An empty path tells the service that there is no usable archive.
            return prepared ? archive : fs::path{};
        };
        // The cache flag and the prepared flag are separate because files may be on disk without
        // being a usable archive. The service reports the first as installed and the second as
        // usable.
        hooks.has_pack_cache = [this](const fs::path&) { return cache.load(); };
        hooks.has_prepared_pack = [this](const fs::path&) { return prepared.load(); };
        hooks.remove_pack_cache = [this](const fs::path&) {
            // Noted before the possible throw, so that a failed deletion still appears in the log.
            // The flags are cleared only afterwards, so a failure leaves the archive in place.
            note("delete");
            if (!removal_error.empty()) {
                throw std::runtime_error(removal_error);
            }
            cache = prepared = false;
        };
        hooks.set_enhanced_textures = [this](bool enable) {
            // The attempt is noted whether or not it succeeds; an entry in the log does not mean
            // that the setting was saved.
            note(enable ? "enhanced=1" : "enhanced=0");
            return setting_saved.load();
        };
        hooks.set_texture_pack_available = [this](bool available) {
            note(available ? "available=1" : "available=0");
            return false;
        };
        // The queued outcomes' forms, which get the drain's hold.
        hooks.set_enhanced_textures_locked = [set = hooks.set_enhanced_textures](const tolvakui::UiLock&, bool enable) {
            // Calls the copied unlocked double, so both forms write the same entry and the tests
            // need not know which of them the service used.
            return set(enable);
        };
        hooks.set_texture_pack_available_locked = [set = hooks.set_texture_pack_available](const tolvakui::UiLock&,
                                                                                           bool available) {
            return set(available);
        };
        hooks.queue_ui_action = [this](std::function<void(const tolvakui::UiLock&)> action) {
            // A refusal returns false before the action is moved on. The action is then destroyed
            // unrun, and the service has to notice the result by itself.
            return !queue_refuses && tolvakui::queue_ui_action(std::move(action));
        };
        hooks.start_thread = [this](std::function<void()> body) {
            if (thread_fails) {
                // The same exception type that the constructor of std::jthread throws when the
                // system has no thread to give.
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::jthread(std::move(body));
        };
        return hooks;
    }

    // Called from the worker and from the test thread; the mutex also keeps the entries in the
    // order in which they were made.
    void note(const std::string& entry) {
        std::lock_guard lock{mutex};
        log.push_back(entry);
    }
    // Empties the log as it returns it, so the next comparison sees only what happened since.
    std::vector<std::string> take_log() {
        std::lock_guard lock{mutex};
        return std::exchange(log, {});
    }
    std::vector<PromptCall> take_prompts() {
        std::lock_guard lock{mutex};
        return std::exchange(prompt_calls, {});
    }
    // Shortens each call to its operation and header, such as "choice Generate HD textures?". A
    // call without a header gives the operation alone, as "close" does.
    static std::vector<std::string> headers(const std::vector<PromptCall>& calls) {
        std::vector<std::string> out;
        for (const PromptCall& call : calls) {
            out.push_back(call.operation + (call.header.empty() ? "" : " " + call.header));
        }
        return out;
    }

    // Sets both flags before initialize, which reads them to decide what is installed and usable.
    // Later changes to the flags are not seen by the service until it looks again. The id "demo"
    // comes back in the log entry "rom demo".
    void start(bool on_disk) {
        cache = prepared = on_disk;
        textures::initialize(folder, u8"demo");
    }

    // The game starts with nothing requested: no artwork, no load.
    void start_game() {
        textures::load_selected();
        // An ASSERT in a helper returns from the helper only; the failure is recorded but the
        // calling test goes on.
        ASSERT_TRUE(textures::detail::status().started);
    }

    // Answers the built-in mount and runs the completion on the UI thread.
    void complete_mount() {
        // Plays both sides in the order a mount needs: take the request, answer it, wait for the
        // worker to queue its outcome, then run that outcome. Draining without the wait could find
        // the queue still empty and leave the service busy.
        const std::optional<Mount> mount = next_mount();
        ASSERT_TRUE(mount) << "no mount request";
        EXPECT_EQ(mount->kind, "builtin");
        EXPECT_EQ(mount->path, archive);
        mount->complete();
        ASSERT_TRUE(eventually([] { return tolvakui::ui_runtime().ui_action_queue.size_approx() > 0; }));
        drain_ui();
    }

    // Confirms the open choice prompt (headless, Accept confirms).
    static void confirm() { ASSERT_TRUE(tolvakui::activate_prompt_action(tolvakui::MenuAction::Accept, false)); }
    // Answers the open choice with Back, so what it offered is not carried out. As in confirm, the
    // assertion fails when no prompt takes the action.
    static void cancel() { ASSERT_TRUE(tolvakui::activate_prompt_action(tolvakui::MenuAction::Back, false)); }

    // The process id in the name keeps test processes that run side by side from deleting each
    // other's folder.
    const fs::path folder = fs::temp_directory_path() / ("texture_service_" + std::to_string(::getpid()));
    // No file is made at this path; the doubles only hand it out and the mounts are compared with
    // it. It is built from folder and so must be declared after it.
    const fs::path archive = folder / "cache" / "archive.xpk";
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(4096, 0x37);
    // Atomic because the test thread changes these switches while a worker may be reading them.
    std::atomic<bool> rom_valid{true}, module_ready{true}, setting_saved{true}, thread_fails{false};
    std::atomic<bool> queue_refuses{false}; // the UI action queue drops what it is given
    std::atomic<bool> cache{false}, prepared{false};
    // Neither this string nor the verification list below is guarded. Both must be set before the
    // operation that reads them starts, and left alone until it has ended.
    std::string removal_error;
    std::vector<std::pair<std::size_t, std::size_t>> verification;
    // The generation's body: every count of the demo's archive by default.
    std::function<void(const textures::PackProgress&, std::stop_token, const textures::VerifyProgress&)> generation =
        [](const textures::PackProgress& progress, std::stop_token, const textures::VerifyProgress&) {
            const std::size_t total = textures::release_identity().texture_count;
            // Reports multiples of 64 below the total, and the total follows separately. A total
            // of 100 gives 0, 64 and 100; with a total of 128 the loop stops after 64, so 128 is
            // not reported twice.
            for (std::size_t count = 0; count < total; count += 64) {
                progress(count);
            }
            progress(total);
        };

    // Guards the log and the prompt calls, which worker and test thread both write. The doubles
    // must not call note while holding it, as it is not recursive.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<PromptCall> prompt_calls;
};

// --- Selection and the game's start ----------------------------------------

TEST_F(TextureService, SelectingBeforeTheGameOnlyRecordsAndTheGameStartMountsTheArchive) {
    // The archive is there from the start, but a selection made before the game has started must
    // leave the mounting to load_selected.
    start(true);
    textures::select(true);
    EXPECT_TRUE(textures::detail::status().requested);
    EXPECT_EQ(textures::detail::status().operation, 0);
    EXPECT_EQ(pending_mounts(), 0u) << "no worker before the game";

    // The game's start runs on its own thread because it may wait for the mount, and this thread
    // is the one that answers it.
    std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
    complete_mount();
    ASSERT_EQ(game.wait_for(10s), std::future_status::ready);
    const textures::detail::ServiceStatus status = textures::detail::status();
    EXPECT_TRUE(status.ready && status.usable && status.installed && status.started);
    EXPECT_EQ(status.operation, 0);
    // No "rom" or "module" entry: an archive that is already prepared is loaded without touching
    // the ROM.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"find base", "available=1"}));
    EXPECT_EQ(headers(take_prompts()), (std::vector<std::string>{"close"})) << "a receipt load says nothing";
}

TEST_F(TextureService, SelectingDuringTheGameStartsOneLoadingWorkerAndDeselectingKeepsTheMount) {
    start(true);
    start_game();
    textures::select(true);
    // Comes while the first selection's load is still running, since its mount has not been
    // answered. It must neither start a second worker nor queue a second request.
    textures::select(true);
    EXPECT_EQ(textures::detail::status().operation, 1);
    complete_mount();
    EXPECT_EQ(pending_mounts(), 0u) << "the second selection started nothing";
    EXPECT_EQ(take_log(), (std::vector<std::string>{"find base", "available=1"}));

    // Deselecting after the mount changes only the request. The pack stays mounted, so selecting
    // again is satisfied at once without a worker.
    textures::select(false);
    textures::select(true);
    const textures::detail::ServiceStatus status = textures::detail::status();
    EXPECT_TRUE(status.ready);
    EXPECT_TRUE(status.requested);
    EXPECT_EQ(status.operation, 0);
    EXPECT_EQ(pending_mounts(), 0u) << "nothing unmounted, nothing mounted again";
    EXPECT_TRUE(take_log().empty());
}

TEST_F(TextureService, WithoutAUsableArchiveSelectingRecordsNoRequest) {
    // Neither files nor a usable archive, so there is nothing a selection could load and the
    // request is refused instead of being kept for later.
    start(false);
    start_game();
    textures::select(true);
    EXPECT_FALSE(textures::detail::status().requested);
    EXPECT_EQ(textures::detail::status().operation, 0);
    EXPECT_EQ(pending_mounts(), 0u);
    EXPECT_FALSE(textures::available());
}

TEST_F(TextureService, AVerifyingLoadShowsEachPercentThenTheOpeningNotification) {
    // A row gives the progress pairs that the archive search replays and the notification texts
    // expected from them, in order.
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> verification;
        std::vector<std::string> notifications;
    };
    const std::string verifying = "Verifying the existing archive once: ";
    const std::string later = "%. Later launches reuse this result unless the archive changes.";
    // The percentage is done out of total: 3 of 300 gives 1 and 150 of 300 gives 50. A total of 0
    // counts as 100, so an empty archive causes no division by zero. Without verification not even
    // the opening notification is shown.
    const std::vector<Case> cases = {
        {"receipt", {}, {}},
        {"verified",
         {{0, 300}, {3, 300}, {150, 300}, {300, 300}},
         {verifying + "0" + later, verifying + "1" + later, verifying + "50" + later, verifying + "100" + later,
          "Opening the prepared texture archive..."}},
        {"empty archive", {{0, 0}}, {verifying + "100" + later, "Opening the prepared texture archive..."}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh service and session. gtest has already called SetUp once for the
        // test, so the pair starts with TearDown.
        TearDown();
        SetUp();
        // Set after SetUp, which clears the list, and before the load that reads it.
        verification = row.verification;
        start(true);
        textures::select(true);
        std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
        complete_mount();
        ASSERT_EQ(game.wait_for(10s), std::future_status::ready);
        std::vector<std::string> shown;
        // The closing of the notification is recorded as well; only the notifications themselves
        // are compared here.
        for (const PromptCall& call : take_prompts()) {
            if (call.operation == "notification") {
                EXPECT_EQ(call.header, "Enhanced textures");
                shown.push_back(call.text);
            }
        }
        EXPECT_EQ(shown, row.notifications);
        EXPECT_TRUE(textures::detail::status().ready);
    }
}

TEST_F(TextureService, ALoadWithoutAUsableArchiveFailsWithTheMissingPackMessage) {
    start(true);
    textures::select(true);
    // The cache flag stays true, so the files count as installed although the search finds nothing
    // usable. The check of installed below depends on that difference.
    prepared = false; // the archive went between the start and the game
    testing::internal::CaptureStderr();
    // Called directly on the test thread: this load fails before it asks for a mount, so there is
    // nothing for this thread to answer meanwhile.
    textures::load_selected();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(err, "JORVO_TEXTURE_PREPARATION"),
              (std::vector<std::string>{"JORVO_TEXTURE_PREPARATION failed=" + missing_text}));
    EXPECT_EQ(textures::detail::status().operation, 1) << "until the failure shows";
    // The failure's prompt and the return to idle are queued for the UI thread, so both happen
    // here and not in the worker.
    drain_ui();
    const std::vector<PromptCall> calls = take_prompts();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "info");
    EXPECT_EQ(calls.back().header, "Enhanced textures unavailable");
    EXPECT_EQ(calls.back().text, "The game is using original textures. " + missing_text);
    EXPECT_EQ(calls.back().button, "OK");
    EXPECT_EQ(calls.back().style, tolvakui::ButtonStyle::Danger);
    const textures::detail::ServiceStatus status = textures::detail::status();
    EXPECT_EQ(status.operation, 0);
    EXPECT_FALSE(status.usable);
    EXPECT_TRUE(status.installed) << "stale files: the button offers removal";
    EXPECT_EQ(take_log(), (std::vector<std::string>{"find base", "available=0"}));
}

// A load's outcome that the UI queue drops, its failure or its completion,
// leaves the service idle once the worker has ended, and a later request
// (a generation) starts and completes.
TEST_F(TextureService, AnOutcomeTheUiQueueDropsLeavesTheServiceIdle) {
    struct Case {
        const char* name;
        bool archive_at_load;
        std::string line; // the preparation's lines before the drop's
    };
    const Case cases[] = {
        {"a failed load", false, "JORVO_TEXTURE_PREPARATION failed=" + missing_text},
        {"a completed load", true, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        start(true);
        start_game();
        // Changed after initialize. The selection is still accepted on the earlier finding, and it
        // is the worker's own search that fails in the first row.
        prepared = row.archive_at_load;
        // Set only once the game has started, so that the outcome of the load is what the queue
        // refuses.
        queue_refuses = true;
        testing::internal::CaptureStderr();
        textures::select(true);
        // Only the load that finds its archive asks for a mount. Waiting for one in the failed row
        // would use up the whole timeout.
        if (row.archive_at_load) {
            const std::optional<Mount> mount = next_mount();
            ASSERT_TRUE(mount) << "no mount request";
            mount->complete();
        }
        // Nothing is drained in this wait, so the return to idle must come from the worker's side
        // and not from a UI action.
        const bool idle = eventually([] { return textures::detail::status().operation == 0; });
        textures::shutdown(); // joins the worker, so that its lines are written
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(idle) << "the service stayed busy after its worker ended";
        std::vector<std::string> expected = {"JORVO_TEXTURE_PREPARATION outcome=dropped"};
        if (!row.line.empty()) {
            // A failed load writes its own line before the one about the dropped outcome, hence
            // the insertion at the front.
            expected.insert(expected.begin(), row.line);
        }
        EXPECT_EQ(lines_with(err, "JORVO_TEXTURE_PREPARATION"), expected);
        // Zero confirms that the outcome was really lost and did not reach the queue by another
        // way.
        EXPECT_EQ(drain_ui(), 0);
        take_prompts();
        take_log();

        queue_refuses = false;
        // The worker was joined by shutdown above, yet a new request must still be able to start
        // one.
        textures::generate();
        ASSERT_EQ(headers(take_prompts()), (std::vector<std::string>{"choice Generate HD textures?"}));
        // gtest allows one stderr capture at a time, so the first must have been fetched before
        // this one begins. It only keeps the progress lines out of the test's output.
        testing::internal::CaptureStderr();
        confirm();
        complete_mount();
        testing::internal::GetCapturedStderr();
        const textures::detail::ServiceStatus status = textures::detail::status();
        EXPECT_TRUE(status.ready && status.usable);
        EXPECT_EQ(status.operation, 0);
    }
}

// --- Generation ---------------------------------------------------------------

TEST_F(TextureService, AGenerationLogsTheCountsMountsAndEnablesTheTextures) {
    // The tail holds the log entries after the preparation itself, where the two rows differ.
    struct Case {
        const char* name;
        bool saved;
        std::vector<std::string> log_tail;
        std::string header, text;
    };
    // When the setting cannot be saved, "enhanced=1" is the failed attempt and "enhanced=0" the
    // step back from it. The pack itself stays available and mounted, so the status at the end is
    // the same in both rows.
    const std::vector<Case> cases = {
        {"saved", true, {"available=1", "enhanced=1"}, "HD textures ready", ready_text},
        {"not saved",
         false,
         {"available=1", "enhanced=1", "enhanced=0"},
         "HD textures installed",
         "The pack was generated, but the texture setting could not be saved. Check that the game data folder is "
         "writable."},
    };
    const std::size_t total = textures::release_identity().texture_count;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // Must follow SetUp, which sets the switch back to true.
        setting_saved = row.saved;
        start(false);
        start_game();
        textures::generate();
        ASSERT_EQ(headers(take_prompts()), (std::vector<std::string>{"choice Generate HD textures?"}));
        // Begun before the confirmation, because the worker may write its first line as soon as it
        // starts.
        testing::internal::CaptureStderr();
        confirm();
        complete_mount();
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> expected_lines;
        for (const std::size_t count : {std::size_t{0}, std::size_t{64}, total}) {
            expected_lines.push_back("JORVO_TEXTURE_PREPARATION prepared=" + std::to_string(count) +
                                     " prompt=1 presented=0");
        }
        EXPECT_EQ(lines_with(err, "JORVO_TEXTURE_PREPARATION"), expected_lines);

        // The pack is made unavailable before the ROM is even read, and becomes available again
        // only after the mount, in the row's tail.
        std::vector<std::string> expected_log = {"available=0", "rom demo", "module", "prepare_pack 4096 base"};
        expected_log.insert(expected_log.end(), row.log_tail.begin(), row.log_tail.end());
        EXPECT_EQ(take_log(), expected_log);
        const std::vector<PromptCall> calls = take_prompts();
        // The least there can be: the first count, the opening notification, its closing and the
        // final message. The last three are indexed from the end because the number of counts
        // between is left open.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(calls[0].header, "Preparing enhanced textures");
        EXPECT_EQ(calls[0].text, "Enhancing the original artwork: 0 / " + std::to_string(total) +
                                     " textures prepared. This one-time step can take tens of minutes. The "
                                     "complete pack is prepared before it is enabled. Later launches reuse it.");
        EXPECT_EQ(calls[calls.size() - 3].text, "Opening the prepared texture archive...");
        EXPECT_EQ(calls[calls.size() - 2].operation, "close");
        EXPECT_EQ(calls.back().operation, "info");
        EXPECT_EQ(calls.back().header, row.header);
        EXPECT_EQ(calls.back().text, row.text);
        const textures::detail::ServiceStatus status = textures::detail::status();
        EXPECT_TRUE(status.ready && status.usable && status.installed);
        EXPECT_EQ(status.operation, 0);
    }
}

TEST_F(TextureService, QuittingDuringAGenerationClosesTheNotificationSilently) {
    std::promise<void> generating;
    // The body captures the promise by reference, so the worker must have ended before this test
    // returns; shutdown below joins it. The promise also limits the body to one run, as a second
    // set_value would throw.
    generation = [&generating](const textures::PackProgress& progress, std::stop_token stop,
                               const textures::VerifyProgress&) {
        progress(0);
        generating.set_value();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        // This exception tells the service that the generation was stopped and did not fail. It
        // also leaves the double before the flags are set, so no archive counts as prepared.
        throw textures::PreparationCancelled{};
    };
    start(false);
    textures::generate();
    confirm();
    // Waits until the worker is inside the generation, so the quit is sure to interrupt it and not
    // to arrive before it starts.
    ASSERT_EQ(generating.get_future().wait_for(10s), std::future_status::ready);
    testing::internal::CaptureStderr();
    // The stop request has to precede shutdown: the generation body leaves its loop only on that
    // request, and shutdown waits for the worker.
    quit();
    textures::shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines_with(err, "JORVO_TEXTURE_PREPARATION failed").empty());
    // Nothing was queued, so the closing seen below did not depend on a UI thread that may no
    // longer run when the session ends.
    EXPECT_EQ(drain_ui(), 0);
    const std::vector<PromptCall> calls = take_prompts();
    EXPECT_EQ(calls.back().operation, "close");
    for (const PromptCall& call : calls) {
        EXPECT_NE(call.operation, "info") << call.header;
    }
    EXPECT_EQ(textures::detail::status().operation, 0);
    EXPECT_EQ(pending_mounts(), 0u);
}

TEST_F(TextureService, TheGameStartsAtOnceDuringAGenerationWhichMountsWhenItEnds) {
    std::promise<void> generating;
    std::promise<void> release;
    // A shared_future because std::function needs a copyable callable, and a plain std::future can
    // only be moved.
    std::shared_future<void> released = release.get_future().share();
    generation = [&generating, released](const textures::PackProgress&, std::stop_token,
                                         const textures::VerifyProgress&) {
        generating.set_value();
        released.wait();
    };
    // An archive exists and is requested, so without the generation the game's start would load it
    // and wait for the mount.
    start(true);
    textures::select(true);
    textures::generate();
    confirm();
    ASSERT_EQ(generating.get_future().wait_for(10s), std::future_status::ready);
    std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
    EXPECT_EQ(game.wait_for(10s), std::future_status::ready) << "the game waited for the generation";
    // Still the generation's operation: the game's start has neither ended it nor replaced it with
    // a load of its own.
    EXPECT_EQ(textures::detail::status().operation, 1);
    // Only now can the generation end and ask for its mount, which complete_mount then answers.
    release.set_value();
    complete_mount();
    const textures::detail::ServiceStatus status = textures::detail::status();
    EXPECT_TRUE(status.ready);
    EXPECT_TRUE(status.requested);
    EXPECT_EQ(status.operation, 0);
}

TEST_F(TextureService, FailedPreparationsAreReportedAndCancelledOnesAreNot) {
    // The rows fail at successive steps: the first when the ROM is read, the second when the
    // module is prepared. Only the first is a failure to report, with a message and a second
    // "available=0".
    struct Case {
        const char* name;
        bool rom_stored, module_ready;
        std::vector<std::string> prompts; // after the choice prompt
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no stored ROM",
         false,
         true,
         {"info Enhanced textures unavailable"},
         {"available=0", "rom demo", "available=0"}},
        {"module not prepared", true, false, {"close"}, {"available=0", "rom demo", "module"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (!row.rom_stored) {
            // is_rom_valid still says true, so the choice prompt appears and the missing bytes are
            // found only by the worker.
            rom.clear();
        }
        module_ready = row.module_ready;
        start(false);
        textures::generate();
        confirm();
        // The two rows end differently: a failure queues its report for the UI thread, while a
        // cancelled preparation goes idle without one. Waiting for one of the two signs alone
        // would time out in the other row.
        ASSERT_TRUE(eventually([] {
            return textures::detail::status().operation == 0 ||
                   tolvakui::ui_runtime().ui_action_queue.size_approx() > 0;
        }));
        // Joins the worker before the records are read, so that no entry can still be added. The
        // drain then shows the queued failure, if there is one.
        textures::shutdown();
        drain_ui();
        std::vector<PromptCall> calls = take_prompts();
        ASSERT_FALSE(calls.empty());
        // Drops the choice prompt, which both rows share.
        calls.erase(calls.begin());
        EXPECT_EQ(headers(calls), row.prompts);
        if (!row.rom_stored) {
            EXPECT_EQ(calls.back().text,
                      "The game is using original textures. Load the supported ROM, then try again.");
        }
        EXPECT_EQ(take_log(), row.log);
        EXPECT_EQ(textures::detail::status().operation, 0);
        EXPECT_FALSE(textures::detail::status().usable);
    }
}

// --- The user's artwork -----------------------------------------------------

TEST_F(TextureService, TheArtworkIsMountedWhenItIsAFileSmallerThan64MiB) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool mounted;
    };
    constexpr std::uintmax_t limit = 64ull * 1024 * 1024;
    // Returns a maker for a file of the given size. The single byte creates the file and
    // resize_file extends it, so 64 MiB need not be written out.
    const auto file_of = [](std::uintmax_t size) {
        return [size](const fs::path& path) {
            std::ofstream(path, std::ios::binary).put('P');
            // The temporary stream is destroyed at the end of the statement above, so the file is
            // flushed and closed before its size changes.
            fs::resize_file(path, size);
        };
    };
    // The limit itself is excluded: 67108863 bytes are mounted and 67108864 are refused. The
    // folder shows that the path must name a file and not merely exist.
    const std::vector<Case> cases = {
        {"one byte under 64 MiB", file_of(limit - 1), true},
        {"exactly 64 MiB", file_of(limit), false},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        const fs::path artwork = folder / "artwork.xpk";
        row.make(artwork);
        // Without an archive, the artwork is the only thing that can ask for a mount in this test.
        start(false);
        testing::internal::CaptureStderr();
        std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
        if (row.mounted) {
            const std::optional<Mount> mount = next_mount();
            ASSERT_TRUE(mount);
            EXPECT_EQ(mount->kind, "user");
            EXPECT_EQ(mount->path, artwork);
            mount->complete();
        }
        ASSERT_EQ(game.wait_for(10s), std::future_status::ready);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::vector<PromptCall> calls = take_prompts();
        if (row.mounted) {
            EXPECT_EQ(lines_with(err, "JORVO_ARTWORK"),
                      (std::vector<std::string>{"JORVO_ARTWORK mounted=1 path=" + artwork.string()}));
            // A successful artwork mount is only logged to stderr; the player sees no prompt.
            EXPECT_TRUE(calls.empty());
        } else {
            const std::string message = "artwork.xpk must be a texture archive smaller than 64 MiB.";
            EXPECT_EQ(lines_with(err, "JORVO_ARTWORK"),
                      (std::vector<std::string>{"JORVO_ARTWORK mounted=0 error=" + message}));
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].header, "Custom artwork unavailable");
            EXPECT_EQ(calls[0].text, "Check artwork.xpk in the game data folder. " + message);
            EXPECT_EQ(pending_mounts(), 0u);
        }
        // A refused artwork does not hold the game back: the start is recorded in all rows.
        EXPECT_TRUE(textures::detail::status().started);
    }
}

TEST_F(TextureService, TheArtworkIsLookedAtOncePerProcess) {
    start(false);
    textures::load_selected();
    // The file appears only after the first call has looked and found nothing. The second call
    // must not look again; what allows the next test to do so is the reset in SetUp.
    std::ofstream(folder / "artwork.xpk", std::ios::binary).put('P');
    textures::load_selected();
    EXPECT_EQ(pending_mounts(), 0u);
    EXPECT_TRUE(take_prompts().empty());
}

TEST_F(TextureService, AFailedArtworkMountStillLetsTheArchiveLoad) {
    std::ofstream(folder / "artwork.xpk", std::ios::binary).put('P');
    start(true);
    textures::select(true);
    testing::internal::CaptureStderr();
    std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
    // The artwork's request comes before the archive's, so the first action must be the user kind
    // and complete_mount below then takes the built-in one.
    const std::optional<Mount> artwork = next_mount();
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->kind, "user");
    // The message travels through the promise and must come out unchanged in both the stderr line
    // and the prompt.
    artwork->fail("Texture packs could not be mounted");
    complete_mount();
    ASSERT_EQ(game.wait_for(10s), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(err, "JORVO_ARTWORK"),
              (std::vector<std::string>{"JORVO_ARTWORK mounted=0 error=Texture packs could not be mounted"}));
    const std::vector<PromptCall> calls = take_prompts();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].header, "Custom artwork unavailable");
    EXPECT_EQ(calls[0].text, "Check artwork.xpk in the game data folder. Texture packs could not be mounted");
    EXPECT_TRUE(textures::detail::status().ready);
}

// --- Generation and removal requests ---------------------------------------

// The settings page's button over a headless context.
class SettingsPage {
public:
    SettingsPage() {
        context = tolvakui::create_context();
        // Opening makes the context current and takes the UI lock, both of which building the
        // controls needs. It must be closed again, or the lock would stay with this thread.
        context.open();
        textures::create_controls(context, context.get_root_element());
        // Takes the last child of the root as the button. The pointer is null when that child is
        // of another type; it belongs to the context and is not to be deleted here.
        button = dynamic_cast<tolvakui::Button*>(context.get_root_element()->get_children().back());
        context.close();
    }
    ~SettingsPage() { tolvakui::destroy_context(context); }
    // The destructor destroys the context, so a copy would destroy it a second time.
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;

    std::string label() {
        context.open();
        // Changes of the label wait in the context until its updates are processed; without this
        // the old text could be read.
        context.process_updates();
        std::string text = engine_text(button->get_base());
        context.close();
        return text;
    }
    // A click delivered, as the engine does, with the hold of the UI lock:
    // the one that opening the context took.
    void press() {
        context.open();
        button->process_event({tolvakui::EventType::Click, tolvakui::EventClick{}, &tolvakui::UiLock::held()});
        context.close();
    }

    tolvakui::ContextId context;
    tolvakui::Button* button = nullptr;
};

TEST_F(TextureService, RequestsThatMustNotStartAnythingStartNothing) {
    // The act gets the fixture so that it can change switches or empty the records before the
    // comparison. The log column shows whether a worker ran: generations and removals leave other
    // entries than "find base".
    struct Case {
        const char* name;
        std::function<void(TextureService&)> act;
        std::vector<std::string> prompts;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"cancel the generation",
         [](TextureService&) {
             textures::generate();
             cancel();
         },
         {"choice Generate HD textures?"},
         {}},
        {"no valid ROM",
         [](TextureService& test) {
             test.rom_valid = false;
             textures::generate();
         },
         {"info Load a ROM first"},
         {}},
        {"confirm after another operation began",
         [](TextureService& test) {
             // The choice is already open when the load starts, so the check for a running
             // operation must be made again at the confirmation and not only when the prompt is
             // shown.
             textures::generate();
             textures::select(true); // a load starts first
             // Removes the choice prompt from the record, so the row's empty list means that
             // confirming showed nothing.
             test.take_prompts();
             confirm();
         },
         {},
         {"find base"}},
        {"pressed while a load runs",
         [](TextureService&) {
             textures::select(true);
             textures::generate();
         },
         {},
         {"find base"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        start(true);
        // Initialised a second time with the archive usable but no cache reported. A selection can
        // therefore still start a load, which two of the rows need.
        cache = false; // the button offers generation
        textures::initialize(folder, u8"demo");
        start_game();
        row.act(*this);
        // A load that began first has looked for the archive once it asks
        // for the mount.
        std::optional<Mount> load;
        // True only in the rows whose act selected the textures; in the others there is no request
        // to wait for.
        if (textures::detail::status().operation == 1) {
            load = next_mount();
            ASSERT_TRUE(load);
        }
        EXPECT_EQ(headers(take_prompts()), row.prompts);
        EXPECT_EQ(take_log(), row.log);
        if (load) {
            // Answered after the comparisons, since the outcome's own prompt and log entries are
            // not part of what the row expects.
            load->complete();
            ASSERT_TRUE(eventually([] { return tolvakui::ui_runtime().ui_action_queue.size_approx() > 0; }));
            drain_ui();
        }
    }
}

TEST_F(TextureService, ThreadStartFailuresAreShownAndLeaveTheServiceIdle) {
    start(true);
    thread_fails = true;
    textures::generate();
    confirm();
    std::vector<PromptCall> calls = take_prompts();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().header, "Could not prepare HD textures");
    // Compared with the bare message of the error code, so the prompt must not show the longer
    // text that what() may give.
    EXPECT_EQ(calls.back().text, std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_EQ(textures::detail::status().operation, 0);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"available=0"}));

    // The removal: the setting is already saved as Original; what is on
    // disk decides whether the choice comes back.
    textures::initialize(folder, u8"demo");
    // The double still reports the files, so initialising again finds them installed. The page
    // must be built after this for its button to offer the removal.
    ASSERT_TRUE(textures::detail::status().installed);
    SettingsPage page;
    page.press();
    confirm();
    calls = take_prompts();
    EXPECT_EQ(headers(calls),
              (std::vector<std::string>{"choice Remove enhanced textures?", "notification Enhanced textures",
                                        "info Could not remove enhanced textures"}));
    // A destructive choice, shown as the quit prompt shows its own.
    EXPECT_EQ(calls[0].style, tolvakui::ButtonStyle::Danger);
    EXPECT_EQ(calls[0].cancel_style, tolvakui::ButtonStyle::Tertiary);
    // The removal first turns the setting off and makes the pack unavailable. As no thread could
    // start, the files are untouched and the last entry makes the pack available again.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"enhanced=0", "available=0", "available=1"}));
    EXPECT_TRUE(textures::detail::status().usable);
    EXPECT_EQ(textures::detail::status().operation, 0);
}

// The lighting option's change selects under the UI's hold with the
// settings' context open: a load that cannot start is reported with that
// hold, and the context is open again afterwards.
TEST_F(TextureService, ASelectionUnderTheUisHoldReportsALoadThatCannotStart) {
    start(true);
    start_game();
    thread_fails = true;
    tolvakui::ContextId settings = tolvakui::create_context();
    {
        const tolvakui::UiLock lock;
        settings.open();
        textures::select(true);
        // Showing the failure may need another context to be current for a while. The caller's
        // must be back afterwards, because the caller goes on to use and close it.
        EXPECT_EQ(tolvakui::get_current_context(), settings);
        settings.close();
    }
    const std::vector<PromptCall> calls = take_prompts();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation + " " + calls.back().header, "info Could not prepare HD textures");
    EXPECT_EQ(calls.back().text, std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_EQ(textures::detail::status().operation, 0);
    tolvakui::destroy_context(settings);
}

TEST_F(TextureService, TheButtonNamesWhatItWillDo) {
    for (const bool on_disk : {false, true}) {
        SCOPED_TRACE(on_disk);
        TearDown();
        SetUp();
        start(on_disk);
        // Built after start, as the label is chosen from what initialize found.
        SettingsPage page;
        ASSERT_NE(page.button, nullptr);
        EXPECT_EQ(page.label(), on_disk ? "Remove Enhanced Textures" : "Generate HD Textures");
        // Only opens the choice. Nothing is confirmed, so the prompt is still open at the end of
        // the row and the next TearDown closes it.
        page.press();
        EXPECT_EQ(headers(take_prompts()), (std::vector<std::string>{on_disk ? "choice Remove enhanced textures?"
                                                                             : "choice Generate HD textures?"}));
    }
}

TEST_F(TextureService, ARemovalUnmountsBeforeDeletingAndTheLabelFollows) {
    // The pack is loaded and mounted first, so that the removal has something to unmount.
    start(true);
    textures::select(true);
    std::future<void> game = std::async(std::launch::async, [] { textures::load_selected(); });
    complete_mount();
    ASSERT_EQ(game.wait_for(10s), std::future_status::ready);
    SettingsPage first;
    SettingsPage page; // built again: the second takes the label over
    take_log();
    take_prompts();

    page.press();
    confirm();
    const std::optional<Mount> unmount = next_mount();
    ASSERT_TRUE(unmount);
    EXPECT_EQ(unmount->kind, "builtin");
    // An empty path in a built-in action is the request to unmount.
    EXPECT_TRUE(unmount->path.empty());
    // Written into the service's own log just before the answer. Its place ahead of "delete"
    // proves that the deletion waited for the renderer to let go of the archive.
    note("unmounted");
    unmount->complete();
    ASSERT_TRUE(eventually([] { return tolvakui::ui_runtime().ui_action_queue.size_approx() > 0; }));
    drain_ui();

    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"enhanced=0", "available=0", "unmounted", "delete", "available=0"}));
    EXPECT_EQ(headers(take_prompts()), (std::vector<std::string>{"choice Remove enhanced textures?",
                                                                 "notification Enhanced textures", "close"}));
    const textures::detail::ServiceStatus status = textures::detail::status();
    EXPECT_FALSE(status.ready || status.usable || status.installed);
    EXPECT_EQ(status.operation, 0);
    EXPECT_EQ(page.label(), "Generate HD Textures");
    EXPECT_EQ(first.label(), "Remove Enhanced Textures") << "the earlier page no longer follows";

    // A generation while the page is open turns it back.
    textures::generate();
    confirm();
    complete_mount();
    // The generation's outcome reached the open page through the same label, with no need to build
    // the page again.
    EXPECT_EQ(page.label(), "Remove Enhanced Textures");
}

TEST_F(TextureService, RemovalsThatCannotProceedKeepTheArchive) {
    struct Case {
        const char* name;
        bool saved;
        std::string removal_error;
        bool quit_during_unmount;
        std::vector<std::string> log;
        std::string last_prompt;
        bool installed;
    };
    // The rows stop at successive steps: saving the setting, deleting the files, and waiting for
    // the unmount. Once the pack has been made unavailable, a failed deletion makes it available
    // again, while a quit leaves it so and shows no message.
    const std::vector<Case> cases = {
        {"setting not saved", false, "", false, {"enhanced=0"}, "info Could not save texture setting", true},
        {"deletion fails",
         true,
         "Cannot delete texture storage",
         false,
         {"enhanced=0", "available=0", "delete", "available=1"},
         "info Could not remove enhanced textures",
         true},
        {"quit while unmounting", true, "", true, {"enhanced=0", "available=0"}, "close", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        setting_saved = row.saved;
        removal_error = row.removal_error;
        start(true);
        start_game();
        SettingsPage page;
        page.press();
        confirm();
        // An unsaved setting ends the removal before the unmount, so no request arrives in that
        // row.
        if (row.saved) {
            const std::optional<Mount> unmount = next_mount();
            ASSERT_TRUE(unmount);
            if (row.quit_during_unmount) {
                // The unmount is deliberately left unanswered: the stop request alone must free
                // the waiting worker, or the shutdown on the next line would not return.
                quit();
                textures::shutdown();
            } else {
                unmount->complete();
                ASSERT_TRUE(eventually([] { return tolvakui::ui_runtime().ui_action_queue.size_approx() > 0; }));
            }
        }
        drain_ui();
        EXPECT_EQ(take_log(), row.log);
        const std::vector<PromptCall> calls = take_prompts();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().operation + (calls.back().header.empty() ? "" : " " + calls.back().header),
                  row.last_prompt);
        if (!row.removal_error.empty()) {
            EXPECT_EQ(calls.back().text, row.removal_error);
        }
        EXPECT_EQ(textures::detail::status().operation, 0);
        EXPECT_EQ(textures::detail::status().installed, row.installed);
        // The label keeps offering the removal, because in all three rows the files are still
        // there.
        EXPECT_EQ(page.label(), "Remove Enhanced Textures");
    }
}

// Every thread of the service at once: the worker, the UI thread, the game's
// start and the renderer's completions.
TEST_F(TextureService, WorkerUiGameStartAndRendererRunTogether) {
    start(true);
    // Ends the two polling loops. Declared before the threads, so it is destroyed after they have
    // been joined.
    std::atomic<bool> done{false};
    std::jthread renderer([&done] {
        while (!done) {
            tolvakui::renderer::TexturePackAction action;
            if (tolvakui::renderer::texture_pack_action_queue.try_dequeue(action)) {
                std::visit(
                    [](auto& item) {
                        // Answers the kinds of action that carry a completion and drops the
                        // others, so the visit compiles for all alternatives of the variant.
                        if constexpr (requires { item.completion; }) {
                            item.completion->set_value();
                        }
                    },
                    action);
            }
            std::this_thread::yield();
        }
    });
    std::jthread ui([&done] {
        while (!done) {
            drain_ui();
            std::this_thread::yield();
        }
    });
    // Calls the game's start repeatedly while the selection changes, so loads, waits and finished
    // mounts overlap in varying orders. The test checks no order, only that the service settles.
    std::jthread game([] {
        for (int i = 0; i < 20; i++) {
            textures::load_selected();
        }
    });
    for (int i = 0; i < 40; i++) {
        // Even numbers select and odd ones deselect. The last is 39, so the loop ends with the
        // textures deselected.
        textures::select(i % 2 == 0);
    }
    game.join();
    ASSERT_TRUE(eventually([] {
        // Selects again in every poll, because the loop above ended deselected and a request made
        // while an operation is ending may need repeating.
        textures::select(true);
        const textures::detail::ServiceStatus status = textures::detail::status();
        return status.ready && status.operation == 0;
    }));
    // Joins the worker while the renderer and UI threads still run, so that an answer it may be
    // waiting for can still come.
    textures::shutdown();
    // Must precede the end of the scope: the destructors of the jthreads join, and these loops
    // watch this flag and not the stop token.
    done = true;
}

} // namespace
