/*
 * Shows the film and batch settings in a scrolling area and keeps the Convert button below it,
 * outside the scrolling. Edits go straight to the film settings or the batch model, and the card
 * redraws itself from their signals, so the models hold the values and the widgets only mirror
 * them. rebuildRows makes the option rows anew when the set of extras changes and ends in refresh;
 * other changes need refresh alone. The card's width follows its contents, which an event filter
 * watches for new layouts.
 */
#include "batch/OutputCard.h"

#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "film/ExtraRow.h"
#include "film/FilmSettings.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/WheelGuard.h"

#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace tondra {

namespace {

constexpr int pathLines = 3;

// The settings use 64-bit numbers and QSlider uses int; a value out of range is held at the
// nearest limit instead of wrapping round.
int toInt(qint64 n)
{
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The Save-to folder: selectable, wrapping anywhere (paths have few spaces), at most three lines, its
// middle left out when it needs more.
class PathField : public QTextEdit
{
public:
    explicit PathField(QWidget *parent)
        : QTextEdit(parent)
    {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(style::font(style::Text::Callout));
        viewport()->setAutoFillBackground(false);
        // The height is set by fit from the number of lines, so the layout must not stretch it.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Without a margin the text can use the full viewport width that linesFor measures with.
        document()->setDocumentMargin(0);
    }

    void setPath(const QString &path)
    {
        m_path = path;
        fit();
    }

protected:
    // The width decides where the path wraps, so the cut is worked out again from the whole path.
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        fit();
    }

private:
    // Measures by putting the text into the field's own document, so the field afterwards holds
    // the text measured last. Callers must finish with the text they want shown.
    int linesFor(const QString &text)
    {
        document()->setPlainText(text);
        document()->setTextWidth(viewport()->width());
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += block.layout() ? block.layout()->lineCount() : 1;
        return std::max(lines, 1);
    }

    // Finds by bisection the largest number of characters that still fits in three lines with the
    // ellipsis. This takes a handful of layouts even for a long path, where dropping one character
    // at a time could take hundreds.
    void fit()
    {
        QString shown = m_path;
        // Before the first layout the viewport may have no width, and nothing could be fitted to
        // it; a later resize does the work.
        if (viewport()->width() > 0 && linesFor(shown) > pathLines) {
            // Keep as many characters from both ends as fit.
            qsizetype low = 0, high = m_path.size();
            while (low < high) {
                // Rounded up so that the loop ends: with low 4 and high 5, keep is 5 and one of
                // the two bounds moves. Rounded down it would be 4, and low could stay at 4 for
                // ever.
                const qsizetype keep = (low + high + 1) / 2;
                // An odd count gives the extra character to the end of the path: 41 keeps 20 from
                // the left and 21 from the right.
                if (linesFor(m_path.left(keep / 2) + u'…' + m_path.right(keep - keep / 2)) <= pathLines)
                    low = keep;
                else
                    high = keep - 1;
            }
            // Built again from low, since the last text tried may have been one that did not fit.
            shown = m_path.left(low / 2) + u'…' + m_path.right(low - low / 2);
        }
        // Also puts the final text into the document, replacing whatever the search tried last.
        const int lines = linesFor(shown);
        setFixedHeight(fontMetrics().lineSpacing() * std::min(lines, pathLines) + 4);
    }

    QString m_path;
};

// Returns the box, owned by parent, and hands its layout back through the pointer, which must not
// be null.
QGroupBox *groupBox(const QString &title, QWidget *parent, int spacing, QVBoxLayout **layout)
{
    auto *box = new QGroupBox(title, parent);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(6, 6, 6, 6);
    (*layout)->setSpacing(spacing);
    return box;
}

} // namespace

OutputCard::OutputCard(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_client(std::move(client))
{
    QVBoxLayout *stack = card::column(this, 0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_settings = new QWidget(scroll);
    auto *column = new QVBoxLayout(m_settings);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);
    column->addWidget(card::title(QStringLiteral("Output"), m_settings));
    column->addWidget(buildSaveAs());
    column->addWidget(buildPrinted());
    column->addWidget(buildSaveTo());
    column->addStretch(1);
    // Set only after the layout is in place, as QScrollArea requires for the widget to be sized
    // properly.
    scroll->setWidget(m_settings);
    stack->addWidget(scroll, 1);

    m_foot = new QWidget(this);
    QVBoxLayout *foot = card::column(m_foot, 0);
    foot->addWidget(style::divider(m_foot));
    m_convert = new ConvertButton(models, m_client, m_foot);
    auto *padded = new QVBoxLayout;
    padded->setContentsMargins(14, 14, 14, 14);
    padded->addWidget(m_convert);
    foot->addLayout(padded);
    stack->addWidget(m_foot);

    BatchModel *batch = m_models.batch;
    FilmSettings *film = m_models.film;
    connect(m_change, &QPushButton::clicked, this, [this] { m_models.batch->chooseSaveTo(m_client()); });
    connect(m_show, &QPushButton::clicked, this, [batch] { batch->reveal(batch->saveTo()); });
    for (auto signal : {&BatchModel::phaseChanged, &BatchModel::saveToChanged})
        connect(batch, signal, this, &OutputCard::refresh);
    connect(m_models.photos, &PhotosModel::photosChanged, this, &OutputCard::refresh);
    // Without film settings the card still works for the Save-to folder; refresh then hides the
    // quality block.
    if (film) {
        connect(m_slider, &QSlider::valueChanged, film, [film](int value) { film->setQuality(value); });
        // Only a change in the set of extras replaces the rows. The signals below leave the rows
        // in place and update the rest.
        connect(film, &FilmSettings::extrasChanged, this, &OutputCard::rebuildRows);
        for (auto signal : {&FilmSettings::qualityChanged, &FilmSettings::valuesChanged, &FilmSettings::revisionChanged})
            connect(film, signal, this, &OutputCard::refresh);
    }
    // With a fixed horizontal policy the width is exactly that of sizeHint, so neededWidth alone
    // decides it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_settings->installEventFilter(this);
    m_foot->installEventFilter(this);
    rebuildRows();
}

// Takes the largest of the preferred width, the settings with a scroll bar, and the foot. Settings
// of 330 with a bar of 14 need 344, which beats a foot of 300 and applies if it exceeds
// preferredWidth.
int OutputCard::neededWidth() const
{
    // Room for the scroll bar too: the settings scroll when the window is low.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int needed = std::max(m_settings->minimumSizeHint().width() + bar, m_foot->minimumSizeHint().width());
    return std::max(preferredWidth, needed);
}

QSize OutputCard::sizeHint() const
{
    return {neededWidth(), QWidget::sizeHint().height()};
}

QSize OutputCard::minimumSizeHint() const
{
    return {neededWidth(), QWidget::minimumSizeHint().height()};
}

// Qt caches size hints in layouts; updateGeometry makes the surrounding layout ask for them again.
// The event itself is passed on, so the watched widgets still get it.
bool OutputCard::eventFilter(QObject *watched, QEvent *event)
{
    // The settings laid out anew (rows made, a font changed) may need another width.
    if (event->type() == QEvent::LayoutRequest && (watched == m_settings || watched == m_foot))
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

QGroupBox *OutputCard::buildSaveAs()
{
    QVBoxLayout *layout = nullptr;
    QGroupBox *box = groupBox(QStringLiteral("Save as"), m_settings, 12, &layout);
    // The rows have a layout of their own, so rebuildRows can empty it without removing the
    // quality block below.
    m_saveAsList = new QVBoxLayout;
    m_saveAsList->setContentsMargins(0, 0, 0, 0);
    m_saveAsList->setSpacing(12);
    layout->addLayout(m_saveAsList);

    m_quality = new QWidget(box);
    auto *block = new QVBoxLayout(m_quality);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    auto *heading = new QHBoxLayout;
    const QPalette pal = palette();
    heading->addWidget(style::label(QStringLiteral("JPEG quality"), style::Text::Subheadline, style::primary(pal),
                                    m_quality, true));
    m_qualityValue = style::label(QString(), style::Text::Caption, style::secondary(pal), m_quality);
    heading->addWidget(m_qualityValue);
    heading->addStretch(1);
    block->addLayout(heading);
    m_slider = new QSlider(Qt::Horizontal, m_quality);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    guardWheel(m_slider);
    block->addWidget(m_slider);
    m_qualityCaption = style::label(QString(), style::Text::Caption, style::secondary(pal), m_quality);
    block->addWidget(m_qualityCaption);
    m_dim = new QGraphicsOpacityEffect(m_quality);
    // The widget takes ownership of the effect; m_dim stays valid as long as m_quality keeps it.
    m_quality->setGraphicsEffect(m_dim);
    layout->addWidget(m_quality);
    return box;
}

QGroupBox *OutputCard::buildPrinted()
{
    QVBoxLayout *layout = nullptr;
    QGroupBox *box = groupBox(QStringLiteral("Printed under the photo"), m_settings, 8, &layout);
    // This box holds nothing but rows, so its main layout serves as the list that rebuildRows
    // empties.
    m_printedList = layout;
    return box;
}

QGroupBox *OutputCard::buildSaveTo()
{
    QVBoxLayout *layout = nullptr;
    QGroupBox *box = groupBox(QStringLiteral("Save to"), m_settings, 8, &layout);
    m_saveTo = new PathField(box);
    layout->addWidget(m_saveTo);
    auto *buttons = new QHBoxLayout;
    m_change = card::button(QStringLiteral("Change…"), box);
    m_show = card::button(QStringLiteral("Show"), box);
    buttons->addWidget(m_change);
    buttons->addWidget(m_show);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(card::wrapping(style::label(QStringLiteral("Each batch gets its own folder here."),
                                                  style::Text::Caption, style::secondary(palette()), box)));
    return box;
}

// The first extra of the Save-as group is taken as the file format. Its position matters: another
// extra placed before it would make this answer false. An empty group means no TIFF.
bool OutputCard::tiffChosen(const FilmSettings &film)
{
    const QList<Extra> saveAs = film.extras(SettingsGroup::saveas);
    return !saveAs.isEmpty() && film.value(saveAs.first()) == u"tiff";
}

double OutputCard::qualityOpacity() const
{
    return m_dim->opacity();
}

void OutputCard::rebuildRows()
{
    // The layouts and the lists refer to the same rows, so they are emptied together; otherwise
    // the lists would keep pointers to rows that are gone.
    card::clear(m_saveAsList);
    card::clear(m_printedList);
    m_saveAsRows.clear();
    m_printedRows.clear();
    FilmSettings *film = m_models.film;
    if (!film) {
        refresh();
        return;
    }
    for (const Extra &x : film->extras(SettingsGroup::saveas)) {
        auto *row = new ExtraRow(film, x, m_settings);
        m_saveAsRows.append(row);
        m_saveAsList->addWidget(row);
    }
    for (const Extra &x : film->extras(SettingsGroup::output)) {
        // An extra with this id gets no row under the printed settings.
        if (x.id == u"tiff")
            continue;
        auto *row = new ExtraRow(film, x, m_settings);
        m_printedRows.append(row);
        m_printedList->addWidget(row);
    }
    refresh();
}

void OutputCard::refresh()
{
    const BatchModel &batch = *m_models.batch;
    const bool working = batch.isWorking();
    m_settings->setEnabled(!working);
    if (const FilmSettings *film = m_models.film)
        refreshQuality(*film, working);
    else
        m_quality->hide();

    // The dash is for display only; the Show button and reveal use the model's own value, where an
    // unset folder stays empty.
    static_cast<PathField *>(m_saveTo)->setPath(batch.saveTo().isEmpty() ? QStringLiteral("—") : batch.saveTo());
    m_change->setEnabled(!working);
    // While a batch works this has no visible effect, because the button lies inside the disabled
    // m_settings and is disabled with it.
    m_show->setEnabled(!batch.saveTo().isEmpty());

    // Conversion can only be started from the idle phase and with at least one photo, so the
    // button and its divider vanish otherwise.
    m_foot->setVisible(batch.phase() == BatchPhase::idle && !m_models.photos->photos().isEmpty());
}

void OutputCard::refreshQuality(const FilmSettings &film, bool working)
{
    const bool tiff = tiffChosen(film);
    m_quality->setEnabled(!tiff && !working);
    m_dim->setOpacity(tiff ? 0.45 : 1.0);
    {
        // Setting the range or value would emit valueChanged, which the constructor connects to
        // setQuality; a mere redraw would then write to the settings.
        const QSignalBlocker quiet(m_slider);
        // The range comes before the value because QSlider clamps to the range in force: a quality
        // of 95 set while the old upper limit was 90 would end up as 90.
        m_slider->setRange(toInt(film.qualityRange().lower), toInt(film.qualityRange().upper));
        m_slider->setValue(toInt(film.quality()));
    }
    m_qualityValue->setText(QString::number(film.quality()));
    m_qualityCaption->setText(tiff ? QStringLiteral("Not used for TIFF.") : QStringLiteral("Higher is bigger and cleaner."));
}

} // namespace tondra
