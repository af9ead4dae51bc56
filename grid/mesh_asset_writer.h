/*
 * Produces mesh asset bytes from plain vertex, triangle and skin data. LlsdWriter collects tagged
 * binary values; WriteSubmesh, GeometryBlock and SkinBlock use it to lay out the maps and arrays,
 * and Zlib compresses a finished block. StaticAsset joins an uncompressed header to one compressed
 * geometry block. Byte order differs by layer: LLSD lengths and numbers are big-endian, while the
 * quantised values inside binary streams are little-endian.
 */
#pragma once

// Writes mesh assets for tests: binary LLSD values, quantised submesh streams, skin maps and zlib
// streams, so decoding can be checked against known inputs.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/type_precision.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <zlib.h>

namespace kt::test {

using ByteVec = std::vector<uint8_t>;

// Appends binary LLSD in call order; most calls return the writer so that they can be chained.
// Nothing is checked: the caller gives each count before the members, must then write exactly that
// many, and must close every map and array it opens.
class LlsdWriter {
public:
    LlsdWriter& MapBegin(uint32_t count) {
        Type('{');
        U32(count);
        return *this;
    }
    LlsdWriter& MapEnd() {
        Type('}');
        return *this;
    }
    LlsdWriter& ArrayBegin(uint32_t count) {
        Type('[');
        U32(count);
        return *this;
    }
    LlsdWriter& ArrayEnd() {
        Type(']');
        return *this;
    }
    LlsdWriter& Key(const std::string& key) { return Text('k', key); }
    LlsdWriter& String(const std::string& text) { return Text('s', text); }
    LlsdWriter& Binary(const ByteVec& bytes) {
        Type('b');
        U32(static_cast<uint32_t>(bytes.size()));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    LlsdWriter& Real(double value) {
        Type('r');
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        // From byte 7 down to byte 0 of the copied bit pattern, so the double is big-endian
        // whatever the host.
        for (int i = 7; i >= 0; --i) bytes_.push_back(uint8_t(bits >> (8 * i)));
        return *this;
    }
    LlsdWriter& Integer(int32_t value) {
        Type('i');
        U32(static_cast<uint32_t>(value));
        return *this;
    }
    LlsdWriter& Reals(const std::vector<double>& values) {
        ArrayBegin(static_cast<uint32_t>(values.size()));
        for (double v : values) Real(v);
        return ArrayEnd();
    }
    // Adds bytes without a marker or length, so the caller must supply complete encoded values or
    // accept a stream that does not parse.
    LlsdWriter& Raw(const ByteVec& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const ByteVec& Bytes() const { return bytes_; }

private:
    void Type(char t) { bytes_.push_back(uint8_t(t)); }
    void U32(uint32_t v) {
        for (int i = 3; i >= 0; --i) bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    // Keys and strings differ only in their marker. The length counts bytes, not characters, and
    // no terminator follows.
    LlsdWriter& Text(char type, const std::string& text) {
        Type(type);
        U32(static_cast<uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    ByteVec bytes_;
};

// Low byte first, the reverse of the LLSD numbers around the stream: 0x1234 is stored as 34 12.
inline void PutU16(ByteVec& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

// One submesh: quantised streams as they travel, plus optional domains and extra entries.
struct SubmeshSpec {
    std::vector<glm::u16vec3> positions;
    std::vector<glm::u16vec3> normals;
    std::vector<glm::u16vec2> texCoords;
    std::vector<uint16_t> triangles;
    // Already encoded weight data, written as it stands; empty leaves the entry out.
    ByteVec weights;
    // The bounds below are written only when this is set; changing them alone has no effect on the
    // output.
    bool hasPositionDomain = false;
    glm::vec3 positionMin{-0.5f}, positionMax{0.5f};
    bool hasTexDomain = false;
    glm::vec2 texMin{0.0f}, texMax{1.0f};
    // Leaves the entry out even if the vector has data. An empty vector without this flag still
    // writes an entry, with a stream of zero length, so a missing stream and an empty one can both
    // be produced.
    bool omitTriangles = false;
    bool omitPositions = false;
};

inline ByteVec Stream3(const std::vector<glm::u16vec3>& values) {
    ByteVec out;
    for (const glm::u16vec3& v : values) {
        PutU16(out, v.x);
        PutU16(out, v.y);
        PutU16(out, v.z);
    }
    return out;
}

inline void WriteSubmesh(LlsdWriter& w, const SubmeshSpec& s) {
    // The map's count goes before its entries, so it is worked out first. Each term must match the
    // condition on the corresponding write below: a new entry needs both, or the count will be
    // wrong. A spec from Strip(4) counts 4: positions, normals, texture coordinates and triangles.
    uint32_t entries = 0;
    entries += s.omitPositions ? 0 : 1;
    entries += s.normals.empty() ? 0 : 1;
    entries += s.texCoords.empty() ? 0 : 1;
    entries += s.omitTriangles ? 0 : 1;
    entries += s.weights.empty() ? 0 : 1;
    entries += s.hasPositionDomain ? 1 : 0;
    entries += s.hasTexDomain ? 1 : 0;
    w.MapBegin(entries);
    if (s.hasPositionDomain) {
        w.Key("PositionDomain").MapBegin(2);
        // Max goes before Min here and after it in the texture domain, so members have to be found
        // by key and not by position.
        w.Key("Max").Reals({s.positionMax.x, s.positionMax.y, s.positionMax.z});
        w.Key("Min").Reals({s.positionMin.x, s.positionMin.y, s.positionMin.z});
        w.MapEnd();
    }
    if (!s.omitPositions) w.Key("Position").Binary(Stream3(s.positions));
    if (!s.normals.empty()) w.Key("Normal").Binary(Stream3(s.normals));
    if (!s.texCoords.empty()) {
        ByteVec tc;
        for (const glm::u16vec2& t : s.texCoords) {
            PutU16(tc, t.x);
            PutU16(tc, t.y);
        }
        w.Key("TexCoord0").Binary(tc);
    }
    if (s.hasTexDomain) {
        w.Key("TexCoord0Domain").MapBegin(2);
        w.Key("Min").Reals({s.texMin.x, s.texMin.y});
        w.Key("Max").Reals({s.texMax.x, s.texMax.y});
        w.MapEnd();
    }
    if (!s.omitTriangles) {
        ByteVec tri;
        for (uint16_t i : s.triangles) PutU16(tri, i);
        w.Key("TriangleList").Binary(tri);
    }
    if (!s.weights.empty()) w.Key("Weights").Binary(s.weights);
    w.MapEnd();
}

inline ByteVec GeometryBlock(const std::vector<SubmeshSpec>& submeshes) {
    LlsdWriter w;
    w.ArrayBegin(static_cast<uint32_t>(submeshes.size()));
    for (const SubmeshSpec& s : submeshes) WriteSubmesh(w, s);
    w.ArrayEnd();
    return w.Bytes();
}

// Writes the first `numbers` floats in glm's storage order, column by column. It must be at most
// 16, the size of the matrix; a smaller number gives a deliberately short array whose count still
// matches its contents.
inline void WriteMatrix(LlsdWriter& w, const glm::mat4& m, size_t numbers = 16) {
    std::vector<double> values;
    for (size_t i = 0; i < numbers; ++i) values.push_back((&m[0][0])[i]);
    w.Reals(values);
}

// Names and inverse bind matrices are counted separately, so lists of different lengths still give
// well-formed LLSD. Only the bind shape matrix can be shortened.
inline ByteVec SkinBlock(const std::vector<std::string>& names,
                         const std::vector<glm::mat4>& inverseBinds, const glm::mat4& bindShape,
                         size_t bindShapeNumbers = 16) {
    LlsdWriter w;
    w.MapBegin(3);
    w.Key("joint_names").ArrayBegin(static_cast<uint32_t>(names.size()));
    for (const std::string& n : names) w.String(n);
    w.ArrayEnd();
    w.Key("inverse_bind_matrix").ArrayBegin(static_cast<uint32_t>(inverseBinds.size()));
    for (const glm::mat4& m : inverseBinds) WriteMatrix(w, m);
    w.ArrayEnd();
    w.Key("bind_shape_matrix");
    WriteMatrix(w, bindShape, bindShapeNumbers);
    w.MapEnd();
    return w.Bytes();
}

inline ByteVec Zlib(const ByteVec& bytes) {
    // Goes in as the capacity of the output, at the worst-case size, and comes back as the number
    // of bytes written; the resize then cuts off the unused tail.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    ByteVec out(length);
    compress2(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()), 6);
    out.resize(length);
    return out;
}

// A zlib stream of `zeroBytes` zeros, compressed piece by piece.
inline ByteVec ZlibOfZeros(size_t zeroBytes) {
    z_stream z{};
    deflateInit(&z, 9);
    // One block of 1 MiB is fed again and again, so memory for the input does not grow with
    // zeroBytes.
    const ByteVec chunk(1 << 20, 0);
    ByteVec out;
    uint8_t buffer[1 << 16];
    size_t left = zeroBytes;
    int flush = Z_NO_FLUSH;
    // Runs at least once, so zero bytes of input still give a complete, finished stream. For 2.5
    // MiB the pieces are 1, 1 and 0.5 MiB, and only the last one is passed with Z_FINISH.
    do {
        const size_t n = std::min(left, chunk.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer can mean that deflate holds more, so it is called again with the
        // same flush value until it leaves room. By then the piece is used up and next_in can be
        // reset.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

inline ByteVec Concat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The header an asset starts with: a small uncompressed map, never a geometry block.
inline ByteVec AssetHeader() {
    LlsdWriter w;
    w.MapBegin(1).Key("version").Integer(1).MapEnd();
    return w.Bytes();
}

// A submesh of `n` vertices along x (quantised 0, 1, 2, ...) and the triangles (0, 1, 2),
// (1, 2, 3), ...
inline SubmeshSpec Strip(uint16_t n, uint16_t zValue = 0) {
    SubmeshSpec s;
    for (uint16_t i = 0; i < n; ++i) {
        s.positions.push_back({i, 0, zValue});
        s.normals.push_back({65535, 32768, 32768});
        s.texCoords.push_back({i, 65535});
    }
    // i + 2 is computed as int, so it cannot wrap at 16 bits; the narrowed indexes stay below n.
    for (uint16_t i = 0; i + 2 < n; ++i) {
        s.triangles.insert(s.triangles.end(), {i, uint16_t(i + 1), uint16_t(i + 2)});
    }
    return s;
}

// A whole static mesh asset: the header and one geometry block of `submeshes`.
inline ByteVec StaticAsset(const std::vector<SubmeshSpec>& submeshes) {
    // The compressed block follows the header directly, with no offset or length between them.
    return Concat({AssetHeader(), Zlib(GeometryBlock(submeshes))});
}

}  // namespace kt::test
