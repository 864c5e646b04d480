#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stop_token>

namespace orvelle::net {
namespace {

// Idle connections a client keeps for its next requests; more would only
// hold sockets open that a short-lived client never uses again.
constexpr std::size_t k_max_idle_handles = 4;

// The longest a transfer waits on its sockets before looking again; a stop
// request wakes the wait at once, so this only bounds libcurl's bookkeeping.
constexpr int k_poll_ms = 1000;

constexpr std::string_view k_cancelled = "cancelled";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_whitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool init_libcurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

std::string_view kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::builder:
            return "builder error";
        case ErrorKind::request:
            return "error sending request";
        case ErrorKind::redirect:
            return "error following redirect";
        case ErrorKind::body:
            return "request or response body error";
        case ErrorKind::decode:
            return "error decoding response body";
    }
    return "error sending request";
}

bool has_header(const HeaderFields& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return iequals(field.first, name); });
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); });
}

// Line breaks in a value would let a caller's text start a header of its own.
bool is_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_url_text(std::string_view url) {
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Why a request cannot be sent as it stands, or nothing. libcurl would
// guess a scheme for an address without one; the client never guesses.
std::optional<std::string> request_problem(const Request& request) {
    if (!starts_with_ignoring_case(request.url, "http://") && !starts_with_ignoring_case(request.url, "https://"))
        return "the URL is not an absolute http or https address";
    if (!is_url_text(request.url)) return "the URL contains white space or control characters";
    for (const auto& [name, value] : request.headers) {
        if (!is_header_name(name)) return "invalid header name";
        if (!is_header_value(value)) return "invalid header value";
    }
    if (request.method != Method::post && !request.body.empty()) return "only a POST request carries a body";
    return std::nullopt;
}

std::optional<std::string> options_problem(const ClientOptions& options) {
    for (const auto& limit : {options.connect_timeout, options.read_timeout, options.total_timeout})
        if (limit && limit->count() <= 0) return "a time limit must be positive";
    if (options.max_redirects < 0) return "the redirect limit must not be negative";
    return std::nullopt;
}

long whole_seconds_rounded_up(std::chrono::milliseconds limit) {
    return static_cast<long>((limit.count() + 999) / 1000);
}

int parse_status_line(std::string_view line) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    int status = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

std::string effective_url(CURL* handle) {
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

long redirect_count(CURL* handle) {
    long count = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &count);
    return count;
}

ErrorKind classify(CURLcode code, long redirects, bool head_arrived) {
    switch (code) {
        case CURLE_BAD_CONTENT_ENCODING:
            return ErrorKind::decode;
        case CURLE_TOO_MANY_REDIRECTS:
            return ErrorKind::redirect;
        // Seen after a redirect, these mean the Location led somewhere the
        // client does not go; before one, the caller's own address was bad.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return redirects > 0 ? ErrorKind::redirect : ErrorKind::builder;
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return ErrorKind::builder;
        default:
            return head_arrived ? ErrorKind::body : ErrorKind::request;
    }
}

// The state of one exchange as libcurl's callbacks report it: the header
// block being read, how many final heads have come, and what the caller's
// handlers said.
class Transfer {
public:
    Transfer(CURL* handle, const StreamHandlers& handlers, bool follows_redirects, std::stop_token stop)
        : m_handle(handle), m_handlers(handlers), m_follows_redirects(follows_redirects), m_stop(std::move(stop)) {}

    static size_t header_cb(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->on_header_line(std::string_view(data, size * count)) ? size * count : 0;
    }

    static size_t write_cb(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->on_body(std::string_view(data, size * count)) ? size * count : 0;
    }

    // Also ends an exchange that libcurl is busy with inside one step of
    // the transfer loop, such as a long run of body pieces.
    static int progress_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
    }

    bool cancelled() const { return m_stop.stop_requested(); }
    const std::stop_token& stop_token() const { return m_stop; }
    char* error_buffer() { return m_error_buffer.data(); }

    StreamOutcome finish(CURLcode code, const std::string& request_url);

private:
    bool on_header_line(std::string_view line);
    bool on_body(std::string_view chunk);
    bool end_of_head();
    bool deliver_head();
    void add_field(std::string_view line);

    template <class Handler, class Argument>
    bool call(const Handler& handler, const Argument& argument) {
        if (!handler) return true;
        try {
            if (handler(argument)) return true;
        } catch (...) {
            m_exception = std::current_exception();
        }
        m_stopped = true;
        return false;
    }

    CURL* m_handle;
    const StreamHandlers& m_handlers;
    bool m_follows_redirects;
    std::stop_token m_stop;
    int m_status = 0;
    HeaderFields m_fields;
    int m_final_heads = 0;
    bool m_delivered = false;
    bool m_stopped = false;
    std::optional<ResponseHead> m_head;
    std::exception_ptr m_exception;
    std::array<char, CURL_ERROR_SIZE> m_error_buffer{};
};

bool Transfer::on_header_line(std::string_view line) {
    // Once the final head is out, what follows can only be trailers.
    if (m_delivered) return true;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        m_status = parse_status_line(line);
        m_fields.clear();
        return true;
    }
    if (line.empty()) return end_of_head();
    add_field(line);
    return true;
}

void Transfer::add_field(std::string_view line) {
    // A line that starts with white space continues the previous field.
    if ((line.front() == ' ' || line.front() == '\t') && !m_fields.empty()) {
        auto& value = m_fields.back().second;
        value += ' ';
        value += trim_whitespace(line);
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    m_fields.emplace_back(line.substr(0, colon), trim_whitespace(line.substr(colon + 1)));
}

bool Transfer::end_of_head() {
    if (m_status < 200) return true;  // an interim answer such as 100 Continue
    ++m_final_heads;
    // libcurl goes on to the Location itself; this head is not the last.
    bool redirects = m_follows_redirects && m_status >= 300 && m_status < 400 && has_header(m_fields, "Location");
    return redirects || deliver_head();
}

bool Transfer::deliver_head() {
    m_delivered = true;
    m_head = ResponseHead{m_status, Headers(std::move(m_fields)), effective_url(m_handle)};
    return call(m_handlers.on_head, *m_head);
}

bool Transfer::on_body(std::string_view chunk) {
    if (!m_delivered && !deliver_head()) return false;
    return call(m_handlers.on_data, chunk);
}

StreamOutcome Transfer::finish(CURLcode code, const std::string& request_url) {
    long redirects = redirect_count(m_handle);
    // Each followed redirect consumed one final head; one more means the
    // answer to the last request had arrived before anything went wrong.
    bool head_arrived = m_final_heads > redirects;
    ErrorKind kind = classify(code, redirects, head_arrived);
    // A redirect over the limit has a head too, but it is no answer.
    bool answered = head_arrived && (code == CURLE_OK || kind == ErrorKind::body || kind == ErrorKind::decode);
    if (answered && !m_delivered && !m_stopped) deliver_head();
    if (m_exception) std::rethrow_exception(m_exception);

    StreamOutcome outcome{m_head, std::nullopt, m_stopped};
    if (m_stopped || (code == CURLE_OK && m_head)) return outcome;
    std::string url = redirects > 0 ? effective_url(m_handle) : request_url;
    if (code == CURLE_OK) kind = ErrorKind::request;  // an exchange without any head
    std::string detail = m_error_buffer[0] ? m_error_buffer.data() : curl_easy_strerror(code);
    if (code != CURLE_OK && cancelled()) detail = k_cancelled;
    outcome.error = HttpError(kind, std::move(url), std::move(detail));
    return outcome;
}

// Collects the first failing setopt, so configuration reads as a plain list.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : m_handle(handle) {}

    template <class Value>
    void operator()(CURLoption option, Value value) {
        if (m_result == CURLE_OK) m_result = curl_easy_setopt(m_handle, option, value);
    }
    CURLcode result() const { return m_result; }

private:
    CURL* m_handle;
    CURLcode m_result = CURLE_OK;
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_line(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    // A list keeps its head: only the first line gives it one.
    if (!list) list.reset(grown);
    return true;
}

std::optional<HeaderList> build_header_list(const Request& request) {
    HeaderList list;
    // "Name;" is libcurl's way of sending a field with an empty value.
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line += value.empty() ? ";" : ": ";
        line += value;
        if (!append_line(list, line)) return std::nullopt;
    }
    // A small JSON post gains nothing from a 100-continue round trip; a bare
    // "Expect:" keeps libcurl from adding one.
    if (request.method == Method::post && !has_header(request.headers, "Expect") && !append_line(list, "Expect:"))
        return std::nullopt;
    return list;
}

void set_method(OptionSetter& set, const Request& request) {
    switch (request.method) {
        case Method::get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case Method::head:
            set(CURLOPT_NOBODY, 1L);
            break;
        case Method::post:
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(CURLOPT_POSTFIELDS, request.body.data());
            break;
    }
}

void set_limits(OptionSetter& set, const ClientOptions& options, std::optional<std::chrono::milliseconds> total) {
    if (options.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    if (total) set(CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    if (options.read_timeout) {
        // Less than one byte per second for the whole stretch means no data.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, whole_seconds_rounded_up(*options.read_timeout));
    }
    set(CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
}

void set_transport(OptionSetter& set, const ClientOptions& options) {
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // A proxy's answer to CONNECT is not the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options.decode_content) set(CURLOPT_ACCEPT_ENCODING, "");
    if (options.receive_buffer_bytes) set(CURLOPT_BUFFERSIZE, static_cast<long>(*options.receive_buffer_bytes));
}

void set_callbacks(OptionSetter& set, Transfer& transfer) {
    set(CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_ERRORBUFFER, transfer.error_buffer());
    if (transfer.stop_token().stop_possible()) {
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        set(CURLOPT_NOPROGRESS, 0L);
    }
}

// One exchange driven through its own multi handle rather than
// curl_easy_perform, so that a stop request can wake the wait on a silent
// socket at once instead of at libcurl's next progress tick.
CURLcode perform(CURLM* multi, CURL* handle, const Transfer& transfer) {
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    {
        std::stop_callback wake(transfer.stop_token(), [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            if (transfer.cancelled()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            CURLMcode status = curl_multi_perform(multi, &running);
            if (status == CURLM_OK && running == 0) {
                int queued = 0;
                CURLMsg* message = curl_multi_info_read(multi, &queued);
                result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
                break;
            }
            if (status == CURLM_OK) status = curl_multi_poll(multi, nullptr, 0, k_poll_ms, nullptr);
            if (status != CURLM_OK) {
                result = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
                break;
            }
        }
    }
    // Removing an unfinished exchange closes its connection; a finished
    // one stays in the multi handle's cache for the next request.
    curl_multi_remove_handle(multi, handle);
    return result;
}

}  // namespace

void Headers::add(std::string name, std::string value) {
    m_fields.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : m_fields)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : m_fields)
        if (iequals(key, name)) values.push_back(value);
    return values;
}

std::string HttpError::message() const {
    std::string text(kind_text(m_kind));
    if (!m_url.empty()) text += " for url (" + m_url + ")";
    return text;
}

namespace {

// An easy handle with the multi handle that drives it and caches its
// connections between requests.
struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    void cleanup() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

}  // namespace

struct HttpClient::Impl {
    ClientOptions options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex idle_mutex;
    std::vector<Slot> idle;

    ~Impl() {
        for (Slot& slot : idle) slot.cleanup();
        if (share) curl_share_cleanup(share);
    }

    static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->share_locks.at(data).lock();
    }
    static void unlock_cb(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->share_locks.at(data).unlock();
    }

    // DNS answers and TLS sessions are shared between this client's handles;
    // connections are not (libcurl cannot share them across threads), so
    // each slot's multi handle keeps its own and goes back to the idle list.
    bool set_up_share() {
        share = curl_share_init();
        return share && curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
               curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb) == CURLSHE_OK &&
               curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb) == CURLSHE_OK &&
               curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
               curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }

    // A slot whose handles are null could not be set up.
    Slot acquire() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                Slot slot = idle.back();
                idle.pop_back();
                return slot;
            }
        }
        Slot slot{curl_multi_init(), curl_easy_init()};
        if (slot.multi && slot.easy) return slot;
        slot.cleanup();
        return {};
    }

    // The reset drops every pointer into the finished exchange (callbacks,
    // error buffer, header list); the multi handle keeps the live connections.
    void release(Slot slot) {
        if (!slot.easy) return;
        curl_easy_reset(slot.easy);
        {
            std::lock_guard lock(idle_mutex);
            if (idle.size() < k_max_idle_handles) {
                idle.push_back(slot);
                return;
            }
        }
        slot.cleanup();
    }
};

namespace {

StreamOutcome builder_failure(const std::string& url, std::string detail) {
    return {std::nullopt, HttpError(ErrorKind::builder, url, std::move(detail)), false};
}

std::optional<std::uint64_t> declared_length(const Headers& headers) {
    std::optional<std::string_view> text = headers.get("Content-Length");
    std::uint64_t length = 0;
    if (!text || text->empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return length;
}

StreamOutcome cancelled_before_start(const std::string& url) {
    return {std::nullopt, HttpError(ErrorKind::request, url, std::string(k_cancelled)), false};
}

// The limit of one request: the client's total, cut to what the deadline
// leaves; zero when nothing is left.
std::optional<std::chrono::milliseconds> request_limit(const ClientOptions& options, std::optional<Deadline> deadline) {
    if (!deadline) return options.total_timeout;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::milliseconds(0));
    return options.total_timeout ? std::min(left, *options.total_timeout) : left;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(ClientOptions options) {
    if (options_problem(options) || !init_libcurl()) return fail(HttpError(ErrorKind::builder, "", "").message());
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (!impl->set_up_share()) return fail(HttpError(ErrorKind::builder, "", "").message());
    return HttpClient(std::move(impl));
}

const ClientOptions& HttpClient::options() const {
    return m_impl->options;
}

StreamOutcome HttpClient::stream(const Request& request, const StreamHandlers& handlers,
                                 std::optional<Deadline> deadline) const {
    if (!m_impl) return builder_failure(request.url, "the client was moved from");
    if (auto problem = request_problem(request)) return builder_failure(request.url, *problem);
    if (request.stop.stop_requested()) return cancelled_before_start(request.url);
    const std::optional<std::chrono::milliseconds> limit = request_limit(m_impl->options, deadline);
    if (limit && limit->count() == 0)
        return {std::nullopt, HttpError(ErrorKind::request, request.url, "the time limit ran out"), false};
    std::optional<HeaderList> header_list = build_header_list(request);
    Slot slot = m_impl->acquire();
    // Hands the slot back to the idle list however the exchange ends.
    auto release = [impl = m_impl.get()](Slot* held) { impl->release(*held); };
    std::unique_ptr<Slot, decltype(release)> held(&slot, release);
    if (!header_list || !slot.easy) return builder_failure(request.url, "out of memory");
    CURL* handle = slot.easy;

    Transfer transfer(handle, handlers, m_impl->options.max_redirects > 0, request.stop);
    OptionSetter set(handle);
    set(CURLOPT_SHARE, m_impl->share);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPHEADER, header_list->get());
    set_method(set, request);
    set_limits(set, m_impl->options, limit);
    set_transport(set, m_impl->options);
    set_callbacks(set, transfer);
    if (set.result() != CURLE_OK) return builder_failure(request.url, curl_easy_strerror(set.result()));
    return transfer.finish(perform(slot.multi, handle, transfer), request.url);
}

Result<Response> HttpClient::send(const Request& request) const {
    Response response;
    const std::size_t cap = m_impl ? m_impl->options.max_body_bytes : 0;
    // A declared length is only known to match the delivered body when
    // nothing is decoded on the way.
    const bool length_is_body = m_impl && !m_impl->options.decode_content && request.method != Method::head;
    bool too_long = false;
    StreamHandlers handlers{
        [&](const ResponseHead& head) {
            response.status = head.status;
            response.headers = head.headers;
            response.url = head.url;
            too_long = length_is_body && declared_length(head.headers).value_or(0) > cap;
            return !too_long;
        },
        [&](std::string_view chunk) {
            too_long = chunk.size() > cap - response.body.size();
            if (!too_long) response.body.append(chunk);
            return !too_long;
        },
    };
    StreamOutcome outcome = stream(request, handlers);
    if (outcome.error) return fail(outcome.error->message());
    if (too_long) return fail(HttpError(ErrorKind::body, response.url, "the body is longer than the limit").message());
    return response;
}

}  // namespace orvelle::net
