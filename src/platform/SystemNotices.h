#pragma once

#include <QObject>

class QSocketNotifier;

namespace tondra::platform {

// Tells the application that the system is ending its session: logind announcing a power-off
// (PrepareForShutdown), the login session stopping being the active one (a switch to another
// login), or the process receiving SIGTERM or SIGHUP. The signals are caught through a self-pipe,
// so the notice arrives on the main thread.
class SystemNotices : public QObject
{
    Q_OBJECT
public:
    explicit SystemNotices(QObject *parent = nullptr);
    ~SystemNotices() override;

    // Installs the SIGTERM/SIGHUP handlers and subscribes to logind where a system bus exists.
    // Call once; a second object does not install the handlers again.
    void watch();

signals:
    // The system powers off, or the user's login is switched away.
    void systemWillEnd();
    // SIGTERM or SIGHUP arrived: besides the notice, the process is asked to end.
    void terminationRequested(int signal);

private slots:
    void onPrepareForShutdown(bool starting);
    void onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onSignalByte();

private:
    void watchLogind();

    QSocketNotifier *m_notifier = nullptr;
    bool m_ownsPipe = false;
};

} // namespace tondra::platform
