#pragma once
// Checks of a downloaded update before it is handed on: its SHA-256 digest
// against the assigned one, then its file type against the assigned format.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvelle::update {

// The most one read of the update file asks for.
inline constexpr std::size_t VERIFY_READ_SIZE = 1 << 20;

// Every byte as two lower-case hexadecimal digits, high half first.
std::string to_lower_hex(std::span<const unsigned char> bytes);

// The SHA-256 digest of a file as 64 lower-case hexadecimal digits, read in
// pieces of VERIFY_READ_SIZE; the failure is the system's text.
Result<std::string> sha256_file(const std::string& path);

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
// and the failure is the system's text.
Result<void> verify_update_file(const std::string& path, std::string_view sha256, std::string_view format);

}  // namespace orvelle::update
