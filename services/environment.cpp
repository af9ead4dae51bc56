/*
 * Fetches a region's environment and reduces its day cycle to a sorted list of sky keyframes.
 * FetchEnvironment repeats the GET while the region answers 503, then unwraps the LLSD and passes
 * the day cycle to ParseDayCycle. That picks the frames IsSkyFrame accepts and has ParseSkyFrame
 * read each one, with the two ReadSky helpers supplying a default for each value that is missing
 * or has the wrong shape.
 */
#include "services/environment.h"

#include <algorithm>
#include <thread>

#include "core/http.h"

namespace kt {

namespace {

constexpr int kMaxAttempts = 8;
constexpr std::chrono::milliseconds kFirstWait{250};
constexpr std::chrono::milliseconds kLongestWait{5000};

}  // namespace

EnvironmentResult FetchEnvironment(const std::string& url, const EnvironmentSleep& sleep) {
    EnvironmentResult result;
    if (url.empty()) {
        result.error = "no ExtEnvironment capability";
        return result;
    }
    HttpResponse response;
    std::chrono::milliseconds wait = kFirstWait;
    for (int attempt = 1;; ++attempt) {
        response = HttpGet(url);
        // Only a 503 is worth another attempt; a failed exchange or any other status ends the loop
        // at once. The last attempt leaves before sleeping, and its 503 is then reported below.
        // Eight attempts have seven waits between them: 250, 500, 1000, 2000, 4000, 5000 and 5000
        // ms, 17.75 s in all.
        if (!response.ok || response.status != 503 || attempt == kMaxAttempts) break;
        if (sleep) {
            sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
        wait = std::min(wait * 2, kLongestWait);
    }
    if (!response.ok) {
        result.error = response.error;
        return result;
    }
    if (response.status != 200) {
        result.error = "HTTP " + std::to_string(response.status);
        if (response.status == 503) result.error += " (agent never became present)";
        return result;
    }
    const LlsdParseResult parsed = ParseLlsdXml(response.body);
    if (!parsed.ok) {
        result.error = parsed.error;
        return result;
    }
    const LlsdValue* wrapped = parsed.value.Find("environment");
    // The settings may sit under "environment" or directly at the top of the reply; both forms are
    // read the same way from here on.
    const LlsdValue& node = wrapped != nullptr ? *wrapped : parsed.value;
    if (const LlsdValue* v = node.Find("day_length"))
        result.dayLength = static_cast<float>(v->AsReal());
    if (const LlsdValue* v = node.Find("day_offset"))
        result.dayOffset = static_cast<float>(v->AsReal());
    const LlsdValue* dayCycle = node.Find("day_cycle");
    // Day length and offset are stored before this check, so a result with ok false may still
    // carry them.
    if (dayCycle == nullptr) {
        result.error = "no day_cycle in environment";
        return result;
    }
    result.skyKeyframes = ParseDayCycle(*dayCycle);
    if (result.skyKeyframes.empty()) {
        result.error = "no sky frames in day_cycle";
    } else {
        result.ok = true;
    }
    return result;
}

std::vector<SkyKeyframe> ParseDayCycle(const LlsdValue& dayCycle) {
    std::vector<SkyKeyframe> keyframes;
    const LlsdValue* frames = dayCycle.Find("frames");
    if (frames == nullptr || frames->type != LlsdType::Map) return keyframes;
    // Track 0 is the water; track 1 the ground-level sky; higher tracks are skies aloft.
    const LlsdValue* tracks = dayCycle.Find("tracks");
    // The size test must come before the access to element 1. Any other shape of "tracks" skips
    // the loop and leads to the fallback below.
    if (tracks != nullptr && tracks->type == LlsdType::Array && tracks->arrayValue.size() >= 2 &&
        tracks->arrayValue[1].type == LlsdType::Array) {
        // Track entries refer to frames by name, so one frame can serve several keyframes at
        // different positions. Entries that have no name, name an absent frame or name one that is
        // not a sky are skipped; an entry without "key_keyframe" is placed at 0.
        for (const LlsdValue& entry : tracks->arrayValue[1].arrayValue) {
            const LlsdValue* name = entry.Find("key_name");
            if (name == nullptr) continue;
            const LlsdValue* frame = frames->Find(name->AsString());
            if (frame == nullptr || !IsSkyFrame(*frame)) continue;
            const LlsdValue* at = entry.Find("key_keyframe");
            keyframes.push_back(
                {at != nullptr ? static_cast<float>(at->AsReal()) : 0.0f, ParseSkyFrame(*frame)});
        }
    }
    // One sky frame is enough for a constant sky, so the search stops at the first. If there is
    // none either, the list stays empty and FetchEnvironment reports the error.
    if (keyframes.empty()) {
        for (const auto& [name, frame] : frames->mapValue) {
            if (IsSkyFrame(frame)) {
                keyframes.push_back({0.0f, ParseSkyFrame(frame)});
                break;
            }
        }
    }
    // Track entries may come in any order, while users of the list rely on ascending positions.
    // std::sort is not stable, so keyframes with equal positions have no guaranteed order among
    // themselves.
    std::sort(keyframes.begin(), keyframes.end(),
              [](const SkyKeyframe& a, const SkyKeyframe& b) { return a.position < b.position; });
    return keyframes;
}

bool IsSkyFrame(const LlsdValue& frame) {
    // A stated type settles the matter: a frame typed "water" is refused even if it holds
    // "sunlight_color".
    if (const LlsdValue* type = frame.Find("type")) return type->AsString() == "sky";
    return frame.Find("sunlight_color") != nullptr;
}

SkySettings ParseSkyFrame(const LlsdValue& frame) {
    SkySettings sky;
    sky.valid = true;
    const LlsdValue* legacy = frame.Find("legacy_haze");
    // The haze values come from "legacy_haze" when it is present, otherwise from the frame itself.
    // The two are not merged: a value missing from "legacy_haze" takes its default even if the
    // frame has one under the same key.
    const LlsdValue& haze = legacy != nullptr ? *legacy : frame;
    sky.sunlightColor = ReadSkyColor(frame, "sunlight_color", sky.sunlightColor, 1.0f);
    sky.cloudColor = ReadSkyColor(frame, "cloud_color", sky.cloudColor, 1.0f);
    sky.cloudShadow = ReadSkyFloat(frame, "cloud_shadow", sky.cloudShadow);
    sky.gamma = ReadSkyFloat(frame, "gamma", sky.gamma);
    // Ambient is the one color scaled down here: a stored 0.9, 0.6, 0.3 becomes 0.3, 0.2, 0.1. The
    // default is returned undivided, so it must already be in the scaled range.
    sky.ambient = ReadSkyColor(haze, "ambient", sky.ambient, 3.0f);
    sky.blueHorizon = ReadSkyColor(haze, "blue_horizon", sky.blueHorizon, 1.0f);
    sky.blueDensity = ReadSkyColor(haze, "blue_density", sky.blueDensity, 1.0f);
    sky.hazeHorizon = ReadSkyFloat(haze, "haze_horizon", sky.hazeHorizon);
    sky.hazeDensity = ReadSkyFloat(haze, "haze_density", sky.hazeDensity);
    sky.densityMultiplier = ReadSkyFloat(haze, "density_multiplier", sky.densityMultiplier);
    sky.distanceMultiplier = ReadSkyFloat(haze, "distance_multiplier", sky.distanceMultiplier);
    sky.maxY = ReadSkyFloat(haze, "max_y", sky.maxY);
    return sky;
}

glm::vec3 ReadSkyColor(const LlsdValue& map, std::string_view key, const glm::vec3& fallback,
                       float divisor) {
    const LlsdValue* v = map.Find(key);
    // Elements after the third are ignored, so a four-element color is accepted. A shorter array
    // gives the whole default, never a mix of read and default components.
    if (v == nullptr || v->type != LlsdType::Array || v->arrayValue.size() < 3) return fallback;
    return {static_cast<float>(v->arrayValue[0].AsReal()) / divisor,
            static_cast<float>(v->arrayValue[1].AsReal()) / divisor,
            static_cast<float>(v->arrayValue[2].AsReal()) / divisor};
}

float ReadSkyFloat(const LlsdValue& map, std::string_view key, float fallback) {
    const LlsdValue* v = map.Find(key);
    if (v == nullptr) return fallback;
    if (v->type != LlsdType::Array) return static_cast<float>(v->AsReal());
    if (v->arrayValue.empty()) return fallback;
    return static_cast<float>(v->arrayValue[0].AsReal());
}

}  // namespace kt
