/*
 * Downloads a region's materials, unwraps the two LLSD layers of the reply and collects the result
 * by material id. FetchRenderMaterials drives the steps and hands each material map to
 * ParseRenderMaterial, which reads its fields through the small ReadMaterial helpers. A fault in a
 * layer ends the fetch with an error, while an unusable element inside the array is just skipped.
 * The helpers answer missing keys with zero or the null id, and ParseRenderMaterial corrects the
 * fields where zero is not the right default.
 */
#include "services/materials.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/inflate.h"

namespace kt {

RenderMaterialsResult FetchRenderMaterials(const std::string& url, HttpCancelToken* token) {
    RenderMaterialsResult result;
    if (url.empty()) {
        result.error = "no RenderMaterials capability";
        return result;
    }
    const HttpResponse response =
        token != nullptr ? HttpGetCancellable(url, {}, 0, *token) : HttpGet(url);
    // The exchange is judged before the status, so an "HTTP 404" error means that the server did
    // answer.
    if (!response.ok) {
        result.error = response.error;
        return result;
    }
    if (response.status != 200) {
        result.error = "HTTP " + std::to_string(response.status);
        return result;
    }
    const LlsdParseResult envelope = ParseLlsdXml(response.body);
    if (!envelope.ok) {
        result.error = "envelope: " + envelope.error;
        return result;
    }
    const LlsdValue* zipped = envelope.value.Find("Zipped");
    const std::vector<uint8_t> packed =
        zipped != nullptr ? zipped->AsBinary() : std::vector<uint8_t>{};
    // No payload means no materials, which is a success with an empty map. It has to be settled
    // before inflating, where an empty result counts as an error.
    if (packed.empty()) {
        result.ok = true;
        return result;
    }
    // Capped: a small payload must not inflate without bound.
    std::vector<uint8_t> payload;
    if (!InflateZlib(packed.data(), packed.size(), payload) || payload.empty()) {
        result.error = "failed to inflate materials payload";
        return result;
    }
    const LlsdParseResult parsed = ParseLlsdBinary(payload.data(), payload.size());
    if (!parsed.ok) {
        result.error = "payload: " + parsed.error;
        return result;
    }
    if (parsed.value.type != LlsdType::Array) {
        result.error = "payload is not an array of materials";
        return result;
    }
    for (const LlsdValue& element : parsed.value.arrayValue) {
        const Uuid id = ReadMaterialUuid(element, "ID");
        // Covers a missing "ID" and a binary one that is too short. Such a material could not be
        // looked up, so it is dropped without failing the rest.
        if (id.IsNull()) continue;
        const LlsdValue* material = element.Find("Material");
        if (material == nullptr || material->type != LlsdType::Map) continue;
        // Materials of the newer glTF kind are not drawn by this renderer.
        if (material->Find("GLTFJson") != nullptr) continue;
        // A later element with the same id replaces the earlier one. The reference points at the
        // entry stored in the map and serves the log line below.
        const RenderMaterial& m = result.materials[id] = ParseRenderMaterial(*material);
        // The byte fields are widened with unsigned{} because a uint8_t is streamed as a
        // character: 65 would print as "A".
        std::cout << "[MatDiag] material " << id.ToString()
                  << " norm=" << m.normalMap.ToString().substr(0, 8)
                  << " spec=" << m.specularMap.ToString().substr(0, 8)
                  << " specExp=" << unsigned{m.specularExponent}
                  << " env=" << unsigned{m.environmentIntensity}
                  << " alphaMode=" << unsigned{m.diffuseAlphaMode} << std::endl;
    }
    result.ok = true;
    return result;
}

RenderMaterial ParseRenderMaterial(const LlsdValue& material) {
    RenderMaterial m;
    m.normalMap = ReadMaterialUuid(material, "NormMap");
    m.specularMap = ReadMaterialUuid(material, "SpecMap");
    // Offsets, repeats and rotations travel in ten-thousandths.
    static constexpr std::pair<const char*, float RenderMaterial::*> kTransforms[] = {
        {"NormOffsetX", &RenderMaterial::normalOffsetX},
        {"NormOffsetY", &RenderMaterial::normalOffsetY},
        {"NormRepeatX", &RenderMaterial::normalRepeatX},
        {"NormRepeatY", &RenderMaterial::normalRepeatY},
        {"NormRotation", &RenderMaterial::normalRotation},
        {"SpecOffsetX", &RenderMaterial::specularOffsetX},
        {"SpecOffsetY", &RenderMaterial::specularOffsetY},
        {"SpecRepeatX", &RenderMaterial::specularRepeatX},
        {"SpecRepeatY", &RenderMaterial::specularRepeatY},
        {"SpecRotation", &RenderMaterial::specularRotation},
    };
    // Writes every listed field, even for a missing key: 2500 becomes 0.25, and a missing repeat
    // becomes 0 although the struct starts it at 1. The loop below therefore has to come after
    // this one.
    for (const auto& [key, field] : kTransforms) m.*field = ReadMaterialFloat(material, key);
    // A repeat of 0 (or missing) means once across the face.
    for (float* repeat :
         {&m.normalRepeatX, &m.normalRepeatY, &m.specularRepeatX, &m.specularRepeatY}) {
        // The exact comparison is sound because 0 divided by 10000 is exactly 0; a wire value of
        // 5000 gives 0.5 and is kept.
        if (*repeat == 0.0f) *repeat = 1.0f;
    }
    const LlsdValue* color = material.Find("SpecColor");
    // A missing or too short colour leaves the struct's white in place; members after the third
    // are ignored.
    if (color != nullptr && color->type == LlsdType::Array && color->arrayValue.size() >= 3) {
        for (int i = 0; i < 3; ++i) {
            // Scales a byte range to 0..1: 255 gives 1.0 and 51 gives 0.2.
            m.specularColor[i] =
                static_cast<float>(color->arrayValue[static_cast<size_t>(i)].AsInteger()) / 255.0f;
        }
    }
    // Each row ties a wire key to the member it fills, so another byte field needs only another
    // row.
    static constexpr std::pair<const char*, uint8_t RenderMaterial::*> kBytes[] = {
        {"SpecExp", &RenderMaterial::specularExponent},
        {"EnvIntensity", &RenderMaterial::environmentIntensity},
        {"DiffuseAlphaMode", &RenderMaterial::diffuseAlphaMode},
        {"AlphaMaskCutoff", &RenderMaterial::alphaMaskCutoff},
    };
    for (const auto& [key, field] : kBytes) m.*field = ReadMaterialByte(material, key);
    return m;
}

Uuid ReadMaterialUuid(const LlsdValue& map, std::string_view key) {
    const LlsdValue* v = map.Find(key);
    if (v == nullptr) return {};
    if (v->type == LlsdType::Binary) {
        const std::vector<uint8_t> bytes = v->AsBinary();
        Uuid id;
        // The size test keeps the copy from reading past a short value, which leaves the id null.
        // Of a longer value only the first 16 bytes count.
        if (bytes.size() >= 16) std::memcpy(id.bytes, bytes.data(), 16);
        return id;
    }
    return Uuid::FromString(v->AsString());
}

float ReadMaterialFloat(const LlsdValue& map, std::string_view key) {
    const LlsdValue* v = map.Find(key);
    if (v == nullptr) return 0.0f;
    return static_cast<float>(v->AsReal()) / 10000.0f;
}

uint8_t ReadMaterialByte(const LlsdValue& map, std::string_view key) {
    const LlsdValue* v = map.Find(key);
    if (v == nullptr) return 0;
    // Clamped before narrowing, since a bare cast would wrap: 300 becomes 255 rather than 44, and
    // -1 becomes 0 rather than 255.
    return static_cast<uint8_t>(std::clamp<int64_t>(v->AsInteger(), 0, 255));
}

}  // namespace kt
