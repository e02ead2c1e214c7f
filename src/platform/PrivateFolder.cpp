/*
 * Keeps one private folder across launches by writing its path to a record file.
 * keptPrivateFolder() locks the record and asks recordedFolder() for the path in it, which
 * isPrivateFolder() must confirm; failing that, it makes a new folder and records it.
 */
#include "platform/PrivateFolder.h"

#include "platform/FileSystem.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra::platform {

bool isPrivateFolder(const QString &folder)
{
    struct stat info {};
    // lstat() looks at the name itself, so a link to a private folder is seen as a link and
    // refused.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

QString recordedFolder(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString folder = QFile::decodeName(file.read(4096).trimmed());
    if (!folder.startsWith(u'/') || !isPrivateFolder(folder))
        return {};
    return folder;
}

QString keptPrivateFolder(const QString &record, const QString &prefix, QString &problem)
{
    const QString cannotKeep = QStringLiteral("cannot keep a private folder's place in ") + record + QStringLiteral(": ");
    if (const int error = makeFolders(QFileInfo(record).path(), 0700)) {
        problem = cannotKeep + errorText(error);
        return {};
    }
    // Opened without O_TRUNC, as emptying the record before the lock is held could wipe a path
    // another caller has just written.
    const int fd = ::open(QFile::encodeName(record).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        problem = cannotKeep + errorText(errno);
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    // Read only under the lock: a second caller waits in flock() until the first closes the file,
    // then finds that caller's folder here instead of making another.
    QString folder = recordedFolder(record);
    if (folder.isEmpty()) {
        QByteArray made = QFile::encodeName(prefix + QStringLiteral("-XXXXXX"));
        if (::mkdtemp(made.data()) == nullptr) {
            problem = QStringLiteral("cannot make a private folder ") + prefix + QStringLiteral("-…: ") + errorText(errno);
        } else {
            const QByteArray line = made + '\n';
            // Emptied first, so that a shorter path leaves no tail of a longer old one behind it.
            if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, line.constData(), size_t(line.size()), 0) == line.size()) {
                folder = QFile::decodeName(made);
            } else {
                problem = cannotKeep + errorText(errno);
                ::rmdir(made.constData());
            }
        }
    }
    ::close(fd);
    return folder;
}

QString folderDigest(const QString &folder)
{
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

} // namespace tondra::platform
