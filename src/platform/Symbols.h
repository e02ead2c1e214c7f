#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tondra {

// The small pictures the views name by symbol ("folder", "xmark.circle.fill", ...), drawn from our
// own SVGs in one or two colours (the second fills the circle of the ".fill" symbols). Main thread.
QPixmap symbolPixmap(const QString &name, int size, const QColor &first, const QColor &second = Qt::transparent,
                     qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString &name, int size, const QColor &first, const QColor &second = Qt::transparent);
bool hasSymbol(const QString &name);

} // namespace tondra
