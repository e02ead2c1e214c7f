/*
 * Checks how launch arguments are read, and what happens to a folder given at launch when the
 * engine stays unready. The readers take a plain string list, so they can be tested without
 * launching the program; a missing value is an empty optional, which the tables write as "-". The
 * last test builds a real engine controller over a temporary home, never starts it, and lets the
 * launch step use up its checks.
 */
#include "host/EngineController.h"
#include "selfcheck/SelfTest.h"
#include "library/PhotosModel.h"
#include "support/Await.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

class TestLaunchOptions : public QObject
{
    Q_OBJECT

private slots:
    void readsTheArgumentAfterTheFlag_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("folder"); // "-" for none
        QTest::newRow("absent") << QStringList{"app"} << "-";
        QTest::newRow("given") << QStringList{"app", "--open-folder", "/photos/roll 1"} << "/photos/roll 1";
        QTest::newRow("last") << QStringList{"app", "--open-folder"} << "-";
        QTest::newRow("first one wins") << QStringList{"app", "--open-folder", "/a", "--open-folder", "/b"} << "/a";
        // The search covers index 0 too, so a list without a leading program path is read the same
        // way.
        QTest::newRow("flag as the program path") << QStringList{"--open-folder", "/a"} << "/a";
        QTest::newRow("other case is no flag") << QStringList{"app", "--Open-Folder", "/a"} << "-";
    }

    void readsTheArgumentAfterTheFlag()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, folder);
        const std::optional<QString> expected = folder == "-" ? std::nullopt : std::optional<QString>(folder);
        QCOMPARE(SelfTest::openFolder(arguments), expected);
        QStringList selfTest = arguments;
        // The same rows serve both flags, since both readers take the argument right after theirs.
        // Replacement is case-sensitive, so the odd-case row needs the second call; without it
        // that row would only test an unrelated option.
        selfTest.replaceInStrings("--open-folder", "--selftest-photos");
        selfTest.replaceInStrings("--Open-Folder", "--Selftest-Photos");
        QCOMPARE(SelfTest::folder(selfTest), expected);
    }

    void readsThePictureTwoAfterTheSelfCheckFlag_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("png"); // "-" for none
        QTest::newRow("folder only") << QStringList{"app", "--selftest-photos", "/roll"} << "-";
        QTest::newRow("folder and picture") << QStringList{"app", "--selftest-photos", "/roll", "/tmp/a.png"} << "/tmp/a.png";
        QTest::newRow("another option in its place") << QStringList{"app", "--selftest-photos", "/roll", "--open-folder"}
                                                     << "--open-folder";
        // The picture is counted from the first flag: that one is at index 1, so index 3 is taken,
        // which holds the second flag. The text is returned as it stands, even when it looks like
        // an option.
        QTest::newRow("first flag counts") << QStringList{"app", "--selftest-photos", "/a", "--selftest-photos", "/b"}
                                           << "--selftest-photos";
        QTest::newRow("no flag") << QStringList{"app", "/roll", "/tmp/a.png"} << "-";
    }

    void readsThePictureTwoAfterTheSelfCheckFlag()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, png);
        const std::optional<QString> expected = png == "-" ? std::nullopt : std::optional<QString>(png);
        QCOMPARE(SelfTest::png(arguments), expected);
    }

    // An engine that never becomes ready: after the last check the folder is opened all the same,
    // and the photo library reports why it could not be read.
    void opensAfterTheLastCheckReadyOrNot()
    {
        QTemporaryDir home;
        const platform::Paths paths = platform::Paths::below(home.path(), home.path() + "/data", home.path() + "/state",
                                                             QString(), home.path());
        EngineController engine(paths);
        PhotosModel photos;
        QElapsedTimer clock;
        clock.start();
        test::await(SelfTest::openAtLaunch(&engine, &photos, home.filePath("roll"), 5, 40));
        // Five checks 40 ms apart make 200 ms, and 20 ms are allowed for timer inaccuracy, so at
        // least 180 ms must pass. There is no upper bound, as a busy machine may take longer.
        QVERIFY(clock.elapsed() >= 5 * 40 - 20);
        QCOMPARE(photos.client(), engine.client());
        QCOMPARE(photos.warnings().size(), 1);
        QVERIFY2(photos.warnings().first().startsWith("roll: "), qPrintable(photos.warnings().first()));
    }
};

QTEST_MAIN(TestLaunchOptions)
#include "tst_launchoptions.moc"
