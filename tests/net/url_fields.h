#pragma once
// Every reading of a parsed URL in one text, so that two URLs compare by
// all of them at once and a difference shows where it lies. Shared by the
// URL tests and the fuzzer.

#include <string>

#include "net/url.h"

namespace orvelle::net::testing {

inline std::string url_fields(const Url& url) {
    const auto optional_text = [](std::optional<std::string_view> v) {
        return v ? "\"" + std::string(*v) + "\"" : std::string("null");
    };
    std::string out;
    out += "href=" + url.href();
    out += " protocol=" + url.protocol();
    out += " username=" + std::string(url.username());
    out += " password=" + std::string(url.password());
    out += " host=" + url.host();
    out += " hostname=" + url.hostname();
    out += " port=" + url.port();
    out += " port_or_default=" + (url.port_or_default() ? std::to_string(*url.port_or_default()) : "none");
    out += " pathname=" + url.pathname();
    out += " query=" + optional_text(url.query());
    out += " fragment=" + optional_text(url.fragment());
    out += " origin=" + url.origin();
    out += " host_kind=" + std::to_string(static_cast<int>(url.host_kind()));
    out += " credentials=" + std::to_string(static_cast<int>(url.has_credentials()));
    out += " opaque_path=" + std::to_string(static_cast<int>(url.has_opaque_path()));
    return out;
}

}  // namespace orvelle::net::testing
