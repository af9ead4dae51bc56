/*
 * Checks the settings window in both directions. SetSettings and SetAudioDevices fill the controls
 * silently, while a change made in a control comes back through onSettingsChanged as a pair of
 * settings, before and after, which the fixture collects in `changes`. Volumes are fractions in
 * the settings and whole percents in the sliders, and the first tests cover that conversion alone.
 * Graphics presets come from a JSON file that is read when the window loads, so tests of the
 * preset labels use a second fixture and set the path before Load.
 */
#include "ui/settings_floater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/temp_folder.h"
#include "tests/support/comma_locale.h"
#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using settings::AppSettings;
using test::TempFolder;

TEST(SettingsVolumeTest, ParseVolumePercent) {
    // The number at the start counts and the rest is ignored: "  33.5xyz" gives 33.5 / 100 =
    // 0.335, and "3,5" stops at the comma and gives 0.03. Numbers out of range are clamped, so
    // "250" gives 1 and "-5" gives 0. The result -1 lies outside 0..1 and marks text with no
    // usable number; "1e39" belongs there because it is too large for a float.
    const std::pair<const char*, float> cases[] = {
        {"50", 0.5f},   {"250", 1.0f},         {"-5", 0.0f},   {"0", 0.0f},
        {"100", 1.0f},  {"  33.5xyz", 0.335f}, {"+20", 0.2f},  {"1e1", 0.1f},
        {"3,5", 0.03f}, {".5", 0.005f},        {"nan", -1.0f}, {"NaN", -1.0f},
        {"inf", -1.0f}, {"-infinity", -1.0f},  {"abc", -1.0f}, {"", -1.0f},
        {"  ", -1.0f},  {"1e39", -1.0f},       {"+-5", -1.0f}, {"-", -1.0f},
    };
    for (const auto& [text, value] : cases)
        EXPECT_FLOAT_EQ(ParseVolumePercent(text), value) << text;
}

TEST(SettingsVolumeTest, VolumePercent) {
    // Rounds to the nearest percent, halves upwards: 0.335 is 33.5 and shows 34, 0.005 is 0.5 and
    // shows 1. Infinities clamp to the ends. NaN needs its own answer, 0, because converting NaN
    // to an int is undefined.
    const std::pair<float, int> cases[] = {
        {0.335f, 34},
        {0.334f, 33},
        {0.0f, 0},
        {1.0f, 100},
        {0.005f, 1},
        {2.0f, 100},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 100},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& [volume, percent] : cases) EXPECT_EQ(VolumePercent(volume), percent) << volume;
}

using SettingsCommaLocaleTest = kt::test::CommaLocaleTest;

TEST_F(SettingsCommaLocaleTest, VolumeTextIgnoresTheLocale) {
    EXPECT_FLOAT_EQ(ParseVolumePercent("33.5"), 0.335f);
    // Even where the locale writes decimals with a comma, the comma ends the number, so this is 33
    // percent and not 33.5.
    EXPECT_FLOAT_EQ(ParseVolumePercent("33,5"), 0.33f);
}

// Holds copies, since the callback gets references and the tests look at the values after it has
// returned.
struct Change {
    AppSettings previous;
    AppSettings current;
};

class SettingsFloaterTest : public testing::FloaterTest<SettingsFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        floater.onSettingsChanged = [this](const AppSettings& p, const AppSettings& c) {
            changes.push_back({p, c});
        };
        // The callback is set before the window is shown, so a change reported during Show would
        // be recorded too and would upset the counts in the tests.
        floater.Show();
        context->Update();
    }
    Rml::ElementFormControl* Control(const char* id) {
        // The cast gives null for a missing id and for an element that is not a form control.
        return dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById(id));
    }
    Rml::ElementFormControlSelect* Select(const char* id) {
        return dynamic_cast<Rml::ElementFormControlSelect*>(doc->GetElementById(id));
    }
    std::vector<std::string> Options(const char* id) {
        std::vector<std::string> out;
        Rml::ElementFormControlSelect* select = Select(id);
        for (int i = 0; i < select->GetNumOptions(); ++i) {
            Rml::Element* option = select->GetOption(i);
            // Label and value are joined as "High=high", so that one comparison checks both along
            // with the order. An option with an empty value ends in "=".
            out.push_back(option->GetInnerText() + "=" +
                          option->GetAttribute<std::string>("value", ""));
        }
        return out;
    }
    // Everything but the field a test changes must come through unchanged.
    static void ExpectSameApartFrom(AppSettings a, AppSettings b) {
        // Compared field by field, so that a failure names the setting that changed.
        EXPECT_EQ(a.graphicsPreset, b.graphicsPreset);
        EXPECT_EQ(a.graphics.renderDistance, b.graphics.renderDistance);
        EXPECT_EQ(a.vsync, b.vsync);
        EXPECT_EQ(a.masterVolume, b.masterVolume);
        EXPECT_EQ(a.musicVolume, b.musicVolume);
        EXPECT_EQ(a.micMuted, b.micMuted);
        EXPECT_EQ(a.voiceLocked, b.voiceLocked);
        EXPECT_EQ(a.mediaEnabled, b.mediaEnabled);
        EXPECT_EQ(a.musicEnabled, b.musicEnabled);
        EXPECT_EQ(a.debugLevel, b.debugLevel);
        EXPECT_EQ(a.audioOutputDevice, b.audioOutputDevice);
    }

    std::vector<Change> changes;
};

TEST_F(SettingsFloaterTest, PlacedAndFilledFromThePresetsFile) {
    EXPECT_EQ(floater.GetX(), 200);
    EXPECT_EQ(floater.GetWidth(), 400);
    EXPECT_EQ(floater.GetHeight(), 450);
    // The label is the preset's name with a capital first letter, while the value keeps the name
    // as the settings store it.
    EXPECT_EQ(Options("dropdown-graphics-quality"),
              (std::vector<std::string>{"Low=low", "Medium=medium", "High=high", "Ultra=ultra"}));
}

TEST_F(SettingsFloaterTest, SetSettingsShowsValuesWithoutReporting) {
    AppSettings s;
    s.masterVolume = 0.335f;
    s.musicVolume = 0.334f;
    // NaN and 7.0 are not valid volumes; the sliders must still show a percent within 0..100, here
    // 0 and 100.
    s.mediaVolume = std::numeric_limits<float>::quiet_NaN();
    s.voiceVolume = 7.0f;
    s.graphicsPreset = "low";
    s.vsync = false;
    s.micMuted = true;
    s.debugLevel = "verbose";
    floater.SetSettings(s);
    EXPECT_EQ(Control("slider-master-volume")->GetValue(), "34");
    EXPECT_EQ(Control("slider-music-volume")->GetValue(), "33");
    EXPECT_EQ(Control("slider-media-volume")->GetValue(), "0");
    EXPECT_EQ(Control("slider-voice-volume")->GetValue(), "100");
    EXPECT_EQ(Control("dropdown-graphics-quality")->GetValue(), "low");
    EXPECT_EQ(Control("dropdown-debug-level")->GetValue(), "verbose");
    EXPECT_FALSE(doc->GetElementById("checkbox-vsync")->HasAttribute("checked"));
    EXPECT_TRUE(doc->GetElementById("checkbox-mic-muted")->HasAttribute("checked"));
    // Setting a control's value from code raises a change event just as a user's change does.
    // SetSettings must hold those back, or values being loaded would be reported as edits.
    EXPECT_TRUE(changes.empty());
}

TEST_F(SettingsFloaterTest, DevicesListedAfterDefaultAndShownLiterally) {
    AppSettings s;
    // This device is in neither list below. The choice must survive, so that a device which is
    // unplugged for a while is not replaced by the default.
    s.audioOutputDevice = "Gone Device";
    s.audioInputDevice = "USB <Mic>";
    floater.SetSettings(s);
    // Called after SetSettings on purpose: rebuilding the options must keep the chosen values and
    // must not report a change.
    floater.SetAudioDevices({"Speakers & Headphones", "HDMI"}, {"USB <Mic>"});
    EXPECT_EQ(Options("dropdown-audio-output-device"),
              (std::vector<std::string>{"Default=", "Speakers & Headphones=Speakers & Headphones",
                                        "HDMI=HDMI"}));
    EXPECT_EQ(Options("dropdown-audio-input-device"),
              (std::vector<std::string>{"Default=", "USB <Mic>=USB <Mic>"}));
    EXPECT_EQ(Control("dropdown-audio-output-device")->GetValue(), "Gone Device");
    EXPECT_EQ(Control("dropdown-audio-input-device")->GetValue(), "USB <Mic>");
    EXPECT_TRUE(changes.empty());

    // Index 0 is the Default entry, so 1 is the first real device.
    Select("dropdown-audio-output-device")->SetSelection(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].previous.audioOutputDevice, "Gone Device");
    EXPECT_EQ(changes[0].current.audioOutputDevice, "Speakers & Headphones");
}

TEST_F(SettingsFloaterTest, UnTickingVsyncReportsThePair) {
    ClickAt(doc->GetElementById("checkbox-vsync"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].previous.vsync);
    EXPECT_FALSE(changes[0].current.vsync);
    AppSettings sameAsBefore = changes[0].current;
    // With the one changed field set back on the copy, the two settings must match.
    sameAsBefore.vsync = true;
    ExpectSameApartFrom(changes[0].previous, sameAsBefore);
    ClickAt(doc->GetElementById("checkbox-mic-muted"));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[1].current.micMuted);
    // The second change starts from the result of the first, so vsync is still off; starting from
    // the settings as loaded would turn it on again.
    EXPECT_FALSE(changes[1].current.vsync);
}

TEST_F(SettingsFloaterTest, SlidersStoreClampedVolumesAndIgnoreNonNumbers) {
    Rml::ElementFormControl* slider = Control("slider-music-volume");
    // Unlike SetSettings, a value set directly on the control counts as an edit and is reported.
    slider->SetValue("50");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0].current.musicVolume, 0.5f);
    EXPECT_FLOAT_EQ(changes[0].previous.musicVolume, 1.0f);
    // A pointer press at the left end of the track drags the volume to 0.
    context->Update();
    // One pixel inside the left edge and halfway down, so that the press lands on the track and
    // not beside it.
    kt::test::ClickAt(context, static_cast<int>(slider->GetAbsoluteLeft() + 1),
                      static_cast<int>(slider->GetAbsoluteTop() + slider->GetOffsetHeight() / 2));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FLOAT_EQ(changes[1].current.musicVolume, 0.0f);

    // Texts that are not numbers never reach the settings, even in a field that keeps them.
    slider->SetAttribute("type", std::string("text"));
    for (const char* text : {"nan", "abc", "inf"}) slider->SetValue(text);
    slider->SetValue("250");
    slider->SetValue("-5");
    // Two changes came before, and "250" and "-5" add one each. The three texts without a number
    // add none, so the count is 4 and not 7.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_FLOAT_EQ(changes[2].current.musicVolume, 1.0f);
    EXPECT_FLOAT_EQ(changes[3].current.musicVolume, 0.0f);
}

TEST_F(SettingsFloaterTest, PresetsFillGraphicsWithDefaultsForMissingKeys) {
    TempFolder folder;
    const std::string path = folder.Write(
        "presets.json",
        R"({"presets": [{"name": "low", "shadowsEnabled": false, "shadowResolution": 1024},
                        {"name": "far", "renderDistance": 1000}]})");
    floater.SetPresetsPath(path);
    AppSettings s;
    s.graphicsPreset = "far";
    // A value that differs from the default, so that the check below can tell a distance left over
    // from "far" from one that was filled in afresh.
    s.graphics.renderDistance = 1000.0f;
    floater.SetSettings(s);
    Select("dropdown-graphics-quality")->SetValue("low");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].current.graphicsPreset, "low");
    EXPECT_FALSE(changes[0].current.graphics.shadowsEnabled);
    EXPECT_EQ(changes[0].current.graphics.shadowResolution, 1024);
    // "low" gives no renderDistance. A preset starts from the defaults and not from the graphics
    // in use, so the result is 384 and not the 1000 of "far".
    EXPECT_FLOAT_EQ(changes[0].current.graphics.renderDistance, 384.0f);
    EXPECT_EQ(changes[0].previous.graphicsPreset, "far");

    ::testing::internal::CaptureStdout();
    // The file at the new path has no "medium", so applying it fails.
    Select("dropdown-graphics-quality")->SetValue("medium");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Settings] could not apply preset \"medium\": no preset named \"medium\" in " +
                       path + "\n");
    // A failed preset changes nothing: no report is sent, the control goes back to "low" and the
    // settings keep it, so the window never shows a preset that is not in force.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(Control("dropdown-graphics-quality")->GetValue(), "low");
    EXPECT_EQ(floater.GetSettings().graphicsPreset, "low");
}

TEST_F(SettingsFloaterTest, DebugLevelFromTheDocumentOptions) {
    Select("dropdown-debug-level")->SetValue("all");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].previous.debugLevel, "none");
    EXPECT_EQ(changes[0].current.debugLevel, "all");
}

// Starts without a window, because the quality options are built in Load and each test must give
// its presets path before that.
class SettingsPresetLabelsTest : public testing::WindowTest {};

TEST_F(SettingsPresetLabelsTest, LabelsUpperCaseAnAsciiFirstLetterAndAreText) {
    TempFolder folder;
    // The first name starts with a two-byte UTF-8 letter, the second with markup characters and
    // the third with a plain ASCII letter.
    const std::string path = folder.Write(
        "presets.json",
        "{\"presets\": [{\"name\": \"\xc3\xa9lan\"}, {\"name\": \"<b>&\"}, {\"name\": \"x\"}]}");
    auto floater = std::make_unique<SettingsFloater>();
    floater->SetPresetsPath(path);
    ASSERT_TRUE(floater->Load(context));
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(
        floater->GetDocument()->GetElementById("dropdown-graphics-quality"));
    ASSERT_EQ(select->GetNumOptions(), 3);
    // Upper-casing works on an ASCII letter alone. Changing the first byte here, 0xC3, would break
    // the two-byte character.
    EXPECT_EQ(select->GetOption(0)->GetInnerText(), "\xc3\xa9lan");
    EXPECT_EQ(select->GetOption(1)->GetInnerText(), "<b>&");
    // The value must be the exact name, since it is what the preset is looked up by.
    EXPECT_EQ(select->GetOption(1)->GetAttribute<std::string>("value", ""), "<b>&");
    EXPECT_EQ(select->GetOption(2)->GetInnerText(), "X");
    floater.reset();
}

TEST_F(SettingsPresetLabelsTest, MissingPresetsFileKeepsTheDocumentOptions) {
    auto floater = std::make_unique<SettingsFloater>();
    floater->SetPresetsPath("no/such/presets.json");
    ::testing::internal::CaptureStdout();
    // A presets file that cannot be read is logged but does not stop the window from loading.
    ASSERT_TRUE(floater->Load(context));
    const std::string log = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The reason that follows the colon is left open, as
    // its wording is not fixed here.
    EXPECT_EQ(log.rfind("[Settings] no graphics presets loaded from no/such/presets.json: ", 0), 0u)
        << log;
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(
        floater->GetDocument()->GetElementById("dropdown-graphics-quality"));
    EXPECT_EQ(select->GetNumOptions(), 4);
    floater.reset();
}

// The open Quality list lies over the rows below it: it is drawn after them, and a press on an
// option picks that option, not the field under it.
TEST_F(SettingsFloaterTest, TheOpenQualityListCoversTheRowsBelowAndTakesTheClicks) {
    Rml::ElementFormControlSelect* quality = Select("dropdown-graphics-quality");
    ASSERT_NE(quality, nullptr);
    ClickAt(quality);
    ASSERT_TRUE(quality->IsOpen());
    // Drops the draws of earlier frames, so that the search below sees this frame alone.
    render.ClearFrame();
    context->Render();
    const float left = quality->GetAbsoluteLeft();
    // The open list starts at the lower edge of the field and is one line high per option.
    const float top = quality->GetAbsoluteTop() + quality->GetOffsetHeight();
    const float line = quality->GetComputedValues().line_height;
    const float right = left + quality->GetOffsetWidth();
    const float bottom = top + line * static_cast<float>(quality->GetNumOptions());
    // The last draw that touches the list's area is the list's own.
    int lastInList = -1;
    size_t index = 0;
    for (const auto& draw : render.draws) {
        for (const Rml::Vertex& v : render.geometry.at(draw.geometry).vertices) {
            // Vertices are stored relative to their geometry, and the draw's translation moves
            // them to their place on screen.
            const Rml::Vector2f p = v.position + draw.translation;
            // The margin of one pixel leaves out shapes that merely share an edge with the list.
            if (p.x > left + 1 && p.x < right - 1 && p.y > top + 1 && p.y < bottom - 1) {
                lastInList = static_cast<int>(index);
                break;
            }
        }
        ++index;
    }
    ASSERT_GE(lastInList, 0);
    // The last option lies over the Debug level field: a press there picks the option.
    Rml::Element* debug = doc->GetElementById("dropdown-debug-level");
    // 3.5 lines down is the middle of the fourth option, "ultra". With lines of 20 pixels that is
    // 70, inside the row from 60 to 80.
    const Rml::Vector2f last(left + 10.0f, top + line * 3.5f);
    // The press proves something only if the list overlaps the next field. If the layout moves
    // them apart, this stops the test with a clear message.
    ASSERT_GE(last.y, debug->GetAbsoluteTop()) << "the list no longer reaches the next field";
    Rml::Element* hit = context->GetElementAtPoint(last);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetTagName(), "option") << hit->GetId();
    // Button events carry no position, so the pointer has to be moved first.
    context->ProcessMouseMove(static_cast<int>(last.x), static_cast<int>(last.y), 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->Update();
    EXPECT_EQ(quality->GetValue(), "ultra");
    EXPECT_FALSE(quality->IsOpen());
    EXPECT_FALSE(Select("dropdown-debug-level")->IsOpen());
}

}  // namespace
}  // namespace kt::ui
