// The self-check as the command line runs it: the application's own executable, offscreen, over the
// build tree's engine, on a folder made from the raw fixtures at test time.
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "platform/ProcessTable.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tondra;

namespace {

QString rawFolder()
{
    return qEnvironmentVariable("TONDRA_FIXTURES") + QStringLiteral("/raw");
}

// A folder of links to every raw fixture.
void linkFixtures(const QString &folder)
{
    QDir().mkpath(folder);
    const QStringList raws = QDir(rawFolder()).entryList({"*.dng", "*.crw", "*.kdc"}, QDir::Files);
    for (const QString &name : raws)
        QFile::link(rawFolder() + u'/' + name, folder + u'/' + name);
}

struct Run {
    QStringList lines;
    QByteArray errors;
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QList<qint64> enginePids; // read from the pid file while the run went on
};

QString pidFile()
{
    return platform::Paths::system().data + QStringLiteral("/.engine.pids");
}

QList<qint64> readPids()
{
    QFile file(pidFile());
    QList<qint64> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &piece : file.readAll().simplified().split(' ')) {
        if (piece.toLongLong() > 1)
            pids << piece.toLongLong();
    }
    return pids;
}

Run selfCheck(const QStringList &arguments, const QProcessEnvironment &environment, int limitMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TONDRA_APP_BINARY), arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    QDeadlineTimer deadline(limitMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (run.enginePids.isEmpty())
            run.enginePids = readPids();
        process.waitForFinished(100);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit = process.exitStatus();
    run.status = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = process.readAllStandardError();
    return run;
}

// Every process of the build tree's engine still running.
QStringList engineProcesses()
{
    const QString engine = platform::Paths::system().engine;
    QStringList found;
    const QStringList ids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &id : ids) {
        bool number = false;
        const pid_t pid = id.toInt(&number);
        if (!number)
            continue;
        const std::optional<QString> command = platform::commandLine(pid);
        if (command && command->contains(engine) && command->contains(QStringLiteral("childwrap.py")))
            found << *command;
    }
    return found;
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("TONDRA_STANDIN_MODE"));
    return environment;
}

// The build tree's engine, started in this process over the test's own home.
struct Engine {
    std::unique_ptr<EngineController> controller = std::make_unique<EngineController>();

    bool start()
    {
        controller->start();
        QDeadlineTimer deadline(60000);
        while (!controller->state().isReady() && !controller->state().isFailed() && !deadline.hasExpired())
            QTest::qWait(50);
        return controller->state().isReady();
    }
    EngineClient *client() { return controller->client(); }
    ~Engine() { controller->shutdown(); }
};

QJsonObject getObject(EngineClient *client, const QString &path)
{
    return test::await(client->get(path)).toObject();
}

// What the user had before the run, as the engine and the preferences keep it.
struct Profile {
    QString saveTo;
    QString filmId;
    QString batchId;
    QVariant values;
    QVariant texture;
    QVariant quality;
};

} // namespace

class TestSelfCheckRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
        QVERIFY2(QFileInfo::exists(QStringLiteral(TONDRA_APP_BINARY)), TONDRA_APP_BINARY);
    }

    void init()
    {
        // A fresh profile for every run.
        QDir(platform::Paths::system().data).removeRecursively();
        QSettings().clear();
    }

    // A user with a Save-to folder of their own, an own film, remembered film settings and a finished
    // batch: the run passes every check, draws the converter, stops the engine, and leaves all of it.
    void passesEveryCheckAndLeavesTheUsersDataAsItWas()
    {
        QTemporaryDir scratch;
        const QString photos = scratch.filePath(QStringLiteral("roll 1"));
        linkFixtures(photos);
        const QString userFolder = scratch.filePath(QStringLiteral("my pictures"));
        QDir().mkpath(userFolder);

        Profile before;
        {
            Engine engine;
            QVERIFY(engine.start());
            EngineClient *client = engine.client();
            const QJsonObject settings{{"save_to", userFolder}, {"open_when_done", false}};
            test::await(client->json("PUT", "/api/local/settings", settings, 10));
            before.saveTo = getObject(client, "/api/local/settings").value("save_to").toString();
            QCOMPARE(before.saveTo, userFolder);

            FilmSettings film;
            test::await(film.load(client));
            QString stockLabel;
            QString stockValue;
            for (const Extra &extra : film.extras()) {
                if (extra.id != u"film")
                    continue;
                for (const Choice &choice : film.choices(extra)) {
                    if (!choice.value.isEmpty() && stockLabel.isEmpty()) {
                        stockLabel = choice.label;
                        stockValue = choice.value;
                    }
                }
            }
            QVERIFY(!stockLabel.isEmpty());
            const QJsonObject mine{{"name", "Winter roll"}, {"base", stockLabel},
                                   {"look", QJsonObject{{"warmth", 8}}}, {"defaults", QJsonObject{{"sharpen", "light"}}}};
            const QJsonValue created = test::await(client->json("POST", "/api/myfilms", mine, 10));
            before.filmId = created.toObject().value("id").toVariant().toString();
            QVERIFY(!before.filmId.isEmpty());

            BatchModel batch;
            test::await(batch.loadSettings(client));
            const QString raw = rawFolder() + QStringLiteral("/kodak-dc50.kdc");
            const Photo photo{QUuid::createUuid(), raw, QStringLiteral("kodak-dc50.kdc"), QFileInfo(raw).size(), 0, {}};
            JobRequest body;
            body.engine = film.engine();
            body.extras = film.extrasNow();
            body.label = QStringLiteral("summer");
            batch.start({photo}, QString(), body, client);
            QTRY_VERIFY_WITH_TIMEOUT(batch.phase() == BatchPhase::done || batch.phase() == BatchPhase::failed, 120000);
            QCOMPARE(batch.phase(), BatchPhase::done);
            before.batchId = batch.jobId().value_or(QString());

            QSettings preferences;
            preferences.setValue("settings." + film.engine(),
                                 QVariantMap{{"film", stockValue}, {"warmth", "7"}, {"save_as", "tiff"}});
            preferences.setValue("settings.texture", 12);
            preferences.setValue("settings.quality", 90);
            preferences.sync();
            before.values = preferences.value("settings." + film.engine());
            before.texture = preferences.value("settings.texture");
            before.quality = preferences.value("settings.quality");
        }

        const QString png = scratch.filePath(QStringLiteral("converter.png"));
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), photos, png}, offscreen(), 600000);
        const QString output = run.lines.join(u'\n');
        QCOMPARE(run.exit, QProcess::NormalExit);
        QVERIFY2(run.status == 0, qPrintable(output + u'\n' + QString::fromUtf8(run.errors)));
        QVERIFY(!run.lines.isEmpty());
        QCOMPARE(run.lines.last(), QStringLiteral("ALL OK"));
        QVERIFY2(!output.contains(QStringLiteral("FAIL")), qPrintable(output));
        QVERIFY2(run.lines.contains(QStringLiteral("png: ") + png), qPrintable(output));
        QVERIFY(run.lines.contains(QStringLiteral("ok   folder listed by the engine (7 raws)")));
        QVERIFY(run.lines.contains(QStringLiteral("ok   a batch converts (6 of 6)")));
        const QImage picture(png);
        QCOMPARE(picture.size(), QSize(1100, 640));
        QVERIFY(engineProcesses().isEmpty());
        QVERIFY(!QFile::exists(pidFile()));

        Engine engine;
        QVERIFY(engine.start());
        EngineClient *client = engine.client();
        const QJsonObject settings = getObject(client, "/api/local/settings");
        QCOMPARE(settings.value("save_to").toString(), before.saveTo);
        QCOMPARE(settings.value("open_when_done"), QJsonValue(false));
        const QJsonArray films = getObject(client, "/api/myfilms").value("films").toArray();
        QCOMPARE(films.size(), 1);
        QCOMPARE(films.first().toObject().value("id").toVariant().toString(), before.filmId);
        QCOMPARE(films.first().toObject().value("name").toString(), QStringLiteral("Winter roll"));
        const QJsonArray jobs = getObject(client, "/api/jobs").value("jobs").toArray();
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().toObject().value("id").toString(), before.batchId);
        QSettings preferences;
        preferences.sync();
        const QString engineId = QStringLiteral("settings.kordan");
        QCOMPARE(preferences.value(engineId), before.values);
        QCOMPARE(preferences.value("settings.texture"), before.texture);
        QCOMPARE(preferences.value("settings.quality"), before.quality);
        // The run's temporary folders are gone.
        QDirIterator leftovers(QDir::tempPath(), {"tondra-phase4-*", "film+ test *"}, QDir::Dirs);
        QVERIFY(!leftovers.hasNext());
    }

    // A folder without raw photos: the checks that need a photo are left out, two fail, and the verdict
    // and the status say so; no picture is drawn.
    void aFolderWithoutRawsFailsTwoChecks()
    {
        QTemporaryDir scratch;
        const QString empty = scratch.filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        const QString png = scratch.filePath(QStringLiteral("converter.png"));
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), empty, png}, offscreen(), 120000);
        QCOMPARE(run.exit, QProcess::NormalExit);
        const QStringList expected{
            "ok   limits from the engine (500 files)",
            "ok   raw extensions from the engine",
            "FAIL folder listed by the engine (0 raws)",
            "ok   folder name is the label",
            "ok   recent folders remembers it",
            "ok   a thumbnail for every raw (0/0)",
            "ok   a non-raw drop keeps the batch",
            "ok   a missing folder clears the batch and warns",
            "FAIL a folder with '+' and a space opens (no raw to copy)",
            "ok   clear empties everything",
            "2 FAILED",
        };
        QCOMPARE(run.lines, expected);
        QCOMPARE(run.status, 1);
        QVERIFY(!QFile::exists(png));
        QVERIFY(engineProcesses().isEmpty());
    }

    // An engine that answers its health check too late: one line, status 1, and the engine that did
    // start is stopped as at any quit (its pid file and socket are gone with it).
    void anEngineThatIsNeverReadyIsStopped()
    {
        QProcessEnvironment environment = offscreen();
        environment.insert(QStringLiteral("TONDRA_STANDIN_MODE"), QStringLiteral("slow-health"));
        QTemporaryDir photos;
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), photos.path()}, environment, 120000);
        QCOMPARE(run.exit, QProcess::NormalExit);
        QCOMPARE(run.lines, QStringList{QStringLiteral("FAIL engine not ready")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.enginePids.size(), 2);
        for (qint64 pid : run.enginePids)
            QVERIFY2(!platform::commandLine(pid_t(pid)).has_value(), qPrintable(QString::number(pid)));
        QVERIFY(engineProcesses().isEmpty());
        QVERIFY(!QFile::exists(pidFile()));
    }
};

QTEST_MAIN(TestSelfCheckRun)
#include "tst_selfcheckrun.moc"
