// What a heartbeat says about the machine.

#include <gtest/gtest.h>

#include "update/client/machine_description.h"

namespace orvelle::update {
namespace {

using std::nullopt;

TEST(MachineDescription, WindowsVersionNames) {
    struct Case {
        std::optional<WindowsVersion> version;
        std::string expected;
    };
    // Only major 10, minor 0 splits by build: 22000 and up is Windows 11, 21999 and below Windows
    // 10. 6.1, 6.2 and 6.3 are 7, 8 and 8.1; every other pair, such as 6.0, 10.1 or 11.0, falls
    // back to "Windows (build N)", and no version at all gives plain "Windows".
    const Case cases[] = {
        {WindowsVersion{10, 0, 22631}, "Windows 11 (build 22631)"},
        {WindowsVersion{10, 0, 22000}, "Windows 11 (build 22000)"},
        {WindowsVersion{10, 0, 21999}, "Windows 10 (build 21999)"},
        {WindowsVersion{10, 0, 19045}, "Windows 10 (build 19045)"},
        {WindowsVersion{6, 1, 7601}, "Windows 7 (build 7601)"},
        {WindowsVersion{6, 2, 9200}, "Windows 8 (build 9200)"},
        {WindowsVersion{6, 3, 9600}, "Windows 8.1 (build 9600)"},
        {WindowsVersion{6, 0, 6002}, "Windows (build 6002)"},
        {WindowsVersion{5, 1, 2600}, "Windows (build 2600)"},
        {WindowsVersion{6, 4, 1}, "Windows (build 1)"},
        {WindowsVersion{10, 1, 30000}, "Windows (build 30000)"},
        {WindowsVersion{11, 0, 30000}, "Windows (build 30000)"},
        {WindowsVersion{10, 0, 4294967295u}, "Windows 11 (build 4294967295)"},
        {nullopt, "Windows"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_version_text(c.version), c.expected);
}

TEST(MachineDescription, ComputerNameSources) {
    struct Case {
        std::optional<std::string> system, computername, hostname;
        std::string expected;
    };
    // Sources are tried in the order system, COMPUTERNAME, HOSTNAME: an empty system name is
    // skipped but an empty variable is taken, a variable that is not valid UTF-8 is skipped, and
    // when none is usable the result is "Unknown".
    const Case cases[] = {
        {"box", "cn", "hn", "box"},
        {"", "cn", "hn", "cn"},
        {nullopt, "cn", "hn", "cn"},
        {nullopt, "", "hn", ""},  // set but empty still counts
        {nullopt, nullopt, "hn", "hn"},
        {nullopt, "bad\xFF", "hn", "hn"},  // not valid UTF-8: next source
        {nullopt, nullopt, "", ""},
        {nullopt, nullopt, nullopt, "Unknown"},
        {nullopt, "\xFF", "\xFE", "Unknown"},
        {"b\xFFx", nullopt, nullopt, "b\xEF\xBF\xBDx"},  // the system's name is converted lossily
    };
    for (const auto& c : cases) EXPECT_EQ(choose_computer_name(c.system, c.computername, c.hostname), c.expected);
}

TEST(MachineDescription, OsReleasePrettyName) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // PRETTY_NAME is read with shell quoting: double quotes allow backslash escapes, single quotes
    // keep $ literally, a bare word may escape a space, a trailing CR is dropped, and a missing or
    // empty value gives nothing.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted $x'\n", "Single quoted $x"},
        {"PRETTY_NAME=Bare\\ word\n", "Bare word"},
        {"PRETTY_NAME=\"Esc \\\"q\\\" \\$HOME\"\n", "Esc \"q\" $HOME"},
        {"PRETTY_NAME=\"CRLF\"\r\n", "CRLF"},
        {"NAME=x\n", nullopt},
        {"PRETTY_NAME=\"\"\n", nullopt},
        {"", nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os_release_pretty_name(c.text), c.expected) << c.text;
}

TEST(MachineDescription, OperatingSystemText) {
    EXPECT_EQ(operating_system_text("Debian GNU/Linux 12 (bookworm)", "6.1.0"),
              "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)");
    // Without a pretty name "Linux" stands in, and the kernel release is appended in parentheses
    // only when known.
    EXPECT_EQ(operating_system_text(nullopt, "6.1.0"), "Linux (kernel 6.1.0)");
    EXPECT_EQ(operating_system_text("Distro", nullopt), "Distro");
    EXPECT_EQ(operating_system_text(nullopt, nullopt), "Linux");
}

// Runs against the real machine, so it checks only that a name exists and a kernel part is
// present.
TEST(MachineDescription, ThisMachineIsDescribed) {
    EXPECT_FALSE(computer_name().empty());
    EXPECT_NE(operating_system_name().find("(kernel "), std::string::npos);
}

}  // namespace
}  // namespace orvelle::update
