#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>

class QWidget;

namespace tondra::wrapped {

// What a text wrapped at word boundaries needs, measured with `flags` (Qt::TextWordWrap among them).
// The width of its longest word: narrower, a word would be cut.
int longestWord(const QFontMetrics &metrics, const QString &text, int flags);
// The height of its lines in `width`.
int height(const QFontMetrics &metrics, const QString &text, int width, int flags);

// The room the style puts around (or beside) the text of a button drawn as `kind` with `option`.
QSize padding(QStyleOptionButton option, QStyle::ContentsType kind, const QWidget *button);
// A control narrower than one line when it must be (down to the longest word), taller to match.
void allowWrapping(QWidget *control);

} // namespace tondra::wrapped
