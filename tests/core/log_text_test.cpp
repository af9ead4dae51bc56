/*
 * Checks the helpers that turn arbitrary bytes into text for one log line. SanitizeLogText blanks
 * control bytes and caps the length, BlankControlBytes edits a string in place, and UrlForLog also
 * drops the user part of a URL. Expected results are compared byte for byte.
 */
#include "core/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kt {
namespace {

// One blank replaces one control byte, so CR LF becomes two blanks. Bytes from 0x80 up pass
// through even when they are not valid UTF-8.
TEST(LogTextTest, ControlBytesBecomeBlanks) {
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"kgurl://agent/x\n[Chat] forged", "kgurl://agent/x [Chat] forged"},
        {"a\r\nb", "a  b"},
        {"tab\there", "tab here"},
        {std::string("n\0l", 3), "n l"},
        {"\x01\x1f\x7f", "   "},
        {"\x20~", " ~"},
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"\x80\xff", "\x80\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeLogText(c.text), c.logged) << c.text;
}

// The limit is 1024 bytes, and a character straddling it is dropped whole: 1022 letters plus the
// 3-byte euro sign make 1025, so 1022 remain, while 1021 plus 3 fits exactly.
TEST(LogTextTest, CutAtLimitOnCharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        size_t keptBytes;
    } cases[] = {
        {std::string(1024, 'a'), 1024},        {std::string(1025, 'a'), 1024},
        {std::string(5000, '\n'), 1024},       {std::string(1022, 'a') + euro, 1022},
        {std::string(1021, 'a') + euro, 1024}, {std::string(1023, 'a') + euro + "z", 1023},
    };
    for (const auto& c : cases) {
        std::string out = SanitizeLogText(c.text);
        ASSERT_EQ(out.size(), c.keptBytes) << c.text.size();
        for (size_t i = 0; i < out.size(); ++i) {
            char expected = c.text[i] == '\n' ? ' ' : c.text[i];
            ASSERT_EQ(out[i], expected) << i;
        }
    }
}

TEST(LogTextTest, BlankControlBytesMayKeepTabs) {
    const std::string in = std::string("a\tb\r\nc\x7f\0d", 9);
    std::string kept = in, blanked = in;
    BlankControlBytes(kept, true);
    BlankControlBytes(blanked, false);
    EXPECT_EQ(kept, "a\tb  c  d");
    EXPECT_EQ(blanked, "a b  c  d");
}

// The user part runs to the last @ before the path or query, so a@b@host:1 leaves host:1.
TEST(LogTextTest, UrlsLoseTheirUserInformation) {
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"http://u:pw@127.0.0.1:8000/s", "http://127.0.0.1:8000/s"},
        {"https://name@host/a@b?c=d@e", "https://host/a@b?c=d@e"},
        {"http://a@b@host:1", "http://host:1"},
        {"http://host/path?x=1", "http://host/path?x=1"},
        {"http://host?q=u@v", "http://host?q=u@v"},
        {"no scheme @ all", "no scheme @ all"},
        {"http://u:p@h/\r\nforged", "http://h/  forged"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace kt
