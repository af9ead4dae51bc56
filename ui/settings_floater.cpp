/*
 * Keeps a copy of the settings and the form controls in step, in both directions. A user's change
 * reaches ApplyControl through controlListener, which edits the copy and reports it. SyncControls
 * and the two list fillers write to the controls instead, with `syncing` raised so that change
 * events caused by the code are dropped. On loading, the preset list is filled first, then the
 * listeners are attached, then the stored values are shown.
 */
#include "ui/settings_floater.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/markup_text.h"
#include "core/number_text.h"

namespace kt::ui {

namespace {

// The controls in the order they are bound.
constexpr const char* kControlIds[] = {
    "slider-master-volume", "slider-music-volume",          "slider-media-volume",
    "slider-voice-volume",  "dropdown-graphics-quality",    "checkbox-vsync",
    "checkbox-mic-muted",   "dropdown-audio-output-device", "dropdown-audio-input-device",
    "dropdown-debug-level",
};

// The result points into `s`, so the caller writes the setting through it. Null means the id is no
// volume slider and lets ApplyControl try its next case.
float* VolumeField(settings::AppSettings& s, const std::string& id) {
    if (id == "slider-master-volume") return &s.masterVolume;
    if (id == "slider-music-volume") return &s.musicVolume;
    if (id == "slider-media-volume") return &s.mediaVolume;
    if (id == "slider-voice-volume") return &s.voiceVolume;
    return nullptr;
}

std::string* TextField(settings::AppSettings& s, const std::string& id) {
    if (id == "dropdown-audio-output-device") return &s.audioOutputDevice;
    if (id == "dropdown-audio-input-device") return &s.audioInputDevice;
    if (id == "dropdown-debug-level") return &s.debugLevel;
    return nullptr;
}

// A missing element and one of another type both give null, since dynamic_cast passes null
// through. Callers need a single test.
Rml::ElementFormControl* FormControl(Rml::ElementDocument* doc, const char* id) {
    Rml::Element* e = doc->GetElementById(id);
    return dynamic_cast<Rml::ElementFormControl*>(e);
}

Rml::ElementFormControlSelect* Select(Rml::ElementDocument* doc, const char* id) {
    return dynamic_cast<Rml::ElementFormControlSelect*>(doc->GetElementById(id));
}

// The presence of the attribute is the state, not its value, which is why ApplyControl reads
// checkboxes with HasAttribute.
void SetChecked(Rml::ElementDocument* doc, const char* id, bool checked) {
    Rml::Element* e = doc->GetElementById(id);
    if (!e) return;
    if (checked)
        e->SetAttribute("checked", std::string());
    else
        e->RemoveAttribute("checked");
}

// The preset name as a label: its first byte upper-cased when it is an ASCII letter, so that a
// multi-byte first character is never cut.
std::string PresetLabel(const std::string& name) {
    std::string label = name;
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = label[0] - 'a' + 'A';
    return EscapeMarkupText(label);
}

}  // namespace

// Traced: " +50.5%" loses the blank and the plus, parses 50.5, stops at "%" and gives 0.505. "150"
// gives 1, and "-5" gives 0 rather than -1, so a negative result always means that the text was
// refused.
float ParseVolumePercent(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && IsAsciiSpace(*p)) ++p;
    // std::from_chars accepts a minus but no plus, so one plus is skipped by hand. In "+-5" it is
    // left in place and the parse fails; otherwise that text would count as -5.
    if (end - p > 1 && *p == '+' && *(p + 1) != '-') ++p;
    float value = 0.0f;
    const auto [stop, error] = std::from_chars(p, end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as numbers, hence the finite test. A number too large
    // for a float arrives here as an error.
    if (error != std::errc() || stop == p || !std::isfinite(value)) return -1.0f;
    return std::clamp(value / 100.0f, 0.0f, 1.0f);
}

int VolumePercent(float volume) {
    // NaN compares false both ways: it must not reach the integer conversion.
    const float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    // Adding a half before the cut rounds to the nearest: 0.254 becomes 25.9 and gives 25, 0.256
    // becomes 26.1 and gives 26.
    return static_cast<int>(v * 100.0f + 0.5f);
}

SettingsFloater::SettingsFloater() : Floater("settings", "UI/settings.rml") {}

SettingsFloater::~SettingsFloater() {
    // The control listener is a member: it leaves the controls before it is gone.
    if (Rml::ElementDocument* doc = GetDocument()) {
        // Uses the same ids, event name and phase flag as OnLoaded, so each registration made
        // there is matched here.
        for (const char* id : kControlIds) {
            if (Rml::Element* e = doc->GetElementById(id))
                e->RemoveEventListener("change", &controlListener, false);
        }
    }
}

void SettingsFloater::SetSettings(const settings::AppSettings& newSettings) {
    settings = newSettings;
    // Without a document this shows nothing, but the copy is kept and OnLoaded shows it later.
    SyncControls();
}

void SettingsFloater::SetAudioDevices(const std::vector<std::string>& outputs,
                                      const std::vector<std::string>& inputs) {
    Rml::ElementDocument* doc = GetDocument();
    // The names are not stored, so a call before the document is loaded has no effect on the
    // lists.
    if (!doc) return;
    // Emptying and refilling a list can raise change events. Taken for a user's choice, they would
    // overwrite the stored device.
    syncing = true;
    auto fill = [&](const char* id, const std::vector<std::string>& names,
                    const std::string& stored) {
        Rml::ElementFormControlSelect* select = Select(doc, id);
        if (!select) return;
        select->RemoveAll();
        select->Add("Default", "");
        // Device names come from the sound system and are shown as text.
        for (const std::string& name : names) select->Add(EscapeMarkupText(name), name);
        // Comes after the options are added, so that there is an entry to select. A stored device
        // that is missing from the names stays in the settings, because nothing is written back
        // while syncing.
        select->SetValue(stored);
    };
    fill("dropdown-audio-output-device", outputs, settings.audioOutputDevice);
    fill("dropdown-audio-input-device", inputs, settings.audioInputDevice);
    syncing = false;
}

void SettingsFloater::OnLoaded() {
    SetPosition(200, 200);
    SetSize(400, 450);
    // Must precede SyncControls, which selects the stored preset among these entries.
    FillPresetList();
    Rml::ElementDocument* doc = GetDocument();
    for (const char* id : kControlIds) {
        // A missing control is only logged; the others are still bound and work.
        if (Rml::Element* e = doc->GetElementById(id))
            e->AddEventListener("change", &controlListener, false);
        else
            std::printf("[Settings] control not found in settings.rml: %s\n", id);
    }
    SyncControls();
}

void SettingsFloater::FillPresetList() {
    Rml::ElementDocument* doc = GetDocument();
    Rml::ElementFormControlSelect* select =
        doc ? Select(doc, "dropdown-graphics-quality") : nullptr;
    if (!select) return;
    std::string error;
    const std::vector<std::string> names = settings::LoadPresetNames(presetsPath, error);
    // Tested before RemoveAll, so a file that cannot be read leaves the existing entries in the
    // list.
    if (names.empty()) {
        std::printf("[Settings] no graphics presets loaded from %s%s%s\n", presetsPath.c_str(),
                    error.empty() ? "" : ": ", error.c_str());
        return;
    }
    syncing = true;
    select->RemoveAll();
    // The label is changed for display while the value stays the raw name, which ApplyControl
    // later hands to ApplyPreset.
    for (const std::string& name : names) select->Add(PresetLabel(name), name);
    syncing = false;
}

void SettingsFloater::ControlListener::ProcessEvent(Rml::Event& event) {
    if (!owner_ || owner_->syncing) return;
    // The current element is the one the listener was attached to, so its id is one of kControlIds
    // even if the event began in a child.
    owner_->ApplyControl(event.GetCurrentElement());
}

void SettingsFloater::ApplyControl(Rml::Element* e) {
    if (!e) return;
    // A full copy taken before the fields are edited in place; it becomes the "before" half of the
    // report.
    const settings::AppSettings previous = settings;
    const std::string& id = e->GetId();
    if (id == "checkbox-vsync") {
        settings.vsync = e->HasAttribute("checked");
    } else if (id == "checkbox-mic-muted") {
        settings.micMuted = e->HasAttribute("checked");
    } else {
        auto* control = dynamic_cast<Rml::ElementFormControl*>(e);
        if (!control) return;
        const std::string value = control->GetValue();
        if (float* volume = VolumeField(settings, id)) {
            const float x = ParseVolumePercent(value);
            // Text that is no number changes nothing and reports nothing. Zero passes, as it is a
            // valid volume.
            if (x < 0.0f) return;
            *volume = x;
        } else if (id == "dropdown-graphics-quality") {
            // The preset is applied to a separate object, so a failure part of the way leaves the
            // current graphics settings as they were.
            settings::GraphicsSettings graphics;
            std::string error;
            if (!settings::ApplyPreset(presetsPath, value, graphics, error)) {
                std::printf("[Settings] could not apply preset \"%s\": %s\n", value.c_str(),
                            error.c_str());
                // The control already shows the refused preset; this puts it back on the stored
                // one.
                SyncControls();
                return;
            }
            settings.graphics = graphics;
            settings.graphicsPreset = value;
        } else if (std::string* text = TextField(settings, id)) {
            *text = value;
        } else {
            return;
        }
    }
    // Reached only when a setting was assigned. The values are not compared, so choosing the same
    // value again is reported too.
    if (onSettingsChanged) onSettingsChanged(previous, settings);
}

void SettingsFloater::SyncControls() {
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    // Guards precision as well as the callback: a stored 0.254 is shown as 25, and an event from
    // that write would otherwise store 0.25. The flag is a plain bool, so the passes that raise it
    // must run one after another, never nested.
    syncing = true;
    auto set = [&](const char* id, const std::string& value) {
        if (Rml::ElementFormControl* control = FormControl(doc, id)) control->SetValue(value);
    };
    set("slider-master-volume", std::to_string(VolumePercent(settings.masterVolume)));
    set("slider-music-volume", std::to_string(VolumePercent(settings.musicVolume)));
    set("slider-media-volume", std::to_string(VolumePercent(settings.mediaVolume)));
    set("slider-voice-volume", std::to_string(VolumePercent(settings.voiceVolume)));
    set("dropdown-graphics-quality", settings.graphicsPreset);
    set("dropdown-audio-output-device", settings.audioOutputDevice);
    set("dropdown-audio-input-device", settings.audioInputDevice);
    set("dropdown-debug-level", settings.debugLevel);
    SetChecked(doc, "checkbox-vsync", settings.vsync);
    SetChecked(doc, "checkbox-mic-muted", settings.micMuted);
    syncing = false;
}

}  // namespace kt::ui
