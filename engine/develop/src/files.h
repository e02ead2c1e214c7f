// What the core may read and where it may write: regular files only, and never over the photo it reads.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace tondra {

// The whole of a regular file of at most maxBytes. A FIFO, a device or a folder is refused without
// waiting on it; what names the file in messages is `what`. Throws InputError.
std::string readRegularFile(const std::string &path, size_t maxBytes, const std::string &what);

// Refuses an output path that names anything but a regular file (or nothing yet), or the input itself
// (the same file, also through a link). Throws InputError.
void checkOutput(const std::string &input, const std::string &output);

constexpr size_t kMaxPathBytes = 4095;

// A file that appears under its name whole or not at all: written under a hidden temporary name in the
// same folder, then renamed. A stop signal or an exception removes the temporary file. At most two are
// pending at once (the picture and the preview's sample).
class PendingFile {
public:
    // Throws InputError naming the target's file.
    PendingFile(const std::string &target, mode_t mode);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Gives the file its name. Only a regular file there is replaced (or a link, with replaceLinks: the link
    // itself, not what it points to). With answerAfter a stop signal from then on is let go: the render
    // answers and exits 0. Throws InputError.
    void commit(bool replaceLinks, bool answerAfter);

private:
    std::string target_, path_;
    int fd_ = -1;
    int slot_ = -1;
    bool kept_ = false;
};

// A stop signal (SIGTERM, SIGINT, SIGHUP, SIGPIPE) removes the pending files and exits 128 + the signal;
// SIGXCPU, from the processor ceiling, removes them and exits as ceilings.h says. Called once at start, before
// any file or other thread exists: every thread then holds SIGTERM, SIGINT, SIGHUP and SIGXCPU, and one thread
// of its own takes them, never while a pending file is being made or named.
void installStopHandlers();

} // namespace tondra
