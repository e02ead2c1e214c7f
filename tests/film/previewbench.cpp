// Driver for bench/preview.py: starts the stand-in engine of the build tree, opens one raw file in the
// preview model, then changes the warmth again and again and prints, for each change, the seconds from
// the start of the run to the new After picture.
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "platform/Paths.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

using namespace tondra;

namespace {

// Runs the event loop until the condition holds; false when the time is up first.
bool waitUntil(const std::function<bool()> &done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        // Tested after the condition, so a condition that holds by the last round still counts as
        // met.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The pointer leads into the model's list of settings and must not be kept across another load.
const Extra *setting(const FilmSettings &film, const QString &id)
{
    for (const Extra &extra : film.extras()) {
        if (extra.id == id)
            return &extra;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QGuiApplication is built, so this has to come first; the
    // run then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        err << "usage: previewbench <raw file> [changes]\n";
        return 2;
    }
    const QFileInfo raw(args[1]);
    // toInt gives 0 for text that is no number: the first preview is still made, but no change is
    // timed.
    const int changes = args.size() > 2 ? args[2].toInt() : 10;

    // Declared before the engine, so the folder is removed only after the engine object is gone.
    QTemporaryDir home(QStringLiteral("/tmp/pb-XXXXXX"));
    const QString root = home.path();
    EngineController engine(platform::Paths::below(root, root + "/d", root + "/s", platform::resourcesFolder(), root));
    engine.start();
    // Starting also ends when the start fails, hence the second test for ready.
    if (!waitUntil([&] { return !engine.state().isStarting(); }, 60000) || !engine.state().isReady()) {
        err << "engine not ready: " << engine.state().message() << '\n';
        return 1;
    }
    EngineClient *client = engine.client();

    FilmSettings film;
    bool loaded = false;
    // The coroutine reads its captures from the lambda object, so the lambda has a name and
    // outlives it.
    auto load = [&]() -> QCoro::Task<> {
        co_await film.load(client);
        loaded = true;
    };
    load();
    const Extra *warmth = nullptr;
    // The setting is looked up only once the load is done; a time-out skips the assignment.
    if (!waitUntil([&] { return loaded; }, 20000) || !(warmth = setting(film, QStringLiteral("warmth")))) {
        err << "no settings list\n";
        return 1;
    }

    PreviewModel preview;
    const Photo photo{QUuid::createUuid(), raw.absoluteFilePath(), raw.fileName(), raw.size(), 0, {}};
    preview.start(photo, {}, &film, client);
    if (!waitUntil([&] { return !preview.before().isNull() || preview.phase() == PreviewModel::Phase::failed; }, 150000)
        || preview.phase() != PreviewModel::Phase::shown) {
        err << "first preview failed: " << preview.message() << '\n';
        return 1;
    }

    int failures = 0;
    for (int i = 1; i <= changes; ++i) {
        // Gives 11, -12, 13, -14 and so on: no two changes share a value, so each one needs a new
        // picture.
        film.set(*warmth, QString::number(i % 2 ? 10 + i : -10 - i));
        // Taken after the new warmth is set; the wait below ends when the shown picture carries
        // this signature, not the previous one.
        const QString sig = PreviewModel::signature(photo, {}, &film);
        QElapsedTimer timer;
        timer.start();
        preview.start(photo, {}, &film, client);
        const bool arrived = waitUntil([&] {
            return preview.shownSignature() == sig || preview.phase() == PreviewModel::Phase::failed;
        }, 30000);
        if (!arrived || preview.phase() != PreviewModel::Phase::shown) {
            // A change that fails or comes too late prints no line; the run goes on and ends with
            // exit code 1.
            ++failures;
            continue;
        }
        out << "change " << timer.nsecsElapsed() / 1e9 << '\n';
        out.flush();
    }
    engine.shutdown();
    return failures == 0 ? 0 : 1;
}
