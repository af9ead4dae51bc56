#pragma once

// The region's environment from the ExtEnvironment capability: the day cycle's sky keyframes as
// legacy-haze sky values, with the day length and offset.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/llsd.h"

namespace kt {

struct SkySettings {
    bool valid = false;  // true for every set read from a region frame
    glm::vec3 ambient{0.25f, 0.25f, 0.25f};
    glm::vec3 sunlightColor{0.7f, 0.7f, 0.7f};
    glm::vec3 blueHorizon{0.25f, 0.25f, 0.32f};
    glm::vec3 blueDensity{0.12f, 0.22f, 0.38f};
    float hazeHorizon = 0.19f;
    float hazeDensity = 0.7f;
    float densityMultiplier = 0.18f;
    float distanceMultiplier = 0.8f;
    float maxY = 1605.0f;
    glm::vec3 cloudColor{0.41f, 0.41f, 0.41f};
    float cloudShadow = 0.27f;
    float gamma = 1.0f;
};

struct SkyKeyframe {
    float position = 0.0f;  // fraction of the day
    SkySettings sky;
};

struct EnvironmentResult {
    bool ok = false;  // at least one sky keyframe was read
    std::string error;
    std::vector<SkyKeyframe> skyKeyframes;  // ascending by position
    float dayLength = 14400.0f;
    float dayOffset = 0.0f;
};

// How FetchEnvironment waits between attempts; tests replace it.
using EnvironmentSleep = std::function<void(std::chrono::milliseconds)>;

// GETs the capability URL as given. While the region answers 503 (the agent is not present yet)
// it waits 250 ms, doubling up to 5 s, and asks again, at most 8 times in all. Blocks its thread.
EnvironmentResult FetchEnvironment(const std::string& url, const EnvironmentSleep& sleep = {});

// The sky keyframes of track 1 of a "day_cycle" value, sorted by position; when that track gives
// none, the first sky frame in key order at position 0.
std::vector<SkyKeyframe> ParseDayCycle(const LlsdValue& dayCycle);
// A frame of type "sky", or without a type but with "sunlight_color".
bool IsSkyFrame(const LlsdValue& frame);
SkySettings ParseSkyFrame(const LlsdValue& frame);
// The first three elements of an Array under `key`, each divided by `divisor`; otherwise the
// default.
glm::vec3 ReadSkyColor(const LlsdValue& map, std::string_view key, const glm::vec3& fallback,
                       float divisor);
// A number under `key`, or the first element of an Array there; otherwise the default.
float ReadSkyFloat(const LlsdValue& map, std::string_view key, float fallback);

}  // namespace kt
