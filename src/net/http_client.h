#pragma once
// The program's one HTTP client: blocking calls over libcurl, meant to run on
// worker threads (the chart probe and the update client both use it).
//
// Every client speaks HTTP/1.1, or HTTP/2 where TLS negotiates it; it allows
// only http and https, also as redirect targets; takes proxies from the
// environment as libcurl does by default (http_proxy, https_proxy, no_proxy);
// and insists on TLS 1.2 or newer with certificates verified against the
// system store. Content encodings are left alone unless a client asks for
// decoding, so a downloaded file arrives byte for byte as the server sent it.
//
// A client may be used from several threads at once, and each request can be
// cancelled from any thread through its stop token. It keeps a few idle
// connections for reuse by its next requests and shares DNS answers and TLS
// sessions between its requests; nothing is shared between clients.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "net/http_status.h"

namespace orvelle::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Header fields in the order received, duplicates kept; names are looked up
// without regard to case, as HTTP defines them.
class Headers {
public:
    Headers() = default;
    explicit Headers(HeaderFields fields) : m_fields(std::move(fields)) {}

    void add(std::string name, std::string value);
    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    const HeaderFields& fields() const { return m_fields; }

private:
    HeaderFields m_fields;
};

enum class Method { get, head, post };

struct Request {
    Method method = Method::get;
    std::string url;
    HeaderFields headers;  // added to, or replacing, the client's own (Accept "*/*", Host, ...)
    std::string body;      // sent with post only; other methods must leave it empty
    // Asking this token to stop ends the exchange within about 100 ms, even
    // while the server is silent: an error of kind request before the head
    // arrived, body after it, with the detail "cancelled".
    std::stop_token stop;
};

// The end of a longer exchange a request is one step of.
using Deadline = std::chrono::steady_clock::time_point;

// The status line and header fields of the answer that ended the exchange,
// after any redirects.
struct ResponseHead {
    int status = 0;
    Headers headers;
    std::string url;  // the address that gave this answer
};

struct Response {
    int status = 0;
    Headers headers;
    std::string url;
    std::string body;
};

// What went wrong, by kind. The kinds decide the wording of message(), and
// tell a caller whether the answer's head had arrived (body and decode) or
// not (the others).
enum class ErrorKind {
    builder,   // the request or the client could not be set up
    request,   // no answer head: name resolution, connection, TLS, time-out, cancelled
    redirect,  // too many redirects, or a target that is not http(s) or not a URL
    body,      // the body broke off, ran out of time or was cancelled after the head arrived
    decode,    // the body could not be decoded from its content encoding
};

class HttpError {
public:
    HttpError(ErrorKind kind, std::string url, std::string detail)
        : m_kind(kind), m_url(std::move(url)), m_detail(std::move(detail)) {}

    ErrorKind kind() const { return m_kind; }
    // The address the failed request went to; empty when none was made.
    const std::string& url() const { return m_url; }
    // libcurl's own explanation, for diagnostics; never part of message().
    const std::string& detail() const { return m_detail; }
    // "error sending request for url (https://...)" and the like.
    std::string message() const;

private:
    ErrorKind m_kind;
    std::string m_url;
    std::string m_detail;
};

// The defaults are safe against a server that stalls or never stops
// sending: no call waits forever and send() never holds more than
// max_body_bytes. A caller may set other values, or none (std::nullopt) for
// a limit it enforces itself.
struct ClientOptions {
    // Time to establish a connection (TCP and TLS); none leaves libcurl's
    // own 300 s.
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(30);
    // Longest stretch without receiving data, while waiting for the head or
    // within the body. libcurl measures it in whole seconds, so it is
    // rounded up to the next second.
    std::optional<std::chrono::milliseconds> read_timeout = std::chrono::seconds(30);
    // Limit of one whole exchange, redirects and body included.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Largest body send() holds in memory (after decoding); a longer one
    // fails as a body error. stream() hands pieces over and has no cap.
    std::size_t max_body_bytes = std::size_t{16} * 1024 * 1024;
    // Redirects followed per request before "error following redirect";
    // 0 hands 3xx answers back as they are.
    int max_redirects = 10;
    // Ask for and undo gzip, deflate, br and zstd content encodings.
    bool decode_content = false;
    // Most bytes read from the connection at once, and so the largest piece
    // stream() hands over; unset leaves libcurl's 16 KiB. Large transfers
    // read with fewer calls (libcurl caps it at 10 MiB).
    std::optional<std::size_t> receive_buffer_bytes;
};

struct StreamHandlers {
    // Runs once, when the final answer's head has arrived and before any
    // byte of its body; false stops the exchange without reading the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Runs for each piece of the body as it arrives; false stops reading.
    std::function<bool(std::string_view chunk)> on_data;
};

struct StreamOutcome {
    std::optional<ResponseHead> head;  // set once the final answer's head arrived
    std::optional<HttpError> error;    // set when the exchange failed, before or after the head
    bool stopped = false;              // a handler asked to stop; not an error
};

class HttpClient {
public:
    // Fails with "builder error" when the options make no sense or libcurl
    // cannot be set up.
    static Result<HttpClient> create(ClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends the request and reads the whole body into memory, at most
    // ClientOptions::max_body_bytes of it. The failure text is
    // HttpError::message().
    Result<Response> send(const Request& request) const;
    // Sends the request and hands the answer over as it arrives, so a large
    // body never needs to be held whole. An exception thrown by a handler
    // ends the exchange and propagates out of stream().
    //
    // A request that is one step of a longer exchange, such as a redirect
    // its caller follows, may carry that exchange's deadline: it then gets
    // only the time left (or the client's total limit, when that is
    // shorter), and once none is left it fails as a time-out unsent.
    StreamOutcome stream(const Request& request, const StreamHandlers& handlers,
                         std::optional<Deadline> deadline = std::nullopt) const;

    const ClientOptions& options() const;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvelle::net
