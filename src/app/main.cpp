#include "app/MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char *argv[])
{
    if (!graphicalSessionAvailable()) {
        std::fputs("Tondra Converter needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).\n", stderr);
        return noGraphicalSession;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tondra"));
    QApplication::setApplicationName(QStringLiteral("Tondra Converter"));

    tondra::MainWindow window;
    window.show();
    return QApplication::exec();
}
