/*
 * Sends one JSON POST through libcurl's easy interface and drops the reply; unique_ptr deleters
 * free the handle and the header list on every return.
 */
#include "app/bench_post.h"

#include <curl/curl.h>

#include <memory>

namespace orvelle::app {

namespace {

std::size_t discard_cb(char*, std::size_t size, std::size_t count, void*) {
    // Reporting every byte as consumed keeps libcurl from aborting the transfer.
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeadersDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<void> bare_post(const std::string& url, const std::string& body) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail("curl_easy_init failed");
    std::unique_ptr<curl_slist, HeadersDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // An empty Expect header stops libcurl from adding its own and waiting for 100-continue.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.data());
    // Because the size is given, libcurl does not measure the body as a C string.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard_cb);
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(handle.get());
    // Only transport failures fail; an HTTP error status still counts as success.
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    return {};
}

}  // namespace orvelle::app
