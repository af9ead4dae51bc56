#pragma once

// A loopback grid for tests: one HTTP server on 127.0.0.1 that answers the XML-RPC login, a
// region's seed capability and its event-queue long poll, each scriptable by the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "core/xml_rpc.h"
#include "tests/support/asset_routes.h"
#include "tests/support/http_test_server.h"

namespace kt::test {

// The account the grid knows; a login with another name or password is refused.
struct GridAccount {
    std::string first = "Test";
    std::string last = "Resident";
    std::string password = "secret";  // what a test types; the grid itself keeps only the digest
    std::string passwordDigest = "$1$5ebe2294ecd0e0f08eab7690d2a6ee69";  // "$1$" + MD5 of "secret"
    Uuid agentId = Uuid::FromString("11111111-2222-3333-4444-555555555555");
    Uuid sessionId = Uuid::FromString("66666666-7777-8888-9999-aaaaaaaaaaaa");
    Uuid secureSessionId = Uuid::FromString("bbbbbbbb-cccc-dddd-eeee-ffffffffffff");
    uint32_t circuitCode = 987654321;
};

// One event of an event-queue reply: its message name and its body as an LLSD XML element.
struct GridEvent {
    std::string message;  // left out of the event when `withMessage` is false
    std::string bodyXml;  // such as "<map><key>x</key><integer>1</integer></map>"; none when empty
    bool withMessage = true;
};

// One answer to an event-queue poll.
struct EventQueueReply {
    int status = 200;
    std::optional<int64_t> id;  // the "id" member; none when empty
    bool idAsText = false;      // send the id as a <string> rather than an <integer>
    std::vector<GridEvent> events;
    std::string rawBody;  // sent as it stands when not empty
};

class TestGrid {
public:
    static constexpr const char* kRefusalReason = "key";
    static constexpr const char* kRefusalMessage =
        "Could not authenticate your avatar. Please check your username and password.";

    TestGrid();
    ~TestGrid();
    TestGrid(const TestGrid&) = delete;
    TestGrid& operator=(const TestGrid&) = delete;

    bool Start();
    // Releases held polls, then stops the server; the destructor calls it.
    void Stop();

    std::string LoginUri() const { return server_.Url("/login"); }
    std::string SeedCapabilityUrl() const { return server_.Url("/cap/seed"); }
    std::string EventQueueUrl() const { return server_.Url("/cap/eq"); }
    std::string Url(const std::string& pathAndQuery) const { return server_.Url(pathAndQuery); }
    HttpTestServer& Server() { return server_; }
    // The asset capabilities the default seed offers (textures, meshes, animations, materials,
    // object media, appearance).
    AssetRoutes& Assets() { return assets_; }

    // ---- login_to_simulator
    GridAccount& Account() { return account_; }
    // The simulator an accepted login sends the viewer to (127.0.0.1:13005 until set).
    void SetSimulator(const std::string& host, uint16_t port);
    // The full reply of an accepted login of Account(): ids, circuit, region, inventory, one buddy,
    // one group. Tests change it and hand it back through SetLoginReplyValue.
    XmlRpcValue AcceptedLoginReply() const;
    // Every later login gets this value as its one parameter, whatever the request holds.
    void SetLoginReplyValue(XmlRpcValue value);
    // Every later login gets an XML-RPC fault.
    void SetLoginFault(int64_t code, const std::string& text);
    // Every later login gets this status and body as they stand.
    void SetLoginRawReply(int status, const std::string& body);
    // The bodies of the login requests so far.
    std::vector<std::string> LoginBodies() const;

    // ---- seed capability
    // The capabilities the seed request returns (by default EventQueueGet, the asset routes of
    // Assets() as GetTexture, GetMesh, GetMesh2, ViewerAsset, RenderMaterials, ObjectMedia and
    // UpdateAvatarAppearance, and one name the viewer never asks for).
    void SetCapabilities(std::map<std::string, std::string> capabilities);
    void SetSeedStatus(int status);
    std::vector<std::string> SeedBodies() const;

    // ---- event queue
    // Queued replies answer polls in order; a poll that finds none is held until one is queued,
    // the hold time passes (then 502, as a simulator answers an idle poll) or the grid stops.
    void QueueEventReply(EventQueueReply reply);
    void SetPollHoldTime(std::chrono::milliseconds hold);
    std::vector<std::string> PollBodies() const;
    // Waits until `n` polls have arrived; false after `timeout`.
    bool WaitForPolls(size_t n, std::chrono::milliseconds timeout) const;
    // Polls that are waiting for a reply right now.
    size_t HeldPolls() const;

private:
    enum class LoginMode { Account, Value, Fault, Raw };

    ScriptedReply AnswerLogin(const RecordedRequest& request);
    ScriptedReply AnswerSeed(const RecordedRequest& request);
    ScriptedReply AnswerPoll(const RecordedRequest& request);

    HttpTestServer server_;
    AssetRoutes assets_{server_};
    GridAccount account_;

    // Guards everything below; taken by the server's threads and by the test thread.
    mutable std::mutex stateMutex_;
    mutable std::condition_variable stateChanged_;
    LoginMode loginMode_ = LoginMode::Account;
    XmlRpcValue loginValue_;
    int64_t faultCode_ = 0;
    std::string faultText_;
    int rawStatus_ = 200;
    std::string rawBody_;
    std::string simHost_ = "127.0.0.1";
    uint16_t simPort_ = 13005;
    std::map<std::string, std::string> capabilities_;
    bool capabilitiesSet_ = false;
    int seedStatus_ = 200;
    std::deque<EventQueueReply> eventReplies_;
    std::chrono::milliseconds pollHold_{30000};
    size_t pollsArrived_ = 0;
    size_t pollsHeld_ = 0;
    bool stopping_ = false;
};

// The LLSD XML text of one event-queue reply.
std::string EventQueueReplyBody(const EventQueueReply& reply);

}  // namespace kt::test
