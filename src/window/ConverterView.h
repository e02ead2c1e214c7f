#pragma once

#include "core/Models.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedLayout;
class QHBoxLayout;

namespace tondra {

class ConverterNav;

// The Converter pane: the step bar, the current step's content, and Previous, Next and
// "Clear & Start Over" along the bottom.
class ConverterView : public QWidget
{
    Q_OBJECT
public:
    ConverterView(Models models, ConverterNav *nav, QWidget *parent = nullptr);

    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *clearButton() const { return m_clear; }
    // The step bar's buttons, in step order.
    QList<QPushButton *> stepButtons() const { return m_stepButtons; }
    // The content shown for the current step.
    QWidget *content() const { return m_content; }

    // Returns to step 1 with nothing chosen: resets the batch, clears the photos, then the preview.
    void clearAndStartOver();

private:
    void showStep();
    void updateEnabled();
    void photosChanged();
    QWidget *makeContent(int step);

    Models m_models;
    QPointer<ConverterNav> m_nav;
    QList<QPushButton *> m_stepButtons;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_clear = nullptr;
    QWidget *m_content = nullptr;
    QHBoxLayout *m_contentHolder = nullptr;
    bool m_wasEmpty = true;
};

} // namespace tondra
