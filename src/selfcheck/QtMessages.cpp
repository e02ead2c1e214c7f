/*
 * Sends Qt's diagnostic messages to a log file. logQtMessagesTo stores the path and installs
 * append as the message handler; append then turns each message into one line stamped in UTC,
 * opening and closing the file every time.
 */
#include "selfcheck/QtMessages.h"

#include "platform/FileSystem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace tondra {

namespace {

QString &target()
{
    static QString file;
    return file;
}

const char *kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void append(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static QMutex lock; // Qt may warn from any thread
    const QMutexLocker locked(&lock);
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral(" qt ")
                         + QLatin1String(kindOf(type)) + QStringLiteral(": ") + message + u'\n';
    platform::makeFolders(QFileInfo(target()).absolutePath(), 0700);
    QFile file(target());
    // The permissions count only when this open creates the file. If it fails, the message is
    // dropped.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write(line.toUtf8());
}

} // namespace

void logQtMessagesTo(const QString &logFile)
{
    // Set before the handler goes in, so the first message already finds its path.
    target() = logFile;
    qInstallMessageHandler(append);
}

} // namespace tondra
