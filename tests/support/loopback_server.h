#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks
// HTTP. Each test registers the answers it wants per method and path, runs its
// client against url(), then inspects the requests the server received.
//
// Each connection gets its own thread, so a client that keeps one connection
// alive while opening another never waits on the server. Everything is
// bounded: request sizes, the connections open at once and the requests
// recorded; every wait also watches the stop pipe, so the destructor ends all
// threads promptly even while an answer is deliberately stalled.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvelle::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as the client sent them
    HeaderList headers;  // in the order received, names as sent
    std::string body;
    int connection = 0;  // counts from 1 in the order connections were accepted

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (iequals(key, name)) return value;
        return std::nullopt;
    }
};

struct ScriptedResponse {
    int status = 200;
    std::string reason = "Scripted";
    HeaderList headers;
    std::string body;
    // Announce this Content-Length instead of the body's size, to cut a body
    // short (a larger value) or to answer HEAD as if a body existed.
    std::optional<std::size_t> declared_length;
    // Stall before the status line, or between the head and the body.
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds body_delay{0};
    // Bytes sent verbatim instead of a formatted answer.
    std::optional<std::string> raw;
    // Keep the connection for the next request instead of closing it.
    bool keep_alive = false;

    static ScriptedResponse with_status(int status) {
        ScriptedResponse response;
        response.status = status;
        return response;
    }
    static ScriptedResponse redirect(int status, std::string location) {
        ScriptedResponse response;
        response.status = status;
        response.headers.emplace_back("Location", std::move(location));
        return response;
    }
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

// HTTP clients take proxies from the environment; requests to this server
// must never go through one. Call before the first request of a test.
inline void keep_loopback_off_proxies() {
    // Called as a test starts, before it starts any thread of its own.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::setenv(name, "127.0.0.1,localhost,::1", 1);
}

class LoopbackServer {
public:
    static constexpr std::size_t max_head_bytes = std::size_t{64} * 1024;
    static constexpr std::size_t max_body_bytes = std::size_t{4} * 1024 * 1024;
    static constexpr std::size_t max_connections = 64;
    static constexpr std::size_t max_recorded = 1024;

    // Port 0 takes a free port; a fixed one (the update server's 18787)
    // is for tests that run in a network namespace of their own.
    explicit LoopbackServer(std::uint16_t port = 0) {
        if (::pipe2(m_stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        // A fixed port is bound again by the next test while the last one's
        // connections linger in TIME_WAIT.
        int reuse = 1;
        if (m_listen_fd >= 0 && port != 0) ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listen_fd, 16) != 0 ||
            ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close_all_fds();
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_accept_thread = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        m_stopping = true;
        [[maybe_unused]] auto written = ::write(m_stop_pipe[1], "x", 1);
        m_accept_thread.join();
        // The accept thread has ended, so nobody adds connections any more.
        for (auto& connection : m_connections) connection.thread.join();
        close_all_fds();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(std::string_view target) const { return origin() + std::string(target); }

    // Answers requests of `method` ("*" for any) to exactly `target`.
    void on(std::string method, std::string target, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_routes[{std::move(method), std::move(target)}] = std::move(handler);
    }
    void on(std::string method, std::string target, ScriptedResponse response) {
        on(std::move(method), std::move(target),
           [response = std::move(response)](const RecordedRequest&) { return response; });
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t request_count() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    void accept_loop() {
        while (wait_readable(m_listen_fd, std::chrono::milliseconds(-1))) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            reap_finished_connections();
            if (m_connections.size() >= max_connections) {
                ::close(fd);
                continue;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            int number = ++m_accepted;
            std::thread thread([this, fd, number, done] {
                serve_connection(fd, number);
                ::close(fd);
                *done = true;
            });
            m_connections.push_back({std::move(thread), std::move(done)});
        }
    }

    // Only the accept thread touches m_connections until the destructor joins it.
    void reap_finished_connections() {
        std::erase_if(m_connections, [](Connection& connection) {
            if (!*connection.done) return false;
            connection.thread.join();
            return true;
        });
    }

    // False when the server is stopping (or the wait ran out with a finite timeout).
    bool wait_readable(int fd, std::chrono::milliseconds timeout) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop_pipe[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
        return ready > 0 && !(fds[1].revents & POLLIN) && !m_stopping;
    }

    // Sleeps for `delay` unless the server stops first.
    bool pause(std::chrono::milliseconds delay) const {
        if (delay.count() <= 0) return !m_stopping;
        pollfd stop{m_stop_pipe[0], POLLIN, 0};
        return ::poll(&stop, 1, static_cast<int>(delay.count())) == 0 && !m_stopping;
    }

    void serve_connection(int fd, int number) {
        std::string buffer;
        while (auto request = read_request(fd, buffer)) {
            request->connection = number;
            ScriptedResponse response = answer(*request);
            if (!send_response(fd, *request, response) || !response.keep_alive) return;
        }
    }

    std::optional<RecordedRequest> read_request(int fd, std::string& buffer) const {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > max_head_bytes || !receive_more(fd, buffer)) return std::nullopt;
        }
        auto request = parse_head(std::string_view(buffer).substr(0, head_end));
        if (!request) return std::nullopt;
        buffer.erase(0, head_end + 4);
        std::string declared = request->header("Content-Length").value_or("0");
        std::size_t length = 0;
        auto [end, error] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (error != std::errc() || end != declared.data() + declared.size() || length > max_body_bytes)
            return std::nullopt;
        while (buffer.size() < length) {
            if (!receive_more(fd, buffer)) return std::nullopt;
        }
        request->body = buffer.substr(0, length);
        buffer.erase(0, length);
        return request;
    }

    bool receive_more(int fd, std::string& buffer) const {
        if (!wait_readable(fd, std::chrono::milliseconds(-1))) return false;
        char chunk[16 * 1024];
        ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    static std::optional<RecordedRequest> parse_head(std::string_view head) {
        RecordedRequest request;
        std::size_t line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        std::size_t first_space = line.find(' ');
        std::size_t second_space = line.find(' ', first_space + 1);
        if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
        request.method = line.substr(0, first_space);
        request.target = line.substr(first_space + 1, second_space - first_space - 1);
        while (line_end != std::string_view::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return request;
    }

    ScriptedResponse answer(const RecordedRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            if (m_requests.size() < max_recorded) m_requests.push_back(request);
            handler = find_route(request);
        }
        if (handler) return handler(request);
        ScriptedResponse missing = ScriptedResponse::with_status(404);
        missing.body = "no scripted answer for " + request.method + " " + request.target;
        return missing;
    }

    Handler find_route(const RecordedRequest& request) const {
        for (const std::string& method : {request.method, std::string("*")}) {
            auto found = m_routes.find({method, request.target});
            if (found != m_routes.end()) return found->second;
        }
        return nullptr;
    }

    bool send_response(int fd, const RecordedRequest& request, const ScriptedResponse& response) const {
        if (!pause(response.head_delay)) return false;
        if (response.raw) return send_all(fd, *response.raw);
        if (!send_all(fd, format_head(response))) return false;
        if (request.method == "HEAD" || response.body.empty()) return true;
        return pause(response.body_delay) && send_all(fd, response.body);
    }

    static std::string format_head(const ScriptedResponse& response) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        for (const auto& [name, value] : response.headers) head.append(name).append(": ").append(value).append("\r\n");
        bool framed = std::any_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
            return iequals(header.first, "Content-Length") || iequals(header.first, "Transfer-Encoding");
        });
        std::size_t length = response.declared_length.value_or(response.body.size());
        if (!framed) head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += response.keep_alive ? "" : "Connection: close\r\n";
        return head + "\r\n";
    }

    bool send_all(int fd, std::string_view bytes) const {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void close_all_fds() {
        for (int fd : {m_listen_fd, m_stop_pipe[0], m_stop_pipe[1]})
            if (fd >= 0) ::close(fd);
    }

    int m_listen_fd = -1;
    int m_stop_pipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    int m_accepted = 0;  // touched by the accept thread only
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    std::vector<RecordedRequest> m_requests;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> m_connections;
    std::thread m_accept_thread;
};

// A port on 127.0.0.1 that refuses connections: bound, so nobody else gets
// it while the test runs, but never listening.
class RefusingPort {
public:
    RefusingPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (m_fd >= 0) ::close(m_fd);
            throw std::runtime_error("cannot bind on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace orvelle::test
