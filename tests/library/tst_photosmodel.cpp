/*
 * Tests the list of photos to convert, which is filled in two ways: a folder is listed by the
 * engine, while loose files are examined on disk without it. Folder tests script the routes of a
 * fake engine, open a folder through a real client and compare what the model kept, warned about
 * and remembered. Limits and the start folder are loaded when the client is attached, so the
 * fixture waits for that load before a test begins. Recent folders live in the user's settings,
 * outside any model, and are therefore removed before each test.
 */
#include "library/PhotosModel.h"

#include "host/EngineClient.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/ScriptedPanels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace tondra;
using namespace tondra::test;

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;

// Names the store from which the model reads its recent folders, so tests can prepare or empty it.
// QSettings cannot be copied; returning it works because the object is built directly in the
// caller.
QSettings userDefaults()
{
    return QSettings(QStringLiteral("Tondra"), QStringLiteral("Tondra Converter"));
}

QByteArray listing(const QJsonArray &files, const QJsonValue &name = QJsonValue::Undefined)
{
    QJsonObject reply{{"files", files}};
    // An undefined name leaves the key out of the reply altogether, while any other value, even
    // one that is not text, is written as given. Tests use both to see when the model falls back
    // to the folder's own name.
    if (!name.isUndefined())
        reply.insert("name", name);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// The path is made from the name, so two entries with the same name are duplicates to the model.
// The size is a double because JSON numbers are, which also allows values such as 60 GiB.
QJsonObject entry(const QString &name, double size = 1000)
{
    return {{"path", "/photos/" + name}, {"name", name}, {"size", size}};
}

QStringList namesOf(const QList<Photo> &photos)
{
    QStringList names;
    for (const Photo &photo : photos)
        names.append(photo.name);
    return names;
}

QString requestedPath(const FakeRequest &request)
{
    // Full decoding turns percent codes back into characters, so a folder with a space in its name
    // compares as plain text.
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue("path", QUrl::FullyDecoded);
}

// A fake engine, a real client, and a model attached to it whose first limits load has ended.
struct Attached {
    // The order of these members matters: they are destroyed in reverse, so the model goes before
    // the client it uses, and the client before the engine it talks to.
    FakeEngine engine;
    // The socket path is asked for through a callback that holds this object's address, so an
    // Attached must stay where it was built.
    EngineClient client{[this] { return engine.socketPath(); }};
    PhotosModel model;

    // The limits are raw JSON text put into the reply unchanged, so a test can also pass something
    // that is not an object, such as [1].
    explicit Attached(const QByteArray &limits = "{}")
    {
        // Sign-in and both routes are scripted before the model is attached, because attaching
        // starts the load that asks for them.
        engine.acceptSignIn();
        engine.on("GET", "/api/engines", FakeReply::json(200, R"({"limits":)" + limits + "}"));
        engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"photos_dir":"/home/me/Pictures"})"));
        model.attach(&client);
        // "photos_dir" is the last thing a load reads.
        if (!QTest::qWaitFor([this] { return model.photosDir() == "/home/me/Pictures"; }))
            qFatal("the limits never loaded");
    }

    // Returns only when the open has ended, so a test can check the result on its next line.
    void openFolder(const QString &path) { await(model.openFolder(QUrl::fromLocalFile(path))); }
};

} // namespace

class TestPhotosModel : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole class, and files stay in it from test to test. That does no harm
    // as long as tests open the URLs they get from make() and not the folder's contents.
    QTemporaryDir m_dir;

    // Files made in the temporary folder; a name ending in "/" makes a folder.
    QList<QUrl> make(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            const QString path = m_dir.filePath(name);
            if (name.endsWith('/')) {
                QDir().mkpath(path);
            } else if (!name.startsWith("missing")) {
                // A name that starts with "missing" gets no file but still gets a URL below, which
                // gives tests a path that does not exist.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    qFatal("cannot write a test file");
                // The file is as many bytes long as its name has characters, so sizes can be
                // predicted: "a.arw" holds 5 bytes.
                file.write(QByteArray(name.size(), 'x'));
            }
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

private slots:
    void init()
    {
        // Runs before each test and each data row. The list is kept in the user's settings, so
        // folders opened by one test would otherwise turn up in the next.
        userDefaults().remove("recentFolders");
        QVERIFY(m_dir.isValid());
    }

    void limitsOnTheListedFiles_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QJsonArray>("files");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("warnings");

        // An empty limits object leaves the model's defaults in force: 500 files and 100 GiB.
        // Names are padded to four digits, from IMG_0001 to IMG_0650, and the first 500 are
        // expected to stay.
        QJsonArray many;
        QStringList first500;
        for (int i = 1; i <= 650; ++i) {
            const QString name = QString("IMG_%1.ARW").arg(i, 4, 10, QChar('0'));
            many.append(entry(name));
            if (i <= 500)
                first500.append(name);
        }
        QTest::newRow("650 files, 500 kept") << QByteArray("{}") << many << first500
                                             << QStringList{"Only the first 500 photos are used per batch."};
        // Files are taken in order while they fit: 60 GiB is taken, 50 would make 110 and is left
        // out, 30 makes 90 and is taken. The warning counts in powers of ten, so 100 GiB reads as
        // 107.37 GB.
        QTest::newRow("60, 50, 30 GiB against 100 GiB: a smaller later file still fits")
            << QByteArray("{}")
            << QJsonArray{entry("a.arw", 60.0 * GiB), entry("b.arw", 50.0 * GiB), entry("c.arw", 30.0 * GiB)}
            << QStringList{"a.arw", "c.arw"}
            << QStringList{QString::fromUtf8("Over the 107.37 GB batch limit, left out (1): b.arw — convert them as a second batch")};
        // A limit of zero is a real limit, not "no limit": only the two empty files fit. Seven are
        // left out, and the warning names five before the ellipsis.
        QTest::newRow("seven left out: five named")
            << QByteArray(R"({"max_job_mb": 0})")
            << QJsonArray{entry("0.arw", 0), entry("1.arw"), entry("2.arw"), entry("3.arw"), entry("4.arw"),
                          entry("5.arw"), entry("6.arw"), entry("7.arw"), entry("z.arw", 0)}
            << QStringList{"0.arw", "z.arw"}
            << QStringList{QString::fromUtf8(
                   "Over the 0 bytes batch limit, left out (7): 1.arw, 2.arw, 3.arw, 4.arw, 5.arw, … — convert them as a second batch")};
        // The count is applied first and leaves a and b; then a, with 2000000 bytes, exceeds
        // 1048576 and goes. The place it frees is not given back to c, so one photo remains.
        QTest::newRow("count before bytes, warnings in that order")
            << QByteArray(R"({"max_files": 2, "max_job_mb": 1})")
            << QJsonArray{entry("a.arw", 2e6), entry("b.arw", 1000), entry("c.arw", 1000)} << QStringList{"b.arw"}
            << QStringList{"Only the first 2 photos are used per batch.",
                           QString::fromUtf8("Over the 1 MB batch limit, left out (1): a.arw — convert them as a second batch")};
        // Entries are compared by path, so the different name does not save the second one. It
        // goes without a warning.
        QTest::newRow("same path twice: the first stays")
            << QByteArray("{}")
            << QJsonArray{entry("a.arw", 1), QJsonObject{{"path", "/photos/a.arw"}, {"name", "again.arw"}}, entry("b.arw")}
            << QStringList{"a.arw", "b.arw"} << QStringList{};
        // An entry needs both a path and a name, and a path that is not text does not count. One
        // bad entry does not spoil the rest of the list.
        QTest::newRow("unusable entries skipped")
            << QByteArray("{}")
            << QJsonArray{QJsonObject{{"name", "no-path.arw"}}, QJsonObject{{"path", "/photos/no-name.arw"}},
                          QJsonObject{{"path", 7}, {"name", "path-not-text.arw"}}, "not an object", entry("ok.arw")}
            << QStringList{"ok.arw"} << QStringList{};
    }
    void limitsOnTheListedFiles()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QJsonArray, files);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, warnings);

        Attached fixture(limits);
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing(files, "Roll 7")));
        // Set beforehand so that the empty value checked below proves that opening a folder drops
        // the date of the previous batch.
        fixture.model.setBatchTaken("2024-05-01");
        fixture.openFolder("/photos");

        const PhotosModel &model = fixture.model;
        QCOMPARE(namesOf(model.photos()), kept);
        QCOMPARE(model.warnings(), warnings);
        QCOMPARE(model.label(), QString("Roll 7"));
        // Each row keeps at least one photo, so there is a first one to be selected.
        QCOMPARE(model.selected(), model.photos().first().id);
        QCOMPARE(model.batchTaken(), QString());
        QVERIFY(!model.busy());
    }

    void listedSizesAndNames()
    {
        Attached fixture;
        // Sizes are made usable rather than refused: 1234.9 is cut to 1234; a negative, textual or
        // missing size becomes 0; 1e300 is held at 2^53.
        const QJsonArray files{
            QJsonObject{{"path", "/p/a.arw"}, {"name", "a.arw"}, {"size", 1234.9}},
            QJsonObject{{"path", "/p/b.arw"}, {"name", "b.arw"}, {"size", -5}},
            QJsonObject{{"path", "/p/c.arw"}, {"name", "c.arw"}, {"size", "12"}},
            QJsonObject{{"path", "/p/d.arw"}, {"name", "d.arw"}},
            QJsonObject{{"path", "/p/e.arw"}, {"name", "e.arw"}, {"size", 1e300}},
        };
        // Room for the clamped one: 2^34 MiB are 2^54 bytes.
        fixture.engine.on("GET", "/api/engines", FakeReply::json(200, R"({"limits":{"max_job_mb":17179869184}})"));
        // The larger limit has to be in place before the folder is opened: under the default 100
        // GiB the file of 2^53 bytes would be left out.
        await(fixture.model.loadLimits());
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing(files, 42)));
        fixture.openFolder("/home/me/Roll 12/");

        QList<qint64> sizes;
        for (const Photo &photo : fixture.model.photos()) {
            sizes.append(photo.size);
            QCOMPARE(photo.rotation, 0);
            QCOMPARE(photo.taken, QString());
        }
        QCOMPARE(sizes, (QList<qint64>{1234, 0, 0, 0, qint64(1) << 53}));
        QCOMPARE(fixture.model.photos().first().path, QString("/p/a.arw"));
        // A name that is not text gives the folder's own; the query carries the cleaned path.
        QCOMPARE(fixture.model.label(), QString("Roll 12"));
        QCOMPARE(requestedPath(fixture.engine.requestsTo("GET", "/api/local/folder").first()), QString("/home/me/Roll 12"));
        QCOMPARE(fixture.model.recent(), QStringList{"/home/me/Roll 12"});
        QCOMPARE(fixture.model.totalBytes(), 1234 + (qint64(1) << 53));
    }

    void folderWithoutRawPhotos()
    {
        Attached fixture;
        // The reply has no "files" at all, which is treated as an empty folder and not as an
        // error.
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, R"({"name": ""})"));
        fixture.openFolder("/home/me/Empty");
        QVERIFY(fixture.model.photos().isEmpty());
        QVERIFY(fixture.model.selected().isNull());
        QCOMPARE(fixture.model.label(), QString());
        QCOMPARE(fixture.model.warnings(),
                 QStringList{"No raw photos in Empty. Photos in sub-folders are not included."});
        // An empty folder was still read successfully, so it is remembered, unlike one whose
        // request failed.
        QCOMPARE(fixture.model.recent(), QStringList{"/home/me/Empty"});
    }

    void folderRequestFails_data()
    {
        QTest::addColumn<bool>("engineGone");
        QTest::addColumn<QString>("warning");
        QTest::newRow("refused with a detail") << false << "Roll 3: Folder not found";
        // Only the beginning is given, because the text in the brackets is the system's own; the
        // test compares with startsWith for that reason.
        QTest::newRow("engine gone") << true << "Roll 3: cannot connect (";
    }
    void folderRequestFails()
    {
        QFETCH(bool, engineGone);
        QFETCH(QString, warning);

        Attached fixture;
        QSignalSpy opened(&fixture.model, &PhotosModel::folderOpened);
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")})));
        // A successful open comes first, so that the empty list, selection and label checked later
        // show that the failure cleared them, and so that the recent list has an entry to keep.
        fixture.openFolder("/photos/Roll 1");
        QCOMPARE(opened.size(), 1);
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(404, R"({"detail":"Folder not found"})"));
        if (engineGone)
            fixture.engine.stop();
        fixture.openFolder("/photos/Roll 3");
        QCOMPARE(opened.size(), 1); // a folder that could not be read opened nothing

        const PhotosModel &model = fixture.model;
        QVERIFY(model.photos().isEmpty());
        QVERIFY(model.selected().isNull());
        QCOMPARE(model.label(), QString());
        QCOMPARE(model.warnings().size(), 1);
        QVERIFY2(model.warnings().first().startsWith(warning), qPrintable(model.warnings().first()));
        QCOMPARE(model.recent(), QStringList{"/photos/Roll 1"});
        QVERIFY(!model.busy());
    }

    void lastStartedOpenWins()
    {
        Attached fixture;
        fixture.engine.on("GET", "/api/local/folder", [](const FakeRequest &request) {
            const bool first = requestedPath(request) == "/photos/A";
            FakeReply reply = FakeReply::json(200, listing({entry(first ? "a.arw" : "b.arw")}, first ? "A" : "B"));
            // Folder A answers 400 ms late and B at once, so the replies come back in the opposite
            // order to the requests.
            reply.delayMs = first ? 400 : 0;
            return reply;
        });
        PhotosModel &model = fixture.model;
        QSignalSpy busy(&model, &PhotosModel::busyChanged);

        // A QCoro task starts running when it is created, not when it is awaited. Both requests
        // are therefore under way before the first await, with B as the later one.
        QCoro::Task<> a = model.openFolder(QUrl::fromLocalFile("/photos/A"));
        QCoro::Task<> b = model.openFolder(QUrl::fromLocalFile("/photos/B"));
        await(std::move(b));
        QCOMPARE(namesOf(model.photos()), QStringList{"b.arw"});
        // A is still waiting for its reply, so the model stays busy although the open that counts
        // has finished.
        QVERIFY(model.busy());
        await(std::move(a));
        // A's late reply is dropped completely: it changes neither the photos nor the label nor
        // the recent folders.
        QCOMPARE(namesOf(model.photos()), QStringList{"b.arw"});
        QCOMPARE(model.label(), QString("B"));
        QCOMPARE(model.recent(), QStringList{"/photos/B"});
        QVERIFY(!model.busy());
        // Overlapping opens count as one busy period: one signal when the first starts and one
        // when the last ends.
        QCOMPARE(busy.count(), 2);
    }

    void clearDoesNotStopAnOpenInFlight()
    {
        Attached fixture;
        FakeReply slow = FakeReply::json(200, listing({entry("a.arw")}));
        slow.delayMs = 200;
        fixture.engine.on("GET", "/api/local/folder", slow);
        QCoro::Task<> open = fixture.model.openFolder(QUrl::fromLocalFile("/photos/A"));
        // Clearing empties the list at that moment but does not cancel the request, so the delayed
        // reply still fills the list afterwards.
        fixture.model.clear();
        QVERIFY(fixture.model.busy());
        await(std::move(open));
        QCOMPARE(namesOf(fixture.model.photos()), QStringList{"a.arw"});
    }

    void withoutClientAFolderIsIgnored()
    {
        PhotosModel model;
        QSignalSpy busy(&model, &PhotosModel::busyChanged);
        // A folder can be listed only by the engine, so without a client the call ends at once: no
        // busy period, no warning, nothing remembered.
        await(model.open({QUrl::fromLocalFile(m_dir.path())}));
        QCOMPARE(busy.count(), 0);
        QVERIFY(model.warnings().isEmpty());
        QVERIFY(model.recent().isEmpty());
    }

    void limitsFromTheEngine_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<qint64>("maxFiles");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("extensions");

        const QStringList defaults{".arw", ".cr2", ".cr3", ".dng", ".nef", ".orf", ".raf", ".rw2"};
        const qint64 hundredGiB = 100 * GiB;
        // 1.5 MiB are 1572864 bytes. Extensions are stored in small letters, so ".NEF" comes back
        // as ".nef".
        QTest::newRow("all three") << QByteArray(R"({"max_files": 3, "max_job_mb": 1.5, "extensions": [".NEF", ".dng"]})")
                                   << qint64(3) << qint64(1572864) << QStringList{".dng", ".nef"};
        // An empty list is a valid answer and replaces the defaults; no file counts as raw then.
        QTest::newRow("empty extensions") << QByteArray(R"({"extensions": []})") << qint64(500) << hundredGiB << QStringList{};
        QTest::newRow("integral double files") << QByteArray(R"({"max_files": 20.0})") << qint64(20) << hundredGiB << defaults;
        // 0.0000009 MiB is about 0.94 bytes, which is cut to 0 and not rounded up to 1.
        QTest::newRow("fractional bytes truncated") << QByteArray(R"({"max_job_mb": 0.0000009})") << qint64(500) << qint64(0) << defaults;
        QTest::newRow("negative files") << QByteArray(R"({"max_files": -1})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("fractional files") << QByteArray(R"({"max_files": 2.5})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("files as text") << QByteArray(R"({"max_files": "500"})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("files beyond 64 bits") << QByteArray(R"({"max_files": 1e30})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("negative mebibytes") << QByteArray(R"({"max_job_mb": -1})") << qint64(500) << hundredGiB << defaults;
        // 8796093022208 is 2^43; times 2^20 bytes that makes 2^63, one more than a qint64 can
        // hold. The default stays instead of a wrapped number.
        QTest::newRow("byte count overflows") << QByteArray(R"({"max_job_mb": 8796093022208})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("mebibytes as text") << QByteArray(R"({"max_job_mb": "1"})") << qint64(500) << hundredGiB << defaults;
        // One bad member rejects the whole list, so ".nef" is not taken on its own.
        QTest::newRow("a member not text") << QByteArray(R"({"extensions": [".nef", 3]})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("extensions not a list") << QByteArray(R"({"extensions": ".nef"})") << qint64(500) << hundredGiB << defaults;
        QTest::newRow("limits not an object") << QByteArray(R"([1])") << qint64(500) << hundredGiB << defaults;
        // Each limit is judged separately: the bad file count keeps its default of 500 while 2
        // MiB, or 2097152 bytes, is taken.
        QTest::newRow("one bad, one good") << QByteArray(R"({"max_files": -4, "max_job_mb": 2})") << qint64(500) << qint64(2097152) << defaults;
    }
    void limitsFromTheEngine()
    {
        QFETCH(QByteArray, limits);
        QFETCH(qint64, maxFiles);
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, extensions);

        Attached fixture(limits);
        QCOMPARE(fixture.model.maxFiles(), maxFiles);
        QCOMPARE(fixture.model.maxBytes(), maxBytes);
        QStringList got = fixture.model.extensions().values();
        // Sorted so that the comparison does not depend on the order in which the model hands the
        // extensions out.
        got.sort();
        QCOMPARE(got, extensions);
    }

    void failedLoadsKeepWhatTheyHad()
    {
        // Starts from 7, not the default 500, so the check below can tell keeping the last good
        // value from going back to the default.
        Attached fixture(R"({"max_files": 7})");
        fixture.engine.on("GET", "/api/engines", FakeReply::json(500, R"({"detail":"boom"})"));
        fixture.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"photos_dir": 5})"));
        await(fixture.model.loadLimits());
        QCOMPARE(fixture.model.maxFiles(), qint64(7));
        QCOMPARE(fixture.model.photosDir(), QString("/home/me/Pictures"));
        // An empty folder is taken as it is.
        fixture.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"photos_dir": ""})"));
        // The limits request still fails here, yet the new folder is taken, so a failure of the
        // first request does not stop the second from being used.
        await(fixture.model.loadLimits());
        QCOMPARE(fixture.model.photosDir(), QString());
    }

    void looseFiles_data()
    {
        QTest::addColumn<QStringList>("names"); // made in a temporary folder, then opened together
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QStringList>("warnings");

        // Digits are compared as numbers and case is ignored, giving 1, 2, 10. Plain text order
        // would put IMG_10 before IMG_1.arw's neighbour img_2, as capitals sort before small
        // letters.
        QTest::newRow("natural order, upper-case extension")
            << QStringList{"IMG_10.ARW", "img_2.arw", "IMG_1.arw"} << QStringList{"IMG_1.arw", "img_2.arw", "IMG_10.ARW"}
            << QStringList{};
        // A raw extension is not enough: missing.arw has no file behind it and is counted with the
        // others. Seven are ignored, of which the first five are named.
        QTest::newRow("seven not raw")
            << QStringList{"a.jpg", "b.jpg", "c.txt", "d", "missing.arw", "f.png", "g.tif", "h.nef"} << QStringList{"h.nef"}
            << QStringList{QString::fromUtf8("Not raw files, ignored (7): a.jpg, b.jpg, c.txt, d, missing.arw, …")};
        // With exactly five names there is nothing left to shorten, so no ellipsis follows.
        QTest::newRow("exactly five not raw")
            << QStringList{"x.dng", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"} << QStringList{"x.dng"}
            << QStringList{"Not raw files, ignored (5): a.jpg, b.jpg, c.jpg, d.jpg, e.jpg"};
        // A folder is opened only when it comes alone. Together with a file it is ignored, and it
        // is listed by its name without the slash.
        QTest::newRow("a folder with one raw file")
            << QStringList{"Roll/", "one.cr3"} << QStringList{"one.cr3"} << QStringList{"Not raw files, ignored (1): Roll"};
        // In ".arw" the dot begins the name, so the file has no extension; "ok.ARW" passes because
        // case does not matter.
        QTest::newRow("a dot alone starts no extension")
            << QStringList{".arw", "ok.ARW"} << QStringList{"ok.ARW"} << QStringList{"Not raw files, ignored (1): .arw"};
    }
    void looseFiles()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, photos);
        QFETCH(QStringList, warnings);

        // No client is attached, which shows that loose files need no engine and are judged by the
        // default extensions.
        PhotosModel model;
        model.setBatchTaken("2024-05-01");
        await(model.open(make(names)));
        QCOMPARE(namesOf(model.photos()), photos);
        QCOMPARE(model.warnings(), warnings);
        QCOMPARE(model.label(), QString());
        QCOMPARE(model.selected(), model.photos().first().id);
        QCOMPARE(model.batchTaken(), QString());
        QCOMPARE(model.photos().first().path, m_dir.filePath(photos.first()));
        // make() writes one byte for each character of the name, so "h.nef" must be 5 bytes long.
        QCOMPARE(model.photos().first().size, qint64(photos.first().size()));
        QVERIFY(model.recent().isEmpty());
        QVERIFY(!model.busy());
    }

    void looseFilesWithoutRawKeepTheList()
    {
        Attached fixture;
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")}, "Roll")));
        fixture.openFolder("/photos/Roll");
        PhotosModel &model = fixture.model;
        model.setBatchTaken("2024-05-01");
        // The whole list is saved, identifiers included, so the later comparisons would also
        // notice photos that were replaced by equal-looking new ones.
        const QList<Photo> before = model.photos();

        // When none of the files is raw, only the warnings change; the open batch keeps its
        // photos, label, selection and date.
        await(model.open(make({"notes.txt"})));
        QCOMPARE(model.photos(), before);
        QCOMPARE(model.label(), QString("Roll"));
        QCOMPARE(model.selected(), before.first().id);
        QCOMPARE(model.batchTaken(), QString("2024-05-01"));
        QCOMPARE(model.warnings(), QStringList{"Not raw files, ignored (1): notes.txt"});

        // Opening nothing at all clears the old warning and still leaves the photos alone.
        await(model.open({}));
        QCOMPARE(model.photos(), before);
        QVERIFY(model.warnings().isEmpty());
    }

    void engineExtensionsFilterLooseFiles_data()
    {
        QTest::addColumn<QByteArray>("extensions");
        QTest::addColumn<QStringList>("photos");
        // Case is evened out but a missing dot is not added: "ARW" matches no file, so a.arw is
        // ignored, while ".DNG" accepts both b.dng and c.DNG.
        QTest::newRow("ARW without its dot, .DNG") << QByteArray(R"(["ARW", ".DNG"])") << QStringList{"b.dng", "c.DNG"};
        QTest::newRow("none") << QByteArray("[]") << QStringList{};
    }
    void engineExtensionsFilterLooseFiles()
    {
        QFETCH(QByteArray, extensions);
        QFETCH(QStringList, photos);
        Attached fixture(R"({"extensions": )" + extensions + "}");
        await(fixture.model.open(make({"a.arw", "b.dng", "c.DNG"})));
        QCOMPARE(namesOf(fixture.model.photos()), photos);
        // In both rows the ignored files share one warning: one file in the first row, all three
        // in the second.
        QCOMPARE(fixture.model.warnings().size(), 1);
    }

    void aLoneFolderOpensThroughTheEngine()
    {
        Attached fixture;
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")})));
        const QList<QUrl> folder = make({"Dropped/"});
        // A single folder given to open() takes the same way through the engine as openFolder().
        // The reply has no name, so the label comes from the folder.
        await(fixture.model.open(folder));
        QCOMPARE(namesOf(fixture.model.photos()), QStringList{"a.arw"});
        QCOMPARE(fixture.model.label(), QString("Dropped"));
        // make() leaves a slash at the end of the URL, while the remembered path is the cleaned
        // one without it.
        QCOMPARE(fixture.model.recent(), QStringList{QDir::cleanPath(m_dir.filePath("Dropped"))});
    }

    void recentFolders()
    {
        Attached fixture;
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")})));
        for (int i = 1; i <= 9; ++i)
            fixture.openFolder(QString("/photos/%1").arg(i));
        QStringList expected;
        // The list holds eight folders, newest first: after nine opens it runs from 9 down to 2,
        // and folder 1 has dropped off the end.
        for (int i = 9; i >= 2; --i)
            expected.append(QString("/photos/%1").arg(i));
        QCOMPARE(fixture.model.recent(), expected);

        // The first one again, spelt with a trailing slash: nothing moves.
        QSignalSpy changed(&fixture.model, &PhotosModel::recentChanged);
        fixture.openFolder("/photos/9/");
        QCOMPARE(fixture.model.recent(), expected);
        QCOMPARE(changed.count(), 0);

        fixture.openFolder("/photos/4");
        // In 9, 8, 7, 6, 5, 4, 3, 2 folder 4 is at index 5. Opening it again moves it to the front
        // and does not add a second entry.
        expected.move(5, 0);
        QCOMPARE(fixture.model.recent(), expected);

        // The path is cleaned before it is looked up, so the trailing slash still finds
        // "/photos/8".
        fixture.model.forget("/photos/8/");
        expected.removeAll("/photos/8");
        QCOMPARE(fixture.model.recent(), expected);
        // A new model reads the list from the settings, so this shows that the changes were stored
        // and not just held in memory.
        QCOMPARE(PhotosModel().recent(), expected);

        fixture.model.forget("/photos/never");
        for (const QString &folder : expected)
            fixture.model.forget(folder);
        QCOMPARE(PhotosModel().recent(), QStringList());
    }

    void recentAsStored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("recent");
        // The INI format of QSettings writes a list with one text like a plain text, so this row
        // makes sure that a single folder survives being stored.
        QTest::newRow("one path") << QVariant(QStringList{"/a"}) << QStringList{"/a"};
        // The limit of eight applies when a folder is added, not when the list is read, so ten
        // stored entries come back as ten.
        QTest::newRow("more than eight, untested")
            << QVariant(QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})
            << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        // Values that are not texts are not turned into paths: the numbers 1 and 2 give an empty
        // list, not "1" and "2".
        QTest::newRow("not texts") << QVariant(QVariantList{1, 2}) << QStringList{};
        QTest::newRow("a number") << QVariant(3) << QStringList{};
    }
    void recentAsStored()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, recent);
        {
            // The inner block ends this object before the model opens the same settings, so the
            // value has been handed over by then.
            QSettings settings = userDefaults();
            settings.setValue("recentFolders", stored);
        }
        QCOMPARE(PhotosModel().recent(), recent);
    }

    void editingThePhotos()
    {
        PhotosModel model;
        await(model.open(make({"a.arw", "b.arw", "c.arw"})));
        // A copy from before the edits: its identifiers stay valid for the calls below, but
        // changes have to be read from model.photos().
        const QList<Photo> photos = model.photos();
        QCOMPARE(model.summary(), QString::fromUtf8("3 photos · 15 bytes"));

        for (int turn = 1; turn <= 4; ++turn) {
            model.rotate(photos[1].id);
            // Quarter turns wrap around: 90, 180, 270 and then 0, not 360.
            QCOMPARE(model.photos()[1].rotation, (90 * turn) % 360);
        }
        model.rotate(QUuid::createUuid());

        model.setBatchTaken("2024-05-01");
        model.setTaken(photos[1].id, "2023-07-08T09:10");
        // A photo's own date comes before the batch date, which fills in only for photos that have
        // none.
        QCOMPARE(model.takenOf(model.photos()[1]), QString("2023-07-08T09:10"));
        QCOMPARE(model.takenOf(model.photos()[0]), QString("2024-05-01"));
        // A refused date leaves the old one in place: the first lies before 1850, the second is no
        // date, and 2023 has no 29 February.
        for (const QString refused : {"1849-12-31", "no date", "2023-02-29"}) {
            model.setTaken(photos[1].id, refused);
            QCOMPARE(model.photos()[1].taken, QString("2023-07-08T09:10"));
        }
        // Empty text is not refused like the others; it removes the photo's own date, so the batch
        // date shows again.
        model.setTaken(photos[1].id, "");
        QCOMPARE(model.takenOf(model.photos()[1]), QString("2024-05-01"));

        model.setSelected(photos[1].id);
        // Removing another photo leaves the selection alone. When the selected one goes, the
        // selection passes to the photo that follows, here c.
        model.remove(photos[0].id);
        QCOMPARE(model.selected(), photos[1].id);
        model.remove(photos[1].id);
        QCOMPARE(model.selected(), photos[2].id);
        QCOMPARE(model.summary(), QString::fromUtf8("1 photo · 5 bytes"));
        model.remove(photos[2].id);
        // With the last photo gone there is nothing to pass the selection to, so it becomes null.
        QVERIFY(model.selected().isNull());
        QCOMPARE(model.summary(), QString("No photos chosen"));
        QCOMPARE(model.totalBytes(), qint64(0));
    }

    void summaryInFileUnits()
    {
        Attached fixture;
        // 1000000 bytes make exactly 1 MB in powers of ten; counted in powers of two they would
        // fall short of one.
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw", 1e6)})));
        fixture.openFolder("/photos/A");
        QCOMPARE(fixture.model.summary(), QString::fromUtf8("1 photo · 1 MB"));
    }

    void clearKeepsRecentAndLimits()
    {
        Attached fixture(R"({"max_files": 9})");
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")}, "A")));
        fixture.openFolder("/photos/A");
        fixture.model.setBatchTaken("2024-05-01");
        // Clearing ends the batch, including its date and label, but keeps what outlives a batch:
        // the recent folders and the limits from the engine.
        fixture.model.clear();
        QVERIFY(fixture.model.photos().isEmpty());
        QVERIFY(fixture.model.selected().isNull());
        QCOMPARE(fixture.model.label(), QString());
        QCOMPARE(fixture.model.batchTaken(), QString());
        QCOMPARE(fixture.model.recent(), QStringList{"/photos/A"});
        QCOMPARE(fixture.model.maxFiles(), qint64(9));
    }

    void panels()
    {
        Attached fixture;
        fixture.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing({entry("a.arw")}, "Chosen")));
        QList<PanelOptions> asked;

        // An empty answer plays a user who cancels. The panels also write down the options they
        // were asked with, which the checks below read.
        fixture.model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{}, &asked));
        fixture.model.openFolderPanel();
        fixture.model.openFilesPanel();
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked[0].folders && !asked[0].multiple);
        QVERIFY(!asked[1].folders && asked[1].multiple);
        QCOMPARE(asked[0].message, QString("Choose a folder of raw photos"));
        QCOMPARE(asked[1].message, QString("Choose raw photos"));
        for (const PanelOptions &options : asked) {
            QCOMPARE(options.prompt, QString("Open"));
            // The panels start in the folder that the fixture loaded from the engine's settings.
            QCOMPARE(options.startIn, QString("/home/me/Pictures"));
        }
        // A cancelled panel must not lead to any request for a folder.
        QCOMPARE(fixture.engine.count("GET", "/api/local/folder"), 0);

        fixture.model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile("/photos/Chosen")}, &asked));
        fixture.model.openFolderPanel();
        // openFolderPanel() gives nothing to await, so the test polls until the label from the
        // reply appears.
        QTRY_COMPARE(fixture.model.label(), QString("Chosen"));

        // Chosen as z, y but expected as y, z: files from a panel are sorted like other loose
        // files.
        fixture.model.setPanels(std::make_unique<ScriptedPanels>(make({"z.nef", "y.nef"}), &asked));
        fixture.model.openFilesPanel();
        QTRY_COMPARE(namesOf(fixture.model.photos()), (QStringList{"y.nef", "z.nef"}));
        QVERIFY(!fixture.model.busy());
    }
};

QTEST_GUILESS_MAIN(TestPhotosModel)
#include "tst_photosmodel.moc"
