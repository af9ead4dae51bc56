#pragma once

// A real HTTP server on 127.0.0.1 for tests: scripted replies per path, a record of every request,
// replies that wait or stall, and a count of accepted connections. Each server listens on a port
// of its own (port 0), so tests never collide.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kt::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target;   // path and query exactly as sent
    std::string path;     // without the query
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // as sent, in order (the server library's own REMOTE_* fields removed)
    std::string body;
    int remotePort = 0;  // the client's port: one per connection

    // First header of that name (case-insensitive), or empty.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// What the server answers. Content-Type is `contentType` when that is not empty; a reply with a
// body and no type gets "text/plain" from the server library, an empty body gets none.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType;
    HeaderList headers;
    // Wait this long before sending anything.
    std::chrono::milliseconds delay{0};
    // Send nothing until ReleaseStalled() or Stop().
    bool stallBeforeHeaders = false;
    // Send the headers and the first `stallAfterBytes` bytes of the body, then stall until
    // ReleaseStalled() or Stop(); the rest follows on release. Negative: no stall in the body.
    long stallAfterBytes = -1;
    // With `stallAfterBytes`: the body stays stalled while `held` says so (rather than until
    // ReleaseStalled), one more byte going out every `trickleEvery` with the last kept back, as
    // a slow server does, so a client's idle time-out never ends the wait. ReleaseStalled()
    // makes it look again at once.
    std::function<bool()> held;
    std::chrono::milliseconds trickleEvery{1000};
    // Send the body in pieces of this size with `pieceDelay` between them (0: one piece).
    size_t pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
    // Send the body over and over as a chunked stream (in pieces of `pieceSize`, `pieceDelay`
    // apart) until the client leaves or Stop(); with `stallAfterBytes`, stall once after that many
    // bytes in all. Counted by OpenStreamCount() until its writer ends.
    bool endless = false;
};

// A reply of `status` with `body`, typed `contentType` when that is not empty.
inline ScriptedReply MakeReply(int status, std::string body, std::string contentType = {}) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

using ReplyFunction = std::function<ScriptedReply(const RecordedRequest&)>;

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Binds 127.0.0.1 on `port` (0: a free one) and serves on a thread of its own. False when
    // binding fails.
    bool Start(uint16_t port = 0);
    // Releases stalled replies and stops serving; the destructor calls it.
    void Stop();

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string Url(const std::string& pathAndQuery) const;

    // Every method on `path` (query ignored) gets `reply`.
    void Reply(const std::string& path, ScriptedReply reply);
    // Successive requests on `path` get the replies in turn; the last one repeats.
    void ReplySequence(const std::string& path, std::vector<ScriptedReply> replies);
    // The reply is computed per request. Runs on a server thread.
    void Handle(const std::string& path, ReplyFunction fn);
    // A path without a script gets 404 with the body "not found".

    // Lets every reply to a request that arrived before this call go on past its stall, whether
    // it has reached the stall yet or not.
    void ReleaseStalled();

    // Whether requests are kept for Requests() and the counts below (default true). A server
    // that runs for long keeps none, so what it holds does not grow with every request.
    void KeepRecords(bool keep);
    bool KeepsRecords() const;
    // Called on a server thread with each request and the status it gets, before the body goes.
    void SetRequestLog(std::function<void(const RecordedRequest&, int status)> log);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    size_t RequestCount() const;
    // TCP connections accepted so far.
    size_t ConnectionCount() const;
    // Endless replies whose writer has not ended yet (it ends when the client has gone and the
    // next write fails, or at Stop()).
    size_t OpenStreamCount() const;
    // Waits until OpenStreamCount() equals `n` (true) or `timeout` passes (false).
    bool WaitForOpenStreams(size_t n, std::chrono::milliseconds timeout) const;
    // Waits until at least `n` requests have arrived (true) or `timeout` passes (false).
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

// A bare TCP listener on 127.0.0.1 that keeps the exact bytes of each request it receives and
// answers each with one canned response, for checks of the request line and header set that an
// HTTP server library would hide. One connection at a time; each request is read up to the end of
// its headers plus its Content-Length body.
class RawHttpListener {
public:
    RawHttpListener();
    ~RawHttpListener();
    RawHttpListener(const RawHttpListener&) = delete;
    RawHttpListener& operator=(const RawHttpListener&) = delete;

    // `response` is sent verbatim after each request; the connection is then closed.
    bool Start(std::string response);
    void Stop();
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& pathAndQuery) const;
    std::vector<std::string> RawRequests() const;

private:
    void Serve();

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string response_;
    std::thread thread_;
    // Guards raw_; taken by the serving thread and by readers.
    mutable std::mutex rawMutex_;
    std::vector<std::string> raw_;
    bool stopping_ = false;
};

}  // namespace kt::test
