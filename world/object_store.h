#pragma once

// Records by object key, read like a std::map (find, operator[], at, erase, iteration in key
// order yielding key and record) but laid out for walking every record often:
// - records live in fixed chunks of consecutive slots, so a record never moves while it exists
//   (references and pointers stay valid across inserts, like a map's) and records inserted
//   together lie together in memory;
// - a key finds its slot through an open-addressing table (ObjectKeySlots);
// - key order is a sorted array of (key, slot) kept beside them: keys inserted since it was last
//   sorted wait in a short list and are merged in when an ordered walk next begins; erased keys
//   stay in it, skipped by walks, until they are as many as the live ones (or a merge comes), so
//   erasing while walking costs a search per step, not a pass over the whole store.
// A freed slot is reused by the next insert. Main thread only, like the Scene that holds it: even
// a const walk may sort the pending keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "world/object_key_slots.h"

namespace kt {

template <typename Value>
class ObjectStore {
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    static constexpr size_t kNoPosition = SIZE_MAX;

    struct OrderEntry {
        uint64_t key;
        uint32_t slot;
    };
    struct KeyBefore {
        bool operator()(const OrderEntry& a, const OrderEntry& b) const { return a.key < b.key; }
        bool operator()(const OrderEntry& a, uint64_t key) const { return a.key < key; }
        bool operator()(uint64_t key, const OrderEntry& b) const { return key < b.key; }
    };

public:
    using key_type = uint64_t;
    using mapped_type = Value;
    using value_type = std::pair<const uint64_t, Value>;
    using size_type = size_t;

    // Records per chunk: a chunk is allocated whole and never moves.
    static constexpr uint32_t kChunkSlots = 64;

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ObjectStore::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using Store = std::conditional_t<Const, const ObjectStore, ObjectStore>;

        Iterator() = default;
        // A mutable iterator converts to a const one.
        template <bool Other, typename = std::enable_if_t<Const && !Other>>
        Iterator(const Iterator<Other>& other)  // NOLINT: as the standard containers do
            : store_(other.store_),
              slot_(other.slot_),
              key_(other.key_),
              position_(other.position_),
              version_(other.version_) {}

        reference operator*() const { return store_->AtSlot(slot_); }
        pointer operator->() const { return &store_->AtSlot(slot_); }
        // Where the record lies in the store (see ObjectStore::AtSlot).
        uint32_t Slot() const { return slot_; }

        // The next key in order. An iterator from find(), or one that outlived an insert or erase,
        // finds its place again by its key.
        Iterator& operator++() {
            const auto& order = store_->SortedOrder();
            size_t next;
            if (position_ != kNoPosition && version_ == store_->version_) {
                next = position_ + 1;
            } else {
                next = static_cast<size_t>(
                    std::upper_bound(order.begin(), order.end(), key_, KeyBefore{}) -
                    order.begin());
            }
            MoveTo(order, next, +1);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // The previous key in order; from end(), the last.
        Iterator& operator--() {
            const auto& order = store_->SortedOrder();
            size_t at;
            if (slot_ == kNoSlot) {
                at = order.size();
            } else if (position_ != kNoPosition && version_ == store_->version_) {
                at = position_;
            } else {
                at = static_cast<size_t>(
                    std::lower_bound(order.begin(), order.end(), key_, KeyBefore{}) -
                    order.begin());
            }
            MoveTo(order, at - 1, -1);
            return *this;
        }
        Iterator operator--(int) {
            Iterator before = *this;
            --*this;
            return before;
        }

        template <bool Other>
        bool operator==(const Iterator<Other>& other) const {
            return slot_ == other.slot_;
        }

    private:
        friend class ObjectStore;
        template <bool>
        friend class Iterator;

        Iterator(Store* store, uint32_t slot, uint64_t key, size_t position, uint64_t version)
            : store_(store), slot_(slot), key_(key), position_(position), version_(version) {}

        // The first entry at or after `position` (step +1) or at or before it (step -1) whose key
        // still lives; the end when none. Before position 0 counts as past the end, as after the
        // last does.
        void MoveTo(const std::vector<OrderEntry>& order, size_t position, int step) {
            // Only erasures since the last sort leave entries to skip; a plain walk reads no
            // record to find its next key.
            if (store_->erasedSinceSort_ > 0) {
                while (position < order.size() && !store_->Stands(order[position])) {
                    position += static_cast<size_t>(static_cast<std::ptrdiff_t>(step));
                }
            }
            if (position >= order.size()) {
                slot_ = kNoSlot;
                position_ = kNoPosition;
                return;
            }
            slot_ = order[position].slot;
            key_ = order[position].key;
            position_ = position;
            version_ = store_->version_;
        }

        Store* store_ = nullptr;
        uint32_t slot_ = kNoSlot;
        uint64_t key_ = 0;
        size_t position_ = kNoPosition;
        uint64_t version_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ObjectStore() = default;
    ObjectStore(const ObjectStore& other) { CopyFrom(other); }
    ObjectStore& operator=(const ObjectStore& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    ObjectStore(ObjectStore&& other) noexcept { Swap(other); }
    ObjectStore& operator=(ObjectStore&& other) noexcept {
        if (this != &other) {
            clear();
            Swap(other);
        }
        return *this;
    }
    ~ObjectStore() { DestroyAll(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator begin() { return First<false>(this); }
    const_iterator begin() const { return First<true>(this); }
    const_iterator cbegin() const { return begin(); }
    iterator end() { return {this, kNoSlot, 0, kNoPosition, 0}; }
    const_iterator end() const { return {this, kNoSlot, 0, kNoPosition, 0}; }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    iterator find(uint64_t key) { return Found<false>(this, key); }
    const_iterator find(uint64_t key) const { return Found<true>(this, key); }
    size_t count(uint64_t key) const { return index_.Find(key) >= 0 ? 1 : 0; }
    bool contains(uint64_t key) const { return index_.Find(key) >= 0; }

    Value& at(uint64_t key) {
        const int64_t slot = index_.Find(key);
        if (slot < 0) throw std::out_of_range("ObjectStore::at: no such key");
        return AtSlot(static_cast<uint32_t>(slot)).second;
    }
    const Value& at(uint64_t key) const {
        const int64_t slot = index_.Find(key);
        if (slot < 0) throw std::out_of_range("ObjectStore::at: no such key");
        return AtSlot(static_cast<uint32_t>(slot)).second;
    }
    Value& operator[](uint64_t key) { return try_emplace(key).first->second; }

    // Constructs the value from `args` only when the key is absent.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(uint64_t key, Args&&... args) {
        const int64_t found = index_.Find(key);
        if (found >= 0) return {Handle(static_cast<uint32_t>(found), key), false};
        const uint32_t slot = TakeSlot();
        new (SlotAddress(slot)) value_type(std::piecewise_construct, std::forward_as_tuple(key),
                                           std::forward_as_tuple(std::forward<Args>(args)...));
        Admit(key, slot);
        return {Handle(slot, key), true};
    }
    template <typename V>
    std::pair<iterator, bool> emplace(uint64_t key, V&& value) {
        return try_emplace(key, std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return try_emplace(entry.first, entry.second);
    }

    size_t erase(uint64_t key) {
        const int64_t slot = index_.Find(key);
        if (slot < 0) return 0;
        Release(static_cast<uint32_t>(slot), key);
        return 1;
    }
    // The iterator after the erased record, in key order.
    iterator erase(const_iterator at) {
        iterator next(this, at.slot_, at.key_, at.position_, at.version_);
        ++next;
        Release(at.slot_, at.key_);
        return next;
    }
    iterator erase(iterator at) { return erase(const_iterator(at)); }

    void clear() {
        DestroyAll();
        chunks_.clear();
        live_.clear();
        freeSlots_.clear();
        order_.clear();
        pending_.clear();
        index_ = ObjectKeySlots{};
        size_ = 0;
        erasedSinceSort_ = 0;
        ++version_;
    }

    // Slots run from 0 to SlotCount() - 1; only those of live records may be read. A record keeps
    // its slot until it is erased, so a table indexed by slot can stand beside the store.
    uint32_t SlotCount() const { return static_cast<uint32_t>(live_.size()); }
    int64_t SlotOf(uint64_t key) const { return index_.Find(key); }
    value_type& AtSlot(uint32_t slot) { return *SlotAddress(slot); }
    const value_type& AtSlot(uint32_t slot) const { return *SlotAddress(slot); }

private:
    struct Chunk {
        alignas(value_type) unsigned char bytes[kChunkSlots * sizeof(value_type)];
    };

    value_type* SlotAddress(uint32_t slot) const {
        unsigned char* base = chunks_[slot / kChunkSlots]->bytes;
        return std::launder(
            reinterpret_cast<value_type*>(base + (slot % kChunkSlots) * sizeof(value_type)));
    }

    template <bool Const, typename Self>
    static Iterator<Const> First(Self* self) {
        const auto& order = self->SortedOrder();
        Iterator<Const> first(self, kNoSlot, 0, kNoPosition, 0);
        first.MoveTo(order, 0, +1);
        return first;
    }
    template <bool Const, typename Self>
    static Iterator<Const> Found(Self* self, uint64_t key) {
        const int64_t slot = self->index_.Find(key);
        if (slot < 0) return {self, kNoSlot, 0, kNoPosition, 0};
        return {self, static_cast<uint32_t>(slot), key, kNoPosition, self->version_};
    }
    iterator Handle(uint32_t slot, uint64_t key) { return {this, slot, key, kNoPosition, 0}; }

    uint32_t TakeSlot() {
        if (!freeSlots_.empty()) {
            const uint32_t slot = freeSlots_.back();
            freeSlots_.pop_back();
            return slot;
        }
        const auto slot = static_cast<uint32_t>(live_.size());
        if (slot % kChunkSlots == 0) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
        live_.push_back(0);
        return slot;
    }

    void Admit(uint64_t key, uint32_t slot) {
        live_[slot] = 1;
        index_.Insert(key, slot);
        pending_.push_back({key, slot});
        ++size_;
        ++version_;
    }

    void Release(uint32_t slot, uint64_t key) {
        index_.Erase(key);
        SlotAddress(slot)->~value_type();
        live_[slot] = 0;
        freeSlots_.push_back(slot);
        --size_;
        ++erasedSinceSort_;
        ++version_;
    }

    // An entry of the key order stands while its slot still holds its key.
    bool Stands(const OrderEntry& e) const {
        return live_[e.slot] != 0 && SlotAddress(e.slot)->first == e.key;
    }

    // Every live (key, slot) in key order, the pending keys merged in. Erased keys may still be
    // listed (walks skip them with Stands()); they are dropped at a merge, or once they are as
    // many as the live keys, so a walk never passes more than twice the live count.
    const std::vector<OrderEntry>& SortedOrder() const {
        if (pending_.empty() && erasedSinceSort_ <= size_) return order_;
        const auto sorted = static_cast<std::ptrdiff_t>(order_.size());
        std::sort(pending_.begin(), pending_.end(), KeyBefore{});
        order_.insert(order_.end(), pending_.begin(), pending_.end());
        std::inplace_merge(order_.begin(), order_.begin() + sorted, order_.end(), KeyBefore{});
        pending_.clear();
        if (erasedSinceSort_ > 0) {
            // A key erased and inserted again into the same slot is listed twice and kept once.
            size_t kept = 0;
            for (size_t i = 0; i < order_.size(); ++i) {
                const OrderEntry e = order_[i];
                if (!Stands(e)) continue;
                if (kept > 0 && order_[kept - 1].key == e.key) continue;
                order_[kept++] = e;
            }
            order_.resize(kept);
            erasedSinceSort_ = 0;
        }
        // Positions held by iterators no longer match.
        ++version_;
        return order_;
    }

    void CopyFrom(const ObjectStore& other) {
        for (const value_type& entry : other) try_emplace(entry.first, entry.second);
    }

    void Swap(ObjectStore& other) noexcept {
        std::swap(chunks_, other.chunks_);
        std::swap(live_, other.live_);
        std::swap(freeSlots_, other.freeSlots_);
        std::swap(index_, other.index_);
        std::swap(order_, other.order_);
        std::swap(pending_, other.pending_);
        std::swap(size_, other.size_);
        std::swap(erasedSinceSort_, other.erasedSinceSort_);
        ++version_;
        ++other.version_;
    }

    void DestroyAll() {
        for (uint32_t slot = 0; slot < live_.size(); ++slot) {
            if (live_[slot] != 0) SlotAddress(slot)->~value_type();
        }
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<uint8_t> live_;  // per slot: 1 while it holds a record
    std::vector<uint32_t> freeSlots_;
    ObjectKeySlots index_;
    mutable std::vector<OrderEntry> order_;
    mutable std::vector<OrderEntry> pending_;  // inserted since the last sort, in insert order
    size_t size_ = 0;
    mutable size_t erasedSinceSort_ = 0;  // erased keys that may still be listed in order_
    mutable uint64_t version_ = 0;
};

}  // namespace kt
