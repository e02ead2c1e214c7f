/*
 * Builds the panel for a batch: its summary, the date for all photos, and the name, size and
 * buttons of the selected photo. The widgets are made once in the constructor; after that
 * refresh() reads the texts and the selection from the model whenever one of four signals fires,
 * and hides what has nothing to show. The batch date runs both ways between editor and model
 * through its own pair of connections. A resize only cuts the selected photo's name anew.
 */
#include "library/InspectorView.h"

#include "core/ByteSize.h"
#include "library/DateEditor.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Shortens a text in its middle so that it fits in `lines` lines of `width`: its end (the file's
// extension) stays visible.
QString elideMiddle(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    if (width <= 0)
        return text;
    QString fitted = text;
    // The lines are measured as one long line. A text that is too long is cut to less than the
    // full room, leaving two average characters per line for what wrapping wastes: width 200, 2
    // lines and an average of 7 give a limit of 400 but a cut to 372.
    if (metrics.horizontalAdvance(text) > width * lines)
        fitted = metrics.elidedText(text, Qt::ElideMiddle, width * lines - metrics.averageCharWidth() * 2 * lines);
    return fitted;
}

} // namespace

QString InspectorView::savedInText(const QString &label)
{
    // The empty result is what refresh() takes as the sign to hide the line.
    if (label.isEmpty())
        return QString();
    return QStringLiteral("Saved in a folder named “") + label + QStringLiteral("”");
}

InspectorView::InspectorView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    const QPalette pal = palette();

    column->addWidget(style::label(QStringLiteral("This batch"), style::Text::Headline, style::primary(pal), this));
    m_summary = style::label(QString(), style::Text::Body, style::primary(pal), this);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    m_savedIn = style::label(QString(), style::Text::Callout, style::secondary(pal), this);
    m_savedIn->setWordWrap(true);
    column->addWidget(m_savedIn);
    column->addWidget(style::divider(this));

    column->addWidget(style::label(QStringLiteral("Date taken, all photos"), style::Text::Subheadline,
                                   style::primary(pal), this, true));
    auto *wins = style::label(QStringLiteral("A photo's own calendar date wins over this one."), style::Text::Caption,
                              style::secondary(pal), this);
    wins->setWordWrap(true);
    column->addWidget(wins);
    m_batchDate = new DateEditor(m_photos->batchTaken(), this);
    column->addWidget(m_batchDate);
    connect(m_batchDate, &DateEditor::takenChanged, m_photos,
            [photos = m_photos](const QString &taken) { photos->setBatchTaken(taken); });
    connect(m_photos, &PhotosModel::batchTakenChanged, m_batchDate, [this] {
        // The editor stores what the user types before it reports it, so the model's echo finds
        // equal texts here and the field being typed in is left alone. Only a text that differs,
        // set from elsewhere, reaches the controls.
        if (m_batchDate->taken() != m_photos->batchTaken())
            m_batchDate->setTaken(m_photos->batchTaken());
    });
    column->addWidget(style::divider(this));

    m_group = new QWidget(this);
    auto *group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    m_name = style::label(QString(), style::Text::Subheadline, style::primary(pal), m_group, true);
    m_name->setWordWrap(true);
    group->addWidget(m_name);
    m_size = style::label(QString(), style::Text::Caption, style::secondary(pal), m_group);
    group->addWidget(m_size);
    auto *buttons = new QHBoxLayout;
    auto *turn = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise"), 16, style::primary(pal)),
                                 QStringLiteral("Turn"), m_group);
    turn->setAutoDefault(false);
    auto *leaveOut = new QPushButton(symbolIcon(QStringLiteral("xmark"), 16, QColor(0xd7, 0x26, 0x26)),
                                     QStringLiteral("Leave out"), m_group);
    leaveOut->setAutoDefault(false);
    // Destructive: drawn in red.
    style::setColour(leaveOut, QColor(0xd7, 0x26, 0x26));
    buttons->addWidget(turn);
    buttons->addWidget(leaveOut);
    buttons->addStretch(1);
    group->addLayout(buttons);
    column->addWidget(m_group);
    // Both buttons ask for the selection at the moment of the click, so they need no new
    // connection when it changes.
    connect(turn, &QPushButton::clicked, m_photos, [photos = m_photos] { photos->rotate(photos->selected()); });
    connect(leaveOut, &QPushButton::clicked, m_photos, [photos = m_photos] { photos->remove(photos->selected()); });

    column->addStretch(1);
    auto *hint = style::label(QStringLiteral("Click a photo to choose it. The × leaves it out, ↻ turns it, the "
                                             "calendar gives it its own date."),
                              style::Text::Caption, style::secondary(pal), this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    // The list compiles only while the four signals share one type, so one that gains a parameter
    // needs its own connect().
    for (auto signal : {&PhotosModel::photosChanged, &PhotosModel::selectedChanged, &PhotosModel::labelChanged,
                        &PhotosModel::busyChanged})
        connect(m_photos, signal, this, &InspectorView::refresh);
    // Comes last because it writes to the labels and the group made above.
    refresh();
}

void InspectorView::refresh()
{
    m_summary->setText(m_photos->summary());
    // A folder without photos (all JPEGs, or empty) names no folder: nothing would be saved there.
    const QString savedIn = m_photos->photos().isEmpty() ? QString() : savedInText(m_photos->label());
    m_savedIn->setText(savedIn);
    m_savedIn->setVisible(!savedIn.isEmpty());

    const QUuid selected = m_photos->selected();
    const Photo *photo = nullptr;
    // A named copy, because photo points into it until the end of the method.
    const QList<Photo> photos = m_photos->photos();
    if (!selected.isNull())
        for (const Photo &p : photos)
            if (p.id == selected) {
                photo = &p;
                break;
            }
    // The group is hidden both when nothing is selected and when the selected id is no longer in
    // the list.
    m_group->setVisible(photo != nullptr);
    if (!photo)
        return;
    // The whole name is kept because the label may hold only a cut one, and each new cut must
    // start from the full text.
    m_fullName = photo->name;
    m_name->setToolTip(m_fullName);
    m_name->setText(elideMiddle(m_fullName, m_name->fontMetrics(), m_name->width(), 2));
    m_size->setText(byteCountText(photo->size));
}

void InspectorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Cutting from the whole name lets a wider panel bring back characters that a narrower one had
    // dropped.
    if (!m_fullName.isEmpty())
        m_name->setText(elideMiddle(m_fullName, m_name->fontMetrics(), m_name->width(), 2));
}

} // namespace tondra
