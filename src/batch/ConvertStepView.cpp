/*
 * Builds the step 4 page: a scrolling column with one card for the batch's phase above the recent
 * batches, and the output settings beside it. The view swaps the card when BatchModel's phase
 * calls for another kind, and reloads settings and recent batches each time it is shown. ReadyCard
 * and ConvertButton hold no batch data of their own; they redraw from the shared models on their
 * signals. A press on ConvertButton calls BatchModel::start, whose phase change then brings the
 * next card here.
 */
#include "batch/ConvertStepView.h"

#include "batch/BatchModel.h"
#include "batch/DoneCard.h"
#include "batch/OutputCard.h"
#include "batch/RecentBatchesView.h"
#include "batch/WorkingCard.h"
#include "core/ByteSize.h"
#include "film/FilmSettings.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Returns the widget and hands its layout back through the pointer, since callers need the one to
// show or hide and the other to fill.
QWidget *column(QWidget *parent, int spacing, QVBoxLayout **layout)
{
    auto *widget = new QWidget(parent);
    *layout = card::column(widget, spacing);
    return widget;
}

} // namespace

// An empty client source falls back to the engine controller's. The parameter may be moved from
// here, so the body uses m_client.
ConvertStepView::ConvertStepView(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_client(client ? std::move(client) : controllerClient(models.engine))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *leftColumn = new QWidget(scroll);
    m_left = new QVBoxLayout(leftColumn);
    m_left->setContentsMargins(18, 18, 18, 18);
    m_left->setSpacing(16);
    m_recent = new RecentBatchesView(models, m_client, leftColumn);
    m_left->addWidget(m_recent);
    // The stretch takes the spare height, keeping the card and the list at the top of a tall
    // window.
    m_left->addStretch(1);
    scroll->setWidget(leftColumn);

    m_output = new OutputCard(models, m_client, this);

    row->addWidget(scroll, 1);
    row->addWidget(style::divider(this, Qt::Vertical));
    row->addWidget(m_output);

    connect(m_models.batch, &BatchModel::phaseChanged, this, &ConvertStepView::phaseChanged);
    // The signal comes only with a change, so the first card has to be built by hand.
    phaseChanged();
}

// Several phases share a card, and done and failed both end at the last return. The phase arrives
// as an int and is cast back here.
ConvertStepView::Card ConvertStepView::cardFor(int phase)
{
    switch (BatchPhase(phase)) {
    case BatchPhase::idle:
        return Card::ready;
    case BatchPhase::sending:
    case BatchPhase::converting:
    case BatchPhase::question:
        return Card::working;
    case BatchPhase::done:
    case BatchPhase::failed:
        break;
    }
    return Card::done;
}

void ConvertStepView::phaseChanged()
{
    const Card wanted = cardFor(int(m_models.batch->phase()));
    // Going from sending to converting to question keeps the same WorkingCard alive, with whatever
    // it is showing. Testing m_card first makes the first call build a card regardless of m_shown.
    if (m_card && wanted == m_shown)
        return;
    if (m_card) {
        // Later: the old card's own button may have caused this change.
        m_card->hide();
        m_card->deleteLater();
    }
    QWidget *parent = m_left->parentWidget();
    switch (wanted) {
    case Card::ready:
        m_card = new ReadyCard(m_models, parent);
        break;
    case Card::working:
        m_card = new WorkingCard(m_models, m_client, parent);
        break;
    case Card::done:
        m_card = new DoneCard(m_models, m_client, parent);
        break;
    }
    m_shown = wanted;
    // Index 0 puts the new card above the recent batches, which stay in place across swaps.
    m_left->insertWidget(0, m_card);
}

void ConvertStepView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The returned task is dropped and the coroutine runs on by itself, so it may outlive this
    // view.
    load();
}

QCoro::Task<> ConvertStepView::load()
{
    // Either object can be destroyed while a reply is awaited, so both are held by guarded
    // pointers and tested after the wait, before they are touched again.
    QPointer<ConvertStepView> self(this);
    QPointer<BatchModel> batch(m_models.batch);
    EngineClient *client = m_client();
    co_await batch->loadSettings(client);
    if (!self || !batch)
        co_return;
    // The recent batches only after the settings, whether they could be read or not.
    client = m_client();
    // The client is asked for again because it may have changed during the first wait. Afterwards
    // only the view is used, so only the view is tested.
    co_await batch->loadRecent(client);
    if (!self)
        co_return;
    // Counts finished loads, including those whose requests failed, as BatchModel keeps its old
    // values then.
    ++m_loads;
    emit loaded();
}

ReadyCard::ReadyCard(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    const QPalette pal = palette();

    // Both columns are built once and stay; refresh shows one and hides the other, depending on
    // whether there are photos.
    QVBoxLayout *empty = nullptr;
    m_empty = column(this, 6, &empty);
    empty->addWidget(card::title(QStringLiteral("No photos yet"), m_empty));
    empty->addWidget(card::wrapping(style::label(
        QStringLiteral("Open a folder of raw photos in step 1 (Ctrl+1), then come back here."), style::Text::Body,
        style::secondary(pal), m_empty)));
    m_open = card::button(QStringLiteral("Open Folder…"), m_empty);
    empty->addWidget(m_open, 0, Qt::AlignLeft);

    QVBoxLayout *ready = nullptr;
    m_ready = column(this, 10, &ready);
    ready->addWidget(card::title(QStringLiteral("Ready to convert"), m_ready));
    m_count = style::label(QString(), style::Text::Body, style::secondary(pal), m_ready);
    m_summary = card::wrapping(style::label(QString(), style::Text::Callout, style::secondary(pal), m_ready));
    m_message = card::wrapping(style::label(QString(), style::Text::Body, card::red(), m_ready));
    ready->addWidget(m_count);
    ready->addWidget(m_summary);
    ready->addWidget(m_message);
    auto *hint = new QWidget(m_ready);
    auto *hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    auto *arrow = new QLabel(hint);
    const QFont callout = style::font(style::Text::Callout);
    // Sized to the height of the hint's font and drawn at the screen's pixel ratio, so the arrow
    // matches the text line and stays sharp.
    arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.down.right"), QFontMetrics(callout).height(),
                                  style::secondary(pal), Qt::transparent, devicePixelRatioF()));
    hintRow->addWidget(arrow, 0, Qt::AlignTop);
    hintRow->addWidget(card::wrapping(style::label(
                           QStringLiteral("Check the output settings on the right, then press Convert at the bottom."),
                           style::Text::Callout, style::secondary(pal), hint)),
                       1);
    ready->addWidget(hint);

    stack->addWidget(m_empty);
    stack->addWidget(m_ready);

    PhotosModel *photos = m_models.photos;
    connect(m_open, &QPushButton::clicked, photos, &PhotosModel::openFolderPanel);
    connect(photos, &PhotosModel::photosChanged, this, &ReadyCard::refresh);
    connect(m_models.batch, &BatchModel::messageChanged, this, &ReadyCard::refresh);
    // The film settings may be null; the card then works with an empty summary line.
    if (FilmSettings *film = m_models.film) {
        // The list compiles only while these signals share one signature; a signal with other
        // parameters needs its own connect.
        for (auto signal : {&FilmSettings::revisionChanged, &FilmSettings::extrasChanged,
                            &FilmSettings::textureChanged, &FilmSettings::myFilmsChanged})
            connect(film, signal, this, &ReadyCard::refresh);
    }
    refresh();
}

QString ReadyCard::countLine(qint64 photos, qint64 bytes)
{
    return card::count(photos, QStringLiteral("photo")) + QStringLiteral(" · ") + byteCountText(bytes);
}

// Recomputes everything from the models, so any signal may call it, in any order. The message line
// is hidden when empty, so it leaves no gap in the column.
void ReadyCard::refresh()
{
    const PhotosModel &photos = *m_models.photos;
    const bool none = photos.photos().isEmpty();
    m_empty->setVisible(none);
    m_ready->setVisible(!none);
    m_count->setText(countLine(photos.photos().size(), photos.totalBytes()));
    m_summary->setText(m_models.film ? m_models.film->summaryLine() : QString());
    const QString message = m_models.batch->message();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

ConvertButton::ConvertButton(const Models &models, ClientSource client, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_client(std::move(client))
{
    QVBoxLayout *stack = card::column(this, 6);
    m_button = new QPushButton(this);
    style::makeProminent(m_button);
    m_button->setMinimumHeight(34);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A shortcut of its own: the button's would be reset by every change of its text.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_button);
    // Going through click gives the shortcut the same path as the mouse. Without photos the button
    // is disabled and the keys do nothing.
    connect(shortcut, &QShortcut::activated, m_button, [button = m_button] {
        if (button->isEnabled())
            button->click();
    });
    m_button->setToolTip(QStringLiteral("Convert the photos (Ctrl+Return)"));
    m_caption = card::wrapping(style::label(QString(), style::Text::Caption, style::secondary(palette()), this));
    stack->addWidget(m_button);
    stack->addWidget(m_caption);

    connect(m_button, &QPushButton::clicked, this, [this] {
        // The client is fetched at the press, and without a client or film settings the press does
        // nothing. The button stays enabled while a batch works; BatchModel::start ignores the
        // call then.
        EngineClient *client = m_client();
        if (client && m_models.film)
            m_models.batch->start(*m_models.photos, *m_models.film, client);
    });
    connect(m_models.photos, &PhotosModel::photosChanged, this, &ConvertButton::refresh);
    connect(m_models.batch, &BatchModel::saveToChanged, this, &ConvertButton::refresh);
    refresh();
}

QString ConvertButton::buttonText(qint64 photos)
{
    return QStringLiteral("Convert ") + card::count(photos, QStringLiteral("photo"));
}

QString ConvertButton::caption(const QString &saveTo)
{
    QString folder = QStringLiteral("your Save-to folder");
    if (!saveTo.isEmpty()) {
        // Cleaning removes a trailing slash, after which fileName would be empty:
        // "/home/me/Scans/" becomes “Scans”. The root "/" has no last name even when cleaned, so
        // the whole path is shown instead.
        const QString clean = QDir::cleanPath(saveTo);
        const QString name = QFileInfo(clean).fileName();
        folder = u'“' + (name.isEmpty() ? clean : name) + u'”';
    }
    return QStringLiteral("The photos are only read. The converted ones are saved in ") + folder
        + QStringLiteral(", in a new folder for this batch.");
}

// Until the engine's settings have been read the Save-to folder is empty and the caption uses the
// general wording; saveToChanged then brings in the folder's name.
void ConvertButton::refresh()
{
    const qint64 photos = m_models.photos->photos().size();
    m_button->setText(buttonText(photos));
    m_button->setEnabled(photos > 0);
    m_caption->setText(caption(m_models.batch->saveTo()));
}

} // namespace tondra
