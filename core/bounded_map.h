#pragma once
// A map keyed by something a peer chooses (ids, names): it keeps at most `Cap` entries, so a
// peer that sends endless new keys cannot grow memory without end.

#include <cstddef>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kt {

// Inserting a new key at the cap drops the oldest key (the one inserted first); replacing a value
// keeps the key's place. A map given a kind logs one line, the first time the cap drops a key.
// Reading goes through the std::map subset below; writing through Set or operator[].
template <typename K, typename V, size_t Cap>
class BoundedMap {
public:
    using Map = std::map<K, V>;
    using const_iterator = typename Map::const_iterator;
    using iterator = typename Map::iterator;

    BoundedMap() = default;
    explicit BoundedMap(std::string kind) : kind_(std::move(kind)) {}
    BoundedMap(const BoundedMap& other)
        : map_(other.map_), order_(other.order_), kind_(other.kind_), capLogged_(other.capLogged_) {
        IndexOrder();
    }
    BoundedMap& operator=(const BoundedMap& other) {
        if (this == &other) return *this;
        map_ = other.map_;
        order_ = other.order_;
        kind_ = other.kind_;
        capLogged_ = other.capLogged_;
        IndexOrder();
        return *this;
    }
    BoundedMap(BoundedMap&&) noexcept = default;
    BoundedMap& operator=(BoundedMap&&) noexcept = default;

    // The key that left to make room, if one did.
    std::optional<K> Set(const K& key, V value) {
        auto it = map_.find(key);
        if (it != map_.end()) {
            it->second = std::move(value);
            return std::nullopt;
        }
        std::optional<K> evicted = MakeRoom();
        map_.emplace(key, std::move(value));
        order_.push_back(key);
        place_.emplace(key, std::prev(order_.end()));
        return evicted;
    }
    // The value of `key`, inserted as a default value (making room like Set) when absent.
    V& operator[](const K& key) {
        auto it = map_.find(key);
        if (it != map_.end()) return it->second;
        Set(key, V{});
        return map_.find(key)->second;
    }
    const V* Find(const K& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    size_t erase(const K& key) {
        auto place = place_.find(key);
        if (place == place_.end()) return 0;
        order_.erase(place->second);
        place_.erase(place);
        return map_.erase(key);
    }
    void clear() {
        map_.clear();
        order_.clear();
        place_.clear();
    }

    const_iterator find(const K& key) const { return map_.find(key); }
    iterator find(const K& key) { return map_.find(key); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    iterator end() { return map_.end(); }
    size_t count(const K& key) const { return map_.count(key); }
    size_t size() const { return map_.size(); }
    size_t Size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    // The entries, for a reader that takes a whole map.
    const Map& Items() const { return map_; }

private:
    // The places point into this map's own order list, never a copied one.
    void IndexOrder() {
        place_.clear();
        for (auto it = order_.begin(); it != order_.end(); ++it) place_.emplace(*it, it);
    }
    std::optional<K> MakeRoom() {
        if (map_.size() < Cap || order_.empty()) return std::nullopt;
        K oldest = order_.front();
        map_.erase(oldest);
        place_.erase(oldest);
        order_.pop_front();
        if (!capLogged_ && !kind_.empty()) {
            capLogged_ = true;
            std::cout << "[Limits] " << kind_ << " reached " << Cap
                      << " entries; the oldest are dropped from now on\n";
        }
        return oldest;
    }

    Map map_;
    std::list<K> order_;  // oldest first
    std::map<K, typename std::list<K>::iterator> place_;
    std::string kind_;
    bool capLogged_ = false;
};

}  // namespace kt
