// The input prompts' owner of a save state: the prompt pool's bytes and the
// text cache's keys, parsed and checked whole before a restore changes
// anything, installed by the commit.
//
// Owner bytes (little-endian): u32 schema 1, u32 pool address (0 without a
// pool), u32 cache entry count, blob of the pool's 0x20200 bytes as the host
// holds them (empty without a pool), then per entry u32 source, u32 source
// length, u32 adapted length, u32 slot and a blob of the source's bytes.
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "jorvo/prompts/prompts.hpp"
#include "jorvo/state/codec.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "prompt_state.hpp"

namespace jorvo::state {

namespace {

namespace ip = jorvo::input_prompts;

constexpr std::uint32_t prompt_schema = 1;
constexpr const char* not_at_boundary = "Input prompts are not at their completed frame boundary";
constexpr const char* pool_differs = "Saved prompt pool differs from this process";
constexpr const char* invalid_entry = "Invalid saved prompt cache entry";

using Cache = std::array<ip::CachedText, ip::cache_capacity>;

std::uint8_t* host(std::uint8_t* rdram, std::uint32_t address) {
    return rdram + (address - tolvak::guest_base_address);
}

// A restore's prompt state, installed by commit.
class PromptRestore final : public PreparedOwner {
public:
    PromptRestore(std::vector<std::uint8_t> pool_bytes, std::unique_ptr<Cache> cache, std::uint32_t pool,
                  std::uint32_t count)
            : pool_bytes_(std::move(pool_bytes)), cache_(std::move(cache)), pool_(pool), count_(count) {}

    void commit() override {
        if (committed_) {
            detail::owner_committed_twice();
        }
        committed_ = true;
        ip::PromptState& s = ip::state();
        if (pool_ != 0) {
            std::memcpy(host(s.rdram, pool_), pool_bytes_.data(), pool_bytes_.size());
        }
        s.cache = *cache_;
        s.cache_count = count_;
        // The labels are rebuilt at the next traversal and every restored
        // entry (generation 0) rewritten in its old slot.
        s.have_snapshot = false;
        s.replacement_count = 0;
        s.traced_pair_count = 0;
        s.reported_modal_layers = 0;
        ip::clear_overlay_prompts();
    }

private:
    std::vector<std::uint8_t> pool_bytes_;
    std::unique_ptr<Cache> cache_;
    std::uint32_t pool_;
    std::uint32_t count_;
    bool committed_ = false;
};

bool inside(std::uint64_t first, std::uint64_t end, std::uint64_t start, std::uint64_t limit) {
    return first >= start && end <= limit;
}

} // namespace

std::vector<std::uint8_t> capture_prompts(std::uint8_t* rdram) {
    const ip::PromptState& s = ip::state();
    // A fresh state belongs to no RDRAM yet and holds nothing to save.
    if ((s.rdram != nullptr && s.rdram != rdram) || s.replacement_count != 0 || ip::overlay_frame_open()) {
        throw std::runtime_error(not_at_boundary);
    }
    Writer w;
    w.u32(prompt_schema);
    w.u32(s.pool);
    w.u32(static_cast<std::uint32_t>(s.cache_count));
    if (s.pool != 0) {
        w.blob({host(rdram, s.pool), ip::pool_size});
    } else {
        w.blob({});
    }
    for (std::size_t k = 0; k < s.cache_count; ++k) {
        const ip::CachedText& entry = s.cache[k];
        w.u32(entry.source);
        w.u32(entry.source_length);
        w.u32(entry.adapted_length);
        w.u32(entry.slot);
        w.blob({reinterpret_cast<const std::uint8_t*>(entry.source_text.data()), entry.source_length});
    }
    return w.bytes();
}

std::unique_ptr<PreparedOwner> prepare_prompts(std::span<const std::uint8_t> payload) {
    const ip::PromptState& s = ip::state();
    Reader r(payload);
    if (r.u32() != prompt_schema) {
        throw std::runtime_error("Invalid prompt state schema");
    }
    const std::uint32_t pool = r.u32();
    const std::uint32_t count = r.u32();
    const std::span<const std::uint8_t> pool_bytes = r.blob(ip::pool_size);
    if (s.replacement_count != 0 || ip::overlay_frame_open() || pool != s.pool || count > ip::cache_capacity ||
        (pool == 0 && (count != 0 || !pool_bytes.empty())) || (pool != 0 && pool_bytes.size() != ip::pool_size)) {
        throw std::runtime_error(pool_differs);
    }
    std::vector<std::uint8_t> saved_pool(pool_bytes.begin(), pool_bytes.end());
    auto cache = std::make_unique<Cache>();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t source = r.u32();
        const auto source_length = r.scalar<std::uint16_t>();
        const auto adapted_length = r.scalar<std::uint16_t>();
        const std::uint32_t slot = r.u32();
        const std::span<const std::uint8_t> text = r.blob(ip::max_text);
        const std::uint64_t source_end = std::uint64_t{source} + source_length + 1; // with its NUL
        const std::uint64_t expected_slot = std::uint64_t{pool} + std::uint64_t{ip::slot_size} * (k + 1);
        const bool source_ok = inside(source, source_end, tolvak::guest_base_address, tolvak::rdram_end) ||
                               inside(source, source_end, pool, std::uint64_t{pool} + ip::pool_size);
        if (!source_ok || adapted_length > ip::max_text || text.size() != source_length || slot != expected_slot ||
            saved_pool.at((ip::slot_size * (k + 1) + adapted_length) ^ 3) != 0) {
            throw std::runtime_error(invalid_entry);
        }
        ip::CachedText& entry = (*cache)[k];
        entry.source = source;
        entry.source_length = source_length;
        entry.adapted_length = adapted_length;
        entry.slot = slot;
        std::memcpy(entry.source_text.data(), text.data(), text.size());
    }
    r.finish();
    return std::make_unique<PromptRestore>(std::move(saved_pool), std::move(cache), pool, count);
}

} // namespace jorvo::state
