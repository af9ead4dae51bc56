/*
 * Keeps the user's preferences in a JSON file and fills graphics settings from a separate file of
 * named presets. Loading starts from the defaults and lays over them what the file holds; saving
 * builds the same object again, so both sides have to use the same key names. Stored graphics
 * values and preset values pass through one reader, which brings both into the supported ranges.
 * Limits are applied on reading, not on writing. No state is held between calls: the caller owns
 * the settings, and failures come back as text in a string that is cleared first.
 */
#include "core/settings.h"

#include <cmath>
#include <system_error>

#include "core/paths.h"

namespace kt::settings {

namespace {

constexpr const char* kSettingsFileName = "settings.json";
// Must stay in ascending order with the smallest first: ReadGraphicsSettings starts from the first
// entry and lets the last one that fits win.
constexpr int32_t kShadowResolutions[] = {512, 1024, 2048, 4096, 8192};
constexpr double kMinRenderDistance = 32.0;
constexpr double kMaxRenderDistance = 1024.0;

std::filesystem::path SettingsPath(const std::filesystem::path& folder) {
    return folder / kSettingsFileName;
}

// What the file system says about a path, without throwing: nothing there, something there, or
// the test itself failed (access denied on the folder, a symbolic-link loop, a name too long).
enum class Presence { Absent, Present, Unknown };

// Follows symbolic links, so a link whose target is missing counts as Absent.
Presence Probe(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(path, ec);
    // Tested before the error code, because status may set that for a missing path too; the other
    // way round, a first run would come out as Unknown and LoadSettings would warn about it.
    if (st.type() == std::filesystem::file_type::not_found) return Presence::Absent;
    if (ec || st.type() == std::filesystem::file_type::none) return Presence::Unknown;
    return Presence::Present;
}

JsonValue Number(double v) {
    JsonValue value;
    value.type = JsonType::Number;
    value.number = v;
    return value;
}

// Clamping happens in double before the narrowing, so a huge stored value cannot overflow a float.
float ClampedFloat(double v, double low, double high) {
    // Written as a negated comparison because every ordered comparison with NaN is false. With the
    // range 0..1, NaN and -3 become 0, and 1e300 becomes 1 in the next step.
    if (!(v >= low)) v = low;  // NaN included
    if (v > high) v = high;
    return static_cast<float>(v);
}

}  // namespace

AppSettings LoadSettings(const std::filesystem::path& folder, std::string& warning) {
    AppSettings s;
    warning.clear();
    const std::filesystem::path path = SettingsPath(folder);
    JsonParseResult read = ReadJsonFile(path.string());
    // The file is probed only after a failed read, to tell a missing file from an unreadable one.
    if (!read.ok) {
        // A first run has no file and stays silent; anything else that stops the read is reported.
        if (Probe(path) != Presence::Absent) {
            warning = "settings.json could not be read (" + read.error + "); using defaults";
        }
        return s;
    }
    const JsonValue& root = read.value;
    // Valid JSON that is not an object, such as an array, gives the defaults and leaves the
    // warning empty.
    if (root.type != JsonType::Object) return s;
    // Only the preset's name is restored here; the values in force come from the "graphics"
    // object, and no preset is looked up.
    s.graphicsPreset = root.GetString("graphicsPreset", s.graphicsPreset);
    if (const JsonValue* graphics = root.Find("graphics")) {
        s.graphics = ReadGraphicsSettings(*graphics, GraphicsSettings{});
    }
    s.vsync = root.GetBool("vsync", s.vsync);
    s.masterVolume = ClampedFloat(root.GetNumber("masterVolume", s.masterVolume), 0.0, 1.0);
    s.musicVolume = ClampedFloat(root.GetNumber("musicVolume", s.musicVolume), 0.0, 1.0);
    s.mediaVolume = ClampedFloat(root.GetNumber("mediaVolume", s.mediaVolume), 0.0, 1.0);
    s.voiceVolume = ClampedFloat(root.GetNumber("voiceVolume", s.voiceVolume), 0.0, 1.0);
    s.audioOutputDevice = root.GetString("audioOutputDevice", s.audioOutputDevice);
    s.audioInputDevice = root.GetString("audioInputDevice", s.audioInputDevice);
    s.micMuted = root.GetBool("micMuted", s.micMuted);
    s.voiceLocked = root.GetBool("voiceLocked", s.voiceLocked);
    s.mediaEnabled = root.GetBool("mediaEnabled", s.mediaEnabled);
    s.musicEnabled = root.GetBool("musicEnabled", s.musicEnabled);
    s.debugLevel = root.GetString("debugLevel", s.debugLevel);
    return s;
}

bool SaveSettings(const std::filesystem::path& folder, const AppSettings& s, std::string& error) {
    error.clear();
    CreatePrivateFolders(folder);  // a failure shows as the write's own error
    JsonValue root;
    root.type = JsonType::Object;
    // A key spelled differently here than in LoadSettings would be written but not found again,
    // and that setting would return to its default at the next start.
    auto& m = root.members;
    m["graphicsPreset"] = JsonValue(s.graphicsPreset);
    m["graphics"] = WriteGraphicsSettings(s.graphics);
    m["vsync"] = JsonValue(s.vsync);
    m["masterVolume"] = Number(s.masterVolume);
    m["musicVolume"] = Number(s.musicVolume);
    m["mediaVolume"] = Number(s.mediaVolume);
    m["voiceVolume"] = Number(s.voiceVolume);
    m["audioOutputDevice"] = JsonValue(s.audioOutputDevice);
    m["audioInputDevice"] = JsonValue(s.audioInputDevice);
    m["micMuted"] = JsonValue(s.micMuted);
    m["voiceLocked"] = JsonValue(s.voiceLocked);
    m["mediaEnabled"] = JsonValue(s.mediaEnabled);
    m["musicEnabled"] = JsonValue(s.musicEnabled);
    m["debugLevel"] = JsonValue(s.debugLevel);
    return WriteJsonFileAtomic(SettingsPath(folder).string(), root, error);
}

bool SettingsFileExists(const std::filesystem::path& folder) {
    // When the test itself fails the file may well be there: treating that as a first run would
    // overwrite the user's settings with a preset, so only a reported absence counts as none.
    return Probe(SettingsPath(folder)) != Presence::Absent;
}

// Compares exactly and gives the same result with the arguments swapped. Changes to the render
// distance, the shadow switch, the debug level or the media, music and voice-lock switches raise
// no flag.
SettingsDiff DiffSettings(const AppSettings& a, const AppSettings& b) {
    SettingsDiff d;
    d.vsyncChanged = a.vsync != b.vsync;
    d.shadowResolutionChanged = a.graphics.shadowResolution != b.graphics.shadowResolution;
    d.audioDevicesChanged =
        a.audioOutputDevice != b.audioOutputDevice || a.audioInputDevice != b.audioInputDevice;
    // != is true for a NaN, so a NaN always counts as a change.
    d.volumesChanged = a.masterVolume != b.masterVolume || a.musicVolume != b.musicVolume ||
                       a.mediaVolume != b.mediaVolume || a.voiceVolume != b.voiceVolume;
    d.micMutedChanged = a.micMuted != b.micMuted;
    return d;
}

GraphicsSettings ReadGraphicsSettings(const JsonValue& object, const GraphicsSettings& defaults) {
    GraphicsSettings g;
    g.shadowsEnabled = object.GetBool("shadowsEnabled", defaults.shadowsEnabled);
    double resolution = object.GetNumber("shadowResolution", defaults.shadowResolution);
    if (!(resolution >= 0.0)) resolution = 0.0;  // NaN included
    resolution = std::floor(resolution);
    // The smallest size is the floor, so a stored 100 still gives 512.
    g.shadowResolution = kShadowResolutions[0];
    // Runs through the whole table without stopping: 3000 passes 512, 1024 and 2048 but not 4096,
    // so 2048 remains. Comparing in double means a huge stored number simply ends at 8192, with no
    // narrowing to overflow.
    for (int32_t size : kShadowResolutions) {
        if (size <= resolution) g.shadowResolution = size;
    }
    g.renderDistance = ClampedFloat(object.GetNumber("renderDistance", defaults.renderDistance),
                                    kMinRenderDistance, kMaxRenderDistance);
    return g;
}

JsonValue WriteGraphicsSettings(const GraphicsSettings& g) {
    JsonValue object;
    object.type = JsonType::Object;
    object.members["shadowsEnabled"] = JsonValue(g.shadowsEnabled);
    object.members["shadowResolution"] = Number(g.shadowResolution);
    object.members["renderDistance"] = Number(g.renderDistance);
    return object;
}

// The result points into `root`, so it is valid only while that value lives unchanged. An element
// whose name is not a string is skipped.
const JsonValue* FindPreset(const JsonValue& root, const std::string& name) {
    const JsonValue* presets = root.Find("presets");
    if (!presets || presets->type != JsonType::Array) return nullptr;
    for (const JsonValue& preset : presets->elements) {
        const JsonValue* n = preset.Find("name");
        if (n && n->type == JsonType::String && n->string == name) return &preset;
    }
    return nullptr;
}

std::vector<std::string> LoadPresetNames(const std::string& path, std::string& error) {
    std::vector<std::string> names;
    error.clear();
    JsonParseResult read = ReadJsonFile(path);
    if (!read.ok) {
        error = read.error;
        return names;
    }
    const JsonValue* presets = read.value.Find("presets");
    if (!presets || presets->type != JsonType::Array) {
        error = "no \"presets\" array in " + path;
        return names;
    }
    // Duplicate names are all listed, although FindPreset reaches only the first of them. An empty
    // array gives an empty list and no error.
    for (const JsonValue& preset : presets->elements) {
        std::string name = preset.GetString("name", "");
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

bool ApplyPreset(const std::string& path, const std::string& name, GraphicsSettings& graphics,
                 std::string& error) {
    error.clear();
    JsonParseResult read = ReadJsonFile(path);
    if (!read.ok) {
        error = read.error;
        return false;
    }
    // `read` has to outlive this pointer, which refers to an element inside it.
    const JsonValue* preset = FindPreset(read.value, name);
    // A file without a "presets" array ends here too, with the same message as an unknown name.
    if (!preset) {
        error = "no preset named \"" + name + "\" in " + path;
        return false;
    }
    // A preset holds the graphics keys directly, not inside a nested "graphics" object as the
    // settings file does. This is the only assignment to `graphics`, after every check has passed;
    // recording the preset's name in the settings is left to the caller.
    graphics = ReadGraphicsSettings(*preset, GraphicsSettings{});
    return true;
}

}  // namespace kt::settings
