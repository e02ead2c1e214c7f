/*
 * Builds every widget of the card once and afterwards only fills, shows or hides them. The
 * constructor connects the batch model's signals to refresh, which derives the outcome from the
 * model as it stands, so the order in which the signals arrive does not matter. The buttons act on
 * the models and change nothing on the card themselves; what follows comes back through those same
 * signals. The client source is called at the moment of a click, not when the card is built.
 */
#include "batch/DoneCard.h"

#include "batch/BatchModel.h"
#include "batch/FileRows.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tondra {

DoneCard::DoneCard(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_client(std::move(client))
{
    QVBoxLayout *column = card::column(this, 10);
    const QPalette pal = palette();

    m_title = card::title(QString(), this);
    column->addWidget(m_title);
    // Three lines cover the longest outcome: where the photos went, that the batch was stopped,
    // and how many photos failed. refresh relies on this number when it counts up its line index.
    for (int i = 0; i < 3; ++i) {
        QLabel *line = card::wrapping(style::label(QString(), style::Text::Body, style::primary(pal), this));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_outcome.append(line);
        column->addWidget(line);
    }
    m_message = card::wrapping(style::label(QString(), style::Text::Body, style::secondary(pal), this));
    column->addWidget(m_message);

    auto *buttons = new QHBoxLayout;
    m_show = card::button(QStringLiteral("Show in File Manager"), this);
    style::makeProminent(m_show);
    m_tryAgain = card::button(QStringLiteral("Try again"), this);
    style::makeProminent(m_tryAgain);
    m_choose = card::button(QStringLiteral("Choose another folder…"), this);
    m_more = card::button(QStringLiteral("Convert more photos"), this);
    m_back = card::button(QStringLiteral("Back"), this);
    for (QPushButton *button : {m_show, m_tryAgain, m_choose, m_more, m_back})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_rows = new FileRows(models, this);
    column->addWidget(m_rows);

    BatchModel *batch = m_models.batch;
    // The saved record is read at the click, so a retry that succeeded after the card was built
    // reveals its own folder.
    connect(m_show, &QPushButton::clicked, this, [batch] {
        if (const auto saved = batch->saved())
            batch->reveal(saved->path);
    });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_models.batch->saveAgain(m_models.batch->jobId(), m_client()); });
    connect(m_choose, &QPushButton::clicked, this, [this] { m_models.batch->chooseSaveTo(m_client()); });
    connect(m_more, &QPushButton::clicked, this, &DoneCard::convertMore);
    connect(m_back, &QPushButton::clicked, batch, &BatchModel::reset);
    // The loop deduces one type from this list, so a signal with a different signature needs a
    // connect of its own. Several of these may fire for one change; refresh then simply runs again
    // with the same result.
    for (auto signal : {&BatchModel::phaseChanged, &BatchModel::cancelledBatchChanged, &BatchModel::cancelledChanged,
                        &BatchModel::savedChanged, &BatchModel::okChanged, &BatchModel::totalChanged,
                        &BatchModel::failedChanged, &BatchModel::messageChanged, &BatchModel::retryingChanged})
        connect(batch, signal, this, &DoneCard::refresh);
    refresh();
}

QString DoneCard::shortPath(const QString &path)
{
    // For “/home/me/Converted/Roll 12” the four pieces are cut from index 4 - 2 = 2, leaving
    // “Converted › Roll 12”. With a single piece the start would be -1, so it is held at 0 and
    // that piece is shown alone.
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    return u'“' + pieces.mid(std::max<qsizetype>(0, pieces.size() - 2)).join(QStringLiteral(" › ")) + u'”';
}

QString DoneCard::saveFailure(const BatchSaved &saved)
{
    QString error = saved.error;
    // This prefix would repeat what the sentence below already says. An error without it passes
    // through unchanged.
    error.remove(QStringLiteral("could not save to your folder: "));
    while (error.endsWith(u'.') || error.endsWith(u' '))
        error.chop(1); // the sentence has its own full stop
    // The default advice covers every reason other than “permission” and “full”, an empty one
    // included.
    QString advice = QStringLiteral("Connect the drive or choose another Save-to folder");
    if (saved.reason == u"permission")
        advice = QStringLiteral("Choose another Save-to folder");
    else if (saved.reason == u"full")
        advice = QStringLiteral("Make room on that disk or choose another Save-to folder");
    return QStringLiteral("They could not be saved: ") + error + QStringLiteral(". ") + advice
           + QStringLiteral(", then press Try again.");
}

QList<QLabel *> DoneCard::lines() const
{
    QList<QLabel *> all = m_outcome;
    all.append(m_message);
    return all;
}

// Shows one outcome line; index must be 0 to 2. refresh hides all three first, so a line not set
// in that pass stays hidden whatever text it still holds.
void DoneCard::setLine(int index, const QString &text, const QColor &colour)
{
    QLabel *line = m_outcome.at(index);
    line->setText(text);
    style::setColour(line, colour);
    line->setVisible(true);
}

// The cases are tested in a fixed order: a cancelled batch is never called unsaved, even if its
// record is missing or holds an error. For a finished batch that was not cancelled, a missing
// record and a record with an error both count as not saved, and both offer Try again.
void DoneCard::refresh()
{
    const BatchModel &batch = *m_models.batch;
    const QPalette pal = palette();
    const bool failed = batch.phase() == BatchPhase::failed;
    const bool done = batch.phase() == BatchPhase::done;
    const auto saved = batch.saved();
    const bool wasCancelled = done && batch.cancelledBatch();
    const bool savedOK = saved && saved->error.isEmpty() && !saved->path.isEmpty();
    const bool notSaved = !wasCancelled && done && (!saved || !saved->error.isEmpty());

    if (wasCancelled)
        m_title->setText(QStringLiteral("Cancelled"));
    else if (failed)
        m_title->setText(QStringLiteral("The batch did not finish"));
    else if (notSaved)
        m_title->setText(QStringLiteral("Converted, but not saved"));
    else
        m_title->setText(QStringLiteral("Saved"));

    for (QLabel *line : m_outcome)
        line->hide();
    const QString ok = QString::number(batch.ok());
    const QString total = QString::number(batch.total());
    if (failed) {
        setLine(0, batch.message(), card::red());
    } else if (wasCancelled) {
        setLine(0, savedOK ? ok + QStringLiteral(" of ") + total + QStringLiteral(" were converted and saved.")
                           : QStringLiteral("Nothing was kept."),
                style::secondary(pal));
    } else if (saved && saved->error.isEmpty()) {
        const QString how = saved->format == u"tiff" ? QStringLiteral("saved as 16-bit TIFF") : QStringLiteral("saved");
        setLine(0, card::count(batch.ok(), QStringLiteral("photo")) + u' ' + how + QStringLiteral(" to ")
                       + shortPath(saved->path) + u'.',
                style::primary(pal));
        int next = 1;
        if (batch.cancelled())
            setLine(next++, QStringLiteral("Stopped on request: ") + ok + QStringLiteral(" of ") + total
                                + QStringLiteral(" were converted."),
                    style::secondary(pal));
        // The text ends in a colon because the file rows, shown under the same condition, follow
        // below.
        if (batch.failed() >= 1)
            setLine(next, QString::number(batch.failed()) + QStringLiteral(" could not be converted:"),
                    style::secondary(pal));
    } else if (saved) {
        setLine(0, saveFailure(*saved), card::red());
    } else {
        setLine(0, QStringLiteral("The batch ended without saving."), card::red());
    }

    m_message->setText(batch.message());
    // A failed batch already has this message as its red first line, so it is not shown twice.
    m_message->setVisible(!batch.message().isEmpty() && !failed);

    m_show->setVisible(savedOK);
    m_tryAgain->setVisible(notSaved);
    // Disabled while a retry runs, so that a second click cannot start another save.
    m_tryAgain->setEnabled(!batch.retrying());
    // Out of sight and taking no room unless the batch waits to be saved.
    m_choose->setVisible(notSaved);
    m_back->setVisible(failed || wasCancelled);
    m_rows->setVisible(batch.failed() >= 1);
}

void DoneCard::convertMore()
{
    // The card goes away with the reset: only the models are used from here on.
    BatchModel *batch = m_models.batch;
    PhotosModel *photos = m_models.photos;
    // Compared before the reset, because the question concerns the batch that the reset ends. The
    // photos are cleared only if they are still that batch's; a different selection made meanwhile
    // is kept.
    const bool same = photos && batch->sameBatch(photos->photos());
    batch->reset();
    if (same)
        photos->clear();
}

} // namespace tondra
