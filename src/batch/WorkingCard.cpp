/*
 * Shows a running batch: its progress, its photos, its cancel buttons and, when the film edge
 * contradicts the user, a question with two answers. WorkingCard::refresh() redraws the card from
 * the BatchModel's present values on each connected signal, so no progress is stored here. It also
 * decides when the QuestionCard is filled and shown or hidden, while that card itself follows only
 * whether an answer is being sent. Clicks go straight to the model, and what they change is seen
 * when its signals come back.
 */
#include "batch/WorkingCard.h"

#include "batch/BatchModel.h"
#include "batch/FileRows.h"
#include "platform/StepStyle.h"
#include "platform/WrappingButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tondra {

namespace {

// QProgressBar counts in whole numbers; a thousand steps let it move by a tenth of a percent.
constexpr int barSteps = 1000;

} // namespace

QuestionCard::QuestionCard(const Models &models, ClientSource client, QWidget *parent)
    : QGroupBox(parent)
    , m_batch(models.batch)
    , m_client(std::move(client))
{
    // Able to hold the focus itself (a group box without it hands it on to its next button).
    setFocusPolicy(Qt::ClickFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(8);
    const QPalette pal = palette();
    column->addWidget(card::wrapping(style::label(QStringLiteral("The film edge and your choice disagree"),
                                                  style::Text::Headline, style::primary(pal), this)));
    // These labels and the two answer buttons stay empty until show() fills them from a question.
    m_about = card::wrapping(style::label(QString(), style::Text::Callout, style::primary(pal), this));
    m_lines = card::wrapping(style::label(QString(), style::Text::Caption, style::secondary(pal), this));
    m_deadline = card::wrapping(style::label(QString(), style::Text::Caption, style::secondary(pal), this));
    column->addWidget(m_about);
    column->addWidget(m_lines);
    column->addWidget(m_deadline);
    // Answers wrap their words in a narrow window, as step 3's do: the card never outgrows its column.
    m_edge = new WrappingButton(QString(), this);
    m_mine = new WrappingButton(QString(), this);
    for (QPushButton *button : {m_edge, m_mine}) {
        // Without auto-default, neither answer can become the button that Enter presses in a
        // surrounding dialog.
        button->setAutoDefault(false);
        column->addWidget(button, 0, Qt::AlignLeft);
    }

    connect(m_edge, &QPushButton::clicked, this, [this] { m_batch->answer(QStringLiteral("edge"), m_client()); });
    connect(m_mine, &QPushButton::clicked, this, [this] { m_batch->answer(QStringLiteral("mine"), m_client()); });
    // Only the enabled state follows this signal; the texts change through show() alone.
    connect(m_batch, &BatchModel::busyAnsweringChanged, this, &QuestionCard::refresh);
    refresh();
}

// Minutes are rounded down but never below 1, so 30, 0 or a negative number still reads "1
// minute". The plural starts at 120 seconds: 119 gives "1 minute", 120 gives "2 minutes".
QString QuestionCard::deadline(qint64 secondsLeft)
{
    const qint64 minutes = secondsLeft > 59 ? secondsLeft / 60 : 1;
    return QStringLiteral("The batch is paused. It is deleted if you do not answer in ") + QString::number(minutes)
        + QStringLiteral(" minute") + (secondsLeft > 119 ? QStringLiteral("s") : QString()) + u'.';
}

QString QuestionCard::about(const BatchQuestion &q)
{
    const QString where = q.name.isEmpty() ? QStringLiteral("the film edge")
                                           : QStringLiteral("the edge of “%1”").arg(q.name);
    // An empty source counts as a pick; any source other than "pick" is worded as the user's note.
    const bool picked = q.userSource.isEmpty() || q.userSource == u"pick";
    // The four texts are filled in by one arg() call, so a file name containing something like
    // "%2" is not taken for a place to fill.
    return QStringLiteral("The printing on %1 reads %2, but %3 %4.")
        .arg(where, q.edge, picked ? QStringLiteral("you chose") : QStringLiteral("your note says"), q.mine);
}

QString QuestionCard::linesRead(const QStringList &lines)
{
    return lines.isEmpty() ? QString() : QStringLiteral("Read on the film edge: ") + lines.join(QStringLiteral(" / "));
}

// Called on every refresh of the WorkingCard while the question stands, so the deadline is
// rewritten each time. It leaves the buttons' enabled state alone, which belongs to refresh().
void QuestionCard::show(const BatchQuestion &q)
{
    m_about->setText(about(q));
    m_lines->setText(linesRead(q.edgeLines));
    m_lines->setVisible(!q.edgeLines.isEmpty());
    m_deadline->setText(deadline(q.secondsLeft));
    m_edge->setText(style::buttonText(QStringLiteral("It is ") + q.edge + QStringLiteral(" (as printed on the film)")));
    m_mine->setText(style::buttonText(QStringLiteral("It is ") + q.mine + QStringLiteral(" (the edge was read wrongly)")));
    setVisible(true);
}

void QuestionCard::refresh()
{
    const bool busy = m_batch->busyAnswering();
    // A disabled button hands its focus to the next one, "Cancel the rest", where the next Space would stop
    // the batch: the card keeps it instead.
    if (busy && (m_edge->hasFocus() || m_mine->hasFocus()))
        setFocus(Qt::OtherFocusReason);
    m_edge->setEnabled(!busy);
    m_mine->setEnabled(!busy);
}

WorkingCard::WorkingCard(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_batch(models.batch)
    , m_client(std::move(client))
{
    QVBoxLayout *column = card::column(this, 10);
    const QPalette pal = palette();

    m_title = card::title(QString(), this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("Conversion progress"));
    m_counts = style::label(QString(), style::Text::Callout, style::secondary(pal), this);
    // The parameter was moved from in the initializer list, so the member is what must be passed
    // on.
    m_question = new QuestionCard(models, m_client, this);
    m_message = card::wrapping(style::label(QString(), style::Text::Body, card::red(), this));

    auto *buttons = new QHBoxLayout;
    m_cancel = card::button(QStringLiteral("Cancel"), this);
    m_cancelRest = card::button(QStringLiteral("Cancel the rest"), this);
    m_delete = card::button(QString(), this);
    m_stopping = card::wrapping(style::label(QStringLiteral("Stopping after this photo…"), style::Text::Caption,
                                             style::secondary(pal), this));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_cancelRest);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_stopping);
    buttons->addStretch(1);
    m_rows = new FileRows(models, this);

    column->addWidget(m_title);
    column->addWidget(m_bar);
    column->addWidget(m_counts);
    column->addWidget(m_question);
    column->addWidget(m_message);
    column->addLayout(buttons);
    column->addWidget(m_rows);

    connect(m_cancel, &QPushButton::clicked, m_batch, &BatchModel::cancelSending);
    // The flag is what separates the two buttons: false for "Cancel the rest", true for the one
    // that also deletes. The client is asked for at the click.
    connect(m_cancelRest, &QPushButton::clicked, this, [this] { m_batch->cancelRest(false, m_client()); });
    connect(m_delete, &QPushButton::clicked, this, [this] { m_batch->cancelRest(true, m_client()); });
    // The loop needs all these signals to have the same type; one with other parameters must be
    // connected separately. refresh() also reads measuring(), measured() and percent(), which are
    // not listed, so their changes show when one of these signals fires.
    for (auto signal : {&BatchModel::phaseChanged, &BatchModel::sentChanged, &BatchModel::totalChanged,
                        &BatchModel::processedChanged, &BatchModel::failedChanged, &BatchModel::questionChanged,
                        &BatchModel::messageChanged, &BatchModel::cancellingChanged, &BatchModel::filesChanged})
        connect(m_batch, signal, this, &WorkingCard::refresh);
    // Must come last, since refresh() touches every widget made above except the file rows.
    refresh();
}

QString WorkingCard::title(BatchPhase phase)
{
    if (phase == BatchPhase::sending)
        return QStringLiteral("Reading your photos…");
    if (phase == BatchPhase::question)
        return QStringLiteral("Waiting for your answer");
    return QStringLiteral("Converting…");
}

// While sending, the failed count is left out even when it is above zero.
QString WorkingCard::countsLine(BatchPhase phase, qint64 sent, qint64 total, qint64 processed, qint64 failed)
{
    if (phase == BatchPhase::sending)
        return QStringLiteral("%1 of %2 photos read").arg(sent).arg(total);
    QString line = QStringLiteral("%1 of %2 photos processed").arg(processed).arg(total);
    if (failed >= 1)
        line += QStringLiteral(" · %1 failed").arg(failed);
    return line;
}

QString WorkingCard::measuringLine(qint64 measured, qint64 total, qint64 failed)
{
    QString line = QStringLiteral("%1 of %2 photos measured").arg(measured).arg(total);
    if (failed >= 1)
        line += QStringLiteral(" · %1 failed").arg(failed);
    return line;
}

// Cuts instead of rounding, so 0.999 reads 99 and 100 appears only at a full fraction. NaN and
// infinity give 0, and the clamp comes before the cast because a double too large for an int
// cannot be converted safely.
int WorkingCard::wholePercent(double fraction)
{
    const double percent = fraction * 100;
    if (!std::isfinite(percent))
        return 0;
    return int(std::clamp(std::trunc(percent), 0.0, 100.0));
}

void WorkingCard::refresh()
{
    const BatchPhase phase = m_batch->phase();
    // Measuring converts nothing yet: the card says what the engine does instead.
    const bool measuring = m_batch->measuring();
    m_title->setText(measuring ? QStringLiteral("Measuring your photos…") : title(phase));
    const int percent = wholePercent(m_batch->percent());
    // The bar takes the fraction itself, not the whole percent, to move more finely: 0.456 sets
    // step 456 while the words say 45 percent.
    const double fraction = std::isfinite(m_batch->percent()) ? std::clamp(m_batch->percent(), 0.0, 1.0) : 0.0;
    m_bar->setValue(int(std::lround(fraction * barSteps)));
    // The bar draws no text; the format only holds the words that the next line passes to
    // assistive technologies.
    m_bar->setFormat(QString::number(percent) + QStringLiteral(" percent"));
    m_bar->setAccessibleDescription(m_bar->format());
    m_counts->setText(measuring
                          ? measuringLine(m_batch->measured(), m_batch->total(), m_batch->failed())
                          : countsLine(phase, m_batch->sent(), m_batch->total(), m_batch->processed(),
                                       m_batch->failed()));

    const auto question = m_batch->question();
    // Both are needed: in the question phase without a question at hand, the card stays hidden.
    if (phase == BatchPhase::question && question) {
        m_question->show(*question);
    } else {
        // Focus leaving with the answered card stays on this card, not on the cancel buttons.
        QWidget *focused = QApplication::focusWidget();
        // isAncestorOf() does not count the widget itself, and QuestionCard::refresh() can put the
        // focus on the card, so that case is tested separately. The focus must move before hide(),
        // which would pass it on.
        if (focused && (focused == m_question || m_question->isAncestorOf(focused)))
            setFocus(Qt::OtherFocusReason);
        m_question->hide();
    }

    m_message->setText(m_batch->message());
    m_message->setVisible(!m_batch->message().isEmpty());

    const bool sending = phase == BatchPhase::sending;
    const bool cancelling = m_batch->cancelling();
    // Sending offers the plain Cancel alone; later phases offer the two that act on the engine's
    // batch.
    m_cancel->setVisible(sending);
    m_cancelRest->setVisible(!sending);
    m_delete->setVisible(!sending);
    m_delete->setText(phase == BatchPhase::question ? QStringLiteral("Cancel and delete the batch")
                                                    : QStringLiteral("Cancel and delete everything"));
    // Once cancelling has begun, neither button can be pressed again and the stopping note stands
    // beside them.
    m_cancelRest->setEnabled(!cancelling);
    m_delete->setEnabled(!cancelling);
    m_stopping->setVisible(!sending && cancelling);
}

} // namespace tondra
