// The input prompts on the running demo: the level program (level_driver.cpp)
// on an X server of its own logs, after every frame, the strings of the
// prompt pool and the published glyph record. At every frame the pool holds
// exactly the Python model's rewrites (prompt_text_model.py) of the demo's
// texts that name controls and of its two tutorials, with the cartridge's
// own control names and the labels the model builds from the keyboard
// profile's bindings, both tutorials are observed, and the glyph record
// holds the bindings of the prompt lines' icons. At every frame boundary
// the prompt lines' nodes are as the game laid them, the tutorial lines on
// the copies the localized-text hook handed back. A controls.json
// written before the program starts, with other keys for Z and for menu
// accept, changes both. A save state taken with the keyboard's texts in the
// pool and restored after a controller's button changed them brings the
// pool's slots and their sources back, and the restored game rewrites them
// for the controller in the same slots and shows the controller's glyphs.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo/ui.h"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "level_run.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/profiles.hpp"

namespace {

using jorvo::test::LevelRun;
using jorvo::test::lines_starting;
using jorvo::test::log_tail;
using jorvo::test::read_file;
using jorvo::test::run_level_program;
using jorvo::test::run_process;
using jorvo_test::TempFolder;
using jorvo_test::XServer;
using tolvakinput::GameInput;
namespace profiles = tolvakinput::profiles;

// Both binding slots of every game input of the keyboard profile.
using Bindings = std::vector<std::array<tolvakinput::InputField, 2>>;

// The bindings the program's "LEVEL bindings" line lists.
Bindings logged_bindings(const std::string& line) {
    Bindings bindings;
    std::istringstream in{line.substr(line.find(" profile="))};
    std::string word;
    in >> word;
    while (in >> word) {
        std::array<tolvakinput::InputField, 2> slots{};
        if (std::sscanf(word.c_str(), "%u:%d:%u:%d", &slots[0].input_type, &slots[0].input_id, &slots[1].input_type,
                        &slots[1].input_id) != 4) {
            return {};
        }
        bindings.push_back(slots);
    }
    return bindings;
}

std::string hex(const std::string& text) {
    std::string out;
    char digits[3];
    for (const char c : text) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The sources of the pool's strings: the demo's line that the walk finds
// naming a control (the Z Button) and the two tutorials the prompt lines
// look up, which the localized-text hook knows by their identities.
std::vector<std::string> pool_sources() {
    static const char* const texts[] = {
#define PROMPTS_TEXT(name, text, x, y, layer) text,
        DEMO_UI_PROMPT_NODES(PROMPTS_TEXT)
#undef PROMPTS_TEXT
    };
    return {texts[DEMO_UI_PROMPT_HINT], DEMO_TEXT_SPEED_TUTORIAL_TEXT, DEMO_TEXT_STRAFE_TUTORIAL_TEXT};
}

// The model's rewrites of the texts for the bindings, sorted, and its labels.
struct Modelled {
    Bindings bindings;
    std::vector<std::string> rewritten; // in the order of the texts
    std::vector<std::string> pool;
    std::map<std::string, std::string> labels;
};

Modelled model(const Bindings& bindings, const std::vector<std::string>& texts, const TempFolder& folder) {
    nlohmann::json request;
    request["rom"] = DEMO_ROM_PATH;
    request["tutorials"] = "release";
    for (const std::string& text : texts) {
        request["texts"].push_back(hex(text));
    }
    for (const auto& slots : bindings) {
        nlohmann::json pair = nlohmann::json::array();
        for (const tolvakinput::InputField& field : slots) {
            pair.push_back({field.input_type, field.input_id});
            if (field.input_type == 1 && field.input_id >= 0 && field.input_id < SDL_NUM_SCANCODES) {
                request["names"][std::to_string(field.input_id)] =
                    SDL_GetScancodeName(static_cast<SDL_Scancode>(field.input_id));
            }
        }
        request["bindings"].push_back(pair);
    }
    const std::filesystem::path input = folder.path() / "model_request.json";
    std::ofstream(input) << request.dump();
    const std::string output = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" +
                                                          JORVO_PROMPT_TEXT_MODEL + "' < '" + input.string() + "'");
    const nlohmann::json answer = nlohmann::json::parse(output);
    Modelled modelled;
    modelled.bindings = bindings;
    for (const auto& rewritten : answer["rewritten"]) {
        modelled.rewritten.push_back(unhex(rewritten.get<std::string>()));
    }
    modelled.pool = modelled.rewritten;
    std::sort(modelled.pool.begin(), modelled.pool.end());
    for (const auto& [name, value] : answer["labels"].items()) {
        modelled.labels[name] = unhex(value.get<std::string>());
    }
    return modelled;
}

// The glyph record the prompt lines publish: each icon beside a label whose
// game input is bound shows that input's first binding at the icon's place,
// anchored to the left edge up to x 80 and to the right edge from x 240 on
// (the widescreen pass is open), at full alpha. Dialog lines stay hidden.
std::string expected_glyphs(const Bindings& bindings) {
    const struct {
        std::uint32_t icon;
        GameInput input;
    } icons[] = {{DEMO_UI_PROMPT_SELECT_ICON, GameInput::ACCEPT_MENU},
                 {DEMO_UI_PROMPT_BACK_ICON, GameInput::B},
                 {DEMO_UI_PROMPT_SCROLL_UP_ICON, GameInput::SCROLL_UP},
                 {DEMO_UI_PROMPT_SCROLL_DOWN_ICON, GameInput::SCROLL_DOWN}};
    std::map<std::uint32_t, std::pair<int, int>> places;
#define PROMPTS_PLACE(name, text, x, y, layer) places[DEMO_UI_PROMPT_##name] = {x, y};
    DEMO_UI_PROMPT_NODES(PROMPTS_PLACE)
#undef PROMPTS_PLACE
    std::string glyphs;
    for (const auto& icon : icons) {
        const tolvakinput::InputField first = bindings[static_cast<std::size_t>(icon.input)][0];
        if (first.input_type == 0) {
            continue;
        }
        const auto [x, y] = places[icon.icon];
        char text[96];
        std::snprintf(text, sizeof text, " %08X:%u:%d:%d:%d:%d:255", DEMO_UI_PROMPT(icon.icon), first.input_type,
                      first.input_id, x, y, x <= 80 ? 1 : (x >= 240 ? 2 : 0));
        glyphs += text;
    }
    return glyphs;
}

// The guest bytes of the prompt lines' nodes as the game lays them: each
// node linked to the next, the lines shown and the dialog hidden (no pause
// menu), a text line on its own text with no box, an icon marked as one and
// 16 by 16, each at its place on its layer; the tutorial lines on the pool's
// slots that hold their copies (`pool` the slots' strings from slot 1 on).
std::string laid_nodes(std::uint32_t pool_at, const std::vector<std::string>& pool, const Modelled& modelled) {
    const struct {
        std::uint32_t index;
        const char* text;
        int x, y, layer;
    } nodes[] = {
#define PROMPTS_NODE(name, text, x, y, layer) {DEMO_UI_PROMPT_##name, text, x, y, layer},
        DEMO_UI_PROMPT_NODES(PROMPTS_NODE)
#undef PROMPTS_NODE
    };
    std::vector<std::uint8_t> bytes(DEMO_UI_PROMPT_COUNT * DEMO_UI_NODE_SIZE, 0);
    const auto put = [&](std::uint32_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; i++) {
            bytes[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
        }
    };
    for (const auto& node : nodes) {
        const std::uint32_t at = node.index * DEMO_UI_NODE_SIZE;
        put(at + DEMO_UI_NODE_NEXT, node.index + 1 < DEMO_UI_PROMPT_COUNT ? DEMO_UI_PROMPT(node.index + 1) : 0, 4);
        put(at + DEMO_UI_NODE_ALPHA, node.index < DEMO_UI_DIALOG_FIRST ? 0xFF : 0, 1);
        put(at + DEMO_UI_NODE_X, static_cast<std::uint16_t>(node.x), 2);
        put(at + DEMO_UI_NODE_Y, static_cast<std::uint16_t>(node.y), 2);
        put(at + DEMO_UI_NODE_MODE, static_cast<std::uint32_t>(node.layer) << 2, 4);
        if (node.text == nullptr) {
            put(at + DEMO_UI_NODE_HEIGHT, 16, 2);
            put(at + DEMO_UI_NODE_WIDTH, 16, 2);
            put(at + DEMO_UI_NODE_FLAGS, DEMO_UI_ICON, 2);
            continue;
        }
        std::uint32_t text = DEMO_UI_PROMPT_TEXT(node.index);
        std::size_t length = std::strlen(node.text);
        // The tutorials' copies: the model's second and third rewrites.
        const std::size_t tutorial = node.index == DEMO_UI_PROMPT_SPEED_TUTORIAL    ? 1
                                     : node.index == DEMO_UI_PROMPT_STRAFE_TUTORIAL ? 2
                                                                                    : 0;
        if (tutorial != 0) {
            const std::string& copy = modelled.rewritten.at(tutorial);
            const auto slot = std::find(pool.begin(), pool.end(), copy);
            if (slot == pool.end()) {
                return "no slot holds " + copy;
            }
            text = pool_at + 512 * static_cast<std::uint32_t>(slot - pool.begin() + 1);
            length = copy.size();
        }
        put(at + DEMO_UI_NODE_CONTENT, text, 4);
        put(at + DEMO_UI_NODE_LENGTH, static_cast<std::uint32_t>(length), 2);
    }
    std::string out;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

// The value of " key=" in a line, up to the next space.
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

TEST(PromptsProgram, ThePoolAndTheGlyphsFollowTheBindingsOfControlsJson) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path app = folder.path() / "app";
    jorvo::test::seed_prepared_module(app);
    constexpr int frames = 24;

    // The rebinding, over the bindings the first run logged: Z on G alone,
    // menu accept on the space bar.
    const auto write_rebound = [&](const Bindings& bindings) {
        profiles::initialize_input_bindings();
        const int keyboard = profiles::get_sp_keyboard_profile_index();
        ASSERT_GE(keyboard, 0);
        for (std::size_t g = 0; g < bindings.size(); g++) {
            const auto input = static_cast<GameInput>(g);
            profiles::clear_input_binding(keyboard, input);
            for (int slot = 0; slot < 2; slot++) {
                if (bindings[g][static_cast<std::size_t>(slot)].input_type != 0) {
                    profiles::set_input_binding(keyboard, input, slot, bindings[g][static_cast<std::size_t>(slot)]);
                }
            }
        }
        profiles::clear_input_binding(keyboard, GameInput::Z);
        profiles::set_input_binding(keyboard, GameInput::Z, 0, tolvakinput::InputField::keyboard(SDL_SCANCODE_G));
        profiles::set_input_binding(keyboard, GameInput::ACCEPT_MENU, 0,
                                    tolvakinput::InputField::keyboard(SDL_SCANCODE_SPACE));
        ASSERT_TRUE(profiles::save_controls_config(app / "controls.json"));
    };

    std::map<std::string, Modelled> models;
    for (const char* run : {"defaults", "rebound"}) {
        SCOPED_TRACE(run);
        const bool rebound = std::string(run) == "rebound";
        if (rebound) {
            ASSERT_NO_FATAL_FAILURE(write_rebound(models["defaults"].bindings));
        }
        const std::filesystem::path log = folder.path() / (std::string(run) + ".log");
        // The cartridge from the command line the first time, stored after.
        // A plan whose one item comes after the run: the built-in script
        // stays off, so no pause menu shows its dialog.
        std::vector<std::string> argv{JORVO_LEVEL_PROGRAM};
        if (!rebound) {
            argv.emplace_back(DEMO_ROM_PATH);
        }
        const auto outcome = run_process(JORVO_LEVEL_PROGRAM, argv,
                                         {{"DISPLAY", x.display()},
                                          {"JORVO_DEBUG_LOG", log.string()},
                                          {"APP_FOLDER_PATH", app.string()},
                                          {"SDL_AUDIODRIVER", "dummy"},
                                          {"SDL_VIDEODRIVER", ""},
                                          {"MAINROAD_FRAMES", std::to_string(frames)},
                                          {"LEVEL_PLAN", "stick@100000:0,0"},
                                          {"LEVEL_PROMPTS", "1"}},
                                         300, folder.path() / (std::string(run) + ".console.txt"));
        const std::string text = read_file(log);
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << "\n" << text;

        const std::vector<std::string> listed = lines_starting(text, "LEVEL bindings ");
        ASSERT_EQ(listed.size(), 1u) << text;
        const Bindings bindings = logged_bindings(listed[0]);
        ASSERT_EQ(bindings.size(), tolvakinput::game_input_count) << listed[0];
        Modelled& modelled = models[run];
        modelled = model(bindings, pool_sources(), folder);
        const std::vector<std::string> pools = lines_starting(text, "LEVEL prompts ");
        ASSERT_GE(pools.size(), static_cast<std::size_t>(frames)) << text;
        for (const std::string& line : pools) {
            const std::string listed = field(line, "pool");
            std::vector<std::string> pool;
            std::istringstream in{listed};
            for (std::string item; std::getline(in, item, ',');) {
                pool.push_back(unhex(item));
            }
            ASSERT_EQ(
                field(line, "nodes"),
                laid_nodes(static_cast<std::uint32_t>(std::stoul(field(line, "at"), nullptr, 16)), pool, modelled))
                << line;
            std::sort(pool.begin(), pool.end());
            ASSERT_EQ(pool, modelled.pool) << line;
            // Both tutorials were rewritten when the lines were laid.
            ASSERT_EQ(field(line, "tutorials"), "3") << line;
        }
        const std::string glyphs = expected_glyphs(bindings);
        const std::vector<std::string> published = lines_starting(text, "LEVEL glyphs ");
        ASSERT_EQ(published.size(), pools.size());
        // The first frame's walk publishes after the boundary its line is
        // written at; from then on the record stays as it is.
        for (std::size_t i = 1; i < published.size(); i++) {
            const std::string generation = " generation=" + field(published[i], "generation");
            const std::size_t at = published[i].find(generation);
            ASSERT_NE(at, std::string::npos) << published[i];
            ASSERT_EQ(published[i].substr(at + generation.size()), glyphs) << published[i];
        }
        // The device's labels the program logged: the menu's accept and back.
        const std::vector<std::string> device = lines_starting(text, "JORVO_INPUT_PROMPTS device=");
        ASSERT_FALSE(device.empty()) << text;
        EXPECT_EQ(device.back(), "JORVO_INPUT_PROMPTS device=keyboard accept=" + modelled.labels.at("accept") +
                                     " back=" + modelled.labels.at("back"));
    }
    // The file's keys reached the program: its bindings are the rebinding,
    // and the texts and glyphs that name them changed with them.
    const Bindings& rebound = models["rebound"].bindings;
    EXPECT_EQ(rebound[static_cast<std::size_t>(GameInput::Z)][0], tolvakinput::InputField::keyboard(SDL_SCANCODE_G));
    EXPECT_EQ(rebound[static_cast<std::size_t>(GameInput::ACCEPT_MENU)][0],
              tolvakinput::InputField::keyboard(SDL_SCANCODE_SPACE));
    EXPECT_EQ(models["rebound"].labels.at("z"), "G");
    EXPECT_NE(models["defaults"].pool, models["rebound"].pool);
}

// What one frame's "LEVEL prompts" and "LEVEL glyphs" lines say: the pool's
// strings slot by slot and the glyph record without its generation.
struct PromptFrame {
    long frame = -1;
    std::string pool;
    std::string glyphs;
};

std::vector<PromptFrame> prompt_frames(const std::string& log) {
    const std::vector<std::string> pools = lines_starting(log, "LEVEL prompts ");
    const std::vector<std::string> glyphs = lines_starting(log, "LEVEL glyphs ");
    std::vector<PromptFrame> frames;
    for (std::size_t i = 0; i < pools.size() && i < glyphs.size(); i++) {
        PromptFrame f;
        f.frame = std::stol(field(pools[i], "frame"));
        f.pool = field(pools[i], "pool");
        const std::string generation = " generation=" + field(glyphs[i], "generation");
        f.glyphs = glyphs[i].substr(glyphs[i].find(generation) + generation.size());
        frames.push_back(f);
    }
    return frames;
}

TEST(PromptsProgramRestore, ARestoreBringsBackThePoolsSlotsAndTheRestoredGameRewritesThemForTheDevice) {
    // Saved with the keyboard's texts in the pool, then the virtual
    // controller's A pressed (the prompts follow the last device used), then
    // restored; the game goes on past the restore's frame.
    constexpr long saved_at = 40;
    constexpr long restored_at = 100;
    const LevelRun run = run_level_program(160, "save@40:checkpoint;button@60-64:a;restore@100:checkpoint", {},
                                           {{"LEVEL_PROMPTS", "1"}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<PromptFrame> played = prompt_frames(run.played);
    const std::size_t completed = run.restored.find("LEVEL state completed=restore");
    const std::vector<PromptFrame> restored = prompt_frames(run.restored.substr(completed));
    ASSERT_FALSE(restored.empty()) << log_tail(run.log);

    const auto at_frame = [&](long frame) {
        const auto found =
            std::find_if(played.begin(), played.end(), [&](const PromptFrame& f) { return f.frame == frame; });
        return found != played.end() ? *found : PromptFrame{};
    };
    const PromptFrame keyboard = at_frame(saved_at);
    const PromptFrame controller = at_frame(restored_at);
    ASSERT_FALSE(keyboard.pool.empty()) << log_tail(run.played);
    ASSERT_FALSE(controller.pool.empty()) << log_tail(run.played);
    // The button changed the pool's texts and the glyphs: the saved pool is
    // not the one the restore finds.
    ASSERT_NE(keyboard.pool, controller.pool) << "the controller changed no text";
    ASSERT_NE(keyboard.glyphs, controller.glyphs);
    const std::vector<std::string> devices = lines_starting(run.played, "JORVO_INPUT_PROMPTS device=");
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back().find("JORVO_INPUT_PROMPTS device=controller "), 0u) << devices.back();

    // The restored game is the saved one, and its labels are built again
    // for the device in use: every slot holds its own source's text for the
    // controller, none moved or added, and the controller's glyphs show.
    const std::vector<std::string> save = lines_starting(run.played, "LEVEL state completed=save succeeded=1 ");
    ASSERT_EQ(save.size(), 1u);
    EXPECT_LE(restored.front().frame, std::stol(field(save[0], "frame")) + 1) << log_tail(run.restored);
    // The restore empties the glyph record; the first restored frame's walk
    // publishes after the boundary its line is written at.
    EXPECT_EQ(restored.front().glyphs, "") << log_tail(run.restored);
    for (std::size_t i = 0; i < restored.size(); i++) {
        const PromptFrame& f = restored[i];
        ASSERT_EQ(f.pool, controller.pool) << "frame " << f.frame << "\n" << log_tail(run.restored);
        if (i > 0) {
            ASSERT_EQ(f.glyphs, controller.glyphs) << "frame " << f.frame << "\n" << log_tail(run.restored);
        }
    }
    // (The restored game's first walk builds them before the boundary that
    // reports the restore.)
    const std::vector<std::string> rebuilt = lines_starting(run.restored, "JORVO_INPUT_PROMPTS device=");
    ASSERT_FALSE(rebuilt.empty()) << "no labels were built after the restore\n" << log_tail(run.restored);
    EXPECT_EQ(rebuilt.front(), devices.back());
    EXPECT_EQ(run.restored.find("Input prompts disabled"), std::string::npos) << log_tail(run.restored);
}

} // namespace
