#pragma once

#include <array>

#include "core/uuid.h"

namespace kt::msg {

namespace detail {
constexpr uint8_t HexNibble(char c) {
    return c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                  : static_cast<uint8_t>(c - 'A' + 10);
}
}  // namespace detail

// An id written in its 36-character text form, turned into bytes at compile time so no static
// initialisation order can ever observe it unset.
consteval Uuid UuidLiteral(const char (&text)[37]) {
    Uuid id;
    int n = 0;
    for (int i = 0; i < 36 && n < 16; ++i) {
        if (text[i] == '-') continue;
        id.bytes[n++] =
            static_cast<uint8_t>(detail::HexNibble(text[i]) << 4 | detail::HexNibble(text[i + 1]));
        ++i;
    }
    return id;
}

// The grid's stand-ins for an avatar's baked textures, by baked channel (head, upper body, lower
// body, eyes, skirt, hair, left arm, left leg, auxiliary 1-3).
inline constexpr std::array<Uuid, 11> BakedTexturePlaceholderIds = {
    UuidLiteral("5a9f4a74-30f2-821c-b88d-70499d3e7183"),
    UuidLiteral("ae2de45c-d252-50b8-5c6e-19f39ce79317"),
    UuidLiteral("24daea5f-0539-cfcf-047f-fbc40b2786ba"),
    UuidLiteral("52cc6bb6-2ee5-e632-d3ad-50197b1dcb8a"),
    UuidLiteral("43529ce8-7faa-ad92-165a-bc4078371687"),
    UuidLiteral("09aac1fb-6bce-0bee-7d44-caac6dbb6c63"),
    UuidLiteral("ff62763f-d60a-9855-890b-0c96f8f8cd98"),
    UuidLiteral("8e915e25-31d1-cc95-ae08-d58a47488251"),
    UuidLiteral("9742065b-19b5-297c-858a-29711d539043"),
    UuidLiteral("03642e83-2bd1-4eb9-34b4-4c47ed586d2d"),
    UuidLiteral("edd51b77-fc10-ce7a-4b3d-011dfc349e4f"),
};

// The fully transparent texture.
inline constexpr Uuid TransparentTextureId = UuidLiteral("8dcd4a48-2d37-4909-9f78-f7a9eb4ef903");

// The "not baked" texture: treated like a face without a texture.
inline constexpr Uuid SkippedTextureId = UuidLiteral("c228d1cf-4b5d-4ba8-84f4-899a0796aa97");

// 0 to 10 when the id is that channel's placeholder, else 11.
int BakedChannelForTexture(const Uuid& id);

bool IsTransparentTextureId(const Uuid& id);

}  // namespace kt::msg
