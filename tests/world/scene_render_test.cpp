/*
 * Checks what a scene derives from its records: the ordered render list with its world matrices,
 * the attachment and HUD items, lookups by key, and motion between updates. Records get in either
 * straight through Put and the maps, or as messages through the Apply calls. RebuildRenderList
 * brings the list up to date when the scene is dirty, so an edit made by hand to a record needs
 * that flag set before the list shows it. The random test holds the list kept up to date from
 * changes against a forced full rebuild and against ReferenceList, a separate plain construction
 * of the same result.
 */
#include "world/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "world/rotation.h"

namespace kt {
namespace {

// Records are put into the maps directly: these tests are about what is derived from them.
SceneObject& Put(Scene& scene, uint32_t localId, uint32_t parentId = 0,
                 glm::vec3 position = {0, 0, 0}, uint32_t region = 0) {
    // The child is listed under its parent's key whether or not the parent has a record yet, so a
    // test can put a child first. In region 0 the key equals the local id, which is why tests look
    // up objects.at(1) directly. Putting the same child twice would list it twice.
    SceneObject o;
    o.localId = localId;
    o.regionIndex = region;
    o.compoundId = MakeObjectKey(region, localId);
    o.parentLocalId = parentId;
    o.parentKey = parentId != 0 ? MakeObjectKey(region, parentId) : 0;
    o.position = position;
    // Gives each record a distinct full id for local ids up to 255, which the linkset root test
    // reads back from this byte.
    o.fullId.bytes[15] = static_cast<uint8_t>(localId);
    if (o.parentKey != 0) scene.children[o.parentKey].push_back(o.compoundId);
    scene.dirty = true;
    return scene.objects[o.compoundId] = o;
}

// glm matrices are stored by column, and the fourth column holds the translation.
glm::vec3 Translation(const glm::mat4& m) { return glm::vec3(m[3]); }

// The tolerance is absolute, wide enough for float rounding at the coordinates used here, which
// stay below a few hundred.
void ExpectVec(const glm::vec3& got, const glm::vec3& want, const std::string& what = "") {
    EXPECT_NEAR(got.x, want.x, 1e-4) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4) << what;
}

// Keeps the list's order, so comparing the result checks both which prims are listed and in what
// sequence. Regions are not told apart.
std::vector<uint32_t> Ids(const std::vector<RenderItem>& items) {
    std::vector<uint32_t> ids;
    for (const RenderItem& item : items) ids.push_back(item.localId);
    return ids;
}

// A new scene starts dirty, and a rebuild clears the flag even when there is nothing to list.
TEST(SceneRenderListTest, EmptySceneAndRebuildOnlyWhenDirty) {
    Scene scene;
    EXPECT_TRUE(scene.dirty);
    EXPECT_TRUE(scene.RebuildRenderList().empty());
    EXPECT_FALSE(scene.dirty);
    Put(scene, 1);
    // Put has just set the flag; clearing it hides the new record from the next rebuild.
    scene.dirty = false;
    EXPECT_TRUE(scene.RebuildRenderList().empty());  // not dirty: the old list stands
    scene.dirty = true;
    EXPECT_EQ(Ids(scene.RebuildRenderList()), std::vector<uint32_t>{1});
}

// The root is turned 90 degrees about Z, so a child's local X offset becomes world Y: (1, 0, 0)
// lands at (10, 1, 0), and the grandchild adds its 2 in Z. Prim 4's offset (0, 1, 0) turns to (-1,
// 0, 0) and lands at (9, 0, 0).
TEST(SceneRenderListTest, LinksetsInOrderWithWorldMatrices) {
    Scene scene;
    SceneObject& root = Put(scene, 1, 0, {10, 0, 0});
    root.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    root.scale = {5, 5, 5};
    Put(scene, 2, 1, {1, 0, 0});
    Put(scene, 3, 2, {0, 0, 2});
    Put(scene, 4, 1, {0, 1, 0});
    // In region 1, so its key is above that of every region 0 prim and it comes first, although
    // prim 7 is put later.
    Put(scene, 9, 0, {0, 0, 0}, 1);
    Put(scene, 7, 0, {0, 0, 0});

    const std::vector<RenderItem>& list = scene.RebuildRenderList();
    // Highest root key first; among children the last listed first.
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{9, 7, 1, 4, 2, 3}));
    ExpectVec(Translation(list[2].worldMatrix), {10, 0, 0});
    ExpectVec(Translation(list[4].worldMatrix), {10, 1, 0}, "child under the turned root");
    ExpectVec(Translation(list[5].worldMatrix), {10, 1, 2}, "grandchild");
    ExpectVec(Translation(list[3].worldMatrix), {9, 0, 0});
    // Scale travels beside the matrix and is not inherited: with the root's 5 in its matrix, prim
    // 2 would stand at y = 5 instead of 1.
    EXPECT_EQ(list[2].scale, glm::vec3(5));
    EXPECT_EQ(list[4].parentKey, 1u);
}

// A prim whose parent has no record is held back from the list, not drawn as a root, and appears
// once the parent arrives.
TEST(SceneRenderListTest, UnknownParentsAndBadRotations) {
    Scene scene;
    Put(scene, 2, 1, {1, 0, 0});
    EXPECT_TRUE(scene.RebuildRenderList().empty());
    // The child needs no second Put: it was already listed under key 1 when it was put itself.
    Put(scene, 1, 0, {5, 5, 5});
    EXPECT_EQ(Ids(scene.RebuildRenderList()), (std::vector<uint32_t>{1, 2}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The constructor takes w first. The first two cannot be normalised and must count as no
    // rotation; the third is very short but lies along w, so normalising it or replacing it by the
    // identity gives the same plain translation.
    for (const glm::quat& q :
         {glm::quat(0, 0, 0, 0), glm::quat(nan, 0, 0, 1), glm::quat(0.001f, 0, 0, 0)}) {
        scene.objects.at(1).rotation = q;
        scene.dirty = true;
        const glm::mat4 m = scene.RebuildRenderList()[0].worldMatrix;
        EXPECT_EQ(m, glm::translate(glm::mat4(1.0f), glm::vec3(5, 5, 5)));
        // The single lookup and the list must agree exactly, not merely within a tolerance.
        EXPECT_EQ(scene.GetObjectWorldMatrix(1), m);
    }
}

// Updates as the simulator sends them: the prim must never be drawn twice or walked forever.
TEST(SceneRenderListTest, RelinksAndLoopsFromUpdates) {
    // The x position equals the id, so a world x is the sum of the ids up the chain and shows
    // which parents were applied.
    const auto prim = [](uint32_t id, uint32_t parent) {
        msg::ObjectUpdateEntry e;
        e.localId = id;
        e.pcode = 9;
        e.parentId = parent;
        e.position = {static_cast<float>(id), 0, 0};
        return e;
    };
    const auto update = [](Scene& scene, std::vector<msg::ObjectUpdateEntry> entries) {
        msg::ObjectUpdateMsg message;
        message.objects = std::move(entries);
        scene.ApplyObjectUpdate(message, 0, glm::vec3(0));
    };

    Scene unlinked;
    update(unlinked, {prim(1, 0), prim(2, 1)});
    // Prim 2 becomes a root of its own. If its old entry under prim 1 were still followed, it
    // would be listed twice.
    update(unlinked, {prim(2, 0)});
    EXPECT_EQ(Ids(unlinked.RebuildRenderList()), (std::vector<uint32_t>{2, 1}));

    Scene reversed;  // A parent of B, then B parent of A (B's own update not yet in)
    update(reversed, {prim(1, 0), prim(2, 1)});
    // Each prim now names the other as parent, so neither is a root and the list is empty.
    update(reversed, {prim(1, 2)});
    EXPECT_TRUE(reversed.RebuildRenderList().empty());
    // Inside a loop there is no true root; the check asks only that the walk ends and returns one
    // of the records.
    EXPECT_EQ(reversed.GetLinksetRoot(1).localId != 0, true);
    const glm::mat4 m = reversed.GetObjectWorldMatrix(1);
    EXPECT_TRUE(std::isfinite(m[3].x));
    update(reversed, {prim(2, 0)});  // B unlinks: A under B, B the root
    EXPECT_EQ(Ids(reversed.RebuildRenderList()), (std::vector<uint32_t>{2, 1}));
    // Root 2 at x = 2 plus its child's local x = 1 gives 3.
    ExpectVec(Translation(reversed.RebuildRenderList()[1].worldMatrix), {3, 0, 0});
    EXPECT_EQ(reversed.GetLinksetRoot(1).localId, 2u);

    Scene loop;  // three prims naming each other in a ring
    // Prim 1 hangs from 3, 3 from 2 and 2 from 1. The lookups below must all come to an end,
    // whichever prim they start from.
    update(loop, {prim(1, 3), prim(2, 1), prim(3, 2)});
    EXPECT_TRUE(loop.RebuildRenderList().empty());
    const ObjectRef root = loop.GetLinksetRoot(2);
    EXPECT_TRUE(root.localId >= 1 && root.localId <= 3);
    EXPECT_TRUE(std::isfinite(loop.GetObjectWorldMatrix(2)[3].x));
    EXPECT_FALSE(loop.IsTouchable(2));
}

TEST(SceneRenderListTest, StaleListEntriesAreNotWalked) {
    Scene scene;
    Put(scene, 1);
    Put(scene, 5);
    Put(scene, 2, 1, {1, 0, 0});
    // Prim 2 names 1 as its parent, so it must be listed once, after 1, and not also after 5.
    scene.children[5].push_back(2);  // listed under a parent it does not name
    EXPECT_EQ(Ids(scene.RebuildRenderList()), (std::vector<uint32_t>{5, 1, 2}));
}

// Every field of two render lists, the world matrices exactly.
void ExpectSameList(const std::vector<RenderItem>& got, const std::vector<RenderItem>& want,
                    const std::string& what) {
    // The assertion guarantees equal lengths before the loop indexes both lists. It leaves only
    // this function, so a caller that must stop has to ask for failures itself. Revisions are not
    // compared here, since ReferenceList does not set them; the random test checks them
    // separately.
    ASSERT_EQ(Ids(got), Ids(want)) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const RenderItem& a = got[i];
        const RenderItem& b = want[i];
        const std::string where = what + " item " + std::to_string(i);
        EXPECT_EQ(a.compoundId, b.compoundId) << where;
        EXPECT_EQ(a.regionIndex, b.regionIndex) << where;
        EXPECT_EQ(a.parentKey, b.parentKey) << where;
        EXPECT_EQ(a.parentLocalId, b.parentLocalId) << where;
        EXPECT_EQ(a.fullId, b.fullId) << where;
        EXPECT_EQ(a.ownerId, b.ownerId) << where;
        EXPECT_EQ(a.scale, b.scale) << where;
        EXPECT_EQ(a.clickAction, b.clickAction) << where;
        EXPECT_EQ(a.updateFlags, b.updateFlags) << where;
        EXPECT_EQ(a.hoverText, b.hoverText) << where;
        EXPECT_EQ(a.defaultTexture, b.defaultTexture) << where;
        EXPECT_EQ(a.pcode, b.pcode) << where;
        EXPECT_EQ(a.defaultColor, b.defaultColor) << where;
        EXPECT_EQ(a.hoverColor, b.hoverColor) << where;
        // Compares the contents, because the two lists need not point to the same texture entry.
        EXPECT_EQ(a.textureEntry->textureIds, b.textureEntry->textureIds) << where;
        EXPECT_EQ(a.textureEntry->colors, b.textureEntry->colors) << where;
        // Exact equality holds only while both sides multiply the same matrices in the same order,
        // so a rearranged calculation in either place can fail here by rounding alone.
        EXPECT_EQ(a.worldMatrix, b.worldMatrix) << where;
    }
}

// The render list as its contract states it, built the plain way: every unparented record is a
// root, the highest key first; each linkset depth first, the children of a prim in reverse of
// their listed order, a child listed under a parent it does not name left out; the world matrix
// the parent's times the record's translation and rotation.
std::vector<RenderItem> ReferenceList(const Scene& scene) {
    std::vector<RenderItem> list;
    // A lambda cannot call itself by name, so it is handed itself as the first argument.
    const auto visit = [&](const auto& self, ObjectKey key, ObjectKey parent,
                           const glm::mat4& parentMatrix, int depth) -> void {
        const auto record = scene.objects.find(key);
        // The parent check drops stale child entries and also keeps loops out, since no member of
        // a loop is reached from a root through the parent it names. The depth limit bounds the
        // recursion: the root is depth 0, so at most 257 levels are listed.
        if (depth > 256 || record == scene.objects.end() || record->second.parentKey != parent) {
            return;
        }
        const SceneObject& o = record->second;
        RenderItem& item = list.emplace_back();
        item.localId = o.localId;
        item.regionIndex = o.regionIndex;
        item.compoundId = o.compoundId;
        item.parentLocalId = o.parentLocalId;
        item.parentKey = o.parentKey;
        item.fullId = o.fullId;
        item.ownerId = PreferredOwner(o);
        item.scale = o.scale;
        item.clickAction = o.clickAction;
        item.updateFlags = o.updateFlags;
        item.hoverText = o.hoverText;
        item.defaultTexture = o.defaultTexture;
        item.textureEntry = o.textureEntry;
        item.pcode = o.pcode;
        item.defaultColor = o.defaultColor;
        item.hoverColor = o.hoverColor;
        // Rotation first, then translation, with scale left out so that it does not pass down to
        // children.
        const glm::mat4 local = glm::translate(glm::mat4(1.0f), o.position) *
                                glm::mat4_cast(NormalisedRotation(o.rotation));
        item.worldMatrix = parentMatrix * local;
        // Copied before the recursion: visiting children appends to the list, which may move its
        // storage and leave the item reference dangling.
        const glm::mat4 world = item.worldMatrix;
        const auto children = scene.children.find(key);
        if (children == scene.children.end()) return;
        for (auto child = children->second.rbegin(); child != children->second.rend(); ++child) {
            self(self, *child, key, world, depth + 1);
        }
    };
    // Walking the ordered map backwards gives the highest key first. Passing 0 as the parent lets
    // a root through the same parent check as a child.
    for (auto record = scene.objects.rbegin(); record != scene.objects.rend(); ++record) {
        if (record->second.parentKey == 0) visit(visit, record->first, 0, glm::mat4(1.0f), 0);
    }
    return list;
}

// Random updates as simulators send them (new prims, moves, relinks, unlinks, kills, dead
// reckoning, owners from object properties, over two regions and a small set of ids so they
// collide), with the list rebuilt now and then: the list kept up to date from the recorded changes
// must equal the list read again from every record.
TEST(SceneRenderListTest, IncrementalListEqualsFullRebuild) {
    // The fixed seed repeats the same updates on the same build, so the run and step named in a
    // failure can be reached again.
    std::mt19937 random(20261217);
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Ranges from -100.0 to 99.9 in steps of 0.1.
    auto coordinate = [&]() { return static_cast<float>(pick(2000)) / 10.0f - 100.0f; };
    for (int run = 0; run < 40; ++run) {
        Scene scene;
        // A reader that keeps a copy of the list and, while the layout stands, copies only the
        // items the change log names.
        std::vector<RenderItem> seen;
        uint64_t seenLayout = 0;
        // Number of log entries already taken over; the reader resumes at this index.
        size_t seenLog = 0;
        for (int step = 0; step < 120; ++step) {
            const uint32_t region = pick(5) == 0 ? 1 : 0;
            // Out of ten draws, 0 to 3 send full updates, 4 to 6 terse updates, 7 kills a prim and
            // 8 runs dead reckoning. Draw 9 clears region 1 one time in eight and otherwise sends
            // object properties.
            const int what = pick(10);
            if (what < 4) {
                msg::ObjectUpdateMsg message;
                for (int n = 1 + pick(4); n > 0; --n) {
                    msg::ObjectUpdateEntry e;
                    e.localId = 1 + static_cast<uint32_t>(pick(30));
                    // Avatars draw from the same ids as prims, so an id may arrive as one kind and
                    // later as the other.
                    e.pcode = pick(25) == 0 ? kPcodeAvatar : 9;
                    e.fullId.bytes[0] = static_cast<uint8_t>(e.localId);
                    // One in three is unparented. The others may name a missing prim, a prim
                    // further down their own linkset, or themselves.
                    e.parentId = pick(3) == 0 ? 0 : 1 + static_cast<uint32_t>(pick(30));
                    e.position = {coordinate(), coordinate(), coordinate()};
                    e.rotation = glm::normalize(
                        glm::quat(coordinate(), coordinate(), coordinate(), coordinate()));
                    e.velocity = pick(2) == 0 ? glm::vec3(0) : glm::vec3(coordinate(), 0, 1);
                    e.angularVelocity = pick(3) == 0 ? glm::vec3(0, 0, 1) : glm::vec3(0);
                    e.scale = glm::vec3(0.1f + static_cast<float>(pick(30)) / 10.0f);
                    e.clickAction = static_cast<uint8_t>(pick(2));
                    e.text = "step " + std::to_string(step);
                    if (pick(2) == 0) e.textureEntry = std::vector<uint8_t>(16, uint8_t(step));
                    message.objects.push_back(e);
                }
                scene.ApplyObjectUpdate(message, region, glm::vec3(256.0f * float(region), 0, 0));
            } else if (what < 7) {
                msg::TerseUpdateMsg message;
                for (int n = 1 + pick(6); n > 0; --n) {
                    msg::TerseUpdateEntry e;
                    // The id may have no record at that moment, so updates for unknown prims are
                    // covered too. The same goes for the kills below.
                    e.localId = 1 + static_cast<uint32_t>(pick(30));
                    e.position = {coordinate(), coordinate(), coordinate()};
                    e.hasRotation = pick(2) == 0;
                    e.rotation = glm::normalize(glm::quat(1, coordinate(), 0, 0));
                    if (pick(4) == 0) e.textureEntry = std::vector<uint8_t>(16, uint8_t(step + 1));
                    message.objects.push_back(e);
                }
                scene.ApplyTerseUpdate(message, region, glm::vec3(0));
            } else if (what == 7) {
                scene.RemoveObject(1 + static_cast<uint32_t>(pick(30)), region);
            } else if (what == 8) {
                // Steps of 0, 0.05, 0.1 or 0.15, so a step in which no time passes is among them.
                scene.ExtrapolateMotion(0.05f * static_cast<float>(pick(4)));
            } else if (pick(8) == 0) {
                scene.RemoveRegionObjects(1);
            } else {
                msg::ObjectPropertiesMsg properties;
                // Uses the same byte and range as the full ids given to prims above, so the
                // properties can find their record.
                properties.objectId.bytes[0] = static_cast<uint8_t>(1 + pick(30));
                properties.ownerId.bytes[0] = static_cast<uint8_t>(1 + pick(200));
                scene.ApplyObjectProperties({properties});
            }
            // Rebuilds on about one step in three, so several changes to the same prim or linkset
            // usually pile up first.
            if (pick(3) != 0) continue;
            // A copy, because the forced rebuild below returns the scene's own list again and may
            // overwrite it.
            const std::vector<RenderItem> kept = scene.RebuildRenderList();
            const std::string where =
                "run " + std::to_string(run) + " step " + std::to_string(step);
            // An unchanged layout means every item is still at its old index, so replaying the log
            // must be enough to bring the reader's copy up to date.
            if (scene.RenderListLayout() == seenLayout) {
                const std::vector<uint32_t>& log = scene.RenderListChangeLog();
                // While the layout stands the log may only grow; a shorter one would make the
                // saved position meaningless.
                ASSERT_LE(seenLog, log.size()) << where;
                // The log holds list indices. An index named twice does no harm, as both copies
                // take the item's final state.
                for (size_t i = seenLog; i < log.size(); ++i) seen.at(log[i]) = kept.at(log[i]);
                ExpectSameList(seen, kept, where + " (change log)");
                for (size_t i = 0; i < kept.size() && i < seen.size(); ++i) {
                    EXPECT_EQ(seen[i].revision, kept[i].revision) << where << " item " << i;
                }
            }
            scene.dirty = true;  // by hand: every record is read again
            const std::vector<RenderItem>& reread = scene.RebuildRenderList();
            ExpectSameList(kept, reread, where);
            // Items read again unchanged keep their revisions.
            for (size_t i = 0; i < kept.size() && i < reread.size(); ++i) {
                EXPECT_EQ(kept[i].revision, reread[i].revision) << where << " item " << i;
            }
            ExpectSameList(kept, ReferenceList(scene), where + " (reference)");
            // The reader's state is taken after the forced rebuild, so that the list, layout and
            // log position all belong to the same moment.
            seen = reread;
            seenLayout = scene.RenderListLayout();
            seenLog = scene.RenderListChangeLog().size();
            // Stops at the first bad step; later ones would mostly repeat the same failure.
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A prim killed and another linked in its place before the next rebuild may take the killed
// record's place in memory: the linkset's shape looks the same, but the new prim is listed under
// its own key, so its later moves reach the list.
TEST(SceneRenderListTest, PrimReplacedInPlaceIsListedUnderItsKey) {
    Scene scene;
    const auto update = [&](uint32_t localId, uint32_t parentId, glm::vec3 position) {
        msg::ObjectUpdateMsg message;
        msg::ObjectUpdateEntry& e = message.objects.emplace_back();
        e.localId = localId;
        e.pcode = 9;
        e.parentId = parentId;
        e.position = position;
        scene.ApplyObjectUpdate(message, 0, glm::vec3(0));
    };
    update(1, 0, {10, 10, 10});
    update(2, 1, {0, 0, 1});
    // Needed so that a list containing prim 2 exists before it is replaced; otherwise the next
    // rebuild would start from nothing.
    scene.RebuildRenderList();
    scene.RemoveObject(2, 0);
    // Same parent and same number of children as before, so only the key tells the two linksets
    // apart.
    update(3, 1, {0, 0, 2});
    ASSERT_EQ(scene.RebuildRenderList().size(), 2u);
    msg::TerseUpdateMsg move;
    msg::TerseUpdateEntry& t = move.objects.emplace_back();
    t.localId = 3;
    t.position = {0, 0, 5};
    scene.ApplyTerseUpdate(move, 0, glm::vec3(0));
    const std::vector<RenderItem> list = scene.RebuildRenderList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].localId, 3u);
    // The root's z of 10 plus the moved local z of 5; the position before the move would give 12.
    ExpectVec(Translation(list[1].worldMatrix), {10, 10, 15});
    ExpectSameList(list, ReferenceList(scene), "after the move");
}

// An item shares its record's texture entry: a change to the record reaches the item only through
// a rebuild.
TEST(SceneRenderListTest, TextureEntriesAreSharedUntilChanged) {
    Scene scene;
    Put(scene, 1).textureEntry.Edit().colors[0] = {1, 0, 0, 1};
    const std::vector<RenderItem>& list = scene.RebuildRenderList();
    SceneObject& record = scene.objects.at(1);
    // Equal addresses show that the entry is shared and not copied into the item.
    EXPECT_EQ(&*list[0].textureEntry, &*record.textureEntry);
    // Editing a shared entry must give the record its own copy, so the item keeps red until the
    // rebuild hands it green.
    record.textureEntry.Edit().colors[0] = {0, 1, 0, 1};
    EXPECT_EQ(list[0].textureEntry->colors[0], glm::vec4(1, 0, 0, 1));
    scene.dirty = true;
    EXPECT_EQ(scene.RebuildRenderList()[0].textureEntry->colors[0], glm::vec4(0, 1, 0, 1));
    // A record that never received a texture entry still has one to read, with the decoder's
    // default colour.
    SceneObject blank;
    EXPECT_EQ(blank.textureEntry->colors[0], msg::DecodedTextureEntry().colors[0]);
}

// A copied scene owns its records: its list is built from them, never from the original's.
TEST(SceneRenderListTest, CopiedSceneListsItsOwnRecords) {
    Scene original;
    msg::ObjectUpdateMsg message;
    msg::ObjectUpdateEntry e;
    e.localId = 1;
    e.pcode = 9;
    e.position = {1, 2, 3};
    message.objects.push_back(e);
    original.ApplyObjectUpdate(message, 0, glm::vec3(0));
    // Rebuilding before the copy makes the copy start with a list already built from the
    // original's records, the state in which a leftover tie to them would show.
    original.RebuildRenderList();
    Scene copy = original;
    // With the original's record gone, the copy can only show the move if it reads its own.
    original.RemoveObject(1, 0);
    original.RebuildRenderList();
    msg::TerseUpdateMsg move;
    msg::TerseUpdateEntry t;
    t.localId = 1;
    t.position = {7, 8, 9};
    move.objects.push_back(t);
    copy.ApplyTerseUpdate(move, 0, glm::vec3(0));
    const std::vector<RenderItem>& list = copy.RebuildRenderList();
    ASSERT_EQ(Ids(list), std::vector<uint32_t>{1});
    ExpectVec(Translation(list[0].worldMatrix), {7, 8, 9});
    EXPECT_TRUE(original.RebuildRenderList().empty());
}

TEST(SceneAttachmentTest, AttachmentPointJoints) {
    // Each row groups the points that share a joint. Points 31 to 38 give -1, having no joint on
    // the body, and the last row shows that numbers such as 200 and 255 fall back to the same
    // joint as point 1.
    const struct {
        std::vector<int> points;
        int joint;
    } cases[] = {
        {{2, 10, 11, 12, 13, 16}, 8},
        {{3, 19}, 59},
        {{4, 17}, 78},
        {{5}, 61},
        {{6}, 80},
        {{7}, 115},
        {{8}, 110},
        {{9, 29}, 0},
        {{14}, 11},
        {{15}, 10},
        {{18}, 79},
        {{20}, 60},
        {{21}, 107},
        {{22}, 108},
        {{23}, 112},
        {{24}, 113},
        {{25}, 3},
        {{28}, 7},
        {{31, 32, 33, 34, 35, 36, 37, 38}, -1},
        {{1, 26, 27, 30, 39, 40, 200, 255}, 6},
    };
    for (const auto& c : cases) {
        for (int point : c.points) {
            EXPECT_EQ(AttachmentPointJoint(static_cast<uint8_t>(point)), c.joint) << point;
        }
    }
    // The state byte holds the point with its two hex digits swapped: 0x21 gives 0x12, which is
    // 18, and 0xF1 gives 0x1F, which is 31.
    EXPECT_EQ(AttachmentPointFromState(0x21), 0x12);
    EXPECT_EQ(AttachmentPointFromState(0xF1), 0x1F);
}

// Supplies an avatar under key 5 and a set of joints in which joint i stands at (i, 0, 0), so the
// x of an attachment's matrix tells which joint it was placed on.
class SceneAvatarTest : public testing::Test {
protected:
    void SetUp() override {
        SceneObject avatar;
        avatar.localId = 5;
        avatar.compoundId = 5;
        avatar.position = {128, 128, 25};
        scene.avatars[5] = avatar;
        for (size_t i = 0; i < joints.size(); ++i)
            joints[i] = glm::vec3(static_cast<float>(i), 0, 0);
    }
    // The state carries the attachment point with its hex digits swapped, so 0x20 means point 2.
    // By default the prim hangs directly from the avatar.
    SceneObject& Attach(uint32_t id, uint8_t state, uint32_t parent = 5,
                        glm::vec3 position = {0, 0, 0}) {
        SceneObject& o = Put(scene, id, parent, position);
        o.state = state;
        return o;
    }
    Scene scene;
    std::array<glm::vec3, avatar::kJointCount> joints;
};

TEST_F(SceneAvatarTest, AttachmentsSitAtTheirJoints) {
    Attach(100, 0x20);                        // point 2: head
    Attach(101, 0x91, 5, {0, 0, 1});          // point 25: torso
    Attach(102, 0xF0);                        // point 15: right eye
    Attach(103, 0xF1);                        // point 31: a HUD, not drawn here
    Attach(104, 0x00);                        // no point: skipped
    SceneObject& scaled = Attach(105, 0x50);  // point 5: left wrist
    scaled.scale = {0, 2, 3};
    // Its own state names point 2 but is ignored, because it hangs from a prim: it lands at torso
    // joint 3 plus both offsets, (3, 1, 1), not at head joint 8.
    Attach(106, 0x20, 101, {0, 1, 0});  // a prim linked to the torso attachment

    const std::vector<AttachmentRenderItem> items = scene.BuildAttachmentItems(5, joints);
    std::vector<uint32_t> ids;
    for (const auto& item : items) ids.push_back(item.localId);
    // The avatar's attachments come in reverse of their listed order, each followed by its own
    // linked prims, hence 106 straight after 101. The HUD prim 103 and the pointless 104 are left
    // out.
    EXPECT_EQ(ids, (std::vector<uint32_t>{105, 102, 101, 106, 100}));
    // The matrices are relative to the avatar: its world position of (128, 128, 25) does not
    // appear in them.
    ExpectVec(Translation(items[4].modelMatrix), {8, 0, 0}, "head");
    ExpectVec(Translation(items[2].modelMatrix), {3, 0, 1}, "torso");
    ExpectVec(Translation(items[3].modelMatrix), {3, 1, 1}, "linked to the torso attachment");
    ExpectVec(Translation(items[1].modelMatrix), {10, 0, 0}, "right eye");
    // Scale (0, 2, 3) draws as (1, 2, 3).
    EXPECT_NEAR(glm::length(glm::vec3(items[0].modelMatrix[0])), 1.0f, 1e-6);
    EXPECT_NEAR(glm::length(glm::vec3(items[0].modelMatrix[1])), 2.0f, 1e-6);
    EXPECT_NEAR(glm::length(glm::vec3(items[0].modelMatrix[2])), 3.0f, 1e-6);
    ExpectVec(Translation(items[0].modelMatrix), {61, 0, 0}, "left wrist");

    EXPECT_TRUE(scene.BuildAttachmentItems(99, joints).empty());
}

// HUD roots also come last listed first, so 202 precedes 200, and the linked prim 201 follows its
// root. The body attachment 203 is passed over.
TEST_F(SceneAvatarTest, HudAttachments) {
    SceneObject& hud = Attach(200, 0xF1, 5, {0, 0.5f, 0.25f});  // point 31
    hud.rotation = glm::quat(2, 0, 0, 0);                       // normalised on the way
    hud.clickAction = 1;
    Attach(201, 0x00, 200, {0, 0.1f, 0});  // linked prim: the root's point
    Attach(202, 0x62, 5);                  // point 38
    Attach(203, 0x20);                     // head: not a HUD
    const std::vector<HudRenderItem> items = scene.CollectHudAttachments(5);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].localId, 202u);
    EXPECT_EQ(items[0].attachmentPoint, 38);
    EXPECT_EQ(items[1].localId, 200u);
    EXPECT_EQ(items[1].attachmentPoint, 31);
    EXPECT_EQ(items[1].clickAction, 1);
    EXPECT_EQ(items[1].rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(items[1].position, glm::vec3(0, 0.5f, 0.25f));
    EXPECT_EQ(items[2].localId, 201u);
    EXPECT_EQ(items[2].attachmentPoint, 31);
    // The root's y of 0.5 plus the linked prim's 0.1; the root's rotation is the identity once
    // normalised.
    ExpectVec(Translation(items[2].hudMatrix), {0, 0.6f, 0.25f});
    EXPECT_TRUE(scene.CollectHudAttachments(99).empty());
}

// The avatar's position marks its middle, so the matrix is lowered by half the default height: 25
// - 0.8533 = 24.1467. An unknown avatar gives the identity.
TEST_F(SceneAvatarTest, AvatarMatrixStandsOnItsFeet) {
    EXPECT_NEAR(DefaultAvatarHalfHeight(), 0.8533f, 1e-4);
    ExpectVec(Translation(scene.GetAvatarWorldMatrix(5)), {128, 128, 24.1467f});
    EXPECT_EQ(scene.GetAvatarWorldMatrix(77), glm::mat4(1.0f));

    // Turned a half turn about X (x = 1): the feet point up. w is rebuilt from x, y, z alone.
    scene.avatars[5].rotation = glm::quat(0.3f, 1, 0, 0);
    ExpectVec(Translation(scene.GetAvatarWorldMatrix(5)), {128, 128, 25.8533f});

    // Sitting on a prim: placed relative to it.
    Put(scene, 9, 0, {10, 10, 10});
    scene.avatars[5].rotation = glm::quat(1, 0, 0, 0);
    // The position now counts from the prim at (10, 10, 10), so z is 10 + 1, again less the half
    // height.
    scene.avatars[5].parentKey = 9;
    scene.avatars[5].position = {0, 0, 1};
    ExpectVec(Translation(scene.GetAvatarWorldMatrix(5)), {10, 10, 11 - 0.8533f});
}

TEST(SceneQueryTest, WorldMatrixByKeyOrLocalId) {
    Scene scene;
    Put(scene, 1, 0, {5, 0, 0}, 2);
    Put(scene, 2, 1, {0, 3, 0}, 2);
    ExpectVec(Translation(scene.GetObjectWorldMatrix(MakeObjectKey(2, 2))), {5, 3, 0});
    // Read as a full key, 2 would mean prim 2 of region 0, which does not exist here, so the
    // lookup has to find the region 2 record by its local id.
    ExpectVec(Translation(scene.GetObjectWorldMatrix(2)), {5, 3, 0}, "bare local id");
    EXPECT_EQ(scene.GetObjectWorldMatrix(99), glm::mat4(1.0f));
}

// A prim is touchable through its own click action or flags, or through those of its direct
// parent. Prim 2 therefore gains from prim 1, while prim 3, two levels below, does not.
TEST(SceneQueryTest, TouchableOneLevelUp) {
    Scene scene;
    SceneObject& root = Put(scene, 1);
    root.clickAction = 2;
    Put(scene, 2, 1);
    Put(scene, 3, 2);
    SceneObject& scripted = Put(scene, 4);
    scripted.updateFlags = 0x40;
    SceneObject& money = Put(scene, 5);
    money.updateFlags = 0x80;
    Put(scene, 6, 5);
    Put(scene, 7);
    const struct {
        ObjectKey key;
        bool touchable;
    } cases[] = {{1, true}, {2, true}, {3, false}, {4, true},
                 {5, true}, {6, true}, {7, false}, {99, false}};
    for (const auto& c : cases) EXPECT_EQ(scene.IsTouchable(c.key), c.touchable) << c.key;
}

TEST(SceneQueryTest, LinksetRoot) {
    Scene scene;
    Put(scene, 1, 0, {}, 3);
    Put(scene, 2, 1, {}, 3);
    Put(scene, 3, 2, {}, 3);
    Put(scene, 4, 8);  // parent unknown: it is its own root
    const ObjectRef root = scene.GetLinksetRoot(MakeObjectKey(3, 3));
    EXPECT_EQ(root.localId, 1u);
    EXPECT_EQ(root.regionIndex, 3u);
    EXPECT_EQ(root.compoundId, MakeObjectKey(3, 1));
    EXPECT_EQ(root.fullId.bytes[15], 1);
    EXPECT_EQ(scene.GetLinksetRoot(4).localId, 4u);
    // An unknown key yields an empty reference, so callers can test for a local id of 0.
    const ObjectRef none = scene.GetLinksetRoot(99);
    EXPECT_EQ(none.localId, 0u);
    EXPECT_EQ(none.compoundId, 0u);
    EXPECT_TRUE(none.fullId.IsNull());
}

// The slow case moves at about 0.045 and turns at 0.005 per second, and both are ignored, leaving
// the scene not dirty. The moving case travels (2, 0, -1) for 0.5 seconds and ends at (1, 0,
// -0.5).
TEST(SceneMotionTest, ExtrapolationThresholds) {
    const glm::quat identity(1, 0, 0, 0);
    const struct {
        const char* what;
        float dt;
        glm::vec3 velocity, angular;
        glm::vec3 position;
        glm::quat rotation;
        bool dirty;
    } cases[] = {
        {"dt 0", 0.0f, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, identity, false},
        {"dt negative", -1.0f, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, identity, false},
        {"slow", 1.0f, {0.04f, 0.02f, 0}, {0, 0, 0.005f}, {0, 0, 0}, identity, false},
        {"moving", 0.5f, {2, 0, -1}, {0, 0, 0}, {1, 0, -0.5f}, identity, true},
        {"turning",
         1.0f,
         {0, 0, 0},
         {0, 0, 3.14159265f / 2},
         {0, 0, 0},
         glm::angleAxis(3.14159265f / 2, glm::vec3(0, 0, 1)),
         true},
    };
    for (const auto& c : cases) {
        Scene scene;
        SceneObject& o = Put(scene, 1);
        o.velocity = c.velocity;
        o.angularVelocity = c.angular;
        SceneObject avatar;
        avatar.velocity = c.velocity;
        avatar.angularVelocity = c.angular;
        scene.avatars[7] = avatar;
        // Put set the flag; it is cleared so that the last check shows only what the motion step
        // did.
        scene.dirty = false;
        scene.ExtrapolateMotion(c.dt);
        const SceneObject& moved = scene.objects.at(1);
        ExpectVec(moved.position, c.position, c.what);
        // A quaternion and its negative are the same rotation, so the size of the dot product is
        // compared, 1 meaning equal.
        EXPECT_NEAR(std::abs(glm::dot(moved.rotation, c.rotation)), 1.0f, 1e-5) << c.what;
        ExpectVec(scene.avatars.at(7).position, c.position, c.what);
        EXPECT_EQ(scene.avatars.at(7).rotation, identity) << c.what;  // avatars never turn here
        EXPECT_EQ(scene.dirty, c.dirty) << c.what;
    }
}

// The step's spin multiplies from the left, turning the prim about the world's Z and not its own.
// With the factors swapped, the dot product below would be 0.5 instead of 1.
TEST(SceneMotionTest, SpinIsAppliedOnTheWorldSide) {
    Scene scene;
    SceneObject& o = Put(scene, 1);
    o.rotation = glm::angleAxis(3.14159265f / 2, glm::vec3(1, 0, 0));
    o.angularVelocity = {0, 0, 3.14159265f / 2};
    scene.ExtrapolateMotion(1.0f);
    const glm::quat want = glm::angleAxis(3.14159265f / 2, glm::vec3(0, 0, 1)) *
                           glm::angleAxis(3.14159265f / 2, glm::vec3(1, 0, 0));
    EXPECT_NEAR(std::abs(glm::dot(scene.objects.at(1).rotation, want)), 1.0f, 1e-5);

    // A zero rotation cannot be turned further, so it is reset to the identity; the step's 0.1
    // radian of spin does not show in the result.
    SceneObject& broken = Put(scene, 2);
    broken.rotation = glm::quat(0, 0, 0, 0);
    broken.angularVelocity = {0, 0, 1};
    scene.ExtrapolateMotion(0.1f);
    EXPECT_EQ(scene.objects.at(2).rotation, glm::quat(1, 0, 0, 0));
}

}  // namespace
}  // namespace kt
