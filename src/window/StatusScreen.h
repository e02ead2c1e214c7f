#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tondra {

class EngineController;

// The whole window while the engine is not ready: "Starting the converter…" with a busy indicator,
// or "The converter is not running" with the failure text and "Try again".
class StatusView : public QWidget
{
    Q_OBJECT
public:
    explicit StatusView(EngineController *engine, QWidget *parent = nullptr);

    QLabel *title() const { return m_title; }
    QLabel *detail() const { return m_detail; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *tryAgain() const { return m_tryAgain; }

private:
    void refresh();

    QPointer<EngineController> m_engine;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_tryAgain = nullptr;
};

} // namespace tondra
