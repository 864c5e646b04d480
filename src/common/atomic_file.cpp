#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvelle {

namespace {

Failure system_failure(const std::string& path, int number) {
    return Failure{path + ": " + std::system_category().message(number), number};
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p, with owner-only folders: the user's data is nobody else's.
Result<void> make_folders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return system_failure(folder, ENOTDIR);
    }
    if (errno != ENOENT) return system_failure(folder, errno);
    const std::string parent = folder_of(folder);
    if (parent != folder) {
        if (auto made = make_folders(parent); !made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_failure(folder, errno);
    return {};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, for the error close reports (NFS reports late write errors there).
    int close() {
        const int closed = ::close(m_fd);
        m_fd = -1;
        return closed;
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, const std::string& text, const std::string& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
        if (step < 0) {
            if (errno == EINTR) continue;
            return system_failure(path, errno);
        }
        // A file system that takes nothing and reports no error would keep
        // the writer here for good.
        if (step == 0) return Failure{path + ": the file system took no more of the file", std::nullopt};
        written += static_cast<std::size_t>(step);
    }
    return {};
}

Result<void> write_temporary(Descriptor& file, const std::string& temporary, const std::string& text) {
    if (auto written = write_all(file.get(), text, temporary); !written) return written;
    if (::fsync(file.get()) != 0) return system_failure(temporary, errno);
    if (file.close() != 0) return system_failure(temporary, errno);
    return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return system_failure(path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return system_failure(path, errno);
    if (!S_ISREG(info.st_mode)) return Failure{path + ": not a regular file", std::nullopt};
    if (static_cast<std::size_t>(info.st_size) > max_bytes) return Failure{path + ": too large", std::nullopt};
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t step = ::read(file.get(), buffer, sizeof buffer);
        if (step < 0) {
            if (errno == EINTR) continue;
            return system_failure(path, errno);
        }
        if (step == 0) break;
        text.append(buffer, static_cast<std::size_t>(step));
        if (text.size() > max_bytes) return Failure{path + ": too large", std::nullopt};
    }
    return text;
}

Result<void> replace_file_atomically(const std::string& path, const std::string& text) {
    const std::string folder = folder_of(path);
    if (auto made = make_folders(folder); !made) return made;
    // A new file of a name no one else uses: two writers never truncate or
    // rename each other's, and whatever already lies at some name there (a
    // FIFO, a link, a device, a folder, a stale temporary file) is never
    // opened. Made here, it cannot block; non-blocking all the same.
    std::string temporary = path + ".tmp-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return system_failure(folder, errno);
    if (auto written = write_temporary(file, temporary, text); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int number = errno;
        ::unlink(temporary.c_str());
        return system_failure(path, number);
    }
    // The rename is only durable once the folder's entry is on the disk.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return system_failure(folder, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return system_failure(folder, errno);
    return {};
}

}  // namespace orvelle
