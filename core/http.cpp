/*
 * Performs HTTP and HTTPS requests with libcurl and returns them as whole responses, a stream of
 * chunks or a content-type probe. Each public call reaches HttpSend, which checks the URL, opens
 * an HttpExchange, waits for the final headers and follows redirects itself; ReadBody then drains
 * the body. curl's callbacks run inside Pump on the calling thread and fill the exchange, whose
 * state the waiting loops check after each round. Another thread can stop a request through an
 * HttpCancelToken, which points to the attached exchange under a mutex. Handle pairs return to a
 * shared pool afterwards.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <strings.h>

namespace kt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUserAgent[] = "RodarEzaded/0.1";
constexpr int kMaxRedirects = 4;
constexpr long kConnectTimeoutMs = 60000;
// While the request body goes out, when the caller gave a receive time-out.
constexpr uint32_t kSendTimeoutMs = 60000;
// Longest silence when the caller gave no time-out, so no request hangs for ever.
constexpr uint32_t kDefaultIdleMs = 30000;
// Idle multi/easy pairs kept for reuse; each keeps its open connections.
constexpr size_t kMaxPooledPairs = 32;
// Limits of the URL parts, terminator excluded.
constexpr size_t kMaxScheme = 31;
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxPath = 2047;
constexpr size_t kMaxLocation = 2047;
constexpr size_t kMaxStreamContentType = 255;

// "<stage> failed (GetLastError=<n>)": the stage's label with curl's error number.
std::string StageError(const char* stage, long code) {
    char buf[256];
    // The number may be a CURLcode, a CURLUcode or a CURLMcode depending on the caller, so it has
    // meaning only together with the stage. A read time-out gives "WinHttpReadData failed
    // (GetLastError=28)".
    std::snprintf(buf, sizeof(buf), "%s failed (GetLastError=%lu)", stage,
                  static_cast<unsigned long>(code));
    return buf;
}

// Other 3xx answers, such as 304, are not followed and reach the caller as final responses.
bool IsRedirect(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A CR or LF inside a value would begin another header line, and a NUL would cut the line short
// when it is handed to curl as a C string.
bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos;
}

// The colon must follow the name directly, so "Accept-Language: en" does not count as "Accept".
// Case is ignored.
bool StartsWithName(const std::string& line, const char* name) {
    const size_t n = std::char_traits<char>::length(name);
    return line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':';
}

std::string Trim(std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    // For an all-blank string i equals the size, where substr still gives an empty string.
    return s.substr(i);
}

// The parts of a URL that decide how it is fetched.
struct UrlParts {
    // Starts false, so every early return of CheckUrl is a refusal; only its last lines accept the
    // URL.
    bool ok = false;
    bool secure = false;
    std::string error;
};

UrlParts CheckUrl(const std::string& url) {
    UrlParts parts;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) {
        parts.error = StageError("WinHttpCrackUrl", CURLUE_OUT_OF_MEMORY);
        return parts;
    }
    // Every scheme is split here so that the refusal below can name it.
    CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        parts.error = StageError("WinHttpCrackUrl", rc);
        return parts;
    }
    // A part the URL lacks leaves the output string empty. The text curl returns is allocated by
    // curl and must go back through curl_free, once it has been copied.
    const auto get = [&](CURLUPart part, std::string& out) {
        char* value = nullptr;
        const CURLUcode got = curl_url_get(handle.get(), part, &value, 0);
        if (got == CURLUE_OK && value != nullptr) out = value;
        curl_free(value);
        return got;
    };
    std::string scheme, host, path, query;
    get(CURLUPART_SCHEME, scheme);
    get(CURLUPART_HOST, host);
    get(CURLUPART_PATH, path);
    get(CURLUPART_QUERY, query);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Music and media URLs come from strangers: nothing but the web is ever fetched.
    if (scheme.size() <= kMaxScheme && scheme != "http" && scheme != "https") {
        // A scheme longer than 31 characters skips this branch and fails the length check below,
        // so an overlong one is never copied into the message.
        parts.error = "unsupported URL scheme: " + scheme;
        return parts;
    }
    // Path and query are measured separately: each may have up to 2047 characters, and 2048 in
    // either refuses the URL.
    if (scheme.size() > kMaxScheme || host.empty() || host.size() > kMaxHost ||
        path.size() > kMaxPath || query.size() > kMaxPath) {
        parts.error = StageError("WinHttpCrackUrl", CURLUE_MALFORMED_INPUT);
        return parts;
    }
    parts.ok = true;
    parts.secure = scheme == "https";
    return parts;
}

void GlobalInit() {
    // A function-local static is initialised once even when several threads arrive together, so
    // curl's global setup runs a single time, before the first handle is made.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;
}

// A multi handle with its one easy handle. curl keeps its connection cache in the multi handle,
// so a pair taken back from the pool reuses the connections its earlier requests left open.
struct CurlPair {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// Guards the pool of idle pairs; held only to take or return a pair, never during a transfer.
std::mutex& ClientMutex() {
    // Never deleted, like the pool below, so both still exist if an exchange ends while static
    // objects are being destroyed.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Callers must hold ClientMutex while they use the returned reference.
std::vector<CurlPair>& Pool() {
    static auto* pool = new std::vector<CurlPair>;
    return *pool;
}

CurlPair AcquireHttpConnection() {
    GlobalInit();
    {
        std::lock_guard<std::mutex> lock(ClientMutex());
        if (!Pool().empty()) {
            // Takes the pair returned most recently, whose open connections have had the least
            // time to be closed by the server.
            const CurlPair pair = Pool().back();
            Pool().pop_back();
            return pair;
        }
    }
    CurlPair pair{curl_multi_init(), curl_easy_init()};
    if (pair.multi == nullptr || pair.easy == nullptr) {
        // Either handle may have been created without the other, so each is freed on its own. The
        // empty pair returned tells Open that it failed.
        if (pair.easy) curl_easy_cleanup(pair.easy);
        if (pair.multi) curl_multi_cleanup(pair.multi);
        return {};
    }
    // Limits the connection cache of one pair; a full pool of 32 pairs thus keeps at most 32 times
    // 8, or 256, connections.
    curl_multi_setopt(pair.multi, CURLMOPT_MAXCONNECTS, 8L);
    return pair;
}

void ReleaseHttpConnection(CurlPair pair) {
    // Clears the options that still point to the finished exchange, its header list and its body,
    // while the connections stay in the multi handle. The easy handle must already be detached
    // from the multi handle here.
    curl_easy_reset(pair.easy);
    {
        std::lock_guard<std::mutex> lock(ClientMutex());
        if (Pool().size() < kMaxPooledPairs) {
            Pool().push_back(pair);
            return;
        }
    }
    curl_easy_cleanup(pair.easy);
    curl_multi_cleanup(pair.multi);
}

}  // namespace

// One request with its transfer: set up, driven until the final response headers are in, then
// read piece by piece. Destroying it closes the request (and its connection, when the response
// was not read to its end).
class HttpExchange {
public:
    HttpExchange() = default;
    // The order matters: the transfer is detached before the pair can be handed to another thread,
    // and the header list is freed only after the reset in ReleaseHttpConnection has made the easy
    // handle forget it. Without a pair there is no list, as Open builds it after acquiring one.
    ~HttpExchange() {
        if (pair_.multi == nullptr) return;
        if (added_) curl_multi_remove_handle(pair_.multi, pair_.easy);
        ReleaseHttpConnection(pair_);
        curl_slist_free_all(headerList_);
    }
    // curl and the cancel token both keep this object's address, so it must not be copied or
    // moved.
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Takes a connection pair and configures the request; false with `error` set.
    bool Open(const std::string& method, const std::string& url, const HttpHeaderLines& headers,
              const std::string* contentType, const std::string* body, uint32_t receiveTimeoutMs,
              std::string& error);
    // Starts the transfer and waits for the final response headers. With a token, a Cancel
    // meanwhile makes it return false with "cancelled".
    bool WaitForHeaders(HttpCancelToken* token, std::string& error);

    // Stopped means the sink returned false; error is then left as it was, so the caller has to
    // know why its sink refused.
    enum class BodyEnd { Complete, Stopped, Failed };
    // Hands the body to `sink` piece by piece until it ends, the sink returns false, or the
    // transfer fails (then `error` is set).
    // With a token (which this request is attached to), a Cancel ends the read with "cancelled".
    BodyEnd ReadBody(const std::function<bool(const char*, size_t)>& sink, std::string& error,
                     HttpCancelToken* token = nullptr);

    // Registers this request with the token; false when the token is cancelled.
    bool AttachTo(HttpCancelToken& token) { return token.Attach(this); }

    uint32_t Status() const { return status_; }
    // The value of the final response's first header of that name; false when absent.
    bool Header(const char* name, std::string& value) const;
    // Called from the cancelling thread. curl_multi_wakeup may be used from another thread, and a
    // wake-up sent before the poll begins makes that poll return at once, so it is not lost.
    void Wake() { curl_multi_wakeup(pair_.multi); }

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

    // One round of curl's work, after waiting up to `waitMs` for the sockets.
    void Pump(int waitMs);
    // True when the response has been silent for longer than allowed.
    bool IdleTooLong(int& waitMs);

    CurlPair pair_;
    // Set only after curl_multi_add_handle succeeded, so the destructor never removes a handle
    // that was not added.
    bool added_ = false;
    curl_slist* headerList_ = nullptr;
    uint64_t bodySize_ = 0;
    uint32_t receiveTimeoutMs_ = 0;

    std::vector<std::pair<std::string, std::string>> headers_;  // of the latest response
    uint32_t status_ = 0;
    bool headersDone_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::string pending_;  // body bytes received and not yet handed on

    // Until this is set, IdleTooLong does not measure silence from lastActivity_.
    bool connected_ = false;
    Clock::time_point lastActivity_{};
    curl_off_t lastDown_ = 0;
    curl_off_t lastUp_ = 0;
};

bool HttpExchange::Open(const std::string& method, const std::string& url,
                        const HttpHeaderLines& headers, const std::string* contentType,
                        const std::string* body, uint32_t receiveTimeoutMs, std::string& error) {
    // An empty content type counts as none given. The header checks come before a pair is taken,
    // so a refused request costs no handle.
    const bool hasType = contentType != nullptr && !contentType->empty();
    if ((hasType && HasLineBreak(*contentType)) ||
        std::any_of(headers.begin(), headers.end(), HasLineBreak)) {
        error = "header line contains a line break";
        return false;
    }
    pair_ = AcquireHttpConnection();
    if (pair_.multi == nullptr) {
        error = StageError("WinHttpOpen/WinHttpConnect", CURLE_FAILED_INIT);
        return false;
    }
    receiveTimeoutMs_ = receiveTimeoutMs;

    // No header of curl's own that the caller did not ask for: no default Accept, no form
    // Content-Type on a POST, no "Expect: 100-continue".
    bool typeGiven = hasType;
    bool acceptGiven = false;
    if (hasType)
        headerList_ = curl_slist_append(headerList_, ("Content-Type: " + *contentType).c_str());
    for (const auto& line : headers) {
        typeGiven = typeGiven || StartsWithName(line, "Content-Type");
        acceptGiven = acceptGiven || StartsWithName(line, "Accept");
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // A name with nothing after the colon makes curl leave out its own header. A GET without
    // caller headers therefore carries the three entries "Content-Type:", "Accept:" and "Expect:",
    // and sends none of them.
    if (!typeGiven) headerList_ = curl_slist_append(headerList_, "Content-Type:");
    if (!acceptGiven) headerList_ = curl_slist_append(headerList_, "Accept:");
    headerList_ = curl_slist_append(headerList_, "Expect:");

    CURL* e = pair_.easy;
    CURLcode rc = CURLE_OK;
    // Keeps the first error and skips the options after it, so a single check at the end covers
    // the whole list.
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    // Bodies carry password digests: curl never prints anything.
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, headerList_);
    set(CURLOPT_HEADERFUNCTION, &HttpExchange::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &HttpExchange::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_XFERINFOFUNCTION, &HttpExchange::OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (body != nullptr || method == "POST") {
        // A null POSTFIELDS would make curl ask a read callback for the body, so an empty POST
        // needs a real pointer with size 0. curl does not copy these bytes: the caller's body must
        // stay unchanged until the exchange is gone.
        static const char kEmpty[] = "";
        set(CURLOPT_POSTFIELDS, body != nullptr ? body->data() : kEmpty);
        set(CURLOPT_POSTFIELDSIZE_LARGE,
            static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
        bodySize_ = body != nullptr ? body->size() : 0;
        // POSTFIELDS turns the request into a POST; this puts the caller's method name on it, for
        // a PUT with a body for instance.
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (rc != CURLE_OK) {
        error = StageError("WinHttpOpenRequest", rc);
        // The pair and the header list stay with the object, and its destructor gives them back.
        return false;
    }
    return true;
}

bool HttpExchange::WaitForHeaders(HttpCancelToken* token, std::string& error) {
    const CURLMcode added = curl_multi_add_handle(pair_.multi, pair_.easy);
    if (added != CURLM_OK) {
        error = StageError("WinHttpSendRequest/WinHttpReceiveResponse", added);
        return false;
    }
    added_ = true;
    // Zero lets the first round start the transfer without polling; later waits come from
    // IdleTooLong.
    int waitMs = 0;
    for (;;) {
        Pump(waitMs);
        // Tested before done_, because a short response can deliver its headers and finish in the
        // same round. Body bytes and the final result then wait in the object for ReadBody.
        if (headersDone_) return true;
        // The transfer ended with no complete header block. If curl itself reports success,
        // CURLE_GOT_NOTHING stands in, so the message never carries error 0.
        if (done_) {
            error = StageError("WinHttpSendRequest/WinHttpReceiveResponse",
                               result_ != CURLE_OK ? result_ : CURLE_GOT_NOTHING);
            return false;
        }
        if (token != nullptr) {
            std::lock_guard<std::mutex> lock(token->mutex_);
            // Cancel clears the pointer, and Reset does not restore it. Comparing the pointer
            // instead of the flag means a Cancel quickly followed by Reset still ends this
            // request.
            if (token->handle_ != this) {
                error = "cancelled";
                return false;
            }
        }
        if (IdleTooLong(waitMs)) {
            error =
                StageError("WinHttpSendRequest/WinHttpReceiveResponse", CURLE_OPERATION_TIMEDOUT);
            return false;
        }
    }
}

HttpExchange::BodyEnd HttpExchange::ReadBody(const std::function<bool(const char*, size_t)>& sink,
                                             std::string& error, HttpCancelToken* token) {
    int waitMs = 0;
    for (;;) {
        // Checked before each piece, so bytes already buffered are not handed on once a Cancel has
        // been seen.
        if (token != nullptr) {
            std::lock_guard<std::mutex> lock(token->mutex_);
            if (token->handle_ != this) {
                error = "cancelled";
                return BodyEnd::Failed;
            }
        }
        // Drained before done_ is examined, otherwise the last bytes of a finished transfer would
        // be lost. Bytes that came before a failure also reach the sink. The swap leaves pending_
        // empty for the next round.
        if (!pending_.empty()) {
            std::string piece;
            piece.swap(pending_);
            if (!sink(piece.data(), piece.size())) return BodyEnd::Stopped;
        }
        if (done_) {
            if (result_ == CURLE_OK) return BodyEnd::Complete;
            error = StageError("WinHttpReadData", result_);
            return BodyEnd::Failed;
        }
        if (IdleTooLong(waitMs)) {
            error = StageError("WinHttpReadData", CURLE_OPERATION_TIMEDOUT);
            return BodyEnd::Failed;
        }
        Pump(waitMs);
    }
}

bool HttpExchange::Header(const char* name, std::string& value) const {
    for (const auto& [key, v] : headers_) {
        // Header names are compared without case. The list holds only the latest response, so
        // fields of an interim 1xx answer or an earlier hop are not found here.
        if (strcasecmp(key.c_str(), name) == 0) {
            value = v;
            return true;
        }
    }
    return false;
}

void HttpExchange::Pump(int waitMs) {
    // Returns early when a socket is ready or Wake is called, so waitMs is only the upper bound.
    if (waitMs > 0) curl_multi_poll(pair_.multi, nullptr, 0, waitMs, nullptr);
    int running = 0;
    // OnHeader, OnBody and OnProgress run inside this call, on this thread, which is why the
    // fields they fill need no lock.
    curl_multi_perform(pair_.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(pair_.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == pair_.easy) {
            done_ = true;
            result_ = msg->data.result;
        }
    }
}

bool HttpExchange::IdleTooLong(int& waitMs) {
    const auto now = Clock::now();
    if (!connected_) {
        // Until the connection stands, curl's connect time-out applies.
        curl_off_t pretransfer = 0;
        // Stays zero until name lookup, connection and any TLS handshake are over. Meanwhile the
        // 100 ms wait keeps this test, and the callers' cancel checks, coming round.
        curl_easy_getinfo(pair_.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer == 0) {
            waitMs = 100;
            return false;
        }
        connected_ = true;
        // Silence is counted from here, so a slow connection does not use up the response's
        // allowance.
        lastActivity_ = now;
    }
    uint32_t limit = receiveTimeoutMs_ == 0 ? kDefaultIdleMs : receiveTimeoutMs_;
    // With a 5000 ms time-out and 400 of 1000 body bytes sent, the limit is 60000 ms; once all
    // 1000 are out it drops to 5000. With no caller time-out it stays at 30000 ms throughout.
    if (receiveTimeoutMs_ != 0 && static_cast<uint64_t>(lastUp_) < bodySize_) {
        limit = kSendTimeoutMs;
    }
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_);
    if (silent.count() >= static_cast<int64_t>(limit)) return true;
    // After 29400 ms of silence against a limit of 30000 the wait is 600 ms; after none it is
    // capped at 1000. It is never below 1 here, so Pump does poll.
    waitMs = static_cast<int>(std::min<int64_t>(limit - silent.count(), 1000));
    return false;
}

size_t HttpExchange::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<HttpExchange*>(self);
    // curl delivers one complete header line per call, status and blank lines included, and aborts
    // the transfer unless the full size is returned.
    const size_t n = size * count;
    ex->lastActivity_ = Clock::now();
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a 1xx interim one, say): its headers replace the last.
        ex->headers_.clear();
        ex->status_ = 0;
        const size_t space = line.find(' ');
        // At least three characters must follow the space. "HTTP/1.1 204" has it at index 8, and
        // the loop builds 2, 20, 204. A non-digit among the three makes the status 0.
        if (space != std::string::npos && line.size() - space > 3) {
            uint32_t status = 0;
            bool digits = true;
            for (size_t i = space + 1; i < space + 4; ++i) {
                digits = digits && line[i] >= '0' && line[i] <= '9';
                status = status * 10 + static_cast<uint32_t>(line[i] - '0');
            }
            ex->status_ = digits ? status : 0;
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line after a 1xx answer does not end the wait, since the final response is
        // still to come. An unreadable status, stored as 0, does end it.
        if (ex->status_ < 100 || ex->status_ >= 200) ex->headersDone_ = true;
        return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        ex->headers_.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    return n;
}

size_t HttpExchange::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<HttpExchange*>(self);
    ex->lastActivity_ = Clock::now();
    // Only buffers. Body bytes can arrive in the same round as the headers, before ReadBody has
    // been called and a sink exists.
    ex->pending_.append(data, size * count);
    return size * count;
}

int HttpExchange::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t,
                             curl_off_t ulnow) {
    auto* ex = static_cast<HttpExchange*>(self);
    // curl also calls this when nothing has moved, so only a changed counter counts as activity.
    // Upload progress is noticed here alone, as sending triggers neither of the other callbacks.
    if (dlnow != ex->lastDown_ || ulnow != ex->lastUp_) {
        ex->lastDown_ = dlnow;
        ex->lastUp_ = ulnow;
        ex->lastActivity_ = Clock::now();
    }
    // A nonzero result would abort the transfer.
    return 0;
}

// ---------------------------------------------------------------------------------------------

HttpCancelToken::~HttpCancelToken() { Cancel(); }

// The flag stays set until Reset, so later requests with this token are refused as well. Wake runs
// under the lock: the functions that attach an exchange detach it through ReleaseHandle, which
// needs the same lock, before destroying it, so the pointer is still valid.
void HttpCancelToken::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (handle_ != nullptr) {
        handle_->Wake();
        handle_ = nullptr;
    }
}

// Leaves handle_ alone: a request already cancelled stays cancelled, and only new ones are
// admitted.
void HttpCancelToken::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
}

bool HttpCancelToken::IsCancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

bool HttpCancelToken::ReleaseHandle(HttpExchange* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // False means Cancel got here first and cleared the pointer. The lock decides the race, so the
    // caller learns of a cancellation even when its transfer had just finished.
    if (handle_ != handle || handle == nullptr) return false;
    handle_ = nullptr;
    return true;
}

bool HttpCancelToken::Attach(HttpExchange* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    // A token follows one exchange at a time; attaching a second makes the first find a foreign
    // pointer and report "cancelled".
    handle_ = handle;
    return true;
}

namespace {

// One exchange with its redirects: the open request once the final response's headers are in,
// or null with `error` set.
std::unique_ptr<HttpExchange> HttpSend(const std::string& method, const std::string& url,
                                       const HttpHeaderLines& headers,
                                       const std::string* contentType, const std::string* body,
                                       std::string& error, uint32_t receiveTimeoutMs,
                                       HttpCancelToken* token) {
    std::string current = url;
    bool wasSecure = false;
    for (int redirects = 0;;) {
        // Each hop is checked anew, so a redirect cannot lead to a scheme or length that the first
        // URL would have been refused for.
        const UrlParts parts = CheckUrl(current);
        if (!parts.ok) {
            error = parts.error;
            return nullptr;
        }
        // A body sent over https must never be repeated in clear.
        if (redirects > 0 && wasSecure && !parts.secure && body != nullptr) {
            error = "redirect from https to http refused for a request with a body";
            return nullptr;
        }
        wasSecure = parts.secure;

        auto exchange = std::make_unique<HttpExchange>();
        if (!exchange->Open(method, current, headers, contentType, body, receiveTimeoutMs, error)) {
            return nullptr;
        }
        // Also catches a Cancel that fell between two hops, when no exchange was attached.
        if (token != nullptr && !exchange->AttachTo(*token)) {
            error = "cancelled";
            return nullptr;
        }
        const bool gotHeaders = exchange->WaitForHeaders(token, error);
        // Comes before the gotHeaders test so that a cancellation outranks any other error. The
        // exchange is returned detached; a caller that wants the body read to be cancellable must
        // attach it again.
        if (token != nullptr && !token->ReleaseHandle(exchange.get())) {
            error = "cancelled";
            return nullptr;
        }
        if (!gotHeaders) return nullptr;

        const uint32_t status = exchange->Status();
        if (!IsRedirect(status)) return exchange;

        std::string location;
        const bool hasLocation = exchange->Header("Location", location) && !location.empty() &&
                                 location.size() <= kMaxLocation;
        // Closes this hop after its status and Location have been copied, which returns the pair
        // to the pool for the next hop to use.
        exchange.reset();
        if (!hasLocation) {
            error = "redirect (" + std::to_string(status) + ") with no Location header";
            return nullptr;
        }
        // Four redirects are followed; a fifth redirect answer makes the count 5 and fails.
        if (++redirects > kMaxRedirects) {
            error = "too many redirects";
            return nullptr;
        }
        current = location;
    }
}

// The Content-Type of the response in lower case, without blanks and without parameters.
std::string QueryContentType(const HttpExchange& exchange) {
    std::string raw;
    if (!exchange.Header("Content-Type", raw)) return {};
    std::string out;
    // "Text/HTML; charset=utf-8" becomes "text/html". Only A to Z are lowered, so the result does
    // not depend on the locale.
    for (const char c : raw) {
        if (c == '\0' || c == ';') break;
        if (c == ' ' || c == '\t') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

HttpResponse RequestWhole(const std::string& method, const std::string& url,
                          const HttpHeaderLines& headers, const std::string* contentType,
                          const std::string* body, uint32_t receiveTimeoutMs,
                          HttpCancelToken* token, bool guardBody = false,
                          size_t bodyLimit = kHttpBodyCap) {
    HttpResponse response;
    auto exchange =
        HttpSend(method, url, headers, contentType, body, response.error, receiveTimeoutMs, token);
    if (!exchange) return response;
    // Without guardBody the token can stop the request only until the headers are in; the body is
    // then read to its end regardless.
    HttpCancelToken* bodyToken = guardBody ? token : nullptr;
    if (bodyToken != nullptr && !exchange->AttachTo(*bodyToken)) {
        response.error = "cancelled";
        return response;
    }
    // Set before the body is read, so a response whose body fails still carries its status.
    response.status = exchange->Status();
    // A caller can lower the general cap but not raise it.
    const size_t limit = std::min(bodyLimit, kHttpBodyCap);
    std::string data;
    bool tooLarge = false;
    const auto end = exchange->ReadBody(
        [&](const char* bytes, size_t size) {
            // data never exceeds limit, so the subtraction cannot wrap, as adding the sizes could.
            // With a limit of 1000 and 900 bytes held, a piece of 100 fits and one of 101 is
            // refused whole.
            if (size > limit - data.size()) {
                tooLarge = true;
                return false;
            }
            data.append(bytes, size);
            return true;
        },
        response.error, bodyToken);
    // The result is ignored: a body that was read completely counts as success even if a Cancel
    // arrives just afterwards.
    if (bodyToken != nullptr) bodyToken->ReleaseHandle(exchange.get());
    // Handled first because a stop by the sink leaves error empty.
    if (tooLarge) {
        response.error = "response body too large";
        return response;
    }
    if (end != HttpExchange::BodyEnd::Complete) return response;
    response.body = std::move(data);
    // Means that the whole response arrived, whatever its status: a 404 with a complete body is ok
    // too. A partial body is dropped, not returned.
    response.ok = true;
    return response;
}

}  // namespace

HttpResponse HttpRequest(const std::string& method, const std::string& url,
                         const HttpHeaderLines& headers, const std::string* contentType,
                         const std::string* body, uint32_t receiveTimeoutMs) {
    return RequestWhole(method, url, headers, contentType, body, receiveTimeoutMs, nullptr);
}

HttpResponse HttpGet(const std::string& url, const HttpHeaderLines& headers,
                     uint32_t receiveTimeoutMs) {
    return HttpRequest("GET", url, headers, nullptr, nullptr, receiveTimeoutMs);
}

// The token covers the body as well as the headers.
HttpResponse HttpGet(const std::string& url, const HttpHeaderLines& headers,
                     uint32_t receiveTimeoutMs, HttpCancelToken& token, size_t bodyLimit) {
    return RequestWhole("GET", url, headers, nullptr, nullptr, receiveTimeoutMs, &token, true,
                        bodyLimit);
}

HttpResponse HttpPost(const std::string& url, const std::string& contentType,
                      const std::string& body, uint32_t receiveTimeoutMs,
                      const HttpHeaderLines& headers) {
    return HttpRequest("POST", url, headers, &contentType, &body, receiveTimeoutMs);
}

// Passes no guardBody, so a Cancel after the headers have arrived does not cut the body short;
// HttpPostCancellableWhole covers both.
HttpResponse HttpPostCancellable(const std::string& url, const std::string& contentType,
                                 const std::string& body, uint32_t receiveTimeoutMs,
                                 HttpCancelToken& token) {
    return RequestWhole("POST", url, {}, &contentType, &body, receiveTimeoutMs, &token);
}

HttpResponse HttpGetCancellable(const std::string& url, const HttpHeaderLines& headers,
                                uint32_t receiveTimeoutMs, HttpCancelToken& token) {
    return HttpGet(url, headers, receiveTimeoutMs, token, kHttpBodyCap);
}

HttpResponse HttpPostCancellableWhole(const std::string& url, const std::string& contentType,
                                      const std::string& body, uint32_t receiveTimeoutMs,
                                      HttpCancelToken& token, const HttpHeaderLines& headers) {
    return RequestWhole("POST", url, headers, &contentType, &body, receiveTimeoutMs, &token, true);
}

bool HttpStream(const std::string& url, const HttpChunkCallback& onChunk, uint32_t* status,
                std::string* contentType, HttpCancelToken* token) {
    std::string error;
    // A time-out of 0 selects the default limit on silence, so a stream may run for any length as
    // long as bytes keep coming.
    auto exchange = HttpSend("GET", url, {}, nullptr, nullptr, error, 0, token);
    if (!exchange) return false;
    if (token != nullptr && !exchange->AttachTo(*token)) return false;
    // Status and content type are stored before the first chunk, so the callback can already use
    // them.
    if (status != nullptr) *status = exchange->Status();
    std::string raw;
    if (contentType != nullptr && exchange->Header("Content-Type", raw) &&
        raw.size() <= kMaxStreamContentType) {
        *contentType = raw;
    }
    const auto end = exchange->ReadBody(
        [&](const char* bytes, size_t size) {
            return onChunk(reinterpret_cast<const uint8_t*>(bytes), size);
        },
        error, token);
    // A cancelled exchange reports false even when the callback stopped it first: the caller
    // that cancels learns the stream was cut, whichever of the two came first.
    const bool cancelled = token != nullptr && !token->ReleaseHandle(exchange.get());
    // A callback that ends the stream by returning false counts as success, unless the token was
    // cancelled.
    return end != HttpExchange::BodyEnd::Failed && !cancelled;
}

HttpResponse HttpProbeContentType(const std::string& url, HttpCancelToken* token) {
    HttpResponse response;
    // GET is tried when HEAD fails or names no type. Its exchange is destroyed after the headers,
    // so the body is not read to its end.
    for (const char* method : {"HEAD", "GET"}) {
        std::string error;
        auto exchange = HttpSend(method, url, {}, nullptr, nullptr, error, 0, token);
        if (!exchange) {
            response.error = error;
            // A cancelled HEAD must not be followed by a GET.
            if (error == "cancelled") return response;
            continue;
        }
        response.status = exchange->Status();
        response.body = QueryContentType(*exchange);
        // The status is not considered: an error page that names its type also ends the probe with
        // ok.
        if (!response.body.empty()) {
            response.ok = true;
            // Removes the message a failed HEAD may have left before GET succeeded.
            response.error.clear();
            return response;
        }
    }
    if (response.error.empty()) response.error = "no Content-Type in response";
    return response;
}

}  // namespace kt
