// The settings model against the stand-in engine's API server, launched from the build tree.
#include "film/FilmSettings.h"

#include "host/EngineClient.h"
#include "host/UnixHTTP.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// One health request. A UnixHTTPError counts as not healthy, so the caller can simply ask again;
// other exceptions pass through.
bool healthy(const QString &socket)
{
    try {
        const UnixHTTP http{socket, 2};
        // Named locals live until await returns, so they outlast the whole request.
        const QByteArray method = "GET";
        const QByteArray target = "/health";
        return await(http.request(method, target)).status == 200;
    } catch (const UnixHTTPError &) {
        return false;
    }
}

} // namespace

class TestFilmEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QSettings() finds its store by these names; set later, the clear below would reach
        // another store.
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
        QSettings().clear();
    }

    void loadsTheStandInList()
    {
        const QDir engineDir(QStringLiteral(TONDRA_ENGINE_DIR));
        // Reports the folder searched when the engine has not been built there.
        QVERIFY2(engineDir.exists(QStringLiteral("python/bin/python3")), qPrintable(engineDir.path()));
        // Short, so that the socket path stays within the transport's limit.
        QTemporaryDir data(QDir::tempPath() + QStringLiteral("/tf-XXXXXX"));
        QVERIFY(data.isValid());
        const QString socket = data.filePath(QStringLiteral("engine.sock"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // keys() returns a list of its own, so removing from the environment inside the loop is
        // fine.
        for (const QString &name : env.keys()) {
            // Drops variables inherited from the shell that could steer the engine or Python. This
            // has to happen before the inserts below, since several of those names start with the
            // same prefixes.
            if (name.startsWith(u"FILM_") || name.startsWith(u"PYTHON") || name.startsWith(u"TONDRA_"))
                env.remove(name);
        }
        env.insert(QStringLiteral("FILM_DATA_DIR"), data.path());
        env.insert(QStringLiteral("FILM_KORDAN_DIR"), engineDir.filePath(QStringLiteral("kordan")));
        env.insert(QStringLiteral("KORDAN_CALIBRATION"), engineDir.filePath(QStringLiteral("kordan/calibration.json")));
        env.insert(QStringLiteral("FILM_LOCAL"), QStringLiteral("1"));
        env.insert(QStringLiteral("FILM_ENGINES"), QStringLiteral("kordan"));
        env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));

        QProcess api;
        api.setProcessEnvironment(env);
        api.setWorkingDirectory(engineDir.filePath(QStringLiteral("app")));
        // Puts error output into the same channel, so that readAll below can show it when the
        // server does not come up.
        api.setProcessChannelMode(QProcess::MergedChannels);
        api.start(engineDir.filePath(QStringLiteral("python/bin/python3")),
                  {QStringLiteral("-B"), engineDir.filePath(QStringLiteral("childwrap.py")), QStringLiteral("uvicorn"),
                   QStringLiteral("filmapi.app:app"), QStringLiteral("--uds"), socket, QStringLiteral("--log-level"),
                   QStringLiteral("warning")});
        QVERIFY(api.waitForStarted());
        // A failed QVERIFY returns from the function, so stopping is left to this guard. It is
        // declared after the process and the folder and therefore runs first: the server is asked
        // to end, killed after five seconds if need be, and only then is its data folder removed.
        auto stop = qScopeGuard([&] {
            api.terminate();
            if (!api.waitForFinished(5000))
                api.kill();
        });

        QDeadlineTimer deadline(30000);
        while (!healthy(socket)) {
            // A server that has already exited fails the test at once, with its output, instead of
            // using up the 30 seconds.
            QVERIFY2(!deadline.hasExpired() && api.state() == QProcess::Running, api.readAll().constData());
            // Waits with the event loop running, which QProcess needs to notice an exit.
            QTest::qWait(100);
        }

        EngineClient client([socket] { return socket; });
        FilmSettings model;
        await(model.load(&client));

        QVERIFY(model.extras().size() >= 10);
        // One finished load counts as one revision.
        QCOMPARE(model.revision(), 1);
        // Both pointers lead into the model's list and hold because it is not loaded again.
        const Extra *film = nullptr;
        const Extra *warmth = nullptr;
        for (const Extra &extra : model.extras()) {
            if (extra.id == u"film" && !film)
                film = &extra;
            if (extra.id == u"warmth" && !warmth)
                warmth = &extra;
        }
        QVERIFY(film && film->choice());
        QVERIFY(film->choice()->choices.size() >= 5);
        // The list has to start with the entry whose value is empty.
        QCOMPARE(film->choice()->choices.first().value, QString());
        QVERIFY(warmth && warmth->range());
        // Each of these groups needs at least one setting from the engine's list.
        for (SettingsGroup group : {SettingsGroup::colour, SettingsGroup::detail, SettingsGroup::info,
                                    SettingsGroup::output})
            QVERIFY2(!model.extras(group).isEmpty(), qPrintable(settingsGroupName(group)));
        QVERIFY(!model.stockDefaults().isEmpty());
        QVERIFY(model.extrasNow().contains(QStringLiteral("save_as")));
    }
};

// Gives an event loop for the process and the requests without needing a display.
QTEST_GUILESS_MAIN(TestFilmEngine)
#include "tst_filmengine.moc"
