// The level program: the main road's test build of the program with a
// driver that applies a plan from its environment to the demo cartridge's
// level at frame boundaries and writes, after each frame the cartridge
// submits, "LEVEL frame=N ..." with the level's record (demo/level.h), and
// "LEVEL clock frame=N steps=S sampled=T vi=V": the simulation steps the
// game's clock has caught up in all, the VI sequence of the game's last
// sample of the time and the VI sequence at the frame's end.
//
//   LEVEL_PLAN  items separated by ";", each applied once the cartridge has
//               submitted the frame it names (the frame's tick has run; the
//               next frame's tick sees it):
//     event@F:NAME[=ARGUMENT]  queue the script event NAME (a name of
//                              DEMO_LEVEL_EVENTS) for the next tick
//     stick@F-G:X,Y            hold the driver's virtual controller's left
//                              stick at the raw values X, Y from frame F,
//                              centred again after frame G
//     button@F-G:NAME          hold the controller button NAME (an SDL game
//                              controller button name: a, b, x, y,
//                              leftshoulder, ...) from frame F to frame G
//     axis@F-G:NAME=VALUE      hold the controller axis NAME (an SDL game
//                              controller axis name: lefttrigger, ...) at
//                              the raw VALUE from frame F, 0 after frame G
//     save@F:SLOT              ask the save-state service for a save or a
//     restore@F:SLOT           restore of SLOT (manual or checkpoint); each
//                              writes "LEVEL state requested=ACTION
//                              frame=N accepted=0|1", and the first frame
//                              after its completion "LEVEL state
//                              completed=ACTION succeeded=0|1 frame=N"
//                              (after a restore N is the restored game's)
//     option@F:TAB/ID=VALUE    set the option ID of the settings tab TAB
//                              through its configuration (VALUE a number,
//                              true, false, or text)
//     wait@F:PATH              hold the game at the end of frame F until
//                              the file PATH exists (or the program quits):
//                              a test that must see or do something before
//                              a later frame creates it once it has, however
//                              slowly a loaded machine let it get there;
//                              writes "LEVEL plan frame=N ended=ITEM" when
//                              the game goes on
//     when@F:PATH              from frame F on, without holding the game,
//                              the items after it wait for the file PATH:
//                              their frames count from the first frame
//                              boundary at which it exists (a test that
//                              must see something before an input comes
//                              creates it once it has)
//   With a plan the built-in script is off: only the plan's events run.
//   MAINROAD_FRAMES ends the run, as on the main road. Each item applied
//   writes "LEVEL plan frame=N item=ITEM". At a frame where items set or
//   release the controller's stick, axes or buttons, the game is held until
//   SDL's joystick state shows them (SDL takes a virtual controller's
//   values in when the main thread pumps events, and a game reading its
//   input before that would miss them), then "LEVEL plan frame=N
//   taken_up=1 waited_ms=M" is written; taken_up=0 when they did not show
//   within ControllerTakeUpBound (the main thread may be waiting on the
//   game itself) or the program quit.
//
//   LEVEL_PROMPTS  when set and not empty, after each frame also "LEVEL
//                  prompts frame=N tutorials=T at=A pool=S,S,...
//                  nodes=B": the tutorials observed (hexadecimal), the
//                  pool's guest address A (hexadecimal, 0 while there is
//                  none) and the strings of the input prompts' pool, slot
//                  by slot from slot 1 up to the last one that is not
//                  empty, each in hexadecimal ("none" while there is no
//                  pool), and the guest bytes B of the demo's prompt
//                  lines' nodes in hexadecimal; and "LEVEL glyphs frame=N
//                  generation=G [node:type:id:x:y:anchor:alpha ...]": the
//                  published glyph record (node in hexadecimal). Once, at
//                  the first frame: "LEVEL bindings profile=P
//                  type:id:type:id ...", both slots of every game input of
//                  the single-player keyboard profile P.
//
// To add a kind of plan item: a prefix here, parsed in parse_item and
// applied in apply.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/level.h"
#include "demo/log.h"
#include "demo/ui.h"
#include "jorvo/prompts/input_prompts.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "level_record.hpp"
#include "kavrun/session.hpp"
#include "kavrun/vi.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "recording_renderer.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_config.hpp"

namespace {

enum class Kind {
    event,
    stick,
    button,
    axis,
    save,
    restore,
    option,
    wait,
    when
};

struct Item {
    std::string text;
    Kind kind = Kind::event;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t event = 0; // DEMO_EVENT(event, argument)
    int x = 0;
    int y = 0;
    SDL_GameControllerButton button = SDL_CONTROLLER_BUTTON_INVALID;
    SDL_GameControllerAxis axis = SDL_CONTROLLER_AXIS_INVALID;
    jorvo::state::Slot slot = jorvo::state::Slot::manual;
    std::string tab;
    std::string option;
    std::string value;
    bool started = false;
    bool ended = false;
    // The when item the item waits for (-1 none); a when item's frame of
    // its file's arrival.
    int gate = -1;
    std::uint32_t opened = 0;
};

[[noreturn]] void refuse(const std::string& item, const char* why) {
    std::fprintf(stderr, "LEVEL plan error=\"%s\" item=%s\n", why, item.c_str());
    std::fflush(stderr);
    std::exit(2);
}

std::uint32_t event_number(const std::string& name) {
#define LEVEL_EVENT_NAME(id, number, text)                                                                             \
    if (name == #text) {                                                                                               \
        return number;                                                                                                 \
    }
    DEMO_LEVEL_EVENTS(LEVEL_EVENT_NAME)
#undef LEVEL_EVENT_NAME
    return 0;
}

Item parse_item(const std::string& text) {
    Item item;
    item.text = text;
    const std::size_t at = text.find('@');
    const std::size_t colon = text.find(':', at);
    if (at == std::string::npos || colon == std::string::npos) {
        refuse(text, "an item is KIND@FRAMES:WHAT");
    }
    const std::string kind = text.substr(0, at);
    const std::string frames = text.substr(at + 1, colon - at - 1);
    const std::string what = text.substr(colon + 1);
    char* end = nullptr;
    item.from = static_cast<std::uint32_t>(std::strtoul(frames.c_str(), &end, 10));
    item.to = *end == '-' ? static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10)) : item.from;
    if (end == frames.c_str() || *end != '\0' || item.to < item.from) {
        refuse(text, "frames are F or F-G");
    }
    if (kind == "event") {
        item.kind = Kind::event;
        const std::size_t equals = what.find('=');
        const std::uint32_t number = event_number(what.substr(0, equals));
        if (number == 0) {
            refuse(text, "no such event");
        }
        const std::uint32_t argument =
            equals == std::string::npos
                ? 0
                : static_cast<std::uint32_t>(std::strtoul(what.c_str() + equals + 1, nullptr, 0));
        item.event = DEMO_EVENT(number, argument);
    } else if (kind == "stick") {
        item.kind = Kind::stick;
        if (std::sscanf(what.c_str(), "%d,%d", &item.x, &item.y) != 2) {
            refuse(text, "a stick is X,Y");
        }
    } else if (kind == "button") {
        item.kind = Kind::button;
        item.button = SDL_GameControllerGetButtonFromString(what.c_str());
        if (item.button == SDL_CONTROLLER_BUTTON_INVALID) {
            refuse(text, "no such button");
        }
    } else if (kind == "axis") {
        item.kind = Kind::axis;
        const std::size_t equals = what.find('=');
        item.axis = SDL_GameControllerGetAxisFromString(what.substr(0, equals).c_str());
        if (item.axis == SDL_CONTROLLER_AXIS_INVALID || equals == std::string::npos ||
            std::sscanf(what.c_str() + equals + 1, "%d", &item.x) != 1) {
            refuse(text, "an axis is NAME=VALUE");
        }
    } else if (kind == "save" || kind == "restore") {
        item.kind = kind == "save" ? Kind::save : Kind::restore;
        if (what != "manual" && what != "checkpoint") {
            refuse(text, "a slot is manual or checkpoint");
        }
        item.slot = what == "manual" ? jorvo::state::Slot::manual : jorvo::state::Slot::checkpoint;
    } else if (kind == "wait" || kind == "when") {
        item.kind = kind == "wait" ? Kind::wait : Kind::when;
        if (what.empty()) {
            refuse(text, "a wait names a file");
        }
        item.value = what;
    } else if (kind == "option") {
        item.kind = Kind::option;
        const std::size_t slash = what.find('/');
        const std::size_t equals = what.find('=', slash);
        if (slash == std::string::npos || equals == std::string::npos) {
            refuse(text, "an option is TAB/ID=VALUE");
        }
        item.tab = what.substr(0, slash);
        item.option = what.substr(slash + 1, equals - slash - 1);
        item.value = what.substr(equals + 1);
    } else {
        refuse(text, "no such kind of item");
    }
    return item;
}

std::vector<Item> planned_items() {
    std::vector<Item> items;
    const char* text = std::getenv("LEVEL_PLAN");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string item = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (!item.empty()) {
            const int gate = items.empty()                     ? -1
                             : items.back().kind == Kind::when ? static_cast<int>(items.size()) - 1
                                                               : items.back().gate;
            items.push_back(parse_item(item));
            items.back().gate = gate;
        }
    }
    return items;
}

tolvak::config::ConfigValueVariant option_value(const std::string& text) {
    if (text == "true" || text == "false") {
        return text == "true";
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0') {
        return static_cast<std::uint32_t>(number);
    }
    const double real = std::strtod(text.c_str(), &end);
    if (!text.empty() && *end == '\0') {
        return real;
    }
    return text;
}

bool switched_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

constexpr auto ControllerTakeUpBound = std::chrono::seconds(10);

struct Driver {
    std::vector<Item> items = planned_items();
    bool plan = switched_on("LEVEL_PLAN");
    bool prompts = switched_on("LEVEL_PROMPTS");
    bool bindings_written = false;
    SDL_Joystick* controller = nullptr;
    // What the plan set on the controller (only what it touched: the
    // triggers rest at the axis's minimum), and whether it changed at the
    // frame boundary being applied.
    std::optional<Sint16> axes[SDL_CONTROLLER_AXIS_MAX];
    std::optional<Uint8> buttons[SDL_CONTROLLER_BUTTON_MAX];
    bool controller_changed = false;
    std::uint64_t completed = 0; // save-state operations seen completed
};
Driver& driver = *new Driver;

// The driver's virtual game controller, plugged in when the renderer is
// created (the program's input sees it as any controller).
void plug_controller() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "LEVEL pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    driver.controller = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (driver.controller == nullptr) {
        std::fprintf(stderr, "LEVEL virtual_controller error=%s\n", SDL_GetError());
        return;
    }
    std::fprintf(stderr, "LEVEL virtual_controller index=%d\n", index);
}

void set_axis(SDL_GameControllerAxis axis, int value) {
    driver.axes[axis] = static_cast<Sint16>(value);
    driver.controller_changed = true;
    SDL_JoystickSetVirtualAxis(driver.controller, axis, static_cast<Sint16>(value));
}

void set_button(SDL_GameControllerButton button, Uint8 value) {
    driver.buttons[button] = value;
    driver.controller_changed = true;
    SDL_JoystickSetVirtualButton(driver.controller, button, value);
}

// Whether SDL's state of the controller is what the plan set (the virtual
// controller's axes and buttons are numbered as the game controller's).
bool controller_shows_plan() {
    SDL_LockJoysticks();
    bool shown = true;
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX && shown; ++axis) {
        shown = !driver.axes[axis] || SDL_JoystickGetAxis(driver.controller, axis) == *driver.axes[axis];
    }
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX && shown; ++button) {
        shown = !driver.buttons[button] || SDL_JoystickGetButton(driver.controller, button) == *driver.buttons[button];
    }
    SDL_UnlockJoysticks();
    return shown;
}

// Runs on the thread that hands the game's frames to the renderer, so the
// game waits at this boundary; the main thread pumps meanwhile.
void take_up_controller(std::uint32_t frame) {
    driver.controller_changed = false;
    if (driver.controller == nullptr) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::stop_token quit = kavrun::shutdown_token();
    bool shown = controller_shows_plan();
    while (!shown && !quit.stop_requested() && std::chrono::steady_clock::now() - start < ControllerTakeUpBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shown = controller_shows_plan();
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "LEVEL plan frame=%u taken_up=%d waited_ms=%lld\n", frame, shown ? 1 : 0,
                 static_cast<long long>(waited));
}

void apply(std::uint8_t* rdram, Item& item, std::uint32_t frame) {
    // The item's own count of frames: from its when item's opening on.
    std::uint32_t counted = frame;
    if (item.gate >= 0) {
        const Item& gate = driver.items[static_cast<std::size_t>(item.gate)];
        if (!gate.ended || frame < gate.opened) {
            return;
        }
        counted = frame - gate.opened;
    }
    if (item.kind == Kind::when) {
        std::error_code error;
        if (!item.ended && counted >= item.from && std::filesystem::exists(item.value, error)) {
            item.started = true;
            item.ended = true;
            item.opened = frame;
            std::fprintf(stderr, "LEVEL plan frame=%u ended=%s\n", frame, item.text.c_str());
        }
        return;
    }
    const bool start = !item.started && counted >= item.from;
    const bool end = item.started && !item.ended && counted >= item.to;
    if (start) {
        item.started = true;
        std::fprintf(stderr, "LEVEL plan frame=%u item=%s\n", frame, item.text.c_str());
        switch (item.kind) {
        case Kind::event: {
            const std::uint32_t queued = tolvak::read_u32(rdram, DEMO_LEVEL_SCRIPT + 4);
            if (queued >= DEMO_LEVEL_SCRIPT_CAPACITY) {
                refuse(item.text, "the script's queue is full");
            }
            tolvak::write_u32(rdram, DEMO_LEVEL_SCRIPT + 8 + 4 * queued, item.event);
            tolvak::write_u32(rdram, DEMO_LEVEL_SCRIPT + 4, queued + 1);
            item.ended = true;
            break;
        }
        case Kind::stick:
            set_axis(SDL_CONTROLLER_AXIS_LEFTX, item.x);
            set_axis(SDL_CONTROLLER_AXIS_LEFTY, item.y);
            break;
        case Kind::button: set_button(item.button, 1); break;
        case Kind::axis: set_axis(item.axis, item.x); break;
        case Kind::save:
        case Kind::restore: {
            const bool save = item.kind == Kind::save;
            const bool accepted = save ? jorvo::state::save(item.slot) : jorvo::state::restore(item.slot);
            std::fprintf(stderr, "LEVEL state requested=%s frame=%u accepted=%d\n", save ? "save" : "restore", frame,
                         accepted ? 1 : 0);
            item.ended = true;
            break;
        }
        case Kind::option:
            tolvakui::config::get_config(item.tab).set_option_value(item.option, option_value(item.value));
            item.ended = true;
            break;
        case Kind::when: break;
        case Kind::wait: {
            std::fflush(stderr);
            const std::stop_token quit = kavrun::shutdown_token();
            std::error_code error;
            while (!std::filesystem::exists(item.value, error) && !quit.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            item.ended = true;
            std::fprintf(stderr, "LEVEL plan frame=%u ended=%s\n", frame, item.text.c_str());
            break;
        }
        }
        return;
    }
    if (end) {
        item.ended = true;
        if (item.kind == Kind::stick) {
            set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
            set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
        } else if (item.kind == Kind::button) {
            set_button(item.button, 0);
        } else if (item.kind == Kind::axis) {
            set_axis(item.axis, 0);
        }
        std::fprintf(stderr, "LEVEL plan frame=%u ended=%s\n", frame, item.text.c_str());
    }
}

// The prompts' pool (its slots of 512 bytes after the empty slot 0) and
// the published glyphs; the game thread waits at this boundary.
void write_prompts(std::uint8_t* rdram, std::uint32_t frame) {
    char word[64];
    if (!driver.bindings_written) {
        driver.bindings_written = true;
        namespace profiles = tolvakinput::profiles;
        const int keyboard = profiles::get_sp_keyboard_profile_index();
        std::string line = "LEVEL bindings profile=" + std::to_string(keyboard);
        for (std::size_t g = 0; keyboard >= 0 && g < tolvakinput::game_input_count; g++) {
            const auto input = static_cast<tolvakinput::GameInput>(g);
            const tolvakinput::InputField first = profiles::get_input_binding(keyboard, input, 0);
            const tolvakinput::InputField second = profiles::get_input_binding(keyboard, input, 1);
            std::snprintf(word, sizeof word, " %u:%d:%u:%d", first.input_type, first.input_id, second.input_type,
                          second.input_id);
            line += word;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    constexpr std::uint32_t slot_size = 512;
    const auto [pool, size] = jorvo::state::prompt_heap_owner();
    std::vector<std::string> strings;
    for (std::uint32_t at = slot_size; pool != 0 && at + slot_size <= size; at += slot_size) {
        strings.push_back(tolvak::read_guest_string(rdram, pool + at));
    }
    while (!strings.empty() && strings.back().empty()) {
        strings.pop_back();
    }
    std::string line = "LEVEL prompts frame=" + std::to_string(frame);
    std::snprintf(word, sizeof word, " tutorials=%X at=%08X pool=", jorvo::input_prompts::observed_tutorials(), pool);
    line += word;
    line += pool == 0 ? "none" : "";
    for (std::size_t i = 0; i < strings.size(); i++) {
        line += i == 0 ? "" : ",";
        for (const char c : strings[i]) {
            std::snprintf(word, sizeof word, "%02x", static_cast<unsigned char>(c));
            line += word;
        }
    }
    line += " nodes=";
    for (std::uint32_t at = DEMO_UI_PROMPT(0); at < DEMO_UI_PROMPT(DEMO_UI_PROMPT_COUNT); at++) {
        std::snprintf(word, sizeof word, "%02x", tolvak::read_u8(rdram, at));
        line += word;
    }
    std::fprintf(stderr, "%s\n", line.c_str());

    const jorvo::input_prompts::PromptOverlay overlay = jorvo::input_prompts::published_overlay();
    line = "LEVEL glyphs frame=" + std::to_string(frame) +
           " generation=" + std::to_string(jorvo::input_prompts::overlay_generation());
    for (std::uint64_t i = 0; i < overlay.count && i < overlay.prompts.size(); i++) {
        const jorvo::input_prompts::OverlayPrompt& p = overlay.prompts[i];
        std::snprintf(word, sizeof word, " %08X:%u:%d:%d:%d:%u:%u", p.node, p.input_type, p.input_id, p.x, p.y,
                      p.anchor, p.alpha);
        line += word;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void on_frame(std::uint8_t* rdram, std::uint32_t frame) {
    std::fprintf(stderr, "LEVEL frame=%u %s\n", frame, jorvo::test::level_record_text(rdram).c_str());
    // The clock's record: u64 time of the last update, +0x10 u32 steps.
    const std::uint64_t sampled = (std::uint64_t{tolvak::read_u32(rdram, DEMO_LEVEL_CLOCK)} << 32 |
                                   tolvak::read_u32(rdram, DEMO_LEVEL_CLOCK + 4)) /
                                  781250;
    std::fprintf(stderr, "LEVEL clock frame=%u steps=%u sampled=%llu vi=%llu\n", frame,
                 tolvak::read_u32(rdram, DEMO_LEVEL_CLOCK + 0x10), static_cast<unsigned long long>(sampled),
                 static_cast<unsigned long long>(kavrun::get_vi_sequence()));
    const jorvo::state::OperationStatus status = jorvo::state::operation_status();
    if (status.completed != driver.completed) {
        driver.completed = status.completed;
        std::fprintf(stderr, "LEVEL state completed=%s succeeded=%d frame=%u\n", status.restored ? "restore" : "save",
                     status.succeeded ? 1 : 0, frame);
    }
    if (driver.prompts) {
        write_prompts(rdram, frame);
    }
    if (driver.plan && frame == 0) {
        tolvak::write_u32(rdram, DEMO_LEVEL_SCRIPT, DEMO_LEVEL_SCRIPT_PLAN);
    }
    for (Item& item : driver.items) {
        apply(rdram, item, frame);
    }
    if (driver.controller_changed) {
        take_up_controller(frame);
    }
}

const bool installed = [] {
    jorvo::test::on_renderer_created = plug_controller;
    jorvo::test::on_frame = on_frame;
    return true;
}();

} // namespace
