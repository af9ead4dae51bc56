// The renderer's pure helpers: the water plane, the avatar part choice, the shadow range, the
// heads-up-display view, the sky block and the frame timing averages.

#include <charconv>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "render/renderer.h"
#include "world/camera.h"

namespace kt::render {

namespace {

constexpr uint32_t kWaterGrid = 128;            // quads per side
constexpr float kWaterMargin = 512.0f;          // metres beyond the region on every side
constexpr float kWaterUvMetres = 16.0f;         // one texture repeat
constexpr float kShadowRangeSquared = 2025.0f;  // 45 m

// Six significant digits in general notation need far fewer than 32 characters even with a sign
// and exponent, so the buffer cannot overflow. to_chars writes no terminating zero, which is why
// the end pointer bounds the append.
void AppendNumber(std::string& out, double value) {
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    out.append(text, result.ptr);
}

}  // namespace

// Both vectors are cleared and refilled, so earlier contents are lost but their capacity can be
// reused. With a regionSize of 256 the step is (256 + 1024) / 128 = 10 m, and vertices run from
// -512 to 128 * 10 - 512 = 768 on both axes.
void BuildWaterPlaneMesh(float height, float regionSize, std::vector<kt::MeshVertex>& vertices,
                         std::vector<uint32_t>& indices) {
    // 128 quads need 129 vertices per side, because neighbouring quads share their edge vertices.
    const uint32_t side = kWaterGrid + 1;
    const float step = (regionSize + 2.0f * kWaterMargin) / static_cast<float>(kWaterGrid);
    vertices.clear();
    indices.clear();
    vertices.reserve(side * side);
    indices.reserve(kWaterGrid * kWaterGrid * 6);
    for (uint32_t i = 0; i < side; ++i) {
        for (uint32_t j = 0; j < side; ++j) {
            kt::MeshVertex v;
            v.position = glm::vec3(static_cast<float>(j) * step - kWaterMargin,
                                   static_cast<float>(i) * step - kWaterMargin, height);
            v.normal = glm::vec3(0.0f, 0.0f, 1.0f);
            v.layerBlend = 0.0f;
            // Texture coordinates come from position rather than grid index, so the repeat stays
            // 16 m when regionSize changes the step.
            v.uv = glm::vec2(v.position.x, v.position.y) / kWaterUvMetres;
            v.color = glm::vec4(1.0f);
            vertices.push_back(v);
        }
    }
    for (uint32_t i = 0; i < kWaterGrid; ++i) {
        for (uint32_t j = 0; j < kWaterGrid; ++j) {
            const uint32_t a = i * side + j;
            // Both triangles run counterclockwise seen from above, matching the +Z normal.
            // Reordering the indices of one would make its facing disagree with the other.
            indices.insert(indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
        }
    }
}

bool AvatarPartVisible(const AvatarDrawItem& item, int32_t slot) {
    switch (slot) {
        case 0:
            return !item.hideHead;
        case 1:
            return !item.hideUpperBody;
        case 2:
            return !item.hideLowerBody;
        case 3:
            return !item.hideHair;
        case 4:
            return !item.hideEyes;
        // Slots outside 0 to 4 have no hide flag and are drawn.
        default:
            return true;
    }
}

bool AvatarCastsShadow(const AvatarDrawItem& item) {
    return !(item.hideHead && item.hideUpperBody && item.hideLowerBody && item.hideHair &&
             item.hideEyes);
}

// Compares squared lengths to avoid a square root. Only the model's translation column is
// measured, so a large object whose origin lies beyond 45 m is out of range even if part of it is
// nearer.
bool WithinShadowRange(const glm::mat4& model, const glm::vec3& focus) {
    const glm::vec3 d = glm::vec3(model[3]) - focus;
    return glm::dot(d, d) <= kShadowRangeSquared;
}

float FrameAspect(VkExtent2D extent) {
    // A zero height would otherwise give infinity or NaN, which would spread into any projection
    // built from the aspect.
    if (extent.height == 0) return 1.0f;
    return static_cast<float>(extent.width) / static_cast<float>(extent.height);
}

HudView ChooseHudView(VkRect2D hudViewport, float frameAspect) {
    HudView view;
    view.aspect = frameAspect;
    // An empty rectangle keeps the frame's aspect and leaves the other fields as HudView
    // initialises them.
    if (hudViewport.extent.width >= 1 && hudViewport.extent.height >= 1) {
        view.ownViewport = true;
        view.viewport = {static_cast<float>(hudViewport.offset.x),
                         static_cast<float>(hudViewport.offset.y),
                         static_cast<float>(hudViewport.extent.width),
                         static_cast<float>(hudViewport.extent.height),
                         0.0f,
                         1.0f};
        // The aspect must follow the rectangle actually drawn into: 800 by 600 gives 1.33 even
        // inside a 1.78 frame.
        view.aspect = FrameAspect(hudViewport.extent);
    }
    return view;
}

// The eye sits at x = -5 looking along +X with Z up, so +Y points left on screen. The view is one
// unit high and aspect units wide, and depth 0.1 to 20 keeps x from -4.9 to 15.
glm::mat4 HudViewProjection(float aspect) {
    const glm::mat4 view =
        glm::lookAtRH(glm::vec3(-5.0f, 0.0f, 0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    glm::mat4 proj = glm::orthoRH_ZO(-aspect / 2.0f, aspect / 2.0f, -0.5f, 0.5f, 0.1f, 20.0f);
    // Vulkan's clip space has Y pointing down, while glm's projection assumes up. The flip also
    // reverses the on-screen winding of triangles.
    proj[1][1] = -proj[1][1];
    return proj * view;
}

SkyPushConstants MakeSkyPushConstants(const kt::Camera& camera, float aspect, const glm::vec3& sun,
                                      float time, const Lighting& lighting,
                                      const EnvironmentOverride& environment) {
    // Half the field of view, converted from degrees to radians; 60 degrees gives t of about
    // 0.577.
    const float t = std::tan(camera.fov * 0.017453292f / 2.0f);
    const glm::vec3 forward = camera.GetForward();
    const glm::vec3 right = camera.GetRight();
    const glm::vec3 up = glm::normalize(glm::cross(right, forward));
    SkyPushConstants push;
    push.forward = glm::vec4(forward, t);
    // Scaled by the half extents of the view at unit distance, so forward plus or minus right and
    // up reaches the view's corners.
    push.right = glm::vec4(right * t * aspect, aspect);
    push.up = glm::vec4(up * t, 0.0f);
    push.sun = glm::vec4(sun, time);
    push.sunColor = glm::vec4(lighting.sunColor, 1.0f);
    push.fog = glm::vec4(lighting.fog, 0.5f);
    // Without an override, blueDensity and scaledFog keep their SkyPushConstants defaults. With
    // one, values must hold at least 12 floats.
    if (environment.enabled) {
        const float* o = environment.values;
        push.blueDensity = glm::vec4(lighting.fogScale * glm::vec3(o[9], o[10], o[11]), 1.0f);
        push.scaledFog = glm::vec4(lighting.fogScale * lighting.fog, 0.0f);
    }
    return push;
}

// Returns true only on the call that completes a window of kWindow frames. The text in line is
// then replaced, not extended; on other calls it is untouched.
bool FrameTimingStats::Add(double fenceWait, double acquire, std::string* line) {
    fenceWaitMs += fenceWait;
    acquireMs += acquire;
    ++frames;
    if (frames < kWindow) return false;
    if (line) {
        line->assign("[GpuWait] avg over ");
        line->append(std::to_string(frames));
        line->append(" frames: fenceWait=");
        AppendNumber(*line, fenceWaitMs / frames);
        line->append("ms acquireImage=");
        AppendNumber(*line, acquireMs / frames);
        line->append("ms\n");
    }
    // Resetting happens even when line is null, so each average covers its own window and not the
    // whole run.
    fenceWaitMs = 0.0;
    acquireMs = 0.0;
    frames = 0;
    return true;
}

}  // namespace kt::render
