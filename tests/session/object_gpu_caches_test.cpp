/*
 * Checks how object keys and the caches built on them change when a neighbour region becomes the
 * root, and how long shared geometry lives. The key swap is tested alone, then in plain
 * containers, then across the caches together. The last test follows one geometry from sharing to
 * release, watching it through a weak pointer.
 */
#include "session/object_gpu_caches.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace kt::session {
namespace {

TEST(ObjectKeys, PromotionSwapsTheTwoRegionsAndLeavesOthers) {
    struct Case {
        ObjectKey before;
        uint32_t promoted;
        ObjectKey after;
    };
    // Region 0 and the promoted region trade places while the local id stays the same: with 2
    // promoted, 2/7 becomes 0/7 and 0/7 becomes 2/7, but 3/7 is left alone. The largest local id
    // shows that a full id does not spill into the region.
    const Case cases[] = {
        {MakeObjectKey(2, 7), 2, MakeObjectKey(0, 7)},
        {MakeObjectKey(0, 7), 2, MakeObjectKey(2, 7)},
        {MakeObjectKey(3, 7), 2, MakeObjectKey(3, 7)},
        {MakeObjectKey(1, 0xffffffffu), 1, MakeObjectKey(0, 0xffffffffu)},
        {MakeObjectKey(0, 0), 5, MakeObjectKey(5, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(RekeyForPromotion(c.before, c.promoted), c.after);
}

TEST(ObjectKeys, RekeyMovesValuesWithTheirKeys) {
    std::map<ObjectKey, std::string> map{{MakeObjectKey(0, 7), "root seven"},
                                         {MakeObjectKey(2, 7), "neighbour seven"},
                                         {MakeObjectKey(3, 9), "third"}};
    // Both 0/7 and 2/7 are present, so the new key of one is the old key of the other. Moving them
    // one by one within the same map could overwrite a value before it had moved.
    RekeyObjectMap(map, 2);
    std::map<ObjectKey, std::string> expected{{MakeObjectKey(2, 7), "root seven"},
                                              {MakeObjectKey(0, 7), "neighbour seven"},
                                              {MakeObjectKey(3, 9), "third"}};
    EXPECT_EQ(map, expected);

    std::set<ObjectKey> keys{MakeObjectKey(0, 1), MakeObjectKey(2, 1), MakeObjectKey(3, 1)};
    // This set maps onto itself, so the check is that neither of the swapped keys is lost.
    RekeyIdsForRegion(keys, 2);
    EXPECT_EQ(keys,
              (std::set<ObjectKey>{MakeObjectKey(2, 1), MakeObjectKey(0, 1), MakeObjectKey(3, 1)}));
}

TEST(ObjectKeys, CachesRekeyTogether) {
    ObjectGpuCaches caches;
    caches.primMeshCache[MakeObjectKey(0, 4)].stamp = 40;
    caches.meshObjectCache[MakeObjectKey(1, 4)].stamp = 14;
    caches.sculptMeshCache[MakeObjectKey(1, 5)].stamp = 15;
    caches.texturedObjectKeys = {MakeObjectKey(0, 4), MakeObjectKey(1, 5)};
    caches.Rekey(1);
    EXPECT_EQ(caches.primMeshCache.at(MakeObjectKey(1, 4)).stamp, 40u);
    EXPECT_EQ(caches.meshObjectCache.at(MakeObjectKey(0, 4)).stamp, 14u);
    EXPECT_EQ(caches.sculptMeshCache.at(MakeObjectKey(0, 5)).stamp, 15u);
    EXPECT_EQ(caches.texturedObjectKeys,
              (std::set<ObjectKey>{MakeObjectKey(1, 4), MakeObjectKey(0, 5)}));
}

// Geometry without buffers (no device) shows who holds it: the shared pointer's owners.
TEST(SharedGeometry, HeldWhileAnyEntryOrRetiredHoldKeepsItAndLeavesWithTheLast) {
    ObjectGpuCaches caches;
    GpuMeshEntry built;
    built.geometry = std::make_shared<GpuGeometry>();
    built.faces = {{0, 6, 0}, {6, 3, 1}};
    const std::weak_ptr<GpuGeometry> watched = built.geometry;
    caches.Share(77, built);
    caches.primMeshCache[MakeObjectKey(0, 1)] = built;

    GpuMeshEntry found;
    ASSERT_TRUE(caches.FindShared(77, found));
    EXPECT_EQ(found.geometry, watched.lock());
    ASSERT_EQ(found.faces.size(), 2u);
    EXPECT_EQ(found.faces[1].firstIndex, 6u);
    EXPECT_FALSE(caches.FindShared(78, found)) << "another key shares nothing";
    caches.primMeshCache[MakeObjectKey(0, 2)] = found;
    // The test's own copies own the geometry too, so they are emptied before the lifetime checks;
    // otherwise it would outlive its cache entries.
    found = {};
    built = {};

    // A retired hold (a replaced entry waiting for the device) keeps it alive past its entries.
    std::shared_ptr<GpuGeometry> retired = caches.primMeshCache.at(MakeObjectKey(0, 1)).geometry;
    caches.DestroyObject(nullptr, MakeObjectKey(0, 1));
    caches.DestroyObject(nullptr, MakeObjectKey(0, 2));
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(caches.sharedGeometry.size(), 1u);
    // The local pointer is still in scope here, so the geometry can only expire if Release empties
    // the caller's pointer.
    caches.Release(nullptr, retired);
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(caches.sharedGeometry.empty()) << "the last holder takes it out of the shared";
    EXPECT_FALSE(caches.FindShared(77, found));
}

}  // namespace
}  // namespace kt::session
