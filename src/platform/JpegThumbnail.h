#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tondra::platform {

// Decodes a JPEG straight to a size at or just above `target`, letting libjpeg scale while it decodes by
// any factor n/8 (Qt's reader only halves). Null when the bytes are not a JPEG libjpeg can decode to RGB;
// callers then take the general road.
QImage decodeJpegNear(const QByteArray &bytes, QSize target);

} // namespace tondra::platform
