#pragma once

// The region's legacy render materials from the RenderMaterials capability: an LLSD envelope
// whose "Zipped" member holds a compressed binary-LLSD array of materials.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "core/http.h"
#include "core/llsd.h"
#include "core/uuid.h"

namespace kt {

// Normal and specular maps with their texture transforms and shading values. The wire gives
// offsets, repeats and rotations in ten-thousandths; a repeat of 0 means 1.
struct RenderMaterial {
    Uuid normalMap;
    Uuid specularMap;
    float normalOffsetX = 0.0f;
    float normalOffsetY = 0.0f;
    float normalRepeatX = 1.0f;
    float normalRepeatY = 1.0f;
    float normalRotation = 0.0f;
    float specularOffsetX = 0.0f;
    float specularOffsetY = 0.0f;
    float specularRepeatX = 1.0f;
    float specularRepeatY = 1.0f;
    float specularRotation = 0.0f;
    glm::vec3 specularColor{1.0f, 1.0f, 1.0f};
    uint8_t specularExponent = 0;
    uint8_t environmentIntensity = 0;
    uint8_t diffuseAlphaMode = 0;
    uint8_t alphaMaskCutoff = 0;
};

struct RenderMaterialsResult {
    bool ok = false;  // the reply was read to its end, also when it held no materials
    std::string error;
    std::map<Uuid, RenderMaterial> materials;  // by material id
};

// GETs the capability URL as given, once. Blocks its thread. With a token, a Cancel from another
// thread ends the request at once ("cancelled").
RenderMaterialsResult FetchRenderMaterials(const std::string& url,
                                           HttpCancelToken* token = nullptr);
RenderMaterial ParseRenderMaterial(const LlsdValue& material);
// 16 bytes of a Binary value, or the text of any other; the null id when missing or short.
Uuid ReadMaterialUuid(const LlsdValue& map, std::string_view key);
// The number divided by 10000; 0 when missing.
float ReadMaterialFloat(const LlsdValue& map, std::string_view key);
// The integer clamped to 0..255; 0 when missing.
uint8_t ReadMaterialByte(const LlsdValue& map, std::string_view key);

}  // namespace kt
