// A folder of real raw files converted end to end through the stand-in engine: the photo library,
// the film settings and the batch model, as the Convert step drives them.
#include "BatchFakes.h"
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "library/PhotosModel.h"
#include "support/Await.h"
#include "support/BuildTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

class TestBatchEngine : public QObject
{
    Q_OBJECT

private slots:
    void folderOfRawsToJpeg()
    {
        if (!hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        const QString raws = rawFolder();
        QVERIFY2(QFileInfo(raws + "/kodak-dc50.kdc").isFile(), qPrintable(raws));

        QTemporaryDir dir;
        const QString root = dir.path();
        const platform::Paths paths = builtTreePaths(root);
        EngineController engine(paths);
        engine.start();
        QVERIFY(QTest::qWaitFor([&] { return engine.state().isReady(); }, 60'000));
        EngineClient *client = engine.client();

        // What the root view does once the engine is ready.
        PhotosModel photos;
        FilmSettings film;
        photos.attach(client);
        await(photos.loadLimits());
        await(film.load(client));
        QVERIFY(!film.extrasNow().isEmpty());

        const QUrl folder = QUrl::fromLocalFile(raws);
        await(photos.openFolder(folder));
        QCOMPARE(photos.label(), QStringLiteral("raw"));
        // Two small photos of the folder; one turned, with a date for the set.
        for (const Photo &p : photos.photos()) {
            if (p.name != u"kodak-dc50.kdc" && p.name != u"kodak-dc120-jpeg.kdc")
                photos.remove(p.id);
        }
        QCOMPARE(photos.photos().size(), 2);
        photos.rotate(photos.photos().first().id);
        photos.setBatchTaken(QStringLiteral("2001-02-03"));

        BatchModel batch;
        auto badge = std::make_shared<RecordingBadge>();
        auto reveal = std::make_shared<RecordingReveal>();
        auto panel = std::make_shared<ScriptedPanels>();
        batch.setDockBadge(badge);
        batch.setFolderReveal(reveal);
        batch.setFolderPanel(panel);

        // The Save-to folder chosen in the panel and stored in the engine.
        const QString saveTo = root + "/Converted";
        panel->pick(saveTo);
        batch.chooseSaveTo(client);
        QTRY_COMPARE_WITH_TIMEOUT(batch.saveTo(), saveTo, 30000);
        await(batch.loadSettings(client));
        QCOMPARE(batch.saveTo(), saveTo);
        QVERIFY(batch.openWhenDone());

        batch.start(photos, film, client);
        QCOMPARE(batch.phase(), BatchPhase::sending);
        QVERIFY(QTest::qWaitFor([&] { return batch.phase() != BatchPhase::sending; }, 60'000));
        QCOMPARE(batch.message(), QString());

        // A second batch while the first still runs is refused by the engine.
        if (batch.isWorking()) {
            BatchModel other;
            other.setDockBadge(std::make_shared<RecordingBadge>());
            other.start(photos, film, client);
            QVERIFY(QTest::qWaitFor([&] { return !other.isWorking(); }, 30'000));
            QCOMPARE(other.phase(), BatchPhase::failed);
            QCOMPARE(other.message(),
                     QStringLiteral("Another batch is still running. Wait for it to finish (or cancel it under Your "
                                    "recent batches), then try again."));
        } else {
            qWarning("the batch ended before a second one could be started");
        }

        QVERIFY(QTest::qWaitFor([&] { return !batch.isWorking(); }, 120'000));
        QCOMPARE(batch.phase(), BatchPhase::done);
        QVERIFY2(batch.message().isEmpty(), qPrintable(batch.message()));
        QCOMPARE(batch.ok(), 2);
        QCOMPARE(batch.failed(), 0);
        QVERIFY(batch.saved());
        const BatchSaved saved = *batch.saved();
        QCOMPARE(saved.error, QString());
        QCOMPARE(saved.count, 2);
        QCOMPARE(saved.format, QStringLiteral("jpg"));
        QVERIFY2(saved.path.startsWith(saveTo + '/'), qPrintable(saved.path));
        const QStringList pictures = QDir(saved.path).entryList({"*.jpg"}, QDir::Files);
        QCOMPARE(pictures.size(), 2);
        QCOMPARE(QDir(saved.path).entryList(QDir::Files).size(), 2);
        QVERIFY(batch.sameBatch(photos.photos()));

        // Shown in the file manager once; the badge is gone; the list of recent batches holds the job.
        QTRY_COMPARE_WITH_TIMEOUT(reveal->folders, QStringList{saved.path}, 30000);
        QCOMPARE(badge->last(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!batch.recent().isEmpty(), 30000);
        QCOMPARE(batch.recent().first().id, batch.jobId().value_or(QString()));

        engine.shutdown();
    }
};

QTEST_GUILESS_MAIN(TestBatchEngine)
#include "tst_batchengine.moc"
