#include "files.h"

#include "ceilings.h"
#include "image.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

namespace {

// The temporary files being written, for the signal handler: a render stopped by the engine leaves nothing.
constexpr int kPendingSlots = 2;
char pendingPaths[kPendingSlots][kMaxPathBytes + 16];
// 0 free, 1 taken (name not yet made), 2 a file the handler removes.
std::atomic<int> pendingState[kPendingSlots];

// Making, naming and forgetting a pending file happen under this lock, and so does the stop: a stop that
// arrives meanwhile waits for the file to be known (or named), whichever thread makes it.
std::mutex pendingLock;

// The picture has its final name: a stop signal now lets the render answer and exit 0.
std::atomic<bool> answered{false};

void removePending()
{
    for (int s = 0; s < kPendingSlots; ++s)
        if (pendingState[s].load() == 2)
            ::unlink(pendingPaths[s]);
}

// SIGPIPE comes to the thread that wrote to a closed pipe (the reply on standard output), not to the process.
extern "C" void removePendingAndExit(int sig)
{
    if (answered.load())
        return;
    removePending();
    ::_exit(128 + sig);
}

// The stops, and the processor ceiling's signal (see ceilings.h), which ends the program the same way.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXCPU})
        sigaddset(&set, sig);
    return set;
}

// Every thread holds the stop signals from the start; this one takes them, in step with the pending files.
void takeStops(sigset_t stops)
{
    for (;;) {
        int sig = 0;
        if (::sigwait(&stops, &sig) != 0)
            continue;
        std::lock_guard<std::mutex> lock(pendingLock);
        if (answered.load())
            continue;
        int status = 128 + sig;
        if (sig == SIGXCPU && (status = processorCeilingReached()) == 0)
            continue; // late, for a ceiling already lifted
        removePending();
        ::_exit(status);
    }
}

} // namespace

void installStopHandlers()
{
    // Held before any other thread exists, so that every thread (the compute pool's too) inherits it.
    const sigset_t stops = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread(takeStops, stops).detach();
    struct sigaction sa {};
    sa.sa_handler = removePendingAndExit;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

PendingFile::PendingFile(const std::string &target, mode_t mode) : target_(target)
{
    namespace fs = std::filesystem;
    const fs::path final(target);
    const std::string name = final.filename().string();
    if (name.empty())
        throw InputError("The output path names no file");
    const fs::path dir = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    const std::string templ = (dir / ("." + name + ".XXXXXX")).string();
    if (templ.size() >= sizeof pendingPaths[0])
        throw InputError("Cannot write " + name + ": its path is too long");
    for (int s = 0; s < kPendingSlots && slot_ < 0; ++s) {
        int expected = 0;
        if (pendingState[s].compare_exchange_strong(expected, 1))
            slot_ = s;
    }
    if (slot_ < 0)
        throw InputError("Cannot write " + name + ": too many files at once");
    // A stop learns the name in the same breath as the file appears.
    int made = 0;
    {
        std::lock_guard<std::mutex> lock(pendingLock);
        std::memcpy(pendingPaths[slot_], templ.c_str(), templ.size() + 1);
        fd_ = ::mkostemp(pendingPaths[slot_], O_CLOEXEC);
        made = errno;
        if (fd_ >= 0) {
            path_ = pendingPaths[slot_];
            pendingState[slot_] = 2;
        }
    }
    if (fd_ < 0) {
        pendingState[slot_] = 0;
        throw InputError("Cannot write " + name + ": " + std::strerror(made));
    }
    ::fchmod(fd_, mode);
}

PendingFile::~PendingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!kept_ && !path_.empty())
        ::unlink(path_.c_str());
    if (slot_ >= 0 && !kept_)
        pendingState[slot_] = 0; // after the unlink: a signal in between only removes it twice
}

void PendingFile::commit(bool replaceLinks, bool answerAfter)
{
    const std::string name = std::filesystem::path(target_).filename().string();
    // Only a regular file (or nothing) may be replaced, even if something else appeared meanwhile.
    struct stat there {};
    if (::lstat(target_.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !(replaceLinks && S_ISLNK(there.st_mode)))
        throw InputError("Cannot write " + name + ": something that is not a regular file is already there");
    // A stop now waits until the file has its final name and is forgotten.
    std::unique_lock<std::mutex> lock(pendingLock);
    const bool renamed = ::rename(path_.c_str(), target_.c_str()) == 0;
    const int renameError = errno;
    if (!renamed) {
        lock.unlock();
        throw InputError("Cannot write " + name + ": " + std::strerror(renameError));
    }
    kept_ = true;
    pendingState[slot_] = 0;
    if (answerAfter)
        answered = true;
}

std::string readRegularFile(const std::string &path, size_t maxBytes, const std::string &what)
{
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw InputError("Cannot read " + what + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw InputError("Cannot read " + what + ": it is not a regular file");
    }
    if (size_t(st.st_size) > maxBytes) {
        ::close(fd);
        throw InputError("Cannot read " + what + ": it is too large");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw InputError("Cannot read " + what + ": " + std::strerror(e));
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
        if (out.size() > maxBytes) { // it grew while we read
            ::close(fd);
            throw InputError("Cannot read " + what + ": it is too large");
        }
    }
    ::close(fd);
    return out;
}

void checkOutput(const std::string &input, const std::string &output)
{
    const std::string name = std::filesystem::path(output).filename().string();
    if (output.size() > kMaxPathBytes)
        throw InputError("Cannot write the picture: its path is too long");
    struct stat at {};
    if (::lstat(output.c_str(), &at) != 0)
        return; // nothing there yet; the folder is checked when the file is made
    // A link is replaced by the picture, not written through; what it points to must still not be odd.
    struct stat target = at;
    if (S_ISLNK(at.st_mode) && ::stat(output.c_str(), &target) != 0)
        return; // a dangling link
    if (!S_ISREG(target.st_mode))
        throw InputError("Cannot write " + name + ": something that is not a regular file is already there");
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino)
        throw InputError("Cannot write " + name + ": it would replace the photo being converted");
}

} // namespace tondra
