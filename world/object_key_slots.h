#pragma once

// A table from object key to a slot number (where the key stands in the render list, or where its
// record lies in an ObjectStore): open addressing in one array, so filling it costs no heap
// allocation per key and a lookup touches one or two cache lines.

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

    // False when the key is absent. Later keys of the probe run move back into the freed place, so
    // lookups never need markers of erased entries.
    bool Erase(uint64_t key) {
        if (entries_.empty()) return false;
        const size_t mask = entries_.size() - 1;
        size_t hole = Home(key);
        for (;; hole = (hole + 1) & mask) {
            if (entries_[hole].slot == kEmpty) return false;
            if (entries_[hole].key == key) break;
        }
        for (size_t i = (hole + 1) & mask; entries_[i].slot != kEmpty; i = (i + 1) & mask) {
            // An entry may fill the hole when its home does not lie in the run after the hole.
            const size_t home = Home(entries_[i].key);
            if (((i - home) & mask) >= ((i - hole) & mask)) {
                entries_[hole] = entries_[i];
                hole = i;
            }
        }
        entries_[hole] = Entry{};
        --size_;
        return true;
    }

    size_t Size() const { return size_; }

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
