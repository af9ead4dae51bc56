/*
 * Checks how settings are saved to and loaded from settings.json, how two settings values are
 * compared, and how graphics presets are listed, found and applied. The file tests each work in a
 * temporary folder: they write or save a file, load it, then compare both the resulting fields and
 * the warning text. The preset tests do the same with presets.json, where failures are reported
 * through an error string. Many of these strings start as "stale", so a call that succeeds has to
 * clear them to pass.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "tests/core/temp_folder.h"

namespace kt::settings {
namespace {

// Spells out the built-in defaults as literals instead of comparing with AppSettings{}, so
// changing a default in the program makes the tests fail until this list is changed too. The
// checks are non-fatal, so one run reports each field that differs. Exact float comparison works
// because 384 and 1 are represented exactly.
void ExpectDefaults(const AppSettings& s) {
    EXPECT_EQ(s.graphicsPreset, "high");
    EXPECT_TRUE(s.graphics.shadowsEnabled);
    EXPECT_EQ(s.graphics.shadowResolution, 2048);
    EXPECT_EQ(s.graphics.renderDistance, 384.0f);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.masterVolume, 1.0f);
    EXPECT_EQ(s.musicVolume, 1.0f);
    EXPECT_EQ(s.mediaVolume, 1.0f);
    EXPECT_EQ(s.voiceVolume, 1.0f);
    EXPECT_EQ(s.audioOutputDevice, "");
    EXPECT_EQ(s.audioInputDevice, "");
    EXPECT_TRUE(s.micMuted);
    EXPECT_FALSE(s.voiceLocked);
    EXPECT_TRUE(s.mediaEnabled);
    EXPECT_FALSE(s.musicEnabled);
    EXPECT_EQ(s.debugLevel, "none");
}

class SettingsFileTest : public ::testing::Test {
protected:
    // A subfolder that the fixture names but does not create. It comes into being through
    // WriteSettings(), a save or the test itself, so a test can also begin with no folder at all.
    std::filesystem::path folder() const { return dir_.path() / "RodarEzaded"; }
    std::string settingsPath() const { return (folder() / "settings.json").string(); }
    // Creates the folder first, since the file cannot be written into a missing one;
    // create_directories accepts a folder that is already there. The table tests call this once
    // per case and rely on the new text replacing the old.
    void WriteSettings(const std::string& text) {
        std::filesystem::create_directories(folder());
        dir_.Write("RodarEzaded/settings.json", text);
    }
    // Loads from the test's folder and leaves the warning of this load in warning_, so a check of
    // warning_ belongs after the call it is about.
    AppSettings Load() {
        AppSettings s = LoadSettings(folder(), warning_);
        return s;
    }

    test::TempFolder dir_;
    // Not empty at the start: a load that never touched the warning would leave "stale" and fail
    // the comparisons with "".
    std::string warning_ = "stale";
};

TEST_F(SettingsFileTest, EmptyFolderGivesDefaultsSilently) {
    // Nothing has created the folder yet, so this covers a missing folder as well as a missing
    // file. Neither is treated as trouble: the warning ends up empty.
    EXPECT_FALSE(SettingsFileExists(folder()));
    ExpectDefaults(Load());
    EXPECT_EQ(warning_, "");
}

TEST_F(SettingsFileTest, SaveThenLoadRoundTrips) {
    // Each field gets a value other than its default. A member that is dropped on saving or
    // ignored on loading would come back as the default and fail below, so a new setting should be
    // given a non-default value here as well.
    AppSettings s;
    s.graphicsPreset = "ultra";
    s.graphics = {false, 4096, 512.0f};
    s.vsync = false;
    s.masterVolume = 0.8f;
    s.musicVolume = 0.25f;
    s.mediaVolume = 0.0f;
    s.voiceVolume = 0.5f;
    // The quotes have to be escaped in the JSON text and unescaped on reading, or the file would
    // not parse.
    s.audioOutputDevice = "Speakers \"front\"";
    // The two bytes C3 A9 are one non-ASCII character in UTF-8. They must come back unchanged.
    s.audioInputDevice = "Mic \xC3\xA9";
    s.micMuted = false;
    s.voiceLocked = true;
    s.mediaEnabled = false;
    s.musicEnabled = true;
    s.debugLevel = "verbose";
    std::string error = "stale";
    ASSERT_TRUE(SaveSettings(folder(), s, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(SettingsFileExists(folder()));

    AppSettings back = Load();
    EXPECT_EQ(warning_, "");
    EXPECT_EQ(back.graphicsPreset, "ultra");
    EXPECT_FALSE(back.graphics.shadowsEnabled);
    EXPECT_EQ(back.graphics.shadowResolution, 4096);
    EXPECT_EQ(back.graphics.renderDistance, 512.0f);
    EXPECT_FALSE(back.vsync);
    // Exact equality holds although 0.8 has no exact binary form: the file carries nine
    // significant digits, which is enough to identify any float, so reading gives back the same
    // value.
    EXPECT_EQ(back.masterVolume, 0.8f);
    EXPECT_EQ(back.musicVolume, 0.25f);
    EXPECT_EQ(back.mediaVolume, 0.0f);
    EXPECT_EQ(back.voiceVolume, 0.5f);
    EXPECT_EQ(back.audioOutputDevice, s.audioOutputDevice);
    EXPECT_EQ(back.audioInputDevice, s.audioInputDevice);
    EXPECT_FALSE(back.micMuted);
    EXPECT_TRUE(back.voiceLocked);
    EXPECT_FALSE(back.mediaEnabled);
    EXPECT_TRUE(back.musicEnabled);
    EXPECT_EQ(back.debugLevel, "verbose");

    // Defaults round-trip too.
    ASSERT_TRUE(SaveSettings(folder(), AppSettings{}, error)) << error;
    // The folder still held the non-default file from above, so this also shows that a second save
    // replaces the earlier values rather than merging with them.
    ExpectDefaults(Load());
}

TEST(SettingsAppDataTest, RoundTripInThePerUserFolderOfAppData) {
    test::TempFolder dir;
    // Has to be set before the first GetAppDataDir() call, because the folder is expected to
    // follow this variable.
    test::ScopedEnv appdata("APPDATA", dir.path().string());
    std::filesystem::path folder = GetAppDataDir();
    // Fatal on purpose of what follows: the test saves into this folder, and carrying on with a
    // different one would write outside the temporary folder.
    ASSERT_EQ(folder, dir.path() / "RodarEzaded");
    std::string warning = "stale";
    ExpectDefaults(LoadSettings(folder, warning));
    EXPECT_EQ(warning, "");
    EXPECT_FALSE(SettingsFileExists(folder));

    AppSettings s;
    s.musicVolume = 0.3f;
    s.audioOutputDevice = "USB";
    std::string error;
    // Asks for the folder again instead of reusing the variable, so the save and the later load
    // also depend on GetAppDataDir() giving the same answer each time.
    ASSERT_TRUE(SaveSettings(GetAppDataDir(), s, error)) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "RodarEzaded" / "settings.json"));
    AppSettings back = LoadSettings(GetAppDataDir(), warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(back.musicVolume, 0.3f);
    EXPECT_EQ(back.audioOutputDevice, "USB");
}

TEST_F(SettingsFileTest, SavedFileHasEveryMemberInKeyOrder) {
    AppSettings s;
    s.masterVolume = 0.8f;
    std::string error;
    ASSERT_TRUE(SaveSettings(folder(), s, error)) << error;
    // Compares the whole text, so key order, two-space indentation and the final line break all
    // count. Keys are sorted by name at each level, with "graphics" ahead of the longer
    // "graphicsPreset". The float nearest to 0.8 appears as 0.800000012 with nine significant
    // digits, while whole numbers such as 384 have no decimal point.
    EXPECT_EQ(test::ReadFile(settingsPath()),
              "{\n"
              "  \"audioInputDevice\": \"\",\n"
              "  \"audioOutputDevice\": \"\",\n"
              "  \"debugLevel\": \"none\",\n"
              "  \"graphics\": {\n"
              "    \"renderDistance\": 384,\n"
              "    \"shadowResolution\": 2048,\n"
              "    \"shadowsEnabled\": true\n"
              "  },\n"
              "  \"graphicsPreset\": \"high\",\n"
              "  \"masterVolume\": 0.800000012,\n"
              "  \"mediaEnabled\": true,\n"
              "  \"mediaVolume\": 1,\n"
              "  \"micMuted\": true,\n"
              "  \"musicEnabled\": false,\n"
              "  \"musicVolume\": 1,\n"
              "  \"voiceLocked\": false,\n"
              "  \"voiceVolume\": 1,\n"
              "  \"vsync\": true\n"
              "}\n");
    // The per-user folder made on saving is private to the user.
    auto perms = std::filesystem::status(folder()).permissions();
    // The mask keeps the read, write and execute bits of owner, group and others and drops special
    // bits such as set-group-ID, which a folder may inherit from its parent. What remains must be
    // 0700.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(SettingsFileTest, SaveFailsWithOldFileIntactWhenTemporaryIsBlocked) {
    WriteSettings("{\"vsync\": false}");
    // A folder with the temporary file's name cannot be opened for writing, whatever rights the
    // user running the tests has. This makes the save fail before the real file is replaced.
    std::filesystem::create_directory(settingsPath() + ".tmp");
    std::string error;
    EXPECT_FALSE(SaveSettings(folder(), AppSettings{}, error));
    EXPECT_EQ(error, "cannot write " + settingsPath() + ".tmp");
    EXPECT_EQ(test::ReadFile(settingsPath()), "{\"vsync\": false}");
    // The default for vsync is true, so false can only come from the old file, which must still be
    // readable after the failed save.
    EXPECT_FALSE(Load().vsync);
}

TEST_F(SettingsFileTest, CorruptFileGivesDefaultsAndWarningWithOffset) {
    // Offsets count from 0: the first comma is at 15 and the second, where a key should start, at
    // 16. The vsync value before the error is valid but must not be used, since defaults are
    // expected for the whole file.
    WriteSettings("{\"vsync\": false,, }");
    ExpectDefaults(Load());
    EXPECT_EQ(warning_,
              "settings.json could not be read (expected object key at offset 16); using defaults");
}

TEST_F(SettingsFileTest, FileSystemTroubleGivesDefaultsAndWarning) {
    // A folder in place of the file.
    std::filesystem::create_directories(folder() / "settings.json");
    // A folder at the path counts as an existing file. The load then warns, whereas a path with
    // nothing there gives the defaults without a warning.
    EXPECT_TRUE(SettingsFileExists(folder()));
    ExpectDefaults(Load());
    EXPECT_EQ(warning_, "settings.json could not be read (cannot open " + settingsPath() +
                            "); using defaults");
}

TEST_F(SettingsFileTest, UncheckablePathGivesDefaultsAndWarningWithoutThrowing) {
    // A symbolic link to itself makes every look at the path fail with an error other than
    // "missing"; the throwing file-system calls would raise here.
    std::filesystem::create_directories(folder());
    // The link target is relative and is resolved from the link's own folder, so the link leads
    // back to itself and following it ends in a loop error.
    std::filesystem::create_symlink("settings.json", settingsPath());
    // A path whose state cannot be determined is reported as existing, not as missing.
    EXPECT_TRUE(SettingsFileExists(folder()));
    AppSettings s;
    EXPECT_NO_THROW(s = Load());
    ExpectDefaults(s);
    // Finding the text at position 0 means the warning starts with it. The rest of the message is
    // left open and printed on failure.
    EXPECT_EQ(warning_.rfind("settings.json could not be read (cannot open ", 0), 0u) << warning_;
}

TEST_F(SettingsFileTest, NonObjectRootGivesDefaults) {
    // This is valid JSON, so there is no read error to warn about. An array simply has no named
    // members, and each setting keeps its default.
    WriteSettings("[1, 2]");
    ExpectDefaults(Load());
    EXPECT_EQ(warning_, "");
}

// One number member, read from the file, clamped or snapped to its allowed values.
struct NumberCase {
    std::string json;
    const char* what;
    // Picks the field to check, so that one table can cover int and float settings alike.
    double (*member)(const AppSettings&);
    double expected;
};

// These accessors widen to double, which is exact for both float and int values of this size, so
// the table can compare with plain equality.
double MasterVolume(const AppSettings& s) { return s.masterVolume; }
double MusicVolume(const AppSettings& s) { return s.musicVolume; }
double MediaVolume(const AppSettings& s) { return s.mediaVolume; }
double ShadowResolution(const AppSettings& s) { return s.graphics.shadowResolution; }
double RenderDistance(const AppSettings& s) { return s.graphics.renderDistance; }

TEST_F(SettingsFileTest, NumbersAreClampedOrSnapped) {
    // Resolutions snap downwards: 4095.9 loses its fraction and becomes 2048, not the much nearer
    // 4096. Values under 512 rise to 512, and values over 8192 fall to 8192. Distances are limited
    // to 32 through 1024 and volumes to 0 through 1. The 1e300 rows hold numbers too large for a
    // float, so they check that the limits also work where plain narrowing could not.
    const NumberCase cases[] = {
        {R"({"masterVolume": 1.5})", "volume above 1", MasterVolume, 1.0},
        {R"({"masterVolume": -0.2})", "volume below 0", MasterVolume, 0.0},
        {R"({"musicVolume": 1e300})", "huge volume", MusicVolume, 1.0},
        {R"({"mediaVolume": -1e300})", "hugely negative volume", MediaVolume, 0.0},
        {R"({"graphics": {"shadowResolution": 3000}})", "3000 snaps to 2048", ShadowResolution,
         2048},
        {R"({"graphics": {"shadowResolution": 100}})", "100 snaps to 512", ShadowResolution, 512},
        {R"({"graphics": {"shadowResolution": 8192}})", "8192 stays", ShadowResolution, 8192},
        {R"({"graphics": {"shadowResolution": 20000}})", "20000 snaps to 8192", ShadowResolution,
         8192},
        {R"({"graphics": {"shadowResolution": 4095.9}})", "fraction dropped", ShadowResolution,
         2048},
        {R"({"graphics": {"shadowResolution": -5}})", "negative counts as 0", ShadowResolution,
         512},
        {R"({"graphics": {"renderDistance": 5}})", "distance 5 clamps to 32", RenderDistance, 32},
        {R"({"graphics": {"renderDistance": 5000}})", "distance 5000 clamps to 1024",
         RenderDistance, 1024},
        {R"({"graphics": {"renderDistance": 1e300}})", "huge distance clamps to 1024",
         RenderDistance, 1024},
    };
    for (const auto& c : cases) {
        WriteSettings(c.json);
        EXPECT_EQ(c.member(Load()), c.expected) << c.what;
        // A value out of range is corrected silently. The warning is for a file that cannot be
        // read, not for odd values in it.
        EXPECT_EQ(warning_, "") << c.what;
    }
}

struct MemberCase {
    std::string json;
    std::string what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // returns true if the loaded settings are as expected; on failure only the case's text says
    // which one it was.
    bool (*check)(const AppSettings&);
};

TEST_F(SettingsFileTest, MembersOfTheWrongKindOrMissingKeepTheirDefaults) {
    // A bad member affects only itself: with a number as preset name the default "high" stays,
    // while debugLevel next to it is still read. The string "false" is not taken as a bool, so
    // vsync remains true. Unknown keys are ignored, and none of these cases causes a warning.
    const MemberCase cases[] = {
        {R"({"musicVolume": 1e300, "mediaVolume": -1e300, "voiceVolume": 0.5})",
         "a volume beside clamped ones",
         [](const AppSettings& s) { return s.voiceVolume == 0.5f; }},
        {R"({"vsync": "false"})", "vsync as a string",
         [](const AppSettings& s) { return s.vsync; }},
        {R"({"vsync": false})", "vsync as a bool", [](const AppSettings& s) { return !s.vsync; }},
        {R"({"graphicsPreset": 3, "debugLevel": "all"})", "preset of the wrong kind",
         [](const AppSettings& s) { return s.graphicsPreset == "high" && s.debugLevel == "all"; }},
        {R"({"graphics": {"shadowsEnabled": false}})", "missing keys keep defaults",
         [](const AppSettings& s) {
             // A partial "graphics" object changes just the keys it holds; the other two keep
             // their defaults.
             return !s.graphics.shadowsEnabled && s.graphics.shadowResolution == 2048 &&
                    s.graphics.renderDistance == 384.0f;
         }},
        {R"({"graphics": 5})", "graphics not an object",
         [](const AppSettings& s) { return s.graphics.shadowResolution == 2048; }},
        {R"({"micMuted": false, "voiceLocked": true, "mediaEnabled": false, "musicEnabled": true,
             "unknown": [1]})",
         "bools and an unknown member",
         [](const AppSettings& s) {
             return !s.micMuted && s.voiceLocked && !s.mediaEnabled && s.musicEnabled;
         }},
    };
    for (const auto& c : cases) {
        WriteSettings(c.json);
        AppSettings s = Load();
        EXPECT_TRUE(c.check(s)) << c.what;
        EXPECT_EQ(warning_, "") << c.what;
    }
}

TEST(SettingsDiffTest, ReportsOnlyTheWatchedChanges) {
    struct Case {
        const char* what;
        // Applied to one of two default-constructed settings, so the difference between them is
        // exactly this change.
        void (*change)(AppSettings&);
        SettingsDiff expected;
    };
    // The flags in each expected value stand for vsync, shadow resolution, audio devices, volumes
    // and mic mute, in that order. Input and output device share one flag, as do the volumes. A
    // changed render distance or preset name sets no flag, and empty braces expect all of them to
    // be false.
    const Case cases[] = {
        {"nothing", [](AppSettings&) {}, {}},
        {"render distance", [](AppSettings& s) { s.graphics.renderDistance = 64; }, {}},
        {"unwatched fields",
         [](AppSettings& s) {
             s.graphicsPreset = "low";
             s.graphics.shadowsEnabled = false;
             s.voiceLocked = true;
             s.mediaEnabled = false;
             s.musicEnabled = true;
             s.debugLevel = "x";
         },
         {}},
        {"vsync", [](AppSettings& s) { s.vsync = false; }, {true, false, false, false, false}},
        {"shadow resolution",
         [](AppSettings& s) { s.graphics.shadowResolution = 512; },
         {false, true, false, false, false}},
        {"input device",
         [](AppSettings& s) { s.audioInputDevice = "mic"; },
         {false, false, true, false, false}},
        {"output device",
         [](AppSettings& s) { s.audioOutputDevice = "out"; },
         {false, false, true, false, false}},
        {"voice volume",
         [](AppSettings& s) { s.voiceVolume = 0.5f; },
         {false, false, false, true, false}},
        {"master volume NaN",
         [](AppSettings& s) { s.masterVolume = std::nanf(""); },
         {false, false, false, true, false}},
        {"mic muted",
         [](AppSettings& s) { s.micMuted = false; },
         {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        AppSettings a, b;
        c.change(b);
        SettingsDiff d = DiffSettings(a, b);
        EXPECT_EQ(d.vsyncChanged, c.expected.vsyncChanged) << c.what;
        EXPECT_EQ(d.shadowResolutionChanged, c.expected.shadowResolutionChanged) << c.what;
        EXPECT_EQ(d.audioDevicesChanged, c.expected.audioDevicesChanged) << c.what;
        EXPECT_EQ(d.volumesChanged, c.expected.volumesChanged) << c.what;
        EXPECT_EQ(d.micMutedChanged, c.expected.micMutedChanged) << c.what;
    }
    // The same NaN on both sides still counts as a change.
    AppSettings a, b;
    // NaN is unequal to everything, itself included, so comparing the two volumes with != reports
    // a change even though both sides were set alike.
    a.musicVolume = b.musicVolume = std::nanf("");
    EXPECT_TRUE(DiffSettings(a, b).volumesChanged);
}

TEST(GraphicsSettingsTest, WriteThenReadKeepsValues) {
    GraphicsSettings g{false, 1024, 200.5f};
    JsonValue v = WriteGraphicsSettings(g);
    ASSERT_EQ(v.type, JsonType::Object);
    EXPECT_EQ(v.members.size(), 3u);
    // The fallback is the opposite of the expected value, so a missing key would fail here. The
    // zeros given as fallbacks below serve the same end.
    EXPECT_FALSE(v.GetBool("shadowsEnabled", true));
    EXPECT_EQ(v.GetNumber("shadowResolution", 0), 1024);
    // 200.5 is exact in binary, so widening the float to the double of a JSON number changes
    // nothing.
    EXPECT_EQ(v.GetNumber("renderDistance", 0), 200.5);
    GraphicsSettings back = ReadGraphicsSettings(v, GraphicsSettings{});
    EXPECT_FALSE(back.shadowsEnabled);
    EXPECT_EQ(back.shadowResolution, 1024);
    EXPECT_EQ(back.renderDistance, 200.5f);
    // Missing keys come from the defaults given.
    GraphicsSettings defaults{false, 4096, 100.0f};
    // A default-constructed JsonValue holds none of the keys, so all three values must be those
    // passed in, not the ones built into the type.
    GraphicsSettings fromEmpty = ReadGraphicsSettings(JsonValue(), defaults);
    EXPECT_FALSE(fromEmpty.shadowsEnabled);
    EXPECT_EQ(fromEmpty.shadowResolution, 4096);
    EXPECT_EQ(fromEmpty.renderDistance, 100.0f);
}

// ---- Presets ------------------------------------------------------------------------------------

class PresetTest : public ::testing::Test {
protected:
    // Returns the path of the written file, which the tests pass on to the preset functions and
    // also need for the expected error texts.
    std::string Presets(const std::string& text) { return dir_.Write("presets.json", text); }
    test::TempFolder dir_;
};

TEST_F(PresetTest, NamesInFileOrderSkippingUnnamed) {
    // Entries without a usable name are skipped: an empty one, a number, a bare 7 and an object
    // with no name at all. The second "low" is kept, so the list is neither sorted nor freed of
    // duplicates.
    std::string path = Presets(R"({"presets": [{"name": "low"}, {"name": ""}, {"name": 3}, 7,
                                              {"renderDistance": 1}, {"name": "high"}, {"name": "low"}]})");
    std::string error = "stale";
    EXPECT_EQ(LoadPresetNames(path, error), (std::vector<std::string>{"low", "high", "low"}));
    EXPECT_EQ(error, "");
}

TEST_F(PresetTest, NamesReportReadAndShapeErrors) {
    struct Case {
        std::string text;
        std::string error;  // "<path>" stands for the file's path
    };
    // Valid JSON of the wrong shape gives an error naming the file, whether "presets" is not an
    // array or the root is not an object. A syntax error gives only its offset: the third text is
    // 13 characters long, so input ends at offset 13.
    const Case cases[] = {
        {R"({"presets": {"name": "x"}})", "no \"presets\" array in <path>"},
        {R"([{"name": "x"}])", "no \"presets\" array in <path>"},
        {R"({"presets": [)", "unexpected end of input at offset 13"},
    };
    for (const auto& c : cases) {
        std::string path = Presets(c.text);
        std::string expected = c.error;
        // The path is known only once the file is written, so it is filled in here. The 6 is the
        // length of "<path>"; texts without it stay as they are.
        if (auto at = expected.find("<path>"); at != std::string::npos)
            expected.replace(at, 6, path);
        std::string error;
        EXPECT_TRUE(LoadPresetNames(path, error).empty()) << c.text;
        EXPECT_EQ(error, expected) << c.text;
    }
    std::string missing = (dir_.path() / "none.json").string();
    std::string error;
    EXPECT_TRUE(LoadPresetNames(missing, error).empty());
    EXPECT_EQ(error, "cannot open " + missing);
}

TEST_F(PresetTest, ApplyTakesFixedDefaultsForMissingKeys) {
    std::string path = Presets(R"({"presets": [
        {"name": "far", "renderDistance": 128},
        {"name": "full", "shadowsEnabled": false, "shadowResolution": 5000, "renderDistance": 2},
        {"name": "far", "renderDistance": 999}]})");
    struct Case {
        std::string name;
        GraphicsSettings expected;
    };
    // "far" leaves out both shadow keys and gets true and 2048. In "full" the values are corrected
    // as in the settings file: 5000 snaps to 4096 and a distance of 2 rises to 32.
    const Case cases[] = {
        {"far", {true, 2048, 128.0f}},  // the first of two same-named presets
        {"full", {false, 4096, 32.0f}},
    };
    for (const auto& c : cases) {
        // These starting values differ from each expected result, so anything carried over from
        // the caller's graphics instead of the fixed defaults would show.
        GraphicsSettings g{false, 512, 1000.0f};
        std::string error = "stale";
        ASSERT_TRUE(ApplyPreset(path, c.name, g, error)) << c.name << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(g.shadowsEnabled, c.expected.shadowsEnabled) << c.name;
        EXPECT_EQ(g.shadowResolution, c.expected.shadowResolution) << c.name;
        EXPECT_EQ(g.renderDistance, c.expected.renderDistance) << c.name;
    }
}

TEST_F(PresetTest, ApplyFailureLeavesGraphicsUnchanged) {
    std::string path = Presets(R"({"presets": [{"name": "high"}]})");
    std::string broken = dir_.Write("broken.json", "{");
    struct Case {
        std::string path;
        std::string name;
        std::string error;
    };
    // Names are case-sensitive, and an empty name is looked up like any other rather than
    // selecting a default. In the broken file the brace is at offset 0, so the missing key is
    // reported at 1.
    const Case cases[] = {
        {path, "High", "no preset named \"High\" in " + path},
        {path, "", "no preset named \"\" in " + path},
        {broken, "high", "expected object key at offset 1"},
    };
    for (const auto& c : cases) {
        // None of these equals a default, so a failed call that reset the graphics would be
        // noticed as well as one that half applied a preset.
        GraphicsSettings g{false, 512, 33.0f};
        std::string error;
        EXPECT_FALSE(ApplyPreset(c.path, c.name, g, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(g.shadowsEnabled);
        EXPECT_EQ(g.shadowResolution, 512);
        EXPECT_EQ(g.renderDistance, 33.0f);
    }
}

TEST(PresetFindTest, MatchesNameBytesExactly) {
    JsonParseResult r = ParseJson(R"({"presets": [{"name": 1}, {"name": "a"}, {"name": "a "}]})");
    ASSERT_TRUE(r.ok);
    const JsonValue* a = FindPreset(r.value, "a");
    ASSERT_NE(a, nullptr);
    // The result points into the parsed document, so it is valid only while r is alive and
    // unchanged. Index 1 is right because the entry before it has a number as its name and cannot
    // match.
    EXPECT_EQ(a, &r.value.members.at("presets").elements[1]);
    EXPECT_EQ(FindPreset(r.value, "A"), nullptr);
    EXPECT_EQ(FindPreset(JsonValue(), "a"), nullptr);
}

TEST(PresetFileTest, ShippedPresetsHoldTheDefaultHigh) {
    // Tests run from the source folder, where the data files live.
    std::string error;
    // The path is relative, so the result depends on the working directory. The exact list means
    // that adding, renaming or reordering a preset requires a change here.
    std::vector<std::string> names = LoadPresetNames("UI/graphics_presets.json", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(names, (std::vector<std::string>{"low", "medium", "high", "ultra"}));
    GraphicsSettings g;
    // Uses the name a new AppSettings starts with. This ties the data file to the program: the
    // preset of that name must hold the same graphics values as the built-in defaults.
    ASSERT_TRUE(ApplyPreset("UI/graphics_presets.json", AppSettings{}.graphicsPreset, g, error))
        << error;
    EXPECT_TRUE(g.shadowsEnabled);
    EXPECT_EQ(g.shadowResolution, 2048);
    EXPECT_EQ(g.renderDistance, 384.0f);
}

}  // namespace
}  // namespace kt::settings
