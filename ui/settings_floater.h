#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "ui/floater.h"

namespace kt::ui {

// A slider's text as a volume: the decimal number at the start of the text (leading blanks
// skipped, trailing characters ignored, independent of the locale) divided by 100 and clamped to
// 0..1. -1 when no number starts the text, or it is not a finite float.
float ParseVolumePercent(const std::string& text);

// A stored volume as the slider's whole percentage: clamped to 0..1 (NaN as 0), times 100,
// rounded half up.
int VolumePercent(float volume);

// The preferences window. It keeps its own copy of the settings, shows it in ten controls, and
// after each change the user makes reports the settings before and after through
// `onSettingsChanged`; it applies and saves nothing itself. Values written by code (SetSettings,
// SetAudioDevices) are never reported. Main thread only.
class SettingsFloater : public Floater {
public:
    SettingsFloater();
    ~SettingsFloater() override;

    void SetSettings(const settings::AppSettings& settings);
    // Fills both device lists: "Default" (the system's device, empty value) first, then the names.
    void SetAudioDevices(const std::vector<std::string>& outputs,
                         const std::vector<std::string>& inputs);

    void OnLoaded() override;

    // The presets file; tests point it elsewhere before loading.
    void SetPresetsPath(const std::string& path) { presetsPath = path; }
    const settings::AppSettings& GetSettings() const { return settings; }

    std::function<void(const settings::AppSettings& previous, const settings::AppSettings& current)>
        onSettingsChanged;

private:
    class ControlListener : public Rml::EventListener {
    public:
        explicit ControlListener(SettingsFloater* owner) : owner_(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        SettingsFloater* owner_;
    };

    void ApplyControl(Rml::Element* element);
    void SyncControls();
    void FillPresetList();

    settings::AppSettings settings;
    std::string presetsPath = "UI/graphics_presets.json";
    bool syncing = false;
    ControlListener controlListener{this};
};

}  // namespace kt::ui
