#include "platform/PrivateSettings.h"

#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra::platform {

namespace {

void narrow(const QByteArray &name, mode_t allowed)
{
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & ~allowed & 0777))
        ::chmod(name.constData(), info.st_mode & allowed);
}

} // namespace

void makeSettingsPrivate()
{
    const QString path = QSettings().fileName();
    const QString folder = QFileInfo(path).absolutePath();
    if (makeFolders(folder, 0700) != 0)
        return; // QSettings cannot write there either
    narrow(QFile::encodeName(folder), 0700);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    narrow(name, 0600);
}

} // namespace tondra::platform
