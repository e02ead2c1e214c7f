#pragma once

#include <QThreadPool>

namespace tondra {

// The one pool for blocking work awaited from the main thread (socket exchanges, process waits,
// file scans). It has room for many threads: the global pool has only as many as there are cores,
// and a few long exchanges there would starve the engine's health poll.
QThreadPool &offMainPool();

} // namespace tondra
