#pragma once

#include <QString>

namespace tondra {

// A byte count for people, in decimal units as file managers show file sizes ("1 MB", "107.37 GB"),
// in the user's locale. The one place every view and message writes sizes.
QString byteCountText(qint64 bytes);

} // namespace tondra
