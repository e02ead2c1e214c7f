#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QPushButton;
class QWidget;

namespace tondra::style {

// The text styles the step views name, relative to the application's font.
enum class Text { Caption, Caption2, Callout, Body, Subheadline, Headline, Title3, Title2 };
QFont font(Text text, bool bold = false);

// Foreground colours: the palette's text colour at reduced strength, the accent, warnings.
QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor accent(const QPalette &palette);
QColor orange();
// Outcome lines: success and failure.
QColor green();
QColor red();

// A label in a text style and colour, shown as plain text (never rich text).
QLabel *label(const QString &text, Text style, const QColor &colour, QWidget *parent, bool bold = false);
void setColour(QWidget *widget, const QColor &colour);

// A thin divider line, across (horizontal) or down (vertical).
QWidget *divider(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal);

// A text for a button's label: an ampersand stays a character, not a keyboard mnemonic.
QString buttonText(QString text);

// A primary action drawn in the accent colour (bordered, prominent); `false` gives the standard look back.
// Only the enabled looks change: a disabled primary action looks like any disabled button.
void makeProminent(QPushButton *button, bool prominent = true);

// A button drawn as a link: borderless, in the accent colour, greyed while disabled.
QPushButton *linkButton(const QString &text, QWidget *parent);

} // namespace tondra::style
