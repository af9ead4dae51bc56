// Writes the five base-mesh files of the avatar body ("Avatar Binary Mesh 1.0") into the folder
// given as the only argument: a parametric humanoid laid on the skeleton's bind positions, arms
// out to the sides as the skeleton has them, each limb a smooth closed surface skinned across
// its joints.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/geometric.hpp>

#include "tools/avatar_meshes/loft.h"
#include "world/avatar/skeleton.h"

namespace kt::avatar_tool {

namespace {

// Joints of the skeleton the body is skinned to.
enum Joint : int {
    kPelvis = 0,
    kTorso = 3,
    kChest = 6,
    kNeck = 7,
    kHead = 8,
    kCollarLeft = 58,
    kShoulderLeft = 59,
    kElbowLeft = 60,
    kWristLeft = 61,
    kCollarRight = 77,
    kShoulderRight = 78,
    kElbowRight = 79,
    kWristRight = 80,
    kHipRight = 107,
    kKneeRight = 108,
    kAnkleRight = 109,
    kFootRight = 110,
    kToeRight = 111,
    kHipLeft = 112,
    kKneeLeft = 113,
    kAnkleLeft = 114,
    kFootLeft = 115,
    kToeLeft = 116,
};

// Where the loader places the eye file's origin, once per eye.
constexpr glm::vec3 kEyeOffsets[2] = {{0.065f, 0.036f, 1.762f}, {0.065f, -0.036f, 1.762f}};
constexpr float kEyeRadius = 0.0145f;

float Gaussian(float d2, float sigma) { return std::exp(-d2 / (2.0f * sigma * sigma)); }

// A surface of revolution around `axis` through `centre`: an ellipsoid with half sizes
// radiusU (along `up` made perpendicular), radiusV and `axial` along the axis.
Loft Ellipsoid(const glm::vec3& centre, const glm::vec3& axis, const glm::vec3& up, float radiusU,
               float radiusV, float axial) {
    Loft loft;
    // Two sections a hair apart and two caps as long as the half axis make the whole ellipsoid.
    loft.keys = {{centre - axis * 0.0005f, radiusU, radiusV},
                 {centre + axis * 0.0005f, radiusU, radiusV}};
    loft.up = up;
    loft.startCap = axial;
    loft.endCap = axial;
    loft.rows = 1;
    return loft;
}

// Head and neck: one surface from inside the shoulders to the crown, with eye sockets and a
// nose.
Surface Head() {
    Loft loft;
    loft.up = {1, 0, 0};  // first radius: depth (front to back), second: width
    loft.keys = {{{-0.025f, 0, 1.50f}, 0.050f, 0.055f},  {{-0.022f, 0, 1.60f}, 0.048f, 0.050f},
                 {{-0.012f, 0, 1.655f}, 0.056f, 0.056f}, {{0.000f, 0, 1.69f}, 0.084f, 0.068f},
                 {{-0.008f, 0, 1.74f}, 0.097f, 0.078f},  {{-0.012f, 0, 1.79f}, 0.102f, 0.082f},
                 {{-0.018f, 0, 1.83f}, 0.093f, 0.075f}};
    loft.startCap = 0.02f;
    loft.endCap = 0.045f;
    loft.columns = 48;
    loft.rows = 48;
    loft.capRows = 10;
    loft.chain = {{kChest}, {kNeck, 0.04f}, {kHead, 0.03f}};
    loft.bump = [](const glm::vec3& p) {
        if (p.x <= 0.0f) return 0.0f;
        float d = 0.0f;
        for (const glm::vec3& eye : kEyeOffsets) {
            const float d2 = (p.y - eye.y) * (p.y - eye.y) + (p.z - eye.z) * (p.z - eye.z);
            d -= 0.013f * Gaussian(d2, 0.011f);  // the socket the eyeball sits in
        }
        const float nose =
            (p.y / 0.011f) * (p.y / 0.011f) + ((p.z - 1.735f) / 0.02f) * ((p.z - 1.735f) / 0.02f);
        return d + 0.02f * std::exp(-0.5f * nose);
    };
    return BuildLoft(loft);
}

// The upper body: trunk from the waist to the shoulders, both arms with their hands and thumbs.
Surface UpperBody() {
    Surface out;
    Loft trunk;
    trunk.up = {1, 0, 0};
    trunk.exponent = 2.5f;
    trunk.keys = {{{0.000f, 0, 0.98f}, 0.085f, 0.140f}, {{0.005f, 0, 1.07f}, 0.090f, 0.145f},
                  {{0.010f, 0, 1.16f}, 0.088f, 0.135f}, {{0.010f, 0, 1.28f}, 0.095f, 0.145f},
                  {{0.005f, 0, 1.38f}, 0.105f, 0.160f}, {{-0.010f, 0, 1.47f}, 0.095f, 0.170f},
                  {{-0.020f, 0, 1.53f}, 0.080f, 0.160f}};
    trunk.startCap = 0.03f;
    trunk.endCap = 0.05f;
    trunk.columns = 48;
    trunk.rows = 48;
    trunk.capRows = 10;
    trunk.chain = {{kPelvis}, {kTorso, 0.04f}, {kChest, 0.06f}};
    trunk.uvRect = {0.25f, 0.0f, 0.75f, 1.0f};
    AppendSurface(out, BuildLoft(trunk));

    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? 1.0f : -1.0f;  // +Y is the avatar's left
        Loft arm;
        arm.up = {0, 0, 1};  // first radius: height, second: depth
        arm.keys = {{{-0.030f, s * 0.08f, 1.515f}, 0.055f, 0.055f},
                    {{-0.036f, s * 0.164f, 1.520f}, 0.058f, 0.055f},
                    {{-0.036f, s * 0.29f, 1.521f}, 0.050f, 0.048f},
                    {{-0.036f, s * 0.41f, 1.521f}, 0.041f, 0.040f},
                    {{-0.036f, s * 0.52f, 1.521f}, 0.038f, 0.037f},
                    {{-0.036f, s * 0.61f, 1.521f}, 0.027f, 0.032f},
                    {{-0.030f, s * 0.66f, 1.524f}, 0.018f, 0.047f},
                    {{-0.026f, s * 0.73f, 1.526f}, 0.014f, 0.045f},
                    {{-0.026f, s * 0.79f, 1.520f}, 0.009f, 0.032f}};
        arm.startCap = 0.04f;
        arm.endCap = 0.02f;
        arm.columns = 32;
        arm.rows = 72;
        arm.capRows = 8;
        if (side == 0) {
            arm.chain = {
                {kCollarLeft}, {kShoulderLeft, 0.04f}, {kElbowLeft, 0.05f}, {kWristLeft, 0.035f}};
            arm.uvRect = {0.75f, 0.0f, 1.0f, 1.0f};
        } else {
            arm.chain = {{kCollarRight},
                         {kShoulderRight, 0.04f},
                         {kElbowRight, 0.05f},
                         {kWristRight, 0.035f}};
            arm.uvRect = {0.0f, 0.0f, 0.25f, 1.0f};
        }
        AppendSurface(out, BuildLoft(arm));

        // The thumb, along the wrist's thumb joints: forward and out from the side of the palm.
        Loft thumb;
        thumb.up = {0, 0, 1};
        thumb.keys = {{{-0.012f, s * 0.64f, 1.522f}, 0.013f, 0.014f},
                      {{0.010f, s * 0.665f, 1.522f}, 0.011f, 0.012f},
                      {{0.028f, s * 0.69f, 1.520f}, 0.009f, 0.010f}};
        thumb.startCap = 0.01f;
        thumb.endCap = 0.009f;
        thumb.columns = 16;
        thumb.rows = 12;
        thumb.capRows = 4;
        thumb.chain = {{side == 0 ? kWristLeft : kWristRight}};
        thumb.uvRect =
            side == 0 ? glm::vec4(0.75f, 0.9f, 1.0f, 1.0f) : glm::vec4(0.0f, 0.9f, 0.25f, 1.0f);
        AppendSurface(out, BuildLoft(thumb));
    }
    return out;
}

// The lower body: hips, both legs and feet.
Surface LowerBody() {
    Surface out;
    Loft hips;
    hips.up = {1, 0, 0};
    hips.exponent = 2.5f;
    hips.keys = {{{0.010f, 0, 0.86f}, 0.080f, 0.130f},
                 {{0.005f, 0, 0.94f}, 0.105f, 0.190f},
                 {{0.000f, 0, 1.02f}, 0.105f, 0.185f},
                 {{0.000f, 0, 1.10f}, 0.092f, 0.150f}};
    hips.startCap = 0.04f;
    hips.endCap = 0.03f;
    hips.columns = 48;
    hips.rows = 24;
    hips.capRows = 8;
    hips.chain = {{kPelvis}};
    hips.uvRect = {0.25f, 0.0f, 0.75f, 0.3f};
    AppendSurface(out, BuildLoft(hips));

    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? 1.0f : -1.0f;
        Loft leg;
        leg.up = {1, 0, 0};
        leg.keys = {{{0.025f, s * 0.110f, 1.06f}, 0.085f, 0.080f},
                    {{0.030f, s * 0.112f, 0.93f}, 0.085f, 0.082f},
                    {{0.033f, s * 0.100f, 0.75f}, 0.070f, 0.068f},
                    {{0.040f, s * 0.083f, 0.54f}, 0.055f, 0.052f},
                    {{0.020f, s * 0.082f, 0.40f}, 0.060f, 0.055f},
                    {{0.010f, s * 0.082f, 0.22f}, 0.045f, 0.042f},
                    {{0.005f, s * 0.082f, 0.09f}, 0.035f, 0.035f}};
        leg.startCap = 0.04f;
        leg.endCap = 0.03f;
        leg.columns = 32;
        leg.rows = 72;
        leg.capRows = 8;
        Loft foot;
        foot.up = {0, 0, 1};
        foot.exponent = 3.0f;
        foot.keys = {{{-0.045f, s * 0.082f, 0.045f}, 0.040f, 0.038f},
                     {{0.030f, s * 0.082f, 0.050f}, 0.048f, 0.042f},
                     {{0.110f, s * 0.084f, 0.040f}, 0.035f, 0.048f},
                     {{0.190f, s * 0.086f, 0.030f}, 0.025f, 0.045f}};
        foot.startCap = 0.025f;
        foot.endCap = 0.045f;
        foot.columns = 24;
        foot.rows = 32;
        foot.capRows = 6;
        if (side == 0) {
            leg.chain = {{kPelvis}, {kHipLeft, 0.06f}, {kKneeLeft, 0.06f}, {kAnkleLeft, 0.04f}};
            leg.uvRect = {0.5f, 0.3f, 0.75f, 0.85f};
            foot.chain = {{kAnkleLeft}, {kFootLeft, 0.03f}, {kToeLeft, 0.02f}};
            foot.uvRect = {0.5f, 0.85f, 0.75f, 1.0f};
        } else {
            leg.chain = {{kPelvis}, {kHipRight, 0.06f}, {kKneeRight, 0.06f}, {kAnkleRight, 0.04f}};
            leg.uvRect = {0.25f, 0.3f, 0.5f, 0.85f};
            foot.chain = {{kAnkleRight}, {kFootRight, 0.03f}, {kToeRight, 0.02f}};
            foot.uvRect = {0.25f, 0.85f, 0.5f, 1.0f};
        }
        AppendSurface(out, BuildLoft(leg));
        AppendSurface(out, BuildLoft(foot));
    }
    return out;
}

// A cap of hair over the crown and the back of the head; below the hairline it lies inside the
// head. Bound to the head joint by the loader.
Surface Hair() {
    Loft loft = Ellipsoid({-0.025f, 0, 1.80f}, {0, 0, 1}, {1, 0, 0}, 0.122f, 0.094f, 0.092f);
    // The front is drawn back behind the forehead below the hairline.
    loft.bump = [](const glm::vec3& p) {
        const auto smooth = [](float e0, float e1, float x) {
            const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
            return t * t * (3.0f - 2.0f * t);
        };
        return -0.06f * smooth(-0.01f, 0.05f, p.x) * smooth(1.83f, 1.77f, p.z);
    };
    loft.columns = 48;
    loft.capRows = 16;
    loft.chain = {{kHead}};
    return BuildLoft(loft);
}

// One eyeball around the origin, looking along +X; the loader places it twice. The texture
// holds the iris at its centre: each point's angle from the line of sight is its distance
// from the centre.
Surface Eye() {
    Loft loft = Ellipsoid({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, kEyeRadius, kEyeRadius, kEyeRadius);
    loft.columns = 24;
    loft.capRows = 12;
    loft.chain = {{kHead}};
    Surface eye = BuildLoft(loft);
    for (SurfaceVertex& v : eye.vertices) {
        const glm::vec3 d = glm::normalize(v.position);
        const float angle = std::acos(std::clamp(d.x, -1.0f, 1.0f));  // 0 on the line of sight
        const float around = std::atan2(d.z, -d.y);
        const float r = 0.5f * angle / std::numbers::pi_v<float>;
        v.uv = {0.5f + r * std::cos(around), 0.5f - r * std::sin(around)};
    }
    return eye;
}

// ---- The file.

class Writer {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v & 0xff));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void Vec(const glm::vec3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Text(const char* text, size_t field) {
        const size_t n = std::strlen(text);
        for (size_t i = 0; i < field; ++i) U8(i < n ? static_cast<uint8_t>(text[i]) : 0);
    }
    std::vector<uint8_t> bytes;
};

// The position of entry `a` directly followed by `b` in the joint list (a blend from a to b), or
// of `a` itself when `b` is `a`; -1 when the list has no such place.
int ListPlace(const std::vector<avatar::BoneIndex>& list, int a, int b) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] != a) continue;
        if (a == b) return static_cast<int>(i);
        if (i + 1 < list.size() && list[i + 1] == b) return static_cast<int>(i);
    }
    return -1;
}

// A vector at right angles to the normal, written where the format keeps binormals.
glm::vec3 Binormal(const glm::vec3& n) {
    const glm::vec3 other = std::abs(n.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    return glm::normalize(glm::cross(n, other));
}

bool WriteLlm(const std::filesystem::path& path, const Surface& s, bool weights) {
    if (s.vertices.size() > 0xffff || s.indices.size() / 3 > 0xffff) {
        std::fprintf(stderr, "%s: too many vertices or triangles\n", path.c_str());
        return false;
    }
    Writer w;
    w.Text("Avatar Binary Mesh 1.0", 24);
    w.U8(weights ? 1 : 0);
    w.U8(0);  // no detail texture coordinates
    w.Vec({0, 0, 0});
    w.Vec({0, 0, 0});
    w.U8(0);
    w.Vec({1, 1, 1});
    w.U16(static_cast<uint16_t>(s.vertices.size()));
    for (const SurfaceVertex& v : s.vertices) w.Vec(v.position);
    for (const SurfaceVertex& v : s.vertices) w.Vec(v.normal);
    for (const SurfaceVertex& v : s.vertices) w.Vec(Binormal(v.normal));
    for (const SurfaceVertex& v : s.vertices) {
        w.F32(v.uv.x);
        w.F32(v.uv.y);
    }
    std::vector<avatar::BoneIndex> list;
    std::unordered_set<int> used;
    if (weights) {
        for (const SurfaceVertex& v : s.vertices) {
            used.insert(v.skin.a);
            used.insert(v.skin.b);
        }
        // The loader weighs into the list it builds from the named joints the same way.
        list = avatar::BuildJointRenderOrder(used);
        for (const SurfaceVertex& v : s.vertices) {
            const bool blended = v.skin.blend > 0.0f;
            const int place = ListPlace(list, v.skin.a, blended ? v.skin.b : v.skin.a);
            if (place < 0) {
                std::fprintf(stderr, "%s: joints %d and %d are not neighbours in the list\n",
                             path.c_str(), v.skin.a, v.skin.b);
                return false;
            }
            w.F32(static_cast<float>(place) + (blended ? v.skin.blend : 0.0f));
        }
    }
    w.U16(static_cast<uint16_t>(s.indices.size() / 3));
    for (uint32_t i : s.indices) w.U16(static_cast<uint16_t>(i));
    if (weights) {
        // The joints the skin uses, and no others: the loader builds the same list from them.
        std::vector<int> named(used.begin(), used.end());
        std::sort(named.begin(), named.end());
        w.U16(static_cast<uint16_t>(named.size()));
        for (int joint : named) w.Text(avatar::kSkeletonJoints[joint].name, 64);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(w.bytes.data()),
              static_cast<std::streamsize>(w.bytes.size()));
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

}  // namespace kt::avatar_tool

int main(int argc, char** argv) {
    using namespace kt::avatar_tool;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const bool ok = WriteLlm(folder / "avatar_head.llm", Head(), true) &&
                    WriteLlm(folder / "avatar_upper_body.llm", UpperBody(), true) &&
                    WriteLlm(folder / "avatar_lower_body.llm", LowerBody(), true) &&
                    WriteLlm(folder / "avatar_hair.llm", Hair(), false) &&
                    WriteLlm(folder / "avatar_eye.llm", Eye(), false);
    return ok ? 0 : 1;
}
