#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace tondra::platform {

// The command line of a running process, its arguments joined by blanks, read from /proc/ID/cmdline.
// Nothing when the process does not exist or cannot be read; an empty text when it is not valid UTF-8.
std::optional<QString> commandLine(pid_t pid);

} // namespace tondra::platform
