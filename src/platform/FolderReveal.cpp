#include "platform/FolderReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tondra {

namespace {

// Without a file manager that can select it, show the folder where it lies: open its parent.
void openParentOf(const QString &folder)
{
    // Checked again: the folder may have gone while the bus was asked.
    const QFileInfo info(folder);
    if (info.isDir() && info.dir().exists())
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.dir().absolutePath()));
}

} // namespace

void FileManagerReveal::reveal(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return;
    const QString path = info.absoluteFilePath();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openParentOf(path);
        w->deleteLater();
    });
}

} // namespace tondra
