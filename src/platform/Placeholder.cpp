/*
 * Sets a label up once, at construction: its text is taken literally, never as HTML, and its
 * colour comes from the palette of that moment.
 */
#include "platform/Placeholder.h"

#include <QPalette>

namespace tondra {

Placeholder::Placeholder(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    setPalette(p);
}

} // namespace tondra
