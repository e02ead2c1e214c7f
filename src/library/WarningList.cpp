/*
 * Keeps a column of warning rows in step with the photos model. The constructor fills it once, and
 * from then on each warningsChanged signal throws the rows away and builds them again from the
 * model's current list.
 */
#include "library/WarningList.h"

#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tondra {

WarningList::WarningList(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(8, 8, 8, 8);
    m_rows->setSpacing(4);
    connect(m_photos, &PhotosModel::warningsChanged, this, &WarningList::rebuild);
    rebuild();
}

void WarningList::rebuild()
{
    // takeAt hands over the layout item but leaves the widget it holds alive, so both are deleted.
    // The icon and text go with their row as its children. With no warnings the column simply ends
    // up empty.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont callout = style::font(style::Text::Callout);
    const int iconSize = QFontMetrics(callout).height();
    for (const QString &warning : m_photos->warnings()) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), iconSize, style::orange(),
                                     Qt::transparent, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignTop);
        auto *text = style::label(warning, style::Text::Callout, style::orange(), row);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        m_rows->addWidget(row);
    }
}

} // namespace tondra
