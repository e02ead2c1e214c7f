/*
 * Reads the launch options from the argument list and carries out the two that need a running
 * engine. Both of those wait by polling, then work on the application's own models. The self-check
 * runs its groups of checks one after another, collects their results in a single printer, and
 * hands the resulting status to the ending it was given.
 */
#include "selfcheck/SelfTest.h"

#include "core/Cancellation.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "selfcheck/CheckPrinter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace tondra {

QStringList SelfTest::currentArguments()
{
    return QCoreApplication::arguments();
}

// The offset counts from the flag. With the program, "--selftest-photos" and one folder there are
// three arguments and the flag is at 1: offset 1 gives the folder, while offset 2 reaches index 3
// and gives nothing.
std::optional<QString> SelfTest::argumentAfter(const QStringList &arguments, const QString &flag, int offset)
{
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0 || at + offset >= arguments.size())
        return std::nullopt;
    return arguments.at(at + offset);
}

bool SelfTest::wantsHelp(const QStringList &arguments)
{
    // The first argument is the program itself.
    const QStringList options = arguments.mid(1);
    return options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h"));
}

QString SelfTest::helpText()
{
    return QStringLiteral(
        "Usage: tondra-converter [option]\n"
        "Turns raw camera photos of film negatives into finished positive pictures.\n"
        "\n"
        "Options:\n"
        "  --open-folder FOLDER                  open a folder of raw photos once the engine is ready\n"
        "  --selftest-photos FOLDER [PICTURE]    run the built-in self-check on a folder of raw photos\n"
        "                                        (two or more); PICTURE is where the converter's frame\n"
        "                                        is drawn as a PNG; prints one line per check, then\n"
        "                                        ALL OK (status 0) or the number of failed checks (status 1)\n"
        "  --thumb-check FILE                    print the sizes of a raw file's images and thumbnail\n"
        "  -h, --help                            print these options and end\n");
}

std::optional<QString> SelfTest::openFolder(const QStringList &arguments)
{
    return argumentAfter(arguments, QStringLiteral("--open-folder"));
}

std::optional<QString> SelfTest::folder(const QStringList &arguments)
{
    return argumentAfter(arguments, QStringLiteral("--selftest-photos"));
}

std::optional<QString> SelfTest::png(const QStringList &arguments)
{
    return argumentAfter(arguments, QStringLiteral("--selftest-photos"), 2);
}

void SelfTest::exitApplication(int status)
{
    QCoreApplication::exit(status);
}

QCoro::Task<bool> SelfTest::waitForEngine(EngineController *engine, int tries, int intervalMs)
{
    // The engine can be destroyed during a sleep, so each round looks at it through this guarded
    // pointer. The defaults allow 200 sleeps of 200 ms, about 40 seconds.
    const QPointer<EngineController> alive(engine);
    for (int i = 0; i < tries; ++i) {
        if (!alive || alive->state().isReady())
            break;
        const std::chrono::milliseconds interval(intervalMs);
        co_await sleepFor(interval);
    }
    // Asked once more, because the engine may have become ready during the last sleep.
    co_return alive && alive->state().isReady();
}

QCoro::Task<> SelfTest::openAtLaunch(EngineController *engine, PhotosModel *photos, QString folder, int tries,
                                     int intervalMs)
{
    const QPointer<EngineController> engineAlive(engine);
    const QPointer<PhotosModel> photosAlive(photos);
    co_await waitForEngine(engine, tries, intervalMs);
    // Either object may have gone during the wait, so both are tested again before use.
    if (!engineAlive || !photosAlive)
        co_return;
    photosAlive->attach(engineAlive->client());
    const QUrl url = QUrl::fromLocalFile(folder);
    co_await photosAlive->openFolder(url);
}

QCoro::Task<> SelfTest::run(Models models, QString folder, std::optional<QString> png, Ending end)
{
    // Lives in this coroutine's frame. The checks borrow a pointer to it, which stays valid
    // because each of them is awaited or called directly before the function ends.
    CheckPrinter printer;
    CheckPrinter *check = &printer;
    const bool ready = co_await waitForEngine(models.engine);
    if (!ready) {
        // The engine processes may be running all the same: the ending stops them as at any quit.
        check->fail(QStringLiteral("engine not ready"));
        end(CheckPrinter::exitStatus(check->failures()));
        co_return;
    }
    const Opened opened = co_await openingChecks(models, folder, check);
    // Read after the opening checks, since those are what load the folder.
    const QList<Photo> photos = models.photos->photos();
    if (!photos.isEmpty()) {
        const Photo first = photos.first();
        co_await photoChecks(models, first, check);
        if (png && opened.count > 0)
            converterPicture(models, *png, check);
        co_await phases(models, first, opened.count, check);
    }
    // Runs even when no photo was found, so an empty folder still gets its closing checks and a
    // verdict.
    co_await closingChecks(models, folder, opened.firstPath, check);
    end(check->verdict());
}

} // namespace tondra
