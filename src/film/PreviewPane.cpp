/*
 * Shows the before-and-after preview of one photo and decides when a new render should begin.
 * Changes to the photo list, the selection, the date or the film settings are reduced to one
 * signature text; when that text differs from the last one seen, a single-shot timer restarts, and
 * its timeout starts a run if the After picture is missing or was made for another signature.
 * Results come back through the change signals of the preview model, and the refresh functions
 * redraw from its current state instead of keeping copies of it. Hiding or destroying the pane
 * stops the timer and pauses the model, so renders are scheduled only while the pane is shown.
 */
#include "film/PreviewPane.h"

#include "film/FilmQuestionView.h"
#include "film/FilmSettings.h"
#include "film/PreviewFigure.h"
#include "film/PreviewModel.h"
#include "film/WipeView.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "platform/Placeholder.h"
#include "platform/StepStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Each new change restarts the wait, so a burst of edits ends in one render; appearing needs only
// a short delay.
constexpr int afterChange = 600; // ms after the last change
constexpr int onShow = 100; // ms after the pane appears

// QSettings gives a stored Boolean back as text from its file.
bool storedWipe()
{
    const QVariant stored = QSettings().value(QLatin1String(PreviewPane::wipeKey));
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() == QMetaType::QString)
        return stored.toString() != u"false";
    // A key that was never stored gives an invalid variant and lands here, so the wipe is on until
    // the user switches it off.
    return true;
}

// The order of the photos is kept, so photosChanged() also sees a reordered list as a different
// one.
QStringList pathsOf(const QList<Photo> &photos)
{
    QStringList paths;
    for (const Photo &photo : photos)
        paths.append(photo.path);
    return paths;
}

} // namespace

// Any of the models may be null, so each use is guarded. The widgets are built before the signals
// are connected because the refresh slots use them without checks.
PreviewPane::PreviewPane(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
    , m_film(models.film)
    , m_preview(models.preview)
    , m_engine(models.engine)
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &PreviewPane::due);

    m_pages = new QStackedLayout(this);
    m_noPhotos = new Placeholder(QStringLiteral("Choose photos first (step 1)."), this);
    m_pages->addWidget(m_noPhotos);
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    buildPhotoRow(column);
    m_questionSlot = new QVBoxLayout;
    m_questionSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_questionSlot);
    buildPictures(column);
    m_message = style::label(QString(), style::Text::Callout, style::secondary(palette()), page);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    // The placeholder is page 0 and this one page 1; refresh(), refreshQuestion() and
    // shownPictures() rely on those numbers.
    m_pages->addWidget(page);

    if (m_photos) {
        // Taken now so that a later photosChanged signal with the same paths does not clear
        // pictures the model already holds.
        m_paths = pathsOf(m_photos->photos());
        connect(m_photos, &PhotosModel::photosChanged, this, &PreviewPane::photosChanged);
        connect(m_photos, &PhotosModel::selectedChanged, this, &PreviewPane::inputsChanged);
        connect(m_photos, &PhotosModel::batchTakenChanged, this, &PreviewPane::inputsChanged);
    }
    if (m_film) {
        // These signals may fire for changes that leave the picture as it is; inputsChanged()
        // compares signatures and drops those.
        connect(m_film, &FilmSettings::revisionChanged, this, &PreviewPane::inputsChanged);
        connect(m_film, &FilmSettings::textureChanged, this, &PreviewPane::inputsChanged);
        connect(m_film, &FilmSettings::valuesChanged, this, &PreviewPane::inputsChanged);
    }
    if (m_preview) {
        for (auto changed : {&PreviewModel::phaseChanged, &PreviewModel::retryableChanged, &PreviewModel::afterChanged,
                             &PreviewModel::beforeChanged, &PreviewModel::beforeLabelChanged, &PreviewModel::fractionChanged,
                             &PreviewModel::messageChanged, &PreviewModel::captionChanged})
            connect(m_preview, changed, this, &PreviewPane::refresh);
        connect(m_preview, &PreviewModel::questionChanged, this, &PreviewPane::refreshQuestion);
        // The inputs may have moved on while a render was under way, so the timer is set once
        // more; due() does nothing if the new picture matches them.
        connect(m_preview, &PreviewModel::shownSignatureChanged, this, [this] {
            schedule(afterChange);
            refresh();
        });
    }
    // Signals report only later changes, so the state the models already have is read and drawn
    // once here.
    m_signature = signature();
    refreshPicker();
    refreshQuestion();
    refresh();
}

// Once this destructor has ended, a hide event can no longer reach this class's hideEvent(), so
// leaving has to be handled here.
PreviewPane::~PreviewPane()
{
    // The step's content is deleted when the user moves to another step: that is leaving, too.
    if (m_shown)
        disappeared();
}

void PreviewPane::buildPhotoRow(QVBoxLayout *column)
{
    auto *row = new QHBoxLayout;
    QWidget *parent = column->parentWidget();
    row->addWidget(new QLabel(QStringLiteral("Photo"), parent));
    m_picker = new QComboBox(parent);
    m_picker->setMaximumWidth(260);
    m_picker->setAccessibleName(QStringLiteral("Photo"));
    // The activated signal comes only from a choice by the user, not from refreshPicker() setting
    // the index. The choice goes to the photos model and returns as selectedChanged, which leads
    // to the new render.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (m_photos)
            m_photos->setSelected(m_picker->itemData(index).toUuid());
    });
    row->addWidget(m_picker);
    row->addStretch(1);
    m_wipe = new QCheckBox(QStringLiteral("Wipe"), parent);
    m_wipe->setChecked(storedWipe());
    // Connected after setChecked(), so restoring the stored state does not write it back. Toggling
    // only changes the layout of existing pictures and starts no render.
    connect(m_wipe, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QLatin1String(wipeKey), on);
        refreshPictures();
    });
    row->addWidget(m_wipe);
    m_tryAgain = new QPushButton(QStringLiteral("Try again"), parent);
    m_tryAgain->setAutoDefault(false);
    // Goes straight to run(), past the timer and the staleness check, so a failed render can be
    // repeated with unchanged inputs.
    connect(m_tryAgain, &QPushButton::clicked, this, &PreviewPane::run);
    row->addWidget(m_tryAgain);
    column->addLayout(row);

    m_progressRow = new QWidget(parent);
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Preview progress"));
    m_progressLabel = style::label(QString(), style::Text::Caption, style::secondary(palette()), m_progressRow);
    progress->addWidget(m_progress, 1);
    progress->addWidget(m_progressLabel);
    column->addWidget(m_progressRow);
}

void PreviewPane::buildPictures(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    m_pictureArea = new QStackedWidget(parent);

    m_picturesPage = new QWidget(m_pictureArea);
    auto *pictures = new QVBoxLayout(m_picturesPage);
    pictures->setContentsMargins(0, 0, 0, 0);
    pictures->setSpacing(10);
    m_pictures = new QStackedWidget(m_picturesPage);
    m_sideBySide = new QWidget(m_pictures);
    auto *figures = new QHBoxLayout(m_sideBySide);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(10);
    m_beforeFigure = new PreviewFigure(m_sideBySide);
    m_afterFigure = new PreviewFigure(m_sideBySide);
    figures->addWidget(m_beforeFigure);
    figures->addWidget(m_afterFigure);
    m_wipeView = new WipeView(QImage(), QImage(), m_pictures);
    m_pictures->addWidget(m_sideBySide);
    m_pictures->addWidget(m_wipeView);
    // The widget owns the effect. refreshPictures() casts it back to this type unchecked, so a
    // replacement must be an opacity effect too.
    m_pictures->setGraphicsEffect(new QGraphicsOpacityEffect(m_pictures));
    pictures->addWidget(m_pictures, 1);
    m_caption = style::label(QString(), style::Text::Caption, style::secondary(palette()), m_picturesPage);
    m_caption->setWordWrap(true);
    pictures->addWidget(m_caption);

    m_appearsHere = new Placeholder(QStringLiteral("The preview appears here by itself."), m_pictureArea);
    m_empty = new QWidget(m_pictureArea);
    m_pictureArea->addWidget(m_picturesPage);
    m_pictureArea->addWidget(m_appearsHere);
    m_pictureArea->addWidget(m_empty);
    column->addWidget(m_pictureArea, 1);
}

// ---------------------------------------------------------------------------------------------------
// What is previewed, and when

std::optional<Photo> PreviewPane::photo() const
{
    if (!m_photos || m_photos->photos().isEmpty())
        return std::nullopt;
    const QList<Photo> photos = m_photos->photos();
    for (const Photo &photo : photos) {
        if (photo.id == m_photos->selected())
            return photo;
    }
    // A selection that matches no photo in the list falls back to the first, so a list with photos
    // always has one to preview.
    return photos.first();
}

QString PreviewPane::signature() const
{
    const std::optional<Photo> shown = photo();
    const QString taken = shown && m_photos ? m_photos->takenOf(*shown) : QString();
    return PreviewModel::signature(shown, taken, m_film);
}

void PreviewPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag pairs each appeared() with one disappeared(): restoring a minimised window sends
    // another show event, but the flag is still set and nothing is scheduled.
    if (!m_shown) {
        m_shown = true;
        appeared();
    }
}

void PreviewPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window hides nothing from the user's point of view.
    if (m_shown && !event->spontaneous()) {
        m_shown = false;
        disappeared();
    }
}

void PreviewPane::appeared()
{
    m_signature = signature();
    // Inputs may have changed while the pane was hidden, when schedule() refuses to start the
    // timer. The null test is needed as well because isStale() is false when there is no After
    // picture.
    if (m_preview && (m_preview->after().isNull() || m_preview->isStale(m_signature)))
        schedule(onShow);
}

void PreviewPane::disappeared()
{
    m_pending.stop();
    if (m_preview)
        m_preview->pause();
}

void PreviewPane::photosChanged()
{
    const QStringList paths = m_photos ? pathsOf(m_photos->photos()) : QStringList();
    // Only a different list of paths drops the pictures: [a, b] becoming [b, a] does, while a
    // signal that leaves the paths alone keeps them.
    if (paths != m_paths) {
        m_paths = paths;
        m_pending.stop();
        if (m_preview)
            m_preview->clear();
    }
    // Called here directly because inputsChanged() returns early on an equal signature, although
    // the names in the picker or the number of photos may have changed.
    refreshPicker();
    inputsChanged();
    refresh();
}

void PreviewPane::inputsChanged()
{
    const QString now = signature();
    if (now == m_signature)
        return;
    // This is the last signature seen, not that of the picture shown. A setting changed and put
    // back within the wait restarts the timer twice, and due() then finds the picture still
    // current.
    m_signature = now;
    schedule(afterChange);
    refreshPicker();
    refresh();
}

void PreviewPane::schedule(int milliseconds)
{
    // Stopping first makes the delay count from the latest change: edits at 0, 300 and 500 ms with
    // a delay of 600 give one timeout at 1100 ms. It also drops an older timeout when the checks
    // below refuse a new one.
    m_pending.stop();
    // Away from the step (a change made on step 4, say) nothing renders; coming back checks again.
    if (!m_shown || !photo() || signature().isEmpty())
        return;
    m_pending.start(milliseconds);
}

void PreviewPane::due()
{
    // Checked again on firing, with a fresh signature, since the picture may have become current
    // during the wait.
    if (m_preview && (m_preview->after().isNull() || m_preview->isStale(signature())))
        run();
}

void PreviewPane::run()
{
    const std::optional<Photo> shown = photo();
    if (!shown || !m_preview)
        return;
    // A photo exists only if m_photos is set, so it needs no check of its own here.
    m_preview->start(*shown, m_photos->takenOf(*shown), m_film, m_engine ? m_engine->client() : nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Drawing from the models

void PreviewPane::refreshPicker()
{
    const QList<Photo> photos = m_photos ? m_photos->photos() : QList<Photo>();
    bool same = m_picker->count() == photos.size();
    for (qsizetype i = 0; same && i < photos.size(); ++i)
        same = m_picker->itemData(int(i)).toUuid() == photos[i].id && m_picker->itemText(int(i)) == photos[i].name;
    // The items are rebuilt only when an id, a name or the count differs, so an unchanged list
    // leaves the picker undisturbed.
    if (!same) {
        const QSignalBlocker quiet(m_picker);
        m_picker->clear();
        for (const Photo &photo : photos)
            m_picker->addItem(photo.name, photo.id);
    }
    if (const std::optional<Photo> shown = photo()) {
        const QSignalBlocker quiet(m_picker);
        // Uses photo() rather than the raw selection, so the picker also shows the first photo
        // when the fallback applies.
        m_picker->setCurrentIndex(m_picker->findData(shown->id));
    }
}

void PreviewPane::refreshQuestion()
{
    // A view is built around one question, so a change replaces it whole. A deleted widget leaves
    // its layout by itself, and deleting null does nothing.
    delete m_question;
    m_question = nullptr;
    if (!m_preview || !m_preview->question())
        return;
    m_question = new FilmQuestionView(m_preview, m_film, *m_preview->question(), m_pages->widget(1));
    m_questionSlot->addWidget(m_question);
}

void PreviewPane::refresh()
{
    const bool empty = !m_photos || m_photos->photos().isEmpty();
    m_pages->setCurrentIndex(empty ? 0 : 1);
    if (!m_preview)
        return;
    const PreviewModel::Phase phase = m_preview->phase();
    const bool running = phase == PreviewModel::Phase::running;
    m_wipe->setEnabled(!m_preview->after().isNull());
    // A damaged photo fails the same way again: nothing to try.
    m_tryAgain->setVisible(phase == PreviewModel::Phase::failed && m_preview->retryable());
    m_progressRow->setVisible(running);
    // The bar counts in thousandths: a fraction of 0.3456 becomes 346, and values outside 0 to 1
    // stop at the ends.
    m_progress->setValue(int(std::lround(std::clamp(m_preview->fraction(), 0.0, 1.0) * 1000)));
    // A first render has no After picture, so nothing is stale and the text is "Rendering…";
    // "Updating…" means an older picture is still on show.
    m_progressLabel->setText(m_preview->isStale(signature()) ? QStringLiteral("Updating…")
                                                             : QStringLiteral("Rendering…"));
    const QString message = m_preview->message();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    style::setColour(m_message, phase == PreviewModel::Phase::failed ? QColor(Qt::red) : style::secondary(palette()));
    refreshPictures();
}

void PreviewPane::refreshPictures()
{
    if (!m_preview)
        return;
    const QImage after = m_preview->after();
    const PreviewModel::Phase phase = m_preview->phase();
    if (after.isNull()) {
        // After a failure the message line says what happened; the preview will not come by itself.
        const bool quiet = phase == PreviewModel::Phase::running || phase == PreviewModel::Phase::failed;
        m_pictureArea->setCurrentWidget(quiet ? m_empty : static_cast<QWidget *>(m_appearsHere));
        return;
    }
    m_pictureArea->setCurrentWidget(m_picturesPage);
    const QImage before = m_preview->before();
    // The wipe needs both pictures. Without a Before the figures are shown side by side even if
    // the box is ticked, and the stored choice stays.
    const bool wipe = m_wipe->isChecked() && !before.isNull();
    if (wipe) {
        // A wipe shown anew starts in the middle; one that stays keeps its line.
        if (m_pictures->currentWidget() != m_wipeView)
            m_wipeView->setPosition(0.5);
        m_wipeView->setPictures(before, after);
        m_pictures->setCurrentWidget(m_wipeView);
    } else {
        m_beforeFigure->setPicture(before, m_preview->beforeLabel());
        m_afterFigure->setPicture(after, QStringLiteral("After"));
        m_pictures->setCurrentWidget(m_sideBySide);
    }
    static_cast<QGraphicsOpacityEffect *>(m_pictures->graphicsEffect())->setOpacity(isDimmed() ? 0.55 : 1.0);
    m_caption->setText(m_preview->caption());
}

bool PreviewPane::isDimmed() const
{
    // Outdated pictures are dimmed while no run is under way, for instance during the wait or
    // after a failure. During a run they return to full opacity and the progress row reports the
    // update.
    return m_preview && m_preview->isStale(signature()) && m_preview->phase() != PreviewModel::Phase::running;
}

QWidget *PreviewPane::shownPictures() const
{
    // Follows the nested stacks from the outside in and returns the innermost page in use.
    if (m_pages->currentIndex() == 0)
        return m_noPhotos;
    if (m_pictureArea->currentWidget() != m_picturesPage)
        return m_pictureArea->currentWidget();
    return m_pictures->currentWidget();
}

} // namespace tondra
