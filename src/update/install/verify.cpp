/*
 * Verifies a downloaded update in two passes over the file. sha256_file streams it through an
 * OpenSSL SHA-256 context in VERIFY_READ_SIZE pieces and checks the stop token before each read.
 * to_lower_hex turns the digest into text, and verify_update_file compares that text exactly with
 * the assigned digest. Only after a match is the file opened a second time, and its first piece is
 * tested against the format with the magic-byte checks. Both openings go through ReadFile, whose
 * reads repeat when a signal interrupts them.
 */
#include "update/install/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "update/files/os_error.h"
#include "update/files/private_file.h"

namespace orvelle::update {
namespace {

constexpr std::array<unsigned char, 8> COMPOUND_FILE_SIGNATURE{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Little-endian, with the byte at `at` as the lowest: 0x80 0x00 0x00 0x00 gives 128. The caller
// must make sure four bytes exist from `at`.
std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The two-byte counterpart of read_le32: 0x02 0x00 gives 2, and so does the reverse of nothing
// else.
std::uint16_t read_le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}

// The update file, taken only when it is the user's own regular file.
class ReadFile {
public:
    explicit ReadFile(const std::string& path) : m_opened(open_private_file(path, O_RDONLY)) {}
    const Result<FileHandle>& opened() const { return m_opened; }
    int fd() const { return m_opened ? m_opened->get() : -1; }

    // One read of up to `size` bytes; 0 at the end.
    Result<std::size_t> read_some(char* into, std::size_t size) const {
        // A read cut short by a signal is simply repeated; any other error becomes the system's
        // text through os_failure.
        for (;;) {
            ssize_t got = ::read(fd(), into, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return os_failure(errno);
        }
    }

private:
    Result<FileHandle> m_opened;
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Byte 0xA7 gives 'a' from its high half 10 and '7' from its low half, so the text is twice as
// long as the input.
std::string to_lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0F]);
    }
    return text;
}

Result<std::string> sha256_file(const std::string& path, const std::stop_token& stop) {
    ReadFile file(path);
    if (!file.opened()) return fail(file.opened().error());
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The unique_ptr frees the context on every return below, the cancelled and failing ones
    // included.
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail("The SHA-256 digest could not be set up.");
    std::vector<char> buffer(VERIFY_READ_SIZE);
    for (;;) {
        // A gigabyte takes seconds; the application may be closing meanwhile.
        if (stop.stop_requested()) return fail(VERIFY_CANCELLED);
        Result<std::size_t> got = file.read_some(buffer.data(), buffer.size());
        if (!got) return fail(got.error());
        if (*got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), *got);
    }
    // EVP_MAX_MD_SIZE fits any digest; for SHA-256 `length` becomes 32, which to_lower_hex turns
    // into 64 digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return to_lower_hex(std::span(digest.data(), length));
}

bool is_compound_file(std::string_view head) {
    return head.size() >= COMPOUND_FILE_SIGNATURE.size() &&
           std::equal(COMPOUND_FILE_SIGNATURE.begin(), COMPOUND_FILE_SIGNATURE.end(), head.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

bool is_pe_executable(std::string_view head) {
    // At least 64 bytes are needed because the offset of the PE header sits in bytes 60 to 63.
    if (head.size() < 64 || head.substr(0, 2) != "MZ") return false;
    // Held as 64 bits so that adding 4 below cannot wrap: an offset of 0xFFFFFFFC plus 4 stays
    // larger than any head and is refused.
    std::uint64_t header = read_le32(head, 60);
    if (header + 4 > head.size()) return false;
    return head.substr(static_cast<std::size_t>(header), 4) == std::string_view("PE\0\0", 4);
}

bool is_elf_x86_64_executable(std::string_view head) {
    constexpr std::size_t ELF64_HEADER_SIZE = 64;
    constexpr unsigned char ELFCLASS64 = 2, ELFDATA2LSB = 1;
    constexpr std::uint16_t ET_EXEC = 2, ET_DYN = 3, EM_X86_64 = 62;
    if (head.size() < ELF64_HEADER_SIZE || head.substr(0, 4) !=
                                               "\x7f"
                                               "ELF")
        return false;
    // Byte 4 must mark 64-bit and byte 5 little-endian; only then are the two-byte fields at 16
    // (type) and 18 (machine) read in that byte order.
    if (static_cast<unsigned char>(head[4]) != ELFCLASS64 || static_cast<unsigned char>(head[5]) != ELFDATA2LSB)
        return false;
    std::uint16_t type = read_le16(head, 16);
    return (type == ET_EXEC || type == ET_DYN) && read_le16(head, 18) == EM_X86_64;
}

bool matches_format(std::string_view format, std::string_view head) {
    return format == "msi" ? is_compound_file(head) : is_elf_x86_64_executable(head);
}

Result<void> verify_update_file(const std::string& path, std::string_view sha256, std::string_view format,
                                const std::stop_token& stop) {
    Result<std::string> digest = sha256_file(path, stop);
    if (!digest) return fail(digest.error());
    // The comparison is exact, so the assigned digest must already be lower-case, as to_lower_hex
    // writes it.
    if (*digest != sha256) {
        ::unlink(path.c_str());
        return fail("The downloaded update failed its SHA-256 integrity check.");
    }
    std::vector<char> head(VERIFY_READ_SIZE);
    std::size_t read = 0;
    {
        ReadFile file(path);
        if (!file.opened()) return fail(file.opened().error());
        Result<std::size_t> got = file.read_some(head.data(), head.size());
        if (!got) return fail(got.error());
        read = *got;
    }
    if (!matches_format(format, std::string_view(head.data(), read))) {
        ::unlink(path.c_str());
        return fail("The downloaded file is not a valid Windows MSI or PE executable.");
    }
    return {};
}

}  // namespace orvelle::update
