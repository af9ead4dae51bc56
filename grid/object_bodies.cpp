/*
 * Encodes message bodies that describe objects, avatars and their properties, and decodes one
 * request for objects by local id. Each builder writes its fields in a fixed order, with empty or
 * zero values where it has nothing to say, because position alone identifies a field. Texture
 * entries are built separately: TextureEntryBytes groups faces through FaceMask, and
 * AvatarAppearanceBody embeds the result. List counts take one byte, so a list must stay within
 * 255 entries.
 */
#include "grid/object_bodies.h"

#include <algorithm>

#include "grid/byte_builder.h"

namespace kt::test {

namespace {

// Faces 8, 9, 10, 11, 19, 20, 40, 41, 42, 43, 44 carry the baked ids in appearance order.
constexpr int kBakedFaces[11] = {8, 9, 10, 11, 19, 20, 40, 41, 42, 43, 44};

// A face mask: 7 bits per byte, most significant group first, the high bit on every byte but
// the last.
void FaceMask(ByteBuilder& b, uint64_t mask) {
    // Groups are collected low first and written in reverse. Mask 0x100 splits into 0 and 2 and
    // goes out as 82 00. The do loop makes a zero mask one zero byte rather than nothing.
    std::vector<uint8_t> groups;
    do {
        groups.push_back(static_cast<uint8_t>(mask & 0x7F));
        mask >>= 7;
    } while (mask != 0);
    for (size_t i = groups.size(); i-- > 0;) b.U8(groups[i] | (i > 0 ? 0x80 : 0x00));
}

// With neither id set, the block is a single zero. Otherwise it holds one parameter whose length,
// 17, covers the 16-byte id and the type byte. A mesh id wins over a sculpt id and has the fixed
// type 5.
void ExtraParams(ByteBuilder& b, const SimObject& o) {
    if (o.meshId.IsNull() && o.sculptId.IsNull()) {
        b.U8(0);
        return;
    }
    ByteBuilder params;
    const bool mesh = !o.meshId.IsNull();
    params.U8(1).U16(0x30).U32(17).Id(mesh ? o.meshId : o.sculptId).U8(mesh ? 5 : o.sculptType);
    b.V1(params);
}

// Both lines are written as soon as either name is set, the other being left blank; only an object
// with no names at all gets an empty field.
std::string NameValues(const SimObject& o) {
    if (o.firstName.empty() && o.lastName.empty()) return {};
    return "FirstName STRING RW SV " + o.firstName + "\nLastName STRING RW SV " + o.lastName;
}

// The zero byte counts as part of the field, so an empty text becomes one byte and not an empty
// field.
std::vector<uint8_t> WithNul(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace

std::vector<uint8_t> TextureEntryBytes(const Uuid& all, const std::map<int, Uuid>& faces) {
    ByteBuilder b;
    b.Id(all);
    // Faces with the same id share one run, kept in the order the ids first appear. Faces 8 and 9
    // with equal ids give a single run with mask 0x300.
    std::vector<std::pair<Uuid, uint64_t>> runs;
    for (const auto& [face, id] : faces) {
        auto run = std::find_if(runs.begin(), runs.end(), [&](auto& r) { return r.first == id; });
        if (run == runs.end()) run = runs.insert(runs.end(), {id, 0});
        // The 64-bit one is needed because face numbers go past 31; a face must lie between 0 and
        // 63.
        run->second |= uint64_t{1} << face;
    }
    for (const auto& [id, mask] : runs) {
        FaceMask(b, mask);
        b.Id(id);
    }
    // Ends the list of runs. It cannot be mistaken for another mask, since each run has at least
    // one face and its first mask byte is therefore not zero.
    b.U8(0);
    return b;
}

std::vector<uint8_t> ObjectUpdateBody(uint64_t regionHandle,
                                      const std::vector<SimObject>& objects) {
    ByteBuilder b;
    b.U64(regionHandle).U16(65535).U8(static_cast<uint8_t>(objects.size()));
    for (const SimObject& o : objects) {
        b.U32(o.localId).U8(0).Id(o.fullId).U32(0).U8(o.pcode).U8(3).U8(0).Vec3(1, 1, 1);
        // The position is wrapped in a block of its own, and this block holds nothing else.
        b.V1(ByteBuilder().Vec3(o.position[0], o.position[1], o.position[2]));
        b.U32(o.parentId).U32(0);
        // A box: straight path and square profile, whole extent.
        b.U8(16).U8(1).U16(0).U16(0).U8(100).U8(100).Zeros(9).U16(0).U16(0).U16(0);
        // The empty blocks here and below keep the places of unused fields; dropping one would
        // shift everything after it.
        b.V2(o.textureEntry).V1({});
        b.V2Text(NameValues(o)).V2({});
        b.V1({}).Zeros(4).V1({}).V1({});
        ExtraParams(b, o);
        b.Zeros(16).Id(Uuid()).Zeros(34);
    }
    return b;
}

std::vector<uint8_t> ObjectUpdateCachedBody(uint64_t regionHandle,
                                            const std::vector<SimCachedObject>& objects) {
    ByteBuilder b;
    b.U64(regionHandle).U16(65535).U8(static_cast<uint8_t>(objects.size()));
    for (const SimCachedObject& o : objects) b.U32(o.localId).U32(o.crc).U32(o.updateFlags);
    return b;
}

std::vector<uint8_t> AvatarAppearanceBody(const Uuid& senderId,
                                          const std::array<Uuid, 11>& bakedIds,
                                          const std::vector<uint8_t>& visualParams) {
    std::map<int, Uuid> faces;
    for (int i = 0; i < 11; ++i) {
        // A null id gets no face, so that face falls back to the null default of the texture
        // entry. Index 4, for example, goes to face 19.
        if (!bakedIds[i].IsNull()) faces[kBakedFaces[i]] = bakedIds[i];
    }
    ByteBuilder b;
    b.Id(senderId).U8(0).V2(TextureEntryBytes(Uuid(), faces));
    // The count must fit one byte, so only the first 255 parameters are sent: 300 given means 45
    // left off the end.
    const size_t count = std::min<size_t>(visualParams.size(), 255);
    b.U8(static_cast<uint8_t>(count))
        .Bytes(std::vector<uint8_t>(visualParams.begin(), visualParams.begin() + count));
    return b;
}

std::vector<uint8_t> AvatarAnimationBody(const Uuid& senderId,
                                         const std::vector<std::pair<Uuid, int32_t>>& animations,
                                         const std::vector<Uuid>& sourceIds) {
    ByteBuilder b;
    b.Id(senderId).U8(static_cast<uint8_t>(animations.size()));
    for (const auto& [id, sequence] : animations) b.Id(id).U32(static_cast<uint32_t>(sequence));
    // The sources have their own count and need not match the animations in number.
    b.U8(static_cast<uint8_t>(sourceIds.size()));
    for (const Uuid& id : sourceIds) b.Id(id);
    b.U8(0);  // no physical avatar events
    return b;
}

std::vector<uint8_t> ObjectPropertiesBody(const std::vector<SimObjectProperties>& entries) {
    ByteBuilder b;
    b.U8(static_cast<uint8_t>(entries.size()));
    for (const SimObjectProperties& p : entries) {
        b.Id(p.objectId).Id(p.creatorId).Id(p.ownerId).Id(p.groupId).U64(0);
        b.U32(0x7FFFFFFF).U32(p.ownerMask).U32(0).U32(0).U32(0);
        b.U32(0).U8(0).U32(0).Zeros(3).U32(0).U16(0);
        b.Id(Uuid()).Id(Uuid()).Id(Uuid()).Id(Uuid());
        // Name and description are followed by two empty texts, each still carrying its zero byte.
        b.V1(WithNul(p.name)).V1(WithNul(p.description)).V1(WithNul("")).V1(WithNul(""));
        b.V1({});
    }
    return b;
}

// Fills localIds from a request body and returns false, leaving localIds untouched, when the size
// does not fit the layout.
bool ReadRequestMultipleObjects(const std::vector<uint8_t>& body, std::vector<uint32_t>& localIds) {
    if (body.size() < 33) return false;
    const size_t count = body[32];
    // 32 bytes and a count come before the entries of 5 bytes each. The size must match exactly,
    // so two objects need 43 bytes; this check also keeps the reads below within the body.
    if (body.size() != 33 + count * 5) return false;
    localIds.clear();
    for (size_t i = 0; i < count; ++i) {
        // The extra 1 skips the first byte of the entry; the other four are the id, low byte
        // first. Each is widened before shifting so that a high byte of 0x80 or more does not
        // overflow int.
        const uint8_t* p = body.data() + 33 + i * 5 + 1;
        localIds.push_back(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16) |
                           (static_cast<uint32_t>(p[3]) << 24));
    }
    return true;
}

}  // namespace kt::test
