// The modernization section of a save state: the eight command arenas (the
// task record that owns each and the bytes of its used part, which live in
// the guest heap above the game's 8 MiB) and the renderer's live camera,
// grapple line and world flag. Identities, matrix entries and camera
// histories are not saved: a restore starts them afresh, with identities
// larger than every one handed out before.
//
// Layout (little-endian, flags as u32 0 or 1 read by their bit 0):
//   u32 schema 2, u32 arena count 8, u32 world active, u32 camera valid,
//   u32 line visible, u32 line attached, u64 attachment id, six vectors of
//   three floats (camera position and direction, line start, end, camera
//   position and direction), then per arena u32 base, u32 task, u32 used and
//   a block (u32 length = used, the bytes).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "jorvo/native_render/native_render.hpp"
#include "jorvo/state/codec.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "render_tags.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace jorvo::state {

namespace {

using namespace jorvo::render::tags;

constexpr std::uint32_t schema = 2;
// The block all eight arenas share in the guest heap.
constexpr std::uint64_t arenas_bytes = std::uint64_t{arena_count} * arena_size;

std::atomic<PromptHeapOwner> prompt_heap_query{nullptr};

// The guest heap holds exactly the arenas' block and the prompts' pool (when
// there is one), and the arenas lie one megabyte apart in that block.
void validate_state_arenas(std::uint8_t* rdram) {
    const TagState& s = jorvo::render::tags::state();
    if (s.active != nullptr) {
        throw std::runtime_error("A native rendering task is still being built");
    }
    std::vector<tolvak::state::HeapAllocation> owners{{s.arenas[0].base, arenas_bytes}};
    if (const PromptHeapOwner query = prompt_heap_query.load(); query != nullptr) {
        if (const auto [address, size] = query(); address != 0) {
            owners.push_back({address, size});
        }
    }
    std::sort(owners.begin(), owners.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    tolvak::state::validate_native_heap(rdram, owners);
    for (std::uint32_t i = 0; i < arena_count; i++) {
        const CommandArena& arena = s.arenas[i];
        if (arena.used > arena_size || arena.base != s.arenas[0].base + i * arena_size) {
            throw std::runtime_error("Invalid render command arena ownership");
        }
    }
}

void write_vector(Writer& out, const float (&v)[4]) {
    for (int i = 0; i < 3; i++) {
        out.scalar(v[i]);
    }
}

void read_vector(Reader& in, float (&v)[4]) {
    for (int i = 0; i < 3; i++) {
        v[i] = in.scalar<float>();
    }
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(v[i])) {
            throw std::runtime_error("Invalid saved camera or grapple publication");
        }
    }
}

bool flag(Reader& in) { return (in.u32() & 1u) != 0; }

} // namespace

void set_prompt_heap_owner(PromptHeapOwner query) { prompt_heap_query.store(query); }

std::vector<std::uint8_t> capture_modernization(std::uint8_t* rdram) {
    validate_state_arenas(rdram);
    const TagState& s = jorvo::render::tags::state();
    const XELU::ModernRenderState live = XELU::getModernRenderState();
    Writer out;
    out.u32(schema);
    out.u32(arena_count);
    out.scalar(live.worldActive);
    out.scalar(live.cameraState.valid);
    out.scalar(live.grappleLine.visible);
    out.scalar(live.grappleLine.attached);
    out.u64(live.grappleLine.attachmentId);
    write_vector(out, live.cameraState.position);
    write_vector(out, live.cameraState.direction);
    write_vector(out, live.grappleLine.start);
    write_vector(out, live.grappleLine.end);
    write_vector(out, live.grappleLine.cameraPosition);
    write_vector(out, live.grappleLine.cameraDirection);
    for (const CommandArena& arena : s.arenas) {
        out.u32(arena.base);
        out.u32(arena.task);
        out.u32(arena.used);
        out.blob({rdram + tolvak::guest_offset(arena.base), arena.used});
    }
    return out.bytes();
}

struct PreparedModernization::Staged {
    struct Arena {
        std::uint32_t base = 0;
        std::uint32_t task = 0;
        std::uint32_t used = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::uint8_t* rdram = nullptr;
    std::array<Arena, arena_count> arenas;
    XELU::ModernRenderState renderer;
};

PreparedModernization::PreparedModernization(std::uint8_t* rdram, std::span<const std::uint8_t> bytes)
        : staged_(std::make_unique<Staged>()) {
    validate_state_arenas(rdram);
    staged_->rdram = rdram;
    Reader in(bytes);
    const std::uint32_t saved_schema = in.u32();
    const std::uint32_t count = in.u32();
    if (saved_schema != schema || count != arena_count) {
        throw std::runtime_error("Invalid render arena state schema");
    }
    XELU::ModernRenderState& renderer = staged_->renderer;
    renderer.worldActive = flag(in);
    renderer.cameraState.valid = flag(in);
    renderer.grappleLine.visible = flag(in);
    renderer.grappleLine.attached = flag(in);
    renderer.grappleLine.attachmentId = in.u64();
    read_vector(in, renderer.cameraState.position);
    read_vector(in, renderer.cameraState.direction);
    read_vector(in, renderer.grappleLine.start);
    read_vector(in, renderer.grappleLine.end);
    read_vector(in, renderer.grappleLine.cameraPosition);
    read_vector(in, renderer.grappleLine.cameraDirection);

    const TagState& s = jorvo::render::tags::state();
    for (std::uint32_t i = 0; i < arena_count; i++) {
        Staged::Arena& arena = staged_->arenas[i];
        arena.base = in.u32();
        arena.task = in.u32();
        arena.used = in.u32();
        const std::span<const std::uint8_t> block = in.blob(arena_size);
        if (arena.base != s.arenas[i].base || arena.used != block.size() || arena.used % 8 != 0 ||
            (arena.task != 0 && !jorvo::render::tags::in_rdram(arena.task, task_record_size))) {
            throw std::runtime_error("Incompatible render command arena state");
        }
        arena.bytes.assign(block.begin(), block.end());
    }
    in.finish();
}

PreparedModernization::~PreparedModernization() = default;

void PreparedModernization::commit() {
    TagState& s = jorvo::render::tags::state();
    for (std::uint32_t i = 0; i < arena_count; i++) {
        const Staged::Arena& staged = staged_->arenas[i];
        CommandArena& arena = s.arenas[i];
        arena = CommandArena{};
        arena.task = staged.task;
        arena.base = staged.base;
        arena.used = staged.used;
        if (!staged.bytes.empty()) {
            std::memcpy(staged_->rdram + tolvak::guest_offset(staged.base), staged.bytes.data(), staged.bytes.size());
        }
    }
    s.active = nullptr;
    s.arena_full = false;
    jorvo::render::tags::clear_identities();
    jorvo::render::tags::reset_camera_history();
    s.render_frame = 0;
    XELU::restoreModernRenderState(staged_->renderer);
    jorvo::render::reset_visibility();
    s.deferred_projection = 0;
    s.sprite_owner = 0;
    s.scoped_command = 0;
    s.scoped_owner = 0;
    s.static_draw = StaticDraw{};
}

} // namespace jorvo::state
