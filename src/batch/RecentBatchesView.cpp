/*
 * Shows the model's recent batches as rows under a fold and lets the user reveal, save again or
 * delete one. The constructor builds the fold with its list closed, then rebuild() fills it, and
 * does so again whenever recentChanged arrives. Rows hold copies of what their buttons need, and
 * those buttons end in calls on the BatchModel. Saving and deleting ask for the client when they
 * happen, not when the row is built.
 */
#include "batch/RecentBatchesView.h"

#include "batch/BatchModel.h"
#include "library/TakenText.h"
#include "platform/StepStyle.h"

#include <QDateTime>

#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

// The object name is more than a label: refreshEnabled() finds the Save buttons by it.
QPushButton *linkButton(const QString &text, const QString &name, QWidget *parent)
{
    QPushButton *button = card::button(text, parent);
    button->setObjectName(name);
    card::makeLink(button);
    return button;
}

} // namespace

RecentBatchesView::RecentBatchesView(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_batch(models.batch)
    , m_client(std::move(client))
{
    QVBoxLayout *column = card::column(this, 0);
    m_disclosure = new QToolButton(this);
    m_disclosure->setText(QStringLiteral("Your recent batches"));
    m_disclosure->setCheckable(true);
    m_disclosure->setChecked(false);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_list = new QWidget(this);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 6, 0, 0);
    m_rows->setSpacing(6);
    m_list->setVisible(false);
    column->addWidget(m_disclosure, 0, Qt::AlignLeft);
    column->addWidget(m_list);

    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_list->setVisible(open);
    });
    connect(m_batch, &BatchModel::recentChanged, this, &RecentBatchesView::rebuild);
    connect(m_batch, &BatchModel::retryingChanged, this, &RecentBatchesView::refreshEnabled);
    // Both signals report only changes, so the list the model already holds is drawn here.
    rebuild();
}

// The order of the tests matters: a finished batch with a save error must be caught before the
// plain saved case. With ok 3 and total 4, a saved batch reads "3 of 4 saved" and one without a
// save record "3 of 4 converted". A state not named here reads "in progress".
QString RecentBatchesView::detail(const RecentBatch &r)
{
    // A time no 64-bit count of milliseconds holds reads as a missing one.
    const double ms = r.created * 1000.0;
    // Casting a double outside the range of qint64 is undefined, so it is tested first; 9.0e18
    // lies just under the limit of about 9.22e18.
    const bool fits = std::isfinite(ms) && std::abs(ms) < 9.0e18;
    const QDateTime made = QDateTime::fromMSecsSinceEpoch(fits ? qint64(ms) : 0);
    QString state;
    if (r.state == u"done" && r.saved && !r.saved->error.isEmpty())
        state = QStringLiteral("not saved");
    else if (r.state == u"done" && r.saved)
        state = QStringLiteral("%1 of %2 saved").arg(r.ok).arg(r.total);
    else if (r.state == u"done")
        state = QStringLiteral("%1 of %2 converted").arg(r.ok).arg(r.total);
    else if (r.state == u"failed")
        state = QStringLiteral("did not finish");
    else if (r.state == u"question")
        state = QStringLiteral("waiting for an answer");
    else
        state = QStringLiteral("in progress");
    return TakenText::pretty(TakenText::text(made, true)) + QStringLiteral(" · ") + state;
}

void RecentBatchesView::rebuild()
{
    card::clear(m_rows);
    const QList<RecentBatch> recent = m_batch->recent();
    setVisible(!recent.isEmpty());
    // Takes the first rows in the model's order; mid() copes with a shorter list.
    for (const RecentBatch &r : recent.mid(0, maxRows))
        m_rows->addWidget(makeRow(r));
    // New Save buttons start enabled, so this must follow the loop for rows built during a retry.
    refreshEnabled();
}

QWidget *RecentBatchesView::makeRow(const RecentBatch &r)
{
    auto *row = new QWidget(m_list);
    row->setObjectName(r.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    const QPalette pal = palette();
    auto *label = style::label(r.label, style::Text::Body, style::primary(pal), row);
    label->setObjectName(QStringLiteral("label"));
    auto *detail = card::wrapping(style::label(RecentBatchesView::detail(r), style::Text::Caption,
                                               style::secondary(pal), row));
    detail->setObjectName(QStringLiteral("detail"));
    // Room for two lines of text and 2 pixels more: a line spacing of 14 gives 30.
    detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(label);
    texts->addWidget(detail);
    line->addLayout(texts, 1);

    // The click handlers outlive r, which belongs to the list local to rebuild(), so they capture
    // copies of its strings.
    const QString id = r.id;
    const bool savedOK = r.saved && r.saved->error.isEmpty() && !r.saved->path.isEmpty();
    if (savedOK) {
        const QString path = r.saved->path;
        auto *show = linkButton(QStringLiteral("Show"), QStringLiteral("show"), row);
        connect(show, &QPushButton::clicked, this, [this, path] { m_batch->reveal(path); });
        line->addWidget(show);
    }
    // Only a finished batch whose save failed gets this button. Show needs an empty error, so a
    // row never has both.
    if (r.state == u"done" && r.saved && !r.saved->error.isEmpty()) {
        auto *save = linkButton(QStringLiteral("Save…"), QStringLiteral("save"), row);
        connect(save, &QPushButton::clicked, this, [this, id] { m_batch->saveAgain(id, m_client()); });
        line->addWidget(save);
    }
    // A batch in progress or waiting for an answer has no Delete button here.
    if (r.state == u"done" || r.state == u"failed") {
        auto *remove = linkButton(QStringLiteral("Delete"), QStringLiteral("delete"), row);
        // A batch whose pictures were never saved holds the only copy of them: ask first.
        const bool onlyCopy = r.state == u"done" && r.ok > 0 && (!r.saved || !r.saved->error.isEmpty());
        const QString label = r.label;
        connect(remove, &QPushButton::clicked, this, [this, id, label, onlyCopy] {
            if (onlyCopy)
                askDelete(id, label);
            else
                m_batch->deleteRecent(id, m_client());
        });
        line->addWidget(remove);
    }
    return row;
}

QMessageBox *RecentBatchesView::deleteQuestion() const
{
    return m_deleteQuestion;
}

// One question at a time: a second request is dropped while the first is open. The box belongs to
// the view and not to a row, so a rebuild() meanwhile leaves it standing.
void RecentBatchesView::askDelete(const QString &id, const QString &label)
{
    if (m_deleteQuestion)
        return;
    auto *question = new QMessageBox(this);
    // Closing deletes the box, which sets the QPointer back to null and lets the next question
    // open.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(QStringLiteral("Delete"));
    question->setText(QStringLiteral("Delete “") + label + QStringLiteral("”?"));
    // Plain text keeps a label that contains markup from being rendered as such.
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(
        QStringLiteral("Its converted pictures were not saved and are deleted with it."));
    QPushButton *erase = question->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    // Enter on the freshly opened question therefore cancels and deletes nothing.
    question->setDefaultButton(QMessageBox::Cancel);
    connect(question, &QDialog::finished, this, [this, question, erase, id] {
        if (question->clickedButton() == erase)
            m_batch->deleteRecent(id, m_client());
    });
    m_deleteQuestion = question;
    // open() returns at once, so the answer is handled in the finished handler above.
    question->open();
}

void RecentBatchesView::refreshEnabled()
{
    const bool retrying = m_batch->retrying();
    for (QPushButton *save : m_list->findChildren<QPushButton *>(QStringLiteral("save")))
        save->setEnabled(!retrying);
}

} // namespace tondra
