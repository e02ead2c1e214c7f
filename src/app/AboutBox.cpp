/*
 * Builds a fixed dialog in one column: the icon, then centred and wrapped text, then a Close
 * button. The constructor does all the work and measures the window title last, so the title has
 * to be set before the minimum width is worked out.
 */
#include "app/AboutBox.h"

#include "app/AppIcon.h"
#include "platform/StepStyle.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Room in a title bar beside its text: the window buttons and the title's margins.
constexpr int titleBarButtons = 140;

} // namespace

QString AboutBox::version()
{
    // TONDRA_VERSION must expand to a quoted string, because QStringLiteral takes only a literal.
    return QStringLiteral(TONDRA_VERSION);
}

AboutBox::AboutBox(QWidget *parent)
    : QDialog(parent)
    , m_icon(new QLabel(this))
{
    setWindowTitle(QStringLiteral("About Tondra Converter"));
    setWindowIcon(applicationIcon());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);

    constexpr int iconSize = 96;
    // Asked for at the screen's pixel ratio, so at a ratio of 2 the icon is drawn from 192 pixels
    // a side and stays sharp.
    m_icon->setPixmap(applicationIcon().pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    m_icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_icon);
    column->addSpacing(4);

    // Every text wraps and takes the column's full width, so none is cut at any font size.
    auto addText = [&](const QString &text, style::Text textStyle, const QColor &colour, bool bold) {
        QLabel *label = style::label(text, textStyle, colour, this, bold);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        return label;
    };
    QFont titleFont = style::font(style::Text::Title3, true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    addText(QStringLiteral("Tondra Converter"), style::Text::Title3, style::primary(palette()), true)->setFont(titleFont);
    addText(QStringLiteral("Version ") + version(), style::Text::Callout, style::secondary(palette()), false);
    column->addSpacing(4);
    addText(QStringLiteral("Turns raw camera photos of film negatives into finished positive pictures."),
            style::Text::Body, style::primary(palette()), false);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so pressing it emits rejected and never accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addSpacing(8);
    column->addWidget(buttons);

    QFont titleBar = font();
    titleBar.setBold(true);
    // A title 200 pixels wide gives 340; one of 150 would give 290, so 320 is used.
    setMinimumWidth(std::max(320, QFontMetrics(titleBar).horizontalAdvance(windowTitle()) + titleBarButtons));
}

} // namespace tondra
