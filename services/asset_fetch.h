#pragma once

// Blocking downloads of one asset each from a region's asset capabilities: keyframe animations,
// mesh assets (cut down to their high_lod and skin blocks) and JPEG-2000 textures. Nothing here
// caches, retries or keeps state between calls; any thread may call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"

namespace kt {

struct AssetFetchResult {
    bool ok = false;
    std::string error;           // empty on success
    std::vector<uint8_t> bytes;  // the asset, or the parts of it that MeshFetch keeps
};

// "<url>/?<name>=<id>", or "<url>&<name>=<id>" when the URL already holds a query: how an asset
// capability is told which asset is asked for.
std::string WithAssetQuery(const std::string& url, const char* name, const Uuid& id);

// With a token, a Cancel from another thread ends a download at once with "cancelled", also
// while its body is arriving.

// GET <ViewerAsset URL>/?animatn_id=<id> (or &animatn_id= when the URL holds a '?'); only 200 is
// accepted.
AssetFetchResult AnimFetch(const std::string& viewerAssetUrl, const Uuid& animationId,
                           HttpCancelToken* token = nullptr);
// GET <GetMesh2 or GetMesh URL>/?mesh_id=<id> (or &mesh_id=); keeps the high_lod block and the
// skin block, completing a short reply with one ranged request for high_lod. A malformed header
// fails with its reason.
AssetFetchResult MeshFetch(const std::string& meshUrl, const Uuid& meshId,
                           HttpCancelToken* token = nullptr);
// GET <GetTexture URL>/?texture_id=<id>, giving up after 6 s without data.
AssetFetchResult FetchTexture(const std::string& getTextureUrl, const Uuid& textureId,
                              HttpCancelToken* token = nullptr);

// Finds the block `blockName` ("high_lod" or "skin") in a mesh asset's header, XML or binary. True
// when found with a size above 0; the block then starts at `headerLength` + `offset`. False when
// it is absent; also when a number of an XML header is unreadable, and then `error` (when given)
// says why.
bool FindMeshHeaderBlock(const uint8_t* data, size_t length, const char* blockName,
                         uint32_t& offset, uint32_t& size, uint64_t& headerLength,
                         std::string* error = nullptr);

// Nesting followed by SkipMeshHeaderValue; a deeper value is taken to run to the end of the data.
inline constexpr int kMeshHeaderMaxDepth = 64;

// The position just after the binary LLSD value that begins at `pos`; may lie beyond `length`
// when a stated length runs past the end.
uint64_t SkipMeshHeaderValue(const uint8_t* data, size_t length, uint64_t pos);

}  // namespace kt
