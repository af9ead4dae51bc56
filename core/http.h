#pragma once

// The synchronous HTTP client every exchange with the grid's web services goes through. Each call
// blocks its thread until the exchange is over; any thread may call. Redirects are followed here
// (at most four), connections are reused per scheme, host and port, and a cancel token lets
// another thread abort a request that waits for its response.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kt {

// The result of one exchange. `ok` means a response arrived and its body was read whole; the
// status is not judged (a 404 page is ok with status 404).
struct HttpResponse {
    bool ok = false;
    uint32_t status = 0;  // of the final response; 0 when none arrived
    std::string body;     // for HttpProbeContentType: the normalised content type
    std::string error;    // empty when ok
};

// A body read whole never grows past this; a larger one fails with "response body too large".
inline constexpr size_t kHttpBodyCap = size_t{256} << 20;

class HttpExchange;

// Shared between the thread that makes requests and a thread that may abort them. Once cancelled,
// every request made with the token fails with "cancelled" until Reset.
class HttpCancelToken {
public:
    HttpCancelToken() = default;
    ~HttpCancelToken();  // cancels
    HttpCancelToken(const HttpCancelToken&) = delete;
    HttpCancelToken& operator=(const HttpCancelToken&) = delete;

    // Marks the token and wakes a request that is sending or waiting for its response headers; it
    // returns "cancelled" at once. A request already reading its body is disturbed only when the
    // token guards the whole exchange (the token-taking HttpGet and the *Whole/GetCancellable
    // forms). Any thread, any time.
    void Cancel();
    // Clears the mark; the owner calls it before a new series of requests.
    void Reset();
    // True from Cancel until Reset.
    bool IsCancelled();
    // True when the token still held `handle` and has now let it go; false when Cancel took it.
    bool ReleaseHandle(HttpExchange* handle);

private:
    friend class HttpExchange;
    // Registers `handle` as the waiting request; false (nothing registered) when cancelled.
    bool Attach(HttpExchange* handle);

    // Guards handle_ and cancelled_; taken by the requesting thread and by Cancel's caller.
    std::mutex mutex_;
    HttpExchange* handle_ = nullptr;
    bool cancelled_ = false;
};

// A header line is "Name: value" without a line end; lists keep their order.
using HttpHeaderLines = std::vector<std::string>;

// Receives the body piece by piece; false stops the transfer.
using HttpChunkCallback = std::function<bool(const uint8_t* data, size_t size)>;

// A receive time-out of 0 means the client's defaults; otherwise the longest silence, in
// milliseconds, allowed while waiting for bytes of the response.
HttpResponse HttpGet(const std::string& url, const HttpHeaderLines& headers = {},
                     uint32_t receiveTimeoutMs = 0);
// A GET that `token` guards for the whole exchange: a Cancel also ends a body being read (the
// result fails with "cancelled"). A body longer than `bodyLimit` bytes stops the transfer as soon
// as the limit is passed and fails with "response body too large", so a hostile server can never
// make the caller hold more than the limit.
HttpResponse HttpGet(const std::string& url, const HttpHeaderLines& headers,
                     uint32_t receiveTimeoutMs, HttpCancelToken& token, size_t bodyLimit);
HttpResponse HttpPost(const std::string& url, const std::string& contentType,
                      const std::string& body, uint32_t receiveTimeoutMs = 0,
                      const HttpHeaderLines& headers = {});
// The token guards the sending and the wait for the response headers only.
HttpResponse HttpPostCancellable(const std::string& url, const std::string& contentType,
                                 const std::string& body, uint32_t receiveTimeoutMs,
                                 HttpCancelToken& token);
// The token guards the whole exchange: a Cancel also ends a request that is reading its body
// (it fails with "cancelled"). For workers that must stop within moments at shutdown.
HttpResponse HttpGetCancellable(const std::string& url, const HttpHeaderLines& headers,
                                uint32_t receiveTimeoutMs, HttpCancelToken& token);
HttpResponse HttpPostCancellableWhole(const std::string& url, const std::string& contentType,
                                      const std::string& body, uint32_t receiveTimeoutMs,
                                      HttpCancelToken& token, const HttpHeaderLines& headers = {});
// GET handed to `onChunk` as it arrives. True when the stream ended or the callback stopped it;
// false when no response came or the transfer failed. `status` and `contentType` (the raw value)
// are filled when given. A token, when given, guards the whole exchange: a Cancel also ends the
// body read, and a cancelled exchange gives false even when the callback had stopped it.
bool HttpStream(const std::string& url, const HttpChunkCallback& onChunk,
                uint32_t* status = nullptr, std::string* contentType = nullptr,
                HttpCancelToken* token = nullptr);
// HEAD, then GET when HEAD gives no Content-Type; `body` is the type in lower case without blanks
// and parameters. No body is read. A token, when given, lets another thread abort the probe.
HttpResponse HttpProbeContentType(const std::string& url, HttpCancelToken* token = nullptr);
// Any method; HttpGet and HttpPost forward to it. `contentType` and `body` may be null.
HttpResponse HttpRequest(const std::string& method, const std::string& url,
                         const HttpHeaderLines& headers, const std::string* contentType,
                         const std::string* body, uint32_t receiveTimeoutMs);

}  // namespace kt
