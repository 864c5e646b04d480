/*
 * Tests for the update-verification helpers: hex encoding, sniffing compound, PE and ELF headers,
 * file hashing, and verify_update_file, which checks a digest and then a format and deletes the
 * file on failure. The helpers build minimal byte images, and the fixture gives each process its
 * own temporary path, removed at teardown. The last test depends on call order: each failure
 * deletes the file, so it is rewritten before the format check, and the final call finds it gone.
 */
#include "update/install/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvelle::update {
namespace {

namespace fs = std::filesystem;

// Each int is narrowed to char, so values above 0x7F keep their bit pattern.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

const std::string COMPOUND = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});

// "MZ", the PE header offset at 60 and "PE\0\0" there, in `length` bytes.
std::string pe_file(std::uint32_t header, std::size_t length) {
    // At least 68 bytes are allocated so the offset at 60..63 and a signature at 64 always fit;
    // resize then truncates. For example, pe_file(64, 67) writes the signature at 64..67 and then
    // cuts it to three bytes.
    std::string file(std::max<std::size_t>(length, 68), '\0');
    file[0] = 'M';
    file[1] = 'Z';
    // The offset is stored little-endian, low byte first.
    for (int i = 0; i < 4; ++i) file[60 + i] = static_cast<char>((header >> (8 * i)) & 0xFF);
    // Widening to 64 bits stops 0xFFFFFFFF + 4 from wrapping; the signature is written only when
    // it fits inside the buffer.
    if (std::uint64_t{header} + 4 <= file.size()) file.replace(header, 4, std::string("PE\0\0", 4));
    file.resize(length);
    return file;
}

// Builds a 64-byte header with byte 4 as the class, byte 16 as the type and byte 18 as the low
// byte of the machine.
std::string elf_file(int elf_class, int type, int machine) {
    std::string file(64, '\0');
    file.replace(0, 4,
                 "\x7f"
                 "ELF");
    file[4] = static_cast<char>(elf_class);
    file[5] = 1;
    file[16] = static_cast<char>(type);
    file[18] = static_cast<char>(machine);
    return file;
}

TEST(Verify, LowerHex) {
    EXPECT_EQ(to_lower_hex({}), "");
    const unsigned char some[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_lower_hex(some), "000fa0ff");
}

TEST(Verify, FileTypes) {
    EXPECT_TRUE(is_compound_file(COMPOUND));
    EXPECT_FALSE(is_compound_file(COMPOUND.substr(0, 7)));
    EXPECT_FALSE(is_compound_file("MZ" + std::string(100, '\0')));

    EXPECT_TRUE(is_pe_executable(pe_file(64, 68)));
    EXPECT_FALSE(is_pe_executable(pe_file(64, 67)));
    EXPECT_FALSE(is_pe_executable(pe_file(64, 63)));
    EXPECT_FALSE(is_pe_executable(pe_file(0xFFFFFFFF, 200)));  // no overflow past the end
    // The offset points 2 MiB into a 4096-byte file, so no signature is ever written.
    EXPECT_FALSE(is_pe_executable(pe_file(1 << 21, 4096)));
    EXPECT_FALSE(is_pe_executable(COMPOUND + std::string(100, '\0')));

    EXPECT_TRUE(is_elf_x86_64_executable(elf_file(2, 2, 62)));
    EXPECT_TRUE(is_elf_x86_64_executable(elf_file(2, 3, 62)));
    EXPECT_FALSE(is_elf_x86_64_executable(elf_file(1, 2, 62)));   // 32-bit
    EXPECT_FALSE(is_elf_x86_64_executable(elf_file(2, 1, 62)));   // an object file
    EXPECT_FALSE(is_elf_x86_64_executable(elf_file(2, 2, 183)));  // another machine
    // One byte short of the 64-byte header.
    EXPECT_FALSE(is_elf_x86_64_executable(elf_file(2, 2, 62).substr(0, 63)));

    EXPECT_TRUE(matches_format("msi", COMPOUND));
    EXPECT_FALSE(matches_format("msi", elf_file(2, 2, 62)));
    // These expectations show that "exe" accepts this ELF image but rejects both the padded
    // COMPOUND image and the PE image.
    EXPECT_TRUE(matches_format("exe", elf_file(2, 3, 62)));
    EXPECT_FALSE(matches_format("exe", COMPOUND + std::string(100, '\0')));
    EXPECT_FALSE(matches_format("exe", pe_file(64, 68)));
}

class VerifyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Adding the pid keeps concurrent test processes from sharing a file.
        m_path = (fs::temp_directory_path() / ("orvelle-verify-" + std::to_string(::getpid()))).string();
    }
    // Tests may already have deleted the file; fs::remove returns false for a missing path.
    void TearDown() override { fs::remove(m_path); }
    void write(const std::string& content) { std::ofstream(m_path, std::ios::binary) << content; }
    std::string m_path;
};

TEST_F(VerifyFile, DigestOfKnownContent) {
    write("abc");
    auto digest = sha256_file(m_path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Three full reads plus a 5-byte tail.
    write(std::string(3 * VERIFY_READ_SIZE + 5, 'a'));  // spans several reads
    auto long_digest = sha256_file(m_path);
    ASSERT_TRUE(long_digest);
    EXPECT_EQ(long_digest->size(), 64u);
}

TEST_F(VerifyFile, MismatchesDeleteTheFile) {
    const std::string package = COMPOUND + "rest of the package";
    write(package);
    std::string digest = *sha256_file(m_path);
    EXPECT_TRUE(verify_update_file(m_path, digest, "msi"));
    EXPECT_TRUE(fs::exists(m_path));

    std::string other = digest;
    // Changing the first hex digit makes the digest certainly differ.
    other[0] = other[0] == '0' ? '1' : '0';
    auto mismatch = verify_update_file(m_path, other, "msi");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "The downloaded update failed its SHA-256 integrity check.");
    EXPECT_FALSE(fs::exists(m_path));

    // The failed digest check deleted the file, so it has to be rewritten.
    write(package);
    auto wrong_type = verify_update_file(m_path, digest, "exe");
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error(), "The downloaded file is not a valid Windows MSI or PE executable.");
    EXPECT_FALSE(fs::exists(m_path));

    // The format failure deleted the file, so the error carries the OS message with the path.
    auto missing = verify_update_file(m_path, digest, "msi");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), m_path + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvelle::update
