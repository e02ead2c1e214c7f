/*
 * Draws named SVG symbols from the compiled-in resources into pixmaps and icons. The SVG text is
 * read once per name, its colour placeholders are replaced for the request, and the result is
 * rendered at the pixel size wanted. The cache of sources has no lock, which is why calls belong
 * on one thread.
 */
#include "platform/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace tondra {

namespace {

// A name without a file is cached as an empty array, so it is not looked up again; hasSymbol() and
// symbolPixmap() take empty as "no such symbol".
QByteArray symbolSource(const QString &name)
{
    static bool loaded = (initSymbolResources(), true);
    Q_UNUSED(loaded);
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(name);
    if (it == sources.end()) {
        QFile file(QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"));
        it = sources.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *it;
}

QByteArray svgColour(const QColor &colour)
{
    return colour.name(QColor::HexRgb).toLatin1();
}

// Black at 0.6 opacity turns fill="C1" into fill="#000000" fill-opacity="0.6".
QByteArray withColours(QByteArray svg, const QColor &first, const QColor &second)
{
    // Colours go in as RGB with their own opacity attribute, which every SVG renderer reads.
    svg.replace("fill=\"C1\"", "fill=\"" + svgColour(first) + "\" fill-opacity=\"" + QByteArray::number(first.alphaF()) + "\"");
    svg.replace("stroke=\"C1\"", "stroke=\"" + svgColour(first) + "\" stroke-opacity=\"" + QByteArray::number(first.alphaF()) + "\"");
    svg.replace("fill=\"C2\"", "fill=\"" + svgColour(second) + "\" fill-opacity=\"" + QByteArray::number(second.alphaF()) + "\"");
    return svg;
}

} // namespace

bool hasSymbol(const QString &name)
{
    return !symbolSource(name).isEmpty();
}

QPixmap symbolPixmap(const QString &name, int size, const QColor &first, const QColor &second, qreal devicePixelRatio)
{
    // Size 16 at ratio 1.5 gives 24 pixels; at least one pixel keeps the pixmap from being null.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    const QByteArray source = symbolSource(name);
    if (!source.isEmpty()) {
        QSvgRenderer renderer(withColours(source, first, second));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Set after painting, because the rectangle above is in real pixels; set earlier, the painter
    // would scale it again.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString &name, int size, const QColor &first, const QColor &second)
{
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, size, first, second, 1.0));
    icon.addPixmap(symbolPixmap(name, size, first, second, 2.0));
    return icon;
}

} // namespace tondra
