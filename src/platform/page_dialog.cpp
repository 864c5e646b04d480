#include "platform/page_dialog.h"

#include <array>

namespace orvelle::platform {

namespace {

struct KindLook {
    const char* headline;  // the asking host goes in place of %s
    const char* unnamed;   // when the page has no host
    const char* accept;
    const char* refuse;
    bool page_text;
    bool entry;
    bool enter_accepts;
};

// Indexed by PageDialogKind.
constexpr std::array<KindLook, 4> LOOKS{{
    {"The page at %s says", "This page says", "_OK", "", true, false, true},
    {"The page at %s asks", "This page asks", "_OK", "_Cancel", true, false, true},
    {"The page at %s asks", "This page asks", "_OK", "_Cancel", true, true, true},
    // No text of the page's own: pages used it to scare users into staying.
    // Enter keeps the page: leaving it may lose what the user did there.
    {"Leave the page at %s?", "Leave this page?", "_Leave", "_Stay", false, false, false},
}};

bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
}

}  // namespace

PageDialogLook page_dialog_look(PageDialogKind kind, std::string_view host) {
    const KindLook& look = LOOKS.at(static_cast<std::size_t>(kind));
    std::string headline = host.empty() ? look.unnamed : look.headline;
    if (const auto at = headline.find("%s"); !host.empty()) headline.replace(at, 2, host);
    return {headline, look.accept, look.refuse, look.page_text, look.entry, look.enter_accepts};
}

PageDialogAnswer page_dialog_answer(PageDialogKind kind, bool accepted, std::string_view entry) {
    if (!accepted) return {};
    if (kind == PageDialogKind::prompt) return {false, std::string(entry)};
    return {kind != PageDialogKind::alert, std::nullopt};
}

std::string page_dialog_text(std::string_view message) {
    std::size_t characters = 0;
    std::size_t lines = 1;
    for (std::size_t at = 0; at < message.size(); ++at) {
        if (!starts_character(message[at])) continue;
        if (++characters > PAGE_DIALOG_CHARS || (message[at] == '\n' && ++lines > PAGE_DIALOG_LINES)) {
            return std::string(message.substr(0, at)) + "\u2026";
        }
    }
    return std::string(message);
}

}  // namespace orvelle::platform
