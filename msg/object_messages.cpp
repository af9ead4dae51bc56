/*
 * Turns raw message bodies about objects, avatars and land into plain structs. The terse and
 * cached decoders share DecodeRegionBlocks and supply only the reading of a block; the others
 * drive a MessageReader themselves. The reader only moves forward, so fields must be read in wire
 * order and unwanted ones still consumed. Terse motion is copied out first and parsed by its own
 * cursor, so its inner layout cannot shift the outer reader.
 */
#include "msg/object_messages.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "msg/message_reader.h"
#include "msg/region_blocks.h"

namespace kt::msg {

namespace {

// A little cursor over one terse block's motion data: each step reads only when its bytes are all
// there, so a short block keeps its defaults from that step on.
struct MotionCursor {
    // The cursor borrows the block's bytes, which must outlive it. The reads below check nothing,
    // so the caller tests Left() first.
    const uint8_t* p;
    const uint8_t* end;

    size_t Left() const { return static_cast<size_t>(end - p); }
    uint16_t U16() {
        uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    float F32() {
        float f;
        std::memcpy(&f, p, 4);
        p += 4;
        return f;
    }
    // Maps 0..65535 evenly onto a signed range. With span 256 and offset 128, 0 gives -128, 65535
    // gives 128 and 32768 gives about 0.002, so no wire value is exactly zero.
    float Quantised(float span, float offset) { return U16() / 65535.0f * span - offset; }
};

// Fills `e` from one motion block. A complete block takes 44 bytes, or 60 for an avatar, whose
// collision plane adds 16. False means there is no local id to attach the motion to; a block that
// ends after the id still counts.
bool ReadTerseMotion(const std::vector<uint8_t>& data, TerseUpdateEntry& e) {
    if (data.size() < 4) return false;
    MotionCursor c{data.data(), data.data() + data.size()};
    std::memcpy(&e.localId, c.p, 4);
    c.p += 4;
    if (c.Left() < 1) return true;
    c.p += 1;  // state
    if (c.Left() < 1) return true;
    uint8_t isAvatar = *c.p++;
    if (isAvatar != 0 && c.Left() >= 16) c.p += 16;  // collision plane
    if (c.Left() >= 12) {
        // Each declarator finishes before the next begins, so x, y and z are read in wire order;
        // as constructor arguments in parentheses their order would not be fixed.
        float x = c.F32(), y = c.F32(), z = c.F32();
        e.position = glm::vec3(x, y, z);
    }
    if (c.Left() >= 6) {
        float x = c.Quantised(256.0f, 128.0f), y = c.Quantised(256.0f, 128.0f),
              z = c.Quantised(256.0f, 128.0f);
        e.velocity = glm::vec3(x, y, z);
    }
    if (c.Left() >= 6) c.p += 6;  // acceleration
    if (c.Left() >= 8) {
        float x = c.Quantised(2.0f, 1.0f), y = c.Quantised(2.0f, 1.0f), z = c.Quantised(2.0f, 1.0f),
              w = c.Quantised(2.0f, 1.0f);
        // The wire order is x, y, z, w, but glm's constructor takes w first.
        e.rotation = glm::quat(w, x, y, z);
    }
    if (c.Left() >= 6) {
        float x = c.Quantised(128.0f, 64.0f), y = c.Quantised(128.0f, 64.0f),
              z = c.Quantised(128.0f, 64.0f);
        e.angularVelocity = glm::vec3(x, y, z);
    }
    return true;
}

// Some simulators prefix the terse TextureEntry with its own length (either byte order); that
// word is not part of the blob.
void StripLengthWord(std::vector<uint8_t>& te) {
    if (te.size() <= 4) return;
    uint32_t le = static_cast<uint32_t>(te[0]) | (static_cast<uint32_t>(te[1]) << 8) |
                  (static_cast<uint32_t>(te[2]) << 16) | (static_cast<uint32_t>(te[3]) << 24);
    uint32_t be = static_cast<uint32_t>(te[3]) | (static_cast<uint32_t>(te[2]) << 8) |
                  (static_cast<uint32_t>(te[1]) << 16) | (static_cast<uint32_t>(te[0]) << 24);
    // The bytes that would follow the word: a 20-byte blob loses its first four bytes when they
    // read 16 in either order.
    uint32_t rest = static_cast<uint32_t>(te.size() - 4);
    if (le == rest || be == rest) te.erase(te.begin(), te.begin() + 4);
}

}  // namespace

TerseUpdateMsg DecodeTerseUpdateMsg(std::span<const uint8_t> body) {
    return DecodeRegionBlocks<TerseUpdateMsg>(
        body, "terse data", [](MessageReader& r, TerseUpdateMsg& msg) {
            std::vector<uint8_t> motion = r.ReadBytes(r.ReadU8());
            std::vector<uint8_t> te;
            // Too few bytes for the U16 count: the rest is consumed and the object keeps its
            // motion with an empty texture entry.
            if (r.Remaining() < 2) {
                r.Skip(r.Remaining());
            } else {
                te = r.ReadBytes(r.ReadU16());
                StripLengthWord(te);
            }
            TerseUpdateEntry entry;
            // Both fields are already consumed here, so dropping a block without a local id does
            // not disturb the reader's position.
            if (!ReadTerseMotion(motion, entry)) return;
            entry.textureEntry = std::move(te);
            msg.objects.push_back(std::move(entry));
        });
}

ObjectUpdateCachedMsg DecodeObjectUpdateCachedMsg(std::span<const uint8_t> body) {
    return DecodeRegionBlocks<ObjectUpdateCachedMsg>(
        body, "cached data", [](MessageReader& r, ObjectUpdateCachedMsg& msg) {
            CachedObjectEntry entry;
            entry.localId = r.ReadU32();
            entry.crc = r.ReadU32();
            entry.updateFlags = r.ReadU32();
            msg.objects.push_back(entry);
        });
}

std::vector<ObjectPropertiesMsg> DecodeObjectPropertiesMsg(std::span<const uint8_t> body) {
    std::vector<ObjectPropertiesMsg> out;
    if (body.empty()) return out;
    MessageReader r(body.data(), body.size());
    // Outside the try, but it cannot throw: the body holds at least one byte.
    uint8_t count = r.ReadU8();
    try {
        // Ends quietly when the body runs out between blocks; a cut inside a block throws instead.
        for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i) {
            ObjectPropertiesMsg p;
            p.objectId = r.ReadUuid();
            p.creatorId = r.ReadUuid();
            p.ownerId = r.ReadUuid();
            p.groupId = r.ReadUuid();
            p.creationDate = r.ReadU64();
            p.baseMask = r.ReadU32();
            p.ownerMask = r.ReadU32();
            p.groupMask = r.ReadU32();
            p.everyoneMask = r.ReadU32();
            p.nextOwnerMask = r.ReadU32();
            p.ownershipCost = r.ReadS32();
            p.saleType = r.ReadU8();
            p.salePrice = r.ReadS32();
            r.Skip(3);  // aggregate permissions
            p.category = r.ReadU32();
            p.inventorySerial = static_cast<int16_t>(r.ReadU16());
            p.itemId = r.ReadUuid();
            p.folderId = r.ReadUuid();
            p.fromTaskId = r.ReadUuid();
            p.lastOwnerId = r.ReadUuid();
            p.name = r.ReadVariable1String();
            p.description = r.ReadVariable1String();
            p.touchName = r.ReadVariable1String();
            p.sitName = r.ReadVariable1String();
            // Must be consumed though unused, or the next block would start inside this one.
            r.Skip(r.ReadU8());  // texture ids
            // Reached only after the last field was read, so a cut block is never stored half
            // filled.
            out.push_back(std::move(p));
        }
    } catch (const std::exception& e) {
        std::printf("Messages: truncated ObjectProperties, stopping early (%s)\n", e.what());
    }
    return out;
}

AvatarAnimationMsg DecodeAvatarAnimationMsg(std::span<const uint8_t> body) {
    AvatarAnimationMsg msg;
    MessageReader r(body.data(), body.size());
    try {
        msg.senderId = r.ReadUuid();
        uint8_t count = r.ReadU8();
        for (uint8_t i = 0; i < count; ++i) {
            // A body that ends exactly here returns what it has without a log line; a cut within
            // an entry reaches the catch, and that entry is dropped.
            if (r.Remaining() == 0) return msg;
            AnimationEntry entry;
            entry.animId = r.ReadUuid();
            entry.sequenceId = r.ReadS32();
            msg.animations.push_back(entry);
        }
        if (r.Remaining() == 0) return msg;
        uint8_t sources = r.ReadU8();
        for (uint8_t i = 0; i < sources; ++i) {
            if (r.Remaining() == 0) return msg;
            msg.sourceIds.push_back(r.ReadUuid());
        }
        if (r.Remaining() == 0) return msg;
        uint8_t events = r.ReadU8();
        for (uint8_t i = 0; i < events; ++i) {
            if (r.Remaining() == 0) return msg;
            // Event data is stepped over, not kept; a length that passes the end still reaches the
            // catch, with the animations and sources intact.
            r.Skip(r.ReadU8());
        }
    } catch (const std::exception& e) {
        std::printf(
            "AvatarAnimation: truncated/malformed body, using what was parsed so far (%s)\n",
            e.what());
    }
    return msg;
}

LayerDataMsg DecodeLayerDataMsg(std::span<const uint8_t> body) {
    MessageReader r(body.data(), body.size());
    LayerDataMsg msg;
    msg.layerType = r.ReadU8();
    // Nothing is caught here, so a count larger than the bytes left throws to the caller and no
    // message is returned.
    msg.data = r.ReadBytes(r.ReadU16());
    return msg;
}

}  // namespace kt::msg
