// The enhanced textures in a running program: the generated archive is
// produced or verified on one worker thread, mounted as the renderer's
// built-in pack, offered in the graphics settings only while it is usable,
// and removed on request; the user's own "artwork.xpk" is mounted once per
// process when the game starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "jorvo/local_aot/prepare.hpp"
#include "jorvo/textures/textures.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo/textures/texture_installation.hpp"
#include "jorvo/textures/texture_pack.hpp"
#include "jorvo/textures/texture_service.hpp"
#include "kavrun/events.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config_tab_graphics.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace jorvo::textures {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t idle = 0;
constexpr std::int32_t preparing = 1;
constexpr std::int32_t removing = 2;

constexpr const char* artwork_name = "artwork.xpk";
// The artwork archive must be smaller than this.
constexpr std::uintmax_t artwork_limit = 64ull * 1024 * 1024;
// How long one wait for the renderer lasts before the shutdown is checked.
constexpr std::chrono::milliseconds mount_slice{20};
// The prepared counts that are logged besides the final one.
constexpr std::size_t first_logged_count = 0;
constexpr std::size_t second_logged_count = 64;

constexpr const char* generate_label = "Generate HD Textures";
constexpr const char* remove_label = "Remove Enhanced Textures";
constexpr const char* textures_header = "Enhanced textures";
constexpr const char* opening_text = "Opening the prepared texture archive...";
constexpr const char* no_rom_message = "Load the supported ROM, then try again.";
constexpr const char* missing_pack_message =
    "The installed pack is missing or invalid. Open R4 > Graphics to remove it if present, then select Generate HD "
    "Textures.";
constexpr const char* artwork_message = "artwork.xpk must be a texture archive smaller than 64 MiB.";

// Where the settings button's label lives: a context and its label element.
struct ActionLabels {
    std::uint32_t context = tolvakui::no_slot_id;
    std::uint32_t label = tolvakui::no_slot_id;
};

fs::path folder;
std::u8string texture_game_id;
std::atomic<std::int32_t> operation{idle};
std::atomic<bool> usable{false};
std::atomic<bool> installed{false};
std::atomic<bool> ready{false};
std::atomic<bool> started{false};
std::atomic<bool> requested{false};
// Guards worker and artwork_checked; serialises starting workers,
// load_selected and shutdown. prepare never takes it, so joining a worker
// under it cannot deadlock; nothing that takes the UI lock (settings,
// prompts, contexts) runs under it, since the UI thread may hold that lock
// when it starts a worker.
std::mutex worker_mutex;
bool artwork_checked = false;
std::jthread worker;
// Guards the exchange of installed together with action_labels.
std::mutex labels_mutex;
ActionLabels action_labels;

detail::ServiceHooks& hooks() {
    static detail::ServiceHooks services = detail::default_hooks();
    return services;
}

void inform(const std::string& header, const std::string& content) {
    tolvakui::open_info_prompt(
        header, content, "OK", [] {}, tolvakui::ButtonStyle::Danger);
}

// The same from a queued UI action, with its hold of the UI lock.
void inform_locked(const tolvakui::UiLock& lock, const std::string& header, const std::string& content) {
    tolvakui::open_info_prompt_locked(
        lock, header, content, "OK", [] {}, tolvakui::ButtonStyle::Danger);
}

// The outcomes below run as queued UI actions.
void complete_preparation(const tolvakui::UiLock& lock, bool generate) {
    operation = idle;
    hooks().set_texture_pack_available_locked(lock, true);
    tolvakui::close_prompt_locked(lock);
    if (!generate) {
        return;
    }
    if (hooks().set_enhanced_textures_locked(lock, true)) {
        inform_locked(lock, "HD textures ready",
                      "The enhanced textures are installed and enabled. Use L4 or ~ to toggle them.");
        return;
    }
    hooks().set_enhanced_textures_locked(lock, false);
    inform_locked(lock, "HD textures installed",
                  "The pack was generated, but the texture setting could not be saved. Check that the game data "
                  "folder is writable.");
}

void fail_preparation(const tolvakui::UiLock& lock, const std::string& message) {
    operation = idle;
    hooks().set_texture_pack_available_locked(lock, false);
    inform_locked(lock, "Enhanced textures unavailable", "The game is using original textures. " + message);
}

void show_generation_progress(std::size_t count) {
    const std::size_t total = release_identity().texture_count;
    tolvakui::open_notification("Preparing enhanced textures",
                                "Enhancing the original artwork: " + std::to_string(count) + " / " +
                                    std::to_string(total) +
                                    " textures prepared. This one-time step can take tens of minutes. The complete "
                                    "pack is prepared before it is enabled. Later launches reuse it.");
    if (count == first_logged_count || count == second_logged_count || count == total) {
        std::fprintf(stderr, "JORVO_TEXTURE_PREPARATION prepared=%zu prompt=%u presented=%llu\n", count,
                     tolvakui::is_prompt_open() ? 1u : 0u,
                     static_cast<unsigned long long>(kavrun::get_presented_frame_count()));
    }
}

void show_verification_progress(std::size_t done, std::size_t total) {
    const std::uint64_t percent = total == 0 ? 100 : static_cast<std::uint64_t>(done) * 100 / total;
    tolvakui::open_notification(textures_header, "Verifying the existing archive once: " + std::to_string(percent) +
                                                     "%. Later launches reuse this result unless the archive "
                                                     "changes.");
}

void throw_if_stopped() {
    if (kavrun::shutdown_token().stop_requested()) {
        throw PreparationCancelled{};
    }
}

// Sets operation back to idle on every way out that queued no UI action,
// also when the UI queue dropped the outcome: the service never stays busy
// once its worker has ended.
class IdleUnlessQueued {
public:
    IdleUnlessQueued() = default;
    IdleUnlessQueued(const IdleUnlessQueued&) = delete;
    IdleUnlessQueued& operator=(const IdleUnlessQueued&) = delete;
    ~IdleUnlessQueued() {
        if (!queued) {
            operation = idle;
        }
    }
    void queue(std::function<void(const tolvakui::UiLock&)> action) {
        queued = hooks().queue_ui_action(std::move(action));
        if (!queued) {
            std::fprintf(stderr, "JORVO_TEXTURE_PREPARATION outcome=dropped\n");
        }
    }

private:
    bool queued = false;
};

void await_mount(std::future<void> future);
void publish_installed(bool present);

void prepare(bool generate) {
    IdleUnlessQueued outcome;
    try {
        bool verification_shown = false;
        const VerifyProgress verify = [&verification_shown](std::size_t done, std::size_t total) {
            verification_shown = true;
            show_verification_progress(done, total);
        };
        fs::path archive;
        if (generate) {
            std::vector<std::uint8_t> rom = hooks().read_stored_rom(texture_game_id);
            if (rom.empty()) {
                throw std::runtime_error(no_rom_message);
            }
            if (!hooks().prepare_module(rom)) {
                throw PreparationCancelled{};
            }
            archive = hooks().prepare_pack(rom, folder, show_generation_progress, kavrun::shutdown_token(), verify);
            rom = {};
            publish_installed(true);
            throw_if_stopped();
            tolvakui::open_notification(textures_header, opening_text);
        } else {
            archive = hooks().find_prepared_pack(folder, kavrun::shutdown_token(), verify);
            if (archive.empty()) {
                throw std::runtime_error(missing_pack_message);
            }
            publish_installed(true);
            throw_if_stopped();
            // An archive accepted through its receipt opens without a word.
            if (verification_shown) {
                tolvakui::open_notification(textures_header, opening_text);
            }
        }
        await_mount(tolvakui::renderer::set_builtin_texture_pack(archive));
        ready = true;
        usable = true;
        outcome.queue([generate](const tolvakui::UiLock& lock) { complete_preparation(lock, generate); });
    } catch (const PreparationCancelled&) {
        tolvakui::close_prompt();
    } catch (const std::exception& error) {
        const std::string message = error.what();
        std::fprintf(stderr, "JORVO_TEXTURE_PREPARATION failed=%s\n", message.c_str());
        usable = false;
        publish_installed(hooks().has_pack_cache(folder));
        outcome.queue([message](const tolvakui::UiLock& lock) { fail_preparation(lock, message); });
    }
}

void await_mount(std::future<void> future) {
    const std::stop_token stop = kavrun::shutdown_token();
    while (future.wait_for(mount_slice) != std::future_status::ready) {
        if (stop.stop_requested()) {
            throw PreparationCancelled{};
        }
    }
    future.get();
}

void publish_installed(bool present) {
    ActionLabels labels;
    {
        std::lock_guard lock{labels_mutex};
        if (installed.exchange(present) == present) {
            return;
        }
        labels = action_labels;
    }
    if (labels.context == tolvakui::no_slot_id) {
        return;
    }
    tolvakui::ContextId context{labels.context};
    context.open();
    context.queue_set_text(tolvakui::ResourceId{labels.label}, present ? remove_label : generate_label);
    context.close();
}

// Replaces the worker; the earlier worker has finished its work, since an
// operation admits one at a time. Called with worker_mutex held.
void replace_worker(std::jthread thread) {
    if (worker.joinable()) {
        worker.join();
    }
    worker = std::move(thread);
}

// A null hold: the settings and the prompt take the UI lock themselves.
void start_preparation(const tolvakui::UiLock* hold, bool generate) {
    {
        std::lock_guard lock{worker_mutex};
        std::int32_t expected = idle;
        if (!operation.compare_exchange_strong(expected, preparing)) {
            return;
        }
    }
    // The settings and the prompt need the UI lock: never under worker_mutex.
    if (generate) {
        usable = false;
        if (hold != nullptr) {
            hooks().set_texture_pack_available_locked(*hold, false);
        } else {
            hooks().set_texture_pack_available(false);
        }
    }
    std::optional<std::string> failure;
    {
        std::lock_guard lock{worker_mutex};
        try {
            replace_worker(hooks().start_thread([generate] { prepare(generate); }));
        } catch (const std::exception& error) {
            operation = idle;
            failure = error.what();
        }
    }
    if (failure && hold != nullptr) {
        const tolvakui::HeldContextSwap no_context{*hold};
        inform_locked(*hold, "Could not prepare HD textures", *failure);
    } else if (failure) {
        inform("Could not prepare HD textures", *failure);
    }
}

void remove_pack() {
    IdleUnlessQueued outcome;
    try {
        // The archive goes only once the renderer has let go of it.
        await_mount(tolvakui::renderer::set_builtin_texture_pack({}));
        ready = false;
        hooks().remove_pack_cache(folder);
        publish_installed(hooks().has_pack_cache(folder));
        usable = hooks().has_prepared_pack(folder);
        outcome.queue([](const tolvakui::UiLock& lock) {
            operation = idle;
            hooks().set_texture_pack_available_locked(lock, usable);
            tolvakui::close_prompt_locked(lock);
        });
    } catch (const PreparationCancelled&) {
        tolvakui::close_prompt();
    } catch (const std::exception& error) {
        const std::string message = error.what();
        publish_installed(hooks().has_pack_cache(folder));
        usable = hooks().has_prepared_pack(folder);
        outcome.queue([message](const tolvakui::UiLock& lock) {
            operation = idle;
            hooks().set_texture_pack_available_locked(lock, usable);
            inform_locked(lock, "Could not remove enhanced textures", message);
        });
    }
}

void start_removal(const tolvakui::UiLock& lock) {
    std::int32_t expected = idle;
    if (!operation.compare_exchange_strong(expected, removing)) {
        return;
    }
    if (!hooks().set_enhanced_textures_locked(lock, false)) {
        operation = idle;
        inform_locked(lock, "Could not save texture setting",
                      "The texture archive was retained because Original mode could not be saved.");
        return;
    }
    usable = false;
    hooks().set_texture_pack_available_locked(lock, false);
    tolvakui::open_notification_locked(lock, textures_header, "Removing the stored texture archive...");
    std::optional<std::string> failure;
    {
        std::lock_guard lock{worker_mutex};
        try {
            replace_worker(hooks().start_thread(remove_pack));
        } catch (const std::exception& error) {
            operation = idle;
            usable = hooks().has_prepared_pack(folder);
            failure = error.what();
        }
    }
    if (failure) {
        hooks().set_texture_pack_available_locked(lock, usable);
        inform_locked(lock, "Could not remove enhanced textures", *failure);
    }
}

void confirm_removal(const tolvakui::UiLock& lock) {
    if (operation != idle) {
        return;
    }
    tolvakui::open_choice_prompt_locked(
        lock, "Remove enhanced textures?",
        "This deletes the generated texture pack and switches to Original textures. You can generate the pack again "
        "later.",
        "Remove", "Cancel", tolvakui::answer_with_hold(start_removal), [] {}, tolvakui::destructive_confirm_style,
        tolvakui::destructive_cancel_style, true);
}

void offer_generation(const tolvakui::UiLock& lock) {
    if (operation != idle) {
        return;
    }
    if (hooks().is_rom_valid(texture_game_id)) {
        tolvakui::open_choice_prompt_locked(
            lock, "Generate HD textures?",
            "A valid pack in the game's data folder will be reused. Otherwise the original artwork is enhanced once, "
            "with progress shown throughout. Allow up to 3.8 GB of storage and tens of minutes. The textures will be "
            "enabled when ready.",
            "Generate / Check", "Cancel",
            tolvakui::answer_with_hold([](const tolvakui::UiLock& answer) { start_preparation(&answer, true); }), [] {},
            tolvakui::ButtonStyle::Success, tolvakui::ButtonStyle::Danger, true);
        return;
    }
    inform_locked(lock, "Load a ROM first", "Use Load ROM before generating HD textures.");
}

// The button's press, with the hold of the UI lock that the click came with;
// the button's context is set aside meanwhile.
void manage_pack(const tolvakui::UiLock& lock) {
    const tolvakui::HeldContextSwap no_context{lock};
    if (installed) {
        confirm_removal(lock);
    } else {
        offer_generation(lock);
    }
}

// The user artwork archive, once per process. False when the program is
// shutting down.
bool mount_artwork() {
    const fs::path path = folder / artwork_name;
    try {
        const fs::file_status status = fs::status(path);
        if (status.type() == fs::file_type::not_found) {
            return true;
        }
        if (!fs::is_regular_file(status) || fs::file_size(path) >= artwork_limit) {
            throw std::runtime_error(artwork_message);
        }
        await_mount(tolvakui::renderer::set_user_texture_pack(path));
        std::fprintf(stderr, "JORVO_ARTWORK mounted=1 path=%s\n", path.c_str());
    } catch (const PreparationCancelled&) {
        return false;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "JORVO_ARTWORK mounted=0 error=%s\n", error.what());
        inform("Custom artwork unavailable", std::string{"Check artwork.xpk in the game data folder. "} + error.what());
    }
    return true;
}

} // namespace

void initialize(const fs::path& app_folder, const std::u8string& game_id) {
    folder = app_folder;
    texture_game_id = game_id;
    installed = hooks().has_pack_cache(folder);
    usable = hooks().has_prepared_pack(folder);
}

bool available() { return usable; }

void configure() { hooks().set_texture_pack_available(usable); }

void select(bool selected) {
    if (!selected) {
        requested = false;
        return;
    }
    const bool pack_usable = usable;
    requested = pack_usable;
    // The lighting option's change selects: under the UI lock when the UI
    // changed the option (its hold is passed on), without when a function
    // that takes the lock did.
    const tolvakui::UiLock* hold = tolvakui::UiLock::held_by_this_thread() ? &tolvakui::UiLock::held() : nullptr;
    if (operation == removing) {
        if (pack_usable && hold != nullptr) {
            hooks().set_enhanced_textures_locked(*hold, false);
        } else if (pack_usable) {
            hooks().set_enhanced_textures(false);
        }
        return;
    }
    // Before the game has started the request is only recorded.
    if (pack_usable && !ready && started && operation == idle) {
        start_preparation(hold, false);
    }
}

void load_selected() {
    // The artwork is mounted outside worker_mutex: its wait for the renderer
    // and its prompt (the UI lock) must not hold up the UI thread starting a
    // worker.
    bool check_artwork = false;
    {
        std::lock_guard lock{worker_mutex};
        check_artwork = !std::exchange(artwork_checked, true);
    }
    if (check_artwork && !mount_artwork()) {
        return;
    }
    std::unique_lock lock{worker_mutex};
    started = true;
    if (requested && !ready) {
        std::int32_t expected = idle;
        if (operation.compare_exchange_strong(expected, preparing)) {
            lock.unlock();
            prepare(false);
        }
        // Otherwise a generation or removal runs: the game starts at once. A
        // generation mounts its archive when it completes; `requested` stays.
    }
}

void shutdown() {
    std::lock_guard lock{worker_mutex};
    if (worker.joinable()) {
        worker.join();
    }
}

void generate() {
    const tolvakui::UiLock lock;
    offer_generation(lock);
}

void create_controls(tolvakui::ContextId context, tolvakui::Element* parent) {
    // A text button whose label element is reachable here.
    class TextureButton : public tolvakui::Button {
    public:
        using tolvakui::Button::Button;
        tolvakui::Element* text_label() const { return label; }
    };
    constexpr auto button_size = static_cast<tolvakui::ButtonSize>(72);
    constexpr float top_margin = 24;
    const tolvakui::ResourceId id = context.create_resource_impl(true);
    auto button = std::make_unique<TextureButton>(id, parent, installed ? remove_label : generate_label,
                                                  tolvakui::ButtonStyle::Secondary, button_size);
    {
        // Under the lock publish_installed takes: a change made by a worker
        // while the button was built is not lost.
        std::lock_guard lock{labels_mutex};
        action_labels = {tolvakui::get_current_context().slot_id, button->text_label()->get_resource_id().slot_id};
        button->text_label()->set_text(installed ? remove_label : generate_label);
    }
    button->add_pressed_callback_locked(manage_pack);
    button->set_margin_top(top_margin, tolvakui::Unit::Dp);
    context.add_resource_impl(id, std::move(button));
}

namespace detail {

ServiceHooks default_hooks() {
    ServiceHooks services;
    services.read_stored_rom = tolvak::read_stored_rom;
    services.is_rom_valid = tolvak::is_rom_valid;
    services.prepare_module = [](std::span<const std::uint8_t> rom) { return jorvo::local_aot::prepare(rom); };
    services.prepare_pack = [](std::span<const std::uint8_t> rom, const fs::path& base, const PackProgress& progress,
                               std::stop_token stop, const VerifyProgress& verify) {
        return jorvo::textures::prepare_pack(rom, base, progress, std::move(stop), verify);
    };
    services.find_prepared_pack = [](const fs::path& base, std::stop_token stop, const VerifyProgress& verify) {
        return jorvo::textures::find_prepared_pack(base, std::move(stop), verify);
    };
    services.has_pack_cache = [](const fs::path& base) { return jorvo::textures::has_pack_cache(base); };
    services.has_prepared_pack = [](const fs::path& base) { return jorvo::textures::has_prepared_pack(base); };
    services.remove_pack_cache = [](const fs::path& base) { jorvo::textures::remove_pack_cache(base); };
    services.set_enhanced_textures = tolvakui::config::graphics::set_enhanced_textures;
    services.set_texture_pack_available = tolvakui::config::graphics::set_texture_pack_available;
    services.set_enhanced_textures_locked = tolvakui::config::graphics::set_enhanced_textures_locked;
    services.set_texture_pack_available_locked = tolvakui::config::graphics::set_texture_pack_available_locked;
    services.start_thread = [](std::function<void()> body) { return std::jthread(std::move(body)); };
    services.queue_ui_action = [](std::function<void(const tolvakui::UiLock&)> action) {
        return tolvakui::queue_ui_action(std::move(action));
    };
    return services;
}

void set_hooks(ServiceHooks services) { hooks() = std::move(services); }

ServiceStatus status() {
    return {operation.load(), usable.load(), installed.load(), ready.load(), started.load(), requested.load()};
}

void reset() {
    {
        std::lock_guard lock{worker_mutex};
        if (worker.joinable()) {
            worker.join();
        }
        worker = {};
        artwork_checked = false;
    }
    {
        std::lock_guard lock{labels_mutex};
        action_labels = {};
        installed = false;
    }
    folder.clear();
    texture_game_id.clear();
    operation = idle;
    usable = false;
    ready = false;
    started = false;
    requested = false;
}

} // namespace detail

} // namespace jorvo::textures
