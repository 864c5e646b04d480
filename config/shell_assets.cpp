/*
 * Keeps the shell page's compressed assets by normalised key and turns an asset-scheme request
 * path into a body and a content type. serve_app_path percent-decodes and repairs the path,
 * normalises it with asset_key, and tries a fixed list of candidate keys. The first key whose
 * stream find_asset can decode wins, and find_asset runs Brotli afresh on every call. The content
 * type comes from sniffing the decoded body, with the requested name's extension as the fallback.
 * Script hashes are held alongside: the global ones for every page, followed by any of a page's
 * own.
 */
#include "config/shell_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace orvelle::config {

// Holds views of the asset bytes, not copies, so the data must outlive this object; when a key
// repeats, emplace keeps the first asset.
ShellAssets::ShellAssets(std::span<const EmbeddedAsset> assets, std::vector<CspHash> global_hashes)
    : m_global_hashes(std::move(global_hashes)) {
    for (const auto& asset : assets) m_assets.emplace(asset.key, std::span(asset.data, asset.size));
}

ShellAssets ShellAssets::embedded() {
    return ShellAssets(std::span(generated::SHELL_ASSETS, generated::SHELL_ASSET_COUNT),
                       {CspHash{CspHash::Kind::script, generated::SHELL_SCRIPT_HASH}});
}

std::optional<std::vector<std::uint8_t>> ShellAssets::find_asset(std::string_view key) const {
    auto it = m_assets.find(key);
    if (it == m_assets.end()) return std::nullopt;
    const auto stream = it->second;

    std::vector<std::uint8_t> out;
    // The compressed size is only a lower bound for the output, so the vector may still grow.
    out.reserve(stream.size());
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    // A failed decoder allocation looks the same to callers as an unknown key.
    if (!decoder) return std::nullopt;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    BrotliDecoderResult result;
    // Each round decodes into a 16 KiB stack buffer and appends what it produced. The loop repeats
    // only while the decoder reports a full buffer with more to give, so success, an error or a
    // wish for more input all end it.
    do {
        std::uint8_t chunk[16384];
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(decoder);
    // A truncated stream ends wanting more input: that is a failure too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::vector<CspHash> ShellAssets::script_hashes(std::string_view page_key) const {
    // Returns a fresh copy each time, global hashes first; a key with no entry gets the globals
    // alone.
    std::vector<CspHash> hashes = m_global_hashes;
    if (auto it = m_page_hashes.find(page_key); it != m_page_hashes.end()) {
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    return hashes;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a '%' followed by two hex digits is decoded; "%zz", or "%4" at the very end, is copied as
// it stands. Decoded bytes may form invalid UTF-8, which repair_utf8 handles next.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Replaces each maximal ill-formed subsequence with U+FFFD, as lossy UTF-8
// decoders do.
std::string repair_utf8(const std::string& in) {
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        // 0 marks a byte that cannot start a sequence: a continuation byte, C0, C1, or F5 to FF.
        const std::size_t length = lead < 0x80                      ? 1
                                   : (lead >= 0xC2 && lead <= 0xDF) ? 2
                                   : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                   : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                                    : 0;
        std::size_t good = length > 0 ? 1 : 0;  // bytes of a well-formed prefix
        while (good > 0 && good < length && i + good < in.size()) {
            const auto next = static_cast<unsigned char>(in[i + good]);
            unsigned lo = 0x80, hi = 0xBF;
            // Only the second byte has narrowed ranges; they shut out overlong forms, surrogates
            // and code points above the Unicode maximum.
            if (good == 1) {
                if (lead == 0xE0) lo = 0xA0;
                if (lead == 0xED) hi = 0x9F;
                if (lead == 0xF0) lo = 0x90;
                if (lead == 0xF4) hi = 0x8F;
            }
            if (next < lo || next > hi) break;
            ++good;
        }
        if (length > 0 && good == length) {
            out.append(in, i, length);
            i += length;
        } else {
            out += REPLACEMENT;
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

// "a//b\\.\\c" and "a/b/c" name the same asset: "/a/b/c".
std::string asset_key(std::string_view name) {
    std::string key;
    std::size_t start = 0;
    // Uses <= so that the part after the last separator is taken too; start then passes the end
    // and the loop stops, and an empty name yields an empty key.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key;
}

// Only the text is folded to lower case, so the prefix must already be lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Recognises only an icon header or an HTML start. HTML is looked for in the first 512 bytes,
// after an optional three-byte prefix and leading whitespace are skipped.
std::optional<std::string> sniff_content_type(const std::vector<std::uint8_t>& body) {
    static constexpr std::uint8_t ICO[] = {0, 0, 1, 0};
    if (body.size() >= 4 && std::equal(std::begin(ICO), std::end(ICO), body.begin())) return "image/vnd.microsoft.icon";
    std::string_view text(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 512));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html")) return "text/html";
    return std::nullopt;
}

std::string type_from_extension(std::string_view name) {
    auto dot = name.rfind('.');
    auto slash = name.find_last_of("/\\");
    // The extension counts only if its dot lies after the last separator, so "a.b/c" gets the
    // default type. The match is case-sensitive, so ".HTML" gets the default too.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    auto ext = name.substr(dot);
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".ico") return "image/vnd.microsoft.icon";
    return "application/octet-stream";
}

}  // namespace

std::optional<ServedAsset> serve_app_path(const ShellAssets& assets, std::string_view path) {
    // Only one trailing '/' is removed, so "/docs/" and "/docs" try the same candidates.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = repair_utf8(percent_decode(path));
    // An empty path, or just "/", serves index.html; one leading '/' is dropped before the
    // candidates are built.
    std::string name = decoded.empty() ? "index.html" : decoded.substr(decoded.front() == '/' ? 1 : 0);

    // Tried in order: the name itself, the name with ".html", the name as a directory's
    // index.html, then the root index.html. Any path therefore falls back to the root page, and
    // nothing is returned only when every candidate is missing or fails to decode.
    const std::string candidates[] = {asset_key(name), asset_key(name + ".html"), asset_key(name + "/index.html"),
                                      asset_key("index.html")};
    for (const auto& key : candidates) {
        if (auto body = assets.find_asset(key)) {
            // The type follows the requested name, not the key that matched. "/about" served from
            // "/about.html" is text/html only if sniffing recognises the body; otherwise it is
            // application/octet-stream.
            auto type = sniff_content_type(*body).value_or(type_from_extension(name));
            return ServedAsset{std::move(*body), std::move(type), key};
        }
    }
    return std::nullopt;
}

}  // namespace orvelle::config
