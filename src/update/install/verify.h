#pragma once
// Checks of a downloaded update before it is handed on: its SHA-256 digest
// against the assigned one, then its file type against the assigned format.

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

// The most one read of the update file asks for.
inline constexpr std::size_t VERIFY_READ_SIZE = 1 << 20;

// Every byte as two lower-case hexadecimal digits, high half first.
std::string to_lower_hex(std::span<const unsigned char> bytes);

// What a verification that was asked to stop fails with.
inline constexpr char VERIFY_CANCELLED[] = "Update verification was cancelled.";

// The SHA-256 digest of a file as 64 lower-case hexadecimal digits, read in
// pieces of VERIFY_READ_SIZE; the failure is the system's text, or
// VERIFY_CANCELLED when `stop` is requested between two pieces.
Result<std::string> sha256_file(const std::string& path, const std::stop_token& stop = {});

// The start of a Windows Installer package: the compound-file signature.
bool is_compound_file(std::string_view head);
// The start of a Windows executable: "MZ", and "PE\0\0" at the offset that
// bytes 60 to 63 give, within `head`.
bool is_pe_executable(std::string_view head);
// The start of a 64-bit x86 ELF program (plain or position-independent):
// what an "exe" update is on this platform.
bool is_elf_x86_64_executable(std::string_view head);

// Whether the start of a file fits the assigned format: "msi" a package,
// anything else a program of this platform.
bool matches_format(std::string_view format, std::string_view head);

// Both checks in order. On a mismatch of either the file is deleted and the
// failure is the check's own sentence; when the file can't be read it stays
// and the failure is the system's text. A stop request ends the digest
// between two reads, and the file stays for the next run.
Result<void> verify_update_file(const std::string& path, std::string_view sha256, std::string_view format,
                                const std::stop_token& stop = {});

}  // namespace orvelle::update
