#include "update/install/file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "update/files/file_handle.h"
#include "update/files/os_error.h"
#include "update/files/parent_folder.h"
#include "update/files/private_file.h"

namespace orvelle::update {
namespace {

// Copies every byte from `in` to `out`; the kernel moves them without a
// trip through user space where it can.
Result<void> copy_bytes(int in, int out) {
    for (;;) {
        ssize_t moved = ::sendfile(out, in, nullptr, 1 << 20);
        if (moved > 0) continue;
        if (moved == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
        break;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_failure(errno);
        if (got == 0) return {};
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return os_failure(errno);
            done += put;
        }
    }
}

}  // namespace

Result<void> copy_file(const std::string& source, const std::string& target, mode_t mode) {
    // The source may be the running program's own link in /proc, which
    // has to be followed, and a program installed for everyone belongs to
    // root: only its kind is checked, so that it never blocks.
    FileHandle in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return os_failure(errno, source);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return os_failure(errno);
    if (!S_ISREG(info.st_mode)) return fail(source + " is not a regular file.");
    // Cut only once the target is known to be the user's own file, never
    // one that a hard link shares with another name.
    Result<FileHandle> out = open_private_file(target, O_WRONLY | O_CREAT, mode);
    if (!out) return out.failure();
    if (::ftruncate(out->get(), 0) != 0) return os_failure(errno);
    if (Result<void> copied = copy_bytes(in.get(), out->get()); !copied) return copied;
    if (::fchmod(out->get(), mode) != 0) return os_failure(errno);
    if (out->close() != 0) return os_failure(errno);
    return {};
}

Result<void> replace_file(const std::string& source, const std::string& target) {
    Result<FileHandle> in = open_private_file(source, O_RDONLY);
    if (!in) return in.failure();
    return replace_file_from(in->get(), target);
}

Result<void> replace_file_from(int source, const std::string& target) {
    if (::lseek(source, 0, SEEK_SET) != 0) return os_failure(errno);
    mode_t mode = 0755;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

    std::string temporary = parent_folder(target) + "/.orvelle-replace-XXXXXX";
    FileHandle out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0) return os_failure(errno, temporary);
    auto discard = [&](int error) {
        ::unlink(temporary.c_str());
        return os_failure(error);
    };
    if (Result<void> copied = copy_bytes(source, out.get()); !copied) {
        ::unlink(temporary.c_str());
        return copied;
    }
    if (::fchmod(out.get(), mode) != 0) return discard(errno);
    // The old program is gone once the rename is made; the new one must be on
    // the disk by then, not only in the page cache.
    if (::fsync(out.get()) != 0) return discard(errno);
    if (out.close() != 0) return discard(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return os_failure(error, target);
    }
    return {};
}

}  // namespace orvelle::update
