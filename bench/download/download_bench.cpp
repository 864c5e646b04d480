// Download and verification speed of an assigned update, side by side with
// floors in the same process and run: the whole ranged download (512 KiB
// ranges, written to the private folder's file system) against one bare
// libcurl GET of the same file from the same loopback server with the same
// receive buffer, written to a file beside it; and the SHA-256 check against
// a bare libcrypto digest of the same file read in the same 1 MiB pieces.
// The two sides of each pair run back to back, the order swapped every
// round, and each round gives one ratio per pair.
//
// Usage: download_bench [MiB] [rounds]   (defaults: 256 MiB, 5 rounds)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

#include <curl/curl.h>
#include <openssl/evp.h>

#include "net/http_client.h"
#include "update/install/download.h"
#include "update/install/range_transport.h"
#include "update/install/verify.h"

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

// A round that fails ends the benchmark: its figures would mean nothing. The
// loopback server's thread still runs, but nothing it holds is read again.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here, nothing else is read
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The download's floor: one plain GET of the whole file with libcurl, the
// received data written straight to the file. The time it took, or a
// negative number.
double bare_get(const std::string& url, const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    auto write_cb = +[](char* data, std::size_t size, std::size_t count, void* out) -> std::size_t {
        const std::size_t total = size * count;
        std::size_t done = 0;
        while (done < total) {
            ssize_t wrote = ::write(*static_cast<int*>(out), data + done, total - done);
            if (wrote <= 0) return 0;
            done += static_cast<std::size_t>(wrote);
        }
        return total;
    };
    auto start = Clock::now();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(update::RANGE_SIZE));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    ::close(fd);
    return code == CURLE_OK ? seconds_since(start) : -1;
}

// The check's floor: the file's SHA-256 by libcrypto, read in the pieces
// the check reads. The time it took, or a negative number.
double bare_digest(const std::string& path) {
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(update::VERIFY_READ_SIZE);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    ::close(fd);
    return got == 0 ? seconds_since(start) : -1;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
    const std::string theirs = (folder / "floor.bin").string();

    RangeServer server(content);
    auto client = net::HttpClient::create(update::download_client_options());
    if (!client) return 1;
    update::DownloadHooks hooks;
    hooks.progress = [](std::uint8_t, const std::string&) {};
    hooks.report = [](std::uint8_t, const std::string&) {};

    // Speed of ours over the floor's, per round: above 1 is faster.
    std::vector<double> download_ratios, digest_ratios, ours_mibs, get_mibs, digest_mibs, bare_digest_mibs;
    const double total = static_cast<double>(mib);
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ours);
        fs::remove(theirs);
        auto download = [&] {
            auto start = Clock::now();
            update::HttpRangeTransport transport(*client, *net::parse_url(server.url()),
                                                 *net::parse_url(server.origin()));
            auto downloaded = update::download_update(transport, ours, size, hooks);
            if (!downloaded) give_up("download failed: " + downloaded.error());
            return seconds_since(start);
        };
        auto get = [&] {
            double seconds = bare_get(server.url(), theirs);
            if (seconds < 0) give_up("the bare GET failed");
            return seconds;
        };
        auto digest = [&] {
            auto start = Clock::now();
            if (!update::sha256_file(ours)) give_up("the update's digest failed");
            return seconds_since(start);
        };
        auto floor_digest = [&] {
            double seconds = bare_digest(ours);
            if (seconds < 0) give_up("the bare digest failed");
            return seconds;
        };
        const bool ours_first = round % 2 == 0;
        double ours_time, get_time, digest_time, floor_time;
        if (ours_first) {
            ours_time = download();
            get_time = get();
            digest_time = digest();
            floor_time = floor_digest();
        } else {
            get_time = get();
            ours_time = download();
            floor_time = floor_digest();
            digest_time = digest();
        }
        download_ratios.push_back(get_time / ours_time);
        digest_ratios.push_back(floor_time / digest_time);
        ours_mibs.push_back(total / ours_time);
        get_mibs.push_back(total / get_time);
        digest_mibs.push_back(total / digest_time);
        bare_digest_mibs.push_back(total / floor_time);
    }
    fs::remove_all(folder);

    auto line = [](const char* what, const std::vector<double>& ours_speed, const char* floor,
                   const std::vector<double>& floor_speed, const std::vector<double>& ratios) {
        const Spread o = spread(ours_speed), f = spread(floor_speed), r = spread(ratios);
        std::printf(
            "%s: median %.0f MiB/s; %s: median %.0f MiB/s; speed ratio per round: min %.2f, median %.2f, "
            "max %.2f (target >= 0.95)\n",
            what, o.median, floor, f.median, r.min, r.median, r.max);
    };
    std::printf("%zu MiB, %d rounds\n", mib, rounds);
    line("ranged download in 512 KiB ranges", ours_mibs, "one bare libcurl GET", get_mibs, download_ratios);
    line("SHA-256 check", digest_mibs, "bare libcrypto digest", bare_digest_mibs, digest_ratios);
    return 0;
}
