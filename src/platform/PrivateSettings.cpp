/*
 * Has the settings file exist with a closed mode before QSettings writes to it.
 */
#include "platform/PrivateSettings.h"

#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

namespace tondra::platform {

void makeSettingsPrivate()
{
    const QString path = QSettings().fileName();
    const QString folder = QFileInfo(path).absolutePath();
    if (makeFolders(folder, 0700) != 0)
        return; // QSettings cannot write there either
    narrowMode(folder, 0700);
    const QByteArray name = QFile::encodeName(path);
    // An existing file keeps its contents and its mode here, since 0600 applies only on creation;
    // narrowMode() below deals with the old mode.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    narrowMode(path, 0600);
}

} // namespace tondra::platform
