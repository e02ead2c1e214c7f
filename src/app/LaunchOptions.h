#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tondra {

class EngineController;
class PhotosModel;

// The launch options that act once the engine is ready. The self-check itself ("--selftest-photos")
// arrives with the self-check work; only the reading of its folder is here.
struct SelfTest {
    // The argument after the first "--open-folder"; none without the flag or when it comes last.
    static std::optional<QString> openFolder(const QStringList &arguments = currentArguments());
    // The argument after the first "--selftest-photos", read the same way.
    static std::optional<QString> folder(const QStringList &arguments = currentArguments());

    // Checks the engine's state up to `tries` times, `interval` apart, until it is ready; then,
    // ready or not, gives the photos model the engine's client and opens the folder in it.
    static QCoro::Task<> openAtLaunch(EngineController *engine, PhotosModel *photos, QString folder,
                                      int tries = 200, int intervalMs = 200);

    static QStringList currentArguments();
    static std::optional<QString> argumentAfter(const QStringList &arguments, const QString &flag);
};

} // namespace tondra
