// The floor of one heartbeat: a bare libcurl POST of the same body to the
// same server on a new connection, as the update client makes each beat.
// Usage: bare_post URL BODY COUNT   -> prints the mean milliseconds per POST

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

size_t discard_cb(char*, size_t size, size_t count, void*) {
    return size * count;
}

bool post_once(const char* url, const std::string& body) {
    CURL* handle = curl_easy_init();
    if (!handle) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard_cb);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    const bool ok = curl_easy_perform(handle) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL BODY COUNT\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string body = argv[2];
    const int count = std::atoi(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!post_once(argv[1], body)) {
            std::fprintf(stderr, "POST failed\n");
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f\n", took.count() / count);
    return 0;
}
