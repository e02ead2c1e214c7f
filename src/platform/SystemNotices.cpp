/*
 * Turns Unix signals and logind messages into Qt signals. A signal handler writes the signal's
 * number into a pipe, and a socket notifier on the other end reads it back in the event loop,
 * where emitting is allowed. Logind is followed separately over the system bus, so either source
 * works without the other. The pipe is shared by the whole process and belongs to the object that
 * created it.
 */
#include "platform/SystemNotices.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSocketNotifier>
#include <QVariantMap>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tondra::platform {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe in a handler; a full pipe means a notice is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

const QString login1 = QStringLiteral("org.freedesktop.login1");

} // namespace

SystemNotices::SystemNotices(QObject *parent)
    : QObject(parent)
{
}

SystemNotices::~SystemNotices()
{
    // Handlers go back to the default before the pipe closes, so that no signal writes to a closed
    // descriptor; the -1 lets a later object install them anew.
    if (m_ownsPipe) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void SystemNotices::watch()
{
    // Non-blocking on both ends: the handler must not hang on a full pipe, and the read loop in
    // onSignalByte() ends when the pipe is empty. The handlers are installed only once the pipe
    // exists.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_ownsPipe = true;
        m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SystemNotices::onSignalByte);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by the signal are resumed where the system allows it, instead
        // of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
    }
    watchLogind();
}

void SystemNotices::watchLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    const QString managerPath = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    bus.connect(login1, managerPath, manager, QStringLiteral("PrepareForShutdown"), this,
                SLOT(onPrepareForShutdown(bool)));

    QDBusInterface managerInterface(login1, managerPath, manager, bus);
    if (!managerInterface.isValid())
        return;
    // The cast matters: the D-Bus method takes an unsigned 32-bit number, and a plain pid_t would
    // be sent as a signed one.
    QDBusReply<QDBusObjectPath> session =
        managerInterface.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
    // A process started outside the session's scope (a user service, say) finds it by its id.
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (!session.isValid() && !sessionId.isEmpty())
        session = managerInterface.call(QStringLiteral("GetSession"), sessionId);
    if (!session.isValid())
        return;
    bus.connect(login1, session.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this,
                SLOT(onSessionProperties(QString, QVariantMap, QStringList)));
}

// Logind sends true before the shutdown and false after it, or when it was called off; only the
// first counts.
void SystemNotices::onPrepareForShutdown(bool starting)
{
    if (starting)
        emit systemWillEnd();
}

void SystemNotices::onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface != QStringLiteral("org.freedesktop.login1.Session"))
        return;
    // Only properties that changed are listed, so a missing Active means no news rather than
    // inactive.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool())
        emit systemWillEnd();
}

void SystemNotices::onSignalByte()
{
    unsigned char byte = 0;
    // Empties the pipe, as several signals may be waiting. SIGTERM arrives as byte 15 and gives
    // both notices, the general one first.
    while (::read(signalPipe[0], &byte, 1) == 1) {
        emit systemWillEnd();
        emit terminationRequested(byte);
    }
}

} // namespace tondra::platform
