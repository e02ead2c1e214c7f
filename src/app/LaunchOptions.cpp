/*
 * Reads options from the argument list and opens a folder once the engine has had time to start.
 * The option readers share argumentAfter, which tells a missing value from an empty one.
 * openAtLaunch is a coroutine, so the event loop keeps running while it waits.
 */
#include "app/LaunchOptions.h"

#include "host/EngineController.h"
#include "core/Cancellation.h"
#include "library/PhotosModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace tondra {

QStringList SelfTest::currentArguments()
{
    return QCoreApplication::arguments();
}

std::optional<QString> SelfTest::argumentAfter(const QStringList &arguments, const QString &flag)
{
    const qsizetype at = arguments.indexOf(flag);
    // A flag in last place has no value: with two arguments and the flag at index 1, at + 1 is 2,
    // which equals the size.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}

std::optional<QString> SelfTest::openFolder(const QStringList &arguments)
{
    return argumentAfter(arguments, QStringLiteral("--open-folder"));
}

std::optional<QString> SelfTest::folder(const QStringList &arguments)
{
    return argumentAfter(arguments, QStringLiteral("--selftest-photos"));
}

QCoro::Task<> SelfTest::openAtLaunch(EngineController *engine, PhotosModel *photos, QString folder, int tries,
                                     int intervalMs)
{
    // Either object may be deleted while the coroutine is suspended; these pointers then turn
    // null, where plain ones would dangle.
    const QPointer<EngineController> engineAlive(engine);
    const QPointer<PhotosModel> photosAlive(photos);
    for (int i = 0; i < tries; ++i) {
        if (!engineAlive || engineAlive->state().isReady())
            break;
        const std::chrono::milliseconds interval(intervalMs);
        co_await sleepFor(interval);
    }
    if (!engineAlive || !photosAlive)
        co_return;
    photosAlive->attach(engineAlive->client());
    const QUrl url = QUrl::fromLocalFile(folder);
    co_await photosAlive->openFolder(url);
}

} // namespace tondra
