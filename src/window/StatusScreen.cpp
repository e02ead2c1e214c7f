/*
 * Shows either a busy indicator while the engine starts or its failure text with a button to try
 * again. The constructor builds the widgets for both cases once, and refresh, run at the end of
 * construction and at each stateChanged signal, sets the texts and chooses which of them are
 * visible. The button acts on the engine alone; the screen changes when the engine reports its new
 * state.
 */
#include "window/StatusScreen.h"

#include "host/EngineController.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tondra {

namespace {

constexpr int iconSize = 44;

// The hourglass, or the warning triangle in orange, drawn at 44 points.
QPixmap statusIcon(bool failed, const QPalette &palette)
{
    QPixmap pixmap(iconSize, iconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (failed) {
        QPainterPath triangle;
        // With an icon size of 44 the corners fall at (22, 3), (42, 40) and (2, 40). The white
        // stroke from 16 to 28 and the dot at 35 sit on the centre line x = 22.
        triangle.moveTo(iconSize / 2.0, 3);
        triangle.lineTo(iconSize - 2, iconSize - 4);
        triangle.lineTo(2, iconSize - 4);
        triangle.closeSubpath();
        painter.fillPath(triangle, QColor(255, 149, 0));
        painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(iconSize / 2.0, 16), QPointF(iconSize / 2.0, 28));
        painter.drawPoint(QPointF(iconSize / 2.0, 35));
    } else {
        const QColor secondary = palette.color(QPalette::PlaceholderText);
        painter.setPen(QPen(secondary, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10, 5), QPointF(34, 5));
        painter.drawLine(QPointF(10, 39), QPointF(34, 39));
        QPainterPath glass;
        // One closed path crosses itself at (22, 22), the neck, and so draws both bulbs in a
        // single outline.
        glass.moveTo(12, 6);
        glass.lineTo(32, 6);
        glass.lineTo(22, 22);
        glass.lineTo(32, 38);
        glass.lineTo(12, 38);
        glass.lineTo(22, 22);
        glass.closeSubpath();
        painter.drawPath(glass);
    }
    return pixmap;
}

} // namespace

StatusView::StatusView(EngineController *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    // Equal stretches above and below keep the group in the middle of the window's height.
    outer->addStretch(1);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(14);
    outer->addLayout(stack);
    outer->addStretch(1);

    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    m_detail = new QLabel(this);
    m_detail->setAlignment(Qt::AlignCenter);
    // Failure text may contain characters such as "<"; as plain text they are shown and not read
    // as markup.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette secondary = m_detail->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_detail->setPalette(secondary);

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 puts the bar into its busy mode, as the length of a start is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(200);

    m_tryAgain = new QPushButton(QStringLiteral("Try again"), this);
    m_tryAgain->setDefault(true);
    m_tryAgain->setAutoDefault(true);
    m_tryAgain->setShortcut(QKeySequence(Qt::Key_Return));

    stack->addWidget(m_icon, 0, Qt::AlignHCenter);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addWidget(m_detail);
    stack->addWidget(m_progress, 0, Qt::AlignHCenter);
    stack->addWidget(m_tryAgain, 0, Qt::AlignHCenter);

    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (!m_engine)
            return;
        // The engine is shut down before it is started again, so the new start does not begin on
        // top of the failed one.
        m_engine->shutdown();
        m_engine->start();
    });
    if (m_engine)
        connect(m_engine, &EngineController::stateChanged, this, &StatusView::refresh);
    // Fills the labels from the present state, since the signal reports later changes alone.
    refresh();
}

void StatusView::refresh()
{
    // Without an engine the screen reads as starting, so no button that could do nothing is
    // offered.
    const EngineController::State state = m_engine ? m_engine->state() : EngineController::State::starting();
    const bool failed = state.isFailed();
    m_icon->setPixmap(statusIcon(failed, palette()));
    m_title->setText(failed ? QStringLiteral("The converter is not running") : QStringLiteral("Starting the converter…"));
    m_detail->setText(state.message());
    m_detail->setVisible(failed);
    m_progress->setVisible(!failed);
    m_tryAgain->setVisible(failed);
    // Disabled as well as hidden, so its Return shortcut has no effect while the engine is
    // starting.
    m_tryAgain->setEnabled(failed);
}

} // namespace tondra
