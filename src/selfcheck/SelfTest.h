#pragma once

#include "core/Models.h"
#include "library/Photo.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tondra {

class CheckPrinter;
class EngineController;
class PhotosModel;

// The launch options that act once the engine is ready: "--open-folder" opens a folder in the photo
// library; "--selftest-photos" runs the built-in self-check, which drives the application's own
// models through the whole workflow against the running engine, prints one line per check and ends
// the process with its verdict. Holds no state: the options are read afresh at every use.
struct SelfTest {
    // Ends the process with an exit status, through the application's termination steps (the
    // engine is stopped as at any quit) and without asking anything.
    using Ending = std::function<void(int status)>;

    // "--help" or "-h" among the arguments: the launch options are printed and nothing starts.
    static bool wantsHelp(const QStringList &arguments);
    static QString helpText();
    // The argument after the first "--open-folder"; none without the flag or when it comes last.
    static std::optional<QString> openFolder(const QStringList &arguments = currentArguments());
    // The argument after the first "--selftest-photos", read the same way.
    static std::optional<QString> folder(const QStringList &arguments = currentArguments());
    // The second argument after the first "--selftest-photos": where the converter's picture goes.
    static std::optional<QString> png(const QStringList &arguments = currentArguments());

    // Checks the engine's state up to `tries` times, `intervalMs` apart; true once it is ready.
    static QCoro::Task<bool> waitForEngine(EngineController *engine, int tries = 200, int intervalMs = 200);

    // Waits for the engine; then, ready or not, gives the photos model the engine's client and opens
    // the folder in it.
    static QCoro::Task<> openAtLaunch(EngineController *engine, PhotosModel *photos, QString folder,
                                      int tries = 200, int intervalMs = 200);

    // The self-check over the application's five models. Never comes back to its caller in a real
    // run: it ends with `end` and the status (1 without a ready engine or with a failed check).
    static QCoro::Task<> run(Models models, QString folder, std::optional<QString> png, Ending end);

    // The phases, each printing its lines through `check`.
    static QCoro::Task<> phase3(Models models, Photo first, CheckPrinter *check);
    static QCoro::Task<> phase4(Models models, CheckPrinter *check);
    static QCoro::Task<> phase5(Models models, CheckPrinter *check);

    // The converter frame drawn at 1100 × 640 into a PNG file, and the line "png: " and the path.
    static void converterPicture(Models models, const QString &path, CheckPrinter *check);

    // QCoreApplication::exit: the event loop ends and the termination steps run, nothing is asked.
    static void exitApplication(int status);

    static QStringList currentArguments();
    static std::optional<QString> argumentAfter(const QStringList &arguments, const QString &flag, int offset = 1);

private:
    // What the opening checks leave behind: the number of photos right after the folder was opened
    // and the first one's path.
    struct Opened {
        qsizetype count = 0;
        std::optional<QString> firstPath;
    };
    static QCoro::Task<Opened> openingChecks(Models models, QString folder, CheckPrinter *check);
    static QCoro::Task<> photoChecks(Models models, Photo first, CheckPrinter *check);
    static QCoro::Task<> phases(Models models, Photo first, qsizetype count, CheckPrinter *check);
    static QCoro::Task<> closingChecks(Models models, QString folder, std::optional<QString> firstPath,
                                       CheckPrinter *check);
};

} // namespace tondra
