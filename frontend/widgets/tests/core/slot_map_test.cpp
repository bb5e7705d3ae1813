// The handle table under contexts and resources: key layout, stale keys,
// the rule for using freed indices again, retired slots, stable addresses
// across pages, and the reset.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "slot_map.hpp"

namespace tolvakui::detail {
namespace {

TEST(SlotMap, KeysCarryIndexAndVersionAndIgnoreTheTag) {
    SlotMap<int> map;
    const std::uint32_t first = map.emplace(10);
    const std::uint32_t second = map.emplace(20);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(*map.find(slot_key_with_tag(second, 1)), 20);
    EXPECT_EQ(slot_key_tag(slot_key_with_tag(second, 1)), 1u);
    EXPECT_EQ(slot_key_index(slot_key_with_tag(second, 1)), 1u);
    EXPECT_EQ(map.find(2), nullptr);
    EXPECT_EQ(map.find(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

// A model of the rule written from its statement: freed indices wait in
// order and the oldest is taken only while more than 64 wait; otherwise a
// new index is used. Every key handed out earlier for a freed slot fails.
TEST(SlotMap, FollowsTheReuseRuleAndNeverResolvesAStaleKey) {
    SlotMap<std::uint32_t> map;
    std::deque<std::uint32_t> waiting;
    std::map<std::uint32_t, std::uint32_t> versions; // index -> current version
    std::uint32_t next_index = 0;
    std::map<std::uint32_t, std::uint32_t> live; // key -> value
    std::set<std::uint32_t> dead;
    std::mt19937 random(7);
    for (std::uint32_t step = 0; step < 20000; step++) {
        if (live.empty() || random() % 100 < 55) {
            std::uint32_t index;
            if (waiting.size() > 64) {
                index = waiting.front();
                waiting.pop_front();
            } else {
                index = next_index++;
            }
            const std::uint32_t expected = index | (versions[index] << 20);
            const std::uint32_t key = map.emplace(step);
            ASSERT_EQ(key, expected) << "step " << step;
            live[key] = step;
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            const std::uint32_t key = it->first;
            ASSERT_TRUE(map.erase(key));
            ASSERT_FALSE(map.erase(key));
            dead.insert(key);
            live.erase(it);
            versions[slot_key_index(key)]++;
            waiting.push_back(slot_key_index(key));
        }
    }
    for (const auto& [key, value] : live) {
        ASSERT_NE(map.find(key), nullptr);
        EXPECT_EQ(*map.find(key), value);
    }
    for (std::uint32_t key : dead) {
        EXPECT_EQ(map.find(key), nullptr) << key;
    }
    EXPECT_EQ(map.size(), live.size());
}

TEST(SlotMap, ASlotWhoseVersionWouldWrapIsRetired) {
    SlotMap<int> map;
    std::uint32_t key = map.emplace(0);
    const std::uint32_t first_key = key;
    std::deque<std::uint32_t> live;
    for (std::uint32_t version = 1; version < 1024; version++) {
        while (live.size() < 65) {
            live.push_back(map.emplace(1));
        }
        // Index 0 is freed with 65 more behind it, so it comes back once
        // the indices waiting ahead of it are taken.
        map.erase(key);
        for (int i = 0; i < 65; i++) {
            map.erase(live.front());
            live.pop_front();
        }
        while (true) {
            const std::uint32_t k = map.emplace(2);
            if (slot_key_index(k) == 0) {
                key = k;
                break;
            }
            live.push_back(k);
        }
        ASSERT_EQ(slot_key_version(key), version);
    }
    // Version 1023 is the last: after this free the slot is never used
    // again, so the key of version 0 cannot come back.
    map.erase(key);
    for (int i = 0; i < 5000; i++) {
        ASSERT_NE(slot_key_index(map.emplace(4)), 0u);
    }
    EXPECT_EQ(map.find(first_key), nullptr);
}

TEST(SlotMap, ValuesKeepTheirAddressAcrossPages) {
    SlotMap<std::vector<int>> map;
    std::vector<std::pair<std::uint32_t, const std::vector<int>*>> seen;
    for (int i = 0; i < 3 * 4096 + 5; i++) {
        const std::uint32_t key = map.emplace(std::vector<int>{i});
        seen.emplace_back(key, map.find(key));
    }
    for (std::size_t i = 0; i < seen.size(); i++) {
        ASSERT_EQ(map.find(seen[i].first), seen[i].second);
        ASSERT_EQ(seen[i].second->front(), static_cast<int>(i));
    }
}

TEST(SlotMap, ClearDestroysInSlotOrderAndForgetsEverything) {
    std::vector<int> destroyed;
    struct Noisy {
        // Constructed in place by emplace (clang 14 has no parenthesised
        // aggregate initialisation).
        Noisy(int value, std::vector<int>* log) : value(value), log(log) {}
        ~Noisy() { log->push_back(value); }
        int value;
        std::vector<int>* log;
    };
    SlotMap<Noisy> map;
    std::vector<std::uint32_t> keys;
    for (int i = 0; i < 70; i++) {
        keys.push_back(map.emplace(i, &destroyed));
    }
    for (int i = 0; i < 67; i++) {
        map.erase(keys[i]);
    }
    destroyed.clear();
    map.emplace(100, &destroyed); // takes index 0 again, version 1
    map.clear();
    EXPECT_EQ(destroyed, (std::vector<int>{100, 67, 68, 69}));
    EXPECT_EQ(map.size(), 0u);
    for (std::uint32_t key : keys) {
        EXPECT_EQ(map.find(key), nullptr);
    }
    EXPECT_EQ(map.emplace(5, &destroyed), 0u);
}

TEST(SlotMap, ForEachVisitsLiveSlotsInIndexOrder) {
    SlotMap<int> map;
    std::vector<std::uint32_t> keys;
    for (int i = 0; i < 6; i++) {
        keys.push_back(map.emplace(i));
    }
    map.erase(keys[1]);
    map.erase(keys[4]);
    std::vector<std::pair<std::uint32_t, int>> visited;
    map.for_each([&](std::uint32_t key, int& value) { visited.emplace_back(key, value); });
    EXPECT_EQ(visited, (std::vector<std::pair<std::uint32_t, int>>{{0, 0}, {2, 2}, {3, 3}, {5, 5}}));
}

} // namespace
} // namespace tolvakui::detail
