// What the self-check keeps of the user's data to put back: only what it actually read.
#include "selfcheck/UserData.h"

#include "host/EngineClient.h"
#include "support/Await.h"
#include "support/FakeEngine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QTest>

using namespace tondra;
using tondra::test::FakeEngine;
using tondra::test::FakeReply;

// Checks both ways of putting user data back: folder settings held by the engine, and film
// settings held in QSettings. The folder test runs once per table row, reads from a scripted
// FakeEngine through an EngineClient, hands on what was read and judges by the PUT requests the
// engine recorded. The film test takes a snapshot, changes the store, puts the snapshot back and
// checks through a second QSettings.
class TestUserData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A QSettings built without arguments finds its store by these two names, so they are set
        // here, which Qt Test runs before the other test functions.
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    // A read that failed, or gave a key of the wrong type, puts nothing back for that key; a
    // settings object without keys sends nothing at all.
    void putsBackOnlyWhatWasRead_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("putBack"); // "" when nothing is sent
        // The expected text has open_when_done first because Qt's JSON objects write their keys
        // sorted, whatever order the reply had.
        QTest::newRow("both read") << 200 << QByteArray(R"({"save_to": "/home/u/Out", "open_when_done": false})")
                                   << QByteArray(R"({"open_when_done":false,"save_to":"/home/u/Out"})");
        QTest::newRow("refused") << 500 << QByteArray(R"({"detail": "no"})") << QByteArray();
        QTest::newRow("not an object") << 200 << QByteArray("[]") << QByteArray();
        QTest::newRow("folder of the wrong type") << 200 << QByteArray(R"({"save_to": 7, "open_when_done": true})")
                                                  << QByteArray(R"({"open_when_done":true})");
        // An empty string still counts as read and is sent back; the absent key is not made up.
        QTest::newRow("an empty folder was read") << 200 << QByteArray(R"({"save_to": ""})")
                                                  << QByteArray(R"({"save_to":""})");
    }

    void putsBackOnlyWhatWasRead()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, putBack);
        FakeEngine engine;
        engine.acceptSignIn();
        engine.on("GET", "/api/local/settings", FakeReply::json(status, reply));
        engine.on("PUT", "/api/local/settings", FakeReply::json(200, "{}"));
        EngineClient client([&] { return engine.socketPath(); });

        const FolderSettingsRead read = tondra::test::await(FolderSettingsRead::read(&client));
        tondra::test::await(putFolderSettings(&client, read.body()));
        // The engine records a request before answering it, so a PUT answered during the await is
        // already in this list.
        const auto puts = engine.requestsTo("PUT", "/api/local/settings");
        if (putBack.isEmpty()) {
            QVERIFY(puts.isEmpty());
            return;
        }
        QCOMPARE(puts.size(), 1);
        // Parsing and rewriting in compact form keeps the client's spacing out of the comparison;
        // a missing body becomes empty text and fails.
        QCOMPARE(QJsonDocument::fromJson(puts.first().body.value_or(QByteArray())).toJson(QJsonDocument::Compact),
                 putBack);
    }

    // The remembered film settings come back exactly: changed keys restored, added keys removed,
    // other preferences untouched.
    void remembersTheFilmSettingsExactly()
    {
        QSettings settings;
        settings.clear();
        settings.setValue("settings.kordan", QVariantMap{{"film", "portra"}, {"warmth", "7"}});
        settings.setValue("settings.texture", 12);
        settings.setValue("recentFolders", QStringList{"/photos/a", "/photos/b"});
        const RememberedFilm remembered = RememberedFilm::read();

        // One key removed, one changed and one added; the recent folders change too, to show that
        // putBack leaves their newer value.
        settings.remove("settings.kordan");
        settings.setValue("settings.texture", 0);
        settings.setValue("settings.quality", 85);
        settings.setValue("recentFolders", QStringList{"/photos/c"});
        remembered.putBack();

        QSettings after;
        QCOMPARE(after.value("settings.kordan").toMap(), (QVariantMap{{"film", "portra"}, {"warmth", "7"}}));
        QCOMPARE(after.value("settings.texture").toInt(), 12);
        QVERIFY(!after.contains("settings.quality"));
        QCOMPARE(after.value("recentFolders").toStringList(), QStringList{"/photos/c"});
    }
};

QTEST_MAIN(TestUserData)
#include "tst_userdata.moc"
