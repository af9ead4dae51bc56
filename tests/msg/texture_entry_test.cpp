/*
 * Checks how a packed texture-entry blob is unpacked into per-face arrays, how an avatar
 * appearance message carries such a blob for its baked textures, and how known texture ids map to
 * baked channels. In the blob, a field is a default value for all faces, then pairs of face mask
 * and exception value, closed by a zero mask byte, and the fields follow in a fixed order. A blob
 * that ends early raises no error and leaves unread values at their defaults, whereas a cut
 * appearance message throws.
 */
#include "msg/texture_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "msg/texture_ids.h"
#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;

TEST(TextureEntryTest, ShortBlobGivesDefaults) {
    // The first field is a 16-byte id, so 15 bytes cannot hold even that default and nothing is
    // taken from the 0xAB filler.
    std::vector<uint8_t> blob(15, 0xAB);
    DecodedTextureEntry te = DecodeTextureEntry(blob);
    for (int f = 0; f < kTextureEntryFaces; ++f) {
        EXPECT_TRUE(te.textureIds[f].IsNull());
        EXPECT_EQ(te.colors[f], glm::vec4(1.0f));
        EXPECT_EQ(te.repeatsS[f], 1.0f);
        EXPECT_EQ(te.repeatsT[f], 1.0f);
        EXPECT_EQ(te.offsetsS[f], 0.0f);
        EXPECT_EQ(te.rotations[f], 0.0f);
        EXPECT_EQ(te.bump[f], 0);
        EXPECT_TRUE(te.materialIds[f].IsNull());
    }
}

// A bare id with no mask byte after it still counts as a complete texture default, and the absent
// fields keep their own defaults.
TEST(TextureEntryTest, SixteenBytesSetTextureOnEveryFaceOnly) {
    DecodedTextureEntry te = DecodeTextureEntry(ByteBuilder().Id(IdOf(0x11)));
    for (int f = 0; f < kTextureEntryFaces; ++f) {
        EXPECT_EQ(te.textureIds[f], IdOf(0x11));
        EXPECT_EQ(te.colors[f], glm::vec4(1.0f));
        EXPECT_EQ(te.repeatsS[f], 1.0f);
    }
}

TEST(TextureEntryTest, FaceMasksSelectFaces) {
    struct Case {
        std::vector<uint8_t> mask;
        std::vector<int> faces;
    };
    // Mask bytes hold seven bits each, highest group first, and a set top bit means another byte
    // follows. So 0x81 0x00 is (1 << 7) | 0, which is face 7, while 0x80 0x01 is (0 << 7) | 1,
    // which is face 0.
    const Case cases[] = {
        {{0x01}, {0}},
        {{0x05}, {0, 2}},
        {{0x81, 0x00}, {7}},  // first byte carries the high group
        {{0x80, 0x01}, {0}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {}},  // all 49 bits: faces 0..44 only
    };
    for (const Case& c : cases) {
        ByteBuilder b;
        b.Id(IdOf(0x11)).Bytes(c.mask).Id(IdOf(0x22)).U8(0);
        DecodedTextureEntry te = DecodeTextureEntry(b);
        std::vector<int> selected;
        for (int f = 0; f < kTextureEntryFaces; ++f) {
            if (te.textureIds[f] == IdOf(0x22)) selected.push_back(f);
        }
        // The full mask is recognised by its seven bytes and checked by count, since its faces
        // list is left empty; bits 45 to 48 must select nothing.
        if (c.mask.size() == 7) {
            EXPECT_EQ(selected.size(), 45u);
        } else {
            EXPECT_EQ(selected, c.faces);
        }
    }
}

TEST(TextureEntryTest, ColoursAreInvertedAndLinearised) {
    struct Case {
        uint8_t stored[4];
        glm::vec4 expected;
    };
    // Stored bytes are subtracted from 255 first: 127 becomes 128, and 128 / 255 = 0.50196. Red,
    // green and blue then go through the sRGB-to-linear curve, giving 0.21586, while alpha stays
    // linear at 0.50196.
    const Case cases[] = {
        {{255, 255, 255, 255}, glm::vec4(0.0f)},
        {{0, 0, 0, 0}, glm::vec4(1.0f)},
        {{127, 127, 127, 127}, glm::vec4(0.21586f, 0.21586f, 0.21586f, 0.50196f)},
    };
    for (const Case& c : cases) {
        ByteBuilder b;
        b.Id(IdOf(0x11))
            .U8(0)
            .U8(c.stored[0])
            .U8(c.stored[1])
            .U8(c.stored[2])
            .U8(c.stored[3])
            .U8(0);
        DecodedTextureEntry te = DecodeTextureEntry(b);
        // Face 44 is the last one, so this also shows that the default reaches the end of the
        // array.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(te.colors[44][i], c.expected[i], 1e-4);
    }
}

// Lays out the fields in their wire order, so moving or dropping one builder line shifts all the
// fields after it.
TEST(TextureEntryTest, AllFieldsWithExceptions) {
    ByteBuilder b;
    b.Id(IdOf(0x11)).U8(0);                   // textures
    b.U32(0).U8(0);                           // colours: opaque white
    b.F32(2.0f).U8(0x02).F32(3.0f).U8(0);     // repeats S; face 1 gets 3
    b.F32(4.0f).U8(0);                        // repeats T
    b.S16(32767).U8(0x01).S16(-32767).U8(0);  // offsets S: 1, face 0 gets -1
    b.S16(0).U8(0);                           // offsets T
    b.S16(32767).U8(0);                       // rotation: 2 pi
    b.U8(0xE5).U8(0);                         // bump byte
    b.U8(0x07).U8(0);                         // media byte
    b.U8(255).U8(0);                          // glow
    b.Id(IdOf(0x33)).U8(0);                   // materials
    DecodedTextureEntry te = DecodeTextureEntry(b);
    EXPECT_EQ(te.repeatsS[0], 2.0f);
    EXPECT_EQ(te.repeatsS[1], 3.0f);
    EXPECT_EQ(te.repeatsT[5], 4.0f);
    EXPECT_EQ(te.offsetsS[0], -1.0f);
    EXPECT_EQ(te.offsetsS[3], 1.0f);
    // The divisor is 32767, not 32768: with the latter the result would miss 2 pi by about 0.0002,
    // well over the tolerance.
    EXPECT_NEAR(te.rotations[9], 2.0 * M_PI, 1e-5);
    // 0xE5 is 11 1 00101 in binary: the low five bits give bump 5, the next bit fullbright 1 and
    // the top two bits shiny 3.
    EXPECT_EQ(te.bump[2], 5);
    EXPECT_EQ(te.fullbright[2], 1);
    EXPECT_EQ(te.shiny[2], 3);
    // 0x07 holds media in bit 0 and texgen in bits 1 and 2. Texgen is masked but not shifted down,
    // hence 6 and not 3.
    EXPECT_EQ(te.texgen[2], 6);
    EXPECT_EQ(te.media[2], 1);
    EXPECT_EQ(te.glow[2], 1.0f);
    EXPECT_EQ(te.materialIds[44], IdOf(0x33));
}

TEST(TextureEntryTest, CutInsideExceptionKeepsWhatWasDecoded) {
    // Texture default, then a mask whose value is cut: the texture field ends after the mask, and
    // the colour field is tried at that position and finds too few bytes.
    ByteBuilder b;
    // After the id and the mask only 5, 0, 0 remain. The first two read as the little-endian value
    // 5, and the last zero closes the offset field.
    b.Id(IdOf(0x11)).U8(0x01).U8(5).U8(0).U8(0);
    DecodedTextureEntry te = DecodeTextureEntry(b);
    EXPECT_EQ(te.textureIds[0], IdOf(0x11));
    EXPECT_EQ(te.colors[0], glm::vec4(1.0f));
    // A narrower field still finds its bytes at the unchanged position: colour needs 4, there are
    // 3; repeats need 4 too; offsets (2 bytes) take the next two bytes as their default.
    EXPECT_FLOAT_EQ(te.offsetsS[0], 5.0f / 32767.0f);
    EXPECT_EQ(te.repeatsS[0], 1.0f);
}

TEST(TextureEntryTest, DecodeIntoCopiesIdsOnly) {
    std::array<Uuid, kTextureEntryFaces> ids;
    // A value found nowhere in the blob, so an entry that was not written would show.
    ids.fill(IdOf(0x99));
    DecodeTextureEntryInto(ids, ByteBuilder().Id(IdOf(0x11)).U8(0x01).Id(IdOf(0x22)).U8(0));
    EXPECT_EQ(ids[0], IdOf(0x22));
    EXPECT_EQ(ids[1], IdOf(0x11));
}

// The loops assert nothing about values: the test fails there only if a decode throws or crashes.
// The last line then confirms that the untouched blob is well formed.
TEST(TextureEntryTest, EveryPrefixAndFlipIsSafe) {
    ByteBuilder b;
    // The mask 0x81 0x05 has bits 7, 2 and 0 set, so face 0 takes the exception id.
    b.Id(IdOf(0x11)).U8(0x81).U8(0x05).Id(IdOf(0x22)).U8(0).U32(0x01020304).U8(0);
    b.F32(2.0f).U8(0).F32(2.0f).U8(0).S16(5).U8(0).S16(5).U8(0).S16(5).U8(0);
    b.U8(1).U8(0).U8(2).U8(0).U8(3).U8(0).Id(IdOf(0x33)).U8(0);
    std::vector<uint8_t> blob = b;
    for (size_t n = 0; n <= blob.size(); ++n) {
        DecodeTextureEntry(std::span<const uint8_t>(blob.data(), n));
    }
    for (size_t i = 0; i < blob.size(); ++i) {
        std::vector<uint8_t> flipped = blob;
        flipped[i] ^= 0xFF;
        DecodeTextureEntry(flipped);
    }
    EXPECT_EQ(DecodeTextureEntry(blob).textureIds[0], IdOf(0x22));
}

TEST(AvatarAppearanceTest, BakedFacesAndVisualParams) {
    ByteBuilder te;
    te.Id(IdOf(0x01));
    // Face 20 (hair) gets its own id: bit 20 of a mask of three 7-bit groups.
    uint32_t mask = 1u << 20;
    // Bit 20 is the top bit of the highest group, so the bytes are 0xC0, 0x80, 0x00.
    te.U8(static_cast<uint8_t>(0x80 | ((mask >> 14) & 0x7F)))
        .U8(static_cast<uint8_t>(0x80 | ((mask >> 7) & 0x7F)))
        .U8(static_cast<uint8_t>(mask & 0x7F))
        .Id(IdOf(0x20))
        .U8(0);
    ByteBuilder body;
    body.Id(IdOf(0xAA)).U8(0).V2(te).U8(3).U8(10).U8(20).U8(30);
    DecodedAvatarAppearance a = DecodeAvatarAppearance(body.bytes());
    EXPECT_EQ(a.senderId, IdOf(0xAA));
    // Baked slot 5 is filled from face 20; slot 0 comes from a face without an exception and shows
    // the default id.
    EXPECT_EQ(a.bakedTextureIds[5], IdOf(0x20));
    EXPECT_EQ(a.bakedTextureIds[0], IdOf(0x01));
    EXPECT_EQ(a.visualParams, (std::vector<uint8_t>{10, 20, 30}));
}

TEST(AvatarAppearanceTest, EndPoints) {
    ByteBuilder base;
    base.Id(IdOf(0xAA)).U8(0).V2(ByteBuilder().Id(IdOf(0x01)));
    // A body that stops right after the texture entry is accepted and has no visual parameters.
    EXPECT_TRUE(DecodeAvatarAppearance(base.bytes()).visualParams.empty());

    ByteBuilder shortParams = base;
    // The count promises 200 parameters but only 10 bytes follow.
    shortParams.U8(200).Zeros(10);
    EXPECT_THROW(DecodeAvatarAppearance(shortParams.bytes()), std::runtime_error);

    // Keeps the 16-byte id and the one byte after it, so the texture entry is missing altogether.
    std::vector<uint8_t> noTe(base.bytes().begin(), base.bytes().begin() + 17);
    EXPECT_THROW(DecodeAvatarAppearance(noTe), std::runtime_error);
}

TEST(TextureIdsTest, BakedChannelsAndTransparency) {
    // Channels run from 0 to 10, and 11 stands for an id that matches none of them.
    EXPECT_EQ(BakedChannelForTexture(Uuid{}), 11);
    EXPECT_EQ(BakedChannelForTexture(Uuid::FromString("09aac1fb-6bce-0bee-7d44-caac6dbb6c63")), 5);
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(BakedChannelForTexture(BakedTexturePlaceholderIds[k]), k);
    EXPECT_TRUE(IsTransparentTextureId(Uuid::FromString("8dcd4a48-2d37-4909-9f78-f7a9eb4ef903")));
    EXPECT_FALSE(IsTransparentTextureId(SkippedTextureId));
    EXPECT_EQ(SkippedTextureId.ToString(), "c228d1cf-4b5d-4ba8-84f4-899a0796aa97");
}

}  // namespace
}  // namespace kt::msg
