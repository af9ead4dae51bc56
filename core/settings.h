#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace kt::settings {

struct GraphicsSettings {
    bool shadowsEnabled = true;
    int32_t shadowResolution = 2048;  // one of 512, 1024, 2048, 4096, 8192 once read
    float renderDistance = 384.0f;    // metres, 32..1024 once read
};

// The user's preferences, kept in "settings.json" in the per-user folder, each field under its own
// name.
struct AppSettings {
    std::string graphicsPreset = "high";
    GraphicsSettings graphics;
    bool vsync = true;
    float masterVolume = 1.0f;  // volumes 0..1 once read
    float musicVolume = 1.0f;
    float mediaVolume = 1.0f;
    float voiceVolume = 1.0f;
    std::string audioOutputDevice;  // empty: the system default
    std::string audioInputDevice;
    bool micMuted = true;
    bool voiceLocked = false;
    bool mediaEnabled = true;
    bool musicEnabled = false;
    std::string debugLevel = "none";
};

// Which of the settings that need action on change differ between two settings.
struct SettingsDiff {
    bool vsyncChanged = false;
    bool shadowResolutionChanged = false;
    bool audioDevicesChanged = false;
    bool volumesChanged = false;
    bool micMutedChanged = false;
};

// Reads "settings.json" of the folder over the defaults. Never fails: a missing file gives the
// defaults and an empty warning; a file that exists but cannot be read or parsed, or a file-system
// error while looking at it, gives the defaults and the warning
// "settings.json could not be read (<reason>); using defaults" for the caller to log.
AppSettings LoadSettings(const std::filesystem::path& folder, std::string& warning);

// Writes all fourteen members through a temporary file (the folder is created when missing).
// False with the JSON writer's error text when the file cannot be written; the old file stays
// whole. Nothing is clamped on saving.
bool SaveSettings(const std::filesystem::path& folder, const AppSettings& settings,
                  std::string& error);

// True when anything (a file, a folder or another kind) is at the folder's "settings.json".
bool SettingsFileExists(const std::filesystem::path& folder);

SettingsDiff DiffSettings(const AppSettings& a, const AppSettings& b);

// Reads the three graphics keys of an object over the given defaults, snapping the shadow
// resolution down to a supported size and clamping the render distance.
GraphicsSettings ReadGraphicsSettings(const JsonValue& object, const GraphicsSettings& defaults);
JsonValue WriteGraphicsSettings(const GraphicsSettings& graphics);

// The first element of the root's "presets" array whose "name" is exactly `name`, or null.
const JsonValue* FindPreset(const JsonValue& root, const std::string& name);

// The non-empty preset names of the presets file, in file order; empty with the error set when
// the file cannot be read or has no "presets" array.
std::vector<std::string> LoadPresetNames(const std::string& path, std::string& error);

// Fills `graphics` from the named preset; keys the preset lacks take the fixed defaults (shadows
// on, 2048, 384), not the current values. On failure `graphics` is left as it was.
bool ApplyPreset(const std::string& path, const std::string& name, GraphicsSettings& graphics,
                 std::string& error);

}  // namespace kt::settings
