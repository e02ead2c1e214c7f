#include "app/AboutBox.h"
#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "library/ThumbCheck.h"
#include "panes/HelpScheme.h"
#include "platform/FileSystem.h"
#include "platform/InstanceChannel.h"
#include "platform/Paths.h"
#include "selfcheck/QtMessages.h"
#include "selfcheck/SelfTest.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Told apart by scripts/run, which has then nothing to add to the one line printed here.
constexpr int noGraphicalSession = 3;

// Qt aborts with a long trace when no platform can be opened; say it in one line instead.
bool graphicalSessionAvailable()
{
    auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Before the engine host exists, so written here: the user's alone, as the host's own lines.
void noteInAppLog(const QString &logs, const QString &line)
{
    if (tondra::platform::makeFolders(logs, 0700) != 0)
        return;
    QFile file(logs + QStringLiteral("/app.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write((QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
    QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    QCoreApplication::setApplicationVersion(tondra::AboutBox::version());
    // Ties the windows to the desktop entry of that name, for its icon and the launcher's badge.
    QGuiApplication::setDesktopFileName(QStringLiteral("tondra-converter"));

    if (tondra::SelfTest::wantsHelp(arguments)) {
        std::fputs(tondra::SelfTest::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!graphicalSessionAvailable() && !arguments.contains(QStringLiteral("--thumb-check"))) {
        std::fputs("Tondra Converter needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).\n", stderr);
        return noGraphicalSession;
    }
    // Made before the application object, and gone before it: the window must not outlive it.
    // The self-check keeps standard error clean: Qt's own warnings go to the log.
    if (tondra::SelfTest::folder(arguments))
        tondra::logQtMessagesTo(tondra::platform::Paths::system().logs + QStringLiteral("/app.log"));
    std::optional<tondra::TondraApp> tondraApp(std::in_place, arguments);
    if (tondraApp->thumbCheckPath())
        return tondra::runThumbCheck(*tondraApp->thumbCheckPath());

    // A copy already runs for this user: it is raised and opens what this launch was asked to open. Settled
    // before the application object, so that a launch that hands over draws nothing.
    tondra::platform::InstanceClaim claim;
    if (tondraApp->handsOverLaunches()) {
        const tondra::platform::Paths paths = tondra::platform::Paths::system();
        claim = tondra::platform::claimInstanceOf(paths.data, tondra::TondraApp::launchRequest(arguments));
        if (claim.outcome == tondra::platform::InstanceClaim::Outcome::handedOver)
            return 0;
        if (claim.outcome == tondra::platform::InstanceClaim::Outcome::neither)
            noteInAppLog(paths.logs, QStringLiteral("no hand-over between launches: ") + claim.problem
                             + QStringLiteral(" (this launch opens its own window)"));
    }

    // The help pages' scheme must be known before the application object exists.
    tondra::HelpScheme::registerScheme();
    QApplication app(argc, argv);
    // Outside a desktop that names its icon theme, the sidebar's symbols come from GNOME's theme.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(tondra::applicationIcon());
    tondraApp->delegate()->finishLaunching();
    tondraApp->buildScene();
    tondraApp->listenForLaunches(claim);
    tondraApp->window()->show();
    tondraApp->window()->activateWindow();
    const int status = QApplication::exec();
    tondraApp.reset();
    return status;
}
