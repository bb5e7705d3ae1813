// The application's host callbacks: guest thread names, the RSP microcode
// lookup, the game-world flag read from guest memory, the render-task miss
// reports, and the RDRAM pointer shared between the game-start, main and VI
// threads.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/app/host_window.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "jorvo/module_functions.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

using jorvo::app::game_thread_name;

// A null thread gives the bare program name. Otherwise the id follows a space as a signed decimal,
// so -3 gives "JORVO -3" and 2147483647 is printed in full.
TEST(GameThreadName, IsTheProgramNameAndTheSignedThreadId) {
    EXPECT_EQ(game_thread_name(nullptr), "JORVO");
    struct Case {
        std::int32_t id;
        const char* name;
    };
    for (const Case& c :
         {Case{1, "JORVO 1"}, Case{0, "JORVO 0"}, Case{-3, "JORVO -3"}, Case{2147483647, "JORVO 2147483647"}}) {
        kavrun::OSThread thread{};
        thread.id = c.id;
        EXPECT_EQ(game_thread_name(&thread), c.name) << "id " << c.id;
    }
}

// Type 2 is the one value here that yields microcode. A null task and a type 1 task both yield a
// null pointer and a message on stderr, where the null task is reported as type 0.
TEST(RspMicrocode, OnlyAudioTasksHaveMicrocode) {
    kavrun::OSTask audio{};
    audio.type = 2;
    EXPECT_NE(jorvo::app::rsp_microcode(&audio), nullptr);

    struct Case {
        const kavrun::OSTask* task;
        const char* message;
    };
    kavrun::OSTask graphics{};
    graphics.type = 1;
    for (const Case& c :
         {Case{nullptr, "Unknown non-graphics RSP task: 0\n"}, Case{&graphics, "Unknown non-graphics RSP task: 1\n"}}) {
        // Each case has its own capture, ended before the next begins because gtest allows one
        // stderr capture at a time. The comparison is exact, so an additional line or a missing
        // newline fails the case.
        testing::internal::CaptureStderr();
        EXPECT_EQ(jorvo::app::rsp_microcode(c.task), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// 8 MiB of guest memory with the game's state words written by the RDRAM
// rules (words in host order, halfwords at address ^ 2, bytes at ^ 3).
class GuestMemory {
public:
    // The vector zero-fills its bytes, so a state word that a case doesn't write reads as 0. Cases
    // rely on this: they arrange only what differs from zero.
    GuestMemory() : bytes_(tolvak::rdram_size) {}
    std::uint8_t* rdram() { return bytes_.data(); }
    void word(std::uint32_t address, std::uint32_t value) {
        std::memcpy(&bytes_[tolvak::guest_offset(address)], &value, sizeof value);
    }
    void half(std::uint32_t address, std::int16_t value) {
        // The exclusive-or picks the halfword's place inside its host-order word: mode at
        // 0x80117386 is stored at 0x80117384. Writing it at the unchanged address would land in
        // the word's other half. The index isn't bounds-checked, so the address must map inside
        // the buffer.
        std::memcpy(&bytes_[tolvak::guest_offset(address ^ 2u)], &value, sizeof value);
    }
    void byte(std::uint32_t address, std::uint8_t value) { bytes_[tolvak::guest_offset(address ^ 3u)] = value; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The writer has to match the width of each address: mode is a halfword, blocked is a byte and the
// two slots are words. The slots hold guest pointers, here to the objects at player and level.
constexpr std::uint32_t mode = 0x80117386u;
constexpr std::uint32_t blocked = 0x800CEEB0u;
constexpr std::uint32_t player_slot = 0x80102F2Cu;
constexpr std::uint32_t level_slot = 0x80109BB0u;
constexpr std::uint32_t player = 0x80200000u;
constexpr std::uint32_t level = 0x80210000u;
constexpr std::uint32_t level_marker = 0x800BDB1Cu;

// Mode 1 with a valid player and a level whose first marker matches.
void base(GuestMemory& m) {
    // The player's halfword at offset 0x7A stays 0, which the check accepts. Cases call this first
    // and then overwrite one condition, so an inactive result can be traced to that change.
    m.half(mode, 1);
    m.word(player_slot, player);
    m.word(level_slot, level);
    m.word(level + 0x0C, level_marker);
}

// Mode 2 is active with no player or level at all, while mode 1 also needs both pointers and a
// marker. A set blocked byte turns off either mode, and mode 0 or a negative mode is inactive.
TEST(WorldActive, FollowsTheGameModeAndTheLevelObjects) {
    struct Case {
        const char* label;
        void (*arrange)(GuestMemory&);
        bool active;
    };
    const Case cases[] = {
        {"mode 0", [](GuestMemory& m) { m.half(mode, 0); }, false},
        {"mode 2", [](GuestMemory& m) { m.half(mode, 2); }, true},
        {"mode 2 blocked",
         [](GuestMemory& m) {
             m.half(mode, 2);
             m.byte(blocked, 1);
         },
         false},
        {"negative mode", [](GuestMemory& m) { m.half(mode, -2); }, false},
        {"mode 1 in a level", [](GuestMemory& m) { base(m); }, true},
        {"second marker",
         [](GuestMemory& m) {
             base(m);
             // Clearing the first marker before writing the second shows that a match at offset
             // 0x10 is enough by itself.
             m.word(level + 0x0C, 0);
             m.word(level + 0x10, level_marker);
         },
         true},
        {"no marker",
         [](GuestMemory& m) {
             base(m);
             m.word(level + 0x0C, 0);
         },
         false},
        {"mode 1 blocked",
         [](GuestMemory& m) {
             base(m);
             m.byte(blocked, 1);
         },
         false},
        {"player in the uncached segment",
         [](GuestMemory& m) {
             base(m);
             // On MIPS, 0xA0200000 is the uncached view of the same memory as 0x80200000, so the
             // pointer still leads to the same player object.
             m.word(player_slot, 0xA0200000u);
         },
         true},
        {"player outside the segments",
         [](GuestMemory& m) {
             base(m);
             // This has the same low bits as the valid player address but no segment bits. It must
             // be refused, not masked into a usable offset.
             m.word(player_slot, 0x00200000u);
         },
         false},
        {"level in the uncached segment",
         [](GuestMemory& m) {
             base(m);
             m.word(level_slot, 0xA0210000u);
         },
         true},
        {"player past the limit",
         [](GuestMemory& m) {
             base(m);
             // One byte above the highest accepted player address. At 0x807FFF82 the halfword at
             // offset 0x7A is at 0x807FFFFC, in the last word of the 8 MiB, and the next case
             // shows that this address still passes.
             m.word(player_slot, 0x807FFF83u);
         },
         false},
        {"player at the limit",
         [](GuestMemory& m) {
             base(m);
             m.word(player_slot, 0x807FFF82u);
         },
         true},
        {"player flag negative",
         [](GuestMemory& m) {
             base(m);
             // The halfword is read as signed: -1 makes the world inactive although the mode, both
             // pointers and the marker are valid.
             m.half(player + 0x7A, -1);
         },
         false},
        {"level past the limit",
         [](GuestMemory& m) {
             base(m);
             m.word(level_slot, 0x807FFFD0u);
         },
         false},
    };
    for (const Case& c : cases) {
        // Fresh memory for each case keeps one arrangement from leaking into the next.
        GuestMemory memory;
        c.arrange(memory);
        EXPECT_EQ(jorvo::app::world_active(memory.rdram()), c.active) << c.label;
    }
    EXPECT_FALSE(jorvo::app::world_active(nullptr));
}

TEST(GraphicsTaskStarted, ReportsOnlyTheFirstEightMissingRenderTasks) {
    testing::internal::CaptureStderr();
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        // Both arguments grow together, so a report can be matched to its call: sequence 1 goes
        // with 0x80123451, and sequence 8, the last one reported, with 0x80123458.
        jorvo::app::on_graphics_task_started(sequence, 0x80123450u + static_cast<std::uint32_t>(sequence));
    }
    std::istringstream lines{testing::internal::GetCapturedStderr()};
    std::vector<std::string> reports;
    for (std::string line; std::getline(lines, line);) {
        // Only lines with the report's prefix are counted, so other output on stderr can't upset
        // the total.
        if (line.rfind("JORVO_RENDER_TASK", 0) == 0) {
            reports.push_back(line);
        }
    }
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports.front(), "JORVO_RENDER_TASK missing sequence=1 dl=80123451");
    EXPECT_EQ(reports.back(), "JORVO_RENDER_TASK missing sequence=8 dl=80123458");
}

// The game-start thread publishes RDRAM through the init hook while the VI
// thread reads it in every tick.
TEST(RuntimeRdram, InitHookPublishesWhileTheViCallbackReads) {
    GuestMemory memory;
    // Mode 2 counts as being in the world without a player or level, so this single halfword is
    // enough.
    memory.half(0x80117386u, 2);
    // The ticks start before the init hook is called and nothing orders the two threads, so a tick
    // may run before or after the pointer is published. Both must work.
    std::thread vi{[] {
        for (int i = 0; i < 2000; ++i) {
            jorvo::app::on_vi();
        }
    }};
    tolvak_context context{};
    jorvo_on_init(memory.rdram(), &context);
    // The join comes before the counter is read, since only then are all 2000 ticks done. The
    // exact total also needs a counter that no earlier tick in this process has advanced.
    vi.join();
    EXPECT_EQ(jorvo::modern_input::runtime_rdram.load(), memory.rdram());
    EXPECT_EQ(jorvo::modern_input::modern_vi_frame.load(), 2000u);
}

} // namespace
