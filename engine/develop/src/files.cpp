#include "files.h"

#include "image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

std::string readRegularFile(const std::string &path, size_t maxBytes, const std::string &what)
{
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw InputError("Cannot read " + what + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw InputError("Cannot read " + what + ": it is not a regular file");
    }
    if (size_t(st.st_size) > maxBytes) {
        ::close(fd);
        throw InputError("Cannot read " + what + ": it is too large");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw InputError("Cannot read " + what + ": " + std::strerror(e));
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
        if (out.size() > maxBytes) { // it grew while we read
            ::close(fd);
            throw InputError("Cannot read " + what + ": it is too large");
        }
    }
    ::close(fd);
    return out;
}

void checkOutput(const std::string &input, const std::string &output)
{
    const std::string name = std::filesystem::path(output).filename().string();
    if (output.size() > kMaxPathBytes)
        throw InputError("Cannot write the picture: its path is too long");
    struct stat at {};
    if (::lstat(output.c_str(), &at) != 0)
        return; // nothing there yet; the folder is checked when the file is made
    // A link is replaced by the picture, not written through; what it points to must still not be odd.
    struct stat target = at;
    if (S_ISLNK(at.st_mode) && ::stat(output.c_str(), &target) != 0)
        return; // a dangling link
    if (!S_ISREG(target.st_mode))
        throw InputError("Cannot write " + name + ": something that is not a regular file is already there");
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino)
        throw InputError("Cannot write " + name + ": it would replace the photo being converted");
}

} // namespace tondra
