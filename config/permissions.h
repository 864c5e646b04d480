#pragma once
// The grants of framework commands to the shell page and to chart views, and
// the gate every page call passes before any handler runs.
//
// The table is data compiled into the program: nothing is read or resolved at
// run time, and nothing changes it after start-up. The gate is a pure
// function of the table, the caller's identity and the command name, so the
// whole access policy is tested without a web engine.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/caller.h"
#include "common/result.h"
#include "net/url.h"

namespace orvelle::config {

// A window or web view label pattern. Case-sensitive; "*" matches any run of
// characters, including none, and every other character matches itself.
class LabelPattern {
public:
    explicit LabelPattern(std::string text) : m_text(std::move(text)) {}

    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// An address pattern of the one form the table needs: scheme, host and "/**".
// It matches an address with that scheme and exactly that host (as the URL
// parser normalises both), no explicit port, no user information, and any
// path, query and fragment.
class UrlPattern {
public:
    static Result<UrlPattern> compile(std::string_view text);

    bool matches(const net::Url& address) const;
    bool matches(std::string_view address) const;
    const std::string& text() const { return m_text; }

private:
    UrlPattern(std::string text, std::string scheme, std::string host);

    std::string m_text;
    std::string m_scheme;
    std::string m_host;
};

struct LocalOrigin {};
struct RemoteOrigin {
    UrlPattern pattern;
};
using AccessOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One grant of one command key.
struct AccessEntry {
    AccessOrigin origin;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
};

// Command key ("plugin:window|minimize") to its entries, in byte order.
using CommandAccess = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct PermissionTable {
    CommandAccess allowed_commands;
    CommandAccess denied_commands;
};

// Why the shell page holds a grant: most come with the framework's default
// command sets, a few are added on top for the frameless window's own
// buttons, dragging and chart-view creation.
enum class GrantSource { default_set, extra };

struct ShellGrant {
    std::string_view key;
    GrantSource source;
};

// The shell page's grants, in byte order of their keys.
std::span<const ShellGrant> shell_grants();

// The one framework command a chart page may call, to leave full screen.
inline constexpr std::string_view CHART_FULLSCREEN_KEY = "plugin:window|set_fullscreen";

// Builds the table for chart pages served from `chart_host`. Fails only when
// the host does not make a valid address pattern.
Result<PermissionTable> build_permission_table(std::string_view chart_host);

using orvelle::Caller;

// True for an address of the shell page's own asset origin.
bool is_asset_address(std::string_view address);

// Only the shell web view showing a page of the asset origin is local; every
// other view, and the shell view showing anything else, is remote.
bool is_local_caller(const Caller& caller);

// The entries that let `caller` call `command`; empty when it has no access
// (including when a denied entry matches).
std::vector<const AccessEntry*> resolve_access(const PermissionTable& table, std::string_view command,
                                               const Caller& caller);

// The call gate: succeeds when the call may go on to its handler, fails with
// the refusal text otherwise. Whether a handler exists is not its concern.
Result<void> check_call(const PermissionTable& table, const Caller& caller, std::string_view command);

// True when the caller may call at least one command. A page that may call
// nothing has its messages refused before they are read.
bool may_call_any(const PermissionTable& table, const Caller& caller);

// The two refusal texts a page can see for a command name, in one place so
// that the gate and the dispatcher word them alike.
inline std::string acl_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

inline std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace orvelle::config
