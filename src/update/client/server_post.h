#pragma once
// Posts to the update server carry the client identity, the computer's name
// and its system, so they go to that server and nowhere else: a redirect is
// followed only within the origin the post was sent to.

#include "net/http_client.h"

namespace orvelle::update {

// As many redirects as the HTTP client follows by default.
inline constexpr int MAX_SERVER_REDIRECTS = 10;

// The client's options for such posts: the same, except that the client
// follows no redirect of its own.
net::ClientOptions server_post_options(net::ClientOptions options);

// Sends `request` through `client` (made with server_post_options) and
// follows redirects within the request's origin: 307 and 308 repeat the
// post, 301, 302 and 303 turn it into a GET without a body, as the client
// does. A redirect elsewhere ends the exchange as the client's redirect
// error; the handlers see only the final answer. The client's total limit
// bounds the whole exchange, every hop included.
net::StreamOutcome stream_within_origin(const net::HttpClient& client, net::Request request,
                                        const net::StreamHandlers& handlers);

}  // namespace orvelle::update
