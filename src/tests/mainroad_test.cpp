// The main road without a renderer: the program, run as a process on an X
// server of its own with the dummy audio driver and a recording renderer,
// takes the demo cartridge from the command line, stores it, starts the game
// from the launcher, builds the game module with the embedded kit, boots the
// cartridge and runs it on guest threads until it writes DONE and then for
// 200 frames of its loop, each with a tick of the cartridge's level; the
// session then quits and the process ends normally. A second run reuses the
// module and logs the same frames and level records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/log.h"
#include "demo/pak.h"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

// The fields of a "key=value key=value" text.
std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> found;
    std::istringstream in{text};
    for (std::string word; in >> word;) {
        if (const std::size_t equals = word.find('='); equals != std::string::npos) {
            found[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return found;
}

std::uint32_t hex(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); }

// One guest thread as the recording renderer read it at a frame boundary.
struct ThreadSeen {
    std::map<std::string, std::string> field;
    bool has(const char* key) const { return field.contains(key); }
    std::uint32_t word(const char* key) const { return hex(field.at(key)); }
    std::int32_t number(const char* key) const { return std::stoi(field.at(key)); }
};

std::vector<ThreadSeen> parse_threads(const std::string& line) {
    std::vector<ThreadSeen> threads;
    std::size_t at = line.find(" | ");
    while (at != std::string::npos) {
        const std::size_t next = line.find(" | ", at + 3);
        threads.push_back({fields(line.substr(at + 3, next == std::string::npos ? next : next - at - 3))});
        at = next;
    }
    return threads;
}

// The supported release's seven guest threads: id, entry, and the queue the
// thread waits on between units of work (0: not checked here).
struct ReleaseThread {
    std::int32_t id;
    std::uint32_t entry;
    std::uint32_t queue;
};
constexpr ReleaseThread release_threads[] = {
    {0, 0x80088FB0, 0x800E4144}, {1, 0x800009A4, 0},          {2, 0x80000570, 0},          {3, 0x800004BC, 0x80112E80},
    {6, 0x8000B690, 0x80102CA0}, {7, 0x8000AECC, 0x80109C00}, {8, 0x8000ADB8, 0x80108948},
};
constexpr std::int32_t prenmi_thread = 3;

// The shape a save state needs, as one frame boundary shows it; an empty
// text when it holds.
std::string check_shape(const std::string& line) {
    const std::vector<ThreadSeen> threads = parse_threads(line);
    std::ostringstream problems;
    if (threads.size() != std::size(release_threads)) {
        problems << threads.size() << " bindings; ";
    }
    std::set<std::uint32_t> addresses;
    for (const ThreadSeen& t : threads) {
        addresses.insert(t.word("thread"));
    }
    for (const ReleaseThread& r : release_threads) {
        const auto it =
            std::find_if(threads.begin(), threads.end(), [&](const ThreadSeen& t) { return t.number("id") == r.id; });
        if (it == threads.end()) {
            problems << "no thread " << r.id << "; ";
            continue;
        }
        const ThreadSeen& t = *it;
        if (t.word("entry") != r.entry || t.number("arg") != 0) {
            problems << "thread " << r.id << " entry or argument; ";
        }
        if (t.number("record_id") != r.id || t.word("record_sp") != t.word("stack") || t.number("context") != 1) {
            problems << "thread " << r.id << " record differs from its binding; ";
        }
        if (r.queue == 0) {
            continue;
        }
        // Between units of work each waits alone on its own empty queue.
        if (!t.has("receivers") || t.word("queue") != r.queue || t.word("receivers") != t.word("thread") ||
            t.word("next") != 0 || t.word("senders") != 0 || t.number("held") != 0) {
            problems << "thread " << r.id << " is not waiting alone on its empty queue; ";
        }
        if (r.id == prenmi_thread && (t.number("slots") < 1 || t.number("slots") > 16)) {
            problems << "the pre-NMI queue has " << t.number("slots") << " slots; ";
        }
    }
    if (addresses.size() != threads.size()) {
        problems << "two bindings of one record; ";
    }
    return problems.str();
}

// The hexadecimal words of a "<prefix> XXXXXXXX XXXXXXXX ..." line.
std::vector<std::uint32_t> parse_words(const std::string& line, const std::string& prefix) {
    std::vector<std::uint32_t> words;
    std::istringstream in{line.substr(prefix.size())};
    std::string word;
    while (in >> word) {
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// The pak record the cartridge logs (demo/pak.h) when the run finds its
// note on the pak (second run) or creates it on an empty pak (first run),
// with the free bytes the image shows.
std::vector<std::uint32_t> expected_pak_record(bool note_found, std::uint32_t free_bytes) {
    const auto step = [](char s, std::uint32_t result) { return DEMO_EVENT(s, result); };
    constexpr std::uint32_t not_found = 5;
    std::vector<std::uint32_t> record = {step(DEMO_PAK_INIT, 0),   1, step(DEMO_PAK_REPAIR, 0), 0,
                                         step(DEMO_PAK_REINIT, 0), 1};
    if (note_found) {
        record.insert(record.end(), {step(DEMO_PAK_FIND, 0), 0});
    } else {
        record.insert(record.end(), {step(DEMO_PAK_FIND, not_found), 0xFFFFFFFFu, step(DEMO_PAK_ALLOCATE, 0), 0});
    }
    record.insert(record.end(), {step(DEMO_PAK_WRITE, 0), 0, step(DEMO_PAK_READ, 0), 1, step(DEMO_PAK_STATE, 0),
                                 DEMO_PAK_NOTE_SIZE, step(DEMO_PAK_FILES, 0), 16u << 16 | 1u, step(DEMO_PAK_FREE, 0),
                                 free_bytes, step(DEMO_PAK_SCRATCH, 0), 1, step(DEMO_PAK_DELETE, 0), 0});
    return record;
}

// What the independent reader of pak images says of the demo's pak: one
// formatted image of pak number 1 whose only note is the demo's, holding
// the block the cartridge wrote.
std::string expected_pak_description(const std::filesystem::path& image) {
    const std::vector<std::uint8_t> name = DEMO_PAK_NAME;
    const std::vector<std::uint8_t> extension = DEMO_PAK_EXTENSION;
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 0; i < DEMO_PAK_BLOCK_SIZE / 4; i++) {
        const std::uint32_t word = DEMO_PAK_BLOCK_WORD(i);
        block.insert(block.end(), {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
    }
    while (!block.empty() && block.back() == 0) {
        block.pop_back();
    }
    char codes[64];
    std::snprintf(codes, sizeof codes, "company=%04x game=%08x", DEMO_PAK_COMPANY_CODE, DEMO_PAK_GAME_CODE);
    return "== " + image.string() + "\n" + "NOTE 0 " + codes + " name=" + hex_bytes(name) +
           " ext=" + hex_bytes(extension) + " pages=5-6 data=" + hex_bytes(block) + "\n";
}

TEST(MainRoad, DemoCartridgeRunsToItsEndAndTheSecondRunReusesTheModule) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    // The second run is profiled: the profiler's output in a folder of the test's.
    const std::filesystem::path profile = folder.path() / "profile" / "run.json";
    const auto run = [&](const std::vector<std::string>& arguments, const char* log_name, bool profiled) {
        std::vector<std::string> argv{JORVO_MAINROAD_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> environment{{"DISPLAY", x.display()},
                                                       {"JORVO_DEBUG_LOG", (folder.path() / log_name).string()},
                                                       {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"SDL_VIDEODRIVER", ""},
                                                       {"MAINROAD_FRAMES", "199"}};
        if (profiled) {
            environment["XELU_PROFILE_OUTPUT"] = profile.string();
        }
        return run_process(JORVO_MAINROAD_PROGRAM, argv, environment, 240, folder.path() / "console.txt");
    };

    std::vector<std::string> first_frames;
    std::vector<std::string> first_levels;
    std::vector<std::string> first_tasks;
    for (const auto& [arguments, log_name, result, profiled] :
         {std::tuple{std::vector<std::string>{DEMO_ROM_PATH}, "first.log", "compiled", false},
          std::tuple{std::vector<std::string>{}, "second.log", "cached", true}}) {
        const auto outcome = run(arguments, log_name, profiled);
        const std::string log = read_file(folder.path() / log_name);
        SCOPED_TRACE(log_name);
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log;
        EXPECT_EQ(outcome.status, 0) << log;

        // The profiler: not a line while it is off; on, its enabled line
        // and the startup document, which Python's json reads.
        const auto enabled = lines_starting(log, "XELU_PROFILE enabled=1 mode=passive output=" + profile.string());
        if (!profiled) {
            EXPECT_TRUE(lines_starting(log, "XELU_PROFILE").empty()) << log;
        } else {
            EXPECT_EQ(enabled.size(), 1u) << log;
            const std::filesystem::path document = profile.string() + ".startup.json";
            const std::string script =
                "import json, sys\n"
                "document = json.load(open(sys.argv[1]))\n"
                "metadata = document['metadata']\n"
                "print(document['schema'], metadata['recorder_revision'], metadata['native_clock'],\n"
                "      metadata['session_id'].startswith(metadata['process_id'] + ':'))\n";
            const auto read = run_process("/usr/bin/python3", {"python3", "-c", script, document.string()}, {}, 60,
                                          folder.path() / "startup.txt");
            const std::string printed = read_file(folder.path() / "startup.txt");
            ASSERT_TRUE(read.exited && read.status == 0) << printed;
            EXPECT_EQ(printed, "z64uzivuruz-startup-v1 z64uzivuruz-0.3 CLOCK_MONOTONIC True\n");
        }

        // The stored ROM, the module (built once, then reused), the renderer
        // on the Gfx thread, the graphics task and the launcher frames before
        // the game started.
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "app" / "jorvo.n64.us.1.0.z64"));
        const auto prepared = lines_starting(log, "JORVO_LOCAL_AOT result=");
        ASSERT_EQ(prepared.size(), 1u) << log;
        EXPECT_EQ(prepared[0].rfind(std::string{"JORVO_LOCAL_AOT result="} + result + " ", 0), 0u) << prepared[0];
        // The game's fonts, converted at boot: rebuilt into the cache on the
        // first run, reused on the second.
        const auto fonts = lines_starting(log, "JORVO_FONTS ");
        ASSERT_EQ(fonts.size(), 1u) << log;
        EXPECT_EQ(fonts[0], std::string("JORVO_FONTS atlases=5 rebuilt=") + (profiled ? "0" : "5") +
                                " scale=8 native_layout=1 path=" +
                                (folder.path() / "app" / "cache" / "native-fonts-v1").string());
        EXPECT_EQ(lines_starting(log, "MAINROAD renderer created").size(), 1u);
        EXPECT_EQ(lines_starting(log, "MAINROAD renderer shutdown").size(), 1u);
        // One graphics task for the logged frame, then one a retrace until
        // the program quits (how many depends on the machine's speed).
        const auto tasks = lines_starting(log, "MAINROAD send_dl type=1 ");
        ASSERT_GE(tasks.size(), 1u) << log;
        for (const auto& task : tasks) {
            // The scene's display list: whole commands, more than a sync and an end.
            const std::size_t size_at = task.find(" size=");
            ASSERT_NE(size_at, std::string::npos) << task;
            const unsigned long list_size = std::stoul(task.substr(size_at + 6));
            EXPECT_EQ(list_size % 8, 0u) << task;
            EXPECT_GT(list_size, 16u) << task;
        }

        // The cartridge's own account of the run: thread order, timer, DMA
        // checksum, messages, retraces, overlay, both tasks, patched and
        // hooked routines.
        const auto events = lines_starting(log, "MAINROAD log");
        ASSERT_EQ(events.size(), 1u) << log;
        const std::vector<std::uint32_t> logged = parse_words(events[0], "MAINROAD log");
        ASSERT_EQ(logged.size(), 20u) << events[0];
        EXPECT_EQ(logged[17] >> 24, static_cast<std::uint32_t>(DEMO_AUDIO));
        const std::vector<std::uint32_t> expected = {DEMO_EXPECTED_EVENTS(logged[17] & 0xFFFFFFu)};
        EXPECT_EQ(logged, expected);

        // A line for every frame, from the frame drawn while booting on, in
        // order; the first 200 the same in both runs.
        const auto frames = lines_starting(log, "MAINROAD frame ");
        ASSERT_GE(frames.size(), 200u) << log;
        for (std::size_t i = 0; i < frames.size(); i++) {
            ASSERT_EQ(fields(frames[i])["number"], std::to_string(i)) << frames[i];
        }
        const std::vector<std::string> first_200(frames.begin(), frames.begin() + 200);
        if (first_frames.empty()) {
            first_frames = first_200;
        } else {
            EXPECT_EQ(first_200, first_frames);
        }

        // The level's record after each frame's tick: none before the loop,
        // the built-in script's events in its first ticks (a weapon cycle to
        // 9, a gadget scan to 33, the incoming 4 equipped by another cycle;
        // later the bomb armed with the longer countdown, the three resets
        // of the cheat flags, the Audio row of the options menu opening the
        // game's own page, the world laid again, one shot fired, the X-ray
        // goggles put on, then the night vision, drained to 900, the pause menu opened and
        // closed, 0.5 of damage, half of it to the armour, an Action press,
        // two shots, at a friendly character (a blood puff in place of the
        // game's spark, 10 of its 40 health) and at a wall (the game's debris and a dust puff), a dive of
        // 40 ticks without the oxygen cheat, the guided weapon's target
        // published without an aim button, a blast taking 5 more of the
        // friendly's health, a civilian spawned with 40 health whose corpse
        // fades over three updates, a crouch whose displayed height takes
        // the native 0.5 at once, a fall at 11 a tick whose landing deals 1 (half
        // of it to the armour), a climb off a ladder's top and a jump off
        // a ladder (the game's launch at full strength, no jump sound,
        // caught at once by a fall of no speed),
        // pickups of a weapon and ammunition by each path, the mission's
        // 12 darts, four laser shots of cost 1 drawing one of the 11 left
        // after the Action press's reload, a reload of item 3 at 1.5 a step,
        // the held weapon raised again and found out of ammunition, the
        // darts' inventory item removed,
        // the options code storing the
        // auto-aim of a player the game does not have and one step of the
        // snowboard look), every axis query answered by the glue (the game's
        // own never ran), no movement without input and the HUD's message
        // emptied by the frontend filter; every tick the camera builder's and
        // the portal projection's lenses at the default field of view and the
        // auto-aim routines with auto-aim off (refused, the game's own bounds,
        // axis and range); the same in both runs.
        const auto levels = lines_starting(log, "MAINROAD level ");
        ASSERT_EQ(levels.size(), frames.size());
        const std::string at_rest = " x=0 y=1 z=0 yaw=0 pitch=0 health=100 armour=50 ";
        const std::string no_cheats = " invulnerable=0 all_weapons=0 all_gadgets=0 all_missions=0";
        const std::string no_weapons = " granted_magazine=0 granted_rounds=0 laser=0 reload_frame=0";
        const std::string aim = " lens=60 scope_lens=30 portal_lens=60 aim_gate=1 aim_axes=1 aim_bound_x=1 "
                                "aim_bound_y=2 aim_range=10 player_aim_range=10 snowboard_yaw=0";
        EXPECT_EQ(
            levels[0],
            "MAINROAD level frame=0 tick=0" + at_rest +
                "item=4 events=0 weapon_cycles=0 gadget_scans=0 mode_presses=0 own_axis=0 "
                "bomb_countdown=0" +
                no_cheats +
                " child_menus=0 shots=0 hud_text=0 goggles=0 charge=0 paused=0 blood_puffs=0 dust_puffs=0 particles=0 "
                "oxygen=0 lens=0 scope_lens=0 portal_lens=0 aim_gate=0 aim_axes=0 aim_bound_x=0 aim_bound_y=0 "
                "aim_range=0 player_aim_range=0 snowboard_yaw=0 route_steps=0 target_health=0 guided=0 "
                "civilian_health=0 corpse=0 crouch_height=0 jump_sounds=0" +
                no_weapons);
        EXPECT_EQ(
            levels[1],
            "MAINROAD level frame=1 tick=1" + at_rest +
                "item=9 events=1 weapon_cycles=1 gadget_scans=0 mode_presses=0 own_axis=0 "
                "bomb_countdown=0" +
                no_cheats +
                " child_menus=0 shots=0 hud_text=0 goggles=0 charge=0 paused=0 blood_puffs=0 dust_puffs=0 particles=0 "
                "oxygen=0" +
                aim +
                " route_steps=0 target_health=0 guided=0 civilian_health=0 corpse=0 crouch_height=0 jump_sounds=0" +
                no_weapons);
        EXPECT_EQ(
            levels[2],
            "MAINROAD level frame=2 tick=2" + at_rest +
                "item=33 events=2 weapon_cycles=1 gadget_scans=1 mode_presses=0 own_axis=0 "
                "bomb_countdown=0" +
                no_cheats +
                " child_menus=0 shots=0 hud_text=0 goggles=0 charge=0 paused=0 blood_puffs=0 dust_puffs=0 particles=0 "
                "oxygen=0" +
                aim +
                " route_steps=0 target_health=0 guided=0 civilian_health=0 corpse=0 crouch_height=0 jump_sounds=0" +
                no_weapons);
        EXPECT_EQ(levels[199], "MAINROAD level frame=199 tick=199 x=0 y=1 z=0 yaw=0 pitch=0 health=99.25 armour=49.25 "
                               "item=4 events=42 weapon_cycles=2 gadget_scans=1 mode_presses=0 own_axis=0 "
                               "bomb_countdown=900" +
                                   no_cheats +
                                   " child_menus=1 shots=1 hud_text=0 goggles=1 charge=900 paused=0 blood_puffs=1"
                                   " dust_puffs=1 particles=1 oxygen=1310" +
                                   aim +
                                   " route_steps=1 target_health=25 guided=1 civilian_health=40 corpse=102 "
                                   "crouch_height=0.5 jump_sounds=0 "
                                   "granted_magazine=0 granted_rounds=12 laser=10 reload_frame=6");
        const std::vector<std::string> first_200_levels(levels.begin(), levels.begin() + 200);
        if (first_levels.empty()) {
            first_levels = first_200_levels;
        } else {
            EXPECT_EQ(first_200_levels, first_levels);
        }

        // The options: the grapple default migrated to Modern Pull, the
        // options menu's Cheats row installed at the game's start and the
        // cheat flags written then and after each of the game's three
        // resets (no cheat is on); the Audio row routed nothing.
        EXPECT_EQ(lines_starting(log, "JORVO_QOL grapple="),
                  std::vector<std::string>{"JORVO_QOL grapple=1 weapons=0 gadgets=0 civilian_health=0"});
        EXPECT_EQ(lines_starting(log, "JORVO_CHEATS menu_install="),
                  std::vector<std::string>{
                      "JORVO_CHEATS menu_install=complete entry=0x800B5B7C type=70 callback=0x800294E4"});
        EXPECT_EQ(lines_starting(log, "JORVO_CHEATS synchronized="),
                  std::vector<std::string>(4, "JORVO_CHEATS synchronized=1 force=1 mask=0x00 invulnerability=0 "
                                              "weapons=0 gadgets=0 missions=0"));
        EXPECT_TRUE(lines_starting(log, "JORVO_NATIVE_OPTIONS").empty());

        // The render state each task carried: captured when the game closed
        // the task, anchored at the world owner's float copy, at the same
        // place of each task's arena (the two arenas a megabyte apart,
        // frame by frame in turn, in the guest heap above the 8 MiB);
        // the same in both runs.
        const auto task_states = lines_starting(log, "MAINROAD task ");
        ASSERT_EQ(task_states.size(), frames.size());
        const std::uint32_t first_anchor = hex(fields(task_states[0])["anchor"]);
        EXPECT_GE(first_anchor, 0x01000000u) << task_states[0];
        for (std::size_t i = 0; i < task_states.size(); i++) {
            std::map<std::string, std::string> task = fields(task_states[i]);
            EXPECT_EQ(task["captured"], "1") << task_states[i];
            EXPECT_EQ(hex(task["anchor"]), first_anchor + (i % 2) * 0x100000u) << task_states[i];
        }
        const std::vector<std::string> first_200_tasks(task_states.begin(), task_states.begin() + 200);
        if (first_tasks.empty()) {
            first_tasks = first_200_tasks;
        } else {
            EXPECT_EQ(first_200_tasks, first_tasks);
        }

        // At every frame boundary the guest threads have the shape of the
        // supported release's.
        const auto threads = lines_starting(log, "MAINROAD threads ");
        ASSERT_EQ(threads.size(), frames.size());
        for (std::size_t i = 0; i < threads.size(); i++) {
            EXPECT_EQ(check_shape(threads[i]), "") << threads[i];
        }

        // The cartridge writes EEPROM block 0 every 16 frames: the number of
        // blocks written, then the frame number.
        std::ifstream save(folder.path() / "app" / "saves" / "jorvo.n64.us.1.0.bin", std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
        ASSERT_EQ(bytes.size(), 512u);
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        };
        EXPECT_GE(be32(0), 1u);
        EXPECT_EQ(be32(4), 16 * be32(0));

        // The cartridge's controller pak: created with its note on the first
        // run, the note found on the second; the image file as the
        // independent reader sees it.
        const std::filesystem::path image = folder.path() / "app" / "paks" / "controller-1.mpk";
        const auto described = run_process("/usr/bin/python3", {"python3", JORVO_MEMPAK_READER, image.string()}, {}, 60,
                                           folder.path() / (std::string{log_name} + ".mpk.txt"));
        ASSERT_TRUE(described.exited && described.status == 0) << described.output;
        const std::string description = read_file(folder.path() / (std::string{log_name} + ".mpk.txt"));
        std::string summary;
        std::uint32_t free_pages = 0;
        for (const std::string& line : lines_starting(description, "")) {
            if (line.rfind("== ", 0) == 0) {
                summary += line + "\n";
            } else if (line.rfind("id ", 0) == 0) {
                EXPECT_EQ(line.rfind("id valid=4 same=1 number=1 ", 0), 0u) << description;
            } else if (line.rfind("table ", 0) == 0) {
                EXPECT_EQ(line, "table valid=1 system=1 mirror_valid=1 mirror_same=1") << description;
            } else if (line.rfind("free ", 0) == 0) {
                free_pages = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
            } else if (line.rfind("note ", 0) == 0) {
                // The status byte is the pak's own business.
                std::string kept = "NOTE" + line.substr(4);
                const std::size_t status = kept.find(" status=");
                kept.erase(status, kept.find(' ', status + 1) - status);
                summary += kept + "\n";
            }
        }
        EXPECT_EQ(summary, expected_pak_description(image)) << description;
        const auto pak_lines = lines_starting(log, "MAINROAD pak");
        ASSERT_EQ(pak_lines.size(), 1u) << log;
        EXPECT_EQ(parse_words(pak_lines[0], "MAINROAD pak"),
                  expected_pak_record(std::string{log_name} == "second.log", free_pages * 256))
            << pak_lines[0];

        // The main thread owns SDL and says so once.
        const auto owner = lines_starting(log, "JORVO_INPUT_OWNER thread=");
        ASSERT_EQ(owner.size(), 1u) << log;
        EXPECT_NE(owner[0].find(" driver=x11 "), std::string::npos) << owner[0];

        EXPECT_EQ(log.find("Fatal error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed to free rdram"), std::string::npos) << log;
    }
}

} // namespace
