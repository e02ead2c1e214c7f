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

// A folder of links to the raw fixtures named, or to every one.
void linkFixtures(const QString &folder, QStringList raws = {})
{
    QDir().mkpath(folder);
    if (raws.isEmpty())
        raws = QDir(rawFolder()).entryList({"*.dng", "*.crw", "*.kdc"}, QDir::Files);
    for (const QString &name : raws)
        QFile::link(rawFolder() + u'/' + name, folder + u'/' + name);
}

// The position of the first line at or after `from` that starts with `prefix`; -1 when none does.
qsizetype lineStartingWith(const QStringList &lines, const QString &prefix, qsizetype from)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(prefix))
            return i;
    }
    return -1;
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
        for (qint64 pid : readPids()) {
            if (!run.enginePids.contains(pid))
                run.enginePids << pid;
        }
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

// The run's own engine processes that still run. Only the ids the run wrote count: other copies of
// the engine on this machine are none of the test's business.
QList<qint64> stillRunning(const QList<qint64> &pids)
{
    const QString engine = platform::Paths::system().engine;
    QList<qint64> running;
    for (qint64 pid : pids) {
        const std::optional<QString> command = platform::commandLine(pid_t(pid));
        if (command && command->contains(engine) && command->contains(QStringLiteral("childwrap.py")))
            running << pid;
    }
    return running;
}

// The run's temporary folder is one of the test's own, so that what it leaves there is the run's alone.
QProcessEnvironment offscreen(const QString &temporary)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.remove(QStringLiteral("TONDRA_STANDIN_MODE"));
    environment.remove(QStringLiteral("TONDRA_DUMP"));
    return environment;
}

// A folder under the test's scratch folder, made.
QString madeFolder(const QTemporaryDir &scratch, const QString &name)
{
    const QString folder = scratch.filePath(name);
    QDir().mkpath(folder);
    return folder;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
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
        const QString temporary = madeFolder(scratch, QStringLiteral("tmp"));
        const QString dump = madeFolder(scratch, QStringLiteral("dump"));
        QProcessEnvironment environment = offscreen(temporary);
        environment.insert(QStringLiteral("TONDRA_DUMP"), dump);
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), photos, png}, environment, 600000);
        const QString output = run.lines.join(u'\n');
        QCOMPARE(run.exit, QProcess::NormalExit);
        QVERIFY2(run.status == 0, qPrintable(output + u'\n' + QString::fromUtf8(run.errors)));
        QVERIFY2(run.errors.isEmpty(), run.errors.constData()); // Qt's own messages go to the log
        QVERIFY(!run.lines.isEmpty());
        QCOMPARE(run.lines.last(), QStringLiteral("ALL OK"));
        QVERIFY2(!output.contains(QStringLiteral("FAIL")), qPrintable(output));
        QVERIFY2(run.lines.contains(QStringLiteral("png: ") + png), qPrintable(output));
        QVERIFY(run.lines.contains(QStringLiteral("ok   folder listed by the engine (7 raws)")));
        QVERIFY(run.lines.contains(QStringLiteral("ok   a batch converts (6 of 6)")));
        const QImage picture(png);
        QCOMPARE(picture.size(), QSize(1100, 640));
        // The preview's two pictures, kept as asked.
        for (const char *name : {"preview-after.png", "preview-before.png"})
            QVERIFY2(!QImage(dump + u'/' + QLatin1String(name)).isNull(), name);
        QCOMPARE(run.enginePids.size(), 2);
        QCOMPARE(stillRunning(run.enginePids), QList<qint64>());
        QVERIFY(!QFile::exists(pidFile()));
        // The run's temporary folders are gone.
        QCOMPARE(entriesOf(temporary), QStringList());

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
    }

    // A folder without raw photos: the checks that need a photo are left out, two fail, and the verdict
    // and the status say so; no picture is drawn.
    void aFolderWithoutRawsFailsTwoChecks()
    {
        QTemporaryDir scratch;
        const QString empty = scratch.filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        const QString png = scratch.filePath(QStringLiteral("converter.png"));
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), empty, png},
                                  offscreen(madeFolder(scratch, QStringLiteral("tmp"))), 120000);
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
        QCOMPARE(run.enginePids.size(), 2);
        QCOMPARE(stillRunning(run.enginePids), QList<qint64>());
    }

    // An engine that lacks a setting or cannot convert: the run goes on to its end, the checks that
    // depend on what is missing fail in their place (a failed batch with its message under it), and
    // the engine is stopped as after any run.
    void aRunOverALackingEngineFailsWhereItLacks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("inOrder"); // the beginnings of lines, in this order
        QTest::addColumn<QString>("verdict");
        QTest::newRow("no warmth setting") << "settings-no-warmth"
                                           << QStringList{"FAIL warmth and film settings exist"} << "1 FAILED";
        QTest::newRow("no film stock") << "settings-no-film"
                                       << QStringList{"FAIL film stock choices (0)",
                                                      "FAIL warmth and film settings exist",
                                                      "FAIL a film stock to copy exists"}
                                       << "4 FAILED";
        QTest::newRow("every photo fails")
            << "job-fail"
            << QStringList{"   message: None of the photos could be converted. “kodak-dc",
                           "FAIL a batch converts (0 of 1)", "FAIL the engine says where it saved"}
            << "6 FAILED";
    }

    void aRunOverALackingEngineFailsWhereItLacks()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, inOrder);
        QFETCH(QString, verdict);
        QTemporaryDir scratch;
        const QString photos = scratch.filePath(QStringLiteral("roll"));
        linkFixtures(photos, {QStringLiteral("kodak-dc50.kdc"), QStringLiteral("kodak-dc120.kdc")});
        const QString temporary = madeFolder(scratch, QStringLiteral("tmp"));
        QProcessEnvironment environment = offscreen(temporary);
        environment.insert(QStringLiteral("TONDRA_STANDIN_MODE"), mode);
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), photos}, environment, 600000);
        const QString output = run.lines.join(u'\n');
        QCOMPARE(run.exit, QProcess::NormalExit);
        QCOMPARE(run.status, 1);
        QVERIFY(!run.lines.isEmpty());
        QCOMPARE(run.lines.last(), verdict);
        qsizetype at = 0;
        for (const QString &prefix : inOrder) {
            at = lineStartingWith(run.lines, prefix, at);
            if (at < 0)
                qWarning().noquote() << output;
            QVERIFY2(at >= 0, qPrintable(prefix));
        }
        QVERIFY2(run.errors.isEmpty(), run.errors.constData());
        QCOMPARE(run.enginePids.size(), 2);
        QCOMPARE(stillRunning(run.enginePids), QList<qint64>());
        QCOMPARE(entriesOf(temporary), QStringList());
    }

    // "--help" prints the launch options and ends at once: no display needed, nothing of the user's
    // is read or made.
    void helpPrintsTheOptionsAndEnds_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("long") << "--help";
        QTest::newRow("short") << "-h";
    }

    void helpPrintsTheOptionsAndEnds()
    {
        QFETCH(QString, flag);
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TONDRA_APP_BINARY), {flag});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString printed = QString::fromUtf8(process.readAllStandardOutput());
        for (const char *option : {"--open-folder FOLDER", "--selftest-photos FOLDER [PICTURE]", "-h, --help"})
            QVERIFY2(printed.contains(QLatin1String(option)), qPrintable(printed));
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(entriesOf(home.path()), QStringList());
    }

    // An engine that answers its health check too late: one line, status 1, and the engine that did
    // start is stopped as at any quit (its pid file and socket are gone with it).
    void anEngineThatIsNeverReadyIsStopped()
    {
        QTemporaryDir photos;
        QProcessEnvironment environment = offscreen(madeFolder(photos, QStringLiteral("tmp")));
        environment.insert(QStringLiteral("TONDRA_STANDIN_MODE"), QStringLiteral("slow-health"));
        const Run run = selfCheck({QStringLiteral("--selftest-photos"), photos.path()}, environment, 120000);
        QCOMPARE(run.exit, QProcess::NormalExit);
        QCOMPARE(run.lines, QStringList{QStringLiteral("FAIL engine not ready")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.enginePids.size(), 2);
        QCOMPARE(stillRunning(run.enginePids), QList<qint64>());
        QVERIFY(!QFile::exists(pidFile()));
    }
};

QTEST_MAIN(TestSelfCheckRun)
#include "tst_selfcheckrun.moc"
