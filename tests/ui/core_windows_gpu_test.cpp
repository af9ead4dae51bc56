// The script, edit, settings and About windows drawn by the real interface back end on the
// virtual screen, each checked by the colours of the pixels a person would look at.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rml/form_controls.h"
#include "tests/support/rml_clicks.h"
#include "tests/ui/ui_device.h"
#include "ui/about_floater.h"
#include "ui/edit_floater.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_editor_floater.h"
#include "ui/script_permission_floater.h"
#include "ui/settings_floater.h"

namespace kt::ui {
namespace {

using testing::Near;
using testing::Rgb;

// The window documents and the shared style sheet, which the device fixture shows in the
// scratch folder it runs in.
class CoreWindowsDevice : public testing::UiDevice {
protected:
    // The centre of an element in screen pixels.
    static void Centre(Rml::Element* e, uint32_t& x, uint32_t& y) {
        // The position and size are layout floats, and the cast drops the fraction, so a centre at
        // 130.5 becomes pixel 130. The element must lie at non-negative coordinates, because the
        // result is unsigned.
        x = static_cast<uint32_t>(e->GetAbsoluteLeft() + e->GetOffsetWidth() / 2);
        y = static_cast<uint32_t>(e->GetAbsoluteTop() + e->GetOffsetHeight() / 2);
    }
    // Whether some pixel inside the element's box is within `tolerance` of `colour`.
    bool AnyPixelIn(Rml::Element* e, const Rgb& colour, int tolerance) const {
        // The scan covers a half-open box, so x1 and y1 themselves are not read. An element
        // without width or height gives no pixels and the answer false, which means an
        // EXPECT_FALSE on this method says something only when the element is known to have a
        // size. Each test that reads pixels calls FrameAndWait first, so that there is a drawn
        // frame to look at.
        const int x0 = static_cast<int>(e->GetAbsoluteLeft());
        const int y0 = static_cast<int>(e->GetAbsoluteTop());
        const int x1 = x0 + static_cast<int>(e->GetOffsetWidth());
        const int y1 = y0 + static_cast<int>(e->GetOffsetHeight());
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (Near(At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), colour, tolerance))
                    return true;
        return false;
    }
};

// These repeat colours that the style sheet gives to the windows. A change of theme there has to
// be carried over here, or the pixel checks fail although the windows work.
constexpr Rgb kPanel = {0x1e, 0x24, 0x30};
constexpr Rgb kButton = {0x34, 0x40, 0x5a};
constexpr Rgb kCautionHeader = {0x3a, 0x33, 0x22};
constexpr Rgb kKeyword = {0xc5, 0x86, 0xc0};
constexpr Rgb kActive = {0x24, 0x32, 0x4a};
constexpr Rgb kAccent = {0x4d, 0xa3, 0xff};
constexpr Rgb kTextBox = {0x18, 0x1d, 0x27};
constexpr Rgb kField = {0x15, 0x1a, 0x23};

TEST_F(CoreWindowsDevice, TwelveButtonDialog) {
    ASSERT_TRUE(ready);
    ScriptDialogFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    msg::ScriptDialogMsg dialog;
    dialog.firstName = "Ada";
    dialog.lastName = "Lovelace";
    dialog.objectName = "Colour <Picker>";
    dialog.message = "Choose a colour for the lamp & the shade.";
    // Twelve labels fill every cell from sd-btn-0 to sd-btn-11. The last two are the hard ones:
    // index 10 is too wide for its cell, and index 11 is made of markup characters that have to be
    // shown as plain text.
    for (const char* label : {"Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White", "Black",
                              "Orange", "Purple", "A label far too long to fit", "<b>&"})
        dialog.buttons.push_back(label);
    floater.Show(dialog, [](int, const std::string&) {});
    // Element positions come from the layout, so the update has to run after Show and before
    // Centre asks where a button is.
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    uint32_t x = 0, y = 0;
    Centre(doc->GetElementById("sd-btn-9"), x, y);
    // The label is centred, so the sample is taken 20 pixels left of the middle, to meet the
    // button's background and not a glyph.
    FrameAndWait(x - 20, y, kButton, 6);
    SaveScreenshot("script_dialog");
    // The top row holds buttons 9 to 11, above button 0.
    Rml::Element* top = doc->GetElementById("sd-btn-9");
    Rml::Element* bottom = doc->GetElementById("sd-btn-0");
    EXPECT_LT(top->GetAbsoluteTop(), bottom->GetAbsoluteTop());
    uint32_t bx = 0, by = 0;
    Centre(bottom, bx, by);
    // A single point may still fall on the edge of a glyph, so any background-coloured pixel in
    // the button's box is accepted as well.
    EXPECT_TRUE(Near(At(bx - 20, by), kButton, 6) || AnyPixelIn(bottom, kButton, 6));
    // The long label stays inside its cell: the next cell's button starts after it.
    Rml::Element* longButton = doc->GetElementById("sd-btn-10");
    Rml::Element* next = doc->GetElementById("sd-btn-11");
    // Equality is allowed: the two cells may touch, but the long one may not reach into its
    // neighbour.
    EXPECT_LE(longButton->GetAbsoluteLeft() + longButton->GetOffsetWidth(),
              next->GetAbsoluteLeft());
    EXPECT_TRUE(
        Near(At(static_cast<uint32_t>(doc->GetElementById("floater-window")->GetAbsoluteLeft() + 4),
                static_cast<uint32_t>(doc->GetElementById("dialog-object-name")->GetAbsoluteTop())),
             kPanel, 6));
}

TEST_F(CoreWindowsDevice, CautionRequest) {
    ASSERT_TRUE(ready);
    ScriptPermissionFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    floater.Show("Tip Jar", "Ada Lovelace", 0x2 | 0x10 | 0x40000, [](bool) {});
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    Rml::Element* header = doc->GetElementById("floater-header");
    // The sample lies 60 pixels in from the header's right end and 4 below its top, in a stretch
    // of bare background. With a tolerance of 6, a glyph or icon at that point would fail the
    // wait.
    const uint32_t hx =
        static_cast<uint32_t>(header->GetAbsoluteLeft() + header->GetOffsetWidth() - 60);
    const uint32_t hy = static_cast<uint32_t>(header->GetAbsoluteTop() + 4);
    FrameAndWait(hx, hy, kCautionHeader, 6);
    SaveScreenshot("script_permission");
    Rml::Element* caution = doc->GetElementById("permission-list")->GetChild(0);
    // The caution colour is looked for over the whole row with a wide tolerance of 40, because
    // smoothed glyph edges blend with the background and few pixels carry the pure colour.
    EXPECT_TRUE(AnyPixelIn(caution, {0xd2, 0x99, 0x22}, 40));
}

TEST_F(CoreWindowsDevice, EditorColoursAKeyword) {
    ASSERT_TRUE(ready);
    ScriptEditorFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    ScriptSyntax syntax;
    // Indexing is enough to insert a word with an empty description. The tables hold just the
    // words that the script below uses, so the colouring does not depend on a syntax file.
    syntax.controls["default"];
    syntax.controls["if"];
    syntax.types["integer"];
    syntax.events["state_entry"];
    syntax.functions["llSay"];
    syntax.constants["PUBLIC_CHANNEL"];
    floater.SetSyntax(syntax);
    const Uuid item = Uuid::FromString("aaaaaaaa-0000-4000-8000-000000000001");
    floater.Open(item, "Greeter", Uuid(), false);
    // The id is the one given to Open, which ties the text to the script on display. The string
    // literal in the script holds angle brackets and an ampersand, which the highlighted copy must
    // carry as text and not as markup.
    floater.OnScriptLoaded(item,
                           "// says hello\ndefault\n{\n    state_entry()\n    {\n"
                           "        integer n = 3;\n        if (n > 2) llSay(PUBLIC_CHANNEL, "
                           "\"Hello, <world> & all\");\n    }\n}\n");
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    Rml::ElementList keywords;
    doc->GetElementById("script-highlight")->GetElementsByClassName(keywords, "tok-keyword");
    // This has to be fatal, because the next line reads the first entry of the list.
    ASSERT_FALSE(keywords.empty());
    Rml::Element* word = keywords[0];
    uint32_t x = 0, y = 0;
    Centre(word, x, y);
    // Black with a tolerance of 255 matches any colour, so this call only gets a frame drawn. No
    // particular point of the word is known to lie on a glyph, and the colour is therefore
    // searched for in the whole box afterwards.
    FrameAndWait(x, y, {0, 0, 0}, 255);
    SaveScreenshot("script_editor");
    EXPECT_TRUE(AnyPixelIn(word, kKeyword, 30)) << "no pixel of the keyword's colour";
    // The text area's own glyphs are transparent: the plain text colour never covers the word.
    EXPECT_FALSE(AnyPixelIn(word, {0xe8, 0xec, 0xf2}, 20));
}

TEST_F(CoreWindowsDevice, EditObject) {
    ASSERT_TRUE(ready);
    EditFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    const Uuid object = Uuid::FromString("0a0b0c0d-0000-4000-8000-00000000000e");
    floater.OpenForObject(1234, object);
    msg::ObjectPropertiesMsg p;
    p.objectId = object;
    p.name = "Garden <Bench>";
    p.description = "Sit & rest";
    // These two bits stand for modify and copy. The properties carry the same object id as
    // OpenForObject, since the floater ignores those of another object.
    p.ownerMask = 0x4000 | 0x8000;
    floater.SetObjectProperties(p);
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    uint32_t x = 0, y = 0;
    Centre(doc->GetElementById("btn-mode-move"), x, y);
    // A newly opened floater starts in move mode, so the Move button has the active colour. The
    // offset of 30 pixels keeps the sample away from the centred label.
    FrameAndWait(x - 30, y, kActive, 6);
    SaveScreenshot("edit_object");
    Rml::Element* rotate = doc->GetElementById("btn-mode-rotate");
    uint32_t rx = 0, ry = 0;
    Centre(rotate, rx, ry);
    // Rotate is read from the same frame and must have the ordinary button colour, which shows
    // that the highlight marks the current mode and not both buttons.
    EXPECT_TRUE(Near(At(rx - 30, ry), kButton, 6));
}

TEST_F(CoreWindowsDevice, Settings) {
    ASSERT_TRUE(ready);
    SettingsFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    settings::AppSettings s;
    // Half volume puts the thumb at the slider's centre, exactly where the accent is sampled
    // below. Another value would need another sample point.
    s.masterVolume = 0.5f;
    floater.SetSettings(s);
    floater.SetAudioDevices({"Speakers & Headphones"}, {"USB Microphone"});
    floater.Show();
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    Rml::Element* slider = doc->GetElementById("slider-master-volume");
    uint32_t x = 0, y = 0;
    Centre(slider, x, y);
    FrameAndWait(x, y, kAccent, 30);
    SaveScreenshot("settings");
    // The thumb of a half volume sits in the middle: the right end of the track is not accent.
    EXPECT_FALSE(
        Near(At(static_cast<uint32_t>(slider->GetAbsoluteLeft() + slider->GetOffsetWidth() - 2), y),
             kAccent, 30));
}

// The open Quality list hides the rows below it: where the ticked "Vertical sync" box lies,
// the list's own background shows, and no accent of the box comes through.
TEST_F(CoreWindowsDevice, TheOpenQualityListHidesTheRowsBelow) {
    ASSERT_TRUE(ready);
    SettingsFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    floater.Show();
    ui.Update();
    Rml::ElementDocument* doc = floater.GetDocument();
    Rml::Element* quality = doc->GetElementById("dropdown-graphics-quality");
    Rml::Element* vsync = doc->GetElementById("checkbox-vsync");
    ASSERT_NE(quality, nullptr);
    ASSERT_NE(vsync, nullptr);
    uint32_t x = 0, y = 0;
    // This point is sampled twice: first for the accent of the ticked box, then for the list's
    // background. It stays fixed while the list opens, so the change of colour can only come from
    // what is drawn over it.
    Centre(vsync, x, y);
    FrameAndWait(x, y, kAccent, 40);  // ticked: the accent shows before the list opens
    uint32_t qx = 0, qy = 0;
    Centre(quality, qx, qy);
    // The button calls carry no position. The interface sends the press to whatever the last mouse
    // move was over, so the move has to come first.
    ui.ProcessMouseMove(static_cast<int>(qx), static_cast<int>(qy), 0);
    ui.ProcessMouseButtonDown(0, 0);
    ui.ProcessMouseButtonUp(0, 0);
    ui.Update();
    // The cast is unchecked and relies on the element being a select. The assertion also stops the
    // test if the click missed and no list opened.
    ASSERT_TRUE(static_cast<Rml::ElementFormControlSelect*>(quality)->IsOpen());
    // The bottom of the list is estimated as four text lines below the closed control. With a top
    // of 100, a height of 24 and a line height of 18 that gives 100 + 24 + 72 = 196, and the tick
    // box must end above it.
    const float listBottom = quality->GetAbsoluteTop() + quality->GetOffsetHeight() +
                             4.0f * quality->GetComputedValues().line_height;
    ASSERT_GT(listBottom, vsync->GetAbsoluteTop() + vsync->GetOffsetHeight())
        << "the list does not reach the box; the check below would prove nothing";
    FrameAndWait(x, y, kField, 12);
    SaveScreenshot("settings_quality_open");
    EXPECT_FALSE(AnyPixelIn(vsync, kAccent, 40)) << "the ticked box shows through the list";
}

TEST_F(CoreWindowsDevice, AboutShowsTheSoftwareDriverAndCopiesItsText) {
    ASSERT_TRUE(ready);
    AboutFloater floater;
    ASSERT_TRUE(floater.Load(ui.GetContext()));
    AboutInfo info;
    info.gridName = "http://127.0.0.1:9000/";
    info.loginName = "Ada Lovelace";
    info.regionName = "Sandbox <b>";
    info.regionX = 1000;
    info.regionY = 1000;
    info.localX = 128.0f;
    info.localY = 64.5f;
    info.localZ = 22.0f;
    floater.SetInfo(info);
    floater.SetPhysicalDevice(ctx.physicalDevice);
    floater.Show();
    ui.Update();
    const std::string text = floater.BuildText();
    // The vendor number is read from the Vulkan device handed over above, so this line holds only
    // when the tests run on the software driver; a real graphics card reports another number.
    EXPECT_NE(text.find("Graphics Card Vendor: 0x10005\n"), std::string::npos) << text;
    Rml::ElementDocument* doc = floater.GetDocument();
    // The region name contains a tag, so the two texts agree only if the window shows it
    // literally.
    EXPECT_EQ(doc->GetElementById("about-text")->GetInnerText(), text);
    Rml::Element* box = doc->GetElementById("about-text");
    FrameAndWait(static_cast<uint32_t>(box->GetAbsoluteLeft() + box->GetOffsetWidth() - 20),
                 static_cast<uint32_t>(box->GetAbsoluteTop() + box->GetOffsetHeight() - 10),
                 kTextBox, 6);
    SaveScreenshot("about");

    ASSERT_TRUE(kt::test::ClickElement(ui.GetContext(), doc->GetElementById("about-copy")));
    // SDL returns an allocated string that the caller must release with SDL_free. The comparison
    // is a non-fatal EXPECT, so the release is reached even when the texts differ.
    char* clip = SDL_GetClipboardText();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::string(clip), text);
    SDL_free(clip);
}

}  // namespace
}  // namespace kt::ui
