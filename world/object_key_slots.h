#pragma once

// Where each object key stands in the render list: an open-addressing table in one array, so the
// full rebuild fills it without a heap allocation per prim and a lookup touches one or two cache
// lines.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kt {

class ObjectKeySlots {
public:
    // Empties the table, with room for `count` keys without growing.
    void Reset(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (entries_.size() != capacity) {
            entries_.assign(capacity, Entry{});
        } else if (size_ > 0) {
            std::fill(entries_.begin(), entries_.end(), Entry{});
        }
        size_ = 0;
    }

    // False when the key is already present (its slot stays as it was).
    bool Insert(uint64_t key, uint32_t slot) {
        if ((size_ + 1) * 2 > entries_.size()) Grow();
        for (size_t i = Home(key);; i = (i + 1) & (entries_.size() - 1)) {
            Entry& e = entries_[i];
            if (e.slot == kEmpty) {
                e = {key, slot};
                ++size_;
                return true;
            }
            if (e.key == key) return false;
        }
    }

    // The key's slot, or -1 when absent.
    int64_t Find(uint64_t key) const {
        if (entries_.empty()) return -1;
        for (size_t i = Home(key);; i = (i + 1) & (entries_.size() - 1)) {
            const Entry& e = entries_[i];
            if (e.slot == kEmpty) return -1;
            if (e.key == key) return e.slot;
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Entry {
        uint64_t key = 0;
        uint32_t slot = kEmpty;
    };

    size_t Home(uint64_t key) const {
        // Fibonacci hashing: local ids are dense, so their low bits alone would cluster.
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (entries_.size() - 1);
    }

    void Grow() {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(old.empty() ? 16 : old.size() * 2, Entry{});
        size_ = 0;
        for (const Entry& e : old) {
            if (e.slot != kEmpty) Insert(e.key, e.slot);
        }
    }

    std::vector<Entry> entries_;
    size_t size_ = 0;
};

}  // namespace kt
