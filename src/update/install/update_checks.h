#pragma once
// The assigned update as the server describes it in a heartbeat answer,
// checked member by member before anything is downloaded, and the rule for
// which download addresses may be fetched at all.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "net/url.h"

namespace orvelle::update {

// 1 GiB: the largest update the program accepts.
inline constexpr std::uint64_t MAX_UPDATE_SIZE = std::uint64_t{1} << 30;

struct CheckedUpdate {
    std::string format;  // "msi" or "exe"
    net::Url url;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    std::string version;  // any text, the empty one included
};

// The download rule's refusal, of an assigned address or a redirect.
inline constexpr char DOWNLOAD_URL_REFUSED[] =
    "Remote update downloads require HTTPS or the exact configured server origin.";

// An address may be fetched when it is https, or plain http on the update
// server's own host and port, or when it and the server are both plain
// http on a loopback host. Also applied to every redirect target.
bool download_url_allowed(const net::Url& download, const net::Url& server);

// Checks a heartbeat answer in a fixed order; the first failing member
// decides the message. `server_origin` is the built-in update server origin.
Result<CheckedUpdate> check_assigned_update(const nlohmann::json& answer, std::string_view server_origin);

}  // namespace orvelle::update
