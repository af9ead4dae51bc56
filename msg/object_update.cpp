/*
 * Turns the body of a full or a compressed object update into a list of object entries.
 * DecodeRegionBlocks drives both decoders and hands its reader to a callback that fills one entry
 * and appends it. A full block is read straight from the message, with its motion field passed to
 * DecodeObjectData; a compressed block is first copied out and gets a reader of its own. Both
 * forms share the shape, texture animation, sculpt and name-value parsing. Fields are found by
 * position alone, so unwanted ones must still be consumed in their place.
 */
#include "msg/object_update.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "msg/message_reader.h"
#include "msg/region_blocks.h"

namespace kt::msg {

namespace {

// A compressed block with this pcode is read only as far as its name values; shape and texture
// fields are not looked for.
constexpr uint8_t kAvatarPcode = 47;
constexpr uint16_t kSculptParameter = 0x30;
// Compared with the low three bits of the sculpt type byte only, so modifier flags in the higher
// bits do not hide a mesh.
constexpr uint8_t kSculptTypeMesh = 5;

void Skip(MessageReader& r, size_t n) { r.Skip(n); }

// Maps 0..maxValue linearly onto -offset..span - offset. With span 512 and offset 128, a raw 0
// gives -128 and the largest raw value gives 384.
float Dequantise(float v, float maxValue, float span, float offset) {
    return v / maxValue * span - offset;
}

// The 16-byte and 32-byte motion forms: sixteen quantised values, the same assignment for both.
template <typename ReadValue>
ObjectMotion ReadQuantisedMotion(ReadValue read, float maxValue) {
    // Only the first 13 values are read: 0-2 are the position, 3-5 the velocity and 9-12 the
    // rotation as x, y, z, w. Values 6-8 are read just to reach the rotation, since each call to
    // read moves the reader on.
    float v[13];
    for (float& value : v) value = static_cast<float>(read());
    ObjectMotion m;
    m.position = glm::vec3(Dequantise(v[0], maxValue, 512.0f, 128.0f),
                           Dequantise(v[1], maxValue, 512.0f, 128.0f),
                           Dequantise(v[2], maxValue, 512.0f, 128.0f));
    m.velocity = glm::vec3(Dequantise(v[3], maxValue, 512.0f, 256.0f),
                           Dequantise(v[4], maxValue, 512.0f, 256.0f),
                           Dequantise(v[5], maxValue, 512.0f, 256.0f));
    // The glm constructor takes w first, hence v[12] ahead of v[9]. Zero has no exact code: with
    // bytes, 127 gives about -0.004 and 128 about 0.004, so an identity rotation arrives only
    // approximately.
    m.rotation =
        glm::quat(Dequantise(v[12], maxValue, 2.0f, 1.0f), Dequantise(v[9], maxValue, 2.0f, 1.0f),
                  Dequantise(v[10], maxValue, 2.0f, 1.0f), Dequantise(v[11], maxValue, 2.0f, 1.0f));
    return m;
}

void ReadMotion48(MessageReader& r, ObjectMotion& m) {
    m.position = ReadVector3(r);
    m.velocity = ReadVector3(r);
    m.rotation = ReadPackedQuaternion(r);
}

// Differs from ReadMotion48 by the 12 bytes stepped over between velocity and rotation. Bytes
// after the rotation stay unread.
void ReadMotion60(MessageReader& r, ObjectMotion& m) {
    m.position = ReadVector3(r);
    m.velocity = ReadVector3(r);
    Skip(r, 12);
    m.rotation = ReadPackedQuaternion(r);
}

// Needs 16 readable bytes at p, which both callers check beforehand. The floats are copied with
// memcpy because p need not be aligned; their bytes are taken in host order.
TextureAnim ReadTextureAnim(const uint8_t* p) {
    TextureAnim anim;
    anim.mode = p[0];
    anim.face = p[1];
    anim.sizeX = p[2];
    anim.sizeY = p[3];
    std::memcpy(&anim.start, p + 4, 4);
    std::memcpy(&anim.length, p + 8, 4);
    std::memcpy(&anim.rate, p + 12, 4);
    return anim;
}

// Needs at least four bytes. Alpha is inverted on the wire: a byte of 0 gives an opaque 1.0 and
// 255 gives a fully transparent 0.0.
glm::vec4 TextColorFromBytes(const std::vector<uint8_t>& c) {
    return glm::vec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, (255 - c[3]) / 255.0f);
}

// The data is a 16-byte id followed by a type byte; anything shorter is ignored and leaves the
// entry as it was. Type 0x41 has low bits 1, so it sets sculptId and keeps 0x41 whole in
// sculptType, while 0x45 has low bits 5 and sets only meshId.
void ApplySculptParameter(const uint8_t* data, size_t length, ObjectUpdateEntry& entry) {
    if (length < 17) return;
    Uuid id;
    std::memcpy(id.bytes, data, 16);
    uint8_t type = data[16];
    if ((type & 0x07) == kSculptTypeMesh) {
        entry.meshId = id;
    } else {
        entry.sculptId = id;
        entry.sculptType = type;
    }
}

// Extra parameters of a full update, read from their copied bytes: a cut parameter ends the walk
// quietly, keeping what was found.
void ParseExtraParamsBlob(const std::vector<uint8_t>& blob, ObjectUpdateEntry& entry) {
    if (blob.empty()) return;
    const uint8_t* p = blob.data();
    const uint8_t* end = p + blob.size();
    uint8_t count = *p++;
    for (uint8_t i = 0; i < count; ++i) {
        // Each parameter has a 6-byte header: a 16-bit type and a 32-bit length, both
        // little-endian.
        if (end - p < 6) return;
        uint16_t type = static_cast<uint16_t>(p[0] | (p[1] << 8));
        uint32_t length = static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[3]) << 8) |
                          (static_cast<uint32_t>(p[4]) << 16) | (static_cast<uint32_t>(p[5]) << 24);
        p += 6;
        // The length is compared with the bytes left before p moves, so even 0xFFFFFFFF is
        // rejected without forming a pointer past the end.
        if (length > static_cast<size_t>(end - p)) return;
        if (type == kSculptParameter) ApplySculptParameter(p, length, entry);
        p += length;
    }
}

// Extra parameters of a compressed update, read in line: running past the data is an error.
void ReadExtraParamsInline(MessageReader& r, ObjectUpdateEntry& entry) {
    uint8_t count = r.ReadU8();
    for (uint8_t i = 0; i < count; ++i) {
        uint16_t type = r.ReadU16();
        uint32_t length = r.ReadU32();
        // The data is read for unknown types too, because that brings the reader to the next
        // parameter. An empty one is harmless: ApplySculptParameter checks the length before it
        // touches the pointer.
        std::vector<uint8_t> data = r.ReadBytes(length);
        if (type == kSculptParameter) ApplySculptParameter(data.data(), data.size(), entry);
    }
}

// The 23 bytes of a prim shape. The full update sends the profile curve right after the path
// curve; the compressed form sends it after the path skew.
enum class ShapeOrder { ProfileCurveSecond, ProfileCurveAfterSkew };

// Both orders consume the same 23 bytes, so passing the wrong one raises no error and just shifts
// the fields between the two profile curve positions. The int8_t casts restore the sign: 0xFE
// becomes -2.
PackedVolumeParams ReadShape(MessageReader& r, ShapeOrder order) {
    PackedVolumeParams v;
    v.pathCurve = r.ReadU8();
    if (order == ShapeOrder::ProfileCurveSecond) v.profileCurve = r.ReadU8();
    v.pathBegin = r.ReadU16();
    v.pathEnd = r.ReadU16();
    v.pathScaleX = r.ReadU8();
    v.pathScaleY = r.ReadU8();
    v.pathShearX = static_cast<int8_t>(r.ReadU8());
    v.pathShearY = static_cast<int8_t>(r.ReadU8());
    v.pathTwist = static_cast<int8_t>(r.ReadU8());
    v.pathTwistBegin = static_cast<int8_t>(r.ReadU8());
    v.pathRadiusOffset = static_cast<int8_t>(r.ReadU8());
    v.pathTaperX = static_cast<int8_t>(r.ReadU8());
    v.pathTaperY = static_cast<int8_t>(r.ReadU8());
    v.pathRevolutions = r.ReadU8();
    v.pathSkew = static_cast<int8_t>(r.ReadU8());
    if (order == ShapeOrder::ProfileCurveAfterSkew) v.profileCurve = r.ReadU8();
    v.profileBegin = r.ReadU16();
    v.profileEnd = r.ReadU16();
    v.profileHollow = r.ReadU16();
    return v;
}

void ReadFullBlock(MessageReader& r, ObjectUpdateEntry& e) {
    e.localId = r.ReadU32();
    e.state = r.ReadU8();
    e.fullId = r.ReadUuid();
    r.ReadU32();  // CRC
    e.pcode = r.ReadU8();
    r.ReadU8();  // material
    e.clickAction = r.ReadU8();
    e.scale = ReadVector3(r);
    // The motion field is copied out and decoded by a separate reader, so bytes that
    // DecodeObjectData leaves unread do not shift the fields after it.
    std::vector<uint8_t> objectData = r.ReadBytes(r.ReadU8());
    ObjectMotion motion = DecodeObjectData(objectData);
    e.position = motion.position;
    e.velocity = motion.velocity;
    e.rotation = motion.rotation;
    e.parentId = r.ReadU32();
    e.updateFlags = r.ReadU32();

    e.volume = ReadShape(r, ShapeOrder::ProfileCurveSecond);

    e.textureEntry = r.ReadBytes(r.ReadU16());
    std::vector<uint8_t> anim = r.ReadBytes(r.ReadU8());
    // A shorter field has already been consumed and simply leaves textureAnim at its defaults.
    if (anim.size() >= 16) e.textureAnim = ReadTextureAnim(anim.data());
    std::string nameValues = r.ReadVariable2String();
    Skip(r, r.ReadU16());  // generic data
    // Hover text arrives with a terminating NUL; only that NUL is dropped, so a text sent without
    // one keeps its last character.
    std::vector<uint8_t> text = r.ReadBytes(r.ReadU8());
    if (!text.empty() && text.back() == 0) text.pop_back();
    e.text.assign(text.begin(), text.end());
    e.textColor = TextColorFromBytes(r.ReadBytes(4));
    Skip(r, r.ReadU8());  // media URL
    Skip(r, r.ReadU8());  // particle system
    // The one-byte size limits the walk to its own copy, so a bad parameter length cannot disturb
    // the sound id and owner that follow.
    ParseExtraParamsBlob(r.ReadBytes(r.ReadU8()), e);
    Skip(r, 16);  // sound id
    e.ownerId = r.ReadUuid();
    Skip(r, 34);  // gain, sound flags, radius, joint type, pivot, axis
    ParseNameValues(nameValues, e.firstName, e.lastName, e.title);
}

void ReadCompressedBlock(MessageReader& r, ObjectUpdateEntry& e) {
    e.fullId = r.ReadUuid();
    e.localId = r.ReadU32();
    e.pcode = r.ReadU8();
    e.state = r.ReadU8();
    r.ReadU32();  // CRC
    r.ReadU8();   // material
    e.clickAction = r.ReadU8();
    e.scale = ReadVector3(r);
    e.position = ReadVector3(r);
    e.rotation = ReadPackedQuaternion(r);
    // These bits say which optional fields follow, and they are separate from entry.updateFlags,
    // which the caller reads ahead of the block. The fields come in the order of the tests below,
    // not in bit order. Fields that are absent keep the entry's defaults.
    uint32_t flags = r.ReadU32();
    e.ownerId = r.ReadUuid();

    if (flags & 0x80) e.angularVelocity = ReadVector3(r);
    if (flags & 0x20) e.parentId = r.ReadU32();
    // Bit 0x02 takes precedence: with both bits set, one byte is skipped and no length is read.
    if (flags & 0x02) {
        Skip(r, 1);
    } else if (flags & 0x01) {
        Skip(r, r.ReadU8());
    }
    if (flags & 0x04) {
        e.text = ReadCString(r);
        e.textColor = TextColorFromBytes(r.ReadBytes(4));
    }
    if (flags & 0x200) ReadCString(r);  // media URL
    if (flags & 0x08) Skip(r, 86);      // particle system
    ReadExtraParamsInline(r, e);
    if (flags & 0x10) Skip(r, 25);  // sound
    if (flags & 0x100) ParseNameValues(ReadCString(r), e.firstName, e.lastName, e.title);
    // Whatever remains of an avatar's block can stay unread, since the reader covers this block
    // alone.
    if (e.pcode == kAvatarPcode) return;

    e.volume = ReadShape(r, ShapeOrder::ProfileCurveAfterSkew);
    // The length is 32 bits wide here, against 16 bits in the full update.
    e.textureEntry = r.ReadBytes(r.ReadU32());
    if (flags & 0x40) {
        uint32_t n = r.ReadU32();
        // The animation uses the first 16 bytes, and the rest of the announced length is skipped
        // to keep the reader in step. For n = 20, 16 bytes are decoded and 4 skipped; for n = 10,
        // all 10 are skipped.
        if (n >= 16) {
            std::vector<uint8_t> anim = r.ReadBytes(16);
            e.textureAnim = ReadTextureAnim(anim.data());
            Skip(r, n - 16);
        } else {
            Skip(r, n);
        }
    }
}

}  // namespace

// The length alone selects the layout. Several cases are a base form behind a prefix: 28, 64 and
// 76 are 12, 48 and 60 plus 16 skipped bytes, and 65 and 77 have one byte more in front. Parts
// that a layout does not carry keep the defaults, so empty data gives zero vectors and the
// identity rotation.
ObjectMotion DecodeObjectData(std::span<const uint8_t> data) {
    ObjectMotion m;
    MessageReader r(data.data(), data.size());
    const size_t n = data.size();
    switch (n) {
        case 0:
            return m;
        case 12:
            m.position = ReadVector3(r);
            return m;
        case 13:
        case 14:
            Skip(r, 1);
            m.position = ReadVector3(r);
            return m;
        case 28:
            Skip(r, 16);
            m.position = ReadVector3(r);
            return m;
        case 29:
        case 30:
            // The first byte tells whether 16 more bytes precede the position. If it is 0, the
            // position starts at offset 1, otherwise at offset 17.
            if (r.ReadU8() != 0) Skip(r, 16);
            m.position = ReadVector3(r);
            return m;
        case 16:
            return ReadQuantisedMotion([&r] { return r.ReadU8(); }, 255.0f);
        case 32:
            return ReadQuantisedMotion([&r] { return r.ReadU16(); }, 65535.0f);
        case 48:
            ReadMotion48(r, m);
            return m;
        case 49:
            Skip(r, 1);
            ReadMotion48(r, m);
            return m;
        case 60:
            ReadMotion60(r, m);
            return m;
        case 64:
            Skip(r, 16);
            ReadMotion48(r, m);
            return m;
        case 65:
            Skip(r, 17);
            ReadMotion48(r, m);
            return m;
        case 76:
            Skip(r, 16);
            ReadMotion60(r, m);
            return m;
        case 77:
            Skip(r, 17);
            ReadMotion60(r, m);
            return m;
        default:
            break;
    }
    // Lengths not listed above yield as much as fits: 50 bytes are read like the 60-byte form, 40
    // give position and velocity, 20 give the position only, and fewer than 12 give the defaults.
    if (n >= 48) {
        ReadMotion60(r, m);
    } else if (n >= 24) {
        m.position = ReadVector3(r);
        m.velocity = ReadVector3(r);
    } else if (n >= 12) {
        m.position = ReadVector3(r);
    }
    return m;
}

void ParseNameValues(const std::string& text, std::string& firstName, std::string& lastName,
                     std::string& title) {
    size_t start = 0;
    // The <= allows for a text that ends in a newline: the last pass sees an empty line, finds no
    // spaces and leaves through the break.
    while (start <= text.size()) {
        size_t newline = text.find('\n', start);
        size_t stop = newline == std::string::npos ? text.size() : newline;
        std::string_view line(text.data() + start, stop - start);
        size_t spaces[4];
        size_t found = 0;
        for (size_t i = 0; i < line.size() && found < 4; ++i) {
            if (line[i] == ' ') spaces[found++] = i;
        }
        // The value is everything after the fourth space, so it may contain spaces itself. In
        // "FirstName STRING RW SV Joe" the spaces are at 9, 16, 19 and 22 and the value starts at
        // 23. Lines with fewer than four spaces are ignored, and a repeated name takes its last
        // value.
        if (found == 4) {
            std::string_view name = line.substr(0, spaces[0]);
            std::string value(line.substr(spaces[3] + 1));
            if (name == "FirstName")
                firstName = value;
            else if (name == "LastName")
                lastName = value;
            else if (name == "Title")
                title = value;
        }
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
}

ObjectUpdateMsg DecodeObjectUpdateMsg(std::span<const uint8_t> body) {
    return DecodeRegionBlocks<ObjectUpdateMsg>(body, "object data",
                                               [](MessageReader& r, ObjectUpdateMsg& msg) {
                                                   ObjectUpdateEntry entry;
                                                   ReadFullBlock(r, entry);
                                                   // Appended only after the whole block has been read,
                                                   // so a block that throws midway leaves no
                                                   // half-filled object in the list.
                                                   msg.objects.push_back(std::move(entry));
                                               });
}

ObjectUpdateMsg DecodeObjectUpdateCompressedMsg(std::span<const uint8_t> body) {
    return DecodeRegionBlocks<ObjectUpdateMsg>(
        body, "compressed data", [](MessageReader& r, ObjectUpdateMsg& msg) {
            ObjectUpdateEntry entry;
            entry.updateFlags = r.ReadU32();
            std::vector<uint8_t> data = r.ReadBytes(r.ReadU16());
            // Bounded to this block's bytes: a bad length inside it cannot run into the next
            // block, and r already stands behind the block however much of it gets used.
            MessageReader blockReader(data.data(), data.size());
            ReadCompressedBlock(blockReader, entry);
            msg.objects.push_back(std::move(entry));
        });
}

}  // namespace kt::msg
