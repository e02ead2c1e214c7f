/*
 * Shows a path on up to two lines by working out the line break itself and leaving out the middle
 * where needed. The full path is kept apart from the shown text, so the tool tip and the copy
 * action give all of it at every width. A new path and a resize both run the same recomputation
 * from the full path.
 */
#include "panes/PathLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

namespace tondra {

namespace {

// How many characters of `text` from `start` fit into `width`; at least one.
qsizetype fitting(const QString &text, qsizetype start, const QFontMetrics &metrics, int width)
{
    qsizetype count = 0;
    int used = 0;
    while (start + count < text.size()) {
        used += metrics.horizontalAdvance(text.at(start + count));
        // The first character is taken even when it is wider than the line, so the count is 0 only
        // when no text is left.
        if (used > width && count > 0)
            break;
        ++count;
    }
    return count;
}

} // namespace

PathLabel::PathLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignoring the text's own width keeps a long path from widening the pane; the layout decides
    // the width and the text adapts to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh();
}

void PathLabel::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    setToolTip(path);
    refresh();
}

QString PathLabel::twoLines(const QString &path, const QFontMetrics &metrics, int width)
{
    if (path.isEmpty())
        return QStringLiteral("—");
    if (width <= 0 || metrics.horizontalAdvance(path) <= width)
        return path;
    // One average character is held back because the break seldom falls exactly at the edge: width
    // 100 and average 7 give 193, not 200.
    const QString shown = metrics.horizontalAdvance(path) <= 2 * width
        ? path
        : metrics.elidedText(path, Qt::ElideMiddle, 2 * width - metrics.averageCharWidth());
    const qsizetype first = fitting(shown, 0, metrics, width);
    QString second = shown.mid(first);
    // A text that still wraps onto a third line loses the rest of its middle.
    if (metrics.horizontalAdvance(second) > width)
        second = metrics.elidedText(second, Qt::ElideMiddle, width);
    return shown.left(first) + u'\n' + second;
}

QSize PathLabel::minimumSizeHint() const
{
    return {40, QLabel::minimumSizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void PathLabel::refresh()
{
    const QString shown = twoLines(m_path, fontMetrics(), contentsRect().width());
    // A new text can change the layout and bring another resize event; skipping an equal text ends
    // that round.
    if (shown != text())
        setText(shown);
}

void PathLabel::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Copy Path"));
    copy->setEnabled(!m_path.isEmpty());
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(m_path); });
    menu.exec(event->globalPos());
}

} // namespace tondra
