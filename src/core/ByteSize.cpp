/*
 * Writes a byte count as short text in the user's locale, with decimal units and no needless
 * zeros.
 */
#include "core/ByteSize.h"

#include <QLocale>

namespace tondra {

QString byteCountText(qint64 bytes)
{
    const QLocale locale;
    // Kilobytes whole, megabytes to one decimal, larger units to two; trailing zeros dropped.
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
    const int precision = magnitude < 1000000 ? 0 : magnitude < 1000000000 ? 1 : 2;
    QString text = locale.formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
    if (precision == 0)
        return text;
    const QString point = locale.decimalPoint();
    const qsizetype pointAt = text.indexOf(point);
    if (pointAt < 0)
        return text;
    qsizetype end = pointAt + point.size();
    while (end < text.size() && text.at(end).isDigit())
        ++end;
    // Walks back over zeros but not past the point; if no digit is left, the point goes too. "1.20
    // GB" becomes "1.2 GB" and "2.0 MB" becomes "2 MB", the unit staying in place.
    qsizetype keep = end;
    while (keep > pointAt + point.size() && text.at(keep - 1) == locale.zeroDigit().at(0))
        --keep;
    if (keep == pointAt + point.size())
        keep = pointAt;
    text.remove(keep, end - keep);
    return text;
}

} // namespace tondra
