// Render tags: the game's display lists gain the renderer's extended commands
// without growing. A game command is overwritten in place by a call (or
// branch) to a command block in the task's arena, which carries the extra
// commands, replays or replaces the game's command and returns; every
// transform the hooks name gets a render identity that stays the same from
// frame to frame while the game keeps drawing it.
//
// The arenas: 8 MiB of guest heap, one MiB per arena, allocated at every
// game start and never freed (the runtime rebuilds the heap before each
// start). Arena i serves the tasks whose index halfword is i; its blocks stay
// valid until the index comes round again, by when the game has waited for
// the renderer to parse the list.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "jorvo_tolvak.h"
#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "render_tags.hpp"
#include "visibility.hpp"

namespace jorvo::render {

namespace tags {

namespace {

constexpr std::uint32_t arenas_bytes = arena_count * arena_size;
// The arenas end inside the 512 MiB guest window.
constexpr std::uint32_t highest_arenas_offset = 0x1F800000u;

// Shared by take, when no task is open, and by jorvo_finish_render_tags, when the prologue no
// longer fits.
constexpr const char* arena_exhausted = "Native render command arena exhausted or missing task owner";

// The one state behind all the hooks. The save state code reaches the same object through state().
TagState tag_state;

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) { return tolvak::read_u32(rdram, address); }

void write(std::uint8_t* rdram, std::uint32_t address, const Command& command) {
    tolvak::write_u32(rdram, address, command.w0);
    tolvak::write_u32(rdram, address + 4, command.w1);
}

Command command_at(const std::uint8_t* rdram, std::uint32_t address) {
    return {word(rdram, address), word(rdram, address + 4)};
}

// Makes no range check of its own: its callers test the game's address before they call it, and
// the other address is a snapshot in an arena.
bool same_bytes(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t b, std::uint32_t size) {
    return std::memcmp(rdram + tolvak::guest_offset(a), rdram + tolvak::guest_offset(b), size) == 0;
}

// Room in the active arena for size bytes besides the prologue's reserve.
std::uint32_t take(std::uint32_t size, std::uint32_t reserve) {
    // Space is handed out from the front of the arena and is not given back one piece at a time;
    // jorvo_begin_render_tags frees the whole arena by setting used to 0.
    CommandArena* arena = tag_state.active;
    if (arena == nullptr) {
        throw std::runtime_error(arena_exhausted);
    }
    // The sum is taken in 64 bits so that it cannot wrap. With an arena of 1048576 bytes, a
    // 64-byte matrix and the 80-byte prologue, the last request that fits starts at used =
    // 1048432.
    if (std::uint64_t{arena->used} + size + reserve > arena_size) {
        // jorvo_finish_float_matrix reads this flag to tell a capture that found no room from one
        // that never happened. The zero returned here means no address, and callers then leave the
        // game's command as it is.
        tag_state.arena_full = true;
        report_limit(Limit::arena);
        return 0;
    }
    const std::uint32_t address = arena->base + arena->used;
    arena->used += size;
    return address;
}

// Values come from one counter that runs on for all domains, so a replaced identity gets a number
// that no earlier one had.
std::uint32_t new_value(std::uint32_t domain) {
    Identities& ids = tag_state.identities;
    // The counter has to stay below the top bit, which the line building the value uses to mark
    // domains.
    if (ids.next_value > 0x7FFFFFFEu) {
        throw std::runtime_error("Render identity exhausted");
    }
    // The unsigned subtraction checks both ends at once: domain 0 wraps to a huge number and
    // fails, and 1 to 10 pass.
    if (domain - 1 > 9) {
        throw std::runtime_error("Invalid native render identity domain");
    }
    // Domains above 2 carry the top bit: counter value 5 becomes 0x80000005 for domain 5 but stays
    // 5 for domain 1.
    const std::uint32_t value = ids.next_value | (domain > 2 ? 0x80000000u : 0u);
    ids.next_value += 1;
    return value;
}

// Builds the parameter word that goes with a matrix group. It depends on the domain, on the kind
// of matrix and on whether the current view has cut; without a task or a valid view it takes the
// word for no cut.
std::uint32_t parameter(std::uint8_t* rdram, bool projection, std::uint32_t domain) {
    const CommandArena* arena = tag_state.active;
    const std::uint32_t view = word(rdram, view_slot_address);
    std::uint32_t rotation = 1;
    if ((arena != nullptr) && (view < views)) {
        const std::uint32_t cut = arena->view_cuts[view] != 0 ? 1 : 0;
        // Lights and flares, and sprites while they follow cuts, start over
        // at a cut: not interpolated.
        if (cut == 1 && (domain == 7 || domain == 8 || (domain == 9 && word(rdram, sprite_mode_address) == 2))) {
            // These are the words for a group that is not interpolated, the same 0 and 2 that the
            // prologue and untagged domain 0 use for model-view and projection.
            return projection ? 2 : 0;
        }
        if (domain == 9 || domain == 6 || domain == 10) {
            // For these domains a cut turns off the interpolation of the rotation alone; the other
            // components keep their setting.
            rotation = 1 - cut;
        }
    }
    // POS, SCA, SKEW, PERSP, TILE 1 and LOOKAT 2; TC 1 for objects; model-view
    // matrices other than the models' are decomposed.
    const std::uint32_t kind = projection ? 0xAu : (domain == 3 ? 0x8u : 0xCu);
    // The rotation mode sits at bit 5. Without a cut, a domain 3 model-view matrix gives
    // 0x2008AA8, domain 4 gives 0x2408AAC with its extra texture bit, and a projection in another
    // domain gives 0x2008AAA.
    return 0x2008A80u | rotation << 5 | (domain == 4 ? 1u << 22 : 0u) | kind;
}

} // namespace

TagState& state() { return tag_state; }

void fail(const char* text) {
    const std::string line = std::string("Native render tagging failed: ") + text;
    kavrun::error_handling::fatal(line.c_str());
}

// Each limit is reported once per run, since a full table would otherwise print a line for every
// further command. The flags are not reset by a new game or a restored state.
void report_limit(Limit limit) {
    // Limit::spheres sizes the table, so it has to keep the greatest value in the enumeration; a
    // larger one would index past the end.
    static bool reported[static_cast<std::size_t>(Limit::spheres) + 1] = {};
    const auto index = static_cast<std::size_t>(limit);
    if (reported[index]) {
        return;
    }
    reported[index] = true;
    switch (limit) {
    case Limit::identities:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=identities capacity=%u transform=untagged\n", identity_slots);
        break;
    case Limit::matrices:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=matrices capacity=%u matrix=fixed\n", matrix_entries);
        break;
    case Limit::arena:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=arena capacity=%u command=untagged\n", arena_size);
        break;
    case Limit::cameras:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=cameras capacity=%u camera=cut\n", camera_entries);
        break;
    case Limit::visibility_stack:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=visibility_stack capacity=%u walk=unwidened\n", arena_size);
        break;
    case Limit::visibility_cameras:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=visibility_cameras capacity=%u view=current\n",
                     visibility_cameras);
        break;
    case Limit::doors:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=doors capacity=%u door=game\n", visibility_doors);
        break;
    case Limit::spheres:
        std::fprintf(stderr, "JORVO_RENDER_TASK limit=spheres capacity=%u sphere=current\n", visibility_spheres);
        break;
    }
    std::fflush(stderr);
}

// Looks up the key (owner, resource, part, domain) in an open-addressed table and returns its
// value, making one when the key is new. Zero means the table is full, and callers then leave the
// game's command untagged.
std::uint32_t identity(std::uint32_t owner, std::uint32_t resource, std::uint32_t part, std::uint32_t domain) {
    Identities& ids = tag_state.identities;
    std::uint32_t h = 0x811C9DC5u;
    for (const std::uint32_t key : {owner, resource, part, domain}) {
        // The four words are mixed in order, so swapping owner and resource leads to another start
        // slot. The multiplication wraps by design.
        h = (h ^ key) * 0x01000193u;
    }
    IdentitySlot* stale = nullptr;
    IdentitySlot* empty = nullptr;
    for (std::uint32_t probe = 0; probe < identity_slots; probe++) {
        // The mask stands for a modulo, which needs identity_slots to be a power of two; the probe
        // then wraps from the last slot to the first.
        IdentitySlot& slot = ids.slots[(h + probe) & (identity_slots - 1)];
        // An empty slot ends the search, because a key is always put at or before the first empty
        // slot of its chain. Slots are emptied all together, by clear_identities, so no gap can
        // open in front of a live key.
        if (slot.value == 0) {
            empty = &slot;
            break;
        }
        // Stale means that a whole frame went by without the key: last used in frame 10, it is
        // still live in 11 and stale in 12.
        const bool is_stale = slot.last_frame + 1 < ids.frame;
        if (slot.owner == owner && slot.resource == resource && slot.part == part && slot.domain == domain) {
            if (is_stale) {
                // An object that was away for a frame comes back with a new value, so the renderer
                // does not interpolate from where it was last drawn.
                slot.value = new_value(domain);
            }
            slot.last_frame = ids.frame;
            return slot.value;
        }
        // The first stale slot is just remembered. The search goes on, since the key itself may
        // lie further along and must not get a second slot.
        if (is_stale && stale == nullptr) {
            stale = &slot;
        }
    }
    IdentitySlot* slot = stale != nullptr ? stale : empty;
    // Reached when the probe went round the whole table and found neither the key nor an empty or
    // stale slot.
    if (slot == nullptr) {
        report_limit(Limit::identities);
        return 0;
    }
    const std::uint32_t value = new_value(domain);
    *slot = {owner, resource, part, domain, ids.frame, value};
    return value;
}

// Gives new values to identities whose owner or resource lies in the range, so that an object
// later built at the same address does not inherit the old one's history.
void renew_owners(std::uint32_t first, std::uint32_t size) {
    // One unsigned comparison tests both ends. With first 0x80100000 and size 0x40, 0x8010003F is
    // inside, while 0x800FFFFF wraps to 0xFFFFFFFF and is outside.
    const auto inside = [&](std::uint32_t address) { return address - first < size; };
    for (IdentitySlot& slot : tag_state.identities.slots) {
        if (slot.value != 0 && (inside(slot.owner) || inside(slot.resource))) {
            // The slot keeps its key and changes its value. Emptying it would break the probe
            // chains that run across it.
            slot.value = new_value(slot.domain);
        }
    }
    for (CameraHistoryEntry& entry : tag_state.camera_history) {
        // Camera entries can be emptied one by one, because they are found by a scan of the whole
        // array and not by probing. The camera then starts over with a cut.
        if (inside(entry.camera) || inside(entry.owner)) {
            entry = CameraHistoryEntry{};
        }
    }
}

void reset_camera_history() { tag_state.camera_history.fill(CameraHistoryEntry{}); }

// The value counter and the frame number run on, so identities made after a clear cannot equal
// those from before it.
void clear_identities() { tag_state.identities.slots.fill(IdentitySlot{}); }

// Returns the matrix's own entry, or the empty one where it belongs, or null when the table is
// full. The caller has to compare the entry's address to know which it got, and has to fill in an
// empty one.
MatrixEntry* matrix_entry(std::uint32_t address) {
    CommandArena* arena = tag_state.active;
    if (arena == nullptr) {
        throw std::runtime_error("Missing native matrix task");
    }
    const std::uint32_t normal = normalise(address);
    // A matrix is 64 bytes, so dropping six bits sends neighbouring matrices to neighbouring start
    // slots.
    const std::uint32_t start = (normal >> 6) & (matrix_entries - 1);
    for (std::uint32_t probe = 0; probe < matrix_entries; probe++) {
        MatrixEntry& entry = arena->matrices[(start + probe) & (matrix_entries - 1)];
        // Entries are not removed while a task is being built, so meeting an empty one proves that
        // the address has none.
        if (entry.address == normal || entry.address == 0) {
            return &entry;
        }
    }
    report_limit(Limit::matrices);
    return nullptr;
}

// Reads a matrix as floats, from the exact copy caught during the game's conversion when that
// still applies, else from the game's fixed-point form.
std::array<float, 16> read_matrix(std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t normal = normalise(address);
    if (!in_rdram(normal, 64) || normal % 8 != 0) {
        throw std::runtime_error("Invalid native matrix address");
    }
    std::array<float, 16> m{};
    const MatrixEntry* entry = tag_state.active != nullptr ? matrix_entry(normal) : nullptr;
    // The game may have written another matrix to this address since the capture. The float copy
    // counts only while the memory still equals the snapshot taken when the conversion ended.
    if (entry != nullptr && entry->address == normal && entry->snapshot != 0 &&
        same_bytes(rdram, normal, entry->snapshot, 64)) {
        for (std::uint32_t i = 0; i < 16; i++) {
            m[i] = tolvak::read_f32(rdram, entry->float_copy + 4 * i);
        }
    } else {
        // 16 signed integer halves, row by row, then their 16 fractions.
        for (std::uint32_t i = 0; i < 16; i++) {
            const auto whole = static_cast<std::int16_t>(tolvak::read_u16(rdram, normal + 2 * i));
            const std::uint16_t fraction = tolvak::read_u16(rdram, normal + 32 + 2 * i);
            // The signed half and its fraction add up, for negative numbers too: whole -2 with
            // fraction 0x8000 gives -2 + 0.5 = -1.5.
            m[i] = static_cast<float>(whole) + static_cast<float>(fraction) / 65536.0f;
        }
    }
    if (!std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); })) {
        throw std::runtime_error("Nonfinite native render matrix");
    }
    return m;
}

// Puts a float matrix into the arena and returns its guest address, or 0 when there is no room.
std::uint32_t store_matrix(std::uint8_t* rdram, const std::array<float, 16>& floats) {
    if (!std::all_of(floats.begin(), floats.end(), [](float v) { return std::isfinite(v); })) {
        throw std::runtime_error("Nonfinite native render matrix");
    }
    const std::uint32_t address = take(64, prologue_size);
    if (address == 0) {
        return 0;
    }
    for (std::uint32_t i = 0; i < 16; i++) {
        tolvak::write_f32(rdram, address + 4 * i, floats[i]);
    }
    return address;
}

// Copies the commands into the arena and returns where they start. On 0 nothing was written, and
// the caller must not link the list to it.
std::uint32_t write_block(std::uint8_t* rdram, std::span<const Command> commands) {
    const std::uint32_t address = take(static_cast<std::uint32_t>(commands.size() * 8), prologue_size);
    if (address == 0) {
        return 0;
    }
    for (std::size_t i = 0; i < commands.size(); i++) {
        write(rdram, address + static_cast<std::uint32_t>(8 * i), commands[i]);
    }
    return address;
}

// Turns the game's matrix command into a call to a block that names the matrix group and then
// loads the matrix. The failure paths come before the final write, so the list is either fully
// changed or left alone.
void tag(std::uint8_t* rdram, std::uint32_t command, std::uint32_t owner, std::uint32_t resource, std::uint32_t part,
         std::uint32_t domain) {
    if (!in_rdram(command, 8) || command % 8 != 0) {
        throw std::runtime_error("Invalid native matrix command address");
    }
    const Command game = command_at(rdram, command);
    // The low half is left out of the check because it holds the load, push and projection bits,
    // which vary between the game's matrix commands.
    if ((game.w0 >> 16) != 0xDA38u) {
        throw std::runtime_error("Native render hook does not own a matrix command");
    }
    const bool projection = (game.w0 & 0x04u) != 0;

    std::uint32_t id = 0;
    // Domain 0 asks for no identity: group 0 with the uninterpolated word, 2 for a projection and
    // 0 for a model-view matrix.
    std::uint32_t parameters = projection ? 2 : 0;
    if (domain != 0) {
        id = identity(owner, resource, part, domain);
        if (id == 0) {
            return; // The identity table is full: the game's command stays.
        }
        parameters = parameter(rdram, projection, domain);
    }

    const std::uint32_t matrix = normalise(game.w1);
    MatrixEntry* entry = matrix_entry(game.w1);
    // The exact floats are used on the same terms as in read_matrix: a finished capture whose
    // fixed form still lies unchanged at the address. If not, the block replays the game's own
    // command.
    const bool float_form = entry != nullptr && entry->address == matrix && entry->snapshot != 0 &&
                            in_rdram(matrix, 64) && same_bytes(rdram, matrix, entry->snapshot, 64);
    std::uint32_t block = 0;
    if (float_form) {
        // The float load keeps the low byte of the game's command, so the load, push and
        // projection choices carry over. Its matrix address follows in the second word of the next
        // command.
        const Command commands[] = {gbi::enable_extended,   {gbi::matrix_group, id},
                                    {parameters, 0},        {gbi::matrix_float, game.w0 & 0xFFu},
                                    {0, entry->float_copy}, {gbi::end, 0}};
        block = write_block(rdram, commands);
    } else {
        const Command commands[] = {
            gbi::enable_extended, {gbi::matrix_group, id}, {parameters, 0}, game, {gbi::end, 0}};
        block = write_block(rdram, commands);
    }
    if (block == 0) {
        return; // The arena is full: the game's command stays.
    }
    if (entry != nullptr) {
        // Recorded once the block exists, so that jorvo_render_matrix_address names the address
        // from which the renderer really loads this matrix.
        entry->address = matrix;
        entry->render_address = float_form ? entry->float_copy : matrix;
    }
    // This write comes last. A call takes the same eight bytes as the matrix command, so nothing
    // after it in the list has to move.
    write(rdram, command, {gbi::call, block});
}

} // namespace tags

using namespace tags;

// The domain is part of the key, so a UI triple cannot match a model or camera that happens to use
// the same numbers. Zero means the table is full.
std::uint32_t ui_identity(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return identity(a, b, c, 10); }

// Makes the given commands run just before one of the game's. False means the arena was full and
// the list is unchanged.
bool prefix_command(std::uint8_t* rdram, std::uint32_t command, std::span<const Command> commands) {
    if (!in_rdram(command, 8) || command % 8 != 0 || commands.size() > 32) {
        throw std::runtime_error("Invalid native display-list command wrapper");
    }
    // Room for at most 32 prefix commands, the game's own command and the end; the check above
    // keeps the copy within it.
    Command block[34];
    std::copy(commands.begin(), commands.end(), block);
    block[commands.size()] = command_at(rdram, command);
    block[commands.size() + 1] = {gbi::end, 0};
    const std::uint32_t address = write_block(rdram, std::span(block, commands.size() + 2));
    if (address == 0) {
        return false;
    }
    write(rdram, command, {gbi::call, address});
    return true;
}

// Moves a finished stretch of the list into the arena between a prefix and a suffix. Unlike
// prefix_command it branches there and branches back to end, so the stretch may be of any length
// that fits.
bool wrap_commands(std::uint8_t* rdram, std::uint32_t begin, std::uint32_t end, std::span<const Command> prefix,
                   std::span<const Command> suffix) {
    if (begin > end || begin % 8 != 0 || end % 8 != 0 || !in_rdram(begin) || end > tolvak::rdram_end ||
        prefix.size() > 32 || suffix.size() > 32) {
        throw std::runtime_error("Invalid native display-list scope");
    }
    // An empty stretch must be left alone: the branch written at begin would overwrite the command
    // that follows it.
    if (begin == end) {
        return true;
    }
    const std::uint32_t copied = end - begin;
    // The extra 1 is the closing branch. With two prefix commands, one suffix command and three
    // copied ones, this is 8 * 4 + 24 = 56 bytes.
    const auto size = static_cast<std::uint32_t>(8 * (prefix.size() + suffix.size() + 1)) + copied;
    const std::uint32_t address = take(size, prologue_size);
    if (address == 0) {
        return false;
    }
    std::uint32_t at = address;
    for (const Command& c : prefix) {
        write(rdram, at, c);
        at += 8;
    }
    // The copy has to be made before the branch goes in at begin, because that branch overwrites
    // the first command of the stretch.
    std::memmove(rdram + tolvak::guest_offset(at), rdram + tolvak::guest_offset(begin), copied);
    at += copied;
    for (const Command& c : suffix) {
        write(rdram, at, c);
        at += 8;
    }
    write(rdram, at, {gbi::branch, end});
    // One command is replaced. The rest of the old stretch stays in memory but is jumped over,
    // since the block ends with a branch to end.
    write(rdram, begin, {gbi::branch, address});
    return true;
}

} // namespace jorvo::render

using namespace jorvo::render;
using namespace jorvo::render::tags;

// Resets the tagging state and allocates the arenas for a new game. The bases are set last, so a
// failed allocation leaves them at 0 and jorvo_begin_render_tags refuses to start a task.
extern "C" void jorvo_init_render_tags(std::uint8_t* rdram, tolvak_context*) {
    guarded([&] {
        TagState& s = state();
        for (CommandArena& arena : s.arenas) {
            arena = CommandArena{};
        }
        s.active = nullptr;
        s.arena_full = false;
        clear_identities();
        reset_camera_history();
        s.render_frame = 0;
        reset_visibility();
        s.scoped_owner = 0;
        s.sprite_owner = 0;

        void* block = tolvak::alloc(rdram, arenas_bytes);
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        // The highest offset plus the 8 MiB block is 0x20000000, exactly the end of the window.
        // The test for a block below rdram comes first, because the difference would turn into a
        // huge number when made unsigned.
        if (block == nullptr || bytes < rdram || static_cast<std::uint64_t>(bytes - rdram) > highest_arenas_offset) {
            throw std::runtime_error("Cannot allocate native render command arenas");
        }
        const auto offset = static_cast<std::uint32_t>(bytes - rdram);
        for (std::uint32_t i = 0; i < arena_count; i++) {
            // The offset turns the host pointer into a guest address. The arenas follow each other
            // without gaps, a layout that the save state code checks.
            s.arenas[i].base = tolvak::guest_base_address + offset + i * arena_size;
        }
    });
}

// Opens a task: picks its arena, empties it and starts a new frame. The tagging hooks work on this
// arena until jorvo_finish_render_tags closes it with the same task.
extern "C" void jorvo_begin_render_tags(std::uint8_t* rdram, tolvak_context* ctx) {
    guarded([&] {
        TagState& s = state();
        const auto task = static_cast<std::uint32_t>(ctx->r20);
        if (!in_rdram(task, task_record_size) || task % 8 != 0) {
            throw std::runtime_error("Invalid native render task");
        }
        const std::uint16_t index = tolvak::read_u16(rdram, arena_index_address);
        if (index >= arena_count) {
            throw std::runtime_error("Native render task index out of range");
        }
        s.active = &s.arenas[index];
        if (s.active->base == 0) {
            throw std::runtime_error("Native render arenas are not initialized");
        }
        CommandArena& arena = *s.active;
        arena.task = task;
        arena.used = 0;
        arena.view_cameras.fill(0);
        arena.view_cuts.fill(0);
        // Has to go with the reset of used: the old entries point to float copies and snapshots
        // that the new task will overwrite.
        arena.matrices.fill(MatrixEntry{});
        s.unrecorded_views.fill(0);
        s.arena_full = false;

        // A counter that wrapped to 0 would make old slots look current, so wrapping is an error.
        // This counter ages the identities and survives a restored state, while render_frame below
        // ages the cameras and starts again at 0.
        if (++s.identities.frame == 0) {
            throw std::runtime_error("Render identity frame overflow");
        }
        s.deferred_projection = 0;
        s.static_draw = StaticDraw{};
        s.sprite_owner = 0;
        if (++s.render_frame == 0) {
            throw std::runtime_error("Native camera frame overflow");
        }
    });
}

// Closes the task: writes the prologue after the last block and points the task record at it, so
// the renderer runs it first and then branches into the game's own list.
extern "C" void jorvo_finish_render_tags(std::uint8_t* rdram, tolvak_context* ctx) {
    guarded([&] {
        TagState& s = state();
        const auto task = static_cast<std::uint32_t>(ctx->r17);
        if (s.active == nullptr || s.active->task != task) {
            throw std::runtime_error("Native render task ownership changed");
        }
        CommandArena& arena = *s.active;
        // take keeps this much free at each call, so the prologue still fits when the arena has
        // turned other requests away.
        if (arena.used > arena_size - prologue_size) {
            throw std::runtime_error(arena_exhausted);
        }
        s.active = nullptr;
        // Every task starts with the extended set on and both matrix groups
        // reset, then follows the game's list.
        const std::uint32_t prologue = arena.base + arena.used;
        // The game's data pointer is read into the last command here, before the task record is
        // changed below. Read afterwards, it would make the prologue branch to itself.
        const Command commands[] = {gbi::enable_extended,
                                    {gbi::extended_rdram, 1},
                                    {gbi::refresh_rate, 30},
                                    {gbi::near_clipping, 0},
                                    {gbi::texcoord_wrap_point, 0x04000400u},
                                    {gbi::matrix_group, 0},
                                    {0, 0},
                                    {gbi::matrix_group, 0},
                                    {2, 0},
                                    {gbi::branch, word(rdram, task + task_data_ptr)}};
        // Ten commands of eight bytes make 80. A command added to the list needs a larger
        // prologue_size, which is also the space that take holds back.
        static_assert(sizeof(commands) == prologue_size);
        for (std::size_t i = 0; i < std::size(commands); i++) {
            write(rdram, prologue + static_cast<std::uint32_t>(8 * i), commands[i]);
        }
        arena.used += prologue_size;
        tolvak::write_u32(rdram, task + task_data_ptr, prologue);
        // The size covers the prologue alone; the game's list is reached through the branch at its
        // end.
        tolvak::write_u32(rdram, task + task_data_size, prologue_size);
    });
}

// Forgets the history of models, cameras and visibility, so the next task has nothing to
// interpolate from. The arenas and a task under construction are not touched.
extern "C" void jorvo_cut_render_tags() {
    guarded([] {
        clear_identities();
        reset_camera_history();
        reset_visibility();
    });
}

// Called for a heap block with its user address in r7. Whatever was keyed to an address in the
// block gets new identities, and its visibility records are retired.
extern "C" void jorvo_retire_render_tags(std::uint8_t* rdram, tolvak_context* ctx) {
    guarded([&] {
        const auto user = static_cast<std::uint32_t>(ctx->r7);
        // The block's 12-byte header lies just before its user bytes.
        if (!in_rdram(user - 12, 12)) {
            throw std::runtime_error("Invalid native render owner allocation");
        }
        const std::uint32_t first = user - 12;
        // The size is the last word of the header and counts the header too, so a value below 12
        // cannot be right and the range starts at the header.
        const std::uint32_t size = word(rdram, user - 4);
        if (size < 12 || !in_rdram(first, size)) {
            throw std::runtime_error("Invalid native render owner allocation size");
        }
        renew_owners(first, size);
        retire_visibility(first, size);
    });
}

extern "C" void jorvo_tag_model(std::uint8_t* rdram, std::uint32_t command, std::uint32_t owner, std::uint32_t resource,
                                std::uint32_t part, std::uint32_t domain) {
    guarded([&] { tag(rdram, command, owner, resource, part, domain); });
}

// A scope works in three steps: this call names the owner, jorvo_render_scope_matrix the matrix
// command, and jorvo_tag_scoped_model the resource. Clearing the command here keeps a matrix of
// the previous scope from being tagged for the new owner.
extern "C" void jorvo_render_scope(std::uint32_t owner) {
    state().scoped_owner = owner;
    state().scoped_command = 0;
}

extern "C" void jorvo_render_scope_matrix(std::uint32_t command) { state().scoped_command = command; }

extern "C" void jorvo_tag_scoped_model(std::uint8_t* rdram, std::uint32_t resource) {
    guarded([&] {
        TagState& s = state();
        const std::uint32_t command = s.scoped_command;
        // Taken out before the tagging, so one matrix command is tagged once, even when tag
        // throws. The owner stays for further matrices in the same scope.
        s.scoped_command = 0;
        if (command != 0) {
            tag(rdram, command, s.scoped_owner, resource, 0, 5);
        }
    });
}

// Names the owner for the next jorvo_tag_sprite, which uses it up. A second owner before that is
// an error, as the first sprite would lose its own.
extern "C" void jorvo_render_sprite_owner(std::uint32_t owner) {
    guarded([&] {
        if (!in_rdram(owner) || state().sprite_owner != 0) {
            throw std::runtime_error("Invalid or nested native sprite owner");
        }
        state().sprite_owner = owner;
    });
}

extern "C" void jorvo_tag_sprite(std::uint8_t* rdram, std::uint32_t command, std::uint32_t resource) {
    guarded([&] {
        TagState& s = state();
        if (s.sprite_owner == 0) {
            throw std::runtime_error("Missing native sprite owner");
        }
        tag(rdram, command, s.sprite_owner, resource, 0, 9);
        s.sprite_owner = 0;
    });
}

// Remembers where the list's write cursor stands before the game draws a static section.
// jorvo_finish_static_draw compares it with the cursor afterwards to find the command that was
// written.
extern "C" void jorvo_begin_static_draw(std::uint8_t* rdram, std::uint32_t owner, std::uint32_t part) {
    guarded([&] {
        TagState& s = state();
        if (s.active == nullptr || !in_rdram(owner) || s.static_draw.owner != 0) {
            throw std::runtime_error("Invalid or nested native static draw owner");
        }
        s.static_draw = {owner, part, word(rdram, cursor_address)};
    });
}

extern "C" void jorvo_finish_static_draw(std::uint8_t* rdram, std::uint32_t resource) {
    guarded([&] {
        TagState& s = state();
        const StaticDraw draw = s.static_draw;
        // Without an open draw there is nothing to finish.
        if (draw.owner == 0) {
            return;
        }
        // Cleared before the checks, so that an early return leaves the state ready for the next
        // jorvo_begin_static_draw.
        s.static_draw = StaticDraw{};
        const std::uint32_t start = draw.cursor;
        const std::uint32_t cursor = word(rdram, cursor_address);
        // The game wrote no command for this section, so there is nothing to tag.
        if (cursor == start) {
            return;
        }
        // The writer wrote one command: the call of the section's list.
        if (!in_rdram(start, 8) || start % 8 != 0 || !in_rdram(resource, 72) || cursor != start + 8 ||
            word(rdram, start) != gbi::call) {
            throw std::runtime_error("Native static model writer changed its command extent");
        }
        const std::uint32_t id = identity(draw.owner, resource, draw.part, 2);
        const std::uint32_t view = word(rdram, view_slot_address);
        if (view >= views || s.active == nullptr) {
            throw std::runtime_error("Static draw has no camera view");
        }
        if (id == 0) {
            return; // The identity table is full: the game's command stays.
        }
        // Sorted room sections and sky layers (parts 2 and 3) start over at a
        // cut.
        const std::uint32_t parameters = (draw.part > 1 && s.active->view_cuts[view] == 1) ? 1u : 0x240AAADu;
        const std::uint32_t frame = word(rdram, world_frame_address);
        if (!in_rdram(frame, world_frame_size) || frame % 4 != 0) {
            throw std::runtime_error("Static draw has no world matrix frame");
        }
        const std::uint32_t owner_matrix = word(rdram, frame + world_owner_offset);
        if (!in_rdram(owner_matrix, 64)) {
            throw std::runtime_error("Static draw has no world matrix owner");
        }
        const std::uint32_t matrix = normalise(owner_matrix);
        // When tag has already switched this matrix to its float copy, the section must load the
        // same copy; otherwise its position would differ slightly from models drawn with the same
        // matrix.
        const std::uint32_t resolved = jorvo_render_matrix_address(s.active->task, matrix);
        const Command game = command_at(rdram, start);
        // The fixed form loads in one command and is padded with an empty one, while the float
        // form needs a second word pair for its address. Both fill two places, so one block layout
        // serves them.
        const Command load = resolved == matrix ? Command{gbi::matrix | 0x02u, matrix} : Command{gbi::matrix_float, 2};
        const Command after = resolved == matrix ? Command{0, 0} : Command{0, resolved};
        // The world matrix is loaded for the game's call alone. The two pops after it take matrix
        // and group off again, so the rest of the list finds the state it expects.
        const Command commands[] = {
            gbi::enable_extended, {gbi::matrix_group, id},    {parameters, 0}, load, after, game,
            gbi::pop_matrix,      {gbi::pop_matrix_group, 1}, {gbi::end, 0}};
        const std::uint32_t block = write_block(rdram, commands);
        if (block != 0) {
            write(rdram, start, {gbi::call, block});
        }
    });
}

// For an owner whose memory is used again without being freed. A size of 1 matches just this
// address, so identities of its neighbours keep their values.
extern "C" void jorvo_reuse_render_owner(std::uint32_t owner) {
    guarded([&] {
        if (!in_rdram(owner)) {
            throw std::runtime_error("Invalid native recycled owner");
        }
        renew_owners(owner, 1);
        retire_visibility(owner, 1);
    });
}

// Called as the game starts converting a float matrix (r4) to fixed point (r5). It keeps the exact
// floats; jorvo_finish_float_matrix completes the entry once the fixed form is written.
extern "C" void jorvo_capture_float_matrix(std::uint8_t* rdram, tolvak_context* ctx) {
    guarded([&] {
        TagState& s = state();
        if (s.active == nullptr) {
            return;
        }
        const auto source = static_cast<std::uint32_t>(ctx->r4);
        const auto destination = static_cast<std::uint32_t>(ctx->r5);
        if (!in_rdram(source, 64) || !in_rdram(destination, 64) || source % 4 != 0 || destination % 4 != 0) {
            throw std::runtime_error("Invalid native matrix conversion range");
        }
        std::array<float, 16> floats{};
        for (std::uint32_t i = 0; i < 16; i++) {
            floats[i] = tolvak::read_f32(rdram, source + 4 * i);
        }
        MatrixEntry* entry = matrix_entry(destination);
        if (entry == nullptr) {
            return; // No entry: the matrix takes the fixed form.
        }
        // The copy is stored before the entry is changed, so a full arena leaves the table as it
        // was.
        const std::uint32_t copy = store_matrix(rdram, floats);
        if (copy == 0) {
            return;
        }
        entry->address = destination;
        entry->float_copy = copy;
        // A zero snapshot marks the capture as unfinished. read_matrix and tag ignore the float
        // copy until the snapshot is set.
        entry->snapshot = 0;
    });
}

extern "C" void jorvo_finish_float_matrix(std::uint8_t* rdram, tolvak_context* ctx) {
    guarded([&] {
        TagState& s = state();
        if (s.active == nullptr) {
            return;
        }
        // At this point r5 stands 32 bytes past the start of the matrix, so the start is found by
        // going back.
        const std::uint32_t destination = static_cast<std::uint32_t>(ctx->r5) - 32;
        if (!in_rdram(destination, 64) || destination % 4 != 0) {
            throw std::runtime_error("Invalid completed native matrix");
        }
        MatrixEntry* entry = matrix_entry(destination);
        // An entry for another address is accepted only once the arena has filled up, when the
        // capture may have given up. Otherwise the conversion ended without its capture, which is
        // an error.
        if (entry == nullptr || (entry->address != destination && s.arena_full)) {
            return; // The capture found no room either.
        }
        if (entry->address != destination) {
            throw std::runtime_error("Native matrix conversion lost its owner");
        }
        const std::uint32_t snapshot = take(64, prologue_size);
        if (snapshot == 0) {
            return;
        }
        // The snapshot is the fixed form exactly as the game has just written it. Later
        // comparisons with it show whether the floats still belong to this address.
        std::memmove(rdram + tolvak::guest_offset(snapshot), rdram + tolvak::guest_offset(destination), 64);
        entry->snapshot = snapshot;
    });
}

// Tells where the renderer reads a matrix of the given task: the float copy if tag chose it, else
// the game's address. It looks the task up among the arenas, so the task need not be open.
extern "C" std::uint32_t jorvo_render_matrix_address(std::uint32_t task, std::uint32_t native) {
    const std::uint32_t matrix = normalise(native);
    const TagState& s = state();
    const auto arena =
        std::find_if(s.arenas.begin(), s.arenas.end(), [&](const CommandArena& a) { return a.task == task; });
    if (arena == s.arenas.end()) {
        return matrix;
    }
    const std::uint32_t start = (matrix >> 6) & (matrix_entries - 1);
    for (std::uint32_t probe = 0; probe < matrix_entries; probe++) {
        const MatrixEntry& entry = arena->matrices[(start + probe) & (matrix_entries - 1)];
        if (entry.address == 0) {
            break;
        }
        // The render address stays 0 until tag has loaded the matrix; a matrix that was captured
        // but not tagged resolves to the game's address.
        if (entry.address == matrix && entry.render_address != 0) {
            return entry.render_address;
        }
    }
    return matrix;
}

// Render cameras and projections: the camera of each view slot, whether it
// cut since the previous task, and the game's projection load and camera
// multiply replaced by exact float matrices with a view correction, grouped
// under the camera's identity.
namespace jorvo::render::tags {

namespace {

// The game's camera record.
constexpr std::uint32_t render_camera_size = 0x14Cu;
constexpr std::uint32_t camera_position = 0x1Cu;
constexpr std::uint32_t camera_viewport_shift = 0x60u; // two floats off the viewport's translation
constexpr std::uint32_t camera_followed = 0x138u;
// The world matrix frame: projections, view matrices and viewports of the
// six views.
constexpr std::uint32_t frame_views = 0x180u;
// Six projections of 64 bytes fill the first 0x180 bytes, six view matrices the next 0x180, and
// six viewports of 16 bytes run from here to 0x360.
constexpr std::uint32_t frame_viewports = 0x300u;
constexpr std::uint32_t frame_visibility_size = 0x360u;
// A change of a free camera's per-task displacement beyond 1.5625 units.
constexpr double cut_displacement_squared = 2.44140625;

constexpr std::uint32_t load_projection = 0xDA380007u;
constexpr std::uint32_t multiply_projection = 0xDA380005u;
constexpr std::uint32_t interpolated_projection = 0x2208AAAu; // POS ROT SCA SKEW PERSP TILE 1, ASPECT LOOKAT 2
constexpr std::uint32_t cut_projection = 0x200002u;           // ASPECT 2
constexpr std::uint32_t deferred_role = 4;

using Matrix = std::array<float, 16>;
constexpr Matrix identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

float float_at(const std::uint8_t* rdram, std::uint32_t address) { return tolvak::read_f32(rdram, address); }

std::uint32_t current_view(const std::uint8_t* rdram) {
    const std::uint32_t view = word(rdram, view_slot_address);
    if (tag_state.active == nullptr || view >= views) {
        throw std::runtime_error("Invalid native view index");
    }
    return view;
}

// The size is how much of the frame the caller is going to read, and the text is the error thrown
// when that part does not lie in RDRAM.
std::uint32_t world_frame(const std::uint8_t* rdram, std::uint32_t size, const char* missing) {
    const std::uint32_t frame = word(rdram, world_frame_address);
    if (!in_rdram(frame, size)) {
        throw std::runtime_error(missing);
    }
    return frame;
}

// The matrix's scale w = m[3][3] when its last column is (0, 0, 0, w), w not 0.
float affine_scale(const Matrix& m) {
    if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] == 0) {
        throw std::runtime_error("Native camera view is not affine");
    }
    return m[15];
}

void require_finite(const Matrix& m) {
    if (!std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); })) {
        throw std::runtime_error("Nonfinite native render matrix");
    }
}

// Divides the camera matrix by its scale and multiplies the projection by it:
// their product stays the same.
void normalise_pair(Matrix& projection, Matrix& camera) {
    // With w = 2 the camera is halved and the projection doubled. Afterwards the camera's last
    // element is 1, so rotations of different frames can be compared directly.
    const float w = affine_scale(camera);
    for (std::size_t i = 0; i < 16; i++) {
        projection[i] *= w;
        camera[i] /= w;
    }
    // Checked again, because the product may overflow and a very small w can push the quotients
    // out of range.
    require_finite(projection);
    require_finite(camera);
}

// The history entry of a camera this task; null when it has none.
CameraHistoryEntry* current_entry(std::uint32_t camera) {
    for (CameraHistoryEntry& entry : tag_state.camera_history) {
        if (entry.camera == camera && entry.frame == tag_state.render_frame) {
            return &entry;
        }
    }
    return nullptr;
}

// The camera's history entry: its own wherever it lies, or the first free or
// stale one (reset for it); null when all are live for other cameras.
CameraHistoryEntry* history_entry(std::uint32_t camera, bool& fresh) {
    const auto live = [](const CameraHistoryEntry& e) {
        // Live means seen in this task or the one before. The test is written as a sum so that it
        // does not wrap when render_frame is 0.
        return e.camera != 0 && e.frame + 1 >= tag_state.render_frame;
    };
    CameraHistoryEntry* reusable = nullptr;
    for (CameraHistoryEntry& entry : tag_state.camera_history) {
        // The scan does not stop at a reusable entry, because the camera's own may come later;
        // taking the first would leave two entries for one camera.
        if (entry.camera == camera) {
            fresh = false;
            return &entry;
        }
        if (reusable == nullptr && !live(entry)) {
            reusable = &entry;
        }
    }
    fresh = true;
    return reusable;
}

// Notes which camera a view slot shows and decides from its position whether it cut. Its record in
// view_cameras is what prepare_visibility and tag_projection rely on, so it has to run before them
// in each task.
void render_camera(const std::uint8_t* rdram, std::uint32_t camera, std::uint32_t view) {
    TagState& s = tag_state;
    if (s.active == nullptr || view >= views || !in_rdram(camera, render_camera_size)) {
        throw std::runtime_error("Invalid native render camera");
    }
    CommandArena& arena = *s.active;
    arena.view_cameras[view] = camera;
    std::array<float, 3> position{};
    for (std::uint32_t i = 0; i < 3; i++) {
        position[i] = float_at(rdram, camera + camera_position + 4 * i);
        if (!std::isfinite(position[i])) {
            throw std::runtime_error("Invalid native camera position");
        }
    }
    const std::uint32_t followed = word(rdram, camera + camera_followed);

    bool fresh = false;
    CameraHistoryEntry* entry = history_entry(camera, fresh);
    if (entry == nullptr) {
        report_limit(Limit::cameras);
        // With no history the camera counts as cut, and the mark tells prepare_visibility not to
        // look for an entry.
        s.unrecorded_views[view] = 1;
        arena.view_cuts[view] = 1;
        return;
    }
    s.unrecorded_views[view] = 0;
    // A camera that now follows another object skips the comparison and starts over as cut,
    // however near its new position is.
    if (!fresh && entry->owner == followed) {
        // The same camera in a second view of this task takes the verdict already reached.
        // Measuring again would compare the position with itself and spoil the stored velocity.
        if (entry->frame == s.render_frame) {
            arena.view_cuts[view] = entry->cut;
            return;
        }
        if (entry->frame + 1 == s.render_frame) {
            std::array<float, 3> moved{};
            double change = 0;
            for (std::size_t i = 0; i < 3; i++) {
                moved[i] = position[i] - entry->position[i];
                // What counts is the change of speed, not the speed: a steady 10 units per task
                // gives 0, while a stop from 10 gives 100, which is over the limit.
                const double d = double{moved[i]} - double{entry->velocity[i]};
                change += d * d;
            }
            // A camera that follows something does not cut through its movement here, however
            // large; the limit holds for free cameras.
            if (followed != 0 || change <= cut_displacement_squared) {
                entry->frame = s.render_frame;
                entry->cut = 0;
                entry->position = position;
                entry->velocity = moved;
                arena.view_cuts[view] = 0;
                return;
            }
        }
    }
    // New cameras, changed owners, gaps of a task or more and jumps all end here. The history
    // restarts at this position with no velocity.
    entry->camera = camera;
    entry->owner = followed;
    entry->frame = s.render_frame;
    entry->position = position;
    entry->velocity = {};
    entry->cut = 1;
    // The old orientation belongs to the shot before the cut, so prepare_visibility must not
    // compare the new one with it.
    entry->has_rotation = 0;
    arena.view_cuts[view] = 1;
}

// Adds the camera's rotation to the cut decision made by render_camera, then starts the visibility
// walk with the view's matrices and viewport.
void prepare_visibility(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t view) {
    TagState& s = tag_state;
    if (view >= views || s.active == nullptr || s.active->view_cameras[view] != camera) {
        throw std::runtime_error("Native visibility lost its render camera");
    }
    CommandArena& arena = *s.active;
    // The walk's stack comes out of the task's arena. When it does not fit, the walk goes on
    // without it, limited to the current camera.
    const std::uint32_t storage = take(visibility_stack_size, prologue_size);
    if (storage == 0) {
        report_limit(Limit::visibility_stack);
        bypass_visibility_stack();
    } else {
        prepare_visibility_stack(storage);
    }

    const std::uint32_t frame = world_frame(rdram, frame_visibility_size, "Invalid visibility matrix frame");
    Matrix projection = read_matrix(rdram, frame + view * 64);
    Matrix view_matrix = read_matrix(rdram, frame + frame_views + view * 64);
    // Both matrices are brought to a scale of 1 first, so the upper 3 by 3 part read below can
    // serve as a rotation.
    normalise_pair(projection, view_matrix);

    bool cut = true;
    if (s.unrecorded_views[view] == 0) {
        CameraHistoryEntry* entry = current_entry(camera);
        if (entry == nullptr) {
            throw std::runtime_error("Camera rotation has no current position owner");
        }
        cut = entry->cut != 0;
        std::array<float, 9> rotation{};
        for (std::size_t r = 0; r < 3; r++) {
            for (std::size_t c = 0; c < 3; c++) {
                rotation[3 * r + c] = view_matrix[4 * r + c];
            }
        }
        // The rotation is compared once per task. A second view of the same camera takes the cut
        // stored in the entry.
        if (entry->has_rotation == 0 || entry->rotation_frame != s.render_frame) {
            if (entry->has_rotation != 0 && !cut && entry->rotation_frame + 1 == s.render_frame) {
                double turn = 0;
                for (std::size_t i = 0; i < 9; i++) {
                    // The sum of products is the trace of the turn between the two frames, 1 + 2
                    // cos(angle) for rotations. A turn of 60 degrees gives 2 and one of 120 gives
                    // 0, so a sum below 1 means more than 90 degrees and counts as a cut.
                    turn += double{entry->rotation[i]} * double{rotation[i]};
                }
                cut = turn < 1.0;
                entry->cut = cut ? 1 : 0;
            }
            entry->rotation_frame = s.render_frame;
            entry->has_rotation = 1;
            entry->rotation = rotation;
        }
    }
    // Replaces the flag from render_camera, so later tagging in this view sees cuts by rotation as
    // well.
    arena.view_cuts[view] = cut ? 1 : 0;

    // The N64 viewport: four halfwords of scale, four of translation, in
    // quarter pixels.
    const std::uint32_t viewport = frame + frame_viewports + view * 16;
    const auto half = [&](std::uint32_t i) {
        // The halfwords are signed and count quarter pixels: 640 stands for 160.
        return static_cast<double>(static_cast<std::int16_t>(tolvak::read_u16(rdram, viewport + 2 * i))) / 4.0;
    };
    // The game's viewport translation includes the camera's shift, which is taken off here to get
    // the unshifted centre.
    const VisibilityViewport mapping{half(0), half(1), half(4) - float_at(rdram, camera + camera_viewport_shift),
                                     half(5) - float_at(rdram, camera + camera_viewport_shift + 4)};
    // Without its bounded stack the walk keeps the game's depth: the current
    // camera alone.
    begin_visibility(rdram, s.render_frame, camera, view, cut || storage == 0, projection, view_matrix, &mapping);
}

// The inverse of an affine matrix [R 0; t 1] in double precision.
std::array<double, 16> affine_inverse(const Matrix& m) {
    // Widened before multiplying, because the cofactors are differences of products and would lose
    // digits in single precision.
    const auto at = [&](int r, int c) { return double{m[4 * r + c]}; };
    const double cofactor[3][3] = {
        {at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1), at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2),
         at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0)},
        {at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2), at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0),
         at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1)},
        {at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1), at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2),
         at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)},
    };
    const double determinant = at(0, 0) * cofactor[0][0] + at(0, 1) * cofactor[0][1] + at(0, 2) * cofactor[0][2];
    if (!std::isfinite(determinant) || determinant == 0) {
        throw std::runtime_error("Native camera view is singular");
    }
    std::array<double, 16> inverse{};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            inverse[4 * r + c] = cofactor[c][r] / determinant; // the adjugate, transposed cofactors
        }
    }
    for (int c = 0; c < 3; c++) {
        // Points are row vectors, so the inverse translation is -t times the inverse of R; it
        // needs the 3 by 3 part filled in above.
        inverse[12 + c] = -(at(3, 0) * inverse[c] + at(3, 1) * inverse[4 + c] + at(3, 2) * inverse[8 + c]);
    }
    inverse[15] = 1;
    return inverse;
}

// K = C x W^-1: what the renderer applies after the camera's view W.
Matrix view_correction(std::uint8_t* rdram, const Matrix& camera, std::uint32_t view, bool drop_translation) {
    // Projections and view matrices are enough here, so the frame is checked up to the viewports
    // alone.
    const std::uint32_t frame = world_frame(rdram, frame_viewports, "Missing native camera matrix owner");
    Matrix w = read_matrix(rdram, frame + frame_views + view * 64);
    const float scale = affine_scale(w);
    for (float& v : w) {
        v /= scale;
    }
    if (drop_translation) {
        // Used for the deferred role: the correction is then taken against the view's rotation,
        // without its position.
        w[12] = w[13] = w[14] = 0;
    }
    if (w[3] != 0 || w[7] != 0 || w[11] != 0 || w[15] != 1) {
        throw std::runtime_error("Native view correction is not affine");
    }
    const std::array<double, 16> inverse = affine_inverse(w);
    Matrix k{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            double sum = 0;
            for (int i = 0; i < 4; i++) {
                // When the camera matrix equals the view matrix, the product is the identity and
                // nothing is corrected.
                sum += double{camera[4 * r + i]} * inverse[4 * i + c];
            }
            k[4 * r + c] = static_cast<float>(sum);
        }
    }
    require_finite(k);
    return k;
}

// Replaces the game's projection load, and the camera multiply after it if there is one, with a
// block that loads float matrices and a view correction under the camera's identity.
void tag_projection(std::uint8_t* rdram, std::uint32_t command, std::uint32_t role) {
    TagState& s = tag_state;
    const std::uint32_t view = current_view(rdram);
    const std::uint32_t camera = s.active->view_cameras[view];
    if (role > deferred_role) {
        throw std::runtime_error("Invalid native projection role");
    }
    std::uint32_t commands = 2;
    if (role == deferred_role) {
        const std::uint32_t cursor = word(rdram, cursor_address);
        // For the deferred role the write cursor shows what the game wrote: 8 bytes on means the
        // load alone, and 32 bytes on means four commands, of which the first two are load and
        // multiply.
        if (cursor == command + 8) {
            commands = 1;
        } else if (cursor != command + 32) {
            throw std::runtime_error("Invalid native role-4 projection extent");
        }
    }
    if (!in_rdram(command, 8 * commands) || command % 8 != 0) {
        throw std::runtime_error("Invalid native projection command range");
    }
    const Command load = command_at(rdram, command);
    if (load.w0 != load_projection) {
        throw std::runtime_error("Missing native projection load");
    }
    Matrix projection = read_matrix(rdram, load.w1);
    Matrix camera_matrix = identity_matrix;
    if (commands == 2) {
        const Command multiply = command_at(rdram, command + 8);
        if (multiply.w0 != multiply_projection) {
            throw std::runtime_error("Missing native camera multiply");
        }
        camera_matrix = read_matrix(rdram, multiply.w1);
        normalise_pair(projection, camera_matrix);
    }
    Matrix correction = identity_matrix;
    // Role 2 and a deferred projection with its own camera multiply use a camera that may differ
    // from the view's matrix. The other cases keep the identity as correction.
    if (camera != 0 && (role == 2 || (role == deferred_role && commands == 2))) {
        correction = view_correction(rdram, camera_matrix, view, role == deferred_role);
    }

    const std::uint32_t p = store_matrix(rdram, projection);
    // Each store is tried only if the one before it succeeded, so a single test of k covers all
    // three.
    const std::uint32_t c = p != 0 ? store_matrix(rdram, camera_matrix) : 0;
    const std::uint32_t k = c != 0 ? store_matrix(rdram, correction) : 0;
    if (k == 0) {
        return; // The arena is full: the game's commands stay.
    }
    std::uint32_t id = 0;
    // Without a camera the block uses group 0 and the word for a cut, so the projection is not
    // interpolated.
    std::uint32_t parameters = cut_projection;
    if (camera != 0) {
        // The role is part of the key: several projections of one camera in the same task each
        // keep an identity of their own.
        id = identity(camera, 0, role, 1);
        if (id == 0) {
            return; // The identity table is full: the game's commands stay.
        }
        parameters = s.active->view_cuts[view] == 0 ? interpolated_projection : cut_projection;
    }
    const Command block[] = {gbi::enable_extended,
                             {gbi::view_matrix_float, k},
                             {gbi::matrix_group, id},
                             {parameters, 0},
                             {gbi::matrix_float, 7},
                             {0, p},
                             {gbi::matrix_float, 5},
                             {0, c},
                             {gbi::end, 0}};
    static_assert(sizeof(block) == 72);
    const std::uint32_t address = write_block(rdram, block);
    if (address == 0) {
        return;
    }
    write(rdram, command, {gbi::call, address});
    if (commands == 2) {
        // The block has already applied the camera matrix. Left in place, the game's multiply
        // would apply it a second time, so its slot becomes an empty command.
        write(rdram, command + 8, {0, 0});
    }
}

} // namespace

} // namespace jorvo::render::tags

extern "C" void jorvo_render_camera(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t view) {
    guarded([&] { jorvo::render::tags::render_camera(rdram, camera, view); });
}

extern "C" void jorvo_prepare_visibility(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t view) {
    guarded([&] { jorvo::render::tags::prepare_visibility(rdram, camera, view); });
}

extern "C" void jorvo_tag_projection(std::uint8_t* rdram, std::uint32_t command, std::uint32_t role) {
    guarded([&] { jorvo::render::tags::tag_projection(rdram, command, role); });
}

// Remembers a projection load whose tagging has to wait until the game has written the commands
// after it.
extern "C" void jorvo_defer_projection_tag(std::uint32_t command) { state().deferred_projection = command; }

extern "C" void jorvo_finish_projection_tag(std::uint8_t* rdram) {
    guarded([&] {
        TagState& s = state();
        const std::uint32_t command = s.deferred_projection;
        // Cleared before tagging, so one deferred command is handled once. With none deferred the
        // address is 0, which the checks in tag_projection reject.
        s.deferred_projection = 0;
        jorvo::render::tags::tag_projection(rdram, command, jorvo::render::tags::deferred_role);
    });
}
