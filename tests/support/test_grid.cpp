/*
 * Scripts a small grid over HTTP for tests. The constructor binds the login, seed and event-queue
 * paths to handlers that run on the server's threads, while the test thread changes what they
 * answer through the setters. Both sides meet in the state behind stateMutex_, and stateChanged_
 * carries news both ways: a queued reply or a stop wakes a held poll, and an arriving poll wakes a
 * waiting test. Replies are composed as XML text when a request comes in, so a setter affects the
 * next request rather than one already answered.
 */
#include "tests/support/test_grid.h"

#include <utility>

#include "core/xml.h"

namespace kt::test {

namespace {

XmlRpcValue Str(const std::string& text) { return XmlRpcValue::MakeString(text); }

// The value writer appends to the text it is given, so the opening tags must be in the string
// before it runs and the closing tags are added after.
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

// Names, messages and URLs go through here before they enter a reply, because a raw ampersand, as
// in a query of a=1&b=2, would make the XML unreadable to the client.
std::string Escaped(const std::string& text) {
    std::string out;
    EscapeXmlText(text, out);
    return out;
}

std::vector<std::string> BodiesOf(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : requests) bodies.push_back(r.body);
    return bodies;
}

}  // namespace

// Builds the body from the events and the id alone; AnswerPoll deals with the status and rawBody.
// The events array is written even when there are none, while the id key is left out when the
// reply has no id.
std::string EventQueueReplyBody(const EventQueueReply& reply) {
    std::string body = "<?xml version=\"1.0\" ?><llsd><map><key>events</key><array>";
    for (const GridEvent& event : reply.events) {
        body += "<map>";
        if (event.withMessage)
            body += "<key>message</key><string>" + Escaped(event.message) + "</string>";
        // The body is already an XML element, so it goes in unescaped, unlike the message name,
        // which is plain text.
        if (!event.bodyXml.empty()) body += "<key>body</key>" + event.bodyXml;
        body += "</map>";
    }
    body += "</array>";
    if (reply.id) {
        std::string id = std::to_string(*reply.id);
        body += reply.idAsText ? "<key>id</key><string>" + id + "</string>"
                               : "<key>id</key><integer>" + id + "</integer>";
    }
    body += "</map></llsd>";
    return body;
}

TestGrid::TestGrid() {
    // The handlers hold this object's address, which is one reason the class cannot be copied.
    server_.Handle("/login", [this](const RecordedRequest& r) { return AnswerLogin(r); });
    server_.Handle("/cap/seed", [this](const RecordedRequest& r) { return AnswerSeed(r); });
    server_.Handle("/cap/eq", [this](const RecordedRequest& r) { return AnswerPoll(r); });
}

// Members declared after server_, such as the mutex and the reply queue, are destroyed before it.
// Stopping here ends the serving while the state that the handlers use still exists.
TestGrid::~TestGrid() { Stop(); }

bool TestGrid::Start() { return server_.Start(); }

void TestGrid::Stop() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Set under the lock so that a poll cannot test the flag, miss the notification and then
        // sleep for its whole hold time. Nothing resets the flag, so any later poll gets the 502
        // at once.
        stopping_ = true;
    }
    stateChanged_.notify_all();
    // Called without the lock, because a poll that was just woken needs stateMutex_ again before
    // it can return its reply.
    server_.Stop();
}

void TestGrid::SetSimulator(const std::string& host, uint16_t port) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    simHost_ = host;
    simPort_ = port;
}

// Locks stateMutex_ itself for the simulator's address, so a caller must not hold it. The account
// is read outside that lock, so a test changes Account() before a login is under way.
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
        std::lock_guard<std::mutex> lock(stateMutex_);
        m["sim_ip"] = Str(simHost_);
        m["sim_port"] = XmlRpcValue::MakeInt(simPort_);
    }
    m["seed_capability"] = Str(SeedCapabilityUrl());
    // Reals in the r-prefixed notation in three spellings: a fraction, a negative whole number and
    // an exponent, where r2e1 is 20.
    m["look_at"] = Str("[r0.5, r-1, r2e1]");
    // Both coordinates are multiples of 256: 1000 * 256 = 256000 and 1002 * 256 = 256512. The
    // region is 256 by 512, so a client that swaps x and y, or assumes a square region, shows up
    // in a test.
    m["region_x"] = XmlRpcValue::MakeInt(256000);
    m["region_y"] = XmlRpcValue::MakeInt(256512);
    m["region_size_x"] = XmlRpcValue::MakeInt(256);
    m["region_size_y"] = XmlRpcValue::MakeInt(512);
    // The first name carries literal quote characters and the last name does not, so a client has
    // to cope with both forms.
    m["first_name"] = Str("\"" + account_.first + "\"");
    m["last_name"] = Str(account_.last);
    m["map-server-url"] = Str(server_.Url("/map/"));
    m["inventory-root"] = XmlRpcValue::MakeArray(
        {XmlRpcValue::MakeStruct({{"folder_id", Str("00000000-0000-0000-0000-00000000f001")}})});
    // The second folder names the first as its parent, and the first has the zero id as parent, so
    // the two form a tree below the inventory-root folder.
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
    // The powers travel as text because 1099511627776 is 2 to the 40th, more than the 32-bit
    // integer of XML-RPC can hold.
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

// The three login setters each replace the mode, so the last one called wins. None returns to
// checking the account; a test gets an accepted login back by passing AcceptedLoginReply() here.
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

std::vector<std::string> TestGrid::LoginBodies() const {
    return BodiesOf(server_.RequestsTo("/login"));
}

ScriptedReply TestGrid::AnswerLogin(const RecordedRequest& request) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The scripted modes answer without looking at the request. A fault still goes out with HTTP
    // status 200, since XML-RPC reports it in the body.
    switch (loginMode_) {
        case LoginMode::Value:
            return MakeReply(200, MethodResponse(loginValue_), "text/xml");
        case LoginMode::Raw:
            return MakeReply(rawStatus_, rawBody_, "text/xml");
        case LoginMode::Fault:
            return MakeReply(200, FaultResponse(faultCode_, faultText_), "text/xml");
        case LoginMode::Account:
            break;
    }
    // AcceptedLoginReply locks the same mutex, which is not recursive, so holding it further would
    // deadlock an accepted login.
    lock.unlock();
    // Read the call as a login service would: method name, then the one struct parameter.
    XmlRpcValue params;
    std::string method;
    try {
        XmlReader reader(request.body);
        XmlNode call = reader.ParseDocument();
        if (const XmlNode* name = call.FindChild("methodName")) method = name->TrimmedText();
        const XmlNode* list = call.FindChild("params");
        const XmlNode* param = list ? list->FindChild("param") : nullptr;
        const XmlNode* value = param ? param->FindChild("value") : nullptr;
        if (value) params = ParseXmlRpcValue(*value);
    } catch (const std::exception&) {
        // A parse error can come after the name was read, for instance in the parameters. Clearing
        // the name sends every such request to the fault below instead of judging a half-read
        // login.
        method.clear();
    }
    if (method != "login_to_simulator") {
        return MakeReply(200, FaultResponse(-32601, "unknown method"), "text/xml");
    }
    // The grid keeps the digest it expects, as a login service does, never the password.
    bool known = params.Member("first").AsString() == account_.first &&
                 params.Member("last").AsString() == account_.last &&
                 params.Member("passwd").AsString() == account_.passwordDigest;
    // A refusal is an ordinary reply with login set to false, not a fault, so the client has to
    // read the struct to tell the two outcomes apart.
    XmlRpcValue reply = known ? AcceptedLoginReply()
                              : XmlRpcValue::MakeStruct({{"login", Str("false")},
                                                         {"reason", Str(kRefusalReason)},
                                                         {"message", Str(kRefusalMessage)}});
    return MakeReply(200, MethodResponse(reply), "text/xml");
}

void TestGrid::SetCapabilities(std::map<std::string, std::string> capabilities) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    capabilities_ = std::move(capabilities);
    // The flag keeps an empty map apart from one never set: after SetCapabilities({}) the seed
    // offers nothing, rather than the defaults.
    capabilitiesSet_ = true;
}

void TestGrid::SetSeedStatus(int status) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    seedStatus_ = status;
}

std::vector<std::string> TestGrid::SeedBodies() const {
    return BodiesOf(server_.RequestsTo("/cap/seed"));
}

ScriptedReply TestGrid::AnswerSeed(const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A status other than 200 takes precedence over the capabilities, which are then not sent. The
    // names listed in the request are not consulted in either case.
    if (seedStatus_ != 200) return MakeReply(seedStatus_, "no such capability", "text/plain");
    std::map<std::string, std::string> caps = capabilities_;
    if (!capabilitiesSet_) {
        caps = {{"EventQueueGet", EventQueueUrl()},
                {"GetTexture", assets_.Url(AssetRoute::Texture)},
                {"GetMesh", assets_.Url(AssetRoute::Mesh)},
                {"GetMesh2", assets_.Url(AssetRoute::Mesh)},
                {"ViewerAsset", assets_.Url(AssetRoute::Asset)},
                {"RenderMaterials", assets_.Url(AssetRoute::Materials)},
                {"ObjectMedia", assets_.Url(AssetRoute::ObjectMedia)},
                {"UpdateAvatarAppearance", assets_.Url(AssetRoute::Appearance)},
                {"ZzUnaskedFeature", server_.Url("/cap/unasked")}};
    }
    std::string body = "<?xml version=\"1.0\" ?><llsd><map>";
    for (const auto& [name, url] : caps)
        body += "<key>" + Escaped(name) + "</key><string>" + Escaped(url) + "</string>";
    body += "</map></llsd>";
    return MakeReply(200, body, "application/llsd+xml");
}

void TestGrid::QueueEventReply(EventQueueReply reply) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        eventReplies_.push_back(std::move(reply));
    }
    // Held polls and WaitForPolls share this condition variable. Waking a single waiter could pick
    // a test that waits for arrivals and leave the poll asleep, so all are woken.
    stateChanged_.notify_all();
}

void TestGrid::SetPollHoldTime(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Applies to polls that arrive from now on; one already held keeps the deadline it began with.
    pollHold_ = hold;
}

std::vector<std::string> TestGrid::PollBodies() const {
    return BodiesOf(server_.RequestsTo("/cap/eq"));
}

bool TestGrid::WaitForPolls(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The count runs from construction and includes polls already answered: after two answered
    // polls, n = 3 waits for the third to arrive.
    return stateChanged_.wait_for(lock, timeout, [&] { return pollsArrived_ >= n; });
}

size_t TestGrid::HeldPolls() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return pollsHeld_;
}

ScriptedReply TestGrid::AnswerPoll(const RecordedRequest&) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // Counted and announced before the wait, so a test can see that a poll is being held and then
    // queue its reply.
    ++pollsArrived_;
    ++pollsHeld_;
    stateChanged_.notify_all();
    // The condition is tested before sleeping, so a reply queued earlier is sent at once. With two
    // held polls and one new reply both wake, one takes it, and the other finds the queue empty
    // and waits on.
    bool answered = stateChanged_.wait_for(lock, pollHold_,
                                           [&] { return stopping_ || !eventReplies_.empty(); });
    --pollsHeld_;
    // A stop wins over replies that are still queued.
    if (!answered || stopping_) return MakeReply(502, "Upstream error: ", "text/plain");
    EventQueueReply reply = std::move(eventReplies_.front());
    eventReplies_.pop_front();
    // A raw body replaces the composed one, but the reply's status applies to both.
    std::string body = reply.rawBody.empty() ? EventQueueReplyBody(reply) : reply.rawBody;
    return MakeReply(reply.status, body, "application/llsd+xml");
}

}  // namespace kt::test
