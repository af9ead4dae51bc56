/*
 * Decodes a mesh asset in stages: it scans the bytes for compressed streams, inflates them into
 * blocks, takes the first block that parses as a skin, then reads the others as geometry and keeps
 * the one with the most vertices. The skin has to come first because rigged faces are built from
 * its joint names and matrices. Parsed streams are views into the blocks, which must outlive the
 * parse. A value that is cut short moves the read position to the block's end, which stops the
 * enclosing loops.
 */
#include "world/mesh_asset.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string_view>

#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "core/inflate.h"
#include "core/paths.h"

namespace kt {

namespace {

using avatar::DecodedMesh;

// A run of bytes inside one block; never owns them.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool empty() const { return size == 0; }
};

// Counts, lengths and numbers of the map format are big-endian, while the vertex streams inside
// its binary values are little-endian and go through ReadU16Le.
uint32_t ReadU32Be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t ReadU16Le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

double ReadF64Be(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
    double value;
    // Copying the bits avoids reading a double through a pointer that may be misaligned or of
    // another type.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// True when `n` bytes are available at `pos` of a block of `size` bytes.
bool Fits(size_t pos, size_t n, size_t size) { return pos <= size && n <= size - pos; }

// Returns the position after the value at pos, or size when the value is cut short or nested too
// deeply. For pos below size the result is at least pos + 1, so loops built on it make progress.
// The depth limit bounds the recursion, which the data would otherwise control.
size_t SkipValue(const uint8_t* data, size_t pos, size_t size, int depth) {
    if (pos >= size) return size;
    if (depth > kMaxLlsdSkipDepth) return size;
    const uint8_t type = data[pos];
    switch (type) {
        case '[':
        case '{': {
            if (!Fits(pos + 1, 4, size)) return size;
            const uint32_t count = ReadU32Be(data + pos + 1);
            size_t p = pos + 5;
            // The count comes from the data and may be far larger than the block, so the position
            // ends the loop as well.
            for (uint32_t i = 0; i < count && p < size; ++i) {
                if (type == '{') p = SkipValue(data, p, size, depth + 1);  // the key
                p = SkipValue(data, p, size, depth + 1);
            }
            // A missing closing bracket is tolerated: the position then stays on whatever follows
            // the last element.
            if (p < size && data[p] == (type == '[' ? ']' : '}')) ++p;
            return p;
        }
        case 'b':
        case 'k':
        case 'l':
        case 's': {
            if (!Fits(pos + 1, 4, size)) return size;
            const uint32_t length = ReadU32Be(data + pos + 1);
            // A string at position 10 with length 3 has its length field at 11 to 14 and its bytes
            // at 15 to 17, so the result is 18.
            return Fits(pos + 5, length, size) ? pos + 5 + length : size;
        }
        case 'd':
        case 'r':
            return Fits(pos, 9, size) ? pos + 9 : size;
        case 'i':
            return Fits(pos, 5, size) ? pos + 5 : size;
        case 'u':
            return Fits(pos, 17, size) ? pos + 17 : size;
        default:
            // Types without a payload take just their type byte. Unknown bytes are treated the
            // same way, which lets a parse move past them.
            return pos + 1;
    }
}

// A key or string at `pos` ("k" or "s" type byte, big-endian length, bytes). False when its
// length field or bytes do not fit in the block.
bool ReadString(const uint8_t* data, size_t pos, size_t size, std::string_view& text, size_t& end) {
    if (!Fits(pos + 1, 4, size)) return false;
    const uint32_t length = ReadU32Be(data + pos + 1);
    if (!Fits(pos + 5, length, size)) return false;
    // The view points into the block and is valid only as long as the block's buffer.
    text = std::string_view(reinterpret_cast<const char*>(data + pos + 5), length);
    end = pos + 5 + length;
    return true;
}

bool IsKeyType(uint8_t t) { return t == 'k' || t == 's'; }

// Reads an array of numbers at `pos` ("[" expected), keeping at most `keep` of them. "r" and "i"
// elements give numbers; other elements are skipped. Returns the position after the array.
size_t ReadNumberArray(const uint8_t* data, size_t pos, size_t size, float* out, size_t keep,
                       size_t& found) {
    // Counts the numbers seen, including those beyond `keep` that are not stored, so it can exceed
    // the number of entries written to `out`.
    found = 0;
    if (!Fits(pos + 1, 4, size)) return size;
    const uint32_t count = ReadU32Be(data + pos + 1);
    size_t p = pos + 5;
    for (uint32_t i = 0; i < count && p < size; ++i) {
        const uint8_t t = data[p];
        if (t == 'r' && Fits(p + 1, 8, size)) {
            if (found < keep) out[found] = static_cast<float>(ReadF64Be(data + p + 1));
            ++found;
            p += 9;
        } else if (t == 'i' && Fits(p + 1, 4, size)) {
            if (found < keep)
                out[found] = static_cast<float>(static_cast<int32_t>(ReadU32Be(data + p + 1)));
            ++found;
            p += 5;
        } else {
            // Non-numeric elements land here, and so does a number whose bytes are cut off; for
            // the latter SkipValue returns size and the loop ends.
            p = SkipValue(data, p, size, 1);
        }
    }
    if (p < size && data[p] == ']') ++p;
    return p;
}

// Fills a matrix in memory order (column by column) from an array of up to 16 numbers; element j
// fills entry j, other element types still take their slot, missing entries stay 0.
size_t ReadMatrix(const uint8_t* data, size_t pos, size_t size, glm::mat4& matrix) {
    matrix = glm::mat4(0.0f);
    float* entries = &matrix[0][0];
    // Read without a check: callers must already have made sure that the four count bytes fit in
    // the block.
    const uint32_t count = ReadU32Be(data + pos + 1);
    size_t p = pos + 5;
    for (uint32_t j = 0; j < count && p < size; ++j) {
        const uint8_t t = data[p];
        if (t == 'r' && Fits(p + 1, 8, size)) {
            if (j < 16) entries[j] = static_cast<float>(ReadF64Be(data + p + 1));
            p += 9;
        } else if (t == 'i' && Fits(p + 1, 4, size)) {
            if (j < 16)
                entries[j] = static_cast<float>(static_cast<int32_t>(ReadU32Be(data + p + 1)));
            p += 5;
        } else {
            p = SkipValue(data, p, size, 1);
        }
    }
    if (p < size && data[p] == ']') ++p;
    return p;
}

// ---- streams and faces ---------------------------------------------------------------------

struct Domain {
    // These defaults apply when a submesh gives no position domain, and again when the one it
    // gives is not finite.
    glm::vec3 min{-0.5f};
    glm::vec3 max{0.5f};
};

struct Submesh {
    // Views into the block, left empty when the submesh lacks the entry.
    Bytes position, normal, texCoord, triangles, weights;
    Domain positionDomain;
    glm::vec2 tcMin{0.0f};
    glm::vec2 tcMax{1.0f};
    // Set as soon as either corner has been read; the other corner then keeps its default of 0 or
    // 1. When neither was read, CheckTexDomain ignores these defaults and uses its own range.
    bool tcFound = false;
};

struct BlockFaces {
    std::vector<MeshFace> staticFaces;
    std::vector<RiggedMeshFace> riggedFaces;
    // Set when a submesh has a Weights entry, even if its face was built as static because the
    // skin gave no joint names.
    bool rigged = false;
    // Total over the submeshes that became faces; Decode compares blocks by it.
    size_t vertexCount = 0;
};

glm::vec3 DecodePosition(const Bytes& s, size_t v, const Domain& d) {
    // There is no range check here, so v must be below s.size / 6; both face builders take their
    // vertex count from this same stream.
    const uint8_t* p = s.data + v * 6;
    const glm::vec3 q(ReadU16Le(p), ReadU16Le(p + 2), ReadU16Le(p + 4));
    // Maps 0 to the domain's minimum and 65535 to its maximum, separately on each axis.
    return d.min + (q / 65535.0f) * (d.max - d.min);
}

glm::vec3 DecodeNormal(const Bytes& s, size_t v) {
    // A normal stream that is missing or shorter than the positions gives straight-up normals for
    // the remaining vertices.
    if (v >= s.size / 6) return {0.0f, 0.0f, 1.0f};
    const uint8_t* p = s.data + v * 6;
    // Maps 0 to -1 and 65535 to 1. The result is not normalised.
    return glm::vec3(ReadU16Le(p), ReadU16Le(p + 2), ReadU16Le(p + 4)) / 32767.5f - 1.0f;
}

glm::vec2 DecodeTexCoord(const Bytes& s, size_t v, const glm::vec2& min, const glm::vec2& max) {
    if (v >= s.size / 4) return {0.0f, 0.0f};
    const uint8_t* p = s.data + v * 4;
    const glm::vec2 q(ReadU16Le(p), ReadU16Le(p + 2));
    return min + (q / 65535.0f) * (max - min);
}

bool Finite(float x) { return std::isfinite(x); }

// Texture domains that are missing, non-finite, huge or empty fall back to -0.5..0.5.
void CheckTexDomain(Submesh& m, glm::vec2& min, glm::vec2& max) {
    // Extents are compared by absolute value, so a domain running from 1 down to 0 on one axis is
    // still usable. A maximum of exactly (0, 0) is refused.
    const bool usable =
        m.tcFound && Finite(m.tcMin.x) && Finite(m.tcMin.y) && Finite(m.tcMax.x) &&
        Finite(m.tcMax.y) && std::fabs(m.tcMin.x) < 100.0f && std::fabs(m.tcMin.y) < 100.0f &&
        std::fabs(m.tcMax.x) < 100.0f && std::fabs(m.tcMax.y) < 100.0f &&
        std::fabs(m.tcMax.x - m.tcMin.x) > 0.000001f &&
        std::fabs(m.tcMax.y - m.tcMin.y) > 0.000001f && !(m.tcMax.x == 0.0f && m.tcMax.y == 0.0f);
    if (usable) {
        min = m.tcMin;
        max = m.tcMax;
    } else {
        min = glm::vec2(-0.5f);
        max = glm::vec2(0.5f);
    }
}

// Whole triangles whose three indices lie inside the face; any other triangle (and a trailing
// partial one) is dropped so nothing downstream can read outside the face's vertices.
std::vector<uint32_t> CheckedIndices(const Bytes& triangles, size_t vertexCount) {
    std::vector<uint32_t> indices;
    const size_t count = triangles.size / 2;
    // Rounded down to whole triangles: a stream of 8 indices reserves room for 6.
    indices.reserve(count - count % 3);
    for (size_t i = 0; i + 3 <= count; i += 3) {
        const uint32_t a = ReadU16Le(triangles.data + i * 2);
        const uint32_t b = ReadU16Le(triangles.data + i * 2 + 2);
        const uint32_t c = ReadU16Le(triangles.data + i * 2 + 4);
        if (a < vertexCount && b < vertexCount && c < vertexCount) {
            indices.push_back(a);
            indices.push_back(b);
            indices.push_back(c);
        }
    }
    return indices;
}

std::atomic<uint32_t> uvDiagLines{0};
std::once_flag uvDiagCleared;
constexpr uint32_t kUvDiagMaxLines = 1200;

void WriteUvDiag(const Uuid& assetId, uint64_t assetHash, uint32_t face, const Submesh& m,
                 const glm::vec2& tcMin, const glm::vec2& tcMax) {
    // The first line written in a process empties the file, so it holds lines from the current run
    // only. The counter is atomic, so the line limit also holds when several threads decode at
    // once.
    std::call_once(uvDiagCleared, [] { ClearUvDiagFile(); });
    if (uvDiagLines.fetch_add(1) >= kUvDiagMaxLines) return;
    const glm::vec2 uv0 = DecodeTexCoord(m.texCoord, 0, tcMin, tcMax);
    char line[512];
    std::snprintf(
        line, sizeof line,
        "[UvDomainDiag] assetId=%s asset=%016" PRIx64
        " face=%u found=%s tcMin=(%.4f,%.4f) tcMax=(%.4f,%.4f) verts=%zu uv0=(%.4f,%.4f)\n",
        assetId.ToString().c_str(), assetHash, face, m.tcFound ? "YES" : "NO(default)", tcMin.x,
        tcMin.y, tcMax.x, tcMax.y, m.texCoord.size / 4, uv0.x, uv0.y);
    const std::filesystem::path path = GetLogsDir() / "uvdiag.txt";
    if (std::FILE* file = std::fopen(path.string().c_str(), "ab")) {
        std::fputs(line, file);
        std::fclose(file);
    }
}

// Chooses the joint for vertices that have no usable influence and no earlier vertex to copy. A
// head name wins over a chest name wherever they stand in the list, and joint 0 is the last
// resort.
size_t AnchorJoint(const std::vector<std::string>& names, size_t usable) {
    size_t anchor = names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "mHead" || names[i] == "HEAD" || names[i] == "mSkull") {
            anchor = i;
            break;
        }
    }
    if (anchor == names.size()) {
        anchor = 0;
        // Searches from the end, so the last chest name wins. The test comes before the decrement,
        // which keeps the unsigned index from wrapping below 0.
        for (size_t i = names.size(); i-- > 0;) {
            if (names[i] == "mChest" || names[i] == "CHEST") {
                anchor = i;
                break;
            }
        }
    }
    // The anchor must be a joint the palette can hold.
    return anchor < usable ? anchor : 0;
}

// The matrix that carries normals through the bind shape; identity when the bind shape is not
// finite or not invertible.
glm::mat3 BindShapeNormalMatrix(const glm::mat4& bindShape) {
    const glm::mat3 upper(bindShape);
    const float det = glm::determinant(upper);
    // Inverting a nearly flat bind shape would give huge or infinite normals, so the normals are
    // left as they are.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12f) return glm::mat3(1.0f);
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling: a scale
    // of (2, 1, 1) becomes (0.5, 1, 1).
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(upper));
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (!std::isfinite(normalMatrix[c][r])) return glm::mat3(1.0f);
        }
    }
    return normalMatrix;
}

MeshFace BuildStaticFace(const Submesh& m, uint32_t face, const glm::vec2& tcMin,
                         const glm::vec2& tcMax) {
    MeshFace out;
    out.face = face;
    // The position stream alone sets the vertex count. Trailing bytes short of a full vertex are
    // ignored, and the other streams fill in defaults where they are shorter.
    const size_t count = m.position.size / 6;
    out.vertices.resize(count);
    for (size_t v = 0; v < count; ++v) {
        MeshVertex& vertex = out.vertices[v];
        vertex.position = DecodePosition(m.position, v, m.positionDomain);
        vertex.normal = DecodeNormal(m.normal, v);
        vertex.uv = DecodeTexCoord(m.texCoord, v, tcMin, tcMax);
    }
    out.indices = CheckedIndices(m.triangles, count);
    return out;
}

RiggedMeshFace BuildRiggedFace(const Submesh& m, uint32_t face, const glm::vec2& tcMin,
                               const glm::vec2& tcMax, const DecodedMesh& mesh) {
    RiggedMeshFace out;
    out.face = face;
    const size_t count = m.position.size / 6;
    // A joint is usable only if it has a name, a matrix and a place in the palette. With 40 names
    // and 38 matrices, influences on joints 38 and 39 are dropped below.
    const size_t usable =
        std::min({mesh.jointNames.size(), mesh.inverseBindMatrices.size(), kMeshJointPaletteSize});
    const int anchor = static_cast<int>(AnchorJoint(mesh.jointNames, usable));
    const std::vector<VertexWeights> influences =
        DecodeMeshWeights(m.weights.data, m.weights.size, count);
    const glm::mat3 normalMatrix = BindShapeNormalMatrix(mesh.bindShapeMatrix);
    out.vertices.resize(count);
    for (size_t v = 0; v < count; ++v) {
        RiggedMeshVertex& vertex = out.vertices[v];
        const glm::vec3 position = DecodePosition(m.position, v, m.positionDomain);
        // The bind shape is applied to the stored vertices here, so the position is no longer in
        // the submesh's own space.
        vertex.position = glm::vec3(mesh.bindShapeMatrix * glm::vec4(position, 1.0f));
        vertex.normal = normalMatrix * DecodeNormal(m.normal, v);
        vertex.uv = DecodeTexCoord(m.texCoord, v, tcMin, tcMax);

        vertex.joints = glm::ivec4(0);
        vertex.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
        // Kept influences are packed into the front slots, closing the gaps left by dropped ones;
        // `kept` is the next free slot.
        int kept = 0;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const int joint = influences[v].joints[k];
            if (joint >= 0 && static_cast<size_t>(joint) < usable) {
                vertex.joints[kept] = joint;
                vertex.weights[kept] = influences[v].weights[k];
                sum += influences[v].weights[k];
                ++kept;
            }
        }
        // Dropping influences leaves a sum below 1, so the rest are scaled up: if 0.5 is dropped
        // from 0.5, 0.3 and 0.2, the others become 0.6 and 0.4.
        if (kept > 0 && sum > 0.0f) {
            for (int k = 0; k < kept; ++k) vertex.weights[k] /= sum;
            continue;
        }
        bool copied = false;
        // Without a usable influence the vertex copies the nearest earlier vertex that has a
        // positive first weight, so it moves with its neighbours in the stream. For vertex 0 the
        // loop does not run and the anchor joint is used.
        for (size_t e = v; e-- > 0;) {
            if (out.vertices[e].weights[0] > 0.0f) {
                vertex.joints = out.vertices[e].joints;
                vertex.weights = out.vertices[e].weights;
                copied = true;
                break;
            }
        }
        if (!copied) {
            vertex.joints = glm::ivec4(anchor, 0, 0, 0);
            vertex.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
        }
    }
    out.indices = CheckedIndices(m.triangles, count);
    return out;
}

// ---- block parsing -------------------------------------------------------------------------

// A nested domain map ("Min" and "Max" arrays). Returns the position after it.
size_t ReadDomainMap(const uint8_t* data, size_t pos, size_t size, std::string_view outerKey,
                     Submesh& m) {
    // The caller has checked that the count bytes fit.
    const uint32_t count = ReadU32Be(data + pos + 1);
    size_t p = pos + 5;
    for (uint32_t i = 0; i < count && p < size; ++i) {
        if (!IsKeyType(data[p])) {
            p = SkipValue(data, p, size, 1);
            continue;
        }
        std::string_view key;
        size_t keyEnd = 0;
        // A key that ends exactly at the block's end has no value, so reading the type byte at
        // keyEnd would run past the data.
        if (!ReadString(data, p, size, key, keyEnd) || keyEnd >= size) return size;
        p = keyEnd;
        if (data[p] != '[') {
            p = SkipValue(data, p, size, 1);
            continue;
        }
        float numbers[3] = {0.0f, 0.0f, 0.0f};
        size_t found = 0;
        p = ReadNumberArray(data, p, size, numbers, 3, found);
        const bool isMin = key == "Min";
        if (!isMin && key != "Max") continue;
        // Arrays with too few numbers leave the current value in place, and numbers beyond the
        // needed ones are ignored.
        if (outerKey == "PositionDomain" && found >= 3) {
            (isMin ? m.positionDomain.min : m.positionDomain.max) =
                glm::vec3(numbers[0], numbers[1], numbers[2]);
        } else if (outerKey == "TexCoord0Domain" && found >= 2) {
            (isMin ? m.tcMin : m.tcMax) = glm::vec2(numbers[0], numbers[1]);
            m.tcFound = true;
        }
    }
    if (p < size && data[p] == '}') ++p;
    return p;
}

// EndBlock reports a binary value that claims more bytes than the block holds. No position after
// it can be relied on, so the remaining submeshes are not read.
enum class MapEnd { Done, EndBlock };

// Reads one submesh map at `pos` ("{" with its count inside the block). `pos` ends after it.
MapEnd ReadSubmeshMap(const uint8_t* data, size_t& pos, size_t size, Submesh& m,
                      bool& blockRigged) {
    const uint32_t count = ReadU32Be(data + pos + 1);
    size_t p = pos + 5;
    MapEnd end = MapEnd::Done;
    for (uint32_t i = 0; i < count && p < size; ++i) {
        if (!IsKeyType(data[p])) {
            p = SkipValue(data, p, size, 1);
            continue;
        }
        std::string_view key;
        size_t keyEnd = 0;
        if (!ReadString(data, p, size, key, keyEnd) || keyEnd >= size) {
            p = size;
            break;
        }
        p = keyEnd;
        const uint8_t type = data[p];
        if (type == 'b' && Fits(p + 1, 4, size)) {
            const uint32_t length = ReadU32Be(data + p + 1);
            if (!Fits(p + 5, length, size)) {
                end = MapEnd::EndBlock;
                p = size;
                break;
            }
            const Bytes value{data + p + 5, length};
            // Only the range is stored, without copying bytes. If a key occurs twice, the later
            // value replaces the earlier one.
            if (key == "Position") {
                m.position = value;
            } else if (key == "Normal") {
                m.normal = value;
            } else if (key == "TexCoord0") {
                m.texCoord = value;
            } else if (key == "TriangleList") {
                m.triangles = value;
            } else if (key == "Weights") {
                m.weights = value;
                blockRigged = true;
            }
            p += 5 + length;
        } else if (type == '{' && Fits(p + 1, 4, size)) {
            // A map under any key is read this way; keys other than the two domain names are
            // walked through without effect.
            p = ReadDomainMap(data, p, size, key, m);
        } else {
            p = SkipValue(data, p, size, 1);
        }
    }
    if (p < size && data[p] == '}') ++p;
    pos = p;
    // A position domain that is not finite would make every vertex non-finite.
    const glm::vec3 lo = m.positionDomain.min, hi = m.positionDomain.max;
    if (!(Finite(lo.x) && Finite(lo.y) && Finite(lo.z) && Finite(hi.x) && Finite(hi.y) &&
          Finite(hi.z))) {
        // The whole domain is reset, not just the bad component, so both corners stay consistent.
        m.positionDomain = Domain{};
    }
    return end;
}

BlockFaces ParseGeometryBlock(Bytes block, DecodedMesh& mesh, const Uuid& assetId,
                              uint64_t assetHash) {
    BlockFaces result;
    const uint8_t* data = block.data;
    const size_t size = block.size;
    // The submesh array is taken to start at the first "[" byte, wherever it stands in the block.
    const void* bracket = std::memchr(data, '[', size);
    if (bracket == nullptr) return result;
    size_t pos = static_cast<size_t>(static_cast<const uint8_t*>(bracket) - data);
    if (size - pos <= 5) return result;
    const uint32_t count = ReadU32Be(data + pos + 1);
    pos += 5;
    uint32_t face = 0;
    // The face number advances for skipped and unusable elements too, so it stays equal to the
    // element's place in the array. If element 0 has no positions, element 1 still becomes face 1.
    for (uint32_t e = 0; e < count && pos < size; ++e, ++face) {
        if (data[pos] != '{') {
            pos = SkipValue(data, pos, size, 1);
            continue;
        }
        if (!Fits(pos + 1, 4, size)) break;
        Submesh m;
        const MapEnd end = ReadSubmeshMap(data, pos, size, m, result.rigged);
        if (!m.position.empty() && !m.triangles.empty()) {
            glm::vec2 tcMin, tcMax;
            CheckTexDomain(m, tcMin, tcMax);
            WriteUvDiag(assetId, assetHash, face, m, tcMin, tcMax);
            result.vertexCount += m.position.size / 6;
            // Weights alone are not enough: without joint names there is nothing to bind to, and
            // the submesh is built as a static face.
            if (!m.weights.empty() && !mesh.jointNames.empty()) {
                result.riggedFaces.push_back(BuildRiggedFace(m, face, tcMin, tcMax, mesh));
            } else {
                result.staticFaces.push_back(BuildStaticFace(m, face, tcMin, tcMax));
            }
        }
        // Checked after the face is built, so a submesh whose positions and triangles were read
        // before the damaged entry is still kept.
        if (end == MapEnd::EndBlock) break;
    }
    return result;
}

// Drops a leading text line ("<? LLSD/Binary ?>" and the like) through its line feed.
Bytes SkipHeaderLine(Bytes block) {
    if (block.size > 10 && block.data[0] == '<') {
        const void* lf = std::memchr(block.data, '\n', block.size);
        if (lf != nullptr) {
            const size_t skip =
                static_cast<size_t>(static_cast<const uint8_t*>(lf) - block.data) + 1;
            return {block.data + skip, block.size - skip};
        }
    }
    return block;
}

// Reads two bytes, so the caller must have them available. A match is only a candidate, since the
// same bytes can occur by chance inside other data; Decode then fails to inflate and moves on by
// one byte.
bool IsStreamStart(const uint8_t* p) {
    if (p[0] == 0x78)
        return p[1] == 0x01 || p[1] == 0x5E || p[1] == 0x9C || p[1] == 0xBB || p[1] == 0xDA;
    return p[0] == 0x1F && p[1] == 0x8B;
}

// The multiplication wraps modulo 2^64. The value is used only to label diagnostic lines.
uint64_t AssetHash(const uint8_t* data, size_t size) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Pairs names and matrices by index. A name without a matrix is marked, because BuildRiggedFace
// treats that joint as unusable.
void WriteSkinDiag(const DecodedMesh& mesh) {
    for (size_t i = 0; i < mesh.jointNames.size(); ++i) {
        std::cout << "  [" << i << "] " << mesh.jointNames[i];
        if (i < mesh.inverseBindMatrices.size()) {
            const glm::mat4& m = mesh.inverseBindMatrices[i];
            std::cout << " invBind row3(translation col)=(" << m[3][0] << "," << m[3][1] << ","
                      << m[3][2] << ")"
                      << " col0=(" << m[0][0] << "," << m[0][1] << "," << m[0][2] << ")";
        } else {
            std::cout << " <NO MATRIX -- out of bounds>";
        }
        std::cout << "\n";
    }
}

void Decode(const uint8_t* data, size_t size, const Uuid& assetId, DecodedMesh& result) {
    const uint64_t assetHash = AssetHash(data, size);

    // Inflated blocks, each capped, all of them together capped, so a decompression bomb fails
    // instead of exhausting memory.
    std::vector<std::vector<uint8_t>> inflated;
    size_t inflatedTotal = 0;
    for (size_t p = 0; size - p > 8 && inflated.size() < kMeshMaxBlocks;) {
        if (!IsStreamStart(data + p)) {
            ++p;
            continue;
        }
        // What remains of the total allowance. The subtraction relies on each inflate keeping to
        // the limit passed to it, or it would wrap to a huge value.
        const size_t budget = kMeshAssetInflateCap - inflatedTotal;
        if (budget == 0) break;
        std::vector<uint8_t> out;
        size_t used = 0;
        if (InflateZlibPrefix(data + p, size - p, out, used,
                              std::min(kMeshBlockInflateCap, budget)) &&
            used > 0) {
            inflatedTotal += out.size();
            // Tiny outputs are not kept as blocks, but they still count towards the total.
            if (out.size() >= 16) inflated.push_back(std::move(out));
            // Continues after the compressed stream instead of searching inside it. The limit
            // keeps p from passing size, which would make the loop's unsigned `size - p` wrap.
            p += std::min(used, size - p);
        } else {
            ++p;
        }
    }
    std::vector<Bytes> blocks;
    for (const std::vector<uint8_t>& b : inflated) blocks.push_back({b.data(), b.size()});
    // With no block inflated, the raw bytes are parsed directly as a single block, which covers
    // uncompressed data.
    if (blocks.empty()) blocks.push_back({data, size});

    // This value is past the last index and means that no skin was found, so the geometry loop
    // then skips no block.
    size_t skinBlock = blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Bytes b = SkipHeaderLine(blocks[i]);
        // A block that is not a skin leaves the result untouched, because the parser writes to it
        // only after finding one of the three skin arrays.
        if (ParseMeshSkinBlock(b.data, b.size, result)) {
            skinBlock = i;
            break;
        }
    }
    if (IsMeshDiagEnabled()) WriteSkinDiag(result);

    size_t bestVertices = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == skinBlock) continue;
        BlockFaces faces =
            ParseGeometryBlock(SkipHeaderLine(blocks[i]), result, assetId, assetHash);
        // The comparison is strict, so the earlier block wins a tie: with 500, 2000 and 2000
        // vertices the second is kept. Faces are replaced as a whole and not merged across blocks.
        if (faces.vertexCount == 0 || faces.vertexCount <= bestVertices) continue;
        bestVertices = faces.vertexCount;
        result.staticFaces = std::move(faces.staticFaces);
        result.riggedFaces = std::move(faces.riggedFaces);
        result.valid = true;
        result.rigged = faces.rigged;
    }
}

}  // namespace

avatar::DecodedMesh DecodeMeshAsset(const uint8_t* data, size_t size, const Uuid& assetId) {
    DecodedMesh result;
    if (data == nullptr || size < 16) return result;
    try {
        // The result is filled by reference, so whatever was completed before an exception is
        // still returned.
        Decode(data, size, assetId, result);
    } catch (const std::exception& e) {
        std::cout << "[DecodeMeshAsset] Exception: " << e.what() << "\n";
    } catch (...) {
        std::cout << "[DecodeMeshAsset] Unknown exception\n";
    }
    return result;
}

bool ParseMeshSkinBlock(const uint8_t* data, size_t size, avatar::DecodedMesh& mesh) {
    if (data == nullptr || size <= 4 || data[0] != '{') return false;
    const uint32_t count = ReadU32Be(data + 1);
    if (count == 0) return false;
    bool any = false;
    size_t p = 5;
    for (uint32_t i = 0; i < count && p < size; ++i) {
        // An entry with an unexpected key type still counts as one pair, so both its halves are
        // skipped to stay aligned with the count.
        if (!IsKeyType(data[p])) {
            p = SkipValue(data, p, size, 1);  // the key
            p = SkipValue(data, p, size, 1);  // its value
            continue;
        }
        std::string_view key;
        size_t keyEnd = 0;
        if (!ReadString(data, p, size, key, keyEnd)) break;
        p = keyEnd;
        const bool isArray = p < size && data[p] == '[';
        if (!isArray ||
            (key != "joint_names" && key != "inverse_bind_matrix" && key != "bind_shape_matrix")) {
            p = SkipValue(data, p, size, 1);
            continue;
        }
        if (!Fits(p + 1, 4, size)) break;
        const uint32_t elements = ReadU32Be(data + p + 1);
        p += 5;
        // An empty array is enough to make this block count as the skin.
        any = true;
        if (key == "joint_names") {
            for (uint32_t j = 0; j < elements && p < size; ++j) {
                if (!IsKeyType(data[p])) {
                    p = SkipValue(data, p, size, 1);
                    continue;
                }
                std::string_view name;
                size_t end = 0;
                if (!ReadString(data, p, size, name, end)) {
                    // The string runs past the block: the list ends, the map resumes after its
                    // length field.
                    p = std::min(p + 5, size);
                    break;
                }
                // Names beyond the limit are still parsed but not stored, so the position remains
                // correct for the entries that follow.
                if (mesh.jointNames.size() < kMeshMaxSkinEntries)
                    mesh.jointNames.emplace_back(name);
                p = end;
            }
        } else if (key == "inverse_bind_matrix") {
            for (uint32_t j = 0; j < elements && p < size; ++j) {
                if (data[p] != '[') {
                    p = SkipValue(data, p, size, 1);
                    continue;
                }
                if (!Fits(p + 1, 4, size)) {
                    p = size;
                    break;
                }
                glm::mat4 matrix;
                // A matrix with fewer than 16 numbers is still stored, with zeros in the missing
                // entries, so it keeps its place in the list.
                p = ReadMatrix(data, p, size, matrix);
                if (mesh.inverseBindMatrices.size() < kMeshMaxSkinEntries)
                    mesh.inverseBindMatrices.push_back(matrix);
            }
        } else {
            // The one bind shape matrix: its elements are the array just entered.
            p -= 5;
            glm::mat4 matrix;
            p = ReadMatrix(data, p, size, matrix);
            mesh.bindShapeMatrix = matrix;
            continue;  // ReadMatrix consumed the closing "]"
        }
        if (p < size && data[p] == ']') ++p;
    }
    return any;
}

// Each vertex is up to four influences of a joint byte and a 16-bit little-endian weight, with
// 0xFF ending a shorter list. The bytes 05 FF 7F 07 FF 7F FF give joints 5 and 7 a raw weight of
// about 0.5 each, and exactly equal shares after the division.
std::vector<VertexWeights> DecodeMeshWeights(const uint8_t* data, size_t size, size_t vertexCount) {
    std::vector<VertexWeights> out(vertexCount);
    size_t pos = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        // When the stream ends early, the remaining vertices keep the initial values of
        // VertexWeights.
        if (data == nullptr || pos >= size) break;
        VertexWeights& w = out[v];
        int slots = 0;
        uint8_t joint = data[pos++];
        while (joint != 0xFF && pos < size && size - pos >= 2) {
            const float weight = ReadU16Le(data + pos) / 65535.0f;
            pos += 2;
            w.joints[slots] = joint;
            // The lower bound keeps a listed joint from vanishing and the sum above zero. A single
            // full weight becomes 0.999 and returns to 1 in the division below.
            w.weights[slots] = std::min(std::max(weight, 0.001f), 0.999f);
            ++slots;
            // Four influences carry no end marker, so the next byte already belongs to the next
            // vertex and must not be read here.
            if (slots == 4 || pos >= size) break;
            joint = data[pos++];
        }
        float sum = 0.0f;
        for (int k = 0; k < slots; ++k) sum += w.weights[k];
        if (slots > 0 && sum > 0.0001f) {
            for (int k = 0; k < slots; ++k) w.weights[k] /= sum;
        } else {
            // A vertex with no influences puts full weight on its first slot, whose joint keeps
            // its initial value.
            w.weights[0] = 1.0f;
        }
    }
    return out;
}

size_t SkipBinaryLlsdValue(const uint8_t* data, size_t pos, size_t size) {
    if (data == nullptr) return size;
    return SkipValue(data, pos, size, 0);
}

bool IsMeshDiagEnabled() {
    // The environment is read once, on the first call, so later changes to the variable have no
    // effect. Only the first character is tested.
    static const bool enabled = [] {
        const char* value = std::getenv("KELTO_DIAG");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

bool ClearUvDiagFile() {
    const std::filesystem::path path = GetLogsDir() / "uvdiag.txt";
    // Opening for writing creates the file or cuts it to zero length; nothing needs to be written.
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace kt
