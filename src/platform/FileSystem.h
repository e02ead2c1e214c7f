#pragma once

#include <QString>

#include <optional>

namespace tondra::platform {

// Renames `from` to `to` in one step, failing (EEXIST) when anything exists at `to`, an empty folder
// included. Returns 0 or the system error number.
int renameNoReplace(const QString &from, const QString &to);

// Opens (creating it with mode 0600 when missing) the file at `path` read-write and close-on-exec, so
// that child processes never inherit it, and takes an exclusive non-blocking flock on it.
struct LockAttempt {
    int fd = -1; // the open, locked descriptor, or -1
    int error = 0; // the system error number of the failed open or lock
    bool opened = false; // the open succeeded (the lock may still have been refused)
};
LockAttempt openAndLock(const QString &path);

// Creates the folder and every missing parent with the given mode; an existing folder is fine.
// Returns 0 or the system error number.
int makeFolders(const QString &path, unsigned mode);

// When others or the group may use `path`, keeps of its mode only the bits in `allowed` (0700, 0600:
// the user's alone); a symbolic link and a missing path are left alone.
void narrowMode(const QString &path, unsigned allowed);

// The system's text for an error number.
QString errorText(int error);

} // namespace tondra::platform
