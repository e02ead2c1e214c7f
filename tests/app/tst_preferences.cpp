/*
 * Checks how preferences move from one application's settings to another's under the same
 * organization. Each test fills the two stores, triggers the copy either directly through
 * migrateDefaults or by constructing a TondraApp, and then reads its own store back. A marker key
 * in that store records that the copy has run, and later runs depend on it. The stores outlive a
 * single test, so they are emptied before each one.
 */
#include "app/TondraApp.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

using namespace tondra;

// The one-time copy of the older sibling's preferences.
class TestPreferences : public QObject
{
    Q_OBJECT

    static QSettings classic() { return QSettings(QCoreApplication::organizationName(), "Tondra Classic"); }

private slots:
    // Qt Test calls this before each test function, so no marker or key from one test can decide
    // the outcome of the next.
    void init()
    {
        // The names come first because a default-constructed QSettings takes its location from
        // them, and classic() reads the organization name as well.
        QCoreApplication::setOrganizationName("Tondra");
        QCoreApplication::setApplicationName("Tondra Converter");
        QSettings ownSettings;
        ownSettings.clear();
        QSettings classicSettings = classic();
        classicSettings.clear();
    }

    void copiesOnlyMissingKeysAndOnlyOnce()
    {
        {
            // The inner scope destroys both objects before the copy runs, and a QSettings writes
            // its pending changes when it is destroyed.
            QSettings old = classic();
            old.setValue("recentFolders", QStringList{"/photos/a", "/photos/b"});
            old.setValue("settings.quality", 92);
            old.setValue("preview.wipe", 0.25);
            QSettings mine;
            // The one key present on both sides: 80 here against 92 there, so the result shows
            // which side wins.
            mine.setValue("settings.quality", 80);
        }
        TondraApp::migrateDefaults();
        {
            QSettings mine;
            QCOMPARE(mine.value("recentFolders").toStringList(), (QStringList{"/photos/a", "/photos/b"}));
            QCOMPARE(mine.value("settings.quality").toInt(), 80); // already there: kept
            QCOMPARE(mine.value("preview.wipe").toDouble(), 0.25);
            QCOMPARE(mine.value("migratedFromClassic").toBool(), true);
        }
        // The older preferences change, and a key goes missing here: nothing is copied again.
        {
            QSettings old = classic();
            old.setValue("settings.texture", 12);
            QSettings mine;
            // The other store still holds 0.25 for this key, so a second copy would bring it back.
            mine.remove("preview.wipe");
        }
        TondraApp::migrateDefaults();
        QSettings mine;
        QVERIFY(!mine.contains("settings.texture"));
        QVERIFY(!mine.contains("preview.wipe"));
    }

    void noOlderPreferencesStillSetsTheMarker()
    {
        TondraApp::migrateDefaults();
        QSettings mine;
        QCOMPARE(mine.value("migratedFromClassic").toBool(), true);
        // Both stores start empty, so the marker must be the only key written.
        QCOMPARE(mine.allKeys(), QStringList{"migratedFromClassic"});
    }

    void thumbCheckSkipsTheCopyUntilAnOrdinaryStart()
    {
        {
            QSettings old = classic();
            old.setValue("recentFolders", QStringList{"/photos/a"});
        }
        {
            // The constructor itself decides about the copy, so no test step here calls
            // migrateDefaults. The block ends this application object before the next one is made.
            TondraApp app({"tondra-converter", "--thumb-check", "/photos/a/one.arw"});
            QCOMPARE(app.thumbCheckPath(), std::optional<QString>("/photos/a/one.arw"));
        }
        {
            // The flag without a path starts normally, still without the copy.
            TondraApp app({"tondra-converter", "--thumb-check"});
            QVERIFY(!app.thumbCheckPath());
        }
        QVERIFY(!QSettings().contains("migratedFromClassic"));
        QVERIFY(!QSettings().contains("recentFolders"));
        // Without the flag the same constructor does copy, which also shows that the two starts
        // before it left the marker unset.
        TondraApp app({"tondra-converter"});
        QVERIFY(!app.thumbCheckPath());
        QCOMPARE(QSettings().value("recentFolders").toStringList(), QStringList{"/photos/a"});
        QCOMPARE(QSettings().value("migratedFromClassic").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
