/*
 * Answers a viewer's login, seed, event-queue and environment requests from state that a test
 * scripts. Handlers run on the server's threads and the setters on the test's thread, so both
 * sides meet in the fields guarded by stateMutex_. One condition variable links them: queued
 * replies wake held polls, and arriving polls wake a waiting test. Regions are only ever appended,
 * so an index stays valid for the life of the grid. The free functions at the end write simulator
 * events as LLSD, ready for QueueEvents.
 */
#include "grid/test_grid.h"

#include <cstdio>
#include <utility>

#include "core/xml.h"
#include "grid/llsd_builder.h"

namespace kt::test {

namespace {

XmlRpcValue Str(const std::string& text) { return XmlRpcValue::MakeString(text); }

// The value becomes the one and only parameter of the response; a login reply is thus a single
// struct with its fields inside.
std::string MethodResponse(const XmlRpcValue& value) {
    std::string body = "<?xml version=\"1.0\"?>\n<methodResponse><params><param>";
    WriteXmlRpcValue(value, body);
    body += "</param></params></methodResponse>\n";
    return body;
}

// An XML-RPC fault reply with its code and text.
std::string FaultResponse(int64_t code, const std::string& text) {
    std::string body = "<?xml version=\"1.0\"?><methodResponse><fault>";
    WriteXmlRpcValue(XmlRpcValue::MakeStruct(
                         {{"faultCode", XmlRpcValue::MakeInt(code)}, {"faultString", Str(text)}}),
                     body);
    body += "</fault></methodResponse>";
    return body;
}

std::vector<std::string> BodiesOf(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : requests) bodies.push_back(r.body);
    return bodies;
}

}  // namespace

// An empty event list still gives an empty array, and a missing id leaves the key out altogether.
// Status and rawBody are not looked at here; AnswerPoll deals with them.
std::string EventQueueReplyBody(const EventQueueReply& reply) {
    std::string body = "<?xml version=\"1.0\" ?><llsd><map><key>events</key><array>";
    for (const GridEvent& event : reply.events) {
        body += "<map>";
        if (event.withMessage)
            body += "<key>message</key><string>" + EscapedXmlText(event.message) + "</string>";
        // The body is already XML and goes in as it stands, unlike the message name, which is
        // plain text and is escaped. Escaping the body would turn its elements into text.
        if (!event.bodyXml.empty()) body += "<key>body</key>" + event.bodyXml;
        body += "</map>";
    }
    body += "</array>";
    // This tests whether an id is present, not its value, so an id of 0 is written too.
    if (reply.id) {
        std::string id = std::to_string(*reply.id);
        body += reply.idAsText ? "<key>id</key><string>" + id + "</string>"
                               : "<key>id</key><integer>" + id + "</integer>";
    }
    body += "</map></llsd>";
    return body;
}

// The login region is built by hand because its paths differ from those AddRegion makes. It must
// be in regions_ before its routes are installed, as InstallRegionRoutes reads the paths from
// there. No lock is needed, since the server has not been started yet.
TestGrid::TestGrid() {
    server_.Handle("/login", [this](const RecordedRequest& r) { return AnswerLogin(r); });
    auto login = std::make_unique<Region>();
    login->name = "Login";
    login->seedPath = "/cap/seed";
    login->eventQueuePath = "/cap/eq";
    login->environmentPath = "/cap/environment";
    login->simPort = 13005;
    login->environmentReply = MakeReply(404, "not found", "text/plain");
    regions_.push_back(std::move(login));
    InstallRegionRoutes(0);
}

// The handlers capture the index and look the region up on each request, so a change made by a
// setter shows in the next answer. The paths themselves are fixed once a region has been added.
void TestGrid::InstallRegionRoutes(size_t region) {
    const Region& r = *regions_[region];
    server_.Handle(r.seedPath,
                   [this, region](const RecordedRequest&) { return AnswerSeed(region); });
    server_.Handle(r.eventQueuePath,
                   [this, region](const RecordedRequest&) { return AnswerPoll(region); });
    server_.Handle(r.environmentPath,
                   [this, region](const RecordedRequest&) { return AnswerEnvironment(region); });
}

size_t TestGrid::AddRegion(const std::string& name, uint32_t gridX, uint32_t gridY) {
    size_t index = 0;
    {
        // The index is read and the region appended under one lock, so the number in the paths
        // matches the position in regions_. The first added region gets index 1 and the seed path
        // "/region/1/seed".
        std::lock_guard<std::mutex> lock(stateMutex_);
        index = regions_.size();
        auto region = std::make_unique<Region>();
        region->name = name;
        region->gridX = gridX;
        region->gridY = gridY;
        const std::string base = "/region/" + std::to_string(index);
        region->seedPath = base + "/seed";
        region->eventQueuePath = base + "/eq";
        region->environmentPath = base + "/environment";
        region->environmentReply = MakeReply(404, "not found", "text/plain");
        regions_.push_back(std::move(region));
    }
    // The routes come last, so a request that reaches one of them finds its region already in
    // place.
    InstallRegionRoutes(index);
    return index;
}

size_t TestGrid::RegionCount() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return regions_.size();
}

// Packs the region's corner in metres, x in the high 32 bits and y in the low. Cell (1000, 1002)
// gives 256000 and 256512, so the handle is 0x0003E8000003EA00. The cast comes before the
// multiplication so that a large cell number does not wrap at 32 bits. An unknown index throws
// std::out_of_range.
uint64_t TestGrid::RegionHandle(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Region& r = *regions_.at(region);
    return (uint64_t(r.gridX) * 256 << 32) | (uint64_t(r.gridY) * 256);
}

std::string TestGrid::RegionName(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return regions_.at(region)->name;
}

std::string TestGrid::RegionSeedUrl(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return server_.Url(regions_.at(region)->seedPath);
}

std::string TestGrid::RegionEventQueueUrl(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return server_.Url(regions_.at(region)->eventQueuePath);
}

std::string TestGrid::RegionEnvironmentUrl(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return server_.Url(regions_.at(region)->environmentPath);
}

// Host and port change under one lock, so a login answered meanwhile never pairs a new host with
// an old port.
void TestGrid::SetRegionSimulator(size_t region, const std::string& host, uint16_t port) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    regions_.at(region)->simHost = host;
    regions_.at(region)->simPort = port;
}

EventSimulator TestGrid::RegionSimulator(size_t region) const {
    EventSimulator s;
    // These two calls lock stateMutex_ themselves. The mutex is not recursive, so they have to
    // come before the lock below.
    s.regionHandle = RegionHandle(region);
    s.seedCapability = RegionSeedUrl(region);
    std::lock_guard<std::mutex> lock(stateMutex_);
    s.ip = regions_.at(region)->simHost;
    s.port = regions_.at(region)->simPort;
    return s;
}

TestGrid::~TestGrid() { Stop(); }

bool TestGrid::Start(uint16_t port) { return server_.Start(port); }

// The flag is set and the waiters are woken before the server is stopped; otherwise a held poll
// would sleep on for the rest of its hold time, 30 seconds by default. The flag is not set back,
// so polls after this are refused at once.
void TestGrid::Stop() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    stateChanged_.notify_all();
    server_.Stop();
}

void TestGrid::SetSimulator(const std::string& host, uint16_t port) {
    SetRegionSimulator(0, host, port);
}

// Takes stateMutex_ itself, here and through AgentName, so a caller must not hold it.
XmlRpcValue TestGrid::AcceptedLoginReply() const {
    std::map<std::string, XmlRpcValue> m;
    m["login"] = Str("true");
    m["message"] = Str("Welcome to the test grid");
    m["reason"] = Str("");
    m["agent_id"] = Str(account_.agentId.ToString());
    m["session_id"] = Str(account_.sessionId.ToString());
    m["secure_session_id"] = Str(account_.secureSessionId.ToString());
    m["circuit_code"] = XmlRpcValue::MakeInt(account_.circuitCode);
    {
        // The block ends the lock early because AgentName below takes the same mutex.
        std::lock_guard<std::mutex> lock(stateMutex_);
        m["sim_ip"] = Str(regions_[0]->simHost);
        m["sim_port"] = XmlRpcValue::MakeInt(regions_[0]->simPort);
    }
    m["seed_capability"] = Str(SeedCapabilityUrl());
    // Three reals written in three styles, the last with an exponent: r2e1 is 20. A reader that
    // takes only plain decimals fails on it.
    m["look_at"] = Str("[r0.5, r-1, r2e1]");
    // The corner is in metres: 256000 is cell 1000 times 256, and 256512 is cell 1002 times 256.
    // The sides differ, so a reader that swaps x and y gives a visibly wrong size.
    m["region_x"] = XmlRpcValue::MakeInt(256000);
    m["region_y"] = XmlRpcValue::MakeInt(256512);
    m["region_size_x"] = XmlRpcValue::MakeInt(256);
    m["region_size_y"] = XmlRpcValue::MakeInt(512);
    const auto [first, last] = AgentName();
    // The first name carries literal quote marks inside the string and the last name does not, so
    // a reader has to strip them.
    m["first_name"] = Str("\"" + first + "\"");
    m["last_name"] = Str(last);
    m["map-server-url"] = Str(server_.Url("/map/"));
    // The root id is also the first folder of the skeleton, and the second folder names it as its
    // parent. Change these ids together or the tree falls apart.
    m["inventory-root"] = XmlRpcValue::MakeArray(
        {XmlRpcValue::MakeStruct({{"folder_id", Str("00000000-0000-0000-0000-00000000f001")}})});
    m["inventory-skeleton"] = XmlRpcValue::MakeArray({
        XmlRpcValue::MakeStruct({{"folder_id", Str("00000000-0000-0000-0000-00000000f001")},
                                 {"parent_id", Str("00000000-0000-0000-0000-000000000000")},
                                 {"name", Str("My Inventory")},
                                 {"type_default", XmlRpcValue::MakeInt(8)},
                                 {"version", XmlRpcValue::MakeInt(12)}}),
        XmlRpcValue::MakeStruct({{"folder_id", Str("00000000-0000-0000-0000-00000000f002")},
                                 {"parent_id", Str("00000000-0000-0000-0000-00000000f001")},
                                 {"name", Str("Textures")},
                                 {"type_default", XmlRpcValue::MakeInt(0)},
                                 {"version", XmlRpcValue::MakeInt(3)}}),
    });
    m["buddy-list"] = XmlRpcValue::MakeArray(
        {XmlRpcValue::MakeStruct({{"buddy_id", Str("00000000-0000-0000-0000-0000000b0001")},
                                  {"buddy_rights_given", XmlRpcValue::MakeInt(1)},
                                  {"buddy_rights_has", XmlRpcValue::MakeInt(3)}})});
    // The powers go as text because 1099511627776 is 2 to the 40th and does not fit a 32-bit
    // XML-RPC integer. The group's id is repeated below as the active group.
    m["groups"] = XmlRpcValue::MakeArray({XmlRpcValue::MakeStruct(
        {{"group_id", Str("00000000-0000-0000-0000-00000000a001")},
         {"group_name", Str("Builders")},
         {"group_title", Str("Member")},
         {"group_insignia_id", Str("00000000-0000-0000-0000-00000000a0a0")},
         {"group_powers", Str("1099511627776")},
         {"accept_notices", Str("true")}})});
    m["active_group_id"] = Str("00000000-0000-0000-0000-00000000a001");
    return XmlRpcValue::MakeStruct(std::move(m));
}

// Mode and value change together under the lock. The three reply setters all write loginMode_, so
// the last one called wins, and none of them leads back to the account's own reply.
void TestGrid::SetLoginReplyValue(XmlRpcValue value) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    loginMode_ = LoginMode::Value;
    loginValue_ = std::move(value);
}

void TestGrid::SetLoginFault(int64_t code, const std::string& text) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    loginMode_ = LoginMode::Fault;
    faultCode_ = code;
    faultText_ = text;
}

void TestGrid::SetLoginRawReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    loginMode_ = LoginMode::Raw;
    rawStatus_ = status;
    rawBody_ = body;
}

// Covers requests to "/login" only; those that came in through a path given to AnswerLoginAt are
// not among them.
std::vector<std::string> TestGrid::LoginBodies() const {
    return BodiesOf(server_.RequestsTo("/login"));
}

// Works in two stages. Raw and Fault replies, and a set value while anyName_ is off, go out
// without looking at the request. Otherwise the call is parsed and its name and digest are checked
// before a reply is chosen.
ScriptedReply TestGrid::AnswerLogin(const RecordedRequest& request) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    switch (loginMode_) {
        case LoginMode::Value:
            if (anyName_) break;  // checked below
            return MakeReply(200, MethodResponse(loginValue_), "text/xml");
        case LoginMode::Raw:
            return MakeReply(rawStatus_, rawBody_, "text/xml");
        case LoginMode::Fault:
            return MakeReply(200, FaultResponse(faultCode_, faultText_), "text/xml");
        case LoginMode::Account:
            break;
    }
    // Parsing needs only the request, so the lock is dropped meanwhile and other requests are not
    // held up.
    lock.unlock();
    // Read the call as a login service would: method name, then the one struct parameter.
    XmlRpcValue params;
    std::string method;
    try {
        XmlReader reader(request.body);
        XmlNode call = reader.ParseDocument();
        if (const XmlNode* name = call.FindChild("methodName")) method = name->TrimmedText();
        // Each step allows for a missing parent, so a call without parameters leaves `params` at
        // its default instead of following a null pointer.
        const XmlNode* list = call.FindChild("params");
        const XmlNode* param = list ? list->FindChild("param") : nullptr;
        const XmlNode* value = param ? param->FindChild("value") : nullptr;
        if (value) params = ParseXmlRpcValue(*value);
    } catch (const std::exception&) {
        // The method name may already have been read when a later part fails to parse. Clearing it
        // sends such a call to the fault below rather than on to the check with half-read
        // parameters.
        method.clear();
    }
    if (method != "login_to_simulator") {
        return MakeReply(200, FaultResponse(-32601, "unknown method"), "text/xml");
    }
    // The grid keeps the digest it expects, as a login service does, never the password.
    const std::string first = params.Member("first").AsString();
    const std::string last = params.Member("last").AsString();
    lock.lock();
    // With anyName_ set, both names only have to be non-empty; without it they must equal the
    // account's exactly. The digest must match in both cases, so "Ann" "Lee" with the account's
    // password passes only after AcceptAnyName.
    const bool named = anyName_ ? !first.empty() && !last.empty()
                                : first == account_.first && last == account_.last;
    const bool known = named && params.Member("passwd").AsString() == account_.passwordDigest;
    if (!known) {
        // A refusal is an ordinary response with HTTP status 200 and login "false", not an XML-RPC
        // fault; a client must read the struct to notice it.
        return MakeReply(
            200,
            MethodResponse(XmlRpcValue::MakeStruct({{"login", Str("false")},
                                                    {"reason", Str(kRefusalReason)},
                                                    {"message", Str(kRefusalMessage)}})),
            "text/xml");
    }
    // Stored before the reply is built, because AcceptedLoginReply gets the name it writes from
    // AgentName.
    if (anyName_) agentName_ = {first, last};
    if (loginMode_ != LoginMode::Value) {
        // AcceptedLoginReply locks the mutex itself, so it must be free by now.
        lock.unlock();
        XmlRpcValue reply = AcceptedLoginReply();
        return MakeReply(200, MethodResponse(reply), "text/xml");
    }
    // The names are put into a copy, so the test's value stays as it was set and the next login
    // can come in under another name.
    XmlRpcValue reply = loginValue_;
    reply.structValue["first_name"] = Str("\"" + first + "\"");
    reply.structValue["last_name"] = Str(last);
    return MakeReply(200, MethodResponse(reply), "text/xml");
}

void TestGrid::AcceptAnyName() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    anyName_ = true;
}

std::pair<std::string, std::string> TestGrid::AgentName() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // An empty first name means that no login has been accepted under AcceptAnyName yet; the check
    // in AnswerLogin refuses empty names, so a stored one is never empty.
    if (!anyName_ || agentName_.first.empty()) return {account_.first, account_.last};
    return agentName_;
}

void TestGrid::AnswerLoginAt(const std::string& path) {
    server_.Handle(path, [this](const RecordedRequest& r) { return AnswerLogin(r); });
}

void TestGrid::SetCapabilities(std::map<std::string, std::string> capabilities) {
    SetCapabilities(0, std::move(capabilities));
}

void TestGrid::SetCapabilities(size_t region, std::map<std::string, std::string> capabilities) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    regions_.at(region)->capabilities = std::move(capabilities);
    // A separate flag, so that an empty map means a seed that offers nothing rather than the
    // default set.
    regions_.at(region)->capabilitiesSet = true;
}

void TestGrid::SetSeedStatus(int status) { SetSeedStatus(0, status); }

void TestGrid::SetSeedStatus(size_t region, int status) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    regions_.at(region)->seedStatus = status;
}

// The path is copied under the lock and the server is asked after its release. PollBodies and
// EnvironmentRequests follow the same pattern.
std::vector<std::string> TestGrid::SeedBodies(size_t region) const {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        path = regions_.at(region)->seedPath;
    }
    return BodiesOf(server_.RequestsTo(path));
}

// The names the viewer asks for play no part: the reply holds the whole map, in name order. A test
// that cares about the request reads it through SeedBodies.
ScriptedReply TestGrid::AnswerSeed(size_t region) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Region& r = *regions_[region];
    if (r.seedStatus != 200) return MakeReply(r.seedStatus, "no such capability", "text/plain");
    std::map<std::string, std::string> caps = r.capabilities;
    if (!r.capabilitiesSet) {
        // The default addresses are made for each request and not in the constructor, since with
        // port 0 the port is not chosen until Start.
        caps = {{"EventQueueGet", server_.Url(r.eventQueuePath)},
                {"ExtEnvironment", server_.Url(r.environmentPath)},
                {"GetTexture", assets_.Url(AssetRoute::Texture)},
                {"GetMesh", assets_.Url(AssetRoute::Mesh)},
                {"GetMesh2", assets_.Url(AssetRoute::Mesh)},
                {"ViewerAsset", assets_.Url(AssetRoute::Asset)},
                {"RenderMaterials", assets_.Url(AssetRoute::Materials)},
                {"ObjectMedia", assets_.Url(AssetRoute::ObjectMedia)},
                {"UpdateAvatarAppearance", assets_.Url(AssetRoute::Appearance)}};
        if (region == 0) caps["ZzUnaskedFeature"] = server_.Url("/cap/unasked");
    }
    std::string body = "<?xml version=\"1.0\" ?><llsd><map>";
    for (const auto& [name, url] : caps)
        body +=
            "<key>" + EscapedXmlText(name) + "</key><string>" + EscapedXmlText(url) + "</string>";
    body += "</map></llsd>";
    return MakeReply(200, body, "application/llsd+xml");
}

void TestGrid::QueueEventReply(EventQueueReply reply) { QueueEventReply(0, std::move(reply)); }

void TestGrid::QueueEventReply(size_t region, EventQueueReply reply) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        regions_.at(region)->eventReplies.push_back(std::move(reply));
    }
    // All waiters share one condition variable, both held polls of any region and tests in
    // WaitForPolls. Waking just one could pick a thread this reply does not concern and leave the
    // right poll asleep.
    stateChanged_.notify_all();
}

void TestGrid::QueueEvents(size_t region, std::vector<GridEvent> events) {
    EventQueueReply reply;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Ids run 1, 2, 3 for each region and only this method advances them; replies given to
        // QueueEventReply keep whatever id they bring. The lock ends here because QueueEventReply
        // takes it again.
        reply.id = regions_.at(region)->nextEventId++;
    }
    reply.events = std::move(events);
    QueueEventReply(region, std::move(reply));
}

// Applies to polls that arrive from now on; one already held keeps the deadline it began with.
void TestGrid::SetPollHoldTime(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pollHold_ = hold;
}

std::vector<std::string> TestGrid::PollBodies(size_t region) const {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        path = regions_.at(region)->eventQueuePath;
    }
    return BodiesOf(server_.RequestsTo(path));
}

bool TestGrid::WaitForPolls(size_t n, std::chrono::milliseconds timeout) const {
    return WaitForPolls(0, n, timeout);
}

// `n` is the total since the grid was made, not a number of further polls: after two polls, wait
// for 3 to see the next one. A total already reached returns true at once.
bool TestGrid::WaitForPolls(size_t region, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(stateMutex_);
    const Region& r = *regions_.at(region);
    return stateChanged_.wait_for(lock, timeout, [&] { return r.pollsArrived >= n; });
}

// A poll that has been replaced still counts until its thread wakes, so the number can briefly be
// 2 after a new poll arrives.
size_t TestGrid::HeldPolls(size_t region) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return regions_.at(region)->pollsHeld;
}

// Blocks the server thread that runs it until there is something to say. The mutex is free while
// it waits, so setters and other requests go on.
ScriptedReply TestGrid::AnswerPoll(size_t region) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    Region& r = *regions_[region];
    ++r.pollsArrived;
    ++r.pollsHeld;
    // A simulator holds one poll per agent's queue: a newer poll ends the one before it at once,
    // so events never go to a request the viewer has given up.
    const uint64_t mine = ++r.newestPoll;
    // Wakes a test in WaitForPolls and also the region's previous poll. If that one holds number 1
    // and this one raised newestPoll to 2, the older sees the difference and ends.
    stateChanged_.notify_all();
    // The condition is checked before sleeping, so a reply queued earlier is sent without delay.
    bool answered = stateChanged_.wait_for(lock, pollHold_, [&] {
        return stopping_ || r.newestPoll != mine || !r.eventReplies.empty();
    });
    --r.pollsHeld;
    // This comes before the queue is touched, so a poll that timed out or was replaced leaves the
    // reply there for the next one.
    if (!answered || stopping_ || r.newestPoll != mine) {
        return MakeReply(502, "Upstream error: ", "text/plain");
    }
    // The queue cannot be empty here: the wait succeeded, its other two reasons are ruled out, and
    // the lock has been held since.
    EventQueueReply reply = std::move(r.eventReplies.front());
    r.eventReplies.pop_front();
    // A raw body replaces the events and the id, but the reply's status still applies.
    std::string body = reply.rawBody.empty() ? EventQueueReplyBody(reply) : reply.rawBody;
    return MakeReply(reply.status, body, "application/llsd+xml");
}

void TestGrid::SetEnvironmentReply(size_t region, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    regions_.at(region)->environmentReply = std::move(reply);
}

size_t TestGrid::EnvironmentRequests(size_t region) const {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        path = regions_.at(region)->environmentPath;
    }
    return server_.RequestsTo(path).size();
}

// Returns a copy, so the same reply serves request after request until a test sets another.
ScriptedReply TestGrid::AnswerEnvironment(size_t region) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return regions_[region]->environmentReply;
}

// ---- Events of the simulators, in their LLSD layout.

namespace {

std::string Binary(const std::string& bytes) {
    return "<binary encoding=\"base64\">" + Base64Encode(bytes) + "</binary>";
}

// Highest byte first: 256000 in 4 bytes becomes 00 03 E8 00. The cast keeps the low 8 bits of each
// shifted value. `bytes` must not exceed 8, as a shift by 64 or more is undefined.
std::string BigEndian(uint64_t value, int bytes) {
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(char(value >> shift));
    return out;
}

std::string AddressBytes(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    // The braces build the string from four separate characters, so zero bytes inside the address
    // are kept.
    return std::string{char(a), char(b), char(c), char(d)};
}

std::string Text(const std::string& text) {
    return "<string>" + EscapedXmlText(text) + "</string>";
}
std::string Integer(int64_t value) { return "<integer>" + std::to_string(value) + "</integer>"; }
// Nine significant digits are enough to read back exactly the same float; 0.1f is written as
// 0.100000001. The longest such text, with sign and exponent, fits the buffer easily.
std::string Vector(const std::array<float, 3>& v) {
    std::string out = "<array>";
    for (float f : v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
        out += "<real>" + std::string(buffer) + "</real>";
    }
    return out + "</array>";
}

}  // namespace

// Names the region by handle and address but carries no seed capability.
// EstablishAgentCommunicationEvent supplies that, so a viewer needs both to reach a neighbour's
// capabilities.
GridEvent EnableSimulatorEvent(const EventSimulator& s) {
    return {"EnableSimulator", "<map><key>SimulatorInfo</key><array><map><key>Handle</key>" +
                                   Binary(BigEndian(s.regionHandle, 8)) + "<key>IP</key>" +
                                   Binary(AddressBytes(s.ip)) + "<key>Port</key>" +
                                   Integer(s.port) + "</map></array></map>"};
}

GridEvent EstablishAgentCommunicationEvent(const Uuid& agentId, const EventSimulator& s) {
    return {"EstablishAgentCommunication",
            "<map><key>agent-id</key><uuid>" + agentId.ToString() +
                "</uuid><key>sim-ip-and-port</key>" + Text(s.ip + ":" + std::to_string(s.port)) +
                "<key>seed-capability</key>" + Text(s.seedCapability) + "</map>"};
}

// Carries address, handle and seed in one message, so no second event is needed for the
// destination. The flags go as four big-endian bytes, while the location id and the port are
// integers.
GridEvent TeleportFinishEvent(const Uuid& agentId, const EventSimulator& s, uint32_t locationId,
                              uint32_t teleportFlags) {
    return {"TeleportFinish",
            "<map><key>Info</key><array><map><key>AgentID</key><uuid>" + agentId.ToString() +
                "</uuid><key>LocationID</key>" + Integer(locationId) + "<key>SimIP</key>" +
                Binary(AddressBytes(s.ip)) + "<key>SimPort</key>" + Integer(s.port) +
                "<key>RegionHandle</key>" + Binary(BigEndian(s.regionHandle, 8)) +
                "<key>SeedCapability</key>" + Text(s.seedCapability) + "<key>SimAccess</key>" +
                Integer(13) + "<key>TeleportFlags</key>" + Binary(BigEndian(teleportFlags, 4)) +
                "</map></array></map>"};
}

// Three blocks, each an array with a single map: who crosses, where the new region is, and the
// position and view direction there. The two vectors are arrays of reals, not binary.
GridEvent CrossedRegionEvent(const Uuid& agentId, const Uuid& sessionId, const EventSimulator& s,
                             const std::array<float, 3>& position,
                             const std::array<float, 3>& lookAt) {
    return {"CrossedRegion",
            "<map><key>AgentData</key><array><map><key>AgentID</key><uuid>" + agentId.ToString() +
                "</uuid><key>SessionID</key><uuid>" + sessionId.ToString() +
                "</uuid></map></array><key>RegionData</key><array><map><key>SimIP</key>" +
                Binary(AddressBytes(s.ip)) + "<key>SimPort</key>" + Integer(s.port) +
                "<key>RegionHandle</key>" + Binary(BigEndian(s.regionHandle, 8)) +
                "<key>SeedCapability</key>" + Text(s.seedCapability) +
                "</map></array><key>Info</key><array><map><key>Position</key>" + Vector(position) +
                "<key>LookAt</key>" + Vector(lookAt) + "</map></array></map>"};
}

}  // namespace kt::test
