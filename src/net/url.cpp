// The URL parser: one pass over the input with a state machine, writing
// the serialisation directly so that a parse costs one allocation in the
// common case. Every state advances the input or is entered a bounded
// number of times, so the work is linear in the input length. Simple
// absolute URLs take the fast path of url_fast_path.cpp instead.

#include "net/url.h"

#include <array>
#include <charconv>
#include <cstring>

#include "net/url_encode.h"
#include "net/url_fast_path.h"
#include "net/url_host.h"

namespace orvelle::net {

using namespace detail;

namespace {

// Inputs of 4 GiB or more are refused outright; a serialisation must also
// stay below that, as Url keeps 32-bit offsets into it.
constexpr std::size_t max_input = std::size_t{1} << 32;
constexpr std::size_t max_href = std::size_t{0xFFFFFFFF};

struct SchemeInfo {
    std::string_view name;
    int default_port;  // -1: none
};

constexpr std::array<SchemeInfo, 6> special_schemes{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

constexpr const SchemeInfo* file_scheme = &special_schemes[1];

// Decided by the length and one letter before a single comparison.
const SchemeInfo* find_special(std::string_view scheme) {
    const SchemeInfo* candidate = nullptr;
    switch (scheme.size()) {
        case 2:
            candidate = &special_schemes[4];
            break;
        case 3:
            candidate = scheme[0] == 'f' ? &special_schemes[0] : &special_schemes[5];
            break;
        case 4:
            candidate = scheme[0] == 'f' ? &special_schemes[1] : &special_schemes[2];
            break;
        case 5:
            candidate = &special_schemes[3];
            break;
        default:
            return nullptr;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (scheme[i] != candidate->name[i]) return nullptr;
    }
    return candidate;
}

// Per-byte classes for the scanning loops of the authority, host and
// path states, so that ordinary characters cost one table look-up.
enum ScanClass : std::uint8_t {
    scan_ends_always = 1,   // '/', '?', '#'
    scan_backslash = 2,     // ends too, for special schemes
    scan_at = 4,            // '@'
    scan_colon = 8,         // ':'
    scan_bracket = 16,      // '[' or ']'
    scan_encode_path = 32,  // needs percent-encoding in a path
    // Only in the authority's table:
    authority_upper = 64,       // 'A' to 'Z'
    authority_not_plain = 128,  // '%', a non-ASCII byte or one no domain may hold
};

constexpr std::array<std::uint8_t, 256> make_scan_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (needs_encoding(static_cast<unsigned char>(c), path_set)) t[c] = scan_encode_path;
    }
    // Added to the encoding bit, never in its place: the path writer sizes
    // its output by counting that bit.
    for (char c : std::string_view("/?#")) t[static_cast<unsigned char>(c)] |= scan_ends_always;
    t['\\'] |= scan_backslash;
    t['@'] |= scan_at;
    t[':'] |= scan_colon;
    t['['] |= scan_bracket;
    t[']'] |= scan_bracket;
    return t;
}

constexpr std::array<std::uint8_t, 256> scan_table = make_scan_table();

// The authority's scan also learns whether the host is a plain ASCII
// domain, so that its bytes need only be copied.
constexpr std::array<std::uint8_t, 256> make_authority_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c <= 0x20 || c >= 0x7F) t[c] = authority_not_plain;
        if (c >= 'A' && c <= 'Z') t[c] = authority_upper;
    }
    for (char c : std::string_view("%<>^|")) t[static_cast<unsigned char>(c)] = authority_not_plain;
    t['/'] = t['?'] = t['#'] = scan_ends_always;
    t['\\'] = scan_backslash;
    t['@'] = scan_at;
    t[':'] = scan_colon;
    t['['] = t[']'] = scan_bracket | authority_not_plain;
    return t;
}

constexpr std::array<std::uint8_t, 256> authority_table = make_authority_table();

std::uint8_t scan_class(char c) {
    return scan_table[static_cast<unsigned char>(c)];
}

// Characters of a scheme after its first letter, in lower case; 0 for others.
constexpr std::array<char, 256> make_scheme_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') t[c] = ascii_lower(ch);
    }
    return t;
}

constexpr std::array<char, 256> scheme_table = make_scheme_table();

bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// Invalid UTF-8 stands for U+FFFD, as the engine decodes it; replacing it
// up front lets every later step work on bytes.
std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const int n = utf8_sequence(s);
        if (n > 0) {
            out.append(s.data(), static_cast<std::size_t>(n));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        s.remove_prefix(static_cast<std::size_t>(n > 0 ? n : -n));
    }
    return out;
}

}  // namespace

enum class State : std::uint8_t {
    scheme_start,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_ignore_slashes,
    authority,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
    done,
};

class UrlParser {
public:
    // Room for the usual result: the input, parts of the base it takes,
    // and the few bytes the parser adds ("//", a path's '/').
    UrlParser(std::string_view input, const Url* base) : m_in(input), m_base(base) {
        m_out.reserve(input.size() + (base != nullptr ? base->href().size() : 0) + 8);
    }

    Fault run();
    Url take() { return std::move(m_url); }

private:
    static constexpr int eof = -1;

    int at(std::ptrdiff_t i) const {
        return i < static_cast<std::ptrdiff_t>(m_in.size()) ? static_cast<unsigned char>(m_in[i]) : eof;
    }
    std::string_view from_pointer() const { return m_in.substr(static_cast<std::size_t>(m_p)); }
    std::string_view buffer() const {
        return m_in.substr(m_buffer_begin, static_cast<std::size_t>(m_p) - m_buffer_begin);
    }
    bool is_slash(int c) const { return c == '/' || (m_special && c == '\\'); }
    std::uint32_t pos() const { return static_cast<std::uint32_t>(m_out.size()); }
    void back() { --m_p; }

    Fault step(int c);
    Fault on_scheme_start();
    Fault after_scheme();
    Fault on_no_scheme(int c);
    void on_special_relative_or_authority(int c);
    void on_path_or_authority(int c);
    void on_relative(int c);
    void on_relative_slash(int c);
    void on_special_authority_ignore_slashes(int c);
    Fault on_authority();
    Fault write_port(std::string_view digits);
    void take_credentials();
    void finish_credentials();
    void on_file(int c);
    void on_file_slash(int c);
    Fault on_file_host(int c);
    void on_path_start(int c);
    void on_path();
    std::size_t copy_plain_segments(std::size_t begin);
    void end_segment(int c);
    void on_opaque_path(int c);
    void on_query(int c);
    void on_fragment();

    void set_scheme_from_base();
    void enter_authority();
    void begin_host() { m_url.m_username_end = m_url.m_host_begin = m_url.m_host_end = pos(); }
    void write_empty_host();
    void copy_base_authority();
    void copy_base_path();
    void copy_base_query();
    void begin_path() { m_url.m_path_begin = pos(); }
    void start_query();
    void start_fragment();
    void shorten_path();
    Fault finish();

    std::string_view m_in;
    const Url* m_base;
    Url m_url;
    std::string& m_out = m_url.m_href;
    std::ptrdiff_t m_p = 0;
    State m_state = State::scheme_start;
    const SchemeInfo* m_special = nullptr;
    std::size_t m_buffer_begin = 0;
    std::size_t m_credentials_begin = 0;
    std::size_t m_password_colon = 0;  // 0: no password token seen
    std::size_t m_segment = 0;         // index of the open segment's '/'
    bool m_segment_open = false;
    bool m_at_sign_seen = false;
};

Fault UrlParser::run() {
    for (m_p = 0;; ++m_p) {
        if (Fault f = step(at(m_p))) return f;
        if (m_state == State::done || m_p >= static_cast<std::ptrdiff_t>(m_in.size())) break;
    }
    return finish();
}

Fault UrlParser::step(int c) {
    switch (m_state) {
        case State::scheme_start:
            return on_scheme_start();
        case State::no_scheme:
            return on_no_scheme(c);
        case State::special_relative_or_authority:
            on_special_relative_or_authority(c);
            return nullptr;
        case State::path_or_authority:
            on_path_or_authority(c);
            return nullptr;
        case State::relative:
            on_relative(c);
            return nullptr;
        case State::relative_slash:
            on_relative_slash(c);
            return nullptr;
        case State::special_authority_ignore_slashes:
            on_special_authority_ignore_slashes(c);
            return nullptr;
        case State::authority:
            return on_authority();
        case State::file:
            on_file(c);
            return nullptr;
        case State::file_slash:
            on_file_slash(c);
            return nullptr;
        case State::file_host:
            return on_file_host(c);
        case State::path_start:
            on_path_start(c);
            return nullptr;
        case State::path:
            on_path();
            return nullptr;
        case State::opaque_path:
            on_opaque_path(c);
            return nullptr;
        case State::query:
            on_query(c);
            return nullptr;
        case State::fragment:
            on_fragment();
            return nullptr;
        case State::done:
            return nullptr;
    }
    return nullptr;
}

// The whole scheme in one go: a letter, then letters, digits, '+', '-'
// and '.', up to a ':'.
Fault UrlParser::on_scheme_start() {
    const auto begin = static_cast<std::size_t>(m_p);
    std::size_t i = begin;
    if (i < m_in.size() && is_ascii_alpha(m_in[i])) {
        while (i < m_in.size() && scheme_table[static_cast<unsigned char>(m_in[i])] != 0) ++i;
    }
    if (i == begin || i == m_in.size() || m_in[i] != ':') {
        // Not a scheme: read the whole input as relative.
        m_state = State::no_scheme;
        back();
        return nullptr;
    }
    m_out.resize(i - begin);
    for (std::size_t k = begin; k < i; ++k) m_out[k - begin] = scheme_table[static_cast<unsigned char>(m_in[k])];
    m_p = static_cast<std::ptrdiff_t>(i);
    return after_scheme();
}

Fault UrlParser::after_scheme() {
    m_url.m_scheme_end = pos();
    m_special = find_special(m_out);
    m_out.push_back(':');
    begin_host();
    begin_path();
    if (m_special == file_scheme) {
        m_state = State::file;
    } else if (m_special && m_base && m_base->scheme() == m_special->name) {
        m_state = State::special_relative_or_authority;
    } else if (m_special) {
        // Any run of slashes and backslashes leads to the authority.
        std::size_t i = static_cast<std::size_t>(m_p) + 1;
        while (i < m_in.size() && (m_in[i] == '/' || m_in[i] == '\\')) ++i;
        m_p = static_cast<std::ptrdiff_t>(i) - 1;
        enter_authority();
        m_p = static_cast<std::ptrdiff_t>(i);
        return on_authority();
    } else if (at(m_p + 1) == '/') {
        m_state = State::path_or_authority;
        ++m_p;
    } else {
        m_url.m_opaque_path = true;
        m_state = State::opaque_path;
    }
    return nullptr;
}

void UrlParser::set_scheme_from_base() {
    m_out.assign(m_base->scheme());
    m_url.m_scheme_end = pos();
    m_special = find_special(m_out);
    m_out.push_back(':');
    begin_host();
    begin_path();
}

Fault UrlParser::on_no_scheme(int c) {
    if (!m_base) return fault_relative_without_base;
    if (m_base->m_opaque_path) {
        if (c != '#') return fault_opaque_base;
        // Same record as the base without its fragment: copy it whole.
        m_url = *m_base;
        const std::uint32_t end = m_base->m_fragment_begin;
        if (end != Url::absent) m_out.resize(end);
        m_url.m_fragment_begin = Url::absent;
        m_special = find_special(m_url.scheme());
        start_fragment();
        return nullptr;
    }
    set_scheme_from_base();
    if (m_special == file_scheme) {
        m_state = State::file;
        back();
    } else {
        m_state = State::relative;
        on_relative(c);
    }
    return nullptr;
}

void UrlParser::on_special_relative_or_authority(int c) {
    if (c == '/' && at(m_p + 1) == '/') {
        m_state = State::special_authority_ignore_slashes;
        ++m_p;
    } else {
        m_state = State::relative;
        back();
    }
}

void UrlParser::on_path_or_authority(int c) {
    if (c == '/') {
        enter_authority();
    } else {
        m_state = State::path;
        back();
    }
}

void UrlParser::on_relative(int c) {
    if (is_slash(c)) {
        m_state = State::relative_slash;
        return;
    }
    copy_base_authority();
    copy_base_path();
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        copy_base_query();
        start_fragment();
    } else if (c != eof) {
        shorten_path();
        m_state = State::path;
        on_path();
    } else {
        copy_base_query();
    }
}

void UrlParser::on_relative_slash(int c) {
    if (m_special && (c == '/' || c == '\\')) {
        m_state = State::special_authority_ignore_slashes;
    } else if (c == '/') {
        enter_authority();
    } else {
        copy_base_authority();
        m_state = State::path;
        back();
    }
}

void UrlParser::on_special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
        enter_authority();
        m_buffer_begin = static_cast<std::size_t>(m_p);
        back();
    }
}

void UrlParser::enter_authority() {
    m_out.append("//");
    m_credentials_begin = m_out.size();
    m_buffer_begin = static_cast<std::size_t>(m_p) + 1;
    m_state = State::authority;
}

// The whole authority in one pass: user information up to the last '@',
// then the host up to the first ':' outside brackets, then the port.
Fault UrlParser::on_authority() {
    const std::uint8_t ends = m_special ? scan_ends_always | scan_backslash : scan_ends_always;
    std::size_t colon = std::string_view::npos;
    bool inside_brackets = false;
    std::uint8_t host_classes = 0;
    std::size_t i = static_cast<std::size_t>(m_p);
    for (; i < m_in.size(); ++i) {
        const std::uint8_t cls = authority_table[static_cast<unsigned char>(m_in[i])];
        if (cls == 0) continue;
        if (cls & ends) break;
        if (colon == std::string_view::npos) host_classes |= cls;
        if (cls & scan_at) {
            m_p = static_cast<std::ptrdiff_t>(i);
            take_credentials();
            colon = std::string_view::npos;
            inside_brackets = false;
            host_classes = 0;
        } else if (cls & scan_bracket) {
            inside_brackets = m_in[i] == '[';
        } else if ((cls & scan_colon) && !inside_brackets && colon == std::string_view::npos) {
            colon = i;
        }
    }
    if (m_at_sign_seen && i == m_buffer_begin) return fault_empty_host;
    finish_credentials();
    const std::size_t host_end = colon == std::string_view::npos ? i : colon;
    if (host_end == m_buffer_begin && (m_special || colon != std::string_view::npos)) return fault_empty_host;
    const std::string_view host = m_in.substr(m_buffer_begin, host_end - m_buffer_begin);
    if (m_special && !(host_classes & authority_not_plain)) {
        if (Fault f = parse_plain_domain_into(host, (host_classes & authority_upper) != 0, m_out, m_url.m_host_kind)) {
            return f;
        }
    } else if (Fault f = parse_host_into(host, m_special != nullptr, m_out, m_url.m_host_kind)) {
        return f;
    }
    m_url.m_host_end = pos();
    if (colon != std::string_view::npos) {
        if (Fault f = write_port(m_in.substr(colon + 1, i - colon - 1))) return f;
    }
    begin_path();
    if (m_special) {
        // The path starts here; a slash that opens it is its first.
        m_state = State::path;
        m_p = static_cast<std::ptrdiff_t>(i < m_in.size() && (m_in[i] == '/' || m_in[i] == '\\') ? i + 1 : i);
        on_path();
        return nullptr;
    }
    m_state = State::path_start;
    m_p = static_cast<std::ptrdiff_t>(i) - 1;
    return nullptr;
}

// The port's digits, up to the end of the authority; the scheme's default
// port is not written.
Fault UrlParser::write_port(std::string_view digits) {
    if (digits.empty()) return nullptr;
    std::uint32_t value = 0;
    for (char d : digits) {
        if (!is_ascii_digit(d)) return fault_port;
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        if (value > 65535) return fault_port;
    }
    if (m_special && m_special->default_port == static_cast<int>(value)) return nullptr;
    m_url.m_port = static_cast<std::uint16_t>(value);
    char text[6] = {':'};
    const auto written = std::to_chars(text + 1, text + sizeof text, value);
    m_out.append(text, static_cast<std::size_t>(written.ptr - text));
    return nullptr;
}

// Everything before the last '@' is user information; an earlier '@'
// becomes part of it, encoded.
void UrlParser::take_credentials() {
    if (m_at_sign_seen) m_out.append("%40");
    m_at_sign_seen = true;
    for (char ch : buffer()) {
        if (ch == ':' && m_password_colon == 0) {
            m_password_colon = m_out.size();
            m_out.push_back(':');
        } else if (needs_encoding(static_cast<unsigned char>(ch), userinfo_set)) {
            append_encoded_byte(m_out, static_cast<unsigned char>(ch));
        } else {
            m_out.push_back(ch);
        }
    }
    m_buffer_begin = static_cast<std::size_t>(m_p) + 1;
}

// Empty user names and passwords are not written, nor is their '@'.
void UrlParser::finish_credentials() {
    if (m_password_colon != 0 && m_password_colon + 1 == m_out.size()) {
        m_out.pop_back();
        m_password_colon = 0;
    }
    m_url.m_username_end = static_cast<std::uint32_t>(m_password_colon != 0 ? m_password_colon : m_out.size());
    if (m_out.size() != m_credentials_begin) m_out.push_back('@');
    m_url.m_host_begin = m_url.m_host_end = pos();
}

void UrlParser::write_empty_host() {
    m_out.append("//");
    begin_host();
    m_url.m_host_kind = HostKind::empty;
    begin_path();
}

void UrlParser::on_file(int c) {
    if (c == '/' || c == '\\') {
        m_state = State::file_slash;
        return;
    }
    if (!m_base || m_base->scheme() != "file") {
        write_empty_host();
        m_state = State::path;
        back();
        return;
    }
    copy_base_authority();
    copy_base_path();
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        copy_base_query();
        start_fragment();
    } else if (c != eof) {
        if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
        } else {
            m_out.resize(m_url.m_path_begin);
        }
        m_state = State::path;
        back();
    } else {
        copy_base_query();
    }
}

void UrlParser::on_file_slash(int c) {
    if (c == '/' || c == '\\') {
        m_buffer_begin = static_cast<std::size_t>(m_p) + 1;
        m_state = State::file_host;
        return;
    }
    if (m_base && m_base->scheme() == "file") {
        copy_base_authority();
        const std::string_view base_path = m_base->slice(m_base->m_path_begin, m_base->path_end());
        if (!starts_with_windows_drive_letter(from_pointer()) && base_path.size() >= 3 &&
            is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
            (base_path.size() == 3 || base_path[3] == '/')) {
            m_out.append(base_path.substr(0, 3));
        }
    } else {
        write_empty_host();
    }
    m_state = State::path;
    back();
}

Fault UrlParser::on_file_host(int c) {
    if (!(c == eof || c == '/' || c == '\\' || c == '?' || c == '#')) return nullptr;
    const std::string_view buf = buffer();
    back();
    write_empty_host();
    if (is_windows_drive_letter(buf)) {
        // "file://C:/x" keeps the drive letter as the first path segment.
        m_segment = m_out.size();
        m_segment_open = true;
        m_out.push_back('/');
        m_out.append(buf);
        m_state = State::path;
        return nullptr;
    }
    if (!buf.empty()) {
        if (Fault f = parse_host_into(buf, true, m_out, m_url.m_host_kind)) return f;
        if (m_url.slice(m_url.m_host_begin, pos()) == "localhost") {
            m_out.resize(m_url.m_host_begin);
            m_url.m_host_kind = HostKind::empty;
        }
        m_url.m_host_end = pos();
        begin_path();
    }
    m_state = State::path_start;
    return nullptr;
}

void UrlParser::on_path_start(int c) {
    if (m_special) {
        m_state = State::path;
        if (c != '/' && c != '\\') back();
    } else if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != eof) {
        m_state = State::path;
        if (c != '/') back();
    }
}

// The whole path in one call, segment by segment; it ends at the end of
// the input or where the query or the fragment begins.
void UrlParser::on_path() {
    const std::uint8_t ends = m_special ? scan_ends_always | scan_backslash : scan_ends_always;
    auto i = static_cast<std::size_t>(m_p);
    if (!m_segment_open && m_special != file_scheme) i = copy_plain_segments(i);
    while (true) {
        if (!m_segment_open) {
            m_segment = m_out.size();
            m_segment_open = true;
            m_out.push_back('/');
        }
        // The segment's end and how many of its bytes need escapes, then
        // the segment written in one go.
        const std::size_t begin = i;
        std::size_t escapes = 0;
        for (; i < m_in.size(); ++i) {
            const std::uint8_t cls = scan_class(m_in[i]);
            if (cls == 0) continue;
            if (cls & ends) break;
            if (cls & scan_encode_path) ++escapes;
        }
        append_encoded(m_out, m_in.substr(begin, i - begin), path_set, escapes);
        m_p = static_cast<std::ptrdiff_t>(i);
        const int c = at(m_p);
        end_segment(c);
        if (!is_slash(c)) return;
        ++i;
    }
}

// Most paths need neither escapes nor dot-segment work: their segments
// are copied in one go, up to the first byte that needs a closer look, and
// the loop in on_path goes on from there inside the last segment. Only a
// segment that starts with '.' or '%' can be a dot segment. Not for file
// URLs, whose first segment may be a drive letter.
std::size_t UrlParser::copy_plain_segments(std::size_t begin) {
    const std::size_t n = m_in.size();
    if (begin < n && (m_in[begin] == '.' || m_in[begin] == '%')) return begin;
    constexpr std::uint8_t harmless = scan_at | scan_colon | scan_bracket;
    std::size_t last_slash = std::string_view::npos;
    std::size_t i = begin;
    for (; i < n; ++i) {
        const std::uint8_t cls = scan_table[static_cast<unsigned char>(m_in[i])];
        if ((cls & ~harmless) == 0) continue;
        if (m_in[i] != '/' || i + 1 == n || m_in[i + 1] == '.' || m_in[i + 1] == '%') break;
        last_slash = i;
    }
    m_segment = m_out.size();
    if (last_slash != std::string_view::npos) m_segment += last_slash - begin + 1;
    m_segment_open = true;
    m_out.push_back('/');
    m_out.append(m_in.data() + begin, i - begin);
    return i;
}

void UrlParser::end_segment(int c) {
    const std::size_t length = m_out.size() - m_segment - 1;
    const bool slash = is_slash(c);
    m_segment_open = false;
    // Only short segments that start with '.' or '%' can be dot segments.
    const char first = length != 0 ? m_out[m_segment + 1] : '\0';
    if (length <= 6 && (first == '.' || first == '%')) {
        const std::string_view segment(m_out.data() + m_segment + 1, length);
        if (is_double_dot(segment)) {
            m_out.resize(m_segment);
            shorten_path();
            if (!slash) m_out.push_back('/');
        } else if (is_single_dot(segment)) {
            m_out.resize(m_segment);
            if (!slash) m_out.push_back('/');
        }
    } else if (length == 2 && m_special == file_scheme && m_segment == m_url.m_path_begin &&
               is_windows_drive_letter(std::string_view(m_out.data() + m_segment + 1, 2))) {
        m_out[m_segment + 2] = ':';
    }
    if (c == '?') start_query();
    if (c == '#') start_fragment();
}

void UrlParser::on_opaque_path(int c) {
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c == ' ') {
        const int next = at(m_p + 1);
        m_out.append(next == '?' || next == '#' ? "%20" : " ");
    } else if (c != eof) {
        if (needs_encoding(static_cast<unsigned char>(c), c0_control_set)) {
            append_encoded_byte(m_out, static_cast<unsigned char>(c));
        } else {
            m_out.push_back(static_cast<char>(c));
        }
    }
}

void UrlParser::start_query() {
    m_url.m_query_begin = pos();
    m_out.push_back('?');
    m_buffer_begin = static_cast<std::size_t>(m_p) + 1;
    m_state = State::query;
}

void UrlParser::on_query(int c) {
    std::size_t end = m_in.find('#', static_cast<std::size_t>(m_p));
    if (end == std::string_view::npos) end = m_in.size();
    const std::size_t begin = m_buffer_begin;
    append_encoded(m_out, m_in.substr(begin, end - begin), m_special ? special_query_set : query_set);
    m_p = static_cast<std::ptrdiff_t>(end);
    if (end < m_in.size()) {
        start_fragment();
    } else {
        m_state = State::done;
    }
}

void UrlParser::start_fragment() {
    m_url.m_fragment_begin = pos();
    m_out.push_back('#');
    m_buffer_begin = static_cast<std::size_t>(m_p) + 1;
    m_state = State::fragment;
}

void UrlParser::on_fragment() {
    append_encoded(m_out, m_in.substr(m_buffer_begin), fragment_set);
    m_state = State::done;
}

// The base's user information, host and port, written exactly as the base
// has them; the scheme is the same, so the offsets are too.
void UrlParser::copy_base_authority() {
    const Url& b = *m_base;
    if (b.has_host()) m_out.append(b.slice(b.m_scheme_end + 1, b.m_path_begin));
    m_url.m_username_end = b.m_username_end;
    m_url.m_host_begin = b.m_host_begin;
    m_url.m_host_end = b.m_host_end;
    m_url.m_host_kind = b.m_host_kind;
    m_url.m_port = b.m_port;
    begin_path();
}

void UrlParser::copy_base_path() {
    m_out.append(m_base->slice(m_base->m_path_begin, m_base->path_end()));
}

void UrlParser::copy_base_query() {
    const Url& b = *m_base;
    if (b.m_query_begin == Url::absent) return;
    m_url.m_query_begin = pos();
    const std::uint32_t end =
        b.m_fragment_begin == Url::absent ? static_cast<std::uint32_t>(b.m_href.size()) : b.m_fragment_begin;
    m_out.append(b.slice(b.m_query_begin, end));
}

void UrlParser::shorten_path() {
    const std::size_t begin = m_url.m_path_begin;
    const std::string_view path(m_out.data() + begin, m_out.size() - begin);
    if (m_special == file_scheme && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) {
        return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) m_out.resize(begin + slash);
}

Fault UrlParser::finish() {
    if (m_segment_open) end_segment(eof);
    // A path such as "//x" without a host would read back as a host.
    if (!m_url.has_host() && !m_url.m_opaque_path && m_out.size() >= m_url.m_path_begin + 2 &&
        m_out[m_url.m_path_begin] == '/' && m_out[m_url.m_path_begin + 1] == '/') {
        m_out.insert(m_url.m_path_begin, "/.");
        m_url.m_path_begin += 2;
        if (m_url.m_query_begin != Url::absent) m_url.m_query_begin += 2;
        if (m_url.m_fragment_begin != Url::absent) m_url.m_fragment_begin += 2;
    }
    if (m_out.size() >= max_href) return fault_too_long;
    return nullptr;
}

// ---------------------------------------------------------------------

std::string_view Url::slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(m_href).substr(begin, end - begin);
}

std::uint32_t Url::path_end() const {
    if (m_query_begin != absent) return m_query_begin;
    if (m_fragment_begin != absent) return m_fragment_begin;
    return static_cast<std::uint32_t>(m_href.size());
}

std::string Url::protocol() const {
    return std::string(m_href, 0, m_scheme_end + 1);
}
std::string_view Url::scheme() const {
    return slice(0, m_scheme_end);
}

std::string_view Url::username() const {
    return has_host() ? slice(m_scheme_end + 3, m_username_end) : std::string_view();
}

std::string_view Url::password() const {
    if (!has_host() || m_username_end + 1 >= m_host_begin) return {};
    return slice(m_username_end + 1, m_host_begin - 1);
}

std::string Url::host() const {
    return has_host() ? std::string(slice(m_host_begin, m_path_begin)) : "";
}
std::string Url::hostname() const {
    return has_host() ? std::string(slice(m_host_begin, m_host_end)) : "";
}
std::string Url::port() const {
    return m_port ? std::to_string(*m_port) : "";
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (m_port) return m_port;
    const SchemeInfo* info = find_special(scheme());
    if (info && info->default_port >= 0) return static_cast<std::uint16_t>(info->default_port);
    return std::nullopt;
}

std::string Url::pathname() const {
    return std::string(slice(m_path_begin, path_end()));
}

std::optional<std::string_view> Url::query() const {
    if (m_query_begin == absent) return std::nullopt;
    const std::uint32_t end = m_fragment_begin == absent ? static_cast<std::uint32_t>(m_href.size()) : m_fragment_begin;
    return slice(m_query_begin + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
    if (m_fragment_begin == absent) return std::nullopt;
    return std::string_view(m_href).substr(m_fragment_begin + 1);
}

std::string Url::search() const {
    // The '?' before the query is already in the serialisation.
    const auto q = query();
    return q && !q->empty() ? std::string(m_href, m_query_begin, q->size() + 1) : "";
}

std::string Url::hash() const {
    const auto f = fragment();
    return f && !f->empty() ? std::string(m_href, m_fragment_begin) : "";
}

bool Url::is_special() const {
    return find_special(scheme()) != nullptr;
}

std::string Url::origin() const {
    const std::string_view s = scheme();
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        return std::string(s) + "://" + host();
    }
    if (s == "blob") {
        // A blob URL's origin is that of the URL it wraps, for web schemes.
        auto inner = parse_url(pathname());
        if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    }
    return "null";
}

// ---------------------------------------------------------------------

namespace {

constexpr std::uint64_t word_ones = 0x0101010101010101ULL;
constexpr std::uint64_t word_tops = 0x8080808080808080ULL;

// Not 0 when some byte of the eight at `p` is at most '\r' (a tab or
// newline, perhaps) or not ASCII: a byte below 0x0E borrows in the
// subtraction and sets its top bit, as does a byte of 0x80 or more; a
// borrow can only spread upwards from a byte that is itself below 0x0E.
std::uint64_t special_bits(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return ((word - word_ones * 0x0E) | word) & word_tops;
}

// True when some byte is at most '\r' or not ASCII, eight at a time.
bool may_need_cleaning(std::string_view s) {
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) found |= special_bits(s.data() + i);
    if (found != 0) return true;
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= '\r' || c >= 0x80) return true;
    }
    return false;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and
// newlines anywhere, before the state machine sees the input.
std::string_view clean_input(std::string_view input, std::string& storage) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    if (!may_need_cleaning(input)) return input;
    // One pass finds tabs and newlines, non-ASCII bytes and invalid UTF-8.
    bool blank = false;
    bool non_ascii = false;
    bool invalid = false;
    for (std::size_t i = 0; i < input.size();) {
        if (i + 8 <= input.size() && special_bits(input.data() + i) == 0) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            blank = blank || is_tab_or_newline(input[i]);
            ++i;
            continue;
        }
        non_ascii = true;
        const int n = utf8_sequence(input.substr(i));
        invalid = invalid || n < 0;
        i += static_cast<std::size_t>(n > 0 ? n : -n);
    }
    if (!blank && !invalid) return input;
    if (!blank) {
        storage = replace_invalid_utf8(input);
        return storage;
    }
    for (char c : input) {
        if (!is_tab_or_newline(c)) storage.push_back(c);
    }
    // Bytes on both sides of a dropped tab may form one character, so the
    // text is judged again without the blanks.
    if (non_ascii) storage = replace_invalid_utf8(storage);
    return storage;
}

}  // namespace

Result<Url> detail::parse_url_with_state_machine(std::string_view input, const Url* base) {
    if (input.size() >= max_input) return fail(fault_too_long);
    std::string storage;
    const std::string_view cleaned = clean_input(input, storage);
    UrlParser parser(cleaned, base);
    if (Fault f = parser.run()) return fail(f);
    return parser.take();
}

// A simple absolute URL means the same with any base, so the fast path
// does not look at it.
Result<Url> parse_url(std::string_view input, const Url* base) {
    Url url;
    const char* fault = nullptr;
    switch (UrlFastPath::parse(input, url, fault)) {
        case UrlFastPath::Outcome::parsed:
            return url;
        case UrlFastPath::Outcome::refused:
            return fail(fault);
        case UrlFastPath::Outcome::declined:
            break;
    }
    return parse_url_with_state_machine(input, base);
}

Result<std::string> parse_host(std::string_view input, bool special) {
    std::string out;
    HostKind kind = HostKind::none;
    if (Fault f = parse_host_into(input, special, out, kind)) return fail(f);
    return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    if (Fault f = domain_to_ascii_into(domain, out)) return fail(f);
    return out;
}

}  // namespace orvelle::net
