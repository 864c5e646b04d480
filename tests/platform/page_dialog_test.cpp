// What a page's dialog shows and what the page is answered, as tables.

#include "platform/page_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvelle::platform;
using Kind = PageDialogKind;

// Each row closes one dialog kind either accepted or dismissed and gives the answer the page
// expects. The first member is true only for an accepted confirm or leave_page. The second member
// carries text only for an accepted prompt.
TEST(PageDialog, AnswersAcceptedAndDismissed) {
    struct Case {
        Kind kind;
        bool accepted;
        std::string entry;
        PageDialogAnswer answer;
    };
    // Alert rows give the same answer whether accepted or dismissed, so an alert tells the page
    // nothing about how it was closed.
    const std::vector<Case> cases = {
        {Kind::alert, true, "", {false, std::nullopt}},
        {Kind::alert, false, "", {false, std::nullopt}},
        {Kind::confirm, true, "", {true, std::nullopt}},
        {Kind::confirm, false, "", {false, std::nullopt}},
        // A prompt accepted answers what the entry holds, even nothing; dismissed, null.
        {Kind::prompt, true, "typed", {false, "typed"}},
        {Kind::prompt, true, "", {false, ""}},
        {Kind::prompt, false, "typed", {false, std::nullopt}},
        {Kind::leave_page, true, "", {true, std::nullopt}},
        {Kind::leave_page, false, "", {false, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The kind is printed as its underlying integer, with the accepted flag, so a failing row
        // can be told apart from the others.
        EXPECT_EQ(page_dialog_answer(c.kind, c.accepted, c.entry), c.answer)
            << static_cast<int>(c.kind) << " accepted " << c.accepted;
    }
}

// Each expected look is a headline, an accept label, a dismiss label and three flags. Alert has an
// empty dismiss label. leave_page is the only kind with all three flags false.
TEST(PageDialog, NamesTheAskingHostAndItsButtons) {
    struct Case {
        Kind kind;
        std::string host;
        PageDialogLook look;
    };
    // An empty host switches the headline from "The page at <host>" to "This page" for every kind
    // shown.
    const std::vector<Case> cases = {
        {Kind::alert, "charts.example.org", {"The page at charts.example.org says", "_OK", "", true, false, true}},
        {Kind::confirm,
         "charts.example.org",
         {"The page at charts.example.org asks", "_OK", "_Cancel", true, false, true}},
        {Kind::prompt,
         "charts.example.org",
         {"The page at charts.example.org asks", "_OK", "_Cancel", true, true, true}},
        {Kind::leave_page,
         "charts.example.org",
         {"Leave the page at charts.example.org?", "_Leave", "_Stay", false, false, false}},
        {Kind::alert, "", {"This page says", "_OK", "", true, false, true}},
        {Kind::leave_page, "", {"Leave this page?", "_Leave", "_Stay", false, false, false}},
        // A host is named as it is, never read as a format.
        {Kind::alert, "%s%n.example", {"The page at %s%n.example says", "_OK", "", true, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(page_dialog_look(c.kind, c.host), c.look) << c.look.headline;
}

TEST(PageDialog, CutsThePageTextShort) {
    // These inputs sit exactly at the two limits, so the rows below can test one character or one
    // line past each.
    const std::string chars(PAGE_DIALOG_CHARS, 'x');
    std::string lines;
    // Each of the PAGE_DIALOG_LINES lines ends in a line break. Dropping the last break gives
    // exactly that many lines. Appending "more" starts one line too many, which is cut together
    // with the final break and replaced by an ellipsis.
    for (std::size_t i = 0; i < PAGE_DIALOG_LINES; ++i) lines += "line\n";
    const std::string euro = "\u20ac";  // three bytes, one character
    std::string euros;
    // Five euro signs past the limit. The kept part is PAGE_DIALOG_CHARS characters, which is
    // PAGE_DIALOG_CHARS * 3 bytes, so the cut lands on a character boundary.
    for (std::size_t i = 0; i < PAGE_DIALOG_CHARS + 5; ++i) euros += euro;
    struct Case {
        std::string message;
        std::string shown;
    };
    // Text at the limit passes unchanged. Text over the limit keeps the first PAGE_DIALOG_CHARS
    // characters and ends in one ellipsis in place of the rest. Markup-like text is kept
    // literally.
    const std::vector<Case> cases = {
        {"", ""},
        {"<b>not markup</b> & more", "<b>not markup</b> & more"},
        {chars, chars},
        {chars + "y", chars + "\u2026"},
        // Twelve lines stand; the twelfth line break begins a thirteenth.
        {lines.substr(0, lines.size() - 1), lines.substr(0, lines.size() - 1)},
        {lines + "more", lines.substr(0, lines.size() - 1) + "\u2026"},
        // Cut between characters, never inside one.
        {euros, euros.substr(0, PAGE_DIALOG_CHARS * euro.size()) + "\u2026"},
    };
    // Only the first 40 bytes of the input are printed, since some inputs are several thousand
    // characters long.
    for (const auto& c : cases) EXPECT_EQ(page_dialog_text(c.message), c.shown) << c.message.substr(0, 40);
}

}  // namespace
