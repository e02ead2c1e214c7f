/*
 * Builds the converter's frame: a step bar on top, the current step's page in the middle and the
 * navigation buttons below. The current step is kept in the ConverterNav, not here. Buttons only
 * ask it to move; its stepChanged signal then leads to showStep, which marks the right step button
 * and swaps the page. Changes in the photos or the batch lead to updateEnabled, which works out
 * afresh which bottom buttons can be used.
 */
#include "window/ConverterView.h"

#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "film/AdjustStepView.h"
#include "film/FilmStepView.h"
#include "film/PreviewModel.h"
#include "window/ConverterNav.h"
#include "library/StepOneView.h"
#include "library/PhotosModel.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

QFrame *divider(QFrame::Shape shape)
{
    auto *line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// One step of the step bar: the step's number in a 20-point circle, then its title.
class StepButton : public QPushButton
{
public:
    StepButton(int index, const QString &title, QWidget *parent = nullptr)
        : QPushButton(parent)
        , m_index(index)
        , m_title(title)
    {
        setFlat(true);
        // A click therefore toggles the mark by itself, and the click handler has to set it right
        // again.
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // The title goes in last, so a percent sign in it cannot be taken for a placeholder.
        setAccessibleName(QStringLiteral("Step %1, %2").arg(index + 1).arg(title));
        setText(title); // read by tests and screen readers; painted below
    }

    // Measures the title in the heavier weight of the current step even when the step is not
    // current, so the bar does not shift as the mark moves. The width is 46 plus the title; the
    // height is at least 32. The numbers must match those in paintEvent.
    QSize sizeHint() const override
    {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(m_title);
        const int height = std::max(20, QFontMetrics(bold).height());
        return {10 + 20 + 6 + titleWidth + 10, 6 + height + 6};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool current = isChecked();
        const QPalette &pal = palette();
        const QRect circle(10, (height() - 20) / 2, 20, 20);
        QColor fill = pal.color(QPalette::Highlight);
        if (!current) {
            fill = pal.color(QPalette::PlaceholderText);
            fill.setAlphaF(0.25);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);

        QFont number = font();
        number.setPointSizeF(number.pointSizeF() * 0.85);
        number.setBold(true);
        painter.setFont(number);
        painter.setPen(current ? QColor(Qt::white) : pal.color(QPalette::WindowText));
        painter.drawText(circle, Qt::AlignCenter, QString::number(m_index + 1));

        QFont title = font();
        title.setWeight(current ? QFont::DemiBold : QFont::Normal);
        painter.setFont(title);
        painter.setPen(pal.color(QPalette::WindowText));
        // QRect::right() is the last column inside, here 29. The title thus starts at 36, six past
        // the circle, and its area runs to the button's right edge.
        const QRect text(circle.right() + 1 + 6, 0, width() - circle.right() - 7, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_title);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }

private:
    int m_index;
    QString m_title;
};

// A bottom-bar button: 118 points wide, its title shrinking to 0.85 of its size where it does not fit; a
// title that does not fit even then (a large desktop font) widens the button rather than being cut.
QPushButton *navButton(const QString &title)
{
    constexpr int width = 118;
    auto *button = new QPushButton(title);
    QFont font = button->font();
    const double full = font.pointSizeF();
    // Asks the style for the whole button's width with a given font, frame and padding included,
    // without changing the button.
    const auto needed = [&](const QFont &f) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QFontMetrics metrics(f);
        const QSize text = metrics.size(Qt::TextShowMnemonic, title);
        return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width();
    };
    // Tries 1.0, 0.95, 0.9 and 0.85. The small tolerance keeps rounding in the repeated
    // subtraction from skipping the last one. If none fits, the font is left at the smallest size
    // and the width grows below.
    for (double scale = 1.0; scale >= 0.85 - 1e-9; scale -= 0.05) {
        font.setPointSizeF(full * scale);
        if (needed(font) <= width)
            break;
    }
    button->setFont(font);
    button->setFixedWidth(std::max(width, needed(font)));
    return button;
}

} // namespace

ConverterView::ConverterView(Models models, ConverterNav *nav, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_nav(nav)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    bar->setSpacing(6);
    bar->addStretch(1);
    for (int i = 0; i < stepNames().size(); ++i) {
        auto *button = new StepButton(i, stepNames().at(i), this);
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (m_nav)
                m_nav->setStep(i);
            // Needed when the current step is clicked: setStep then emits nothing, yet the click
            // has already unchecked the button. After a real change this is a second call, which
            // finds the page in place.
            showStep(); // the checked mark follows the model, not the click
        });
        m_stepButtons.append(button);
        bar->addWidget(button);
    }
    bar->addStretch(1);
    column->addLayout(bar);
    column->addWidget(divider(QFrame::HLine));

    m_contentHolder = new QHBoxLayout;
    m_contentHolder->setContentsMargins(0, 0, 0, 0);
    m_contentHolder->setSpacing(0);
    // The stretch of 1 gives the page all the height that the two bars do not need.
    column->addLayout(m_contentHolder, 1);
    column->addWidget(divider(QFrame::HLine));

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 8, 12, 8);
    bottom->setSpacing(8);
    bottom->addStretch(1);
    m_previous = navButton(QStringLiteral("Previous"));
    m_next = navButton(QStringLiteral("Next"));
    // Plain text: an ampersand here is a character, not a mnemonic.
    m_clear = navButton(QStringLiteral("Clear && Start Over"));
    // The doubled ampersand is only for the drawn label; the accessible name takes a single one.
    m_clear->setAccessibleName(QStringLiteral("Clear & Start Over"));
    m_previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    m_next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    bottom->addWidget(m_previous);
    bottom->addWidget(m_next);
    bottom->addWidget(m_clear);
    column->addLayout(bottom);

    connect(m_previous, &QPushButton::clicked, this, [this] {
        if (m_nav)
            m_nav->setStep(std::max(m_nav->step() - 1, 0));
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_nav)
            m_nav->setStep(std::min(m_nav->step() + 1, ConverterNav::lastStep));
    });
    connect(m_clear, &QPushButton::clicked, this, &ConverterView::clearAndStartOver);

    connect(nav, &ConverterNav::stepChanged, this, &ConverterView::showStep);
    if (m_models.photos) {
        // Starts from the model's present state, so that a list which is empty from the outset
        // does not count as having just become empty.
        m_wasEmpty = m_models.photos->photos().isEmpty();
        connect(m_models.photos, &PhotosModel::photosChanged, this, &ConverterView::photosChanged);
        connect(m_models.photos, &PhotosModel::warningsChanged, this, &ConverterView::updateEnabled);
    }
    if (m_models.batch)
        connect(m_models.batch, &BatchModel::phaseChanged, this, &ConverterView::updateEnabled);
    // Nothing has been signalled yet, so this call builds the first page and sets the buttons.
    showStep();
}

void ConverterView::clearAndStartOver()
{
    if (m_models.batch)
        m_models.batch->reset();
    if (m_models.photos)
        m_models.photos->clear();
    // Not left to photosChanged, which goes back only when a filled list becomes empty. This
    // button also works when there are warnings but no photos, and then that change never happens.
    if (m_nav)
        m_nav->setStep(0);
    if (m_models.preview)
        m_models.preview->clear();
}

// Acts on the change from filled to empty, not on emptiness itself. While the view is hidden the
// step and the preview are left alone, but the remembered state is still updated. The photos model
// is used without a test because the signal is connected only where there is one.
void ConverterView::photosChanged()
{
    const bool empty = m_models.photos->photos().isEmpty();
    const bool becameEmpty = empty && !m_wasEmpty;
    m_wasEmpty = empty;
    if (becameEmpty && isVisible()) {
        if (m_nav)
            m_nav->setStep(0);
        if (m_models.preview)
            m_models.preview->clear();
    }
    updateEnabled();
}

// Makes a new page at each call, without a parent; adding it to the layout in showStep gives it
// one. The default case stands for step 3, as the step is kept within 0 to 3.
QWidget *ConverterView::makeContent(int step)
{
    switch (step) {
    case 0:
        return makeStepOne(m_models);
    case 1:
        return new FilmStepView(m_models);
    case 2:
        return new AdjustStepView(m_models);
    default:
        return new ConvertStepView(m_models);
    }
}

void ConverterView::showStep()
{
    const int step = m_nav ? m_nav->step() : 0;
    for (int i = 0; i < m_stepButtons.size(); ++i) {
        QPushButton *button = m_stepButtons.at(i);
        // setChecked does not emit clicked, so this cannot start the click handler again.
        button->setChecked(i == step);
        button->update();
    }
    // The page carries its step as a property. With no page yet, -1 matches no step and forces the
    // first one to be built.
    const int shown = m_content ? m_content->property("step").toInt() : -1;
    if (shown != step) {
        if (m_content) {
            // Hidden at once: until the deferred delete it would still paint under the new step.
            m_contentHolder->removeWidget(m_content);
            m_content->hide();
            m_content->deleteLater();
        }
        m_content = makeContent(step);
        m_content->setProperty("step", step);
        m_contentHolder->addWidget(m_content, 1);
    }
    updateEnabled();
}

// A missing photos model counts as having no photos and no warnings. Next is off on the last step
// or without photos. Clear is on when there is something to clear, be it only a warning, and the
// batch is not working.
void ConverterView::updateEnabled()
{
    const int step = m_nav ? m_nav->step() : 0;
    const bool noPhotos = !m_models.photos || m_models.photos->photos().isEmpty();
    const bool noWarnings = !m_models.photos || m_models.photos->warnings().isEmpty();
    const bool working = m_models.batch && m_models.batch->isWorking();
    m_previous->setEnabled(step != 0);
    m_next->setEnabled(step != ConverterNav::lastStep && !noPhotos);
    m_clear->setEnabled(!(noPhotos && noWarnings) && !working);
}

} // namespace tondra
