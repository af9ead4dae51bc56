/*
 * Build wraps each pickable item in a world-space box and arranges the boxes in a binary tree
 * stored flat in nodes_, which Query walks with a ray to gather candidates. The tree refers to
 * items by their position in the list, so Update needs the same list in the same order as Build.
 * Update refreshes boxes in place and keeps the tree's shape; when it returns false the boxes may
 * be partly refreshed, and Build has to run before the next Query.
 */
#include "world/render_item_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "world/rotation.h"
#include "world/scene.h"

namespace kt {

namespace {

constexpr uint32_t kLeafSize = 4;

}  // namespace

// A NaN scale fails the comparison and is left out as well, while an item that passes it but has a
// non-finite position or an infinite scale ends as Kind::Always. With the centre at the origin,
// scale (2, 2, 2) and a turn of 45 degrees about z, the reach along x is 0.7071 + 0.7071 = 1.4142,
// plus a pad of 0.0031.
RenderItemIndex::Kind RenderItemIndex::BoxOf(const RenderItem& item, Box& box) {
    const glm::vec3& scale = item.scale;
    if (!(scale.x > 0.0f && scale.y > 0.0f && scale.z > 0.0f)) return Kind::LeftOut;
    const glm::vec3 centre(item.worldMatrix[3]);
    const glm::vec3 half = scale * 0.5f;
    // The oriented box's reach along each world axis, from its unit axes. The pad covers the
    // rounding between these axes and the rotation the exact box test derives from the matrix.
    glm::vec3 reach(0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 column(item.worldMatrix[axis]);
        // Only the direction of each column counts, so any scale the matrix carries is divided
        // out; a zero column stays zero rather than becoming NaN.
        const float length = glm::length(column);
        if (length > 0.0f) column /= length;
        reach += glm::abs(column) * half[axis];
    }
    const float largest = std::max({std::fabs(centre.x), std::fabs(centre.y), std::fabs(centre.z)});
    reach += glm::vec3(1e-3f * (half.x + half.y + half.z) + 1e-5f * largest + 1e-4f);
    box.lo = centre - reach;
    box.hi = centre + reach;
    return IsFinite(box.lo) && IsFinite(box.hi) ? Kind::Indexed : Kind::Always;
}

void RenderItemIndex::Build(const std::vector<RenderItem>& items) {
    nodes_.clear();
    order_.clear();
    always_.clear();
    boxes_.assign(items.size(), Box{});
    kinds_.assign(items.size(), Kind::LeftOut);
    leafOf_.assign(items.size(), 0);
    updatesSinceBuild_ = 0;
    for (uint32_t i = 0; i < items.size(); ++i) {
        kinds_[i] = BoxOf(items[i], boxes_[i]);
        if (kinds_[i] == Kind::Indexed) order_.push_back(i);
        if (kinds_[i] == Kind::Always) always_.push_back(i);
    }
    // No root exists then, which Query recognises by nodes_ being empty.
    if (order_.empty()) return;
    nodes_.reserve(2 * (order_.size() / kLeafSize + 1));
    BuildNode(0, static_cast<uint32_t>(order_.size()), 0);
}

// Splits at the median of the box centres along the widest spread of centres; depth stays near
// log2 of the item count, so the recursion is shallow.
uint32_t RenderItemIndex::BuildNode(uint32_t begin, uint32_t end, uint32_t parent) {
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
    nodes_[index].parent = parent;
    if (end - begin <= kLeafSize) {
        nodes_[index].first = begin;
        nodes_[index].count = end - begin;
        for (uint32_t i = begin; i < end; ++i) leafOf_[order_[i]] = index;
        FitLeaf(index);
        return index;
    }
    glm::vec3 lo(std::numeric_limits<float>::max());
    glm::vec3 hi(std::numeric_limits<float>::lowest());
    for (uint32_t i = begin; i < end; ++i) {
        const Box& b = boxes_[order_[i]];
        const glm::vec3 centre = (b.lo + b.hi) * 0.5f;
        lo = glm::min(lo, centre);
        hi = glm::max(hi, centre);
    }
    const glm::vec3 spread = hi - lo;
    const int axis =
        spread.x >= spread.y && spread.x >= spread.z ? 0 : (spread.y >= spread.z ? 1 : 2);
    // More than kLeafSize items are left here, so neither half is empty: nine split into four and
    // five.
    const uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [this, axis](uint32_t a, uint32_t b) {
                         return boxes_[a].lo[axis] + boxes_[a].hi[axis] <
                                boxes_[b].lo[axis] + boxes_[b].hi[axis];
                     });
    // The first child lands directly after this node, at index + 1, which is where FitInner and
    // Query look for it.
    BuildNode(begin, middle, index);
    // The right side runs before nodes_[index] is looked up, as C++17 and later guarantee, so
    // growth of nodes_ during the call leaves no dangling reference.
    nodes_[index].first = BuildNode(middle, end, index);
    FitInner(index);
    return index;
}

void RenderItemIndex::FitLeaf(uint32_t node) {
    Node& n = nodes_[node];
    n.box = boxes_[order_[n.first]];
    for (uint32_t i = n.first + 1; i < n.first + n.count; ++i) {
        n.box.lo = glm::min(n.box.lo, boxes_[order_[i]].lo);
        n.box.hi = glm::max(n.box.hi, boxes_[order_[i]].hi);
    }
}

void RenderItemIndex::FitInner(uint32_t node) {
    Node& n = nodes_[node];
    const Box& a = nodes_[node + 1].box;
    const Box& b = nodes_[n.first].box;
    n.box.lo = glm::min(a.lo, b.lo);
    n.box.hi = glm::max(a.hi, b.hi);
}

bool RenderItemIndex::Update(const std::vector<RenderItem>& items,
                             std::span<const uint32_t> changed) {
    if (items.size() != kinds_.size()) return false;
    // Boxes that moved far make a loose tree: after as many updates as there are items, building
    // again costs less than the searches through it would.
    updatesSinceBuild_ += changed.size();
    // With 100 items the total may reach 464; the call that takes it beyond that asks for a
    // rebuild.
    if (updatesSinceBuild_ > 4 * kinds_.size() + 64) return false;
    for (uint32_t item : changed) {
        if (item >= items.size()) return false;
        Box box;
        if (BoxOf(items[item], box) != kinds_[item]) return false;
        boxes_[item] = box;
    }
    // With 100 nodes, 12 changes (96) climb from their leaves one by one, while 13 (104) refit the
    // whole tree.
    if (changed.size() * 8 > nodes_.size()) {
        // Many changed: refit every node from the leaves up (children come after their parent).
        for (size_t node = nodes_.size(); node-- > 0;) {
            if (nodes_[node].count > 0) {
                FitLeaf(static_cast<uint32_t>(node));
            } else {
                FitInner(static_cast<uint32_t>(node));
            }
        }
        return true;
    }
    for (uint32_t item : changed) {
        if (kinds_[item] != Kind::Indexed) continue;
        uint32_t node = leafOf_[item];
        FitLeaf(node);
        // The root is node 0 and names itself as parent, so the climb has to stop there.
        while (node != 0) {
            node = nodes_[node].parent;
            FitInner(node);
        }
    }
    return true;
}

void RenderItemIndex::Query(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                            std::vector<uint32_t>& out) const {
    out.insert(out.end(), always_.begin(), always_.end());
    if (nodes_.empty()) return;
    // Slab test against each node's box. An axis the ray (almost) runs along constrains nothing
    // but the origin's own coordinate.
    glm::vec3 inverse;
    bool parallel[3];
    for (int axis = 0; axis < 3; ++axis) {
        parallel[axis] = std::fabs(direction[axis]) < 1e-20f;
        inverse[axis] = parallel[axis] ? 0.0f : 1.0f / direction[axis];
    }
    const float limit = maxDistance * (1.0f + 1e-5f) + 1e-4f;
    // near starts at 0, so a box wholly behind the origin fails and one around the origin passes.
    // For a ray from x = 0 along +x, a box from 2 to 3 narrows the range to [2, 3]; with a limit
    // of 1, far stays 1 and the box is rejected.
    auto enters = [&](const Box& box) {
        float near = 0.0f;
        float far = limit;
        for (int axis = 0; axis < 3; ++axis) {
            if (parallel[axis]) {
                if (origin[axis] < box.lo[axis] || origin[axis] > box.hi[axis]) return false;
                continue;
            }
            float t1 = (box.lo[axis] - origin[axis]) * inverse[axis];
            float t2 = (box.hi[axis] - origin[axis]) * inverse[axis];
            if (t1 > t2) std::swap(t1, t2);
            near = std::max(near, t1);
            far = std::min(far, t2);
            if (!(near <= far)) return false;
        }
        return true;
    };
    // Each inner node popped pushes two, so at most one entry per level waits, plus one. Halving a
    // 32-bit item count gives about 31 levels, well within 128.
    uint32_t stack[128];
    size_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& node = nodes_[stack[--depth]];
        if (!enters(node.box)) continue;
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                if (enters(boxes_[order_[i]])) out.push_back(order_[i]);
            }
            continue;
        }
        const uint32_t self = static_cast<uint32_t>(&node - nodes_.data());
        stack[depth++] = node.first;
        stack[depth++] = self + 1;
    }
}

}  // namespace kt
