// The program's entry and the application set-up around the runtime.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "jorvo/deck/deck.hpp"
#include "jorvo/deck/deck_devices.hpp"
#include "jorvo/app/folder_lock.hpp"
#include "jorvo/app/game_services.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/app/host_window.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "jorvo/app/input_routing.hpp"
#include "jorvo/local_aot/prepare.hpp"
#include "jorvo/module_functions.h"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo/audio/audio_host.hpp"
#include "jorvo/progress/progress.hpp"
#include "jorvo/app/program_renderer.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "jorvo/textures/textures.hpp"
#include "jorvo_tolvak.h"
#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/file_io.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/rom_digest.hpp"
#include "libtolvak/vavure.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/runtime/notice.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "tolvakui/screens/ui_runtime.hpp"
#include "xelu/profiler/performance_profiler.hpp"

#ifndef JORVO_SOURCE_REVISION
// Used when the build passes no revision. The value goes into the JORVO_SESSION line of the log.
#define JORVO_SOURCE_REVISION "000000000000"
#endif
#ifndef JORVO_DEPENDENCIES_REVISION
#define JORVO_DEPENDENCIES_REVISION "000000000000"
#endif
// The supported release keeps no save media: its progress lives in the
// progress storage. The main-road test build gives the game an EEPROM, so
// that the demo cartridge's EEPROM writes reach a save file.
#ifndef JORVO_GAME_SAVE_TYPE
#define JORVO_GAME_SAVE_TYPE none
#endif

namespace {

using tolvakinput::GameInput;
using tolvakinput::InputField;

// The audio output reports its stream to the renderer's profiler.
const jorvo::audio_host::Profile audio_profile{
    XELU::AudioProfile::start,
    XELU::AudioProfile::stop,
    XELU::AudioProfile::phase,
    XELU::AudioProfile::produced,
    XELU::AudioProfile::callbackBegin,
    XELU::AudioProfile::callbackEnd,
    [](const char* name) { XELU::PerformanceProfiler::setMetadata("audio.output_device", name); },
};

// Set in main before the application folder is asked for, and again during the set-up. Both places
// take it from here, so they cannot differ.
const std::u8string program_id = u8"JORVOKestrane";
// The one id under which the game is registered, its textures are set up and a ROM from the
// command line is stored. These have to agree, or the ROM would be stored for a game that is not
// registered.
const std::u8string game_id = u8"jorvo.n64.us.1.0";
const tolvak::Version program_version{0, 1, 96, ""};

// Builds the single entry that ties the expected ROM, by hash and size, to the functions that run
// it. The save type is pasted in from a macro, so a build that sets it must give the bare name of
// a SaveType member.
std::vector<tolvak::GameEntry> make_supported_games() {
    tolvak::GameEntry entry;
    entry.expected_rom_hash = tolvak::supported_rom_xxh3;
    entry.header_name = "JORVO";
    entry.display_name = "Ostrelline";
    entry.game_id = game_id;
    entry.save_type = tolvak::SaveType::JORVO_GAME_SAVE_TYPE;
    // The cast through a signed 32-bit value extends the sign, as the console's processor does
    // with 32-bit addresses: 0x80000400 becomes 0xFFFFFFFF80000400. A direct cast to 64 bits would
    // leave the upper half zero and give another address.
    entry.entry_vram = static_cast<std::int64_t>(static_cast<std::int32_t>(0x80000400u));
    entry.entry_function = tolvak_entrypoint;
    entry.on_init = jorvo_on_init;
    entry.expected_rom_size = tolvak::supported_rom_size;
    entry.prepare = jorvo::local_aot::prepare;
#ifdef JORVO_MOD_GAME_ID
    // A test build whose game mods may target.
    entry.mod_game_id = JORVO_MOD_GAME_ID;
#endif
    return {entry};
}
// Built before main runs. It copies game_id, which is ready by then because variables of one file
// are initialized in the order they are defined, so this line has to stay below it. The launcher
// takes the first entry without a test, so the list must not be empty.
const std::vector<tolvak::GameEntry> supported_games = make_supported_games();

// Values of an input field's input_type. A default-made field has type 0, which the migration
// below reads as an empty slot.
constexpr std::uint32_t controller_button = 3;
constexpr std::uint32_t controller_axis = 4;

// The id is SDL's game controller button number: 0 is south, 1 east, 2 west, 3 north, 9 and 10 the
// shoulders, 11 to 14 the D-Pad.
InputField button(std::int32_t id) { return {controller_button, id}; }
// The id is SDL's axis number plus one, and its sign gives the direction. SDL's right stick Y is
// axis 3, so axis(-4) is the stick pushed up and axis(4) pulled down; the triggers, 4 and 5 in
// SDL, become 5 and 6. Without the plus one, axis 0 could not carry a sign.
InputField axis(std::int32_t id) { return {controller_axis, id}; }

// Standard error as the program was started with it, kept open once the
// debug log takes its place: a refusal at start-up says why where the player
// started the program, as well as in the log.
int terminal = STDERR_FILENO;

// Has to run before open_debug_log, which points standard error at the log file. The duplicate
// closes itself when another program is executed. If duplicating fails, terminal stays at standard
// error's own number, so later lines still go wherever that leads.
void keep_terminal() {
    const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0) {
        terminal = kept;
    }
}

// Writes to the kept descriptor directly, past stdio. Flushing stderr first keeps the lines in
// order when both lead to the same place.
void tell_terminal(const std::string& line) {
    const std::string whole = line + "\n";
    std::fflush(stderr);
    jorvo::files::write_all(terminal, whole.data(), whole.size());
}

// Ends a start the program cannot make: the reason on standard error and in
// a message box, before anything is written to the application folder.
void refuse_start(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    tolvakui::file::show_error_message_box(title, text);
}

// Moves standard error to the log, after which every fprintf to stderr in this program lands
// there. It runs once the folder lock is held, because the default path lies in the application
// folder.
void open_debug_log() {
    try {
        std::filesystem::path path;
        // A variable that is set but empty counts as unset, so the log goes to the default path.
        if (const char* value = std::getenv("JORVO_DEBUG_LOG"); value != nullptr && value[0] != '\0') {
            path = value;
        } else {
            path = tolvakui::file::get_app_folder_path() / "jorvo_debug.log";
        }
        // A bare file name has no parent, and creating a folder from an empty path would fail.
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        // Append mode keeps the lines of earlier sessions; the JORVO_SESSION line written below
        // marks where each one starts.
        if (std::freopen(path.c_str(), "a", stderr) != nullptr) {
            // Reopened onto a file, standard error would be fully buffered:
            // each line goes out whole when it ends, so that a line is in
            // the log when what it reports has happened, and a crash loses
            // none.
            std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
            const auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
            std::fprintf(stderr,
                         "JORVO_SESSION source=%s dependencies=%s platform=%s started_utc_epoch=%lld "
                         "surface_report=F14 lighting_toggle=L4 lighting_menu=R4\n",
                         JORVO_SOURCE_REVISION, JORVO_DEPENDENCIES_REVISION, "Linux-x86_64",
                         static_cast<long long>(now.count()));
            std::fflush(stderr);
        }
    } catch (const std::exception& e) {
        // The program can run without its log. A folder that cannot be created throws before the
        // reopening, so this message still goes to the original standard error, and the start goes
        // on.
        std::fprintf(stderr, "Local log initialization failed: %s\n", e.what());
    }
}

// Short reasons for the log line. The text shown to the player comes from
// tolvakui::rom_refusal_text. The caller rules out the stored result first, so the default covers
// only failures without a case of their own.
const char* rom_result_text(tolvak::RomSelectResult result) {
    switch (result) {
    case tolvak::RomSelectResult::open_failed: return "the ROM could not be opened";
    case tolvak::RomSelectResult::not_a_rom: return "the file is not an N64 ROM";
    case tolvak::RomSelectResult::incomplete: return "the ROM file is incomplete (shorter than the whole ROM)";
    case tolvak::RomSelectResult::wrong_game: return "the ROM is for a different game";
    case tolvak::RomSelectResult::revision_not_supported_yet: return "this ROM revision is not supported yet";
    case tolvak::RomSelectResult::wrong_revision: return "only the North American revision 0 ROM is supported";
    case tolvak::RomSelectResult::store_failed:
        return "could not store the ROM; check configuration-folder permissions and free disk space";
    default: return "the ROM could not be validated";
    }
}

// Fills in the names first and then the longer descriptions, for which only some inputs have an
// entry. The descriptions of SCROLL_UP and SCROLL_DOWN are set in set_default_bindings. Several
// texts name keys and buttons outright, such as "F5 / L5", so a changed default binding needs its
// text changed here too.
void name_game_inputs() {
    static const std::pair<GameInput, const char*> names[] = {
        {GameInput::X_AXIS_NEG, "Move Left"},
        {GameInput::X_AXIS_POS, "Move Right"},
        {GameInput::Y_AXIS_POS, "Move Forward"},
        {GameInput::Y_AXIS_NEG, "Move Back"},
        {GameInput::A, "Cycle Weapon"},
        {GameInput::B, "Action / Interact"},
        {GameInput::Z, "Fire / Use Gadget"},
        {GameInput::SAVE_STATE, "Save State (F5 / L5)"},
        {GameInput::RESTORE_STATE, "Load State (F8 / R5)"},
        {GameInput::L, "Aim"},
        {GameInput::R, "Cycle Gadget"},
        {GameInput::RELOAD, "Reload"},
        {GameInput::CYCLE_MODE, "Cycle Weapon / Gadget Mode"},
        {GameInput::ZOOM_IN, "Zoom In"},
        {GameInput::ZOOM_OUT, "Zoom Out"},
        {GameInput::TOGGLE_LIGHTING, "Toggle Modern Textures"},
        {GameInput::TOGGLE_XRAY, "Toggle Night Vision / X-ray"},
        {GameInput::OBJECTIVES, "Toggle Objectives"},
        {GameInput::C_UP, "Stand / Jump"},
        {GameInput::C_DOWN, "Crouch"},
        {GameInput::C_LEFT, "Cycle Handguns"},
        {GameInput::C_RIGHT, "Cycle Submachine Guns"},
        {GameInput::DPAD_LEFT, "Cycle Rifles"},
        {GameInput::DPAD_RIGHT, "Cycle Shotgun"},
        {GameInput::DPAD_UP, "Cycle Explosives"},
        {GameInput::DPAD_DOWN, "Cycle Miscellaneous"},
    };
    for (const auto& [input, name] : names) {
        tolvakinput::set_game_input_name(input, name);
    }
    static const std::pair<GameInput, const char*> descriptions[] = {
        {GameInput::X_AXIS_NEG, "WASD or the left stick provides independent forward and strafe movement."},
        {GameInput::Y_AXIS_POS, "Move forward on foot; accelerate the snowboard in Skelvane."},
        {GameInput::Y_AXIS_NEG, "Move backward on foot; brake the snowboard in Skelvane."},
        {GameInput::A, "Cycle weapons. Mouse wheel up/down also selects the next/previous owned weapon, except while "
                       "using scope zoom."},
        {GameInput::C_UP, "Space or the south controller button stands, jumps, or climbs."},
        {GameInput::Z, "Left mouse or the right trigger fires."},
        {GameInput::L, "Right mouse or the left trigger aims."},
        {GameInput::RELOAD, "R reloads; the west controller button uses the game's contextual interact/reload action."},
        {GameInput::ZOOM_IN, "Z, mouse wheel up, a mouse side button, or D-Pad Up zooms in while aiming with equipment "
                             "that supports zoom. Hold Aim and move forward to zoom in."},
        {GameInput::ZOOM_OUT, "X, mouse wheel down, a mouse side button, or D-Pad Down zooms out while aiming with "
                              "equipment that supports zoom. Hold Aim and move backward to zoom out."},
        {GameInput::TOGGLE_XRAY, "T or D-Pad Up toggles the owned goggles immediately. Wheel selection also toggles; "
                                 "Fire always uses the equipped weapon."},
        {GameInput::OBJECTIVES, "Toggle a live objectives panel during gameplay without pausing."},
    };
    for (const auto& [input, description] : descriptions) {
        tolvakinput::set_game_input_description(input, description);
    }
}

// Sets what an input is bound to when no other choice is made. The keyboard module lays down its
// defaults first; the two scroll keys are added here, and the controller table follows. Bindings a
// player already has are handled separately, by migrate_default_bindings.
void set_default_bindings() {
    jorvo::keyboard::configure_defaults();
    // SDL scancodes for Page Up and, below, Page Down. They name positions on the keyboard, not
    // characters.
    constexpr std::int32_t page_up = 75;
    constexpr std::int32_t page_down = 78;
    tolvakinput::set_default_mapping_for_keyboard(GameInput::SCROLL_UP, {InputField::keyboard(page_up)});
    tolvakinput::set_default_mapping_for_keyboard(GameInput::SCROLL_DOWN, {InputField::keyboard(page_down)});
    tolvakinput::set_game_input_description(
        GameInput::SCROLL_UP,
        "Scroll briefing and debriefing objectives up. Defaults to Page Up, left trigger or right stick up.");
    tolvakinput::set_game_input_description(
        GameInput::SCROLL_DOWN,
        "Scroll briefing and debriefing objectives down. Defaults to Page Down, right trigger or right stick down.");
    // One control may serve several inputs: button 11, D-Pad up, stands for ZOOM_IN, TOGGLE_XRAY
    // and DPAD_UP, and axis(5), the left trigger, both aims and scrolls up. Buttons 19 and 18 are
    // SDL's lower left and lower right paddles, the L5 and R5 of the input names. A change here
    // should be held against the replacements in migrate_default_bindings, which write some of the
    // same values.
    const std::pair<GameInput, std::vector<InputField>> controller[] = {
        {GameInput::SCROLL_UP, {axis(5), axis(-4)}},
        {GameInput::SCROLL_DOWN, {axis(6), axis(4)}},
        {GameInput::SAVE_STATE, {button(19)}},
        {GameInput::RESTORE_STATE, {button(18)}},
        {GameInput::A, {button(10)}},
        {GameInput::B, {button(2)}},
        {GameInput::Z, {axis(6)}},
        {GameInput::L, {axis(5)}},
        {GameInput::R, {button(9)}},
        {GameInput::RELOAD, {}},
        {GameInput::CYCLE_MODE, {button(3)}},
        {GameInput::ZOOM_IN, {button(11)}},
        {GameInput::ZOOM_OUT, {button(12)}},
        {GameInput::TOGGLE_XRAY, {button(11)}},
        {GameInput::WATCH_LASER, {button(13)}},
        {GameInput::WATCH_GRAPPLE, {button(12)}},
        {GameInput::WATCH_DART, {button(14)}},
        {GameInput::OBJECTIVES, {button(4)}},
        {GameInput::TOGGLE_LIGHTING, {}},
        {GameInput::TOGGLE_MENU, {}},
        {GameInput::C_UP, {button(0)}},
        {GameInput::C_DOWN, {button(1)}},
        {GameInput::BACK_MENU, {button(1)}},
        {GameInput::C_LEFT, {}},
        {GameInput::C_RIGHT, {}},
        {GameInput::DPAD_LEFT, {button(13)}},
        {GameInput::DPAD_RIGHT, {button(14)}},
        {GameInput::DPAD_UP, {button(11)}},
        {GameInput::DPAD_DOWN, {button(12)}},
    };
    // Inputs with an empty list are passed on as well, so that they have no controller default.
    // RELOAD, TOGGLE_MENU and TOGGLE_LIGHTING are among them.
    for (const auto& [input, fields] : controller) {
        tolvakinput::set_default_mapping_for_controller(input, fields);
    }
}

// Brings a stored controller profile in line with the present defaults. Apart from TOGGLE_MENU, an
// input is changed only if its first slot holds exactly the listed button and its second slot is
// empty, so other choices stay as they are. The new values do not match the conditions again, so
// the controller part finds nothing to do on the next start.
void migrate_default_bindings(const std::filesystem::path& app_folder) {
    namespace profiles = tolvakinput::profiles;
    const int profile = profiles::get_sp_controller_profile_index();
    const InputField none{};
    bool changed = false;
    const auto slot = [&](GameInput input, int index) { return profiles::get_input_binding(profile, input, index); };

    // The same test that replace makes below: west becomes east, the present default for going
    // back, unless a second binding is set.
    if (slot(GameInput::BACK_MENU, 0) == button(2) && slot(GameInput::BACK_MENU, 1).input_type == 0) {
        profiles::set_input_binding(profile, GameInput::BACK_MENU, 0, button(1));
        changed = true;
    }
    // Looks at one input at a time. With R on button 10 and an empty second slot, the call for R
    // writes button 9; with anything in the second slot, R is left alone. Passing none as the
    // replacement empties the slot.
    const auto replace = [&](GameInput input, std::int32_t old_button, InputField replacement) {
        const InputField first = slot(input, 0);
        if (first.input_type == controller_button && first.input_id == old_button && slot(input, 1).input_type == 0) {
            profiles::set_input_binding(profile, input, 0, replacement);
            changed = true;
        }
    };
    // A moves to button 10, which R gives up in the next line if it still holds it. The order of
    // the two does not matter, because a call reads and writes only its own input.
    replace(GameInput::A, 3, button(10));
    replace(GameInput::R, 10, button(9));
    replace(GameInput::RELOAD, 2, none);
    // Unlike the others, this input is cleared in both slots whatever they hold, which matches its
    // empty default in the controller table.
    for (int index : {0, 1}) {
        if (slot(GameInput::TOGGLE_MENU, index).input_type != 0) {
            profiles::set_input_binding(profile, GameInput::TOGGLE_MENU, index, none);
            changed = true;
        }
    }
    replace(GameInput::TOGGLE_LIGHTING, 4, none);
    replace(GameInput::ZOOM_IN, 8, button(11));
    replace(GameInput::ZOOM_OUT, 7, button(12));
    // The compound assignment calls migrate_defaults even when changed is already true. Written as
    // changed || migrate_defaults(), the keyboard's migration would be skipped after any
    // controller change.
    changed |= jorvo::keyboard::migrate_defaults();
    // The file is written only when something changed. A failed save is logged and the start goes
    // on with the corrected bindings in memory.
    if (changed && !profiles::save_controls_config(app_folder / "controls.json")) {
        std::fprintf(stderr, "Failed to save corrected default bindings\n");
    }
}

// Builds the button by hand, registers it with the UI context and gives it a callback that asks
// before it resets. Nothing is erased by the press itself: request_reset is reached only through
// the confirming answer. It is passed to the general tab as its add_extra_controls hook.
void add_campaign_reset_button(tolvakui::ContextId context, tolvakui::Element* parent) {
    constexpr auto button_size = static_cast<tolvakui::ButtonSize>(72);
    const tolvakui::ResourceId id = context.create_resource_impl(true);
    auto reset_button = std::make_unique<tolvakui::Button>(id, parent, "Clear Campaign Data",
                                                           tolvakui::ButtonStyle::Danger, button_size);
    // Taken before the move, since reset_button is null once the context owns the button. The
    // margin and the callback are set through this pointer.
    tolvakui::Button* added = reset_button.get();
    context.add_resource_impl(id, std::move(reset_button));
    added->set_margin_top(24, tolvakui::Unit::Dp);
    added->add_pressed_callback_locked([](const tolvakui::UiLock& lock) {
        const auto reset = [](const tolvakui::UiLock& answer) {
            // A false result means that the reset was not accepted, and the player is told to
            // start the game first. The answer's own lock is used for the second prompt, not the
            // lock of the press that opened the first.
            if (jorvo::campaign::request_reset()) {
                tolvakui::open_info_prompt_locked(
                    answer, "Campaign Reset",
                    "Campaign progress was reset. Return to the game to reload the fresh campaign.", "OK", [] {},
                    tolvakui::ButtonStyle::Tertiary);
            } else {
                tolvakui::open_info_prompt_locked(
                    answer, "Campaign Not Reset",
                    "Start the game first, then retry. Existing progress was not changed.", "OK", [] {},
                    tolvakui::ButtonStyle::Danger);
            }
        };
        // The button's context is set aside while the prompt opens.
        const tolvakui::HeldContextSwap no_context{lock};
        // Cancelling runs an empty callback, so the prompt closes with the progress untouched.
        tolvakui::open_choice_prompt_locked(
            lock, "Reset Campaign Progress?",
            "This erases mission completion, scores, records, unlocks, and selected bonuses. "
            "Controls and display settings are kept.",
            "Reset Campaign", "Cancel", tolvakui::answer_with_hold(reset), [] {}, tolvakui::destructive_confirm_style,
            tolvakui::destructive_cancel_style, true);
    });
}

// Runs as the launcher's init callback and fills its menu for the one supported game. With a valid
// ROM already stored it also queues the start of the game, so the player does not have to choose
// it.
void init_launcher(tolvakui::LauncherMenu* launcher) {
    const tolvak::GameEntry& game = supported_games.front();
    tolvakui::GameOptionsMenu* menu =
        launcher->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name, game.thumbnail_image,
                                         tolvakui::GameOptionsMenuLayout::Center);
    menu->add_start_game_or_load_rom_option("Load ROM", "Start Game", true);
    menu->add_setup_controls_option("Controls");
    menu->add_settings_option("Settings");
    menu->add_mods_option("Mods");
    menu->add_quit_option("Quit Game");
    if (tolvak::is_rom_valid(game.game_id)) {
        // Queued, not called here, because this function has no UI lock to pass and the launcher
        // is still being set up. The action keeps a bare pointer, so the menu must still exist
        // when the queue is run.
        tolvakui::queue_ui_action([menu](const tolvakui::UiLock& lock) { menu->start_game_locked(lock); });
    }
}

// Passes the call on to the installed renderer, with the presentation mode fixed. It does not test
// whether create is set: run_application hands this function to the runtime only when it is.
std::unique_ptr<kavrun::renderer::RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window,
                                                                         bool developer_mode) {
    return jorvo::program_renderer().create(rdram, window, tolvakui::renderer::PresentationMode::PresentEarly,
                                            developer_mode);
}

void poll_input() { tolvakinput::poll_inputs(); }

// Declares the general, QOL, Cheats and graphics tabs and registers the program's own options in
// them. It has to run before tolvakui::config::finalize, and after the textures are initialized,
// because jorvo::textures::available() is asked while the graphics tab is being made.
void declare_settings() {
    tolvakui::config::GeneralTabOptions general_options;
    general_options.has_rumble_strength = true;
    general_options.has_gyro_sensitivity = true;
    general_options.has_mouse_sensitivity = true;
    general_options.add_extra_controls = add_campaign_reset_button;
    tolvak::config::Config& general =
        *tolvakui::config::create_general_tab(general_options, tolvakui::config::general::tab_name);
    // The option is declared above and then hidden, so it exists in the configuration without
    // being offered in the menu.
    general.update_option_hidden("gyro_sensitivity", true);
    jorvo::controller::register_deadzone(general);
    jorvo::look::register_settings(general, tolvakui::is_steam_deck());

    jorvo::qol::register_settings(*tolvakui::config::create_config_tab("QOL", jorvo::qol::config_id, false, {}));
    jorvo::cheats::register_settings(
        *tolvakui::config::create_config_tab("Cheats", jorvo::cheats::config_id, false, {}));
    tolvak::config::Config& graphics = *tolvakui::config::create_graphics_tab(
        tolvakui::config::graphics::tab_name,
        [](tolvakui::ContextId context, tolvakui::Element* parent) {
            jorvo::fov::create_controls(context, parent);
            jorvo::textures::create_controls(context, parent);
        },
        jorvo::textures::select, jorvo::textures::available());
    jorvo::fov::register_setting(graphics);
}

// Looks both tabs up by the ids that declare_settings gave them, so it can run only after that.
// Part of what it moves crosses from one tab to the other: the cheats take over the fall damage
// choice and the bonuses kept on the gameplay side.
void migrate_options() {
    tolvak::config::Config& gameplay = tolvakui::config::get_config(jorvo::qol::config_id);
    tolvak::config::Config& cheats = tolvakui::config::get_config(jorvo::cheats::config_id);
    jorvo::qol::apply_default_migrations(gameplay);
    jorvo::cheats::migrate_fall_damage(cheats, jorvo::qol::legacy_fall_damage_disabled());
    jorvo::cheats::migrate_legacy_bonuses(cheats, gameplay);
}

// The OS layer's error handling shows its messages in the UI's box, and a
// file that could not be saved in the program's notice. The entry
// registers it first, so that a fatal error of the set-up shows its box
// too; the runtime's start hands it to the OS layer again.
const kavrun::error_handling::callbacks_t error_handling{tolvakui::message_box, tolvakui::post_not_saved_notice};

// The UI's runtime: the program's own, alive until the program's end, as
// the threads that queue work for the UI may run until then.
tolvakui::UiRuntime program_ui_runtime;

// Sets up the application in order and then hands control to the runtime: storage in the
// application folder, fonts, audio, settings, the game, a ROM from the command line and last the
// callbacks. It returns 1 when a step the program cannot do without fails and 0 after the session.
// Services already started are not stopped here; main does that after either result, so an early
// return needs no clean-up of its own.
int run_application(int argc, char** argv) {
    tolvakinput::set_ui_services(jorvo::input_routing::input_services(jorvo::input_routing::toolkit_ui()));
    jorvo::connect_input_to_game();
    tolvakui::programconfig::set_program_name("JORVO Kestrane v" + program_version.to_string());
    tolvakui::programconfig::set_program_id(program_id);

    // The entry made the folder and holds it.
    const std::filesystem::path app_folder = tolvakui::file::get_app_folder_path();

    jorvo::fonts::initialize(app_folder);
    jorvo::textures::initialize(app_folder, game_id);
    jorvo::state::initialize(app_folder);
    jorvo::state::set_renderer_refusal(jorvo::program_renderer().save_state_refusal);
    jorvo::state::set_prompt_heap_owner(&jorvo::state::prompt_heap_owner);
    tolvak::register_config_path(app_folder);
    tolvak::register_rom_search_path(tolvakui::file::get_install_path());
    jorvo::pfs_runtime::initialize(app_folder);
    // Not a reason to stop: the game can be played without the storage, so a failure is only
    // logged.
    if (!jorvo::campaign::initialize(app_folder)) {
        std::fprintf(stderr, "Campaign profile storage is unavailable; progress remains retryable for this session.\n");
    }

    // Tested before the fonts are registered, so that a missing one ends the start with its path
    // in the log. The error code form of the test makes an unreadable folder count as missing; the
    // other form would throw.
    for (const char* font : {"LatoLatin-Regular.ttf", "LatoLatin-Bold.ttf"}) {
        const std::filesystem::path path = tolvakui::file::get_asset_path(font);
        std::error_code font_error;
        if (!std::filesystem::is_regular_file(path, font_error)) {
            std::fprintf(stderr, "Required UI font was not found: %s\n", path.c_str());
            return 1;
        }
    }
    tolvakui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    tolvakui::register_extra_font("LatoLatin-Bold.ttf");

    // The profile and the volume source are given before the output is opened, so that they are in
    // place from its start. The volume is passed as a function, which lets the output ask for the
    // current value.
    jorvo::audio_host::set_profile(&audio_profile);
    jorvo::audio_host::set_main_volume(&tolvakui::config::sound::get_main_volume);
    if (!jorvo::audio_host::initialize()) {
        std::fprintf(stderr, "Failed to open an audio device: %s\n", SDL_GetError());
        return 1;
    }

    // Order matters from here to the migrations. Tabs, input names and defaults are declared
    // first; finalize closes the declaration after the sixth tab, sound. The migrations come last,
    // as they look up finished tabs and compare bindings with the listed values.
    declare_settings();
    name_game_inputs();
    set_default_bindings();
    tolvakui::config::create_controls_tab(tolvakui::config::controls::tab_name);
    tolvakui::config::create_sound_tab(tolvakui::config::sound::tab_name);
    tolvakui::config::finalize();
    jorvo::textures::configure();
    migrate_options();
    migrate_default_bindings(app_folder);

    // Read after the migrations, so the log shows the values the session starts with.
    const jorvo::qol::Settings qol = jorvo::qol::settings();
    std::fprintf(stderr, "JORVO_QOL grapple=%u weapons=%u gadgets=%u civilian_health=%u\n", qol.grapple_mode,
                 qol.weapon_selection, qol.gadget_selection, qol.civilian_health);
    tolvakinput::players::set_single_player_mode(true);
    tolvakui::register_launcher_init_callback(init_launcher);
    tolvakui::register_ui_exports();

    // Comes before the command line is handled, because select_rom below names the game by its id.
    for (const tolvak::GameEntry& game : supported_games) {
        if (!tolvak::register_game(game)) {
            std::fprintf(stderr, "Failed to register the supported game\n");
            return 1;
        }
    }

    if (argc > 2) {
        std::fprintf(stderr, "Usage: %s [path-to-supported-rom]\n", argv[0]);
        return 1;
    }
    // The ROM path is optional; without one the launcher offers to load a ROM. A path that is
    // accepted has its ROM stored, and init_launcher, which runs later, can then find it valid and
    // start the game straight away. Any result other than stored ends the program.
    if (argc == 2) {
        const std::filesystem::path rom{argv[1]};
        const tolvak::RomSelectResult result = tolvak::select_rom(rom, game_id);
        if (result != tolvak::RomSelectResult::stored) {
            std::fprintf(stderr, "ROM validation failed: %s\n", rom_result_text(result));
            // The player is told as the launcher tells it, on the terminal
            // that started the program too.
            const std::string text = tolvakui::rom_refusal_text(result, rom, game_id);
            tell_terminal(std::string{tolvakui::rom_refusal_title} + ": " + rom.string() + ": " + text);
            tolvakui::file::show_error_message_box(tolvakui::rom_refusal_title, text);
            return 1;
        }
    }

    // The guest's video interface is observed only while the profiler is on; otherwise no callback
    // is set. The metadata tells a reader of the profile that these figures were collected.
    if (XELU::PerformanceProfiler::enabled()) {
        XELU::PerformanceProfiler::setMetadata("producer.guest_vi.supported", "1");
        XELU::PerformanceProfiler::setMetadata("producer.guest_vi.enabled", "1");
        XELU::PerformanceProfiler::setMetadata("producer.guest_vi.owner", "guest_retrace_consumption");
        kavrun::diagnostic_vi::setCallback(XELU::ProfilerGuestVI::observe);
    }

    // The callback tables from here on are filled by position, so the order of the entries must
    // match the members of each struct. A nullptr leaves a slot without a function, as in the
    // events table after on_vi.
    const tolvak::rsp::callbacks_t rsp{jorvo::app::rsp_microcode};
    // Without an installed renderer the OS layer stops with its own message.
    const kavrun::renderer::callbacks_t renderer{
        jorvo::program_renderer().create != nullptr ? create_render_context : nullptr, nullptr};
    const kavrun::audio_callbacks_t audio{jorvo::audio_host::queue_samples, jorvo::audio_host::frames_remaining,
                                          jorvo::audio_host::set_frequency};
    const kavrun::input::callbacks_t input{poll_input, get_input, tolvakinput::set_rumble, connected_device};
    const kavrun::gfx_callbacks_t gfx{jorvo::app::create_gfx, jorvo::app::create_window, jorvo::app::update_gfx,
                                      jorvo::textures::shutdown};
    const kavrun::events::callbacks_t events{jorvo::app::on_vi, nullptr, jorvo::app::on_graphics_task_submitted,
                                             jorvo::app::on_graphics_task_started,
                                             jorvo::app::on_graphics_task_completed};
    const kavrun::threads::callbacks_t threads{jorvo::app::game_thread_name};
    // Runs the whole session and returns when it is over. The callback tables are locals of this
    // function and stay alive for that time.
    tolvak::start(program_version, nullptr, rsp, renderer, audio, input, gfx, events, error_handling, threads);
    return 0;
}

} // namespace

// Claims the application folder, opens the log, prepares SDL and runs the application, then stops
// the services. Starts refused over the folder return before any service is started and skip the
// shutdown below. From the try block on, every outcome passes through it: a normal end, a failed
// set-up step or an exception.
int main(int argc, char** argv) {
    jorvo::app::mark_program_start();
    kavrun::error_handling::set_callbacks(error_handling);
    tolvakui::install_ui_runtime(&program_ui_runtime);
    // Has to come before the folder path is asked for, so that the folder is looked up for this
    // program.
    tolvakui::programconfig::set_program_id(program_id);
    // One program per application folder, which it can write: a start on a
    // folder in use, one that cannot be written or one that cannot be locked
    // says so and ends before it writes anything there, the log included.
    // The lock lives until main returns; the process's end drops it too.
    const std::filesystem::path app_folder = tolvakui::file::get_app_folder_path();
    // The optional holds the reason why the folder cannot be used; an empty one means that the
    // start may go on.
    if (const std::optional<std::string> why = jorvo::app::prepare_app_folder(app_folder)) {
        refuse_start(jorvo::app::folder_unusable_title(), jorvo::app::folder_unusable_text(app_folder, *why));
        return 1;
    }
    const jorvo::app::FolderLock folder_lock(app_folder);
    if (folder_lock.outcome() == jorvo::app::FolderLock::Outcome::in_use) {
        refuse_start(jorvo::app::folder_in_use_title(), jorvo::app::folder_in_use_text(app_folder));
        return 1;
    }
    if (folder_lock.outcome() == jorvo::app::FolderLock::Outcome::unlockable) {
        refuse_start(jorvo::app::folder_unusable_title(),
                     jorvo::app::folder_unlockable_text(app_folder, folder_lock.error()));
        return 1;
    }
    // These two stand in this order because the second replaces standard error. Both wait until
    // the lock is held, so a second start on the same folder adds nothing to the running program's
    // log.
    keep_terminal();
    open_debug_log();
    jorvo::app::handle_quit_signals();
    // The program has its own main and does not start through SDL's, so SDL has to be told before
    // it is first initialized.
    SDL_SetMainReady();
    // The hints are set before anything here starts SDL's controllers, as several are read only
    // when a device is opened. With button labels off, face buttons are numbered by position:
    // button 0 is the south one even on a pad that prints another letter there, as the default
    // bindings expect.
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_STEAMDECK", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");

    // Stays 1 unless run_application returns or the handler below sets the fatal status.
    int result = 1;
    try {
        jorvo::deck_devices::DeviceIo deck_io = jorvo::deck_devices::system_io();
        // Replaces a single function of the system's device access and keeps the rest. The setting
        // is read at each call, so a change in the menu counts without a restart. The set must be
        // handed over before the motion service is initialized in the lines below.
        deck_io.handheld_motion = [] { return jorvo::qol::settings().reserved == 1; };
        jorvo::deck_devices::set_io(std::move(deck_io));
        jorvo::deck_motion::initialize();
        result = run_application(argc, argv);
    } catch (...) {
        // The report waits until its box is answered; the services then
        // stop in order.
        kavrun::error_handling::report_fatal_error(std::current_exception());
        result = kavrun::error_handling::fatal_status;
    }

    // Also reached when the set-up stopped half way, so these shutdowns have to cope with a
    // service that was not started, such as audio after a missing font. SDL is closed last, after
    // the services that may still use it.
    jorvo::deck_motion::shutdown();
    jorvo::audio_host::shutdown();
    XELU::PerformanceProfiler::finish();
    jorvo::campaign::shutdown();
    SDL_Quit();
    return result;
}
