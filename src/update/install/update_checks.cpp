/*
 * Checks the update server's answer before anything is downloaded, and holds the rule for
 * acceptable download addresses. check_assigned_update requires updateAvailable to be true and an
 * update member, then checks format, URL, checksum, size and version in that order and stops at
 * the first failure. download_url_allowed accepts any https address, and plain http only when the
 * server is http too and both hosts are loopback names or host and port match. The range transport
 * applies the same rule to each redirect.
 */
#include "update/install/update_checks.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace orvelle::update {
namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS{"127.0.0.1", "localhost", "::1"};

// Hosts compare as the parser writes them, an IPv6 address without its
// brackets.
std::string bare_host(const net::Url& url) {
    std::string host = url.hostname();
    // "[::1]" becomes "::1" so that it matches the loopback list.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool is_loopback_host(const std::string& host) {
    return std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), host) != LOOPBACK_HOSTS.end();
}

// The member `name` of `object`, or null when `object` is no object or
// lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const nlohmann::json& object, const char* name) {
    const nlohmann::json* value = member(object, name);
    // A member of another type, a number for instance, counts as missing.
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_lower_hex_digest(const std::string& text) {
    // Exactly 64 lowercase hex digits, the length of a SHA-256 digest.
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool download_url_allowed(const net::Url& download, const net::Url& server) {
    // Any https address passes, whatever the host or the server's scheme.
    if (download.scheme() == "https") return true;
    if (download.scheme() != "http" || server.scheme() != "http") return false;
    std::string download_host = bare_host(download);
    std::string server_host = bare_host(server);
    if (is_loopback_host(download_host) && is_loopback_host(server_host)) return true;
    return download_host == server_host && download.port_or_default() == server.port_or_default();
}

Result<CheckedUpdate> check_assigned_update(const nlohmann::json& answer, std::string_view server_origin) {
    const nlohmann::json* available = member(answer, "updateAvailable");
    const nlohmann::json* update = member(answer, "update");
    // Only a JSON true counts; the string "true" or the number 1 does not.
    if (!update || !available || !available->is_boolean() || !available->get<bool>())
        return fail("No update is assigned to this client.");

    CheckedUpdate checked;
    const std::string* format = text_member(*update, "format");
    if (!format) return fail("Update format is missing");
    // Case-sensitive: "MSI" is refused.
    if (*format != "msi" && *format != "exe") return fail("The server provided an unsupported update file type.");
    checked.format = *format;

    const std::string* url_text = text_member(*update, "url");
    if (!url_text) return fail("Update download URL is missing");
    Result<net::Url> url = net::parse_url(*url_text);
    if (!url) return fail(url.error());
    Result<net::Url> server = net::parse_url(server_origin);
    if (!server) return fail(server.error());
    if (!download_url_allowed(*url, *server)) return fail(DOWNLOAD_URL_REFUSED);
    checked.url = std::move(url).value();

    const std::string* sha256 = text_member(*update, "sha256");
    if (!sha256) return fail("Update checksum is missing");
    // Lowered first, so an uppercase digest is accepted and kept in lowercase.
    checked.sha256 = ascii_lower(*sha256);
    if (!is_lower_hex_digest(checked.sha256)) return fail("The server provided an invalid SHA-256 checksum.");

    // Only a plain non-negative integer counts: the reader keeps 1024.0 and
    // 1e3 as floating-point numbers, and integers beyond 64 bits too.
    const nlohmann::json* size = member(*update, "size");
    // A signed value passes only when it is not negative; one stored as unsigned passes directly.
    if (!size || !size->is_number_integer() || (!size->is_number_unsigned() && size->get<std::int64_t>() < 0))
        return fail("Update file size is missing");
    checked.size = size->get<std::uint64_t>();
    // Both a size of zero and one above MAX_UPDATE_SIZE are refused.
    if (checked.size < 1 || checked.size > MAX_UPDATE_SIZE)
        return fail("The server provided an invalid update file size.");

    const std::string* version = text_member(*update, "version");
    if (!version) return fail("Update version is missing");
    // Any text passes here, the empty string included; it is compared only after the relaunch.
    checked.version = *version;
    return checked;
}

}  // namespace orvelle::update
