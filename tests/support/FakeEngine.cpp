/*
 * Answers HTTP requests on a Unix socket from scripted replies and logs what came in. An accept
 * thread polls the listening socket and a wake pipe, and starts a thread per connection that reads
 * one request, logs it, runs the handler chosen by method and path, replies and hangs up. Routes,
 * log and thread list share one mutex, which is released before a handler runs, so a slow handler
 * does not hold up other requests. Stopping raises a flag, wakes the waiting threads and joins
 * them, so it also waits for a handler that is still running.
 */
#include "support/FakeEngine.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tondra::test {

// The first match wins when a header is repeated. An absent header and an empty one look alike
// here; hasHeader tells them apart.
QByteArray FakeRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeReply FakeReply::json(int status, const QByteArray &body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

FakeReply FakeReply::text(int status, const QByteArray &body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Status, headers, body and chunking play no part once bytes is set; a delay would still apply.
FakeReply FakeReply::verbatim(const QByteArray &bytes)
{
    FakeReply reply;
    reply.bytes = bytes;
    return reply;
}

FakeReply FakeReply::silence()
{
    FakeReply reply;
    reply.ending = Ending::silent;
    return reply;
}

namespace {

// The replies scripted for one method and path, with the index of the one to use next.
struct Route {
    std::vector<FakeEngine::Handler> handlers;
    size_t next = 0;
};

// A single send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a client that
// hung up early from ending the test process with SIGPIPE; the rest of the reply is then dropped.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

QByteArray buildReply(const FakeReply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // A body of 16 bytes goes out as chunks of 7, 7 and 2, each led by its size in hex; an
        // empty body gives only the closing zero chunk.
        for (qsizetype i = 0; i < reply.body.size(); i += 7) {
            const QByteArray chunk = reply.body.mid(i, 7);
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        out += "0\r\n\r\n";
        return out;
    }
    // With cutShort a 2-byte body is announced as 12, so the client is still waiting for 10 bytes
    // when serve closes the connection. Chunked replies have returned by now and ignore this
    // ending.
    const qsizetype promised = reply.ending == FakeReply::Ending::cutShort ? reply.body.size() + 10 : reply.body.size();
    out += "Content-Length: " + QByteArray::number(promised) + "\r\n\r\n" + reply.body;
    return out;
}

} // namespace

struct FakeEngine::Impl {
    QString socketPath;
    int listenFd = -1;
    // Written to once by stop(), so that a poll without a time limit wakes up.
    int wakePipe[2] = {-1, -1};
    std::thread acceptThread;
    std::vector<std::thread> connections;
    // Atomic because the accept loop reads it without taking the mutex.
    std::atomic<bool> stopping = false;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    std::map<std::pair<QByteArray, QByteArray>, Route> routes;
    QList<FakeRequest> received;

    explicit Impl(const QString &path)
        : socketPath(path)
    {
        // bind fails when the path already exists, so a socket file left behind has to go first.
        QFile::remove(path);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toUtf8();
        // Strictly less, so that the zeroed structure still ends the path with a zero byte.
        Q_ASSERT(size_t(bytes.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listenFd, 64) != 0)
            qFatal("fake engine: cannot listen on %s: %s", bytes.constData(), std::strerror(errno));
        if (::pipe2(wakePipe, O_CLOEXEC) != 0)
            qFatal("fake engine: pipe: %s", std::strerror(errno));
        // Started last, as the loop uses both the socket and the pipe. The socket is already
        // listening, so a client can connect as soon as the constructor returns.
        acceptThread = std::thread([this] { acceptLoop(); });
    }

    void acceptLoop()
    {
        for (;;) {
            // Built afresh each round so that revents starts at zero; after an interrupted poll
            // the loop then simply goes round again.
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Checked before accepting, so a stop wins over a connection that is waiting.
            if (stopping || (fds[1].revents & POLLIN))
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // A client that never finishes its request must not keep stop() waiting.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads until head and announced body are complete. Gives nothing when the client hangs up,
    // the read fails or the receive time limit runs out first.
    std::optional<FakeRequest> readRequest(int fd)
    {
        QByteArray bytes;
        char buffer[65536];
        qsizetype headEnd = -1;
        qint64 length = -1;
        for (;;) {
            if (headEnd < 0) {
                // Searches from the start each time, so a blank line split between two reads is
                // still found.
                headEnd = bytes.indexOf("\r\n\r\n");
                if (headEnd >= 0) {
                    for (const QByteArray &line : bytes.left(headEnd).split('\n')) {
                        const QByteArray lower = line.trimmed().toLower();
                        if (lower.startsWith("content-length:"))
                            length = lower.mid(15).trimmed().toLongLong();
                    }
                }
            }
            // With the blank line at 40 and a Content-Length of 5, reading ends at 49 bytes.
            // Without that header length stays -1 and counts as 0, so the head alone is enough.
            if (headEnd >= 0 && bytes.size() - (headEnd + 4) >= qMax<qint64>(length, 0))
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            bytes.append(buffer, n);
        }

        FakeRequest request;
        request.bytes = bytes;
        const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // "/a?b=1" becomes path "/a" and query "b=1"; routes are looked up by the path alone.
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // "Content-Length: 0" gives a body that is present but empty; no such header leaves it
        // unset.
        if (length >= 0)
            request.body = bytes.mid(headEnd + 4);
        return request;
    }

    // Returns a copy of the handler, so it can run without the mutex even if the route is cleared
    // meanwhile.
    Handler handlerFor(const FakeRequest &request)
    {
        std::lock_guard lock(mutex);
        auto it = routes.find({request.method, request.path});
        if (it == routes.end() || it->second.handlers.empty())
            return [](const FakeRequest &) { return FakeReply::json(404, R"({"detail":"Not Found"})"); };
        Route &route = it->second;
        // With two handlers, requests get index 0, 1, 1 and so on. As next never passes the number
        // of handlers, one added later is used by the very next request.
        const size_t index = std::min(route.next, route.handlers.size() - 1);
        route.next = index + 1;
        return route.handlers[index];
    }

    // Waits for the time given, or until the engine stops; true when it stopped.
    bool waitOrStop(std::chrono::milliseconds time)
    {
        std::unique_lock lock(mutex);
        return stopped.wait_for(lock, time, [this] { return stopping.load(); });
    }

    void serve(int fd)
    {
        if (auto request = readRequest(fd)) {
            {
                // Logged before the handler runs, so tests can see a request whose reply is
                // delayed or never comes.
                std::lock_guard lock(mutex);
                received.append(*request);
            }
            const FakeReply reply = handlerFor(*request)(*request);
            if (reply.delayMs > 0 && waitOrStop(std::chrono::milliseconds(reply.delayMs))) {
                ::close(fd);
                return;
            }
            if (reply.ending == FakeReply::Ending::silent) {
                waitOrStop(std::chrono::hours(1));
            } else {
                sendAll(fd, reply.bytes ? *reply.bytes : buildReply(reply));
            }
        }
        ::close(fd);
    }

    void stop()
    {
        // Only the first call does the work, so the destructor may follow an explicit stop().
        if (stopping.exchange(true))
            return;
        {
            // Taking the mutex means a thread that has just found the flag unset is already
            // waiting, and cannot miss the notification.
            std::lock_guard lock(mutex);
            stopped.notify_all();
        }
        const char wake = 1;
        [[maybe_unused]] auto ignored = ::write(wakePipe[1], &wake, 1);
        // Once this thread has ended, no connection can be added to the list collected below.
        acceptThread.join();
        ::close(listenFd);
        QFile::remove(socketPath);
        std::vector<std::thread> toJoin;
        {
            std::lock_guard lock(mutex);
            toJoin.swap(connections);
        }
        // Joined without the mutex, because connection threads need it to log, find a handler and
        // wait.
        for (auto &thread : toJoin)
            thread.join();
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
    }
};

// The folder is made before the socket inside it and, as members are destroyed in reverse, removed
// after the Impl.
FakeEngine::FakeEngine()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fake-engine-XXXXXX")))
    , d(std::make_unique<Impl>(m_dir->filePath(QStringLiteral("engine.sock"))))
{
}

FakeEngine::FakeEngine(const QString &socketPath)
    : d(std::make_unique<Impl>(socketPath))
{
}

FakeEngine::~FakeEngine()
{
    d->stop();
}

QString FakeEngine::socketPath() const
{
    return d->socketPath;
}

FakeEngine &FakeEngine::on(const QByteArray &method, const QByteArray &path, FakeReply reply)
{
    return on(method, path, [reply](const FakeRequest &) { return reply; });
}

FakeEngine &FakeEngine::on(const QByteArray &method, const QByteArray &path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->routes[{method, path}].handlers.push_back(std::move(handler));
    return *this;
}

void FakeEngine::clear(const QByteArray &method, const QByteArray &path)
{
    std::lock_guard lock(d->mutex);
    // The position goes with the handlers, so a new script for this route starts at its first
    // reply.
    d->routes.erase({method, path});
}

FakeEngine &FakeEngine::acceptSignIn(const QByteArray &token)
{
    // The token goes into the JSON unescaped, so it must not contain quotes or backslashes.
    return on("POST", "/api/local-session", FakeReply::json(200, R"({"token":")" + token + R"("})"));
}

QList<FakeRequest> FakeEngine::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->received;
}

QList<FakeRequest> FakeEngine::requestsTo(const QByteArray &method, const QByteArray &path) const
{
    QList<FakeRequest> matching;
    // requests() locks and returns a copy, so this method must not hold the mutex itself.
    for (const FakeRequest &request : requests()) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

int FakeEngine::count(const QByteArray &method, const QByteArray &path) const
{
    return int(requestsTo(method, path).size());
}

void FakeEngine::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Only the log is emptied; routes keep their place in the script.
    d->received.clear();
}

void FakeEngine::stop()
{
    d->stop();
}

} // namespace tondra::test
