#pragma once

// A loopback grid for tests: one HTTP server on 127.0.0.1 that answers the XML-RPC login and,
// for each of its regions, the seed capability, the event-queue long poll and the environment,
// each scriptable by the test. The grid starts with its login region (index 0: seed at
// "/cap/seed", event queue at "/cap/eq"); AddRegion adds more, each under "/region/<index>/".

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "core/xml_rpc.h"
#include "grid/asset_routes.h"
#include "grid/http_test_server.h"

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

// An event one region's simulator sends through the event queue, written from the simulator's
// LLSD layout: addresses and region handles as big-endian binary, ports as integers.
struct EventSimulator {
    std::string ip = "127.0.0.1";  // dotted
    uint16_t port = 0;
    uint64_t regionHandle = 0;
    std::string seedCapability;
};
GridEvent EnableSimulatorEvent(const EventSimulator& simulator);
GridEvent EstablishAgentCommunicationEvent(const Uuid& agentId, const EventSimulator& simulator);
GridEvent TeleportFinishEvent(const Uuid& agentId, const EventSimulator& simulator,
                              uint32_t locationId, uint32_t teleportFlags = 0);
GridEvent CrossedRegionEvent(const Uuid& agentId, const Uuid& sessionId,
                             const EventSimulator& simulator, const std::array<float, 3>& position,
                             const std::array<float, 3>& lookAt);

class TestGrid {
public:
    static constexpr const char* kRefusalReason = "key";
    static constexpr const char* kRefusalMessage =
        "Could not authenticate your avatar. Please check your username and password.";

    TestGrid();
    ~TestGrid();
    TestGrid(const TestGrid&) = delete;
    TestGrid& operator=(const TestGrid&) = delete;

    // Serves on 127.0.0.1:`port` (0: a free port).
    bool Start(uint16_t port = 0);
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
    // From now on every login is checked as a login service checks it, also while a reply value
    // is set: the account's password under any first and last name is accepted under that name
    // (the value of SetLoginReplyValue, or the account's reply, named so); anything else gets the
    // refusal a wrong password gets.
    void AcceptAnyName();
    // The first and last name of the last accepted login; the account's until one came.
    std::pair<std::string, std::string> AgentName() const;
    // The login also answers at `path`, such as "/" for a login URI that is the server's root.
    void AnswerLoginAt(const std::string& path);

    // ---- regions
    // Adds a region whose corner lies at grid cell (gridX, gridY) and returns its index. Its
    // simulator is 127.0.0.1:0 until SetRegionSimulator. May be called while the grid runs.
    size_t AddRegion(const std::string& name, uint32_t gridX, uint32_t gridY);
    size_t RegionCount() const;
    uint64_t RegionHandle(size_t region) const;
    std::string RegionName(size_t region) const;
    std::string RegionSeedUrl(size_t region) const;
    std::string RegionEventQueueUrl(size_t region) const;
    std::string RegionEnvironmentUrl(size_t region) const;
    void SetRegionSimulator(size_t region, const std::string& host, uint16_t port);
    // The region as its neighbours and the login grid name it in events.
    EventSimulator RegionSimulator(size_t region) const;

    // ---- seed capability (of the login region unless a region is named)
    // The capabilities the seed request returns (by default the region's own EventQueueGet and
    // ExtEnvironment, the asset routes of Assets() as GetTexture, GetMesh, GetMesh2,
    // ViewerAsset, RenderMaterials, ObjectMedia and UpdateAvatarAppearance, and, for the login
    // region, one name the viewer never asks for).
    void SetCapabilities(std::map<std::string, std::string> capabilities);
    void SetCapabilities(size_t region, std::map<std::string, std::string> capabilities);
    void SetSeedStatus(int status);
    void SetSeedStatus(size_t region, int status);
    std::vector<std::string> SeedBodies(size_t region = 0) const;

    // ---- event queue
    // Queued replies answer polls in order; a poll that finds none is held until one is queued,
    // the hold time passes (then 502, as a simulator answers an idle poll) or the grid stops.
    void QueueEventReply(EventQueueReply reply);
    void QueueEventReply(size_t region, EventQueueReply reply);
    // One reply holding these events, with the next id of the region's queue.
    void QueueEvents(size_t region, std::vector<GridEvent> events);
    void SetPollHoldTime(std::chrono::milliseconds hold);
    std::vector<std::string> PollBodies(size_t region = 0) const;
    // Waits until `n` polls have arrived at the region; false after `timeout`.
    bool WaitForPolls(size_t n, std::chrono::milliseconds timeout) const;
    bool WaitForPolls(size_t region, size_t n, std::chrono::milliseconds timeout) const;
    // Polls that are waiting for a reply right now.
    size_t HeldPolls(size_t region = 0) const;

    // ---- environment (ExtEnvironment): 404 until set; every request counted.
    void SetEnvironmentReply(size_t region, ScriptedReply reply);
    size_t EnvironmentRequests(size_t region) const;

private:
    enum class LoginMode { Account, Value, Fault, Raw };

    struct Region {
        std::string name;
        uint32_t gridX = 0;
        uint32_t gridY = 0;
        std::string seedPath;
        std::string eventQueuePath;
        std::string environmentPath;
        std::string simHost = "127.0.0.1";
        uint16_t simPort = 0;
        std::map<std::string, std::string> capabilities;
        bool capabilitiesSet = false;
        int seedStatus = 200;
        std::deque<EventQueueReply> eventReplies;
        int64_t nextEventId = 1;
        size_t pollsArrived = 0;
        size_t pollsHeld = 0;
        uint64_t newestPoll = 0;  // the one poll a region holds; an older one is ended
        ScriptedReply environmentReply;
    };

    void InstallRegionRoutes(size_t region);
    ScriptedReply AnswerLogin(const RecordedRequest& request);
    ScriptedReply AnswerSeed(size_t region);
    ScriptedReply AnswerPoll(size_t region);
    ScriptedReply AnswerEnvironment(size_t region);

    HttpTestServer server_;
    AssetRoutes assets_{server_};
    GridAccount account_;

    // Guards everything below; taken by the server's threads and by the test thread.
    mutable std::mutex stateMutex_;
    mutable std::condition_variable stateChanged_;
    LoginMode loginMode_ = LoginMode::Account;
    bool anyName_ = false;
    std::pair<std::string, std::string> agentName_;
    XmlRpcValue loginValue_;
    int64_t faultCode_ = 0;
    std::string faultText_;
    int rawStatus_ = 200;
    std::string rawBody_;
    // Each region on the heap, so a server thread's reference survives AddRegion.
    std::vector<std::unique_ptr<Region>> regions_;
    std::chrono::milliseconds pollHold_{30000};
    bool stopping_ = false;
};

// The LLSD XML text of one event-queue reply.
std::string EventQueueReplyBody(const EventQueueReply& reply);

}  // namespace kt::test
