#pragma once
// The download's transport over the program's HTTP client: one ranged GET
// per call, its answer handed to the download as it arrives.

#include <stop_token>

#include "net/http_client.h"
#include "net/url.h"
#include "update/install/download.h"

namespace orvelle::update {

// Redirects are followed here rather than by the client, and only to
// addresses the download rule allows for the update server: a download
// that started on https never drops to plain http elsewhere.
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 10;

// The client the download uses: 30 s to connect, 180 s without data, no
// limit on the whole, no redirects of its own.
net::ClientOptions download_client_options();

class HttpRangeTransport final : public RangeTransport {
public:
    // `client` must have been made with download_client_options() (or other
    // options with max_redirects 0) and must outlive the transport.
    HttpRangeTransport(const net::HttpClient& client, net::Url url, net::Url server, std::stop_token stop = {})
        : m_client(client), m_url(std::move(url)), m_server(std::move(server)), m_stop(std::move(stop)) {}

    RangeOutcome fetch(std::uint64_t first, std::uint64_t last, RangeReceiver& receiver) override;

private:
    const net::HttpClient& m_client;
    net::Url m_url;
    net::Url m_server;
    std::stop_token m_stop;
};

}  // namespace orvelle::update
