/*
 * Switches the main window between an engine status page and a sidebar with five panes, and
 * follows the engine, the photo library and the batch. A sidebar click or a posted notice ends in
 * show, which sets m_section and has selectSection bring the pane and the highlighted row into
 * line with it. Once the engine is ready, a coroutine attaches the photos, loads the film settings
 * and adopts a batch, in that order, and a change of the engine's state cancels it. A pane's enum
 * value doubles as table index, sidebar row and slot in m_panes, so these must keep one order.
 */
#include "window/RootView.h"

#include "host/EngineController.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "library/PhotosModel.h"
#include "window/StatusScreen.h"
#include "myfilms/MyFilmsModel.h"
#include "myfilms/MyFilmsView.h"
#include "panes/AppSettingsModel.h"
#include "panes/FeedbackModel.h"
#include "panes/FeedbackView.h"
#include "panes/HelpView.h"
#include "panes/SettingsView.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QCoroTask>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tondra {

namespace {

struct PaneRow {
    Pane pane;
    const char *label;
    const char *icon; // symbol name
    const char *themeIcon; // the freedesktop icon drawn for it where the desktop's theme has one
};

// The rows must stand in the order of the Pane enum, because paneLabel finds a row by the enum's
// value: Pane::settings is 2 and so reads "Settings". A row out of place would give a pane another
// pane's label, and clicks would open the wrong one, since paneFromLabel goes by the text.
constexpr std::array<PaneRow, 5> paneTable{{
    {Pane::converter, "Converter", "film", "camera-photo"},
    {Pane::films, "My films", "circle.dotted.circle", "media-optical"},
    {Pane::settings, "Settings", "gearshape", "preferences-system"},
    {Pane::help, "Help", "questionmark.circle", "help-browser"},
    {Pane::feedback, "Feedback", "bubble.left", "mail-message-new"},
}};

// The desktop's own icon where its theme has one; otherwise our symbol, light on the selected row.
QIcon paneIconOf(const PaneRow &row, const QPalette &palette, int size)
{
    const QString themed = QString::fromLatin1(row.themeIcon);
    // Tries the "-symbolic" name first, then the plain one. The icon stays null when the theme has
    // neither, and that selects the drawn symbol below.
    const QIcon fromTheme = QIcon::fromTheme(themed + QStringLiteral("-symbolic"), QIcon::fromTheme(themed));
    if (!fromTheme.isNull())
        return fromTheme;
    const QString symbol = QString::fromLatin1(row.icon);
    QIcon icon;
    // Pixmaps for plain and for doubled pixel density, so the symbol stays sharp on both kinds of
    // screen.
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(symbolPixmap(symbol, size, style::primary(palette), Qt::transparent, ratio), QIcon::Normal);
        icon.addPixmap(symbolPixmap(symbol, size, palette.color(QPalette::HighlightedText), Qt::transparent, ratio),
                       QIcon::Selected);
    }
    return icon;
}

// The batch reads its Save-to settings again after the Settings pane changed them.
QCoro::Task<> reloadSaveTo(QPointer<BatchModel> batch, EngineClient *client)
{
    // The batch may be gone by the time Settings asks for the reload; then the task ends at once
    // without touching the client.
    if (batch)
        co_await batch->loadSettings(client);
}

} // namespace

QString paneLabel(Pane pane)
{
    return QString::fromLatin1(paneTable.at(static_cast<size_t>(pane)).label);
}

std::optional<Pane> paneFromLabel(const QString &label)
{
    for (const PaneRow &row : paneTable) {
        if (label == QLatin1String(row.label))
            return row.pane;
    }
    return std::nullopt;
}

QString paneIcon(const QString &label)
{
    for (const PaneRow &row : paneTable) {
        if (label == QLatin1String(row.label))
            return QString::fromLatin1(row.icon);
    }
    return QStringLiteral("circle");
}

WindowNotices &WindowNotices::instance()
{
    // Made at the first call and shared from then on, so menu commands can post without holding a
    // pointer to the root view.
    static WindowNotices notices;
    return notices;
}

RootView::RootView(Models models, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_beep([] { QApplication::beep(); })
{
    // The window's own models, for the life of the window, in this order.
    m_models.myFilms = new MyFilmsModel(this);
    m_models.appSettings = new AppSettingsModel(this);
    m_models.feedback = new FeedbackModel(this);
    // Must exist before the ConverterView below, which receives this pointer in its constructor.
    m_nav = new ConverterNav(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_status = new StatusView(m_models.engine, m_stack);
    // The status view takes index 0 of the stack and the splitter, added last, index 1.
    // engineStateChanged switches by these numbers, so the two must be added in this order.
    m_stack->addWidget(m_status);

    auto *split = new QSplitter(Qt::Horizontal, m_stack);
    split->setChildrenCollapsible(false);
    m_sidebar = new QListWidget(split);
    m_sidebar->setMinimumWidth(150);
    m_sidebar->setMaximumWidth(220);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    const int iconSize = 18;
    m_sidebar->setIconSize(QSize(iconSize, iconSize));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSpacing(3);
    for (const PaneRow &row : paneTable) {
        auto *item = new QListWidgetItem(paneIconOf(row, m_sidebar->palette(), iconSize), QString::fromLatin1(row.label),
                                         m_sidebar);
        item->setData(Qt::UserRole, QString::fromLatin1(row.icon));
    }
    m_detail = new QStackedWidget(split);
    m_converter = new ConverterView(m_models, m_nav, m_detail);
    m_detail->addWidget(m_converter);
    // The slot follows the enum value, not the order of adding, because selectSection looks the
    // widget up by pane.
    m_panes[static_cast<size_t>(Pane::converter)] = m_converter;
    auto *films = new MyFilmsView(m_models, m_detail);
    m_detail->addWidget(films);
    m_panes[static_cast<size_t>(Pane::films)] = films;
    addSettingsHelpFeedback();
    split->addWidget(m_sidebar);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({170, 1070});
    m_stack->addWidget(split);

    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, &RootView::sidebarSelectionChanged);
    connect(&WindowNotices::instance(), &WindowNotices::showPane, this, &RootView::handleShowPane);
    connect(&WindowNotices::instance(), &WindowNotices::showStep, this, &RootView::handleShowStep);
    if (m_models.engine)
        connect(m_models.engine, &EngineController::stateChanged, this, &RootView::engineStateChanged);
    if (m_models.batch) {
        connect(m_models.batch, &BatchModel::tookOver, this, &RootView::showTakenOverBatch);
        if (m_models.film)
            connect(m_models.batch, &BatchModel::edgeFilmTaken, m_models.film, &FilmSettings::takeEdgeFilm);
    }
    if (m_models.photos) {
        // Starts from the library's real state, so that a library already holding photos is seen
        // to become empty at its first clearing.
        m_wasEmpty = m_models.photos->photos().isEmpty();
        connect(m_models.photos, &PhotosModel::photosChanged, this, &RootView::photosChanged);
        // The connection lives as long as the root view, which may be longer than the film
        // settings do; the guarded pointer turns a late signal into nothing.
        QPointer<FilmSettings> film(m_models.film);
        connect(m_models.photos, &PhotosModel::folderOpened, this, [film] {
            if (film)
                film->dismissStockMessage();
        });
    }
    selectSection();
    // Picks the first page from the state as it is now, since no signal tells of changes made
    // before the connection. m_shown is still false here, so the ready steps wait for showEvent.
    engineStateChanged();
}

RootView::~RootView() = default;

void RootView::addSettingsHelpFeedback()
{
    const QPointer<BatchModel> batch(m_models.batch);
    auto reloadBatch = [batch](EngineClient *client) { return reloadSaveTo(batch, client); };
    auto *settings = new SettingsView(m_models.appSettings, m_models.photos, m_models.engine, reloadBatch, m_detail);
    auto *help = new HelpView(m_models.engine, m_detail);
    auto *feedback = new FeedbackView(m_models.feedback, m_models.engine, m_detail);
    // Settings, help and feedback enter the stack together with their m_panes slots. The
    // constructor must call this before selectSection, which takes its widget from that array.
    for (auto [pane, view] : {std::pair<Pane, QWidget *>{Pane::settings, settings}, {Pane::help, help},
                              {Pane::feedback, feedback}}) {
        m_detail->addWidget(view);
        m_panes[static_cast<size_t>(pane)] = view;
    }
}

bool RootView::showsStatus() const
{
    return m_stack->currentWidget() == m_status;
}

QWidget *RootView::detail() const
{
    return m_detail->currentWidget();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first showing alone starts the ready steps; hiding the window and showing it again does
    // not repeat them.
    if (!m_shown) {
        m_shown = true;
        runEngineReady();
    }
}

void RootView::engineStateChanged()
{
    // Without an engine the window counts as not ready and stays on the status page.
    const bool ready = m_models.engine && m_models.engine->state().isReady();
    m_stack->setCurrentIndex(ready ? 1 : 0);
    // Runs when the content is first shown and again at every change of the state.
    if (m_shown)
        runEngineReady();
}

void RootView::runEngineReady()
{
    // Every change of the state ends the run before it: an older run must not carry on with its
    // steps once the engine it began with has gone or restarted.
    m_readyRun.cancel();
    // The next run gets a handle of its own, so the cancelling of the last run does not reach it.
    m_readyRun = CancelHandle();
    if (!m_models.engine || !m_models.engine->state().isReady())
        return;
    // The lambda captures nothing and takes its values as parameters, because these are copied
    // into the coroutine. Captures would belong to the lambda object, which is destroyed when
    // runEngineReady returns, while the coroutine may still be waiting.
    auto run = [](QPointer<RootView> self, Models models, CancelHandle cancel) -> QCoro::Task<> {
        const auto current = [&] {
            return self && !cancel.isCancelled() && models.engine->state().isReady();
        };
        EngineClient *client = models.engine->client();
        if (models.photos)
            models.photos->attach(client);
        if (models.film) {
            co_await models.film->load(client);
            // During a wait the window may close or the engine restart, so the run checks again
            // before it touches self or goes on to the next step.
            if (!current())
                co_return;
        }
        if (models.batch) {
            co_await models.batch->adopt(client);
            if (!current())
                co_return;
        }
        // Reached by runs that got through all their steps. If the engine goes away during the
        // film load and comes back, the first run ends uncounted and the second raises the count
        // by one.
        ++self->m_readyRuns;
        emit self->readyRunFinished();
    };
    const QPointer<RootView> self(this);
    run(self, m_models, m_readyRun);
}

void RootView::showTakenOverBatch()
{
    // The take-over is there for its progress to be seen: step 4 shows it. A pane the user chose stays.
    m_nav->setStep(ConverterNav::lastStep);
    // An empty section also has the Converter on display, so show is called there too and selects
    // its row again.
    if (!m_section || *m_section == Pane::converter)
        show(Pane::converter);
}

void RootView::photosChanged()
{
    const bool empty = m_models.photos->photos().isEmpty();
    const bool becameEmpty = empty && !m_wasEmpty;
    m_wasEmpty = empty;
    // Acts on the change from some photos to none. Going from 3 photos to 0 returns to the first
    // step, while 0 to 0 or 3 to 2 leaves the step and the preview alone.
    if (!becameEmpty)
        return;
    m_nav->setStep(0);
    if (m_models.preview)
        m_models.preview->clear();
}

void RootView::show(Pane pane)
{
    // Asking for Feedback while it is already shown takes the plain path below, so the picture and
    // module from the first entry are not replaced by ones of the feedback pane itself.
    if (pane == Pane::feedback && m_section != Pane::feedback) {
        const std::optional<Pane> from = m_section;
        // Taken before selectSection switches the pane; afterwards the picture would show the
        // feedback form. The old section is read first for the same reason.
        const std::optional<QByteArray> shot = FeedbackModel::grabShot();
        m_section = Pane::feedback;
        selectSection();
        // After this call returns, as the pane's first drawing shows the model's earlier values.
        const QPointer<FeedbackModel> feedback(m_models.feedback);
        // With no row selected the Converter was on display, so its label is the one handed over.
        const QString module = from ? paneLabel(*from) : paneLabel(Pane::converter);
        QTimer::singleShot(0, this, [feedback, module, shot] {
            if (!feedback)
                return;
            feedback->setModule(module);
            feedback->setShot(shot);
        });
        return;
    }
    m_section = pane;
    selectSection();
}

void RootView::handleShowPane(const QVariant &object)
{
    // Anything but a string is dropped without a sound, and so is a string that matches no label
    // exactly, such as "help" for "Help".
    if (object.typeId() != QMetaType::QString)
        return;
    if (const auto pane = paneFromLabel(object.toString()))
        show(*pane);
}

void RootView::handleShowStep(const QVariant &object)
{
    const int type = object.typeId();
    // The variant must hold an integer type. A string "2" or a double 2.0 could be converted, but
    // both are refused with a beep.
    const bool integer = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
        || type == QMetaType::ULongLong || type == QMetaType::Short || type == QMetaType::Long;
    const qint64 index = integer ? object.toLongLong() : -1;
    if (!integer || index < 0 || index > ConverterNav::lastStep) {
        m_beep();
        return;
    }
    const bool noPhotos = !m_models.photos || m_models.photos->photos().isEmpty();
    const bool working = m_models.batch && m_models.batch->isWorking();
    // Index 0 can be reached without photos. Steps 1 to 3 need photos or a batch at work, which
    // lets the user follow a running batch while the library is empty.
    if (index > 0 && noPhotos && !working) {
        m_beep();
        return;
    }
    show(Pane::converter);
    m_nav->setStep(static_cast<int>(index));
}

void RootView::selectSection()
{
    const Pane shown = m_section.value_or(Pane::converter);
    m_detail->setCurrentWidget(m_panes.at(static_cast<size_t>(shown)));
    // Changing the row makes the list emit itemSelectionChanged. The flag keeps that from being
    // taken for a click, which would call show and come back here.
    m_updatingSidebar = true;
    if (m_section)
        m_sidebar->setCurrentRow(static_cast<int>(*m_section));
    else
        m_sidebar->clearSelection();
    m_updatingSidebar = false;
}

void RootView::sidebarSelectionChanged()
{
    if (m_updatingSidebar)
        return;
    const QList<QListWidgetItem *> selected = m_sidebar->selectedItems();
    // A cleared selection is a state of its own: m_section becomes empty, and selectSection then
    // shows the Converter with no row highlighted.
    if (selected.isEmpty()) {
        m_section.reset();
        selectSection();
        return;
    }
    const auto pane = paneFromLabel(selected.first()->text());
    // Goes through show and not straight to selectSection, so that a click on Feedback also takes
    // the picture and the module label.
    if (pane)
        show(*pane);
}

} // namespace tondra
