#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tondra::platform {

// How one launch of the application meets a copy that already runs for the same user: a local socket in a
// folder only the user can enter. The first copy listens; a later launch hands its request over and ends.
struct InstanceClaim {
    enum class Outcome {
        owned, // this launch listens now: it is the running copy
        handedOver, // a running copy took the request: this launch ends
        neither // no channel could be used (folder unsafe, path too long, a copy that does not answer)
    };
    Outcome outcome = Outcome::neither;
    int listenFD = -1; // with `owned`: the listening socket
    int lockFD = -1; // with `owned`: the lock that makes this copy the only listener
    QString folder; // with `owned`: where the socket is
    QString problem; // with `neither`: why, in words for the log
};

// Settles who listens in `folder` (made 0700 when missing; refused when it is a link, another user owns it
// or others may write in it; narrowed when others may only enter it). A launch first offers `request` to a
// listener; without one it takes the lock and listens (whatever is left at the socket's path is a stopped
// copy's and goes); when another launch holds the lock but does not listen yet, the offer is retried for
// `patienceMs`. Blocking and needs no application object, so that a handed-over launch ends before it
// draws anything.
InstanceClaim claimInstance(const QString &folder, const QByteArray &request, int patienceMs = 2000);

// The usual channel of the copy that uses `dataFolder`, as the single-instance lock is per data folder: a
// folder named after it in $XDG_RUNTIME_DIR (in $TMPDIR or /tmp when that is unset). Not in the data folder
// itself, whose absence tells the start-up to move the older application's folder in.
QString instanceFolder(const QString &dataFolder);

// Where the channel's place is kept when it cannot be the usual folder: a file in the user's own cache
// folder ($XDG_CACHE_HOME, else ~/.cache).
QString instanceRecord(const QString &dataFolder);

// claimInstance() for the copy that uses `dataFolder`. In a shared temporary folder anyone can put a file,
// a link or a folder of their own at the usual folder's name before us: then the channel is a private
// folder of unpredictable name made beside it, whose path the record keeps for later launches (which look
// there first).
InstanceClaim claimInstanceOf(const QString &dataFolder, const QByteArray &request, int patienceMs = 2000);

// Watches an owned claim's socket and hands each request a process of the same user sends (one line) to
// the handler, whose answer goes back ("ok" when it took the request). Closes the socket and the lock
// when destroyed.
class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    explicit InstanceChannel(InstanceClaim claim, QObject *parent = nullptr);
    ~InstanceChannel() override;

    void setHandler(std::function<bool(const QByteArray &request)> handler);

private:
    void acceptOne();

    InstanceClaim m_claim;
    std::function<bool(const QByteArray &)> m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tondra::platform
