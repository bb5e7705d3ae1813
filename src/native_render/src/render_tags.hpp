// The render tags' state and primitives, shared by the units of the native
// render integration: the eight command arenas in the guest heap with their
// matrix entries, the render-identity table, the camera history, the
// per-task hook state, and the writers that turn one game display-list
// command into a call of a command block.
//
// Everything here runs on the game's guest threads, one at a time, and is
// plain memory without locks. The renderer sees only the blocks, through a
// task's display list once its prologue is written.
//
// Failures are std::runtime_error with the texts of this file; the hooks
// catch them in guarded() and end the process through fail(). Three limits
// of a legitimate load are not failures: a full identity table, a full
// matrix table and a full arena leave the game's command as the game wrote
// it (a matrix without an entry takes the fixed form), and each is reported
// once per process by a "JORVO_RENDER_TASK limit=..." line.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>

namespace jorvo::render {

// One display-list command: two words, each in host order in guest memory.
struct Command {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
};

// Display-list words.
namespace gbi {
inline constexpr Command enable_extended{0xE0584C55u, 0x10000064u};
inline constexpr std::uint32_t matrix_group = 0x6400000Cu;     // w1 identity; next command (parameters, 0)
inline constexpr std::uint32_t pop_matrix_group = 0x6400000Du; // w1 number of groups
inline constexpr std::uint32_t matrix_float = 0x64000030u;     // w1 parameter byte; next command (0, floats)
inline constexpr std::uint32_t view_matrix_float = 0x6400002Eu;
inline constexpr std::uint32_t extended_rdram = 0x6400002Cu;
inline constexpr std::uint32_t refresh_rate = 0x64000009u;
inline constexpr std::uint32_t near_clipping = 0x6400002Fu;
inline constexpr std::uint32_t texcoord_wrap_point = 0x64000032u;
inline constexpr std::uint32_t call = 0xDE000000u;
inline constexpr std::uint32_t branch = 0xDE010000u;
inline constexpr std::uint32_t end = 0xDF000000u;
inline constexpr std::uint32_t matrix = 0xDA380000u; // | parameter byte: 4 projection, 2 load, 1 no push
inline constexpr Command pop_matrix{0xD8380002u, 0x40u};
} // namespace gbi

namespace tags {

// Guest words the tags read.
inline constexpr std::uint32_t arena_index_address = 0x8010A4B0u; // u16: the task's arena, 0 to 7
inline constexpr std::uint32_t view_slot_address = 0x800E1710u;   // u32: the current view, 0 to 5
inline constexpr std::uint32_t sprite_mode_address = 0x80112E40u; // u32: 2 while sprites follow cuts
inline constexpr std::uint32_t cursor_address = 0x80115328u;      // u32: next free command of the list
inline constexpr std::uint32_t world_frame_address = 0x80117728u; // u32: the world matrix frame
inline constexpr std::uint32_t world_frame_size = 0x750u;
inline constexpr std::uint32_t world_owner_offset = 0x74Cu; // its world-owner matrix

// The game's graphics task record: an OSTask at +0.
inline constexpr std::uint32_t task_record_size = 0x798u;
inline constexpr std::uint32_t task_data_ptr = 0x30u;
inline constexpr std::uint32_t task_data_size = 0x34u;

inline constexpr std::uint32_t arena_count = 8;
inline constexpr std::uint32_t arena_size = 0x100000u;
inline constexpr std::uint32_t prologue_size = 80;
inline constexpr std::uint32_t matrix_entries = 4096;
inline constexpr std::uint32_t identity_slots = 16384;
inline constexpr std::uint32_t camera_entries = 24;
inline constexpr std::uint32_t views = 6;

struct MatrixEntry {
    std::uint32_t address = 0;        // normalised game matrix; 0: free
    std::uint32_t float_copy = 0;     // arena copy of its 16 floats; 0: none
    std::uint32_t snapshot = 0;       // arena copy of its 64 fixed-point bytes after conversion; 0: none
    std::uint32_t render_address = 0; // what the renderer reads after tagging; 0: not tagged
};

struct CommandArena {
    std::uint32_t task = 0; // the task record that owns it this frame
    std::uint32_t base = 0; // guest address of its 1 MiB
    std::uint32_t used = 0;
    std::array<std::uint32_t, views> view_cameras{}; // render camera of each view slot this task
    std::array<std::uint8_t, views> view_cuts{};     // 1: that view's camera cut this task
    std::array<MatrixEntry, matrix_entries> matrices{};
};

struct IdentitySlot {
    std::uint32_t owner = 0;
    std::uint32_t resource = 0;
    std::uint32_t part = 0;
    std::uint32_t domain = 0;
    std::uint64_t last_frame = 0;
    std::uint32_t value = 0; // 0: empty
};

struct Identities {
    std::array<IdentitySlot, identity_slots> slots{};
    std::uint64_t frame = 0;      // +1 per task opened, for the process's life
    std::uint32_t next_value = 1; // never reused
};

struct CameraHistoryEntry {
    std::uint32_t camera = 0; // 0: free
    std::uint32_t owner = 0;  // the camera record's word at +0x138
    std::uint64_t frame = 0;
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};
    std::uint8_t cut = 1;
    std::uint64_t rotation_frame = 0;
    std::array<float, 9> rotation{};
    std::uint8_t has_rotation = 0;
};

struct StaticDraw {
    std::uint32_t owner = 0; // 0: none open
    std::uint32_t part = 0;
    std::uint32_t cursor = 0;
};

struct TagState {
    std::array<CommandArena, arena_count> arenas{};
    CommandArena* active = nullptr; // the arena of the task being built
    // An allocation of the active task found its arena full.
    bool arena_full = false;
    std::uint64_t render_frame = 0; // camera frame, +1 per task opened
    Identities identities;
    std::array<CameraHistoryEntry, camera_entries> camera_history{};
    // Views whose render camera found the camera history full this task:
    // the camera is cut in every task while it has no entry.
    std::array<std::uint8_t, views> unrecorded_views{};
    std::uint32_t deferred_projection = 0;
    std::uint32_t sprite_owner = 0;
    std::uint32_t scoped_owner = 0;
    std::uint32_t scoped_command = 0;
    StaticDraw static_draw;
};

TagState& state();

// The KSEG0 address of the byte a KSEG0 or KSEG1 address reaches.
constexpr std::uint32_t normalise(std::uint32_t address) {
    return tolvak::kseg0_base | tolvak::physical_address(address);
}
// A KSEG0 address in the 8 MiB of RDRAM, with room for n bytes.
constexpr bool in_rdram(std::uint32_t address, std::uint32_t n = 0) {
    return (address & tolvak::segment_mask) == tolvak::kseg0_base &&
           tolvak::rdram_address(address, n == 0 ? 1 : n).has_value();
}

// Ends the process: "Native render tagging failed: <text>".
[[noreturn]] void fail(const char* text);
// Runs a hook's body; any std::exception it throws ends in fail.
template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// The visibility tables.
inline constexpr std::uint32_t visibility_cameras = 24;
inline constexpr std::uint32_t visibility_doors = 1024;
inline constexpr std::uint32_t visibility_spheres = 8192;

// The limits of a legitimate load, each reported once per process: a full
// identity table, matrix table or arena; a full camera history (the camera
// is cut in every task); no room in the arena for the room walk's bounded
// stack (the walk runs on the game's stack, tested with the current camera
// alone); no free visibility camera record (the view is tested with its
// current camera alone), door entry (the game's verdict stands) or sphere
// entry (tested at its current centre).
enum class Limit {
    identities,
    matrices,
    arena,
    cameras,
    visibility_stack,
    visibility_cameras,
    doors,
    spheres
};
void report_limit(Limit limit);

// The render identity of a key (find or assign); 0 when the table is full.
std::uint32_t identity(std::uint32_t owner, std::uint32_t resource, std::uint32_t part, std::uint32_t domain);
// Gives every identity whose owner or resource lies in [first, first + size)
// a new value, and makes every camera of the history that is or follows such
// an owner fresh.
void renew_owners(std::uint32_t first, std::uint32_t size);
// All 24 camera-history entries fresh.
void reset_camera_history();
// Every identity slot empty; the counters keep counting.
void clear_identities();

// The active arena's entry of a matrix: its own or the first free one;
// null when all 4,096 hold other matrices. Throws without an active arena.
MatrixEntry* matrix_entry(std::uint32_t address);
// The 16 floats the renderer reads for a game matrix: its float copy while
// the fixed-point bytes still match the snapshot, else the fixed point.
std::array<float, 16> read_matrix(std::uint8_t* rdram, std::uint32_t address);
// Copies 16 floats into the active arena; their guest address, or 0 when the
// arena is full.
std::uint32_t store_matrix(std::uint8_t* rdram, const std::array<float, 16>& floats);
// Writes the commands at the next free bytes of the active arena; their guest
// address, or 0 when the arena is full (the last 80 bytes are the task
// prologue's). Throws without an active arena.
std::uint32_t write_block(std::uint8_t* rdram, std::span<const Command> commands);

// Tags the F3DEX2 matrix command at `command` (domain 0: no identity).
void tag(std::uint8_t* rdram, std::uint32_t command, std::uint32_t owner, std::uint32_t resource, std::uint32_t part,
         std::uint32_t domain);

} // namespace tags

// The identity of the UI pass's key (a, b, c); 0 when the table is full.
std::uint32_t ui_identity(std::uint32_t a, std::uint32_t b, std::uint32_t c);
// Runs the commands (at most 32) just before the command at `command`; false
// when the arena is full and nothing changed.
bool prefix_command(std::uint8_t* rdram, std::uint32_t command, std::span<const Command> commands);
// Runs prefix, the commands of [begin, end), then suffix (at most 32 each),
// then continues at end; false when the arena is full and nothing changed.
bool wrap_commands(std::uint8_t* rdram, std::uint32_t begin, std::uint32_t end, std::span<const Command> prefix,
                   std::span<const Command> suffix);

// The visibility of the cameras' interval, reset with the tags and told of
// retired owners.
void reset_visibility();
void retire_visibility(std::uint32_t first, std::uint32_t size);

} // namespace jorvo::render
