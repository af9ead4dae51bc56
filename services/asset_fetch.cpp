/*
 * Downloads animations, meshes and textures over HTTP and returns their bytes or an error text.
 * Each fetch sends its request through Get, which picks the cancellable call when a token is
 * given, and sets `ok` last, once the bytes are in place. Meshes take the longer path: the header
 * at the start of the reply, XML or binary, is searched for a named block, and the block's offset
 * counts from the end of that header. The one state shared between calls is the flag that limits
 * the mesh dump.
 */
#include "services/asset_fetch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "core/http.h"

namespace kt {

namespace {

HttpResponse Get(const std::string& url, const HttpHeaderLines& headers, uint32_t receiveTimeoutMs,
                 HttpCancelToken* token) {
    return token != nullptr ? HttpGetCancellable(url, headers, receiveTimeoutMs, *token)
                            : HttpGet(url, headers, receiveTimeoutMs);
}

std::vector<uint8_t> Bytes(const std::string& body) {
    return std::vector<uint8_t>(body.begin(), body.end());
}

// The range is not checked here: callers make sure that start + size <= body.size().
std::vector<uint8_t> Slice(const std::string& body, uint64_t start, uint64_t size) {
    const auto* first = reinterpret_cast<const uint8_t*>(body.data()) + start;
    return std::vector<uint8_t>(first, first + size);
}

// The first occurrence of `needle` in [from, end) of the data, or npos.
size_t Find(std::string_view haystack, std::string_view needle, size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    return haystack.find(needle, from);
}

// The number right after "<integer>" in an XML header: white space skipped, digits only, at most
// 2^32 - 1.
bool ReadXmlNumber(std::string_view text, size_t pos, uint32_t& value, std::string& error,
                   const char* what) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
        ++pos;
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
        // Checked after each digit, so v is at most 2^32 - 1 before the next one and v * 10 + 9
        // cannot overflow 64 bits.
        if (v > UINT32_MAX) {
            error = std::string(what) + " is out of range";
            return false;
        }
        ++digits;
    }
    if (digits == 0) {
        error = std::string(what) + " is not a number";
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Takes the first "offset" and the first "size" after the block's name, in either order, and the
// <integer> that follows each. `error` is set only when a number is unreadable or too large; false
// with an empty `error` means that no usable block was found, and MeshFetch treats the two cases
// differently.
bool FindXmlBlock(std::string_view text, const char* blockName, uint32_t& offset, uint32_t& size,
                  uint64_t& headerLength, std::string& error) {
    const size_t name = text.find(blockName);
    if (name == std::string_view::npos) return false;
    const size_t offsetAt = Find(text, "offset", name);
    const size_t sizeAt = Find(text, "size", name);
    if (offsetAt == std::string_view::npos || sizeAt == std::string_view::npos) return false;
    const size_t offsetInt = Find(text, "<integer>", offsetAt);
    const size_t sizeInt = Find(text, "<integer>", sizeAt);
    if (offsetInt == std::string_view::npos || sizeInt == std::string_view::npos) return false;
    if (!ReadXmlNumber(text, offsetInt + 9, offset, error, "offset") ||
        !ReadXmlNumber(text, sizeInt + 9, size, error, "size")) {
        return false;
    }
    const size_t end = text.find("</llsd>");
    if (end == std::string_view::npos) return false;
    // 7 is the length of "</llsd>"; block offsets count from the byte after it.
    headerLength = end + 7;
    // A block of size 0 counts as absent, so a caller that gets true can compute end - 1 without
    // falling below start.
    return size > 0;
}

// The big-endian 32-bit number at `at`.
uint32_t ReadBigEndian32(const uint8_t* data, uint64_t at) {
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
           (uint32_t{data[at + 2]} << 8) | uint32_t{data[at + 3]};
}

// The big-endian 32-bit number after the first 'i' at or after `from`.
bool ReadBinaryInteger(const uint8_t* data, size_t length, size_t from, uint32_t& value) {
    const void* hit = from < length ? std::memchr(data + from, 'i', length - from) : nullptr;
    if (hit == nullptr) return false;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (length - at < 5) return false;
    value = ReadBigEndian32(data, at + 1);
    return true;
}

bool FindBinaryBlock(const uint8_t* data, size_t length, const char* blockName, uint32_t& offset,
                     uint32_t& size, uint64_t& headerLength) {
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    size_t headerStart = 0;
    // The header may open with a text line; the binary value starts after its newline. Without a
    // newline the search starts at the end of the data and finds nothing.
    if (data[0] == '<') {
        const size_t lineEnd = text.find('\n');
        headerStart = lineEnd == std::string_view::npos ? length : lineEnd + 1;
    }
    const size_t name = Find(text, blockName, headerStart);
    if (name == std::string_view::npos) return false;
    // Both keys must lie within 256 bytes of the start of the name. The 6 and 4 added below step
    // over the words "offset" and "size" themselves.
    const std::string_view window = text.substr(name, 256);
    const size_t offsetAt = window.find("offset");
    const size_t sizeAt = window.find("size");
    if (offsetAt == std::string_view::npos || sizeAt == std::string_view::npos) return false;
    if (!ReadBinaryInteger(data, length, name + offsetAt + 6, offset) ||
        !ReadBinaryInteger(data, length, name + sizeAt + 4, size)) {
        return false;
    }
    headerLength = SkipMeshHeaderValue(data, length, headerStart);
    return size > 0;
}

// Returns the position just after the value at p, entering maps and arrays by recursion. A map
// with the one key "size" and an integer takes 5 + (5 + 4) + 5 + 1 = 20 bytes. A container cut off
// in its count or nested too deep gives n. The result can exceed n when a scalar or string is cut
// short, so compare it with the length before reading there.
uint64_t SkipValue(const uint8_t* data, uint64_t n, uint64_t p, int depth) {
    if (p >= n) return p;
    const uint8_t marker = data[p];
    switch (marker) {
        case '{':
        case '[': {
            if (n - p < 5) return n;
            if (depth >= kMeshHeaderMaxDepth) return n;
            const uint32_t count = ReadBigEndian32(data, p + 1);
            uint64_t q = p + 5;
            const bool map = marker == '{';
            for (uint32_t i = 0; i < count; ++i) {
                // count comes from the data and can be near 2^32; since each value moves q on by
                // at least one byte, this test ends the loop with the data.
                if (q >= n) return q;
                if (map && data[q] == 'k') {
                    if (n - q < 5) {
                        ++q;
                        break;
                    }
                    q += 5 + uint64_t{ReadBigEndian32(data, q + 1)};
                }
                q = SkipValue(data, n, q, depth + 1);
            }
            if (q < n && data[q] == (map ? '}' : ']')) ++q;
            return q;
        }
        case 'i':
            return p + 5;
        case 'r':
        case 'd':
            return p + 9;
        case 'u':
            return p + 17;
        case 's':
        case 'l':
        case 'b':
            if (n - p < 5) return n;
            return p + 5 + uint64_t{ReadBigEndian32(data, p + 1)};
        default:
            return p + 1;
    }
}

// Only the first large mesh body of a run is kept on disk, for diagnosis.
std::atomic_flag meshDumped = ATOMIC_FLAG_INIT;

void DumpFirstMeshBody(const std::string& body) {
    // The size is tested first so that a small body does not use up the flag. test_and_set lets
    // one thread through when fetches run in parallel. The flag stays set if the file cannot be
    // opened, so there is no second try.
    if (body.size() <= 1000 || meshDumped.test_and_set()) return;
    std::FILE* file = std::fopen("mesh_dump.bin", "wb");
    if (file == nullptr) return;
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
    std::cout << "[MeshFetch] Dumped " << body.size() << " bytes to mesh_dump.bin" << std::endl;
}

}  // namespace

// A URL that already has a query is extended with '&', one without gets "/?": "cap" becomes
// "cap/?mesh_id=...".
std::string WithAssetQuery(const std::string& url, const char* name, const Uuid& id) {
    const char* joint = url.find('?') != std::string::npos ? "&" : "/?";
    return url + joint + name + "=" + id.ToString();
}

uint64_t SkipMeshHeaderValue(const uint8_t* data, size_t length, uint64_t pos) {
    if (data == nullptr) return pos;
    return SkipValue(data, length, pos, 0);
}

bool FindMeshHeaderBlock(const uint8_t* data, size_t length, const char* blockName,
                         uint32_t& offset, uint32_t& size, uint64_t& headerLength,
                         std::string* error) {
    if (data == nullptr || length < 20) return false;
    // The third byte decides: "<?x" opens an XML header, while "<?" followed by something else
    // goes to the binary reader, which skips that line. The length test above keeps these reads in
    // range.
    if (data[0] == '<' && data[1] == '?' && (data[2] == 'x' || data[2] == 'X')) {
        std::string why;
        const bool found =
            FindXmlBlock(std::string_view(reinterpret_cast<const char*>(data), length), blockName,
                         offset, size, headerLength, why);
        if (error != nullptr) *error = why;
        return found;
    }
    return FindBinaryBlock(data, length, blockName, offset, size, headerLength);
}

AssetFetchResult AnimFetch(const std::string& viewerAssetUrl, const Uuid& animationId,
                           HttpCancelToken* token) {
    AssetFetchResult result;
    if (viewerAssetUrl.empty()) {
        result.error = "ViewerAsset capability URL is empty";
        return result;
    }
    const HttpResponse r =
        Get(WithAssetQuery(viewerAssetUrl, "animatn_id", animationId), {}, 0, token);
    if (!r.ok || r.status != 200) {
        result.error = "Fetch failed: " + (r.ok ? std::to_string(r.status) : r.error);
        return result;
    }
    std::string line = "[AnimFetch] " + animationId.ToString() +
                       " status=" + std::to_string(r.status) +
                       " size=" + std::to_string(r.body.size()) + " HEX: ";
    const size_t shown = std::min<size_t>(r.body.size(), 32);
    for (size_t i = 0; i < shown; ++i) {
        char hex[4];
        // The cast to uint8_t comes first because a negative char would widen to eight digits,
        // such as FFFFFF80, and be cut by the buffer, which holds two digits, a space and the
        // terminator.
        std::snprintf(hex, sizeof(hex), "%02X ",
                      static_cast<unsigned>(static_cast<uint8_t>(r.body[i])));
        line += hex;
    }
    std::cout << line << std::endl;
    result.bytes = Bytes(r.body);
    result.ok = true;
    return result;
}

// Requests the asset and cuts the high_lod block out of the reply; if the reply ends before the
// block does, a second request fetches that byte range. A skin block that lies whole in the first
// reply is appended directly behind high_lod, without a separator. When no high_lod block is found
// and no number was malformed, the whole body is returned as a success.
AssetFetchResult MeshFetch(const std::string& meshUrl, const Uuid& meshId, HttpCancelToken* token) {
    AssetFetchResult result;
    if (meshUrl.empty()) {
        result.error = "GetMesh capability URL is empty";
        return result;
    }
    const std::string url = WithAssetQuery(meshUrl, "mesh_id", meshId);
    const HttpResponse r = Get(url, {}, 0, token);
    if (!r.ok || (r.status != 200 && r.status != 206)) {
        result.error = "Header fetch failed: " + (r.ok ? std::to_string(r.status) : r.error);
        return result;
    }
    DumpFirstMeshBody(r.body);

    const auto* body = reinterpret_cast<const uint8_t*>(r.body.data());
    const uint64_t bodySize = r.body.size();
    uint32_t offset = 0, size = 0;
    uint64_t headerLength = 0;
    std::string malformed;
    if (!FindMeshHeaderBlock(body, r.body.size(), "high_lod", offset, size, headerLength,
                             &malformed)) {
        if (!malformed.empty()) {
            result.error = "malformed mesh header: " + malformed;
            std::cout << "[MeshFetch] " << meshId.ToString() << " " << result.error << std::endl;
            return result;
        }
        result.bytes = Bytes(r.body);
        result.ok = true;
        return result;
    }

    // In 64 bits: a hostile offset cannot wrap the block back inside the body.
    const uint64_t start = headerLength + offset;
    // With a header of 1000 bytes, offset 200 and size 500 the block is [1200, 1700): a body of
    // 1700 bytes holds it, a shorter one leads to a request for bytes 1200-1699.
    const uint64_t end = start + size;
    if (end <= bodySize) {
        result.bytes = Slice(r.body, start, size);
        uint32_t skinOffset = 0, skinSize = 0;
        uint64_t skinHeader = 0;
        if (FindMeshHeaderBlock(body, r.body.size(), "skin", skinOffset, skinSize, skinHeader)) {
            const uint64_t skinStart = skinHeader + skinOffset;
            if (skinStart + skinSize <= bodySize) {
                const auto skin = Slice(r.body, skinStart, skinSize);
                result.bytes.insert(result.bytes.end(), skin.begin(), skin.end());
            }
        }
        // bodySize cannot be 0 in the division: a block is found only in data of 20 bytes or more.
        std::cout << "[MeshFetch] " << meshId.ToString() << " downloaded=" << bodySize
                  << " used=" << result.bytes.size() << " (" << result.bytes.size() * 100 / bodySize
                  << "%)" << std::endl;
        result.ok = true;
        return result;
    }

    // The end of an HTTP byte range is inclusive, hence end - 1.
    const HttpResponse ranged =
        Get(url,
            {"Range: bytes=" + std::to_string(start) + "-" + std::to_string(end - 1),
             "Accept: application/octet-stream"},
            0, token);
    std::cout << "[MeshFetch] " << meshId.ToString() << " ranged fetch status=" << ranged.status
              << " bytes=" << ranged.body.size() << " (wanted " << size << ")" << std::endl;
    if (!ranged.ok || (ranged.status != 200 && ranged.status != 206) || ranged.body.empty()) {
        result.error = "high_lod range fetch failed: status=" + std::to_string(ranged.status);
        return result;
    }
    // A server may ignore the Range header and send the whole asset. A reply that is not `size`
    // bytes long but reaches `end` is taken as that, and the block is cut out at its absolute
    // position.
    if (ranged.body.size() != size && ranged.body.size() >= end) {
        result.bytes = Slice(ranged.body, start, size);
    } else {
        result.bytes = Bytes(ranged.body);
    }
    result.ok = true;
    return result;
}

// Sends one request with a receive timeout of 6000 ms and returns the body as it came. "/?" is
// appended without looking for an existing query, so the URL must not have one.
AssetFetchResult FetchTexture(const std::string& getTextureUrl, const Uuid& textureId,
                              HttpCancelToken* token) {
    AssetFetchResult result;
    const HttpResponse r = Get(getTextureUrl + "/?texture_id=" + textureId.ToString(),
                               {"Accept: image/x-j2c"}, 6000, token);
    if (!r.ok) {
        result.error = "HTTP request failed: " + r.error;
    } else if (r.status != 200 && r.status != 206) {
        result.error = "Texture fetch returned HTTP " + std::to_string(r.status);
    } else {
        result.bytes = Bytes(r.body);
        result.ok = true;
    }
    return result;
}

}  // namespace kt
