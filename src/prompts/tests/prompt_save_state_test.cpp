// The input prompts' save-state owner on a fixture RDRAM with the real guest
// heap: the owner's bytes against a little-endian layout written out here,
// a restore that brings back the pool and the cache keys, and every refusal
// of capture and prepare, which leave the running state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "prompt_state.hpp"

namespace jorvo::input_prompts {
namespace {

constexpr std::uint32_t HeapStart = 0x81000000u;
// Source texts lie in the game's ordinary 8 MB, apart from the pool, which comes from the heap at
// 0x81000000.
constexpr std::uint32_t Texts = 0x80200000u;

std::uint8_t* fixture_rdram() {
    static tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    return memory.rdram();
}

// Owner bytes spelled out: little-endian words and length-prefixed blobs.
struct Bytes {
    std::vector<std::uint8_t> b;
    // Writes the lowest byte first whatever the host's order: 0x80200000 becomes 00 00 20 80. It
    // returns itself so that a payload can be written as one chain.
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    // The length word comes before the data and there is no terminator, so an empty blob is four
    // zero bytes.
    Bytes& blob(const std::vector<std::uint8_t>& data) {
        u32(static_cast<std::uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    Bytes& blob(const std::string& text) { return blob(std::vector<std::uint8_t>(text.begin(), text.end())); }
};

// The prompt state is global, so each test starts with a new heap and pool. Tests set its fields
// directly to reach situations that would otherwise need a whole game frame.
class PromptSaveState : public ::testing::Test {
protected:
    void SetUp() override {
        rdram = fixture_rdram();
        ASSERT_NE(rdram, nullptr);
        std::memset(rdram, 0, tolvak::rdram_size);
        tolvak::init_heap(rdram, HeapStart);
        // The reset allocates the pool, so the heap has to be set up first. The address is kept
        // because a payload must name the pool of the running process.
        jorvo_reset_input_prompts(rdram, &ctx);
        pool = state().pool;
        ASSERT_NE(pool, 0u);
    }
    void TearDown() override {
        // Some tests leave a made-up replacement count or an open frame behind. Both would make
        // capture and prepare refuse in whichever test runs next.
        state().replacement_count = 0;
        if (overlay_frame_open()) {
            jorvo_finish_input_prompt_frame(rdram, &ctx);
        }
    }

    void guest_text(std::uint32_t at, const std::string& text) {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(i),
                             i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        }
    }
    // Cache entry k: the game string at `source` and its rewrite in slot k + 1.
    void cache(std::size_t k, std::uint32_t source, const std::string& text, const std::string& adapted) {
        guest_text(source, text);
        // Slot 0 is the empty string used for blanked icons, so entry k owns slot k + 1: entry 0
        // is at pool + 512 and entry 1 at pool + 1024.
        const std::uint32_t slot = pool + slot_size * static_cast<std::uint32_t>(k + 1);
        guest_text(slot, adapted);
        CachedText& entry = state().cache[k];
        entry.source = source;
        // The current generation marks the rewrite as made with the present labels; a restore sets
        // this to 0 instead.
        entry.generation = state().labels_generation;
        entry.source_length = static_cast<std::uint16_t>(text.size());
        entry.adapted_length = static_cast<std::uint16_t>(adapted.size());
        entry.slot = slot;
        std::memcpy(entry.source_text.data(), text.data(), text.size());
        // Taking the maximum lets a test rewrite a low entry without shortening the cache.
        state().cache_count = std::max<std::uint64_t>(state().cache_count, k + 1);
    }
    // The pool as the host holds it.
    std::vector<std::uint8_t> pool_bytes() const {
        // A guest address becomes a host one by taking off the guest base and adding the host
        // pointer.
        const std::uint8_t* at = rdram + (pool - tolvak::guest_base_address);
        return {at, at + pool_size};
    }
    // A payload of the pool as it is and entries given as words.
    struct Entry {
        // The lengths are full 32-bit words, though the cache keeps 16 bits, so that a payload can
        // carry values such as 0x10000 that the reader has to refuse.
        std::uint32_t source, source_length, adapted_length, slot;
        std::string text;
    };
    // Lays out schema 1, the pool address, the entry count, the pool as a blob and then the
    // entries. The pool is read when this is called, so changes to it must come before. A given
    // count word replaces the true count, which is how the 257-entry case claims entries it
    // doesn't carry.
    Bytes payload(const std::vector<Entry>& entries, std::uint32_t count_word = ~0u) const {
        Bytes out;
        out.u32(1).u32(pool).u32(count_word == ~0u ? static_cast<std::uint32_t>(entries.size()) : count_word);
        out.blob(pool_bytes());
        for (const Entry& e : entries) {
            out.u32(e.source).u32(e.source_length).u32(e.adapted_length).u32(e.slot).blob(e.text);
        }
        return out;
    }
    // Turns the outcome into a string for comparison. An accepted restore is dropped without a
    // commit, so this also serves to check that prepare alone changes nothing.
    std::string refusal(const std::vector<std::uint8_t>& bytes) const {
        try {
            jorvo::state::prepare_prompts(bytes);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "accepted";
    }

    std::uint8_t* rdram = nullptr;
    std::uint32_t pool = 0;
    tolvak_context ctx{};
};

TEST_F(PromptSaveState, WithoutAPoolTheOwnerHoldsSixteenBytesThatOnlyAStateWithoutAPoolTakes) {
    reset_prompt_state(rdram); // a fresh state: no pool
    const std::vector<std::uint8_t> bytes = jorvo::state::capture_prompts(rdram);
    // The four words are the schema, no pool, no entries and an empty pool blob.
    EXPECT_EQ(bytes, Bytes{}.u32(1).u32(0).u32(0).u32(0).b);
    const auto restore = jorvo::state::prepare_prompts(bytes);
    restore->commit();
    EXPECT_EQ(state().pool, 0u);
    // Once the process has a pool, the same sixteen bytes no longer match it and are refused.
    ASSERT_TRUE(ensure_pool(rdram));
    EXPECT_EQ(refusal(bytes), "Saved prompt pool differs from this process");
}

TEST_F(PromptSaveState, ARestoreBringsBackThePoolAndTheCacheKeysForRewriting) {
    cache(0, Texts, "Press A to jump", "Press Space to jump");
    // A rewritten text used again as a source.
    cache(1, pool + slot_size, "Press Space to jump", "Press Space to jump");
    // Entry 1 has the first entry's slot as its source, so a source may lie in the pool as well as
    // in the game's own memory.
    const std::vector<std::uint8_t> saved_pool = pool_bytes();
    const std::vector<std::uint8_t> bytes = jorvo::state::capture_prompts(rdram);
    EXPECT_EQ(bytes, payload({{Texts, 15, 19, pool + 512, "Press A to jump"},
                              {pool + 512, 19, 19, pool + 1024, "Press Space to jump"}})
                         .b);

    // The game goes on: the pool and cache change, a frame publishes glyphs.
    guest_text(pool + 512, "Press Q to jump");
    cache(2, Texts + 64, "Hold Z", "Hold Shift");
    // The snapshot flag and the published glyph stand for what the running game has built up since
    // the capture; the commit has to clear both.
    state().have_snapshot = true;
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    building_overlay().count = 1;
    building_overlay().prompts[0].node = 0x80300000u;
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    ASSERT_EQ(published_overlay().count, 1u);

    // Prepare only checks and holds the data, and commit writes it. The count is still 3 in
    // between, which shows where the change happens.
    const auto restore = jorvo::state::prepare_prompts(bytes);
    EXPECT_EQ(state().cache_count, 3u) << "prepare changes nothing";
    restore->commit();
    EXPECT_EQ(pool_bytes(), saved_pool);
    EXPECT_EQ(state().cache_count, 2u);
    const CachedText& first = state().cache[0];
    EXPECT_EQ(first.source, Texts);
    EXPECT_EQ(first.source_length, 15u);
    EXPECT_EQ(first.adapted_length, 19u);
    EXPECT_EQ(first.slot, pool + 512);
    EXPECT_EQ(std::string(first.source_text.data(), 15), "Press A to jump");
    // Generation 0 marks the text as out of date, so a restored rewrite isn't shown with the key
    // names of the time it was saved.
    EXPECT_EQ(first.generation, 0u) << "rewritten at its next use";
    // The entry added after the capture is wiped, not merely left beyond the count.
    EXPECT_EQ(state().cache[2].source, 0u);
    EXPECT_FALSE(state().have_snapshot);
    EXPECT_EQ(published_overlay().count, 0u) << "the overlay starts empty";
}

TEST_F(PromptSaveState, AFullCacheAndTheLastByteOfASlotAreHeldToTheirLimits) {
    // The sources are 16 bytes apart, enough for a short text such as t10 and its NUL, so no
    // source overwrites its neighbour.
    for (std::size_t k = 0; k < cache_capacity; ++k) {
        cache(k, Texts + 16 * static_cast<std::uint32_t>(k), "t" + std::to_string(k), "r");
    }
    EXPECT_NO_THROW(jorvo::state::prepare_prompts(jorvo::state::capture_prompts(rdram)));

    // A rewrite of 511 bytes: its NUL is the slot's last byte.
    state().cache_count = 1;
    cache(0, Texts, "x", std::string(511, 'y'));
    const Bytes full = payload({{Texts, 1, 511, pool + 512, "x"}});
    EXPECT_EQ(refusal(full.b), "accepted");
    // Offset 511 is the last byte of the 512-byte slot. Without its NUL the rewrite would run on
    // into the next slot, so the same entry is now refused.
    tolvak::write_u8(rdram, pool + 512 + 511, 'y');
    EXPECT_EQ(refusal(payload({{Texts, 1, 511, pool + 512, "x"}}).b), "Invalid saved prompt cache entry");
}

TEST_F(PromptSaveState, PrepareRefusesWhatThisProcessCannotTakeAndChangesNothing) {
    cache(0, Texts, "Press A", "Press E");
    const Entry good{Texts, 7, 7, pool + 512, "Press A"};
    // Changes one field of a copy of the good entry, so each refusal has a single cause.
    auto with = [&](auto change) {
        Entry e = good;
        change(e);
        return payload({e}).b;
    };
    auto cut = [](std::vector<std::uint8_t> b, std::size_t size) {
        b.resize(size);
        return b;
    };
    // The blob really carries pool_size + 1 bytes, so it is refused for its size and not for being
    // cut short.
    std::vector<std::uint8_t> oversized_pool = Bytes{}.u32(1).u32(pool).u32(0).u32(pool_size + 1).b;
    oversized_pool.resize(oversized_pool.size() + pool_size + 1);
    std::vector<std::uint8_t> trailing = payload({good}).b;
    trailing.push_back(0);
    Bytes other_pool;
    other_pool.u32(1).u32(pool + 0x1000).u32(0).blob(pool_bytes());
    Bytes no_pool_bytes;
    no_pool_bytes.u32(1).u32(pool).u32(0).u32(0);
    // Each row expects an exact message, which also pins the check that catches it. The source at
    // 0x807FFFFC starts inside the game's memory, but its 7 bytes run past 0x80800000. An adapted
    // length of 5 points at the space in "Press E" where a NUL is required. The entry cut after 6
    // bytes has a whole source word and half of the next.
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "Truncated save-state section"},
        {"schema 2", Bytes{}.u32(2).u32(0).u32(0).u32(0).b, "Invalid prompt state schema"},
        {"no pool blob length", Bytes{}.u32(1).u32(pool).u32(0).b, "Truncated save-state section"},
        {"pool blob above its size", oversized_pool, "Invalid state owner extent"},
        {"pool blob past the end", cut(payload({}).b, 1000), "Invalid state owner extent"},
        {"pool at another address", other_pool.b, "Saved prompt pool differs from this process"},
        {"pool without its bytes", no_pool_bytes.b, "Saved prompt pool differs from this process"},
        {"257 entries", payload({}, 257).b, "Saved prompt pool differs from this process"},
        {"entry cut short", cut(payload({good}).b, payload({}).b.size() + 6), "Truncated save-state section"},
        {"source length 0x10000", with([](Entry& e) { e.source_length = 0x10000; }),
         "Save-state integer or boolean is outside its field range"},
        {"adapted length 0x10000", with([](Entry& e) { e.adapted_length = 0x10000; }),
         "Save-state integer or boolean is outside its field range"},
        {"source text of 512", with([](Entry& e) { e.text.assign(512, 'a'), e.source_length = 512; }),
         "Invalid state owner extent"},
        {"source past the game's memory", with([](Entry& e) { e.source = 0x807FFFFCu; }),
         "Invalid saved prompt cache entry"},
        {"source below RDRAM", with([](Entry& e) { e.source = 0x7FFFFFF0u; }), "Invalid saved prompt cache entry"},
        {"adapted length 512", with([](Entry& e) { e.adapted_length = 512; }), "Invalid saved prompt cache entry"},
        {"text shorter than its length", with([](Entry& e) { e.text = "Press"; }), "Invalid saved prompt cache entry"},
        {"another slot", with([&](Entry& e) { e.slot = pool + 1024; }), "Invalid saved prompt cache entry"},
        {"no NUL after the rewrite", with([](Entry& e) { e.adapted_length = 5; }), "Invalid saved prompt cache entry"},
        {"trailing byte", trailing, "Trailing save-state section data"},
    };
    const std::vector<std::uint8_t> before = pool_bytes();
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.bytes), c.message) << c.label;
    }
    // The unchanged entry is accepted, so the refusals above come from the changed fields and not
    // from the payload as such.
    EXPECT_EQ(refusal(payload({good}).b), "accepted");
    EXPECT_EQ(pool_bytes(), before);
    EXPECT_EQ(state().cache_count, 1u);
    // A generation still equal to the current one shows that no refused or dropped restore touched
    // the live cache.
    EXPECT_EQ(state().cache[0].generation, state().labels_generation);

    // Inside a traversal or an open frame.
    state().replacement_count = 1;
    // Valid bytes are refused too while node edits are outstanding or a frame is open, since a
    // commit would replace the pool those nodes point into.
    EXPECT_EQ(refusal(payload({good}).b), "Saved prompt pool differs from this process");
    state().replacement_count = 0;
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(refusal(payload({good}).b), "Saved prompt pool differs from this process");
}

TEST_F(PromptSaveState, CaptureWaitsForACompletedFrame) {
    auto capture_refusal = [&](std::uint8_t* base) -> std::string {
        try {
            jorvo::state::capture_prompts(base);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "captured";
    };
    state().replacement_count = 1;
    EXPECT_EQ(capture_refusal(rdram), "Input prompts are not at their completed frame boundary");
    state().replacement_count = 0;
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(capture_refusal(rdram), "Input prompts are not at their completed frame boundary");
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    // A different base pointer is refused before any pool bytes are read from it; sixteen bytes
    // could not hold them.
    std::uint8_t other[16]{};
    EXPECT_EQ(capture_refusal(other), "Input prompts are not at their completed frame boundary");
    // After the refusals the same state can be captured, so a failed attempt leaves nothing to
    // clean up.
    EXPECT_EQ(capture_refusal(rdram), "captured");
}

} // namespace
} // namespace jorvo::input_prompts
