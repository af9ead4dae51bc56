/*
 * Runs scripted HTTP servers on loopback for tests. HttpTestServer passes requests from the
 * library's worker threads to Impl::Serve, which records them, finds the function scripted for the
 * path and turns its reply into headers and a body writer that can delay, stall, trickle or run
 * without end. One mutex and one condition variable join those workers to the test thread, and
 * Stop relies on them to end waits before it joins. RawHttpListener is a plain socket loop that
 * answers one connection at a time with fixed bytes.
 */
#include "grid/http_test_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <strings.h>

namespace kt::test {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    // The sizes must agree first: strncasecmp stops at the given length, so Content would
    // otherwise match Content-Type.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The server library adds the peer's and its own address as pseudo-headers; they were never sent.
bool IsLibraryField(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// Counts each accepted connection: the server library hands every accepted socket to its task
// queue as one task.
class CountingQueue : public httplib::TaskQueue {
public:
    CountingQueue(std::atomic<size_t>& count, size_t threads) : count_(count), pool_(threads) {}
    void enqueue(std::function<void()> fn) override {
        // Counted before the hand-over, so a handler already finds its own connection in the
        // count.
        ++count_;
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    std::atomic<size_t>& count_;
    httplib::ThreadPool pool_;
};

// Requests to the loopback server must never go through a proxy named in the environment.
void BypassProxiesForLoopback() {
    static std::once_flag once;
    // The environment belongs to the whole process, so it is set once, by whichever server is
    // built first. Both spellings are set because HTTP clients differ in which they read.
    std::call_once(once, [] {
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    });
}

// The server library's workers wait out a kept-alive connection for seconds before they notice the
// server stopped. Shutting down every socket of this process whose local end is the server's port
// (only the accepted ones, as the listening socket is closed by now) ends those waits at once.
void ShutDownAcceptedSockets(uint16_t port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The entries . and .. turn into 0 and are skipped along with the standard streams; the
        // descriptor that reads this directory is skipped too.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        // Descriptors that are not sockets fail here. A client socket of this process has the port
        // as its peer, not as its local end, and is left alone.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
            continue;
        }
        int type = 0;
        socklen_t typeLen = sizeof(type);
        int listening = 0;
        socklen_t listeningLen = sizeof(listening);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 && type == SOCK_STREAM &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLen) == 0 &&
            listening == 0) {
            // Shut down rather than closed: the worker still owns the descriptor, and closing it
            // here would let its number be reused under that worker.
            shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

}  // namespace

// The first field of that name wins. A missing field and an empty one both give an empty text;
// HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) return value;
    }
    return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
}

struct HttpTestServer::Impl {
    httplib::Server server;
    std::thread thread;
    std::atomic<size_t> connections{0};

    // Guards everything below; taken by the server's threads and by the test thread.
    mutable std::mutex stateMutex;
    // Shared by waits for requests, streams, releases and stopping, so each waiter tests its own
    // condition and changes are announced with notify_all; waking a single thread could pick one
    // that waits for something else.
    mutable std::condition_variable stateChanged;
    std::map<std::string, ReplyFunction> scripts;
    std::vector<RecordedRequest> requests;
    bool keepRecords = true;
    std::function<void(const RecordedRequest&, int)> log;
    // Only grows. A request that arrived at 3 stalls until the number is 4, while one that arrives
    // at 4 waits for the next release.
    uint64_t releaseGeneration = 0;
    bool stopping = false;
    size_t openStreams = 0;

    // Blocks until ReleaseStalled() or Stop() comes after the request arrived (`arrived`: the
    // release generation when it was recorded). Counted from the arrival, not from the stall: a
    // test sees the request counted and releases it, which may come before its thread reaches
    // the stall, and that release must not be lost.
    void WaitForRelease(uint64_t arrived) {
        std::unique_lock<std::mutex> lock(stateMutex);
        stateChanged.wait(lock, [&] { return stopping || releaseGeneration != arrived; });
    }

    bool Stopping() const {
        std::lock_guard<std::mutex> lock(stateMutex);
        return stopping;
    }

    // An endless reply counts as an open stream until its response is done with.
    void CountOpenStream(httplib::Response& res);
    // The reply's body over and over, chunked, until the client leaves or the server stops.
    void ServeEndless(ScriptedReply& reply, httplib::Response& res, uint64_t arrived);

    void Serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        rec.path = req.path;
        rec.version = req.version;
        for (const auto& [key, value] : req.headers) {
            if (!IsLibraryField(key)) rec.headers.emplace_back(key, value);
        }
        rec.body = req.body;
        rec.remotePort = req.remote_port;

        // Replies are scripted whole, also to a Range request: the server library must not cut
        // them itself.
        const_cast<httplib::Request&>(req).ranges.clear();

        ReplyFunction fn;
        uint64_t arrived = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // Read under the same lock that records the request, so a test that has seen the
            // record can only release with a later number.
            arrived = releaseGeneration;
            if (keepRecords) requests.push_back(rec);
            // The path has no query in it, so one script answers a path whatever its parameters
            // are.
            auto it = scripts.find(req.path);
            if (it != scripts.end()) fn = it->second;
        }
        stateChanged.notify_all();

        ScriptedReply reply;
        if (fn) {
            // Called on the copy without stateMutex, because the function may call back into the
            // server, as AssetRoutes does with KeepsRecords, and the mutex is not recursive.
            // Several workers may run the same function at once.
            reply = fn(rec);
        } else {
            reply.status = 404;
            reply.body = "not found";
        }

        std::function<void(const RecordedRequest&, int)> logRequest;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            logRequest = log;
        }
        // Also called unlocked, and before any delay or stall, so a reply that is never finished
        // is logged too.
        if (logRequest) logRequest(rec, reply.status);

        // Counted before the delay and the stall, so a test can see the stream while its headers
        // are still held back.
        if (reply.endless) CountOpenStream(res);
        if (reply.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(stateMutex);
            // Only stopping cuts the delay short; a release does not.
            stateChanged.wait_for(lock, reply.delay, [&] { return stopping; });
        }
        if (reply.stallBeforeHeaders) WaitForRelease(arrived);

        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        if (!reply.contentType.empty()) res.set_header("Content-Type", reply.contentType);
        if (reply.endless) {
            ServeEndless(reply, res, arrived);
            return;
        }
        if (reply.body.empty()) return;
        // The writer below runs after Serve has returned, when reply is gone, so it shares or
        // copies whatever it needs.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const long stallAt = reply.stallAfterBytes;
        const size_t piece = reply.pieceSize;
        const auto pieceDelay = reply.pieceDelay;
        auto held = std::move(reply.held);
        const auto trickleEvery = reply.trickleEvery;
        // The full length is announced at once, so a client cut off in the middle can tell that
        // bytes are lacking.
        res.content_length_ = body->size();
        res.content_provider_ = [this, body, stallAt, piece, pieceDelay, held, trickleEvery,
                                 arrived](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t end = offset + length;
            // Ends the first round at the stall point. With 10 bytes and a stall after 4, the
            // first call writes 4 and waits, and the next call, from offset 4, writes the other 6.
            if (stallAt >= 0 && offset < static_cast<size_t>(stallAt)) {
                end = std::min(end, static_cast<size_t>(stallAt));
            }
            while (offset < end) {
                const size_t n = piece == 0 ? end - offset : std::min(piece, end - offset);
                if (!sink.write(body->data() + offset, n)) return false;
                offset += n;
                // No pause follows the last piece. The wait yields true only when the server
                // stops, and returning false then drops the connection.
                if (piece != 0 && pieceDelay.count() > 0 && offset < body->size()) {
                    std::unique_lock<std::mutex> lock(stateMutex);
                    if (stateChanged.wait_for(lock, pieceDelay, [&] { return stopping; })) {
                        return false;
                    }
                }
            }
            // A stall point at or past the end of the body never stalls, as nothing would be left
            // to send.
            if (stallAt >= 0 && offset == static_cast<size_t>(stallAt) && offset < body->size()) {
                if (!held) {
                    WaitForRelease(arrived);
                    if (Stopping()) return false;
                    return true;
                }
                // Asked without stateMutex held, since the function may take a lock of its own.
                while (held()) {
                    {
                        std::unique_lock<std::mutex> lock(stateMutex);
                        // Taken afresh each round, unlike in WaitForRelease, because a release may
                        // concern another reply and held() decides. A release that slips in before
                        // this line is noticed after trickleEvery at the latest.
                        const uint64_t generation = releaseGeneration;
                        stateChanged.wait_for(lock, trickleEvery, [&] {
                            return stopping || releaseGeneration != generation;
                        });
                        if (stopping) return false;
                    }
                    // The last byte is kept back so that the client cannot finish while held. With
                    // 5 bytes and a stall after 1, three more trickle out and the fifth waits for
                    // the release.
                    if (offset + 1 < body->size() && held()) {
                        if (!sink.write(body->data() + offset, 1)) return false;
                        ++offset;
                    }
                }
                // The library asks again for the rest from `offset`.
            }
            return true;
        };
    }
};

void HttpTestServer::Impl::CountOpenStream(httplib::Response& res) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ++openStreams;
    }
    stateChanged.notify_all();
    // The count falls when the response is done with, whether its writer ran or not.
    res.content_provider_resource_releaser_ = [this](bool) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            --openStreams;
        }
        stateChanged.notify_all();
    };
}

void HttpTestServer::Impl::ServeEndless(ScriptedReply& reply, httplib::Response& res,
                                        uint64_t arrived) {
    // The writer takes positions modulo the body's size, which must therefore not be zero.
    if (reply.body.empty()) reply.body.push_back('\0');
    // Progress kept between calls of the writer, which counts what it sent itself and ignores the
    // offset it is given.
    struct Stream {
        std::string body;
        size_t piece = 0;
        std::chrono::milliseconds pieceDelay{0};
        long stallAt = -1;
        uint64_t sent = 0;
    };
    auto stream = std::make_shared<Stream>();
    // Must come before the body is moved away on the next line; a piece size of 0 means one whole
    // body per call.
    stream->piece = reply.pieceSize == 0 ? reply.body.size() : reply.pieceSize;
    stream->body = std::move(reply.body);
    stream->pieceDelay = reply.pieceDelay;
    stream->stallAt = reply.stallAfterBytes;
    res.content_length_ = 0;
    res.is_chunked_content_provider_ = true;
    // One piece per call; the library calls again while the client reads.
    res.content_provider_ = [this, stream, arrived](size_t, size_t, httplib::DataSink& sink) {
        if (Stopping()) return false;
        Stream& s = *stream;
        size_t n = s.piece;
        const bool stallPending = s.stallAt >= 0 && s.sent < static_cast<uint64_t>(s.stallAt);
        // Shortens the piece so that the total lands exactly on the stall point: pieces of 8 with
        // a stall after 20 go out as 8, 8 and 4, then wait, then go on in eights.
        if (stallPending) n = std::min<uint64_t>(n, static_cast<uint64_t>(s.stallAt) - s.sent);
        std::string piece;
        piece.reserve(n);
        while (piece.size() < n) {
            // Goes on where the last piece ended and wraps around. A body of abc in pieces of 5
            // gives abcab, then cabca.
            const size_t at = static_cast<size_t>((s.sent + piece.size()) % s.body.size());
            piece.append(s.body, at, std::min(n - piece.size(), s.body.size() - at));
        }
        if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
        s.sent += piece.size();
        if (stallPending && s.sent == static_cast<uint64_t>(s.stallAt)) {
            WaitForRelease(arrived);
            if (Stopping()) return false;
        }
        if (s.pieceDelay.count() > 0) {
            std::unique_lock<std::mutex> lock(stateMutex);
            if (stateChanged.wait_for(lock, s.pieceDelay, [&] { return stopping; })) return false;
        }
        return true;
    };
}

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
    BypassProxiesForLoopback();
    Impl* impl = impl_.get();
    // The library takes ownership of the queue. A stalled reply keeps its thread, so with all 16
    // busy a further connection is counted but waits.
    impl->server.new_task_queue = [impl] { return new CountingQueue(impl->connections, 16); };
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->Serve(req, res);
    };
    // The patterns match any path, so Serve also sees unscripted ones and can record them before
    // the 404.
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->server.Delete(".*", handler);
    impl->server.Patch(".*", handler);
    impl->server.Options(".*", handler);
}

HttpTestServer::~HttpTestServer() { Stop(); }

bool HttpTestServer::Start(uint16_t wanted) {
    // Address reuse only: a port another server holds must refuse us, never be shared with it
    // (the library's default also asks to share the port).
    impl_->server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Binding happens before the thread starts, so a port that is taken is reported here and port_
    // is known once Start returns.
    const int port = wanted == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                     : impl_->server.bind_to_port("127.0.0.1", wanted) ? int(wanted)
                                                                       : -1;
    if (port <= 0) return false;
    port_ = static_cast<uint16_t>(port);
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // Stop() must not race the thread's start, or stop() would miss it and listen for ever.
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After 5000 sleeps of 1 ms, at least five seconds, a server that is still not running gives
    // false; Stop joins its thread later.
    return impl_->server.is_running();
}

// The order matters. Setting stopping and notifying frees workers in a delay or stall, stop()
// closes the listening socket, the shutdown then ends idle kept-alive connections, and only after
// that can the join return soon. The destructor may call it again, which finds no thread to join.
void HttpTestServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        impl_->stopping = true;
    }
    impl_->stateChanged.notify_all();
    impl_->server.stop();
    if (port_ != 0) ShutDownAcceptedSockets(port_);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpTestServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void HttpTestServer::Reply(const std::string& path, ScriptedReply reply) {
    Handle(path, [reply](const RecordedRequest&) { return reply; });
}

void HttpTestServer::ReplySequence(const std::string& path, std::vector<ScriptedReply> replies) {
    auto state = std::make_shared<std::pair<std::mutex, size_t>>();
    auto list = std::make_shared<std::vector<ScriptedReply>>(std::move(replies));
    Handle(path, [state, list](const RecordedRequest&) {
        if (list->empty()) return ScriptedReply{};
        std::lock_guard<std::mutex> lock(state->first);
        // The last reply repeats: three replies are given as 0, 1, 2, 2 and so on. The index has
        // its own lock because workers may call this at the same time.
        const size_t i = std::min(state->second, list->size() - 1);
        ++state->second;
        return (*list)[i];
    });
}

void HttpTestServer::Handle(const std::string& path, ReplyFunction fn) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    // Replaces an earlier script for the path; a request already looked up keeps the copy it took.
    impl_->scripts[path] = std::move(fn);
}

void HttpTestServer::ReleaseStalled() {
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        ++impl_->releaseGeneration;
    }
    impl_->stateChanged.notify_all();
}

void HttpTestServer::KeepRecords(bool keep) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    // Turning this off keeps the earlier records but adds none, so RequestCount and
    // WaitForRequests no longer see new requests.
    impl_->keepRecords = keep;
}

bool HttpTestServer::KeepsRecords() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->keepRecords;
}

void HttpTestServer::SetRequestLog(std::function<void(const RecordedRequest&, int status)> log) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->log = std::move(log);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->requests;
}

std::vector<RecordedRequest> HttpTestServer::RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : Requests()) {
        // Requests() gave a copy, so its items can be moved out without touching the server's
        // records.
        if (r.path == path) out.push_back(std::move(r));
    }
    return out;
}

size_t HttpTestServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->requests.size();
}

// Counts connections, not requests: three requests over one kept-alive connection add one.
size_t HttpTestServer::ConnectionCount() const { return impl_->connections.load(); }

size_t HttpTestServer::OpenStreamCount() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->openStreams;
}

bool HttpTestServer::WaitForOpenStreams(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->stateMutex);
    // Waits for exactly n, where WaitForRequests accepts more, so 0 can be used to wait until all
    // streams are done with.
    return impl_->stateChanged.wait_for(lock, timeout, [&] { return impl_->openStreams == n; });
}

bool HttpTestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->stateMutex);
    return impl_->stateChanged.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

// ---------------------------------------------------------------------------------------------

RawHttpListener::RawHttpListener() { BypassProxiesForLoopback(); }

RawHttpListener::~RawHttpListener() { Stop(); }

bool RawHttpListener::Start(std::string response) {
    // Set before the thread starts, so Serve reads it without a lock.
    response_ = std::move(response);
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads back which.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void RawHttpListener::Stop() {
    {
        std::lock_guard<std::mutex> lock(rawMutex_);
        stopping_ = true;
    }
    // Joined before the descriptor is closed, as Serve still polls it. A connection in progress is
    // finished first.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

std::string RawHttpListener::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<std::string> RawHttpListener::RawRequests() const {
    std::lock_guard<std::mutex> lock(rawMutex_);
    return raw_;
}

namespace {

// The Content-Length value of a raw header block, or 0.
size_t ContentLength(const std::string& head) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        // Looks only at line starts after a line break, so the request line itself is never
        // tested.
        pos += 2;
        static const char kName[] = "content-length:";
        if (head.size() - pos >= sizeof(kName) - 1 &&
            strncasecmp(head.c_str() + pos, kName, sizeof(kName) - 1) == 0) {
            return std::strtoul(head.c_str() + pos + sizeof(kName) - 1, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

void RawHttpListener::Serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(rawMutex_);
            if (stopping_) return;
        }
        pollfd pfd{listenFd_, POLLIN, 0};
        // The short timeout brings the loop back to the stopping check about every 20 ms.
        if (poll(&pfd, 1, 20) <= 0) continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::string data;
        char buf[4096];
        // Gives up after 250 empty polls of 20 ms, about five seconds; data in between does not
        // reset the count.
        for (int idle = 0; idle < 250;) {
            pollfd cfd{fd, POLLIN, 0};
            if (poll(&cfd, 1, 20) <= 0) {
                ++idle;
                continue;
            }
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            const size_t headEnd = data.find("\r\n\r\n");
            // The request is complete once the body has its announced length: a 40-byte head with
            // a Content-Length of 5 needs 40 + 4 + 5 = 49 bytes.
            if (headEnd != std::string::npos &&
                data.size() - (headEnd + 4) >= ContentLength(data.substr(0, headEnd + 2))) {
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(rawMutex_);
            // Recorded before the answer goes out, so a client that has the response can already
            // find its request here.
            raw_.push_back(data);
        }
        size_t sent = 0;
        while (sent < response_.size()) {
            // One send may take only part of the bytes. MSG_NOSIGNAL turns a client that has left
            // into an error instead of a signal that would end the test process.
            const ssize_t n =
                send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(fd);
    }
}

}  // namespace kt::test

// The server library is a prebuilt shared object without ThreadSanitizer's instrumentation, so the
// checker cannot see its locks and reports its workers' accesses as races. Those reports are
// about the library, never about our code, and are suppressed for it alone.
extern "C" const char* __tsan_default_suppressions() {
    // The checker's runtime looks this function up by name and reads one suppression per line.
    return "called_from_lib:libcpp-httplib.so\n";
}
