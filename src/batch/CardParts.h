#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tondra {

class EngineClient;
class EngineController;

// Where the step 4 views take the engine client when a button is pressed: the engine controller's
// one client, or a test's.
using ClientSource = std::function<EngineClient *()>;
ClientSource controllerClient(EngineController *engine);

namespace card {

// A column flush with its widget's edges, its rows `spacing` apart.
QVBoxLayout *column(QWidget *widget, int spacing);
// A button that Return does not press: no card has a default button.
QPushButton *button(const QString &text, QWidget *parent);
// The first row of every card: title 3, bold.
QLabel *title(const QString &text, QWidget *parent);
// A line that wraps onto as many lines as it needs.
QLabel *wrapping(QLabel *label);
// Failure lines, and the state colours of the file rows.
QColor red();
QColor green();
// A button drawn as a link.
void makeLink(QPushButton *button);
// "1 photo", "2 photos", "0 photos".
QString count(qint64 n, const QString &noun);
// Empties a layout; its widgets are deleted once control returns to the event loop.
void clear(QLayout *layout);

} // namespace card

} // namespace tondra
