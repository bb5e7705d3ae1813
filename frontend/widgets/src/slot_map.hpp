// Handle tables with 32-bit keys: bits 0-19 the slot index, bits 20-29 the
// slot's version, bits 30-31 a tag the table ignores. A key resolves only
// while its slot is live and has the key's version; freeing a slot bumps
// its version, so every key handed out for it before fails from then on. A
// slot whose version would wrap around is retired, never to be used again.
//
// Values live in pages of 4096 slots and never move while live. A freed
// index waits in a queue and is used again, oldest first, only while more
// than 64 freed indices are waiting. Index 0xFFFFF is never used, so the
// all-ones key names no slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvakui::detail {

inline constexpr std::uint32_t slot_index_bits = 20;
inline constexpr std::uint32_t slot_version_bits = 10;
inline constexpr std::uint32_t slot_index_mask = (1u << slot_index_bits) - 1;
inline constexpr std::uint32_t slot_version_mask = (1u << slot_version_bits) - 1;
inline constexpr std::uint32_t slot_tag_shift = slot_index_bits + slot_version_bits;
inline constexpr std::uint32_t slot_page_size = 4096;
inline constexpr std::size_t slot_reuse_threshold = 64;

constexpr std::uint32_t slot_key_index(std::uint32_t key) { return key & slot_index_mask; }
constexpr std::uint32_t slot_key_version(std::uint32_t key) { return (key >> slot_index_bits) & slot_version_mask; }
constexpr std::uint32_t slot_key_tag(std::uint32_t key) { return key >> slot_tag_shift; }
constexpr std::uint32_t slot_key_with_tag(std::uint32_t key, std::uint32_t tag) {
    return (key & ((1u << slot_tag_shift) - 1)) | (tag << slot_tag_shift);
}

template <class T>
class SlotMap {
public:
    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { clear(); }

    // Constructs a value in a free slot and returns its key (tag 0).
    template <class... Args>
    std::uint32_t emplace(Args&&... args) {
        std::uint32_t index;
        if (free_.size() > slot_reuse_threshold || (used_ == slot_index_mask && !free_.empty())) {
            index = free_.front();
            free_.pop_front();
        } else if (used_ < slot_index_mask) {
            index = used_;
            if (index % slot_page_size == 0) {
                pages_.push_back(std::make_unique<Slot[]>(slot_page_size));
            }
            used_++;
        } else {
            throw std::length_error("UI handle table is full");
        }
        Slot& slot = at(index);
        slot.value.emplace(std::forward<Args>(args)...);
        live_++;
        return index | (static_cast<std::uint32_t>(slot.version) << slot_index_bits);
    }

    T* find(std::uint32_t key) {
        const std::uint32_t index = slot_key_index(key);
        if (index >= used_) {
            return nullptr;
        }
        Slot& slot = at(index);
        if (!slot.value || slot.version != slot_key_version(key)) {
            return nullptr;
        }
        return &*slot.value;
    }
    const T* find(std::uint32_t key) const { return const_cast<SlotMap*>(this)->find(key); }

    // Frees the slot and destroys the value; false when the key is not live.
    bool erase(std::uint32_t key) {
        if (!find(key)) {
            return false;
        }
        const std::uint32_t index = slot_key_index(key);
        Slot& slot = at(index);
        // The key is dead before the value's destructor runs.
        slot.version = static_cast<std::uint16_t>((slot.version + 1) & slot_version_mask);
        live_--;
        slot.value.reset();
        if (slot.version != 0) {
            free_.push_back(index);
        }
        return true;
    }

    // Calls f(key, value) for every live slot in increasing index order.
    template <class F>
    void for_each(F&& f) {
        for (std::uint32_t index = 0; index < used_; index++) {
            Slot& slot = at(index);
            if (slot.value) {
                f(index | (static_cast<std::uint32_t>(slot.version) << slot_index_bits), *slot.value);
            }
        }
    }

    // Destroys every value in increasing index order and forgets every slot,
    // versions and waiting indices included.
    void clear() {
        for (std::uint32_t index = 0; index < used_; index++) {
            at(index).value.reset();
        }
        pages_.clear();
        free_.clear();
        used_ = 0;
        live_ = 0;
    }

    std::size_t size() const { return live_; }

private:
    struct Slot {
        std::optional<T> value;
        std::uint16_t version = 0;
    };
    Slot& at(std::uint32_t index) { return pages_[index / slot_page_size][index % slot_page_size]; }

    std::vector<std::unique_ptr<Slot[]>> pages_;
    std::deque<std::uint32_t> free_;
    std::uint32_t used_ = 0; // indices handed out so far
    std::size_t live_ = 0;
};

} // namespace tolvakui::detail
