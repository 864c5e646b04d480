// Download and verification speed of an assigned update, side by side with
// the reference tools in the same run: the whole ranged download (512 KiB
// ranges, written to the private folder's file system) against one `curl`
// GET of the same file from the same loopback server, and the SHA-256 check
// against `openssl dgst -sha256` on the same file.
//
// Usage: download_bench [MiB] [rounds]   (defaults: 256 MiB, 3 rounds; the
// best round of each counts)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "update/download.h"
#include "update/range_transport.h"
#include "update/verify.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvelle;

// A keep-alive HTTP/1.1 server on 127.0.0.1 that answers GET with the whole
// file, or with 206 and the exact Content-Range for "Range: bytes=a-b".
class RangeServer {
public:
    explicit RangeServer(const std::string& content) : m_content(content) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listen, 64) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            std::exit(1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { accept_loop(); });
    }
    ~RangeServer() {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
        for (auto& t : m_connections) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/update.bin"; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            m_connections.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[8192];
        static const std::regex range_header("\r\nRange: bytes=(\\d+)-(\\d+)\r\n", std::regex::icase);
        while (!m_stopping) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            std::string head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            std::smatch match;
            std::size_t first = 0, last = m_content.size() - 1;
            std::string status = "200 OK", extra;
            if (std::regex_search(head, match, range_header)) {
                first = std::stoull(match[1]);
                last = std::min<std::size_t>(std::stoull(match[2]), m_content.size() - 1);
                status = "206 Partial Content";
                extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(m_content.size()) + "\r\n";
            }
            std::string answer = "HTTP/1.1 " + status;
            answer += "\r\n" + extra + "Content-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
            if (!send_all(fd, answer.data(), answer.size()) ||
                !send_all(fd, m_content.data() + first, last - first + 1))
                return;
        }
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    const std::string& m_content;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a command without a shell; the time it took, or a negative number.
double time_command(const std::vector<std::string>& command) {
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t size = mib << 20;
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);  // NOLINT(concurrency-mt-unsafe): before any thread starts

    std::string content(size, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word = random();
        std::memcpy(content.data() + i, &word, 8);
    }
    // The same folder for every file, on the private folder's file system.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path folder = fs::path(cache ? cache : fs::temp_directory_path().string()) /
                      ("orvelle-download-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string ours = (folder / "ours.bin").string();
    const std::string theirs = (folder / "curl.bin").string();

    RangeServer server(content);
    auto client = net::HttpClient::create(update::download_client_options());
    if (!client) return 1;
    update::DownloadHooks hooks;
    hooks.progress = [](std::uint8_t, const std::string&) {};
    hooks.report = [](std::uint8_t, const std::string&) {};

    double best_ours = 1e9, best_curl = 1e9, best_digest = 1e9, best_openssl = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ours);
        fs::remove(theirs);
        double curl_time = time_command({"curl", "-sS", "--fail", "-o", theirs, server.url()});
        if (curl_time < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        best_curl = std::min(best_curl, curl_time);

        auto start = Clock::now();
        update::HttpRangeTransport transport(*client, *net::parse_url(server.url()), *net::parse_url(server.origin()));
        auto downloaded = update::download_update(transport, ours, size, hooks);
        double ours_time = seconds_since(start);
        if (!downloaded) {
            std::fprintf(stderr, "download failed: %s\n", downloaded.error().c_str());
            return 1;
        }
        best_ours = std::min(best_ours, ours_time);

        start = Clock::now();
        auto digest = update::sha256_file(ours);
        best_digest = std::min(best_digest, seconds_since(start));
        double openssl_time = time_command({"openssl", "dgst", "-sha256", ours});
        best_openssl = std::min(best_openssl, openssl_time);
        if (!digest) return 1;
    }
    fs::remove_all(folder);

    const double total = static_cast<double>(mib);
    std::printf(
        "download of %zu MiB in 512 KiB ranges: %.0f MiB/s; one curl GET: %.0f MiB/s; ratio %.2f (target >= 0.90)\n",
        mib, total / best_ours, total / best_curl, best_curl / best_ours);
    std::printf("SHA-256 of %zu MiB: %.0f MiB/s; openssl dgst -sha256: %.0f MiB/s; ratio %.2f (target >= 0.95)\n", mib,
                total / best_digest, total / best_openssl, best_openssl / best_digest);
    return 0;
}
