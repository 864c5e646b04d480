#pragma once
// A page's own dialogs: alert(), confirm(), prompt() and the question whether
// to leave a page. What each shows the user, and what the page is answered.
// The page is not to be trusted: its text is shown as plain text and cut
// short, under the name of the host that asks, and a dialog the user does
// not answer is answered as dismissed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::platform {

enum class PageDialogKind { alert, confirm, prompt, leave_page };

// How a dialog of one kind asks. Button labels carry their mnemonic.
struct PageDialogLook {
    std::string headline;       // names the host that asks
    std::string accept;         // the button that accepts
    std::string refuse;         // the button that refuses; none for an alert
    bool page_text = true;      // shows the page's own text
    bool entry = false;         // a text entry for the answer
    bool enter_accepts = true;  // Enter presses the accepting button, else the refusing one

    bool operator==(const PageDialogLook&) const = default;
};

// `host` is the asking page's host, empty when its address has none.
PageDialogLook page_dialog_look(PageDialogKind kind, std::string_view host);

// What the page gets: whether it was confirmed (confirm(), leave the page)
// and the text a prompt() returns, null when there is none.
struct PageDialogAnswer {
    bool confirmed = false;
    std::optional<std::string> text;

    bool operator==(const PageDialogAnswer&) const = default;
};

// The answer to a dialog the user accepted, with what the entry held, or
// dismissed: refused, closed, or never seen.
PageDialogAnswer page_dialog_answer(PageDialogKind kind, bool accepted, std::string_view entry = {});

// How much of a page's text a dialog shows: a page's text of any size
// would make a dialog taller than the screen, its buttons out of reach.
inline constexpr std::size_t PAGE_DIALOG_CHARS = 800;
inline constexpr std::size_t PAGE_DIALOG_LINES = 12;

// The page's text (valid UTF-8) as the dialog shows it: at most
// PAGE_DIALOG_LINES lines and PAGE_DIALOG_CHARS characters, ending in an
// ellipsis where it was cut.
std::string page_dialog_text(std::string_view message);

}  // namespace orvelle::platform
