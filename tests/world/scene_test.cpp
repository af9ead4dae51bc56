/*
 * Feeds hand-built messages into a Scene and checks the maps it keeps: objects, avatars, children,
 * attachment points and known objects. Small builders make one entry each, and Update and
 * TerseUpdate wrap entries into a message that is applied with a region index and an offset.
 * Records are looked up by a key made of region index and local id, and for region 0 that key
 * equals the local id. Later groups cover removal, avatar lookup, ownership from a second message
 * type, and moving the root to a neighbour region. Order matters within a test, because each step
 * builds on the records left by the previous one.
 */
#include "world/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kt {
namespace {

using msg::ObjectUpdateEntry;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Byte 0 is fixed and non-zero, so the result is never the null id, not even for n = 0. Two ids
// differ only in the last byte.
Uuid Id(uint8_t n) {
    Uuid id;
    id.bytes[15] = n;
    id.bytes[0] = 0xA0;
    return id;
}

ObjectUpdateEntry Prim(uint32_t localId, uint32_t parentId = 0, glm::vec3 position = {1, 2, 3}) {
    ObjectUpdateEntry e;
    e.localId = localId;
    // The cast keeps the low 8 bits, so local ids 1 and 257 get the same fullId. Lookups by fullId
    // therefore need local ids below 256; the 50000-prim chain works by local id alone.
    e.fullId = Id(static_cast<uint8_t>(localId));
    e.ownerId = Id(200);
    e.pcode = 9;
    // Parent 0 makes the prim a root. For a child, the position is relative to its parent.
    e.parentId = parentId;
    e.position = position;
    e.scale = {0.5f, 0.5f, 0.5f};
    return e;
}

ObjectUpdateEntry Avatar(uint32_t localId, const Uuid& fullId,
                         glm::vec3 position = {128, 128, 25}) {
    ObjectUpdateEntry e;
    e.localId = localId;
    e.fullId = fullId;
    // The pcode is what sends the entry to the avatar records instead of the object records. The
    // owner stays at its default here.
    e.pcode = kPcodeAvatar;
    e.position = position;
    e.firstName = "Ada";
    e.lastName = "Lovelace";
    return e;
}

// Applies the entries as one message, in the order given. The defaults, region 0 with no offset,
// mean the root region; a neighbour passes its own index and its distance from the root.
void Update(Scene& scene, std::vector<ObjectUpdateEntry> entries, uint32_t region = 0,
            glm::vec3 offset = glm::vec3(0)) {
    msg::ObjectUpdateMsg message;
    message.objects = std::move(entries);
    scene.ApplyObjectUpdate(message, region, offset);
}

// hasRotation keeps its default. Tests that set only a rotation expect it to be stored, so they
// depend on that default being true.
msg::TerseUpdateEntry Terse(uint32_t localId, glm::vec3 position) {
    msg::TerseUpdateEntry e;
    e.localId = localId;
    e.position = position;
    return e;
}

void TerseUpdate(Scene& scene, std::vector<msg::TerseUpdateEntry> entries, uint32_t region = 0,
                 glm::vec3 offset = glm::vec3(0)) {
    msg::TerseUpdateMsg message;
    message.objects = std::move(entries);
    scene.ApplyTerseUpdate(message, region, offset);
}

// A TextureEntry with one texture on every face, white, and the media flag on the faces of the
// 7-bit mask.
std::vector<uint8_t> TextureEntry(const Uuid& texture, uint8_t mediaFaces = 0) {
    // The 16 bytes are the default texture for the faces. The zero after them ends the list of
    // per-face exceptions, which is empty here.
    std::vector<uint8_t> b(texture.bytes, texture.bytes + 16);
    b.push_back(0);
    // Writes one field as its default value followed by a zero face mask, meaning that no face
    // departs from the default. The order of the calls below is the order in which the fields are
    // decoded.
    const auto section = [&b](std::initializer_list<uint8_t> value) {
        b.insert(b.end(), value);
        b.push_back(0);
    };
    section({0, 0, 0, 0});              // colour (stored inverted: white)
    section({0x00, 0x00, 0x80, 0x3F});  // repeats S 1.0
    section({0x00, 0x00, 0x80, 0x3F});  // repeats T 1.0
    section({0, 0});                    // offset S
    section({0, 0});                    // offset T
    section({0, 0});                    // rotation
    section({0});                       // bump, shiny, fullbright
    b.push_back(0);                     // media default
    // Adds one exception: the mask of the faces, then their value 1. With mask 0x09 the media
    // field becomes the bytes 0, 0x09, 1, 0. A mask above 0x7F would not fit, as the top bit of a
    // mask byte says that another one follows.
    if (mediaFaces != 0) {
        b.push_back(mediaFaces);
        b.push_back(1);
    }
    b.push_back(0);
    section({0});  // glow
    return b;
}

// Returns just what this one update printed. Capture must start before the update and be collected
// once after it, since gtest allows a single stdout capture at a time.
std::string CaptureUpdate(Scene& scene, std::vector<ObjectUpdateEntry> entries,
                          uint32_t region = 0) {
    testing::internal::CaptureStdout();
    Update(scene, std::move(entries), region);
    return testing::internal::GetCapturedStdout();
}

// Each case stores {2, 3, 4} first and then sends the scale under test, so a rejected scale shows
// up as {2, 3, 4} still in place. The cases put the threshold between 0.00005 and 0.0002. One
// component above it is enough for the whole vector to be taken, zeros included, while a single
// NaN or infinity rejects the whole vector.
TEST(SceneUpdateTest, ScaleIsReplacedOnlyByAUsableScale) {
    const struct {
        const char* what;
        glm::vec3 scale;
        glm::vec3 stored;
    } cases[] = {
        {"zero", {0, 0, 0}, {2, 3, 4}},
        {"below threshold", {0.00005f, 0, 0}, {2, 3, 4}},
        {"above threshold, all three", {0.0002f, 0, 0}, {0.0002f, 0, 0}},
        {"negative", {-1, -1, -1}, {2, 3, 4}},
        {"NaN", {kNaN, 1, 1}, {2, 3, 4}},
        {"infinite", {kInf, 1, 1}, {2, 3, 4}},
        {"ordinary", {1, 0.5f, 7}, {1, 0.5f, 7}},
    };
    for (const auto& c : cases) {
        Scene scene;
        ObjectUpdateEntry e = Prim(10);
        e.scale = {2, 3, 4};
        Update(scene, {e});
        e.scale = c.scale;
        Update(scene, {e});
        EXPECT_EQ(scene.objects.at(10).scale, c.stored) << c.what;
    }
}

// The first update fills the optional fields and the second leaves them null, zero or empty.
// Fields in which empty means "not sent" must survive, while the others are overwritten even by an
// empty value.
TEST(SceneUpdateTest, SecondUpdateKeepsWhatItDoesNotCarry) {
    Scene scene;
    ObjectUpdateEntry first = Prim(10);
    first.textureEntry = TextureEntry(Id(50));
    first.meshId = Id(60);
    first.sculptId = Id(61);
    first.sculptType = 5;
    first.state = 0x21;
    first.textureAnim.mode = 0x3;
    first.textureAnim.rate = 2.0f;
    first.clickAction = 4;
    first.text = "Hello";
    Update(scene, {first});

    ObjectUpdateEntry second = Prim(10, 0, {5, 6, 7});
    // A null owner, a null full id and pcode 0 count as absent, so the stored values must stay.
    // Overwriting them would lose the object's identity.
    second.ownerId = Uuid();
    second.fullId = Uuid();
    second.pcode = 0;
    // Bit 0 is set in 0x3 and clear in 0x2, and it decides whether the animation is taken over.
    // Mode and rate are kept together.
    second.textureAnim.mode = 0x2;  // not switched on: stored animation stays
    second.velocity = {1, 0, 0};
    Update(scene, {second});

    const SceneObject& o = scene.objects.at(10);
    EXPECT_EQ(o.ownerId, Id(200));
    EXPECT_EQ(o.fullId, Id(10));
    EXPECT_EQ(o.pcode, 9);
    EXPECT_EQ(o.defaultTexture, Id(50));
    // Face 44 is checked to show that the single default texture was spread over the faces, not
    // just put on face 0.
    EXPECT_EQ(o.textureEntry->textureIds[44], Id(50));
    EXPECT_EQ(o.meshId, Id(60));
    EXPECT_EQ(o.sculptId, Id(61));
    EXPECT_EQ(o.sculptType, 5);
    EXPECT_EQ(o.state, 0x21);
    EXPECT_EQ(o.textureAnim.mode, 0x3);
    EXPECT_EQ(o.textureAnim.rate, 2.0f);
    // Always copied:
    EXPECT_EQ(o.clickAction, 0);
    EXPECT_EQ(o.hoverText, "");
    EXPECT_EQ(o.position, glm::vec3(5, 6, 7));
    EXPECT_EQ(o.velocity, glm::vec3(1, 0, 0));
    EXPECT_TRUE(scene.knownObjects.at(10));
    EXPECT_TRUE(scene.dirty);
}

// Grass without a usable texture falls back to a fixed id, both per face and as the default
// texture. A texture of its own takes precedence.
TEST(SceneUpdateTest, GrassGetsTheBuiltInTexture) {
    const Uuid grass = Uuid::FromString("99bd60a2-3250-efc9-2e39-2fbcadefbecc");
    const struct {
        const char* what;
        std::vector<uint8_t> textureEntry;
        Uuid want;
    } cases[] = {
        {"no TextureEntry", {}, grass},
        {"null texture", TextureEntry(Uuid()), grass},
        {"own texture", TextureEntry(Id(77)), Id(77)},
    };
    for (const auto& c : cases) {
        Scene scene;
        ObjectUpdateEntry e = Prim(10);
        e.pcode = kPcodeGrass;
        e.textureEntry = c.textureEntry;
        Update(scene, {e});
        const SceneObject& o = scene.objects.at(10);
        // In the first case no TextureEntry was sent, yet the record must hold one, or this
        // dereference would fail. Its colour must be white, as in the entries that TextureEntry
        // builds.
        EXPECT_EQ(o.textureEntry->textureIds[0], c.want) << c.what;
        EXPECT_EQ(o.defaultTexture, c.want) << c.what;
        EXPECT_EQ(o.textureEntry->colors[0], glm::vec4(1.0f)) << c.what;
    }
}

// The region offset is added to root prims only. A child's position is relative to its parent, so
// adding the offset there would count it twice.
TEST(SceneUpdateTest, NeighbourRegionPositions) {
    Scene scene;
    // Root 10 lands at 10 + 256 = 266 on x, while child 11 has the same sent position and keeps x
    // = 10.
    Update(scene, {Prim(10, 0, {10, 20, 30}), Prim(11, 10, {10, 20, 30})}, 2, {256, 0, 0});
    const ObjectKey root = MakeObjectKey(2, 10);
    const ObjectKey child = MakeObjectKey(2, 11);
    // The region index fills the upper 32 bits and the local id the lower 32, so equal local ids
    // in different regions don't collide.
    EXPECT_EQ(root, (2ull << 32) | 10);
    EXPECT_EQ(scene.objects.at(root).position, glm::vec3(266, 20, 30));
    EXPECT_EQ(scene.objects.at(child).position, glm::vec3(10, 20, 30));
    EXPECT_EQ(scene.objects.at(child).parentKey, root);
    EXPECT_EQ(scene.objects.at(child).regionIndex, 2u);
    EXPECT_EQ(scene.children.at(root), std::vector<ObjectKey>{child});
    // Plain key 10 would be an object of region 0, which received nothing.
    EXPECT_EQ(scene.objects.count(10), 0u);

    // These entries name no parent, so whether to add the offset has to come from the stored
    // record: 1 + 256 = 257 for the root, and an unchanged 2 for the child.
    TerseUpdate(scene, {Terse(10, {1, 1, 1}), Terse(11, {2, 2, 2})}, 2, {256, 0, 0});
    EXPECT_EQ(scene.objects.at(root).position, glm::vec3(257, 1, 1));
    EXPECT_EQ(scene.objects.at(child).position, glm::vec3(2, 2, 2));
}

TEST(SceneUpdateTest, TerseUpdatesMoveKnownRecordsOnly) {
    Scene scene;
    ObjectUpdateEntry prim = Prim(10);
    prim.rotation = glm::angleAxis(1.0f, glm::vec3(0, 0, 1));
    Update(scene, {prim, Avatar(20, Id(120))});
    // Cleared after the setup so that the last check proves that the terse update itself marks the
    // scene as changed.
    scene.dirty = false;

    msg::TerseUpdateEntry moved = Terse(10, {4, 5, 6});
    moved.velocity = {1, 2, 3};
    moved.angularVelocity = {0, 0, 1};
    // The rotation set next differs from the stored one, so a scene that ignored this flag would
    // fail the comparison with prim.rotation.
    moved.hasRotation = false;
    moved.rotation = glm::quat(0, 1, 0, 0);
    moved.textureEntry = TextureEntry(Id(90));
    msg::TerseUpdateEntry avatar = Terse(20, {7, 8, 9});
    avatar.rotation = glm::angleAxis(0.5f, glm::vec3(0, 0, 1));
    avatar.textureEntry = TextureEntry(Id(91));
    // Local id 30 has no record. The entry must be dropped without adding an object, an avatar or
    // a known-object mark.
    TerseUpdate(scene, {moved, avatar, Terse(30, {1, 1, 1})});

    const SceneObject& o = scene.objects.at(10);
    EXPECT_EQ(o.position, glm::vec3(4, 5, 6));
    EXPECT_EQ(o.velocity, glm::vec3(1, 2, 3));
    EXPECT_EQ(o.angularVelocity, glm::vec3(0, 0, 1));
    EXPECT_EQ(o.rotation, prim.rotation);  // the entry carried none
    EXPECT_EQ(o.defaultTexture, Id(90));
    const SceneObject& a = scene.avatars.at(20);
    EXPECT_EQ(a.position, glm::vec3(7, 8, 9));
    EXPECT_EQ(a.rotation, avatar.rotation);
    EXPECT_TRUE(a.defaultTexture.IsNull());  // avatars take no TextureEntry from here
    EXPECT_EQ(scene.objects.size(), 1u);     // never creates a record
    EXPECT_EQ(scene.avatars.size(), 1u);
    EXPECT_EQ(scene.knownObjects.count(30), 0u);
    EXPECT_TRUE(scene.dirty);
}

// Values that are not finite never reach the records.
TEST(SceneUpdateTest, NonFiniteMotionIsNotStored) {
    // glm::quat takes w first, so this is no rotation, and the (0, 0, 0, 1) used in the cases is a
    // half turn about z.
    const glm::quat identity(1, 0, 0, 0);
    const struct {
        const char* what;
        glm::vec3 position, velocity, angularVelocity;
        glm::quat rotation;
        glm::vec3 wantPosition, wantVelocity, wantAngular;
        glm::quat wantRotation;
    } cases[] = {
        {"finite",
         {5, 5, 5},
         {1, 0, 0},
         {0, 0, 1},
         glm::quat(0, 0, 0, 1),
         {5, 5, 5},
         {1, 0, 0},
         {0, 0, 1},
         glm::quat(0, 0, 0, 1)},
        {"NaN position",
         {kNaN, 5, 5},
         {1, 0, 0},
         {0, 0, 1},
         glm::quat(0, 0, 0, 1),
         {1, 2, 3},
         {1, 0, 0},
         {0, 0, 1},
         glm::quat(0, 0, 0, 1)},
        {"infinite velocity",
         {5, 5, 5},
         {kInf, 0, 0},
         {0, kNaN, 1},
         glm::quat(0, 0, 0, 1),
         {5, 5, 5},
         {0, 0, 0},
         {0, 0, 0},
         glm::quat(0, 0, 0, 1)},
        {"NaN rotation",
         {5, 5, 5},
         {1, 0, 0},
         {0, 0, 1},
         glm::quat(kNaN, 0, 0, 1),
         {5, 5, 5},
         {1, 0, 0},
         {0, 0, 1},
         identity},
    };
    for (const auto& c : cases) {
        // Full and terse updates are run for both prims and avatars, so the four paths are held to
        // the same rules.
        for (bool terse : {false, true}) {
            for (bool avatar : {false, true}) {
                Scene scene;
                // The avatar is given {1, 2, 3}, the default position of Prim, so that one
                // wantPosition serves both kinds.
                Update(scene, {avatar ? Avatar(10, Id(1), {1, 2, 3}) : Prim(10)});
                if (terse) {
                    msg::TerseUpdateEntry e = Terse(10, c.position);
                    e.velocity = c.velocity;
                    e.angularVelocity = c.angularVelocity;
                    e.rotation = c.rotation;
                    TerseUpdate(scene, {e});
                } else {
                    ObjectUpdateEntry e =
                        avatar ? Avatar(10, Id(1), c.position) : Prim(10, 0, c.position);
                    e.velocity = c.velocity;
                    e.angularVelocity = c.angularVelocity;
                    e.rotation = c.rotation;
                    Update(scene, {e});
                }
                const SceneObject& o = avatar ? scene.avatars.at(10) : scene.objects.at(10);
                const std::string what = std::string(c.what) + (terse ? " terse" : " full") +
                                         (avatar ? " avatar" : " prim");
                EXPECT_EQ(o.position, c.wantPosition) << what;
                EXPECT_EQ(o.velocity, c.wantVelocity) << what;
                // A full update doesn't carry angular velocity over to an avatar, so that
                // combination is left out of the check.
                if (terse || !avatar) {
                    EXPECT_EQ(o.angularVelocity, c.wantAngular) << what;
                }
                EXPECT_EQ(o.rotation, c.wantRotation) << what;
            }
        }
    }
}

// A neighbour region may also report the agent's own avatar. That entry is skipped and only the
// root region's one makes a record, while other avatars of the neighbour are stored as usual.
TEST(SceneUpdateTest, AgentAvatarIsTakenFromTheRootRegionOnly) {
    Scene scene;
    scene.agentId = Id(1);
    ObjectUpdateEntry me = Avatar(5, Id(1));
    me.ownerId = Id(9);
    me.textureEntry = TextureEntry(Id(70));
    me.angularVelocity = {0, 0, 3};
    // Both avatars come in one message, so skipping the first must not stop the second. The second
    // lands at y = 128 + 256 = 384.
    Update(scene, {me, Avatar(6, Id(2))}, 3, {0, 256, 0});
    EXPECT_EQ(scene.avatars.count(MakeObjectKey(3, 5)), 0u);
    EXPECT_EQ(scene.avatars.count(MakeObjectKey(3, 6)), 1u);
    EXPECT_EQ(scene.avatars.at(MakeObjectKey(3, 6)).position, glm::vec3(128, 384, 25));

    Update(scene, {me});
    const SceneObject& a = scene.avatars.at(5);
    EXPECT_EQ(a.fullId, Id(1));
    EXPECT_EQ(a.firstName, "Ada");
    EXPECT_EQ(a.lastName, "Lovelace");
    // A fresh record: nothing from the object fields.
    EXPECT_TRUE(a.ownerId.IsNull());
    EXPECT_TRUE(a.defaultTexture.IsNull());
    EXPECT_EQ(a.angularVelocity, glm::vec3(0));
    // Known-object marks belong to objects; storing an avatar makes none.
    EXPECT_EQ(scene.knownObjects.count(5), 0u);
}

// The two kinds can meet under one key, and the rule is one-sided: an object update removes the
// avatar, but an avatar update removes only the known-object mark and keeps the object record.
TEST(SceneUpdateTest, ObjectAndAvatarUnderOneKey) {
    Scene scene;
    Update(scene, {Avatar(5, Id(1))});
    Update(scene, {Prim(5)});
    EXPECT_EQ(scene.avatars.count(5), 0u);  // an object update erases the avatar
    EXPECT_TRUE(scene.knownObjects.at(5));
    Update(scene, {Avatar(5, Id(1))});
    EXPECT_EQ(scene.avatars.count(5), 1u);
    EXPECT_EQ(scene.objects.count(5), 1u);  // an avatar update leaves the object alone
    EXPECT_EQ(scene.knownObjects.count(5), 0u);
}

// An avatar is recognised by its full id. When that id arrives under another key, its old record
// goes, and the child list, attachment points and parent links move to the new key.
TEST(SceneUpdateTest, AvatarWithANewLocalIdKeepsItsAttachments) {
    Scene scene;
    ObjectUpdateEntry hat = Prim(100, 5);
    // The attachment point is the state byte with its two hex digits swapped: 0x20 gives 0x02 and
    // 0x50 gives 0x05.
    hat.state = 0x20;
    ObjectUpdateEntry brim = Prim(101, 100);
    ObjectUpdateEntry watch = Prim(102, 5);
    watch.state = 0x50;
    Update(scene, {Avatar(5, Id(1)), hat, brim, watch, Avatar(8, Id(2))});
    EXPECT_EQ(scene.attachmentPoints.at(5), (std::vector<uint8_t>{0x02, 0x05}));

    // The avatar is sent twice under the new id, but the log must hold a single line: by the
    // second entry the old key is gone and there is nothing left to move.
    const std::string log = CaptureUpdate(scene, {Avatar(7, Id(1)), Avatar(7, Id(1))});
    EXPECT_EQ(log,
              "[Scene] Migrating attachments from old avatar compoundId=5 to new compoundId=7 "
              "(localId=7)\n");
    EXPECT_EQ(scene.avatars.count(5), 0u);
    EXPECT_EQ(scene.avatars.count(7), 1u);
    EXPECT_EQ(scene.avatars.count(8), 1u);
    // The old key must be erased rather than left with an empty list, or a later object with local
    // id 5 would inherit stale data.
    EXPECT_EQ(scene.children.count(5), 0u);
    EXPECT_EQ(scene.children.at(7), (std::vector<ObjectKey>{100, 102}));
    EXPECT_EQ(scene.attachmentPoints.count(5), 0u);
    EXPECT_EQ(scene.attachmentPoints.at(7), (std::vector<uint8_t>{0x02, 0x05}));
    EXPECT_EQ(scene.objects.at(100).parentKey, 7u);
    EXPECT_EQ(scene.objects.at(100).parentLocalId, 7u);
    EXPECT_EQ(scene.objects.at(101).parentKey, 100u);  // below the attachment's root: unchanged

    // Into a neighbour region: the keys follow across regions too.
    const std::string again = CaptureUpdate(scene, {Avatar(9, Id(1))}, 1);
    // The long number is the combined key for region 1 and local id 9: 4294967296 + 9 =
    // 4294967305.
    EXPECT_NE(again.find("compoundId=7 to new compoundId=4294967305 (localId=9)"),
              std::string::npos);
    EXPECT_EQ(scene.objects.at(102).parentKey, MakeObjectKey(1, 9));
}

// Objects are updated again and again, so points and children must be recorded without duplicates.
// Parent 5 has no record of its own here; the lists are kept by parent key regardless.
TEST(SceneUpdateTest, AttachmentPointsAreRecordedOnce) {
    Scene scene;
    ObjectUpdateEntry hat = Prim(100, 5);
    hat.state = 0x21;
    for (int i = 0; i < 50; ++i) Update(scene, {hat});
    ObjectUpdateEntry other = Prim(101, 5);
    other.state = 0xF1;
    // The new prim comes before the hat in this message, yet the expected lists start with the
    // hat, because entries keep the order in which they were first recorded.
    Update(scene, {other, hat});
    // Swapping the digits of 0x21 gives 0x12, and of 0xF1 gives 0x1F. With a low digit other than
    // zero, a mere shift by four bits would give a different result.
    EXPECT_EQ(scene.attachmentPoints.at(5), (std::vector<uint8_t>{0x12, 0x1F}));
    EXPECT_EQ(scene.children.at(5), (std::vector<ObjectKey>{100, 101}));
}

TEST(SceneUpdateTest, MediaFacesAreLoggedOncePerLocalId) {
    Scene scene;
    ObjectUpdateEntry screen = Prim(7);
    // Mask 0x09 is binary 1001, hence bits 0 and 3.
    screen.textureEntry = TextureEntry(Id(3), 0x09);  // faces 0 and 3
    EXPECT_EQ(CaptureUpdate(scene, {screen}), "[Moap] localId=7 media on face(s) 0,3\n");
    // The same update again prints nothing, which keeps repeated updates from flooding the log.
    // The media flags themselves must still be stored, as the next check shows.
    EXPECT_EQ(CaptureUpdate(scene, {screen}), "");
    EXPECT_EQ(scene.objects.at(7).textureEntry->media[3], 1);
    ObjectUpdateEntry plain = Prim(8);
    plain.textureEntry = TextureEntry(Id(3));
    EXPECT_EQ(CaptureUpdate(scene, {plain}), "");
}

// A changed parent id takes the prim off the old parent's list before it goes on the new one. A
// list that becomes empty is erased with its key, so count() is 0 rather than at() returning an
// empty vector.
TEST(SceneUpdateTest, RelinkingMovesThePrimBetweenParentLists) {
    Scene scene;
    Update(scene, {Prim(1), Prim(2), Prim(3, 1)});
    EXPECT_EQ(scene.children.at(1), std::vector<ObjectKey>{3});
    Update(scene, {Prim(3, 2)});
    EXPECT_EQ(scene.children.count(1), 0u);
    EXPECT_EQ(scene.children.at(2), std::vector<ObjectKey>{3});
    Update(scene, {Prim(3, 0)});
    EXPECT_EQ(scene.children.count(2), 0u);
    EXPECT_EQ(scene.objects.at(3).parentKey, 0u);
}

TEST(SceneRemoveTest, KillingARootRemovesItsLinkset) {
    Scene scene;
    // Prim 3 hangs below prim 2, which hangs below prim 1, so the removal has to go down more than
    // one level. Prim 5 is unrelated and must stay.
    Update(scene, {Prim(1), Prim(2, 1), Prim(3, 2), Prim(4, 1), Prim(5)});
    scene.dirty = false;
    scene.RemoveObject(1, 0);
    EXPECT_TRUE(scene.dirty);
    for (ObjectKey gone : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(scene.objects.count(gone), 0u) << gone;
        EXPECT_EQ(scene.knownObjects.count(gone), 0u) << gone;
        EXPECT_EQ(scene.children.count(gone), 0u) << gone;
        EXPECT_EQ(scene.attachmentPoints.count(gone), 0u) << gone;
    }
    EXPECT_EQ(scene.objects.count(5), 1u);
    scene.RemoveObject(99, 0);  // unknown: harmless
    // The key here is region 1 with local id 5, which isn't the key 5 of the stored root-region
    // object.
    scene.RemoveObject(5, 1);   // another region's key
    EXPECT_EQ(scene.objects.count(5), 1u);
}

// Removing a child takes it off its parent's child list, but the parent's recorded attachment
// points stay until the parent itself goes.
TEST(SceneRemoveTest, KillingAChildLeavesItsParentsListAndPoints) {
    Scene scene;
    ObjectUpdateEntry hat = Prim(100, 5);
    hat.state = 0x20;
    Update(scene, {Avatar(5, Id(1)), hat, Prim(101, 5)});
    scene.RemoveObject(100, 0);
    EXPECT_EQ(scene.children.at(5), std::vector<ObjectKey>{101});
    // The hat's 0x02 is still there after its removal. The 0x00 comes from prim 101, whose state
    // was never set.
    EXPECT_EQ(scene.attachmentPoints.at(5), (std::vector<uint8_t>{0x02, 0x00}));
    scene.RemoveObject(5, 0);  // the avatar takes its attachments along
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.avatars.empty());
    EXPECT_TRUE(scene.attachmentPoints.empty());
}

TEST(SceneRemoveTest, ALongChainAndALoopAreRemovedWhole) {
    Scene scene;
    std::vector<ObjectUpdateEntry> chain{Prim(1)};
    // Each prim is the child of the one before, giving 50000 levels. A removal that called itself
    // once per level could run out of stack here.
    for (uint32_t id = 2; id <= 50000; ++id) chain.push_back(Prim(id, id - 1));
    Update(scene, chain);
    scene.RemoveObject(1, 0);
    EXPECT_TRUE(scene.objects.empty());

    // Prim 1 arrives before its parent 2 exists, and then 2 names 1 as its parent. The walk over
    // the children must notice prims it has already met, or it would go round forever.
    Update(scene, {Prim(1, 2), Prim(2, 1)});  // each the other's parent
    scene.RemoveObject(1, 0);
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.children.empty());
}

// The same local ids are used in several regions, so a removal that compared local ids instead of
// regions would take too much. Region 2's prim and avatar and the root's prim remain.
TEST(SceneRemoveTest, RemoveRegionObjectsTakesOneRegion) {
    Scene scene;
    Update(scene, {Prim(1), Prim(2, 1), Avatar(3, Id(3))}, 1);
    Update(scene, {Prim(1), Avatar(3, Id(4))}, 2);
    Update(scene, {Prim(1)});
    scene.RemoveRegionObjects(1);
    EXPECT_EQ(scene.objects.size(), 2u);
    EXPECT_EQ(scene.avatars.size(), 1u);
    EXPECT_EQ(scene.objects.count(MakeObjectKey(2, 1)), 1u);
    EXPECT_EQ(scene.objects.count(1), 1u);
}

TEST(SceneFindTest, FindAvatarPrefersTheRootRegion) {
    // One avatar can be on record in several regions at once (the agent around a crossing).
    Scene scene;
    // Writes the record straight into the map. An avatar update would not do, since it moves an
    // avatar with a known full id to the new key instead of leaving two records.
    const auto put = [&scene](uint32_t region, uint32_t localId, uint8_t id) {
        SceneObject a;
        a.regionIndex = region;
        a.localId = localId;
        a.compoundId = MakeObjectKey(region, localId);
        a.fullId = Id(id);
        scene.avatars[a.compoundId] = a;
    };
    put(1, 9, 1);
    put(2, 3, 1);
    // Without a root record the one in region 1 is expected, not the one in region 2, although the
    // latter has the smaller local id.
    EXPECT_EQ(scene.FindAvatar(Id(1))->compoundId, MakeObjectKey(1, 9));
    // The root record is added last and has the highest local id, so it can be found only through
    // its region.
    put(0, 50, 1);
    ASSERT_NE(scene.FindAvatar(Id(1)), nullptr);
    EXPECT_EQ(scene.FindAvatar(Id(1))->compoundId, 50u);
    EXPECT_EQ(scene.FindAvatar(Id(77)), nullptr);
}

msg::ObjectPropertiesMsg Properties(const Uuid& objectId, const Uuid& ownerId) {
    msg::ObjectPropertiesMsg p;
    // Properties name their object by full id, not by local id, so the scene has to find the
    // matching record itself.
    p.objectId = objectId;
    p.ownerId = ownerId;
    return p;
}

// Object updates leave the owner null for most prims; the owner ObjectProperties names is the one
// decisions and pick results use.
TEST(SceneOwnerTest, PropertiesOwnerIsPreferred) {
    const Uuid agent = Id(150);
    const Uuid other = Id(151);
    struct Case {
        const char* what;
        Uuid updateOwner;
        std::vector<Uuid> propertiesOwners;  // one ObjectProperties message each, in order
        Uuid expected;
        bool agents;
    };
    const Case cases[] = {
        {"nothing known", Uuid(), {}, Uuid(), false},
        {"null update owner, properties naming the agent", Uuid(), {agent}, agent, true},
        {"update owner alone", agent, {}, agent, true},
        {"properties over the update owner", agent, {other}, other, false},
        {"properties naming the agent over another update owner", other, {agent}, agent, true},
        {"later properties replace earlier ones", Uuid(), {other, agent}, agent, true},
        {"properties without an owner", Uuid(), {Uuid()}, Uuid(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.agentId = agent;
        ObjectUpdateEntry prim = Prim(10);
        prim.ownerId = c.updateOwner;
        Update(scene, {prim});
        // Building the list before the properties arrive makes the later check stricter: an item
        // that already exists must take on the new owner too.
        scene.RebuildRenderList();
        for (const Uuid& owner : c.propertiesOwners) {
            scene.ApplyObjectProperties({Properties(Id(10), owner)});
        }
        const SceneObject& o = scene.objects.at(10);
        EXPECT_EQ(o.ownerId, c.updateOwner);  // the update's field is kept as sent
        EXPECT_EQ(PreferredOwner(o), c.expected);
        // With the agent known, a null owner must give false, as in the first and last cases.
        EXPECT_EQ(scene.IsOwnedByAgent(10), c.agents);
        const std::vector<RenderItem>& items = scene.RebuildRenderList();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].ownerId, c.expected);
    }
}

TEST(SceneOwnerTest, PropertiesOwnerOutlivesLaterUpdatesAndNeedsAKnownObject) {
    Scene scene;
    scene.agentId = Id(150);
    ObjectUpdateEntry prim = Prim(10);
    prim.ownerId = Uuid();
    Update(scene, {prim, Prim(11)});
    // One message for two objects; an id the scene does not know creates nothing.
    scene.ApplyObjectProperties(
        {Properties(Id(10), Id(150)), Properties(Id(99), Id(150)), Properties(Id(11), Id(152))});
    EXPECT_EQ(scene.objects.size(), 2u);
    EXPECT_TRUE(scene.IsOwnedByAgent(10));
    // Prim 11 came with owner Id(200) from its update, so this shows the properties' owner
    // winning. It also shows that the unknown id 99 in the middle didn't stop the message.
    EXPECT_EQ(PreferredOwner(scene.objects.at(11)), Id(152));
    Update(scene, {prim});  // a later update without an owner
    EXPECT_TRUE(scene.IsOwnedByAgent(10));
    EXPECT_FALSE(scene.IsOwnedByAgent(11));
    EXPECT_FALSE(scene.IsOwnedByAgent(12));  // no such object

    // Before the session knows the agent, nothing is the agent's, not even an ownerless object.
    Scene anonymous;
    Update(anonymous, {prim});
    // Both the agent id and the owner are null here, so a bare comparison of the two would wrongly
    // say yes.
    EXPECT_FALSE(anonymous.IsOwnedByAgent(10));
}

// Sets up three regions for each test, then lets the test promote one of them. The agent always
// ends at {3, 4, 5}, a position unlike those of the setup, so a shifted old position can't pass
// for it.
class ScenePromoteTest : public testing::Test {
protected:
    // Old root (region 0) where the agent stands wearing a hat, the promoted neighbour (region 2,
    // offset 256 east) and another neighbour (region 3, offset 256 north).
    void SetUp() override {
        scene.agentId = Id(1);
        // The hat's position is relative to the avatar that wears it, so it must come through a
        // promotion unshifted.
        ObjectUpdateEntry hat = Prim(30, 6, {0, 0, 0.2f});
        hat.state = 0x20;
        Update(scene, {Prim(10, 0, {100, 100, 20}), Prim(11, 10, {1, 0, 0}), Avatar(40, Id(4)),
                       Avatar(6, Id(1), {250, 128, 25}), hat});
        Update(scene, {Prim(20, 0, {44, 10, 20}), Prim(21, 20, {0, 1, 0}), Avatar(41, Id(5))}, 2,
               {256, 0, 0});
        Update(scene, {Prim(70, 0, {10, 10, 10}), Avatar(71, Id(7), {20, 20, 20})}, 3, {0, 256, 0});
    }

    // Runs the promotion and returns its log. x and y are the offset of the promoted region from
    // the old root, which is taken off the positions of the other records.
    std::string Promote(uint32_t sim, float x, float y) {
        testing::internal::CaptureStdout();
        scene.PromoteSimToRoot(sim, x, y, Id(1), {3, 4, 5});
        return testing::internal::GetCapturedStdout();
    }

    Scene scene;
};

TEST_F(ScenePromoteTest, NeighbourBecomesTheRoot) {
    // Checks the starting point: 44 + 256 = 300 for the prim, and 20 + 256 = 276 on y for the
    // avatar below.
    EXPECT_EQ(scene.objects.at(MakeObjectKey(2, 20)).position, glm::vec3(300, 10, 20));
    ASSERT_EQ(scene.avatars.at(MakeObjectKey(3, 71)).position, glm::vec3(20, 276, 20));
    const std::string log = Promote(2, 256, 0);
    // The six objects are 10, 11, 20, 21, 30 and 70, so none is lost. The three avatars are the
    // agent, its old record under region 2, and avatar 71; avatars 40 and 41 were dropped.
    EXPECT_EQ(log,
              "[Scene] PromoteSimToRoot: promotedSim=2 offset=(256, 0) newAvatarPos=(3, 4, 5)\n"
              "[Scene] PromoteSimToRoot complete: objects=6 avatars=3\n");

    // The promoted region's objects are the root's now, shifted back by the offset.
    const SceneObject& root = scene.objects.at(20);
    // 300 - 256 = 44, the position the region itself had sent.
    EXPECT_EQ(root.position, glm::vec3(44, 10, 20));
    EXPECT_EQ(root.regionIndex, 0u);
    EXPECT_EQ(root.compoundId, 20u);
    EXPECT_EQ(scene.objects.at(21).parentKey, 20u);
    // A child is relative to its parent, so only its keys change.
    EXPECT_EQ(scene.objects.at(21).position, glm::vec3(0, 1, 0));
    EXPECT_EQ(scene.children.at(20), std::vector<ObjectKey>{21});
    // The old root's objects became region 2's.
    const SceneObject& old = scene.objects.at(MakeObjectKey(2, 10));
    // 100 - 256 = -156: seen from the new root, the old region lies to the west.
    EXPECT_EQ(old.position, glm::vec3(-156, 100, 20));
    EXPECT_EQ(scene.objects.at(MakeObjectKey(2, 11)).parentKey, MakeObjectKey(2, 10));
    EXPECT_EQ(scene.children.at(MakeObjectKey(2, 10)),
              std::vector<ObjectKey>{MakeObjectKey(2, 11)});
    EXPECT_TRUE(scene.knownObjects.at(MakeObjectKey(2, 10)));
    // The other neighbour's objects and avatars move by the same offset, keys unchanged.
    EXPECT_EQ(scene.objects.at(MakeObjectKey(3, 70)).position, glm::vec3(-246, 266, 10));
    EXPECT_EQ(scene.avatars.at(MakeObjectKey(3, 71)).position, glm::vec3(-236, 276, 20));

    // The agent stands at the new position with its hat, under region 0 keys; other avatars of the
    // two regions are gone until their next updates.
    const SceneObject& me = scene.avatars.at(6);
    EXPECT_EQ(me.position, glm::vec3(3, 4, 5));
    EXPECT_EQ(me.velocity, glm::vec3(0));
    EXPECT_EQ(me.regionIndex, 0u);
    EXPECT_EQ(scene.children.at(6), std::vector<ObjectKey>{30});
    EXPECT_EQ(scene.objects.at(30).parentKey, 6u);
    EXPECT_EQ(scene.objects.at(30).position, glm::vec3(0, 0, 0.2f));
    // The hat has moved with the agent and must not also exist among the old root's objects under
    // region 2.
    EXPECT_EQ(scene.objects.count(MakeObjectKey(2, 30)), 0u);
    EXPECT_EQ(scene.attachmentPoints.at(6), std::vector<uint8_t>{0x02});
    EXPECT_EQ(scene.avatars.count(40), 0u);
    EXPECT_EQ(scene.avatars.count(MakeObjectKey(2, 41)), 0u);
    // The old root's record of the agent goes with the old root's objects, shifted.
    EXPECT_EQ(scene.avatars.at(MakeObjectKey(2, 6)).position, glm::vec3(-6, 128, 25));
    EXPECT_TRUE(scene.dirty);
}

// Promoting region 0 has no neighbour to bring in. The root's objects and other avatars go, the
// agent and its hat stay, and with a zero offset the neighbours don't move.
TEST_F(ScenePromoteTest, PromotingNothingClearsTheRootButTheAgent) {
    Promote(0, 0, 0);
    EXPECT_EQ(scene.objects.count(10), 0u);
    EXPECT_EQ(scene.avatars.count(40), 0u);
    EXPECT_EQ(scene.avatars.at(6).position, glm::vec3(3, 4, 5));
    EXPECT_EQ(scene.children.at(6), std::vector<ObjectKey>{30});
    EXPECT_EQ(scene.objects.at(MakeObjectKey(2, 20)).position, glm::vec3(300, 10, 20));
    EXPECT_EQ(scene.avatars.at(MakeObjectKey(3, 71)).position, glm::vec3(20, 276, 20));
    // The agent, avatar 41 in region 2 and avatar 71 in region 3.
    EXPECT_EQ(scene.avatars.size(), 3u);
}

}  // namespace
}  // namespace kt
