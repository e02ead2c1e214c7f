#pragma once

#include <QString>

namespace tondra {

// During a self-check run standard error stays clean: Qt's own warnings (a platform plugin that lacks
// a feature, say) are appended to this log file instead, one line each with its time.
void logQtMessagesTo(const QString &logFile);

} // namespace tondra
