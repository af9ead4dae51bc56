/*
 * Reads base-mesh files and joins them into one shared vertex and index buffer, with a box figure
 * as the fallback body. LoadAvatarMeshes drives the work: each file passes from raw bytes through
 * ParseLlm into a temporary LlmFile, is checked, and only then is appended to the mesh by
 * LoadLlmMeshBytes. Appending relies on the buffer sizes noted beforehand, because a file counts
 * its vertices from zero while the mesh holds all parts in sequence. Weights become pairs of
 * joints through a list built from the skin's joint names. Log text goes through LogLine, and the
 * cap on texture-coordinate dumps is the one piece of state kept between calls.
 */
#include "world/avatar/avatar_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <unordered_set>

#include "core/number_text.h"
#include "core/paths.h"

namespace kt::avatar {

namespace {

constexpr char kHeaderText[] = "Avatar Binary Mesh 1.0";
// The text without its terminating NUL. The two bytes between here and kHeaderBytes are stepped
// over without being compared.
constexpr size_t kHeaderCompared = 22;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kJointNameBytes = 64;
// The largest file the format can describe (65535 vertices with every optional array, 65535
// faces and skin joints) stays below this; bytes beyond it would never be read.
constexpr std::streamsize kMaxFileBytes = 16 << 20;
// Texture-coordinate dumps into uvdiag.txt per process.
constexpr int kMaxUvDumps = 60;

int g_uvDumpCount = 0;  // main thread only, during start-up

// A log line built in the classic locale, whatever the process locale, then written whole.
class LogLine {
public:
    LogLine() { text_.imbue(std::locale::classic()); }
    // A temporary LogLine lives until the end of its full statement, so its text appears at the
    // semicolon; a named one holds its text until its scope closes.
    ~LogLine() { std::cout << text_.str(); }
    template <typename T>
    LogLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    // Being a non-template with an equally good match, this overload is chosen over the template
    // for a glm::vec3.
    LogLine& operator<<(const glm::vec3& v) {
        text_ << v.x << "," << v.y << "," << v.z;
        return *this;
    }

private:
    std::ostringstream text_;
};

// Little-endian reader of a base-mesh file. Past the end every read gives zeros: a short file
// reads as zeros, as the loader has always treated it.
class ZeroFillReader {
public:
    explicit ZeroFillReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Copies what is left and leaves the rest zero. With one byte 0x05 left, a two-byte read
    // yields 05 00, so U16 returns 5. pos_ never passes the size, which keeps the subtraction
    // below from wrapping round.
    void Read(void* out, size_t n) {
        std::memset(out, 0, n);
        const size_t left = bytes_.size() - pos_;
        const size_t take = std::min(n, left);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (take > 0) std::memcpy(out, bytes_.data() + pos_, take);
        pos_ += take;
    }
    void Skip(size_t n) { pos_ += std::min(n, bytes_.size() - pos_); }
    size_t Left() const { return bytes_.size() - pos_; }
    uint8_t U8() {
        uint8_t v;
        Read(&v, 1);
        return v;
    }
    uint16_t U16() {
        uint8_t b[2];
        Read(b, 2);
        // The low byte comes first: 34 12 in the file gives 0x1234 on a host of either byte order.
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    float F32() {
        uint8_t b[4];
        Read(b, 4);
        // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more
        // shifted by 24 would reach the sign bit.
        const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) |
                              (static_cast<uint32_t>(b[3]) << 24);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    glm::vec3 Vec3() {
        glm::vec3 v;
        // One statement per component fixes the order of the reads. As arguments of a
        // parenthesised constructor call they could be evaluated in any order and swap x, y and z.
        v.x = F32();
        v.y = F32();
        v.z = F32();
        return v;
    }
    glm::vec2 Vec2() {
        glm::vec2 v;
        v.x = F32();
        v.y = F32();
        return v;
    }

private:
    // Only a reference is held, so the byte vector must outlive the reader and must not change
    // size while it is in use.
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// The file as read front to back.
struct LlmFile {
    // Decides whether weights and skinJoints are filled; without it both stay empty. The
    // positions, normals and texCoords arrays have one entry per vertex and share the same index.
    bool hasWeights = false;
    // The loader only logs this placement, rotation, order and scale; vertices take their position
    // from the file's array plus the caller's offset.
    glm::vec3 position{};
    glm::vec3 rotation{};
    uint8_t rotationOrder = 0;
    glm::vec3 scale{};
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texCoords;
    std::vector<float> weights;
    std::vector<uint16_t> faces;  // three per triangle
    std::vector<std::string> skinJoints;
};

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    // Opening at the end makes tellg report the file size, so the read position has to go back to
    // the start before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    // The largest describable content is 65535 * 56 bytes of vertex data, 65535 * 6 of faces and
    // 65535 * 64 of joint names, about 8.3 million bytes against a cap of 16,777,216.
    bytes.resize(static_cast<size_t>(std::min<std::streamoff>(size, kMaxFileBytes)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Shrinks to what was really read, so a short read leaves no made-up tail; ParseLlm then
    // treats the lack as zeros.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// False when the header differs or a count is larger than the bytes left after it (every element
// takes at least one byte, so such a file is mostly padding: refusing it keeps the work of a read
// within a small multiple of the file's size); counts of zero are left for the caller to judge.
bool ParseLlm(const std::vector<uint8_t>& bytes, LlmFile& file) {
    // The size test comes first so that memcmp cannot read beyond a tiny file.
    if (bytes.size() < kHeaderCompared ||
        std::memcmp(bytes.data(), kHeaderText, kHeaderCompared) != 0) {
        return false;
    }
    ZeroFillReader reader(bytes);
    // A file of just the 22 compared bytes also gets this far: Skip stops at its end, all later
    // fields read as zero, and the caller refuses it for having no vertices.
    reader.Skip(kHeaderBytes);
    file.hasWeights = reader.U8() != 0;
    const bool hasDetailTexCoords = reader.U8() != 0;
    file.position = reader.Vec3();
    file.rotation = reader.Vec3();
    file.rotationOrder = reader.U8();
    file.scale = reader.Vec3();

    const size_t vertexCount = reader.U16();
    if (vertexCount > reader.Left()) return false;
    file.positions.resize(vertexCount);
    file.normals.resize(vertexCount);
    file.texCoords.resize(vertexCount);
    // The arrays are stored one after another, not interleaved by vertex, so these loops must keep
    // the file's order.
    for (auto& p : file.positions) p = reader.Vec3();
    for (auto& n : file.normals) n = reader.Vec3();
    // Unused blocks still have to be stepped over, or the next array would start in the wrong
    // place: three floats per vertex here, two per vertex for the detail coordinates.
    reader.Skip(vertexCount * 12);  // binormals
    for (auto& uv : file.texCoords) uv = reader.Vec2();
    if (hasDetailTexCoords) reader.Skip(vertexCount * 8);
    if (file.hasWeights) {
        file.weights.resize(vertexCount);
        for (float& w : file.weights) w = reader.F32();
    }

    const size_t faceCount = reader.U16();
    if (faceCount > reader.Left()) return false;
    // At most 65535 * 3 = 196605 entries, each an index local to this file. Their range is not
    // checked here but in LoadLlmMeshBytes, before they are used.
    file.faces.resize(faceCount * 3);
    for (uint16_t& index : file.faces) index = reader.U16();

    // The joint names exist only in files with weights; otherwise the data ends with the faces.
    if (file.hasWeights) {
        const size_t jointCount = reader.U16();
        if (jointCount > reader.Left()) return false;
        file.skinJoints.reserve(jointCount);
        for (size_t j = 0; j < jointCount; ++j) {
            char name[kJointNameBytes];
            reader.Read(name, sizeof name);
            // A name that fills all 64 bytes has no terminating NUL; it ends with the field.
            const void* nul = std::memchr(name, 0, sizeof name);
            const size_t length =
                nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : sizeof name;
            file.skinJoints.emplace_back(name, length);
        }
    }
    return true;
}

void DumpUvs(const std::string& path, int slot, const LlmFile& file) {
    if (g_uvDumpCount >= kMaxUvDumps) return;
    // Counted before the file is opened, so a failed open also uses up one of the permitted dumps.
    ++g_uvDumpCount;
    // Append mode keeps the dumps of parts loaded earlier.
    std::ofstream out(GetLogsDir() / "uvdiag.txt", std::ios::app);
    if (!out) return;
    std::string text = "[UvAll] " + path + " slot=" + std::to_string(slot) +
                       " verts=" + std::to_string(file.texCoords.size()) + "\n";
    for (size_t i = 0; i < file.texCoords.size(); ++i) {
        text += "  v" + std::to_string(i) + "=(" + DoubleToFixedText(file.texCoords[i].x) + "," +
                DoubleToFixedText(file.texCoords[i].y) + ")\n";
    }
    out << text;
}

void LogUvRange(const std::string& path, int slot, const LlmFile& file) {
    // Needs at least one vertex, since front() on an empty vector is undefined; LoadLlmMeshBytes
    // refuses empty files before calling this.
    glm::vec2 lo = file.texCoords.front();
    glm::vec2 hi = lo;
    for (const glm::vec2& uv : file.texCoords) {
        lo = glm::min(lo, uv);
        hi = glm::max(hi, uv);
    }
    LogLine() << "[UvDiag] " << path << " slot=" << slot << " rawUvMin=(" << lo.x << "," << lo.y
              << ")"
              << " rawUvMax=(" << hi.x << "," << hi.y << ")"
              << " verts=" << file.texCoords.size() << "\n";
}

// The joint list the weights index into, from the skin's joint names.
std::vector<BoneIndex> SkinJointList(const std::string& path, const LlmFile& file) {
    // The set drops repeated joints and keeps no order, so the order the weights index into comes
    // from BuildJointRenderOrder, not from the order of names in the file.
    std::unordered_set<int> used;
    for (const std::string& name : file.skinJoints) {
        const int bone = BoneIndexByName(name);
        if (bone < 0) {
            LogLine() << "[LoadLlmMesh] " << path << " SkinJoints entry \"" << name
                      << "\" doesn't resolve to a known bone\n";
            // An unknown name is left out and the others still count. The caller tests for an
            // empty list and then binds to the fixed joint.
            continue;
        }
        used.insert(bone);
    }
    return BuildJointRenderOrder(used);
}

// Integer part of the weight picks the list entry, the fraction blends towards the next one.
void BindToList(AvatarVertex& v, float weight, const std::vector<BoneIndex>& list) {
    // With a list of three, weight 1.25 gives entries 1 and 2 with blend 0.25; weight 2.5 gives
    // entry 2 twice with blend 0. NaN and infinity are treated as 0, the first entry.
    if (!std::isfinite(weight)) weight = 0.0f;
    const float k = std::floor(weight);
    // The list must not be empty: last would be -1, giving clamp a reversed range and the lookups
    // a bad index. The caller checks this.
    const int last = static_cast<int>(list.size()) - 1;
    // Clamped while still a float, so no weight can overflow the conversion.
    const int a = static_cast<int>(std::clamp(k, 0.0f, static_cast<float>(last)));
    const int b = std::min(a + 1, last);
    v.jointA = list[static_cast<size_t>(a)];
    v.jointB = list[static_cast<size_t>(b)];
    // At the end of the list there is no next entry to blend towards, so the fraction is dropped.
    v.blend = a != b ? weight - k : 0.0f;
}

// z is the height. min must lie below max on each axis, because AddProxyBox pairs the max side
// with the positive normal and the min side with the negative one.
struct ProxyBox {
    glm::vec3 min;
    glm::vec3 max;
    int slot;
    char rects;  // rectangle set
};

// The proxy body: head, neck, trunk, arms and legs, standing on the origin.
const ProxyBox kProxyBoxes[] = {
    {{-0.1f, -0.1f, 1.48f}, {0.1f, 0.1f, 1.72f}, 0, 'A'},       // head
    {{-0.05f, -0.05f, 1.38f}, {0.05f, 0.05f, 1.48f}, 1, 'B'},   // neck
    {{-0.1f, -0.16f, 1.12f}, {0.1f, 0.16f, 1.38f}, 1, 'C'},     // chest
    {{-0.09f, -0.14f, 0.95f}, {0.09f, 0.14f, 1.12f}, 1, 'C'},   // abdomen
    {{-0.09f, -0.15f, 0.8f}, {0.09f, 0.15f, 0.95f}, 2, 'D'},    // pelvis
    {{-0.06f, 0.16f, 1.08f}, {0.06f, 0.26f, 1.35f}, 1, 'E'},    // upper arm +y
    {{-0.05f, 0.16f, 0.8f}, {0.05f, 0.26f, 1.08f}, 1, 'E'},     // forearm +y
    {{-0.06f, -0.26f, 1.08f}, {0.06f, -0.16f, 1.35f}, 1, 'F'},  // upper arm -y
    {{-0.05f, -0.26f, 0.8f}, {0.05f, -0.16f, 1.08f}, 1, 'F'},   // forearm -y
    {{-0.08f, 0.03f, 0.42f}, {0.08f, 0.15f, 0.8f}, 2, 'G'},     // thigh +y
    {{-0.07f, 0.03f, 0.0f}, {0.07f, 0.14f, 0.42f}, 2, 'G'},     // shin +y
    {{-0.08f, -0.15f, 0.42f}, {0.08f, -0.03f, 0.8f}, 2, 'H'},   // thigh -y
    {{-0.07f, -0.14f, 0.0f}, {0.07f, -0.03f, 0.42f}, 2, 'H'},   // shin -y
};

// Rectangles 0 to 5 of each set, each (uMin, vMin, uMax, vMax).
std::array<glm::vec4, 6> ProxyRects(char set) {
    // Positions within a set are tied to the face table in AddProxyBox: 0 is the top, 1 the
    // bottom, 2 and 3 the +x and -x sides, 4 and 5 the +y and -y sides. Reordering one without the
    // other puts textures on the wrong faces.
    switch (set) {
        case 'A':
            return {{{.35f, .05f, .65f, .22f},
                     {.40f, .75f, .60f, .90f},
                     {.25f, .22f, .75f, .75f},
                     {.15f, .05f, .45f, .35f},
                     {.08f, .25f, .25f, .75f},
                     {.75f, .25f, .92f, .75f}}};
        case 'B':
            return {{{.45f, .05f, .55f, .10f},
                     {.45f, .15f, .55f, .20f},
                     {.40f, .05f, .60f, .18f},
                     {.40f, .05f, .60f, .18f},
                     {.40f, .05f, .60f, .18f},
                     {.40f, .05f, .60f, .18f}}};
        case 'C':
            return {{{.35f, .05f, .65f, .15f},
                     {.35f, .55f, .65f, .65f},
                     {.25f, .12f, .75f, .60f},
                     {.25f, .65f, .75f, .95f},
                     {.15f, .20f, .25f, .60f},
                     {.75f, .20f, .85f, .60f}}};
        case 'D':
            return {{{.35f, .02f, .65f, .10f},
                     {.35f, .40f, .65f, .50f},
                     {.25f, .05f, .75f, .45f},
                     {.25f, .50f, .75f, .90f},
                     {.10f, .10f, .25f, .45f},
                     {.75f, .10f, .90f, .45f}}};
        // All four sides of the limb share one rectangle; only the two ends have their own.
        case 'E':
            return {{{.85f, .05f, .95f, .12f},
                     {.85f, .80f, .95f, .88f},
                     {.80f, .10f, .98f, .85f},
                     {.80f, .10f, .98f, .85f},
                     {.80f, .10f, .98f, .85f},
                     {.80f, .10f, .98f, .85f}}};
        // The areas of 'E' reflected about u = 0.5: 0.80 to 0.98 there becomes 0.02 to 0.20 here.
        // 'G' and 'H' are paired in the same way.
        case 'F':
            return {{{.05f, .05f, .15f, .12f},
                     {.05f, .80f, .15f, .88f},
                     {.02f, .10f, .20f, .85f},
                     {.02f, .10f, .20f, .85f},
                     {.02f, .10f, .20f, .85f},
                     {.02f, .10f, .20f, .85f}}};
        case 'G':
            return {{{.75f, .02f, .95f, .10f},
                     {.75f, .85f, .95f, .95f},
                     {.55f, .10f, .95f, .90f},
                     {.55f, .10f, .95f, .90f},
                     {.55f, .10f, .95f, .90f},
                     {.55f, .10f, .95f, .90f}}};
        default:  // 'H'
            return {{{.05f, .02f, .25f, .10f},
                     {.05f, .85f, .25f, .95f},
                     {.05f, .10f, .45f, .90f},
                     {.05f, .10f, .45f, .90f},
                     {.05f, .10f, .45f, .90f},
                     {.05f, .10f, .45f, .90f}}};
    }
}

}  // namespace

bool LoadLlmMesh(const std::filesystem::path& path, int slot, AvatarMesh& mesh,
                 const glm::vec3& offset, int fixedJoint) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    return LoadLlmMeshBytes(bytes, path.string(), slot, mesh, offset, fixedJoint);
}

bool LoadLlmMeshBytes(const std::vector<uint8_t>& bytes, const std::string& pathText, int slot,
                      AvatarMesh& mesh, const glm::vec3& offset, int fixedJoint) {
    LlmFile file;
    // Every reason to refuse the file is tested before the first change to the mesh, so a failed
    // part needs no undoing. Keep new checks above the appending code.
    if (!ParseLlm(bytes, file)) return false;
    const size_t vertexCount = file.positions.size();
    if (vertexCount == 0 || file.faces.empty()) return false;
    for (uint16_t index : file.faces) {
        if (index >= vertexCount) {
            // Such a part would reach into another part's vertices or past the buffer's end.
            LogLine() << "[LoadLlmMesh] " << pathText << " face names vertex " << index << " of "
                      << vertexCount << "; part skipped\n";
            return false;
        }
    }

    // The rotation order is cast to int because a stream prints a uint8_t as a character, not as a
    // number.
    LogLine() << "[LoadLlmMesh] " << pathText << " header pos=(" << file.position << ") rot=("
              << file.rotation << ") rotOrder=" << static_cast<int>(file.rotationOrder)
              << " scale=(" << file.scale << ")\n";

    std::vector<BoneIndex> jointList;
    if (file.hasWeights) jointList = SkinJointList(pathText, file);

    LogUvRange(pathText, slot, file);
    DumpUvs(pathText, slot, file);

    // Taken before any vertex is added; it turns the file's own indices into indices of the shared
    // buffer.
    const size_t base = mesh.vertices.size();
    mesh.vertices.reserve(base + vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        AvatarVertex v;
        v.position = file.positions[i] + offset;
        v.normal = file.normals[i];
        v.part = static_cast<float>(slot);
        v.uv = file.texCoords[i];
        // Weights are of no use when none of the skin's names gave a joint, so such a file is
        // bound like one without weights.
        if (file.hasWeights && !jointList.empty()) {
            BindToList(v, file.weights[i], jointList);
        } else {
            // Both joints are the same and blend is 0, so the vertex follows one joint rigidly.
            // kNoJoint is negative and becomes joint 0 here, keeping the index valid for the
            // skinning lookup.
            v.jointA = v.jointB = fixedJoint >= 0 ? fixedJoint : 0;
            v.blend = 0.0f;
        }
        mesh.vertices.push_back(v);
    }

    AvatarMeshPart part;
    part.slot = slot;
    // Must be recorded before the faces are appended below, otherwise it would point past the
    // part's own indices.
    part.firstIndex = static_cast<int32_t>(mesh.indices.size());
    part.indexCount = static_cast<int32_t>(file.faces.size());
    mesh.indices.reserve(mesh.indices.size() + file.faces.size());
    // With 100 vertices already in the mesh, index 5 of the file becomes 105.
    for (uint16_t index : file.faces) mesh.indices.push_back(static_cast<uint32_t>(base + index));
    mesh.parts.push_back(part);
    return true;
}

void ComputeSkeletonJointPositions(std::array<glm::vec3, kJointCount>& positions) {
    // A single forward pass, which relies on kSkeletonJoints listing each parent before its
    // children; otherwise a child would add a position not yet computed. A root at height 1.0 with
    // a child offset of 0.1 puts the child at 1.1.
    for (int i = 0; i < kJointCount; ++i) {
        const SkeletonJoint& joint = kSkeletonJoints[i];
        positions[static_cast<size_t>(i)] =
            joint.parent < 0 ? joint.offset
                             : joint.offset + positions[static_cast<size_t>(joint.parent)];
    }
}

// Adds 24 vertices and 36 indices. Corners are not shared between faces, because each face needs
// its own normal and texture coordinates.
void AddProxyBox(AvatarMesh& mesh, const glm::vec3& min, const glm::vec3& max, int slot,
                 const std::array<glm::vec4, 6>& rects) {
    const float x0 = min.x, x1 = max.x, y0 = min.y, y1 = max.y, z0 = min.z, z1 = max.z;
    struct Face {
        glm::vec3 normal;
        int rect;
        glm::vec3 corners[4];
    };
    const Face faces[6] = {
        {{1, 0, 0}, 2, {{x1, y1, z0}, {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}}},
        {{-1, 0, 0}, 3, {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}},
        {{0, 1, 0}, 4, {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}},
        {{0, -1, 0}, 5, {{x1, y0, z0}, {x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}}},
        {{0, 0, 1}, 0, {{x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}}},
        {{0, 0, -1}, 1, {{x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}}},
    };
    for (const Face& face : faces) {
        const glm::vec4& r = rects[static_cast<size_t>(face.rect)];
        // Corners 0 and 1 of a side face are its lower edge and take the larger v. For the head's
        // +x face, rectangle (.25, .22, .75, .75), corner 0 gets (.25, .75) and corner 2 gets
        // (.75, .22).
        const glm::vec2 uvs[4] = {{r.x, r.w}, {r.z, r.w}, {r.z, r.y}, {r.x, r.y}};
        const uint32_t q = static_cast<uint32_t>(mesh.vertices.size());
        for (int c = 0; c < 4; ++c) {
            // The joint fields keep their defaults of 0, which is what ties the box to joint 0
            // with no blending.
            AvatarVertex v;
            v.position = face.corners[c];
            v.normal = face.normal;
            v.part = static_cast<float>(slot);
            v.uv = uvs[c];
            mesh.vertices.push_back(v);
        }
        // Two triangles sharing the diagonal from corner 0 to corner 2; with q = 8 the indices are
        // 8, 9, 10 and 8, 10, 11.
        for (uint32_t offset : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(q + offset);
    }
}

void LogPartBounds(const AvatarMesh& mesh, size_t start, const std::string& name) {
    // A part that failed to load added no vertices, so start equals the size and there are no
    // bounds to log.
    if (start >= mesh.vertices.size()) return;
    glm::vec3 lo = mesh.vertices[start].position;
    glm::vec3 hi = lo;
    for (size_t i = start; i < mesh.vertices.size(); ++i) {
        lo = glm::min(lo, mesh.vertices[i].position);
        hi = glm::max(hi, mesh.vertices[i].position);
    }
    LogLine() << "[AvatarMesh] " << name << " bounds: min=(" << lo << ") max=(" << hi
              << ") vertCount=" << (mesh.vertices.size() - start) << "\n";
}

void ResetUvDumpCount() { g_uvDumpCount = 0; }

void LoadAvatarMeshes(AvatarMesh& mesh, const std::filesystem::path& root) {
    mesh = AvatarMesh();
    const std::filesystem::path folder = root / "character";
    const glm::vec3 origin(0.0f);

    bool bodyLoaded = true;
    const struct {
        const char* file;
        const char* name;
    } body[] = {{"avatar_head.llm", "head"},
                {"avatar_upper_body.llm", "upper_body"},
                {"avatar_lower_body.llm", "lower_body"}};
    // The slot is also the row in the body table, so the rows must stay in slot order.
    for (int slot = 0; slot < 3; ++slot) {
        const size_t start = mesh.vertices.size();
        // The call sits on the right of &=, which does not short-circuit, so the remaining files
        // are still loaded after one has failed.
        bodyLoaded &= LoadLlmMesh(folder / body[slot].file, slot, mesh, origin, kNoJoint);
        LogPartBounds(mesh, start, body[slot].name);
    }

    if (bodyLoaded) {
        ComputeSkeletonJointPositions(mesh.jointBindPositions);
        // Named so that the whole table gathers in one object; it is written when this block
        // closes.
        LogLine log;
        log << "[AvatarMesh] joint bind positions (mesh-derived vs guessed):\n";
        for (int i = 0; i < kJointCount; ++i) {
            const glm::vec3& p = mesh.jointBindPositions[static_cast<size_t>(i)];
            log << "  " << kSkeletonJoints[i].name << " mesh=(" << p << ") guessed=(" << p << ")\n";
        }
    }

    const size_t hairStart = mesh.vertices.size();
    // The result is ignored on purpose: missing hair or eyes do not affect bodyLoaded and so do
    // not bring in the boxes.
    LoadLlmMesh(folder / "avatar_hair.llm", 3, mesh, origin, kHeadJoint);
    LogPartBounds(mesh, hairStart, "hair");

    // One eye file serves both sides, loaded twice with y offsets of +0.036 and -0.036. That makes
    // two parts with slot 4, and each load also counts as a texture-coordinate dump.
    LoadLlmMesh(folder / "avatar_eye.llm", 4, mesh, glm::vec3(0.065f, 0.036f, 1.762f), kHeadJoint);
    LoadLlmMesh(folder / "avatar_eye.llm", 4, mesh, glm::vec3(0.065f, -0.036f, 1.762f), kHeadJoint);

    if (bodyLoaded) {
        LogLine() << "Loaded full high-poly humanoid avatar mesh (" << mesh.vertices.size()
                  << " vertices, " << mesh.indices.size() << " indices)\n";
        return;
    }
    // Reached as soon as one body file fails, whether absent or refused by the checks. Parts that
    // did load stay in the mesh beside the boxes.
    LogLine() << "character/*.llm not found; falling back to proxy box mesh...\n";
    // With some parts loaded the body is drawn part by part, so the boxes need part records of
    // their own to be drawn at all; with none loaded the whole index list is the body.
    const bool giveParts = !mesh.parts.empty();
    // The thirteen boxes add 312 vertices and 468 indices; when part records are given, each
    // covers its box's 36 indices.
    for (const ProxyBox& box : kProxyBoxes) {
        const size_t firstIndex = mesh.indices.size();
        AddProxyBox(mesh, box.min, box.max, box.slot, ProxyRects(box.rects));
        if (giveParts) {
            mesh.parts.push_back({box.slot, static_cast<int32_t>(firstIndex),
                                  static_cast<int32_t>(mesh.indices.size() - firstIndex)});
        }
    }
    // The success path fills these positions before its return, so the mesh leaves this function
    // with bind positions either way.
    ComputeSkeletonJointPositions(mesh.jointBindPositions);
}

}  // namespace kt::avatar
