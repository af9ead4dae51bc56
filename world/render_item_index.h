#pragma once

// A bounding-volume hierarchy over the world-space boxes of the render list's items, so a pick
// tests only the items whose box its ray can enter instead of every item in the world.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

namespace kt {

struct RenderItem;

class RenderItemIndex {
public:
    // Indexes every item of the list: its oriented box (the world matrix's rotation and
    // translation, the scale as the size) enclosed in a slightly larger axis-aligned box. Items
    // whose scale is not above 0 on every axis can never be picked and are left out; items whose
    // box is not finite are handed out by every query.
    void Build(const std::vector<RenderItem>& items);
    // The items at these positions of the same list changed place or size. False when the index
    // cannot follow (an item changed between indexed, left out and always handed out): build it
    // again.
    bool Update(const std::vector<RenderItem>& items, std::span<const uint32_t> changed);
    // Appends to `out` the position of every item whose box the ray (a unit direction) may enter
    // at a distance not above `maxDistance`, in no particular order; never misses an item whose
    // oriented box the ray enters within that distance.
    void Query(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
               std::vector<uint32_t>& out) const;

    size_t ItemCount() const { return kinds_.size(); }

private:
    struct Box {
        glm::vec3 lo{0.0f};
        glm::vec3 hi{0.0f};
    };
    // Internal nodes have count 0, their first child right after them and the second at `first`;
    // leaves list `count` items from order_[first].
    struct Node {
        Box box;
        uint32_t first = 0;
        uint32_t count = 0;
        uint32_t parent = 0;
    };
    enum class Kind : uint8_t { Indexed, LeftOut, Always };

    static Kind BoxOf(const RenderItem& item, Box& box);
    uint32_t BuildNode(uint32_t begin, uint32_t end, uint32_t parent);
    void FitLeaf(uint32_t node);
    void FitInner(uint32_t node);

    std::vector<Node> nodes_;
    std::vector<uint32_t> order_;   // indexed items, grouped by leaf
    std::vector<Box> boxes_;        // per item
    std::vector<Kind> kinds_;       // per item
    std::vector<uint32_t> leafOf_;  // per indexed item: its leaf
    std::vector<uint32_t> always_;  // items every query hands out
    size_t updatesSinceBuild_ = 0;
};

}  // namespace kt
