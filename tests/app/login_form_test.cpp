// The login document as the viewer loads it ("UI/login.rml"), driven through the form helpers
// and listeners the login screen attaches.

#include "app/login_form.h"

#include <gtest/gtest.h>

#include "rml/element_document.h"
#include "rml/form_controls.h"
#include "rml/input.h"
#include "tests/rml/rml_fixture.h"

namespace kt::app {
namespace {

// Each test starts from a freshly loaded and shown document, reached through `doc`. The helpers
// read and write it by element id, so the tests state their expectations in terms of what a user
// would see in the form.
class LoginFormTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        // Fonts come before the document: RmlUi logs a warning when it lays out text without a
        // font face, and one test below accepts no warnings.
        LoadFonts();
        doc = context->LoadDocument("UI/login.rml");
        ASSERT_NE(doc, nullptr);
        doc->Show();
        // Styles and layout are worked out in this update, so a test can read offsets straight
        // away.
        context->Update();
    }
    // An unknown id and an element that is no form control both end as a null cast and give
    // "missing", so a comparison fails with a readable text instead of crashing.
    std::string Value(const char* id) {
        auto* c = dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById(id));
        return c ? c->GetValue() : "missing";
    }
    void Type(const char* id, const std::string& text) {
        SetFormControlValue(doc->GetElementById(id), text);
    }
    // The box keeps its state as the mere presence of the `checked` attribute, so the attribute's
    // value does not matter here.
    bool Checked() { return doc->GetElementById("remember-password")->HasAttribute("checked"); }
    // The update comes first because style changes reach the computed values only then. Only the
    // element's own `display` is read, and that is not inherited: a child of a hidden parent still
    // counts as shown. An unknown id counts as hidden.
    bool Shown(const char* id) {
        context->Update();
        Rml::Element* e = doc->GetElementById(id);
        return e && e->GetComputedValues().display != Rml::Display::None;
    }
    // Owned by the context that loaded it, so no test deletes it. It outlives the listeners that
    // test bodies create as locals.
    Rml::ElementDocument* doc = nullptr;
};

// On the 1280x720 window every control of the form sits inside the login bar (a row that
// wrapped below the bar was cut off by the window's edge).
TEST_F(LoginFormTest, EveryControlFitsInsideTheLoginBar) {
    Rml::Element* bar = doc->GetElementById("login-bar");
    ASSERT_NE(bar, nullptr);
    const float top = bar->GetAbsoluteTop();
    const float bottom = top + bar->GetOffsetHeight();
    EXPECT_LE(bottom, 720.0f);
    for (const char* id :
         {"first-name", "last-name", "password", "location", "remember-row", "login-button"}) {
        Rml::Element* e = doc->GetElementById(id);
        // Stops at a missing id, since the lines below dereference the element.
        ASSERT_NE(e, nullptr) << id;
        EXPECT_GE(e->GetAbsoluteTop(), top) << id;
        EXPECT_LE(e->GetAbsoluteTop() + e->GetOffsetHeight(), bottom) << id;
        // The right edge is held against the window's width, while the vertical edges are held
        // against the bar itself.
        EXPECT_LE(e->GetAbsoluteLeft() + e->GetOffsetWidth(), 1280.0f) << id;
    }
}

TEST_F(LoginFormTest, DocumentLoadsWithoutComplaintAndHasEveryId) {
    // Covers what was logged while SetUp loaded and laid out the document. Messages of other
    // levels are let through.
    for (const auto& [type, message] : system.messages) {
        EXPECT_NE(type, Rml::Log::LT_WARNING) << message;
        EXPECT_NE(type, Rml::Log::LT_ERROR) << message;
    }
    for (const char* id : {"first-name", "last-name", "password", "location", "remember-password",
                           "remember-row", "login-button", "login-modal-overlay", "login-modal-msg",
                           "login-modal-btn", "login-progress-wrap", "login-progress-status",
                           "login-progress-bar", "fields", "action", "cef-splash-image"}) {
        EXPECT_NE(doc->GetElementById(id), nullptr) << id;
    }
    EXPECT_TRUE(Shown("fields"));
    EXPECT_FALSE(Shown("login-modal-overlay"));
    EXPECT_FALSE(Shown("login-progress-wrap"));
    // The remember box is no input: a click on it must not toggle it by itself as well.
    EXPECT_EQ(dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById("remember-password")),
              nullptr);
}

TEST_F(LoginFormTest, FormFillTakesTheStartAccount) {
    // In the rows with two accounts the wanted one is second, so taking the first entry regardless
    // would fail. "jane doe" and "jane_doe" must both find it, while "nobody" falls back to anne.
    const struct {
        const char* what;
        SavedLogins logins;
        const char* first;
        const char* last;
        const char* password;
        bool checked;
    } cases[] = {
        {"empty list keeps defaults", {}, "", "", "", false},
        {"last account with a blank",
         {"jane doe", {{"anne", "x", "pa", true, ""}, {"jane", "doe", "pj", true, ""}}},
         "jane",
         "doe",
         "pj",
         true},
        {"last account with an underscore",
         {"jane_doe", {{"anne", "x", "pa", true, ""}, {"jane", "doe", "pj", true, ""}}},
         "jane",
         "doe",
         "pj",
         true},
        {"unknown last account takes the first",
         {"nobody", {{"anne", "x", "pa", true, ""}, {"jane", "doe", "pj", true, ""}}},
         "anne",
         "x",
         "pa",
         true},
        {"not remembered leaves the password",
         {"", {{"anne", "x", "plain", false, ""}}},
         "anne",
         "x",
         "",
         false},
    };
    for (const auto& c : cases) {
        // The rows share one document, so each begins from blank fields and a clear box. Without
        // this the last row would still hold "pa" from the row before, because an account that is
        // not remembered leaves the password field alone.
        Type("first-name", "");
        Type("last-name", "");
        Type("password", "");
        ToggleCheckbox(doc->GetElementById("remember-password"), false);
        FillLoginForm(doc, c.logins);
        EXPECT_EQ(Value("first-name"), c.first) << c.what;
        EXPECT_EQ(Value("last-name"), c.last) << c.what;
        EXPECT_EQ(Value("password"), c.password) << c.what;
        EXPECT_EQ(Checked(), c.checked) << c.what;
    }
}

TEST_F(LoginFormTest, NameChangePicksTheMatchingAccount) {
    // Two entries share the name jane doe; the first one wins, so "pj" is expected and never
    // "second". The listener gets a pointer to this object, which therefore has to live as long as
    // the listener is attached.
    SavedLogins logins{"",
                       {{"jane", "doe", "pj", true, ""},
                        {"jane", "doe", "second", true, ""},
                        {"bob", "b", "pb", false, ""},
                        {"eve", "e", "", true, ""}}};
    NameChangeListener listener(doc, &logins);
    doc->GetElementById("first-name")->AddEventListener("change", &listener);
    doc->GetElementById("last-name")->AddEventListener("change", &listener);
    // bob matches but is not remembered: the typed password stays and the box is cleared. eve is
    // remembered with an empty password, which must not wipe the typed one. "Jane" differs from
    // "jane" in case only and matches nothing, so both field and box stay.
    const struct {
        const char* first;
        const char* last;
        const char* password;  // field before: "typed"
        bool checked;          // box before: checked
    } cases[] = {
        {"jane", "doe", "pj", true},    {"bob", "b", "typed", false},   {"eve", "e", "typed", true},
        {"Jane", "doe", "typed", true}, {"nobody", "x", "typed", true},
    };
    for (const auto& c : cases) {
        // Password and box get their starting values before the names change, since a name change
        // is what may overwrite them. The names are set one after the other, and no half-changed
        // pair such as "bob doe" is in the list.
        Type("password", "typed");
        ToggleCheckbox(doc->GetElementById("remember-password"), true);
        Type("first-name", c.first);
        Type("last-name", c.last);
        // Sent explicitly so the listener surely runs once with both names in place.
        doc->GetElementById("last-name")->DispatchEvent("change", {});
        EXPECT_EQ(Value("password"), c.password) << c.first;
        EXPECT_EQ(Checked(), c.checked) << c.first;
    }
    // The listener is a local, and the document lives on until the fixture is torn down, so it has
    // to be detached before this function returns.
    doc->GetElementById("first-name")->RemoveEventListener("change", &listener);
    doc->GetElementById("last-name")->RemoveEventListener("change", &listener);
}

TEST_F(LoginFormTest, RememberRowTogglesTheBox) {
    RememberClickListener listener(doc);
    Rml::Element* row = doc->GetElementById("remember-row");
    row->AddEventListener("click", &listener);
    Rml::Element* box = doc->GetElementById("remember-password");
    EXPECT_FALSE(Checked());
    // A click on the box itself bubbles to the row: one toggle per click either way.
    for (Rml::Element* target : {row, box, row}) {
        const bool before = Checked();
        target->DispatchEvent("click", {});
        EXPECT_NE(Checked(), before);
        // The `on` class has to follow the attribute, or the drawn box and the stored state would
        // disagree.
        EXPECT_EQ(box->IsClassSet("on"), Checked());
    }
    row->RemoveEventListener("click", &listener);
}

TEST_F(LoginFormTest, LoginNeedsAllThreeFieldsAndShowsTextAsText) {
    LoginScreenState state;
    const struct {
        const char* first;
        const char* last;
        const char* password;
        bool requested;
    } cases[] = {{"", "Resident", "pw", false},
                 {"Test", "", "pw", false},
                 {"Test", "Resident", "", false},
                 {" Test", "Resident ", "p w", true}};
    for (const auto& c : cases) {
        // State and message window are put back for each row, so a message left by the row before
        // cannot pass for this row's. The fourth row expects none after three rows that each
        // raised one.
        state = LoginScreenState{};
        HideLoginModal(doc, state);
        Type("first-name", c.first);
        Type("last-name", c.last);
        Type("password", c.password);
        OnLoginClicked(doc, state);
        EXPECT_EQ(state.loginRequested, c.requested) << c.first << c.last << c.password;
        EXPECT_EQ(state.modalShown, !c.requested);
        EXPECT_EQ(Shown("login-modal-overlay"), !c.requested);
        if (!c.requested) {
            EXPECT_EQ(doc->GetElementById("login-modal-msg")->GetInnerRML(),
                      "Please fill in your first name, last name, and password.");
        }
    }
    // Typed as it is, no trimming; the start location only when given.
    EXPECT_EQ(state.request.first, " Test");
    // `state` still holds the request of the fourth row, the only one that passed. Its location
    // field was empty, which gives the start "last".
    EXPECT_EQ(state.request.last, "Resident ");
    EXPECT_EQ(state.request.password, "p w");
    EXPECT_EQ(state.request.start, "last");
    Type("location", "Ahern/128/128/20");
    ToggleCheckbox(doc->GetElementById("remember-password"), true);
    // A second click on the same state builds the request anew: the start now carries the typed
    // location unchanged, and the remember flag follows the box.
    OnLoginClicked(doc, state);
    EXPECT_EQ(state.request.start, "Ahern/128/128/20");
    EXPECT_TRUE(state.remember);

    // Text from outside must be escaped before it becomes inner RML. Unescaped, the `<b>` would be
    // parsed into an element; the single `#text` child shows that it was not.
    ShowLoginError(doc, state, "<b>x</b> & y");
    Rml::Element* msg = doc->GetElementById("login-modal-msg");
    EXPECT_EQ(msg->GetInnerRML(), "&lt;b&gt;x&lt;/b&gt; &amp; y");
    ASSERT_EQ(msg->GetNumChildren(), 1);
    EXPECT_EQ(msg->GetChild(0)->GetTagName(), "#text");
    LoginModalBtnListener ok([&] { HideLoginModal(doc, state); });
    doc->GetElementById("login-modal-btn")->AddEventListener("click", &ok);
    doc->GetElementById("login-modal-btn")->DispatchEvent("click", {});
    EXPECT_FALSE(state.modalShown);
    EXPECT_FALSE(Shown("login-modal-overlay"));
    doc->GetElementById("login-modal-btn")->RemoveEventListener("click", &ok);
}

TEST_F(LoginFormTest, ReturnAnywhereAndTheButtonLogIn) {
    int logins = 0;
    LoginKeyListener keys([&] { ++logins; });
    LoginClickListener click([&] { ++logins; });
    doc->AddEventListener("keydown", &keys);
    doc->GetElementById("login-button")->AddEventListener("click", &click);
    // `expected` is the running total of both listeners, not a count per row. Return adds one from
    // a field and one from the overlay; the numpad's Enter and the letter A leave it at 2.
    const struct {
        const char* target;
        int key;
        int expected;
    } cases[] = {{"password", Rml::Input::KI_RETURN, 1},
                 {"login-modal-overlay", Rml::Input::KI_RETURN, 2},
                 {"first-name", Rml::Input::KI_NUMPADENTER, 2},
                 {"first-name", Rml::Input::KI_A, 2}};
    for (const auto& c : cases) {
        // The key listener sits on the document, so these events reach it by bubbling up from the
        // target.
        doc->GetElementById(c.target)->DispatchEvent("keydown",
                                                     {{"key_identifier", Rml::Variant(c.key)}});
        EXPECT_EQ(logins, c.expected) << c.target << " " << c.key;
    }
    doc->GetElementById("login-button")->DispatchEvent("click", {});
    EXPECT_EQ(logins, 3);
    doc->RemoveEventListener("keydown", &keys);
    doc->GetElementById("login-button")->RemoveEventListener("click", &click);
}

TEST_F(LoginFormTest, ProgressHidesTheFormAndSizesTheBar) {
    ShowLoginProgress(doc, "Connecting to grid & authenticating...", 35);
    EXPECT_TRUE(Shown("login-progress-wrap"));
    EXPECT_FALSE(Shown("fields"));
    EXPECT_FALSE(Shown("action"));
    EXPECT_EQ(doc->GetElementById("login-progress-status")->GetInnerRML(),
              "Connecting to grid &amp; authenticating...");
    Rml::Element* bar = doc->GetElementById("login-progress-bar");
    // The offset width includes the border, one pixel on each side. For a track of 200 pixels
    // inside it, 35 percent has to give a bar of 70, with one pixel allowed for rounding.
    const float track = bar->GetParentNode()->GetOffsetWidth() - 2.0f;  // inside its border
    EXPECT_NEAR(bar->GetOffsetWidth(), track * 0.35f, 1.0f);
    ShowLoginProgress(doc, "Login successful! Spawning...", 90);
    // The first measurement was covered by the update inside `Shown`; here nothing else would lay
    // out the new width.
    context->Update();
    EXPECT_NEAR(bar->GetOffsetWidth(), track * 0.90f, 1.0f);
    HideLoginProgress(doc);
    EXPECT_FALSE(Shown("login-progress-wrap"));
    EXPECT_TRUE(Shown("fields"));
    EXPECT_TRUE(Shown("action"));
}

TEST_F(LoginFormTest, SplashImageLayoutAndFrames) {
    // The splash gets the drawable height less 140 and never goes negative: 720 gives 580, 141
    // gives 1, and 100 gives 0 rather than -40.
    const struct {
        int drawable, splash;
    } heights[] = {{720, 580}, {141, 1}, {140, 0}, {100, 0}, {0, 0}};
    for (const auto& h : heights) EXPECT_EQ(SplashHeight(h.drawable), h.splash) << h.drawable;
    LayoutSplashImage(doc, 1280, 580);
    context->Update();
    Rml::Element* image = doc->GetElementById("cef-splash-image");
    EXPECT_FLOAT_EQ(image->GetOffsetWidth(), 1280.0f);
    EXPECT_FLOAT_EQ(image->GetOffsetHeight(), 580.0f);
    LoginScreenState state;
    int injected = 0;
    const uint8_t pixel[4] = {1, 2, 3, 255};
    // Comparing the pointer itself shows that the painted pixels are handed on without a copy in
    // between.
    auto inject = [&](const uint8_t* rgba, int w, int h) {
        EXPECT_EQ(rgba, pixel);
        EXPECT_EQ(w * h, 1);
        ++injected;
    };
    OnSplashPaint(doc, state, inject, pixel, 1, 1);
    EXPECT_EQ(image->GetAttribute<std::string>("src", ""), "inject://cef-splash?v=1");
    // The same pixels again still raise the number in the address. RmlUi keeps loaded textures by
    // source name, so a frame under an unchanged address would not be picked up.
    OnSplashPaint(doc, state, inject, pixel, 1, 1);
    EXPECT_EQ(image->GetAttribute<std::string>("src", ""), "inject://cef-splash?v=2");
    EXPECT_EQ(injected, 2);
}

TEST(LoginTextTest, FailureTextsAndSplashAddress) {
    const struct {
        const char* message;
        const char* reason;
        const char* shown;
    } cases[] = {{"Bad password", "key", "Bad password"},
                 {"", "key", "key"},
                 {"", "", "Login failed: Unable to authenticate."}};
    // The server's message goes first, then its reason, and the fixed text only when both are
    // empty.
    for (const auto& c : cases) {
        LoginResponse r;
        r.message = c.message;
        r.reason = c.reason;
        EXPECT_EQ(LoginFailureText(r), c.shown);
    }
    // Encoding works byte by byte: the two UTF-8 bytes of the accented letter become %C3%A9, and a
    // literal percent sign becomes %25. Letters, digits and the marks - . _ ~ pass unchanged, but
    // the slash does not.
    EXPECT_EQ(PercentEncode("Debian GNU/Linux 12 (bookworm) Linux 64-bit~._\xc3\xa9%"),
              "Debian%20GNU%2FLinux%2012%20%28bookworm%29%20Linux%2064-bit~._%C3%A9%25");
    // Only scheme, host and port of the login address survive; its path and its own query are
    // replaced.
    EXPECT_EQ(BuildSplashUrl("http://127.0.0.1:9000/login?x=1", "RodarEzaded", "0.1.5", "A B"),
              "http://127.0.0.1:9000/splash.php?channel=RodarEzaded&version=0.1.5"
              "&grid=ruzivevarudi&lang=en&login_content_version=2&notransparency=0&os=A%20B"
              "&skin=Kelto%20Dark");
}

}  // namespace
}  // namespace kt::app
