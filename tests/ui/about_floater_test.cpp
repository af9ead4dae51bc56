/*
 * Checks the text of the About window, first as a pure function and then in the window itself.
 * BuildAboutText gets a fixed session and a fixed machine, so whole strings can be compared; the
 * window tests instead ask the running machine for its facts and look for those lines. The last
 * test follows the text into the document, where it has to stay plain text.
 */
#include "ui/about_floater.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <string>

#include "core/system_info.h"
#include "tests/support/comma_locale.h"
#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

// The region name holds markup characters on purpose: the plain text has to carry them unchanged,
// and the window test below relies on them to show that they do not become elements.
AboutInfo FullInfo() {
    AboutInfo info;
    info.gridName = "http://127.0.0.1:9000/";
    info.loginName = "Ada Lovelace";
    info.regionName = "Sandbox <b>&";
    info.regionX = 1000;
    info.regionY = 1001;
    info.localX = 10.0f;
    info.localY = 20.0f;
    info.localZ = 30.0f;
    info.simHost = "127.0.0.1";
    info.simPort = 9001;
    info.simVersion = "Region Simulator 1.2.3";
    return info;
}

AboutMachine FixedMachine() {
    AboutMachine m;
    m.processor = "Test CPU @ 3.00GHz";
    m.memory = "16384 MB";
    m.osName = "Linux 64-bit";
    m.osVersion = "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0)";
    m.graphicsLines =
        "Graphics Card Vendor: NVIDIA\nGraphics Card: GeForce\n"
        "Graphics Driver Version: 518.192.0.0\nVulkan Version: 1.3.277\n";
    m.j2cVersion = "2.5.0";
    m.httpLibrary = "libcurl 7.88.1";
    return m;
}

// This is what FixedMachine turns into, so the two have to change together. The builder adds the
// labels, the "OpenJPEG" before the bare decoder version, the blank line after the graphics lines
// and the closing UI line.
const std::string kMachinePart =
    "CPU: Test CPU @ 3.00GHz\n"
    "Memory: 16384 MB\n"
    "OS: Linux 64-bit\n"
    "OS Version: Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0)\n"
    "Graphics Card Vendor: NVIDIA\n"
    "Graphics Card: GeForce\n"
    "Graphics Driver Version: 518.192.0.0\n"
    "Vulkan Version: 1.3.277\n"
    "\n"
    "J2C Decoder Version: OpenJPEG 2.5.0\n"
    "HTTP: libcurl 7.88.1\n"
    "UI: Rml (built in)\n";

TEST(AboutTextTest, FullInfo) {
    // The position is global: the region's grid index times 256 metres plus the local offset, so x
    // is 1000 * 256 + 10 = 256010 and y is 1001 * 256 + 20 = 256276. Height is passed through as
    // it is.
    EXPECT_EQ(BuildAboutText(FullInfo(), FixedMachine()),
              "RodarEzaded 0.1.5\n"
              "The first independent viewer for KeltoGrid.\n"
              "\n"
              "Grid: http://127.0.0.1:9000/\n"
              "Logged in as: Ada Lovelace\n"
              "You are at 256010.0, 256276.0, 30.0 in Sandbox <b>& (1000, 1001)\n"
              "located at 127.0.0.1:9001\n"
              "Region Simulator 1.2.3\n"
              "\n" +
                  kMachinePart);
}

TEST(AboutTextTest, BeforeAnyInfo) {
    // With nothing known, the grid, login, position and simulator lines vanish but the blank lines
    // around them stay, hence three line breaks before the machine part.
    EXPECT_EQ(
        BuildAboutText(AboutInfo{}, FixedMachine()),
        "RodarEzaded 0.1.5\nThe first independent viewer for KeltoGrid.\n\n\n" + kMachinePart);
}

TEST(AboutTextTest, PositionBlock) {
    struct Case {
        const char* region;
        uint32_t rx, ry;
        float x, y, z;
        const char* host;
        const char* expected;
    } cases[] = {
        {"R", 1000, 1001, 10.0f, 20.0f, 30.0f, "",
         "You are at 256010.0, 256276.0, 30.0 in R (1000, 1001)\n"},
        {"R", 0, 0, 0.04f, 255.96f, -1.25f, "h",
         "You are at 0.0, 256.0, -1.2 in R (0, 0)\nlocated at h:0\n"},
        {"R", 4294967295u, 1, 255.5f, 0.0f, 4096.0f, "",
         "You are at 1099511627775.5, 256.0, 4096.0 in R (4294967295, 1)\n"},
        {"", 1000, 1001, 1.0f, 2.0f, 3.0f, "10.0.0.1", ""},
    };
    // The rows fix rounding to one decimal (0.04 to 0.0, 255.96 to 256.0, -1.25 to -1.2), the
    // largest region index, where 4294967295 * 256 + 255.5 needs more than 32 bits or a float, and
    // the empty region name, which drops the host line as well.
    for (const Case& c : cases) {
        AboutInfo info;
        info.regionName = c.region;
        info.regionX = c.rx;
        info.regionY = c.ry;
        info.localX = c.x;
        info.localY = c.y;
        info.localZ = c.z;
        info.simHost = c.host;
        EXPECT_EQ(
            BuildAboutText(info, FixedMachine()),
            std::string("RodarEzaded 0.1.5\nThe first independent viewer for KeltoGrid.\n\n") +
                c.expected + "\n" + kMachinePart)
            << c.expected;
    }
}

TEST(AboutTextTest, WithoutDevice) {
    AboutMachine m = FixedMachine();
    // Empty graphics lines stand for a missing device; one notice takes the place of the whole
    // graphics block.
    m.graphicsLines.clear();
    const std::string text = BuildAboutText(AboutInfo{}, m);
    EXPECT_NE(text.find("OS Version: Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0)\n"
                        "Graphics: device not yet initialised\n\nJ2C"),
              std::string::npos)
        << text;
}

using AboutCommaLocaleTest = kt::test::CommaLocaleTest;

TEST_F(AboutCommaLocaleTest, PositionIgnoresTheLocale) {
    AboutInfo info;
    info.regionName = "R";
    info.localX = 1.5f;
    // A comma locale would print 1,5 if the number formatting followed it.
    EXPECT_NE(BuildAboutText(info, FixedMachine()).find("You are at 1.5, 0.0, 0.0 in R (0, 0)\n"),
              std::string::npos);
}

class AboutFloaterTest : public testing::FloaterTest<AboutFloater> {};

TEST_F(AboutFloaterTest, ThisMachinesFacts) {
    const std::string text = floater.BuildText();
    // These values differ from machine to machine, so the expected lines come from the same system
    // functions. The floater has been given no device, hence the graphics notice.
    for (const std::string& line :
         {"CPU: " + GetProcessorName() + "\n", "Memory: " + GetTotalMemoryText() + "\n",
          "OS: " + GetPlatformName() + "\n", "OS Version: " + GetOsVersionString() + "\n",
          std::string("Graphics: device not yet initialised\n"),
          std::string("J2C Decoder Version: OpenJPEG ") + opj_version() + "\n",
          "HTTP: " + GetHttpLibraryText() + "\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(AboutFloaterTest, TheWindowShowsTheTextAsText) {
    EXPECT_EQ(floater.GetX(), 260);
    EXPECT_EQ(floater.GetY(), 160);
    EXPECT_EQ(floater.GetWidth(), 520);
    EXPECT_EQ(floater.GetHeight(), 420);
    floater.SetInfo(FullInfo());
    floater.Show();
    // The update brings layout and computed style up to date before they are read below.
    context->Update();
    Rml::Element* text = doc->GetElementById("about-text");
    EXPECT_EQ(text->GetInnerText(), floater.BuildText());
    // The region name's markup characters stay characters: one text node, no elements.
    ASSERT_EQ(text->GetNumChildren(), 1);
    EXPECT_TRUE(text->GetChild(0)->IsTextNode());
    // Pre-wrap keeps the line breaks of the text, which has no markup to break its lines.
    EXPECT_EQ(text->GetComputedValues().white_space, Rml::WhiteSpace::PreWrap);
}

}  // namespace
}  // namespace kt::ui
