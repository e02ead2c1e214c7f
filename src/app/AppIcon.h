#pragma once

#include <QIcon>

namespace tondra {

// The application's own icon, the same picture the desktop entry names ("tondra-converter").
QIcon applicationIcon();

} // namespace tondra
