/*
 * Wraps Linux file calls that Qt does not offer in this form: renaming without replacing, locking,
 * narrowing modes and creating folders. Paths are encoded for the file system first, and most
 * failures come back as system error numbers that errorText() can put into words.
 */
#include "platform/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra::platform {

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

LockAttempt openAndLock(const QString &path)
{
    LockAttempt attempt;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        attempt.error = errno;
        return attempt;
    }
    attempt.opened = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The error is saved before close(), which may overwrite errno.
        attempt.error = errno;
        ::close(fd);
        return attempt;
    }
    attempt.fd = fd;
    return attempt;
}

void narrowMode(const QString &path, unsigned allowed)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    // A mode without group or other bits is left untouched; 0755 with 0700 allowed becomes 0700.
    // The mask also drops the file type bits from st_mode.
    if (::lstat(name.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 077))
        ::chmod(name.constData(), info.st_mode & allowed);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int makeFolders(const QString &path, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b".
    for (qsizetype end = name.indexOf('/', 1); ; end = name.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? name : name.left(end);
        // EEXIST is accepted even for a plain file; the check after the loop catches that as
        // ENOTDIR.
        if (!part.isEmpty() && ::mkdir(part.constData(), mode) != 0 && errno != EEXIST)
            return errno;
        if (end < 0)
            break;
    }
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace tondra::platform
