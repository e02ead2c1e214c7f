/*
 * Asks the desktop's file manager over the session bus to show a folder, and opens the folder
 * itself when there is no bus or the call fails. The bus call is asynchronous, so the caller
 * returns before the outcome is known.
 */
#include "platform/FolderReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tondra {

namespace {

void openFolder(const QString &folder)
{
    // Checked again: the folder may have gone while the bus was asked.
    if (QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

void FileManagerReveal::reveal(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return;
    // A file URL needs an absolute path, and a relative one could not be understood by another
    // process.
    const QString path = info.absoluteFilePath();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The path is captured by value because reveal() has returned by the time the answer comes.
    // The watcher has no parent and so deletes itself, after success and failure alike.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openFolder(path);
        w->deleteLater();
    });
}

} // namespace tondra
