#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kt {

// A map from text keys to values kept as one vector of members sorted byte-wise by key: the
// interface of std::map that LLSD users need, with iteration in key order, but one allocation per
// map instead of one per member. Inserting keeps the order (and so moves later members); a reader
// of a whole document appends members as it reads them and restores the order once at the end.
// Iterators and references are invalidated by any insertion or erasure, unlike std::map's.
template <typename V>
class FlatStringMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatStringMap() = default;
    FlatStringMap(std::initializer_list<value_type> members) { insert(members); }
    // As std::map: the first of several members with one key is kept.
    FlatStringMap& operator=(std::initializer_list<value_type> members) {
        members_.clear();
        insert(members);
        return *this;
    }

    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    const_iterator cbegin() const noexcept { return members_.cbegin(); }
    const_iterator cend() const noexcept { return members_.cend(); }

    bool empty() const noexcept { return members_.empty(); }
    size_type size() const noexcept { return members_.size(); }
    void clear() noexcept { members_.clear(); }
    void reserve(size_type n) { members_.reserve(n); }

    iterator lower_bound(std::string_view key) {
        return std::lower_bound(members_.begin(), members_.end(), key, KeyBefore);
    }
    const_iterator lower_bound(std::string_view key) const {
        return std::lower_bound(members_.begin(), members_.end(), key, KeyBefore);
    }
    iterator find(std::string_view key) {
        const iterator it = lower_bound(key);
        return it != members_.end() && it->first == key ? it : members_.end();
    }
    const_iterator find(std::string_view key) const {
        const const_iterator it = lower_bound(key);
        return it != members_.end() && it->first == key ? it : members_.end();
    }
    size_type count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    bool contains(std::string_view key) const { return find(key) != end(); }

    V& at(std::string_view key) {
        const iterator it = find(key);
        if (it == end()) throw std::out_of_range("FlatStringMap::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        const const_iterator it = find(key);
        if (it == end()) throw std::out_of_range("FlatStringMap::at");
        return it->second;
    }

    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

    // Adds a member built from `args` unless `key` is present; the member and whether it was added.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        const iterator it = lower_bound(key);
        if (it != members_.end() && it->first == key) return {it, false};
        return {members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    // The position is only a hint, as for std::map; the key alone decides where the member goes.
    template <typename... Args>
    iterator try_emplace(const_iterator, std::string_view key, Args&&... args) {
        return try_emplace(key, std::forward<Args>(args)...).first;
    }
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type member(std::forward<Args>(args)...);
        const iterator it = lower_bound(member.first);
        if (it != members_.end() && it->first == member.first) return {it, false};
        return {members_.insert(it, std::move(member)), true};
    }
    std::pair<iterator, bool> insert(value_type member) { return emplace(std::move(member)); }
    void insert(std::initializer_list<value_type> members) {
        for (const value_type& member : members) emplace(member);
    }
    template <typename M>
    std::pair<iterator, bool> insert_or_assign(std::string_view key, M&& value) {
        const auto [it, added] = try_emplace(key, std::forward<M>(value));
        if (!added) it->second = std::forward<M>(value);
        return {it, added};
    }

    iterator erase(const_iterator position) { return members_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) {
        return members_.erase(first, last);
    }
    size_type erase(std::string_view key) {
        const iterator it = find(key);
        if (it == end()) return 0;
        members_.erase(it);
        return 1;
    }

    // For readers of whole documents: appends a default member under `key` wherever the order
    // puts it, and says whether the members are still in order (the key sorts after every earlier
    // one). When one append was out of order, call RestoreOrder before any other use.
    V& AppendUnordered(std::string_view key, bool& stillOrdered) {
        stillOrdered = members_.empty() || KeyBefore(members_.back(), key);
        return members_
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple())
            .second;
    }
    // Sorts appended members by key; of several members with one key the last appended is kept,
    // as if each had replaced the one before.
    void RestoreOrder() {
        if (members_.size() < 2) return;
        const auto keyLess = [](const value_type& a, const value_type& b) {
            return a.first < b.first;
        };
        if (members_.size() <= kInsertionSortMost) {
            // Small maps are sorted in place (stable, and without the merge sort's buffer).
            for (iterator it = members_.begin() + 1; it < members_.end(); ++it) {
                iterator to = std::upper_bound(members_.begin(), it, *it, keyLess);
                if (to != it) std::rotate(to, it, it + 1);
            }
        } else {
            std::stable_sort(members_.begin(), members_.end(), keyLess);
        }
        iterator out = members_.begin();
        for (iterator it = members_.begin(); it != members_.end();) {
            iterator last = it;
            while (last + 1 != members_.end() && (last + 1)->first == it->first) ++last;
            if (out != last) *out = std::move(*last);
            ++out;
            it = last + 1;
        }
        members_.erase(out, members_.end());
    }

private:
    static constexpr size_type kInsertionSortMost = 32;

    static bool KeyBefore(const value_type& member, std::string_view key) {
        return std::string_view(member.first) < key;
    }

    std::vector<value_type> members_;
};

}  // namespace kt
