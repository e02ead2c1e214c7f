/*
 * Owns the models, the window and the quit delegate, and sets the order in which they come and go.
 * The constructor prepares the settings, buildScene makes the models and then the window, and the
 * window's first showing triggers contentShown, which starts the engine and acts on the launch
 * options. A later launch can send its display and folder as JSON; takeLaunchRequest accepts it
 * only for the same display, then brings the window forward and opens the folder.
 */
#include "app/TondraApp.h"

#include "app/AppDelegate.h"
#include "host/EngineController.h"
#include "selfcheck/SelfTest.h"
#include "app/MainWindow.h"
#include "app/StartupMark.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "library/PhotosModel.h"
#include "platform/InstanceChannel.h"
#include "platform/PrivateSettings.h"
#include "window/ConverterNav.h"
#include "window/RootView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

namespace tondra {

TondraApp::TondraApp(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
{
    m_delegate = new AppDelegate(this);
    const QString thumbCheck = QStringLiteral("--thumb-check");
    if (!m_arguments.contains(thumbCheck)) {
        platform::makeSettingsPrivate();
        migrateDefaults();
        return;
    }
    // A flag with no path after it starts the application normally, without the copy.
    m_thumbCheck = SelfTest::argumentAfter(m_arguments, thumbCheck);
}

TondraApp::~TondraApp()
{
    // The window and its views go before the models they read.
    m_window.reset();
    // buildScene gives the models no parent, so they are deleted by hand, the engine last.
    delete m_models.batch;
    delete m_models.preview;
    delete m_models.film;
    delete m_models.photos;
    delete m_models.engine;
}

void TondraApp::migrateDefaults()
{
    QSettings own(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // The mark is kept among the settings themselves, so the copy runs once and a key removed
    // later does not come back at the next start.
    if (own.value(QLatin1String(migratedKey)).toBool())
        return;
    const QSettings classic(QCoreApplication::organizationName(), QLatin1String(classicApplication));
    const QStringList keys = classic.allKeys();
    for (const QString &key : keys) {
        // A value already present wins: with A=1 here and A=2, B=3 in the classic settings, the
        // result is A=1, B=3.
        if (!own.contains(key))
            own.setValue(key, classic.value(key));
    }
    own.setValue(QLatin1String(migratedKey), true);
}

namespace {

// Both ends of a request use these names, and they may be different processes, so a changed name
// breaks requests between them.
const QString openFolderKey = QStringLiteral("open-folder");
const QString displayKey = QStringLiteral("display");

// Both names: a session may offer X11 and Wayland at once. ":0" and ":0.0" are one X display.
QString displayName()
{
    QString x11 = qEnvironmentVariable("DISPLAY");
    // Only a dot and digits at the very end are dropped. With "wayland-0" and ":1.0" the name is
    // "wayland-0|:1"; without Wayland it is "|:1".
    x11.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    return qEnvironmentVariable("WAYLAND_DISPLAY") + u'|' + x11;
}

} // namespace

bool TondraApp::handsOverLaunches() const
{
    // A flag counts only with a value after it: "--thumb-check" in last place leaves m_thumbCheck
    // empty and does not stop the handover.
    return !m_thumbCheck && !SelfTest::folder(m_arguments);
}

QByteArray TondraApp::launchRequest(const QStringList &arguments)
{
    QJsonObject request{{displayKey, displayName()}};
    if (const auto folder = SelfTest::openFolder(arguments))
        request.insert(openFolderKey, QFileInfo(*folder).absoluteFilePath());
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void TondraApp::listenForLaunches(platform::InstanceClaim claim)
{
    auto *channel = new platform::InstanceChannel(claim, this);
    channel->setHandler([this](const QByteArray &request) { return takeLaunchRequest(request); });
}

bool TondraApp::takeLaunchRequest(const QByteArray &request)
{
    // Bytes that are not valid JSON give an empty object. Its missing display reads as an empty
    // string, which never equals displayName(), as that contains at least the bar, so the request
    // is refused.
    const QJsonObject fields = QJsonDocument::fromJson(request).object();
    if (!m_window || fields.value(displayKey).toString() != displayName())
        return false;
    m_window->show();
    // Clears the minimized flag alone, so a maximized window stays maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
    const QString folder = fields.value(openFolderKey).toString();
    if (!folder.isEmpty()) {
        // The folder's photos are shown where they land, whatever step or pane the window was on.
        RootView *root = m_window->rootView();
        root->show(Pane::converter);
        root->converterNav()->setStep(0);
        // The task is not awaited, so true may be returned before the folder has opened.
        SelfTest::openAtLaunch(m_models.engine, m_models.photos, folder);
    }
    return true;
}

void TondraApp::buildScene()
{
    // A second call would replace the model pointers and leave the first set without an owner.
    if (m_window)
        return;
    m_models.engine = new EngineController();
    m_models.photos = new PhotosModel();
    m_models.film = new FilmSettings();
    m_models.preview = new PreviewModel();
    m_models.batch = new BatchModel();
    AppDelegate *delegate = m_delegate;
    // The window copies the model pointers, so the models have to exist before it is made.
    m_window = std::make_unique<MainWindow>(m_models, [delegate] { delegate->requestQuit(); });
    connect(m_window.get(), &MainWindow::contentShown, this, &TondraApp::contentShown);
    StartupMark::watch(m_window->rootView());
    // Stops the engine once, whichever way the application ends.
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate, &AppDelegate::willTerminate);
}

void TondraApp::contentShown()
{
    m_delegate->setEngine(m_models.engine);
    m_delegate->setBatch(m_models.batch);
    // Started only from its starting state, so an engine that has already moved on is left alone.
    if (m_models.engine->state().isStarting())
        m_models.engine->start();
    // Can follow start() directly, since openAtLaunch itself waits for the engine to be ready.
    if (const auto folder = SelfTest::openFolder(m_arguments))
        SelfTest::openAtLaunch(m_models.engine, m_models.photos, *folder);
    if (const auto folder = SelfTest::folder(m_arguments))
        SelfTest::run(m_models, *folder, SelfTest::png(m_arguments), SelfTest::exitApplication);
}

} // namespace tondra
