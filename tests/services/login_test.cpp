/*
 * Drives Login against a local TestGrid and checks both directions: the exact XML-RPC request that
 * goes out, and how each form of reply turns into a LoginResponse. Tests either use the grid's
 * stock accepted reply, change single members of it, or script a failure. The reply has to be set
 * before Login is called, since Login returns the finished response. A recurring rule is that bad
 * optional data falls back to a neutral value and leaves the login successful, whereas a refused
 * or unreadable reply fills in no account data.
 */
#include "services/login.h"

#include <gtest/gtest.h>

#include <string>

#include "services/hardware_id.h"
#include "grid/test_grid.h"

namespace kt {
namespace {

using test::TestGrid;

// Builds the expected XML as text and does not escape, so it suits only names and values without
// markup characters. Str, in contrast, builds a value for the reply side.
std::string Member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}

std::string S(const std::string& text) { return "<string>" + text + "</string>"; }

XmlRpcValue Str(const std::string& text) { return XmlRpcValue::MakeString(text); }

// Each test gets a grid of its own, started in SetUp, so a scripted reply ends with its test.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(grid.Start()); }

    // The password is the one thing that varies: the grid accepts "secret" for this account.
    // Fields not set here keep the defaults that RequestDefaults checks.
    LoginRequest Request(const std::string& password) const {
        LoginRequest request;
        request.loginUri = grid.LoginUri();
        request.first = "Test";
        request.last = "Resident";
        request.password = password;
        return request;
    }

    // A login against a reply value the test shapes itself.
    LoginResponse LoginWithReply(XmlRpcValue value) {
        // The new value replaces the earlier one, so a loop can call this once per row on the same
        // grid.
        grid.SetLoginReplyValue(std::move(value));
        return Login(Request("secret"));
    }

    XmlRpcValue AcceptedWith(const std::string& name, XmlRpcValue value) {
        XmlRpcValue reply = grid.AcceptedLoginReply();
        // Adds the member or overwrites it, and leaves the rest of the accepted reply as it was. A
        // test can so change one field and still have a login that succeeds.
        reply.structValue[name] = std::move(value);
        return reply;
    }

    TestGrid grid;
};

TEST_F(LoginTest, RequestDefaults) {
    // These defaults go out with a login, and the exact body in the next test repeats them, so a
    // changed default has to be changed in both places.
    LoginRequest request;
    EXPECT_EQ(request.start, "last");
    EXPECT_EQ(request.channel, "RodarEzaded");
    EXPECT_EQ(request.version, "0.1.5");
    EXPECT_EQ(request.loginUri, "");
}

TEST_F(LoginTest, RequestBodyIsExactBytes) {
    testing::internal::CaptureStdout();
    LoginResponse response = Login(Request("secret"));
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(response.success) << response.message;

    std::vector<std::string> bodies = grid.LoginBodies();
    ASSERT_EQ(bodies.size(), 1u);
    std::string options;
    // The order of the options is part of the compared bytes.
    for (const char* o : {"inventory-root", "inventory-skeleton", "inventory-lib-root",
                          "inventory-lib-owner", "inventory-libraries", "buddy-list", "groups"}) {
        options += "<value>" + S(o) + "</value>";
    }
    // The members stand in alphabetical order, which the comparison fixes along with the absence
    // of white space. Flags such as agree_to_tos travel as the string "true", not as XML-RPC
    // booleans. The two machine ids are asked from the same functions the login uses, so the test
    // holds on any computer.
    std::string expected =
        "<?xml version=\"1.0\"?><methodCall><methodName>login_to_simulator</methodName><params>"
        "<param><value><struct>" +
        Member("agree_to_tos", S("true")) + Member("channel", S("RodarEzaded")) +
        Member("first", S("Test")) + Member("id0", S(VolumeSerialId())) +
        Member("last", S("Resident")) + Member("mac", S(AdapterMacId())) +
        Member("options", "<array><data>" + options + "</data></array>") +
        Member("passwd", S("$1$5ebe2294ecd0e0f08eab7690d2a6ee69")) + Member("platform", S("win")) +
        Member("platform_version", S("10.0")) + Member("read_critical", S("true")) +
        Member("start", S("last")) + Member("version", S("0.1.5")) +
        "</struct></value></param></params></methodCall>";
    EXPECT_EQ(bodies[0], expected);
    EXPECT_EQ(grid.Server().RequestsTo("/login")[0].Header("Content-Type"), "text/xml");
    EXPECT_EQ(grid.Server().RequestsTo("/login")[0].method, "POST");

    // The digest, the password and the session id never reach the log; the plain-http warning does.
    EXPECT_EQ(log.find("5ebe2294ecd0e0f08eab7690d2a6ee69"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find(grid.Account().sessionId.ToString()), std::string::npos) << log;
    EXPECT_NE(log.find("[Login] Warning: the login URI is plain http; the password digest travels "
                       "unencrypted"),
              std::string::npos)
        << log;
}

// An empty password is not stopped on the client side: one request goes out, with a digest like
// any other, and it is the grid that refuses it.
TEST_F(LoginTest, EmptyPasswordSendsDigestOfEmptyText) {
    LoginResponse response = Login(Request(""));
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.reason, TestGrid::kRefusalReason);
    ASSERT_EQ(grid.LoginBodies().size(), 1u);
    EXPECT_NE(
        grid.LoginBodies()[0].find(Member("passwd", S("$1$d41d8cd98f00b204e9800998ecf8427e"))),
        std::string::npos);
}

// Neighbouring fields have different values where a mix-up is likely, such as region sizes 256 and
// 512 or friend rights 1 and 3, so that swapped fields show.
TEST_F(LoginTest, AcceptedLoginFillsEveryField) {
    testing::internal::CaptureStdout();
    LoginResponse r = Login(Request("secret"));
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Welcome to the test grid");
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(r.agentId, grid.Account().agentId);
    EXPECT_EQ(r.sessionId, grid.Account().sessionId);
    EXPECT_EQ(r.secureSessionId, grid.Account().secureSessionId);
    EXPECT_EQ(r.circuitCode, 987654321u);
    EXPECT_EQ(r.simIp, "127.0.0.1");
    EXPECT_EQ(r.simPort, 13005);
    EXPECT_EQ(r.seedCapability, grid.SeedCapabilityUrl());
    EXPECT_EQ(r.lookAt, glm::dvec3(0.5, -1.0, 20.0));
    EXPECT_EQ(r.regionX, 256000u);
    EXPECT_EQ(r.regionY, 256512u);
    EXPECT_EQ(r.regionSizeX, 256u);
    EXPECT_EQ(r.regionSizeY, 512u);
    // The quotation marks belong to the value: the first name is passed on just as the reply gives
    // it.
    EXPECT_EQ(r.firstName, "\"Test\"");
    EXPECT_EQ(r.lastName, "Resident");
    EXPECT_EQ(r.mapServerUrl, grid.Url("/map/"));
    EXPECT_EQ(r.inventoryRoot.ToString(), "00000000-0000-0000-0000-00000000f001");
    ASSERT_EQ(r.inventorySkeleton.size(), 2u);
    EXPECT_EQ(r.inventorySkeleton[0].name, "My Inventory");
    EXPECT_EQ(r.inventorySkeleton[0].typeDefault, 8);
    EXPECT_EQ(r.inventorySkeleton[0].version, 12);
    EXPECT_TRUE(r.inventorySkeleton[0].parentId.IsNull());
    EXPECT_EQ(r.inventorySkeleton[1].folderId.ToString(), "00000000-0000-0000-0000-00000000f002");
    EXPECT_EQ(r.inventorySkeleton[1].parentId, r.inventoryRoot);
    // 0 is a real folder type here, which is why a missing type is reported as -1 in the last
    // test.
    EXPECT_EQ(r.inventorySkeleton[1].typeDefault, 0);
    EXPECT_FALSE(r.inventorySkeleton[1].fetched);
    ASSERT_EQ(r.buddyList.size(), 1u);
    EXPECT_EQ(r.buddyList[0].buddyId.ToString(), "00000000-0000-0000-0000-0000000b0001");
    EXPECT_EQ(r.buddyList[0].rightsGiven, 1u);
    EXPECT_EQ(r.buddyList[0].rightsHas, 3u);
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].name, "Builders");
    EXPECT_EQ(r.groups[0].title, "Member");
    EXPECT_EQ(r.groups[0].insigniaId.ToString(), "00000000-0000-0000-0000-00000000a0a0");
    // This is 2 to the power of 40, so it survives only if the powers are parsed and stored in
    // more than 32 bits.
    EXPECT_EQ(r.groups[0].powers, 1099511627776u);
    EXPECT_TRUE(r.groups[0].acceptNotices);
    // The active group has to match the group list, so both ids must come through the same way.
    EXPECT_EQ(r.activeGroupId, r.groups[0].groupId);
    EXPECT_NE(log.find("[Login] Loaded 1 friends from buddy-list\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Login] Loaded 1 groups from login\n"), std::string::npos) << log;
}

TEST_F(LoginTest, FailuresGiveTheirTexts) {
    struct Case {
        const char* what;
        // Prepares the row's grid before the login. An empty script leaves the grid's normal
        // behaviour, which refuses a wrong password.
        std::function<void(TestGrid&)> script;
        std::string message;
        std::string reason;
    } cases[] = {
        {"refused", [](TestGrid&) {}, TestGrid::kRefusalMessage, TestGrid::kRefusalReason},
        {"503", [](TestGrid& g) { g.SetLoginRawReply(503, "<html>down</html>"); },
         "Login service returned HTTP 503", ""},
        {"malformed body", [](TestGrid& g) { g.SetLoginRawReply(200, "this is not XML"); },
         "Failed to parse XML-RPC response: XML: no root element found", ""},
        {"wrong root", [](TestGrid& g) { g.SetLoginRawReply(200, "<html><body>hi</body></html>"); },
         "Failed to parse XML-RPC response: root element is not <methodResponse>", ""},
        {"fault", [](TestGrid& g) { g.SetLoginFault(4, "Too many logins"); },
         "XML-RPC fault 4: Too many logins", ""},
        {"value not a struct", [](TestGrid& g) { g.SetLoginReplyValue(Str("true")); }, "", ""},
        {"login false",
         [](TestGrid& g) {
             // The reply names an agent id although it refuses the login. The checks below want a
             // null agent id all the same, so fields of a refused reply must not be copied.
             g.SetLoginReplyValue(
                 XmlRpcValue::MakeStruct({{"login", Str("false")},
                                          {"agent_id", Str("11111111-2222-3333-4444-555555555555")},
                                          {"reason", Str("presence")},
                                          {"message", Str("You are already logged in.")}}));
         },
         "You are already logged in.", "presence"},
    };
    for (const Case& c : cases) {
        // A grid of its own per row, so one row's script cannot leak into the next.
        TestGrid g;
        ASSERT_TRUE(g.Start());
        c.script(g);
        // Only the first row uses a wrong password. The comparison goes through std::string
        // because what is a char pointer, and == on two pointers would compare addresses.
        LoginRequest request = Request(c.what == std::string("refused") ? "wrong" : "secret");
        // Request has filled in the address of the fixture's grid, so it must be replaced by the
        // one scripted for this row.
        request.loginUri = g.LoginUri();
        LoginResponse r = Login(request);
        EXPECT_FALSE(r.success) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        EXPECT_TRUE(r.agentId.IsNull()) << c.what;
        EXPECT_TRUE(r.sessionId.IsNull()) << c.what;
        EXPECT_EQ(r.circuitCode, 0u) << c.what;
        EXPECT_EQ(r.seedCapability, "") << c.what;
    }
}

TEST_F(LoginTest, NoServerIsAnHttpFailure) {
    // The address is taken while the grid still runs; after Stop the login meets a port where
    // nothing answers.
    std::string uri = grid.LoginUri();
    grid.Stop();
    LoginRequest request = Request("secret");
    request.loginUri = uri;
    LoginResponse r = Login(request);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("HTTP request failed: ", 0), 0u) << r.message;
    // Only the prefix is fixed. The rest comes from the HTTP client, so the test just requires
    // that some text follows it.
    EXPECT_GT(r.message.size(), std::string("HTTP request failed: ").size());
}

// Covers the text form, in which each number has an "r" in front, and the array form. The first
// three numbers count and a fourth is ignored. Fewer than three, or a number that is malformed or
// too large for a double such as 1e999, give the zero vector as a whole and not a partly filled
// one. A lone "r" is passed over, so "[r, r1, r2, r3]" gives 1, 2, 3, whereas "r-" spoils the
// whole text.
TEST_F(LoginTest, LookAtForms) {
    XmlRpcValue threeStrings = XmlRpcValue::MakeArray({Str("1"), Str("2"), Str("3")});
    XmlRpcValue twoElements = XmlRpcValue::MakeArray({Str("1"), Str("2")});
    struct Case {
        XmlRpcValue value;
        glm::dvec3 expected;
    } cases[] = {
        {Str("[r0.5, r-1, r2e1]"), {0.5, -1.0, 20.0}},
        {Str("[r0.5,r1,r0]"), {0.5, 1.0, 0.0}},
        {Str("[r+2, r.5, r1E2, r9]"), {2.0, 0.5, 100.0}},
        {Str("[r0.5, r1]"), {0, 0, 0}},
        {Str(""), {0, 0, 0}},
        {Str("[r0.5, r-, r1, r2]"), {0, 0, 0}},
        {Str("[r1e999, r1, r2]"), {0, 0, 0}},
        {Str("[r, r1, r2, r3]"), {1.0, 2.0, 3.0}},
        {Str("[1, 2, 3]r"), {0, 0, 0}},
        {threeStrings, {1.0, 2.0, 3.0}},
        {twoElements, {0, 0, 0}},
        {XmlRpcValue{}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        LoginResponse r = LoginWithReply(AcceptedWith("look_at", c.value));
        // An unreadable look_at must not fail the login; it only leaves the direction at zero.
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.lookAt, c.expected) << c.value.AsString();
    }
}

// Text that is no id, a missing id and an explicit null id all count as null. Of five friends the
// first and the last remain, in their order, and the log says 2, the number kept and not the
// number received.
TEST_F(LoginTest, EntriesWithNullIdsAreDroppedAndNotCounted) {
    XmlRpcValue reply = grid.AcceptedLoginReply();
    auto buddy = [](const char* id) {
        return XmlRpcValue::MakeStruct({{"buddy_id", Str(id)}, {"buddy_rights_given", Str("7")}});
    };
    auto group = [](const char* id) {
        // The name repeats the id, so the name of the group that is left tells which entry it was.
        return XmlRpcValue::MakeStruct({{"group_id", Str(id)}, {"group_name", Str(id)}});
    };
    reply.structValue["buddy-list"] = XmlRpcValue::MakeArray(
        {buddy("00000000-0000-0000-0000-000000000001"), buddy("not-an-id"),
         XmlRpcValue::MakeStruct({}), buddy("00000000-0000-0000-0000-000000000000"),
         buddy("00000000-0000-0000-0000-000000000002")});
    reply.structValue["groups"] = XmlRpcValue::MakeArray(
        {group("bad"), group("00000000-0000-0000-0000-00000000000a"), Str("not a struct")});
    testing::internal::CaptureStdout();
    LoginResponse r = LoginWithReply(reply);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.buddyList.size(), 2u);
    EXPECT_EQ(r.buddyList[0].buddyId.ToString(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(r.buddyList[0].rightsGiven, 7u);
    EXPECT_EQ(r.buddyList[1].buddyId.ToString(), "00000000-0000-0000-0000-000000000002");
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].name, "00000000-0000-0000-0000-00000000000a");
    // The group entries have no such member, and a missing one reads as false.
    EXPECT_FALSE(r.groups[0].acceptNotices);
    EXPECT_NE(log.find("[Login] Loaded 2 friends from buddy-list\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Login] Loaded 1 groups from login\n"), std::string::npos) << log;
}

// The inventory root may come as a struct holding folder_id, but a bare string is not read even
// when it is a valid id. An empty active group is looked up in agent_data instead. Where no usable
// id turns up the result is the null id, and the login still succeeds.
TEST_F(LoginTest, InventoryRootAndActiveGroupForms) {
    const char* folder = "00000000-0000-0000-0000-0000000000f9";
    const char* group = "00000000-0000-0000-0000-0000000000a9";
    struct Case {
        const char* what;
        // Members to overwrite in the accepted reply; those not named keep the grid's values.
        std::map<std::string, XmlRpcValue> changes;
        std::string root;
        std::string activeGroup;
    } cases[] = {
        {"root as struct, empty active group falls back to agent_data",
         {{"inventory-root", XmlRpcValue::MakeStruct({{"folder_id", Str(folder)}})},
          {"active_group_id", Str("")},
          {"agent_data",
           XmlRpcValue::MakeArray({XmlRpcValue::MakeStruct({{"active_group_id", Str(group)}})})}},
         folder,
         group},
        {"root as empty array, no active group anywhere",
         {{"inventory-root", XmlRpcValue::MakeArray({})}, {"active_group_id", XmlRpcValue{}}},
         "00000000-0000-0000-0000-000000000000",
         "00000000-0000-0000-0000-000000000000"},
        {"root as text, malformed active group",
         {{"inventory-root", Str(folder)}, {"active_group_id", Str("nonsense")}},
         "00000000-0000-0000-0000-000000000000",
         "00000000-0000-0000-0000-000000000000"},
    };
    for (const Case& c : cases) {
        XmlRpcValue reply = grid.AcceptedLoginReply();
        for (const auto& [name, value] : c.changes) reply.structValue[name] = value;
        LoginResponse r = LoginWithReply(reply);
        ASSERT_TRUE(r.success) << c.what;
        EXPECT_EQ(r.inventoryRoot.ToString(), c.root) << c.what;
        EXPECT_EQ(r.activeGroupId.ToString(), c.activeGroup) << c.what;
    }
}

TEST_F(LoginTest, BooleanLoginAndMissingTypeDefault) {
    // Built by hand, so both the type and the value have to be set. A real XML-RPC boolean must be
    // taken as acceptance.
    XmlRpcValue yes;
    yes.type = XmlRpcType::Boolean;
    yes.boolValue = true;
    XmlRpcValue reply = AcceptedWith("login", yes);
    reply.structValue["inventory-skeleton"] =
        XmlRpcValue::MakeArray({XmlRpcValue::MakeStruct({{"name", Str("Loose")}}), Str("odd")});
    LoginResponse r = LoginWithReply(reply);
    ASSERT_TRUE(r.success);
    // Every entry is kept, even one that is not a struct.
    ASSERT_EQ(r.inventorySkeleton.size(), 2u);
    EXPECT_EQ(r.inventorySkeleton[0].name, "Loose");
    // -1 marks a missing type_default, since 0 is a type a folder can really have; a missing
    // version simply becomes 0.
    EXPECT_EQ(r.inventorySkeleton[0].typeDefault, -1);
    EXPECT_EQ(r.inventorySkeleton[0].version, 0);
    EXPECT_EQ(r.inventorySkeleton[1].typeDefault, -1);
}

}  // namespace
}  // namespace kt
