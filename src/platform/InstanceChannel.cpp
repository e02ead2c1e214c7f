/*
 * Keeps one running copy per instance folder and passes later launches' requests to it. A launch
 * first offers its request at the folder's socket; if nobody listens there, it tries for the lock
 * file beside it, and the winner listens. The claim then says that the request was handed over,
 * that this copy owns the place, or what went wrong. InstanceChannel takes over an owner's two
 * descriptors, accepts peers from the event loop and answers by its handler's verdict. The lock is
 * held from before the socket is bound until after it is removed.
 */
#include "platform/InstanceChannel.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tondra::platform {

namespace {

constexpr qsizetype longestRequest = 64 * 1024;
constexpr int replySeconds = 5; // the running copy answers from its main thread
constexpr int requestSeconds = 1; // a peer that connects but says nothing holds the main thread no longer

QByteArray socketName(const QString &folder)
{
    return QFile::encodeName(folder + QStringLiteral("/instance"));
}

enum class Missing { make, refuse };

// Only the user may enter the folder: anyone who can reach the socket could steer the running copy, and
// anyone who could write in it could have put a link where the lock or the socket goes. Returns why it
// cannot serve, or nothing when it can.
QString privateFolder(const QString &folder, Missing missing = Missing::make)
{
    // The error is kept while the checks below run, so a more exact reason wins: a plain file at
    // the path is reported as not a folder rather than by the system's text.
    const int made = missing == Missing::make ? makeFolders(folder, 0700) : 0;
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    // lstat() looks at the path itself; stat() would follow a link and hide it from the next
    // check.
    if (::lstat(name.constData(), &info) != 0)
        return folder + QStringLiteral(" cannot be used: ") + errorText(made ? made : errno);
    if (S_ISLNK(info.st_mode))
        return folder + QStringLiteral(" is a link");
    if (!S_ISDIR(info.st_mode))
        return folder + QStringLiteral(" is not a folder");
    if (info.st_uid != ::geteuid())
        return folder + QStringLiteral(" belongs to another user");
    // Write access for others is refused, not repaired, as something may already have been put
    // inside. Mere read access is narrowed below: 0775 is turned down, 0755 becomes 0700.
    if (info.st_mode & 022)
        return QStringLiteral("others may write in ") + folder;
    if ((info.st_mode & 077) && ::chmod(name.constData(), 0700) != 0)
        return folder + QStringLiteral(" cannot be made private: ") + errorText(errno);
    if (made)
        return folder + QStringLiteral(" cannot be used: ") + errorText(made);
    return {};
}

// Inside a private folder whatever is at a path of ours is ours: a stopped copy's socket, or a folder or
// link left in its way.
void clearPath(const QByteArray &name)
{
    std::error_code ignored;
    // A link is removed itself, not what it points to. An error is ignored here because the bind
    // or open that follows fails on whatever remains.
    std::filesystem::remove_all(std::filesystem::path(name.toStdString()), ignored);
}

bool sameUser(int fd)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot claim another user's identity.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void setTimeouts(int fd, int seconds)
{
    // The limit applies to each single recv or send. A call that runs out fails with EAGAIN, which
    // readLine() and sendAll() treat as a failure.
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool fillAddress(sockaddr_un &address, const QByteArray &name)
{
    // The path needs room for its closing null: with Linux's 108-byte field, 107 bytes is the
    // longest name. The copy below takes that null along.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()) + 1);
    return true;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end
        // the process. A short write moves `sent` on and the loop sends the rest.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// One line, without its line feed; stops at the end of the stream, a time-out or `limit` bytes.
std::optional<QByteArray> readLine(int fd, qsizetype limit)
{
    QByteArray line;
    char buffer[4096];
    // The limit is tested before each read, so a line may exceed it by up to one buffer. Bytes
    // after the line feed in the same chunk are dropped.
    while (line.size() <= limit) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        line.append(buffer, n);
        if (const qsizetype end = line.indexOf('\n'); end >= 0)
            return line.left(end);
    }
    return std::nullopt;
}

// Only `nobody` lets a launch go on to the lock; `refused` ends the attempt.
enum class Offer { taken, refused, nobody };

Offer offer(const QByteArray &name, const QByteArray &request)
{
    sockaddr_un address {};
    if (!fillAddress(address, name))
        return Offer::refused;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Offer::refused;
    // Once connected, someone is listening, so another user, a time-out or any reply but "ok"
    // stays a refusal and does not lead to taking over the place.
    Offer result = Offer::refused;
    // Covers both a missing socket and one left behind by a stopped copy, which refuses
    // connections.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        result = Offer::nobody;
    } else if (sameUser(fd)) {
        setTimeouts(fd, replySeconds);
        if (sendAll(fd, request + '\n') && readLine(fd, 16) == QByteArray("ok"))
            result = Offer::taken;
    }
    ::close(fd);
    return result;
}

// Under the lock nobody else listens: whatever is at the socket's path is a stopped copy's.
int listenAt(const QByteArray &name)
{
    sockaddr_un address {};
    if (!fillAddress(address, name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // bind() fails when anything exists at the path, so it is cleared first.
    clearPath(name);
    // Non-blocking, so that accepting does not stall when a peer has gone between the notification
    // and the call.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 8) != 0) {
        // own() reads errno after this returns, so the value has to survive close().
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

InstanceClaim none(const QString &problem)
{
    InstanceClaim claim;
    claim.problem = problem;
    return claim;
}

// Takes over the lock descriptor: it goes into the claim on success and is closed on failure,
// which frees the lock for another launch.
InstanceClaim own(const QString &folder, int lockFD)
{
    const QByteArray name = socketName(folder);
    const int listenFD = listenAt(name);
    if (listenFD < 0) {
        const int error = errno;
        ::close(lockFD);
        return none(QStringLiteral("cannot listen at ") + QFile::decodeName(name) + QStringLiteral(": ")
                    + errorText(error));
    }
    return {InstanceClaim::Outcome::owned, listenFD, lockFD, folder, {}};
}

} // namespace

QString instanceFolder(const QString &dataFolder)
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only absolute values count; an unset or relative variable falls through to the next choice.
    if (!base.startsWith(u'/'))
        base = qEnvironmentVariable("TMPDIR");
    if (!base.startsWith(u'/'))
        base = QStringLiteral("/tmp");
    // Trailing slashes go so that "/run/user/1000/" and "/run/user/1000" give the same folder; a
    // lone "/" stays.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    // The user id and the digest of the data folder keep different users and different data
    // folders apart in a shared base.
    return base + QStringLiteral("/tondra-converter-%1-%2").arg(::geteuid()).arg(folderDigest(dataFolder));
}

QString instanceRecord(const QString &dataFolder)
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!base.startsWith(u'/'))
        base = homeFolder() + QStringLiteral("/.cache");
    return base + QStringLiteral("/tondra-converter/channel-") + folderDigest(dataFolder);
}

InstanceClaim claimInstance(const QString &folder, const QByteArray &request, int patienceMs)
{
    const QByteArray name = socketName(folder);
    sockaddr_un probe {};
    // Tested before anything is created; offer() would report an overlong path only as a refusal.
    if (!fillAddress(probe, name))
        return none(QStringLiteral("the socket's path is too long: ") + QFile::decodeName(name));
    if (const QString unsafe = privateFolder(folder); !unsafe.isEmpty())
        return none(unsafe);
    const QString lockPath = folder + QStringLiteral("/instance.lock");
    const QByteArray lockName = QFile::encodeName(lockPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    // Each round offers the request first, as the launch that held the lock in the last round may
    // be listening by now. A patience of 0 still gives one full try.
    for (;;) {
        switch (offer(name, request)) {
        case Offer::taken:
            return {InstanceClaim::Outcome::handedOver, -1, -1, {}, {}};
        case Offer::refused:
            return none(QStringLiteral("the running copy did not take the request"));
        case Offer::nobody:
            break;
        }
        struct stat there {};
        // A link, folder or other non-file in the lock's place is cleared, so that the lock is
        // taken on a regular file in this folder.
        if (::lstat(lockName.constData(), &there) == 0 && !S_ISREG(there.st_mode))
            clearPath(lockName);
        const LockAttempt lock = openAndLock(lockPath);
        // An owner keeps the lock as long as it listens, so getting it means that no running copy
        // is left.
        if (lock.fd >= 0)
            return own(folder, lock.fd);
        // A failed open will not mend by waiting; only a refused lock leads to another round.
        if (!lock.opened)
            return none(QStringLiteral("cannot open ") + lockPath + QStringLiteral(": ") + errorText(lock.error));
        // Another launch holds the lock and is about to listen.
        if (std::chrono::steady_clock::now() >= deadline)
            return none(QStringLiteral("another launch holds ") + lockPath + QStringLiteral(" but does not answer"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

InstanceClaim claimInstanceOf(const QString &dataFolder, const QByteArray &request, int patienceMs)
{
    // Once a launch had to leave the usual folder, every later one follows it, whatever became of that name.
    const QString record = instanceRecord(dataFolder);
    if (const QString kept = recordedFolder(record); !kept.isEmpty())
        return claimInstance(kept, request, patienceMs);
    const QString usual = instanceFolder(dataFolder);
    const QString unusable = privateFolder(usual);
    if (unusable.isEmpty())
        return claimInstance(usual, request, patienceMs);
    QString problem;
    const QString fallback = keptPrivateFolder(record, usual, problem);
    // Both reasons are reported, since the usual folder and its replacement failed separately.
    if (fallback.isEmpty())
        return none(unusable + QStringLiteral("; ") + problem);
    return claimInstance(fallback, request, patienceMs);
}

InstanceChannel::InstanceChannel(InstanceClaim claim, QObject *parent)
    : QObject(parent)
    , m_claim(claim)
{
    // Without a listening descriptor the channel stays idle and accepts nothing.
    if (m_claim.listenFD < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_claim.listenFD, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InstanceChannel::acceptOne);
}

InstanceChannel::~InstanceChannel()
{
    // The order matters. The notifier stops before its descriptor closes, and the lock goes last:
    // released earlier, a new copy could bind its socket and have it unlinked here.
    m_notifier.reset();
    if (m_claim.listenFD >= 0) {
        // Still under the lock: no later copy listens there yet.
        ::unlink(socketName(m_claim.folder).constData());
        ::close(m_claim.listenFD);
    }
    if (m_claim.lockFD >= 0)
        ::close(m_claim.lockFD);
}

void InstanceChannel::setHandler(std::function<bool(const QByteArray &)> handler)
{
    m_handler = std::move(handler);
}

// Serves one peer per activation, on the thread that runs the notifier; a further waiting
// connection activates it again.
void InstanceChannel::acceptOne()
{
    // On Linux the accepted descriptor does not inherit the listener's non-blocking mode, so the
    // time-outs below govern its reads and writes.
    const int fd = ::accept4(m_claim.listenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (sameUser(fd)) {
        setTimeouts(fd, requestSeconds);
        if (const std::optional<QByteArray> request = readLine(fd, longestRequest)) {
            // Without a handler the answer is "no", which the sender's offer() turns into a
            // refusal. A peer that sent no complete line gets no answer at all.
            const bool taken = m_handler && m_handler(*request);
            sendAll(fd, taken ? QByteArray("ok\n") : QByteArray("no\n"));
        }
    }
    ::close(fd);
}

} // namespace tondra::platform
