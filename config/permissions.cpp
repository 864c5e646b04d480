#include "config/permissions.h"

#include <array>
#include <optional>

#include "config/asset_origin.h"

namespace orvelle::config {
namespace {

constexpr std::string_view MAIN_WINDOW_LABEL = "main";
constexpr std::string_view SHELL_WEBVIEW_LABEL = "shell";
constexpr std::string_view CHART_LABEL_PATTERN = "chart-*";
constexpr std::string_view FRAMEWORK_PREFIX = "plugin:";
constexpr std::string_view ANY_PATH = "/**";

constexpr GrantSource D = GrantSource::default_set;
constexpr GrantSource X = GrantSource::extra;

// Written out in byte order so that insertion order and map order agree and
// a reader can check the list against its source at a glance.
constexpr std::array<ShellGrant, 105> SHELL_GRANTS{{
    {"plugin:app|bundle_type", D},
    {"plugin:app|identifier", D},
    {"plugin:app|name", D},
    {"plugin:app|register_listener", D},
    {"plugin:app|remove_listener", D},
    {"plugin:app|runtime_version", D},
    {"plugin:app|supports_multiple_windows", D},
    {"plugin:app|version", D},
    {"plugin:event|emit", D},
    {"plugin:event|emit_to", D},
    {"plugin:event|listen", D},
    {"plugin:event|unlisten", D},
    {"plugin:image|from_bytes", D},
    {"plugin:image|from_path", D},
    {"plugin:image|new", D},
    {"plugin:image|rgba", D},
    {"plugin:image|size", D},
    {"plugin:menu|append", D},
    {"plugin:menu|create_default", D},
    {"plugin:menu|get", D},
    {"plugin:menu|insert", D},
    {"plugin:menu|is_checked", D},
    {"plugin:menu|is_enabled", D},
    {"plugin:menu|items", D},
    {"plugin:menu|new", D},
    {"plugin:menu|popup", D},
    {"plugin:menu|prepend", D},
    {"plugin:menu|remove", D},
    {"plugin:menu|remove_at", D},
    {"plugin:menu|set_accelerator", D},
    {"plugin:menu|set_as_app_menu", D},
    {"plugin:menu|set_as_help_menu_for_nsapp", D},
    {"plugin:menu|set_as_window_menu", D},
    {"plugin:menu|set_as_windows_menu_for_nsapp", D},
    {"plugin:menu|set_checked", D},
    {"plugin:menu|set_enabled", D},
    {"plugin:menu|set_icon", D},
    {"plugin:menu|set_text", D},
    {"plugin:menu|text", D},
    {"plugin:path|basename", D},
    {"plugin:path|dirname", D},
    {"plugin:path|extname", D},
    {"plugin:path|is_absolute", D},
    {"plugin:path|join", D},
    {"plugin:path|normalize", D},
    {"plugin:path|resolve", D},
    {"plugin:path|resolve_directory", D},
    {"plugin:path|resolve_external_bin", D},
    {"plugin:resources|close", D},
    {"plugin:tray|get_by_id", D},
    {"plugin:tray|new", D},
    {"plugin:tray|remove_by_id", D},
    {"plugin:tray|set_icon", D},
    {"plugin:tray|set_icon_as_template", D},
    {"plugin:tray|set_icon_templated", D},
    {"plugin:tray|set_icon_with_as_template", D},
    {"plugin:tray|set_menu", D},
    {"plugin:tray|set_native_icon", D},
    {"plugin:tray|set_show_menu_on_left_click", D},
    {"plugin:tray|set_show_menu_on_right_click", D},
    {"plugin:tray|set_temp_dir_path", D},
    {"plugin:tray|set_title", D},
    {"plugin:tray|set_tooltip", D},
    {"plugin:tray|set_visible", D},
    {"plugin:tray|show_menu", D},
    {"plugin:webview|create_webview", X},
    {"plugin:webview|get_all_webviews", D},
    {"plugin:webview|internal_toggle_devtools", D},
    {"plugin:webview|set_webview_focus", X},
    {"plugin:webview|webview_position", D},
    {"plugin:webview|webview_size", D},
    {"plugin:window|activity_name", D},
    {"plugin:window|available_monitors", D},
    {"plugin:window|close", X},
    {"plugin:window|current_monitor", D},
    {"plugin:window|cursor_position", D},
    {"plugin:window|get_all_windows", D},
    {"plugin:window|inner_position", D},
    {"plugin:window|inner_size", D},
    {"plugin:window|internal_toggle_maximize", D},
    {"plugin:window|is_always_on_top", D},
    {"plugin:window|is_closable", D},
    {"plugin:window|is_decorated", D},
    {"plugin:window|is_enabled", D},
    {"plugin:window|is_focused", D},
    {"plugin:window|is_fullscreen", D},
    {"plugin:window|is_maximizable", D},
    {"plugin:window|is_maximized", D},
    {"plugin:window|is_minimizable", D},
    {"plugin:window|is_minimized", D},
    {"plugin:window|is_resizable", D},
    {"plugin:window|is_visible", D},
    {"plugin:window|minimize", X},
    {"plugin:window|monitor_from_point", D},
    {"plugin:window|outer_position", D},
    {"plugin:window|outer_size", D},
    {"plugin:window|primary_monitor", D},
    {"plugin:window|scale_factor", D},
    {"plugin:window|scene_identifier", D},
    {"plugin:window|set_always_on_top", X},
    {"plugin:window|set_fullscreen", X},
    {"plugin:window|start_dragging", X},
    {"plugin:window|theme", D},
    {"plugin:window|title", D},
    {"plugin:window|toggle_maximize", X},
}};

AccessEntry shell_entry() {
    return AccessEntry{LocalOrigin{}, {LabelPattern(std::string(MAIN_WINDOW_LABEL))}, {}};
}

AccessEntry chart_entry(UrlPattern pattern) {
    return AccessEntry{RemoteOrigin{std::move(pattern)}, {}, {LabelPattern(std::string(CHART_LABEL_PATTERN))}};
}

// The caller's origin, worked out once per call: local, or remote with its
// parsed address (absent when the address does not parse, which no remote
// pattern then matches).
struct CallerOrigin {
    bool local = false;
    std::optional<net::Url> address;
};

CallerOrigin caller_origin(const Caller& caller) {
    if (is_local_caller(caller)) return {true, std::nullopt};
    auto parsed = net::parse_url(caller.address);
    if (!parsed) return {false, std::nullopt};
    return {false, std::move(parsed).value()};
}

bool origin_matches(const AccessOrigin& origin, const CallerOrigin& caller) {
    if (std::holds_alternative<LocalOrigin>(origin)) return caller.local;
    if (caller.local || !caller.address) return false;
    return std::get<RemoteOrigin>(origin).pattern.matches(*caller.address);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) return true;
    }
    return false;
}

bool labels_match(const AccessEntry& entry, const Caller& caller) {
    return any_matches(entry.webview_patterns, caller.webview_label) ||
           any_matches(entry.window_patterns, caller.window_label);
}

bool is_denied(const PermissionTable& table, std::string_view command, const CallerOrigin& origin) {
    auto found = table.denied_commands.find(command);
    if (found == table.denied_commands.end()) return false;
    for (const auto& entry : found->second) {
        if (origin_matches(entry.origin, origin)) return true;
    }
    return false;
}

std::vector<const AccessEntry*> allowed_entries(const PermissionTable& table, std::string_view command,
                                                const Caller& caller, const CallerOrigin& origin) {
    std::vector<const AccessEntry*> kept;
    auto found = table.allowed_commands.find(command);
    if (found == table.allowed_commands.end()) return kept;
    for (const auto& entry : found->second) {
        if (origin_matches(entry.origin, origin) && labels_match(entry, caller)) kept.push_back(&entry);
    }
    return kept;
}

std::vector<const AccessEntry*> resolve_for(const PermissionTable& table, std::string_view command,
                                            const Caller& caller, const CallerOrigin& origin) {
    if (is_denied(table, command, origin)) return {};
    return allowed_entries(table, command, caller, origin);
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const {
    // Greedy match with one backtrack point: on a mismatch after a "*", let
    // that star swallow one more character and try again.
    const std::string_view pattern = m_text;
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

UrlPattern::UrlPattern(std::string text, std::string scheme, std::string host)
    : m_text(std::move(text)), m_scheme(std::move(scheme)), m_host(std::move(host)) {}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    const auto invalid = [&] { return fail("invalid URL pattern: " + std::string(text)); };
    if (!text.ends_with(ANY_PATH)) return invalid();
    // Everything before "**" must be a bare origin plus "/", so that the
    // parser's normal form of it is the pattern's own prefix.
    auto prefix = text.substr(0, text.size() - 2);
    auto parsed = net::parse_url(prefix);
    if (!parsed) return invalid();
    const net::Url& url = *parsed;
    std::string scheme(url.scheme());
    std::string host(url.hostname());
    if (host.empty() || url.has_credentials() || url.port_number()) return invalid();
    if (url.href() != scheme + "://" + host + "/") return invalid();
    return UrlPattern(std::string(text), std::move(scheme), std::move(host));
}

bool UrlPattern::matches(const net::Url& address) const {
    return address.scheme() == m_scheme && address.hostname() == m_host && !address.port_number() &&
           !address.has_credentials();
}

bool UrlPattern::matches(std::string_view address) const {
    auto parsed = net::parse_url(address);
    return parsed && matches(*parsed);
}

std::span<const ShellGrant> shell_grants() {
    return SHELL_GRANTS;
}

Result<PermissionTable> build_permission_table(std::string_view chart_host) {
    auto pattern = UrlPattern::compile("https://" + std::string(chart_host) + std::string(ANY_PATH));
    if (!pattern) return fail(pattern.error());
    PermissionTable table;
    for (const auto& grant : SHELL_GRANTS) {
        auto& entries = table.allowed_commands[std::string(grant.key)];
        // Chart views' grant precedes the shell's, so that resolution
        // reports a key's entries in the same order on every run.
        if (grant.key == CHART_FULLSCREEN_KEY) entries.push_back(chart_entry(*pattern));
        entries.push_back(shell_entry());
    }
    return table;
}

bool is_asset_address(std::string_view address) {
    auto parsed = net::parse_url(address);
    if (!parsed) return false;
    return parsed->scheme() == ASSET_SCHEME && parsed->hostname() == ASSET_HOST && !parsed->port_number() &&
           !parsed->has_credentials();
}

bool is_local_caller(const Caller& caller) {
    return caller.webview_label == SHELL_WEBVIEW_LABEL && is_asset_address(caller.address);
}

std::vector<const AccessEntry*> resolve_access(const PermissionTable& table, std::string_view command,
                                               const Caller& caller) {
    return resolve_for(table, command, caller, caller_origin(caller));
}

Result<void> check_call(const PermissionTable& table, const Caller& caller, std::string_view command) {
    const CallerOrigin origin = caller_origin(caller);
    // The program's own commands carry no grants: a local page calls them
    // freely, a remote page never.
    const bool needs_access = command.starts_with(FRAMEWORK_PREFIX) || !origin.local;
    if (!needs_access) return {};
    if (resolve_for(table, command, caller, origin).empty()) return fail(acl_refusal(command));
    return {};
}

bool may_call_any(const PermissionTable& table, const Caller& caller) {
    const CallerOrigin origin = caller_origin(caller);
    if (origin.local) return true;
    for (const auto& [command, entries] : table.allowed_commands) {
        if (!resolve_for(table, command, caller, origin).empty()) return true;
    }
    return false;
}

}  // namespace orvelle::config
