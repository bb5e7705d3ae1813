/*
 * Checks that framebuffer snapshots of guest memory are stored, looked up and read back byte for
 * byte, and that bad calls fail cleanly. Guest supplies memory with a predictable pattern,
 * guestBytes gives the guest-order bytes a read should return, and the tests compare these with
 * what FramebufferStorage hands out. Reads combine stores with an id up to the requested one, and
 * at each address the last such store made wins. Output buffers are prefilled with 0xEE so that a
 * refused read can be shown to have written nothing.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "xelu/framebuffer/framebuffer_storage.hpp"

namespace {

using XELU::FramebufferStorage;
using XELU::WordSwappedMemory;

// 1 KiB of guest memory at guest address 0 whose guest byte k is `fill`(k),
// kept word-swapped as RDRAM is.
struct Guest {
    std::vector<uint8_t> host = std::vector<uint8_t>(1024);

    explicit Guest(uint8_t seed) { set(0, 1024, seed); }
    // Fills the half-open range [start, end). Index k ^ 3 mirrors a byte within its 4-byte word,
    // so guest byte 5 sits at host[6]. The value k * 7 + seed wraps at 256, and two guests with
    // different seeds differ at each address, which lets a comparison tell which store a byte came
    // from.
    void set(uint32_t start, uint32_t end, uint8_t seed) {
        for (uint32_t k = start; k < end; k++) {
            host[k ^ 3] = uint8_t(k * 7 + seed);
        }
    }
    uint8_t guest(uint32_t k) const { return host[k ^ 3]; }
    WordSwappedMemory view() const { return WordSwappedMemory(host.data(), host.size()); }
};

// Expected data is taken byte by byte through guest(), independently of the word-swapped view that
// the storage reads from.
std::vector<uint8_t> guestBytes(const Guest& g, uint32_t start, uint32_t end) {
    std::vector<uint8_t> out;
    for (uint32_t k = start; k < end; k++) {
        out.push_back(g.guest(k));
    }
    return out;
}

TEST(FramebufferStorage, ReadsTheNewestStoreUpToTheSnapshotId) {
    const Guest first(1), second(2);
    FramebufferStorage storage;
    storage.store(1, 100, first.view(), 100);
    storage.store(3, 100, second.view(), 100);

    std::vector<uint8_t> out(100, 0xEE);
    // Id 2 was never stored, so the read falls back to id 1. Id 0 is older than both stores and
    // must fail without touching the buffer.
    EXPECT_TRUE(storage.read(2, 100, out.data(), 100));
    EXPECT_EQ(out, guestBytes(first, 100, 200));
    EXPECT_TRUE(storage.read(3, 100, out.data(), 100));
    EXPECT_EQ(out, guestBytes(second, 100, 200));
    std::vector<uint8_t> untouched(100, 0xEE);
    EXPECT_FALSE(storage.read(0, 100, untouched.data(), 100));
    EXPECT_EQ(untouched, std::vector<uint8_t>(100, 0xEE));

    ASSERT_TRUE(storage.get(2, 100).has_value());
    EXPECT_EQ(storage.get(2, 100)->id, 1u);
    EXPECT_EQ(storage.get(9, 100)->id, 3u);
    EXPECT_FALSE(storage.get(0, 100).has_value());
    // Unlike read(), get() needs the exact start address of a store: 101 lies inside [100, 200)
    // but gives no handle.
    EXPECT_FALSE(storage.get(3, 101).has_value());
    // The stored copy is already in guest order, so it compares directly with guestBytes and needs
    // no further swapping.
    const WordSwappedMemory::Bytes bytes = storage.getNativeBytes(*storage.get(3, 100));
    EXPECT_EQ(std::vector<uint8_t>(bytes.data, bytes.data + bytes.size), guestBytes(second, 100, 200));
}

TEST(FramebufferStorage, OverlappingStoresSplitARead) {
    const Guest a(10), b(20), c(30);
    struct Case {
        const char* label;
        uint32_t start, end;
        bool found;
        // Expected source of each byte: 'a', 'b' or 'c' over sub-ranges.
        std::vector<std::tuple<uint32_t, uint32_t, const Guest*>> pieces;
    };
    FramebufferStorage storage;
    storage.store(1, 100, a.view(), 100); // [100, 200)
    // Both stores carry id 1, so the id cannot decide who wins on [150, 200); the order of the
    // calls does.
    storage.store(1, 150, b.view(), 100); // [150, 250), later: wins from 150 on
    storage.store(1, 120, c.view(), 0);   // empty: ignored by readers
    const Case cases[] = {
        {"later store wins from its start", 100, 250, true, {{100, 150, &a}, {150, 250, &b}}},
        {"inside the first only", 110, 140, true, {{110, 140, &a}}},
        {"range past the stores", 100, 300, false, {}},
        {"gap before the stores", 90, 120, false, {}},
    };
    for (const Case& tc : cases) {
        std::vector<uint8_t> out(tc.end - tc.start, 0xEE);
        EXPECT_EQ(storage.read(1, tc.start, out.data(), tc.end - tc.start), tc.found) << tc.label;
        if (!tc.found) {
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << tc.label;
            continue;
        }
        std::vector<uint8_t> expected;
        for (const auto& [s, e, g] : tc.pieces) {
            const std::vector<uint8_t> part = guestBytes(*g, s, e);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(out, expected) << tc.label;
    }

    // A newer store that begins later than an older, longer one cuts it in three.
    FramebufferStorage nested;
    nested.store(1, 100, a.view(), 200); // [100, 300)
    nested.store(2, 150, b.view(), 50);  // [150, 200)
    std::vector<uint8_t> out(200);
    ASSERT_TRUE(nested.read(2, 100, out.data(), 200));
    std::vector<uint8_t> expected = guestBytes(a, 100, 150);
    for (const auto& part : {guestBytes(b, 150, 200), guestBytes(a, 200, 300)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(out, expected);
    // The same range read at id 1 ignores the newer store, so the older bytes under [150, 200)
    // must still exist in the storage.
    ASSERT_TRUE(nested.read(1, 100, out.data(), 200));
    EXPECT_EQ(out, guestBytes(a, 100, 300));
}

// Differential check against a per-byte model: each byte comes from the
// newest store with an id up to the snapshot id that covers it.
TEST(FramebufferStorage, MatchesAPerByteModelOfRandomStores) {
    // A fixed seed makes the sequence repeat on each run, so the round and query numbers in a
    // failure message lead back to the same data.
    std::mt19937 random(1234);
    for (int round = 0; round < 40; round++) {
        std::vector<Guest> frames;
        for (int i = 0; i < 8; i++) {
            frames.emplace_back(uint8_t(random()));
        }
        FramebufferStorage storage;
        struct Store {
            uint32_t id, start, end;
            const Guest* source;
        };
        std::vector<Store> stores;
        for (int i = 0; i < 8; i++) {
            const uint32_t start = random() % 512;
            // The largest end is 511 + 199 = 710, inside the 1024 bytes of a Guest. The length can
            // also be 0, which mixes in empty stores.
            const uint32_t end = start + random() % 200;
            // Ids are drawn at random and may go down from one store to the next, so reads are
            // also tested when call order and id order disagree.
            const uint32_t id = random() % 4;
            storage.store(id, start, frames[i].view(), end - start);
            // The pointer into frames stays valid because the vector is filled before this loop
            // and does not grow afterwards.
            stores.push_back({id, start, end, &frames[i]});
        }
        for (int q = 0; q < 30; q++) {
            const uint32_t id = random() % 5;
            const uint32_t start = random() % 600;
            // At least one byte is asked for, since an empty read succeeds even where nothing is
            // stored.
            const uint32_t size = 1 + random() % 120;
            std::vector<uint8_t> expected(size);
            bool complete = true;
            for (uint32_t k = 0; k < size; k++) {
                const Store* newest = nullptr;
                for (const Store& s : stores) {
                    if (s.id <= id && start + k >= s.start && start + k < s.end) {
                        // No break here: the last match in call order wins, whatever its id. With
                        // id 3 stored first and id 1 later over the same byte, a read at id 3
                        // returns the bytes of id 1.
                        newest = &s;
                    }
                }
                if (newest == nullptr) {
                    complete = false;
                    break;
                }
                expected[k] = newest->source->guest(start + k);
            }
            std::vector<uint8_t> out(size, 0xEE);
            ASSERT_EQ(storage.read(id, start, out.data(), size), complete) << "round " << round << " query " << q;
            if (complete) {
                ASSERT_EQ(out, expected) << "round " << round << " query " << q;
            } else {
                ASSERT_EQ(out, std::vector<uint8_t>(size, 0xEE));
            }
        }
    }
}

TEST(FramebufferStorage, GrowsByHalfAndReusesItsBytesAfterReset) {
    const Guest g(5);
    FramebufferStorage storage;
    storage.store(0, 0, g.view(), 100);
    EXPECT_EQ(storage.usedBytes, 100u);
    // Growth takes the needed total plus half: 100 + 50 = 150.
    EXPECT_EQ(storage.bytes.size(), 150u);
    storage.store(0, 100, g.view(), 40); // fits in what is there
    EXPECT_EQ(storage.bytes.size(), 150u);
    storage.store(1, 200, g.view(), 60); // 200 needed: grows to 300
    EXPECT_EQ(storage.bytes.size(), 300u);
    EXPECT_EQ(storage.handles.size(), 3u);
    // Bytes are packed in call order, so the third store begins where the first two end, 100 + 40
    // = 140, whatever its guest address.
    EXPECT_EQ(storage.handles[2].offset, 140u);

    const uint8_t* before = storage.bytes.data();
    storage.reset();
    EXPECT_EQ(storage.usedBytes, 0u);
    EXPECT_TRUE(storage.handles.empty());
    EXPECT_EQ(storage.bytes.size(), 300u);
    uint8_t out[8];
    EXPECT_FALSE(storage.read(1, 200, out, 8));
    EXPECT_FALSE(storage.get(1, 200).has_value());
    EXPECT_TRUE(storage.read(1, 200, out, 0)); // an empty range always succeeds

    storage.store(0, 0, g.view(), 300); // a steady frame stores without allocating
    EXPECT_EQ(storage.bytes.data(), before);
    EXPECT_EQ(storage.bytes.size(), 300u);
}

TEST(FramebufferStorage, FailuresLeaveTheStorageAsItWas) {
    const Guest g(5);
    FramebufferStorage storage;
    storage.store(0, 0, g.view(), 16);
    // Runs a call that must throw, then checks that the one good store is still the only content.
    // A failed store must therefore add neither bytes nor a handle.
    auto expectThrow = [&](auto call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(storage.usedBytes, 16u);
        EXPECT_EQ(storage.handles.size(), 1u);
    };
    // 1020 + 8 = 1028 runs past the 1024 guest bytes.
    expectThrow([&] { storage.store(1, 1020, g.view(), 8); }, "Guest memory byte range outside its allocation");
    // A size of 0 does not excuse an address that is itself outside the memory.
    expectThrow([&] { storage.store(1, 2000, g.view(), 0); }, "Guest memory address outside its allocation");
    uint8_t out[512];
    // 0xFFFFFF00 + 512 does not fit in 32 bits, so the end of the range would wrap round to 0x100.
    expectThrow([&] { storage.read(0, 0xFFFFFF00u, out, 512); }, "Framebuffer snapshot restore destination is invalid");
    expectThrow([&] { storage.read(0, 0, nullptr, 4); }, "Framebuffer snapshot restore destination is invalid");

    // A handle that points past the active bytes is refused by readers.
    FramebufferStorage broken = storage;
    // The handle ends at 16 + 32 = 48 while 16 bytes are in use. It goes into a copy, so the
    // original storage keeps its single handle.
    broken.handles.push_back({2, 64, 16, 32});
    EXPECT_THROW(broken.read(2, 64, out, 4), std::out_of_range);
    EXPECT_THROW(broken.getNativeBytes(broken.handles.back()), std::out_of_range);
    // EXPECT_THROW checks just the exception type, so the call is repeated to compare the message.
    try {
        broken.getNativeBytes(broken.handles.back());
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Framebuffer snapshot handle outside active storage");
    }
}

TEST(FramebufferStorage, RefusesToGrowPast32BitOffsets) {
    // A 4 GiB guest view that is never touched past its first page: the
    // overflow is detected before anything is copied.
    const uint64_t size = uint64_t(1) << 32;
    // MAP_NORESERVE with a private anonymous mapping takes address space without committing 4 GiB
    // of memory.
    void* reserved = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    {
        const WordSwappedMemory memory(static_cast<const uint8_t*>(reserved), size);
        FramebufferStorage storage;
        storage.store(0, 0, memory, 8);
        try {
            // The range fits in the 4 GiB view, so only the total can be refused: 8 +
            // 4,294,967,291 = 4,294,967,299, four above the 32-bit maximum.
            storage.store(0, 0, memory, UINT32_MAX - 4);
            ADD_FAILURE() << "accepted a total above 4,294,967,295 bytes";
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), "Framebuffer snapshot storage exceeds its address range");
        }
        EXPECT_EQ(storage.usedBytes, 8u);
        EXPECT_EQ(storage.handles.size(), 1u);
        EXPECT_EQ(storage.bytes.size(), 12u);
    }
    munmap(reserved, size);
}

} // namespace
