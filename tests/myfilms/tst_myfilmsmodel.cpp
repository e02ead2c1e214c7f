// The own-films model against the scripted fake engine: reading records, creating, saving, deleting,
// and carrying film files out and in.
#include "myfilms/MyFilmsModel.h"

#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "library/OpenPanels.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/ScriptedPanels.h"
#include "support/IdleEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tondra;
using namespace tondra::test;

namespace {

// Text that is not JSON, or is not an object, gives an empty object and no error, so a slip in a
// literal shows up as missing fields.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// A request without a body reads as an empty object, the same as one with an empty body.
QJsonObject bodyOf(const FakeRequest &request)
{
    return object(request.body.value_or(QByteArray()));
}

// The zero warmth is there on purpose: the model leaves out sliders at zero, so this reply must
// come out with contrast alone.
const QByteArray stockReply = R"({"base": "HP5 Plus 400", "bw": true,
  "look": {"warmth": 0, "contrast": 10, "bw_tone": "warm"}, "defaults": {"sharpen": "light", "texture": 20}})";

// A fake engine with a store of films that the list request shows, a client, a film settings model
// that knows the client, and the model.
struct Fixture {
    // The order of these members matters. The client asks for the engine's socket path through a
    // captured this, and the film settings keep the client, so each has to be destroyed before the
    // one it uses. The captured this also means that a Fixture must stay where it was made.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    FilmSettings film;
    MyFilmsModel model;
    QJsonArray store;
    int max = 30;
    // Collects the options of the panels the model opens, so a test can see what was asked for, or
    // that nothing was.
    QList<PanelOptions> asked;

    Fixture()
    {
        engine.acceptSignIn();
        // The reply is built at the time of the request, so a test changes what the next read
        // finds just by changing store or max.
        engine.on("GET", "/api/myfilms", [this](const FakeRequest &) {
            const QJsonObject reply{{"films", store}, {"max", max}};
            return FakeReply::json(200, QJsonDocument(reply).toJson());
        });
        engine.on("GET", "/api/myfilms/start", FakeReply::json(200, stockReply));
        await(film.load(&client)); // the settings list is not scripted: only the client stays
    }
    void add(const QByteArray &record) { store.append(object(record)); }
    // Replaces the panels, so the model gets this choice from now on; an empty list stands for a
    // cancelled panel. The record in asked goes on growing.
    void choose(const QList<QUrl> &choice) { model.setPanels(std::make_unique<ScriptedPanels>(choice, &asked)); }
    // The store answers create and update with the record as it keeps it.
    void storeAnswers()
    {
        // The count is taken before the record is added, so in an empty store the first film gets
        // id 40 and the next one 41. Replies to PUT are set by the tests themselves, since their
        // path holds the id.
        engine.on("POST", "/api/myfilms", [this](const FakeRequest &request) {
            QJsonObject record = bodyOf(request);
            record.insert("id", 40 + store.size());
            store.append(record);
            return FakeReply::json(200, QJsonDocument(record).toJson());
        });
    }
};

} // namespace

class TestMyFilmsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives the places of settings and application data from these two names, so they are
        // set before any model is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    void newModel()
    {
        MyFilmsModel model;
        // The limit is 30 until the engine has named one, and it stays 30 when the engine's value
        // cannot be used.
        QCOMPARE(model.max(), 30);
        QVERIFY(!model.editing());
        QCOMPARE(model.bwTone(), QStringLiteral("neutral"));
        QVERIFY(!model.id());
    }

    // How one record opens in the editor, and what saving it unchanged sends back.
    void openReadsTheRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("id"); // "-" for none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("look"); // "key=value" joined by ","
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("defaults");
        QTest::addColumn<QString>("texture");
        QTest::addColumn<QByteArray>("lookSent");

        // A numeric id becomes text, because ids are used as parts of a path. The slider at zero
        // is missing from the editor's map as well as from what is sent.
        QTest::newRow("numeric id, zero slider left out")
            << QByteArray(R"({"id": 7, "name": "Summer", "look": {"warmth": 0, "tint": 12.5}})") << "7" << "Summer"
            << "tint=12.5" << "neutral" << "" << "" << QByteArray(R"({"tint": 12.5})");
        // A number outside the usual steps is neither rounded nor clamped, so opening and saving
        // does not alter a film. A number given as text is dropped.
        QTest::newRow("text id, value off the grid and range kept")
            << QByteArray(R"({"id": "k2", "name": "K", "look": {"brightness": 3.7, "contrast": "5"}})") << "k2" << "K"
            << "brightness=3.7" << "neutral" << "" << "" << QByteArray(R"({"brightness": 3.7})");
        // Fields of the wrong type read as if they were absent, and the film still opens.
        QTest::newRow("no id, mistyped fields")
            << QByteArray(R"({"name": 5, "base": false, "bw": "yes", "look": [], "defaults": "x"})") << "-" << ""
            << "" << "neutral" << "" << "" << QByteArray("{}");
        // Only whole numbers and texts serve as ids; 7.5 is not cut down to 7, which could be the
        // id of another film.
        QTest::newRow("fractional id reads as none")
            << QByteArray(R"({"id": 7.5, "name": "F"})") << "-" << "F" << "" << "neutral" << "" << "" << QByteArray("{}");
        // A tone that is not known falls back to neutral, and neutral is left out of what is sent.
        QTest::newRow("unknown tone")
            << QByteArray(R"({"id": 1, "bw": true, "look": {"bw_tone": "sepia"}})") << "1" << "" << "" << "neutral" << ""
            << "" << QByteArray("{}");
        QTest::newRow("tone of a black-and-white film")
            << QByteArray(R"({"id": 1, "bw": true, "look": {"bw_tone": "cool"}})") << "1" << "" << "" << "cool" << ""
            << "" << QByteArray(R"({"bw_tone": "cool"})");
        // The tone is kept in the editor, but whether it is sent depends on the film being black
        // and white.
        QTest::newRow("tone of a colour film is not sent")
            << QByteArray(R"({"id": 1, "bw": false, "look": {"bw_tone": "warm"}})") << "1" << "" << "" << "warm" << ""
            << "" << QByteArray("{}");
        // The value "extreme" is kept although it may not be on offer, the number for dust is
        // dropped because it is not a text, and the texture goes to a field of its own.
        QTest::newRow("defaults and texture")
            << QByteArray(R"({"id": 2, "defaults": {"sharpen": "extreme", "dust": 1, "balance": "roll", "texture": 40}})")
            << "2" << "" << "" << "neutral" << "balance=roll,sharpen=extreme" << "40" << QByteArray("{}");
        // Cutting toward zero gives -12; rounding down would give -13.
        QTest::newRow("texture fraction dropped toward zero")
            << QByteArray(R"({"id": 2, "defaults": {"texture": -12.7}})") << "2" << "" << "" << "neutral" << ""
            << "-12" << QByteArray("{}");
        QTest::newRow("texture as text is missing")
            << QByteArray(R"({"id": 2, "defaults": {"texture": "40"}})") << "2" << "" << "" << "neutral" << "" << ""
            << QByteArray("{}");
    }

    void openReadsTheRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, look);
        QFETCH(QString, tone);
        QFETCH(QString, defaults);
        QFETCH(QString, texture);
        QFETCH(QByteArray, lookSent);

        MyFilmsModel model;
        model.open(object(record));
        QCOMPARE(model.id().value_or("-"), id);
        QCOMPARE(model.name(), name);
        QStringList lookSeen;
        // The map runs in the order of its keys, so the joined text does not depend on the order
        // in the record.
        for (auto it = model.look().cbegin(); it != model.look().cend(); ++it)
            lookSeen << it.key() + "=" + QString::number(it.value());
        QCOMPARE(lookSeen.join(","), look);
        QCOMPARE(model.bwTone(), tone);
        QStringList defaultsSeen;
        for (auto it = model.defaults().cbegin(); it != model.defaults().cend(); ++it)
            defaultsSeen << it.key() + "=" + it.value();
        QCOMPARE(defaultsSeen.join(","), defaults);
        QCOMPARE(model.texture(), texture);
        // A freshly opened film counts as unchanged until something marks it as dirty.
        QVERIFY(model.editing());
        QVERIFY(!model.dirty());
        QCOMPARE(model.lookBody(), object(lookSent));
        // Texture runs from -100 to 100, so -999 can stand for a field that is not sent.
        QCOMPARE(model.defaultsBody().value("texture").toInteger(-999), texture.isEmpty() ? qint64(-999) : texture.toLongLong());
        // When sharpen is missing, both sides are empty texts, so this line holds for the rows
        // without it too.
        QCOMPARE(model.defaultsBody().value("sharpen").toString(), model.defaults().value("sharpen"));
    }

    void openClearsTheMessageAndCloseKeepsTheFields()
    {
        MyFilmsModel model;
        model.open(object(R"({"id": 3, "name": "Roll"})"));
        model.setDirty(true);
        // Closing forgets the id and the mark for changes, and leaves the field values in place.
        // After it, a save or delete can no longer reach the old film by its id.
        model.closeEditor();
        QVERIFY(!model.editing());
        QVERIFY(!model.id());
        QVERIFY(!model.dirty());
        QCOMPARE(model.name(), QStringLiteral("Roll"));
    }

    void loadReadsTheList_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("films");
        QTest::addColumn<int>("max");
        // An entry without an id still counts as a film; it has to be an object and nothing more.
        QTest::newRow("list and limit") << QByteArray(R"({"films": [{"id": 1}, {"name": "x"}], "max": 2})") << 2 << 2;
        // One entry of the wrong kind empties the whole list instead of being skipped, while the
        // limit in the same reply is still taken.
        QTest::newRow("one entry not an object") << QByteArray(R"({"films": [{"id": 1}, 3], "max": 5})") << 0 << 5;
        QTest::newRow("max not an integer") << QByteArray(R"({"films": [], "max": "12"})") << 0 << 30;
        QTest::newRow("max with a fraction") << QByteArray(R"({"films": [], "max": 12.5})") << 0 << 30;
        // A successful reply of the wrong shape reads as an empty list with the standard limit,
        // and no message is shown.
        QTest::newRow("not an object") << QByteArray(R"([1, 2])") << 0 << 30;
    }

    void loadReadsTheList()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, films);
        QFETCH(int, max);
        Fixture f;
        // The fixture has already set a reply for this path; it is removed so that the one from
        // the row answers.
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", FakeReply::json(200, reply));
        await(f.model.load(&f.client));
        QCOMPARE(f.model.films().size(), films);
        QCOMPARE(f.model.max(), max);
        QCOMPARE(f.model.message(), QString());
    }

    // Reads overlap when the pane is shown twice in a row; the reply to the older one, coming last,
    // neither brings its list back nor reports its failure.
    void anOlderReadAnsweringLastIsDropped_data()
    {
        QTest::addColumn<int>("olderStatus");
        QTest::newRow("older list") << 200;
        QTest::newRow("older failure") << 500;
    }

    void anOlderReadAnsweringLastIsDropped()
    {
        QFETCH(int, olderStatus);
        std::atomic<bool> olderMayAnswer = false; // before the fixture: the fake engine's threads read it
        std::atomic<int> reads = 0;
        Fixture f;
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", [&](const FakeRequest &) {
            // The counter gives its value before the increase, so the first read falls through to
            // the wait and later ones are answered at once.
            if (reads++ > 0)
                return FakeReply::json(200, R"({"films": [{"id": 1}, {"id": 2}], "max": 5})");
            // The wait has an end, so a test that fails before it releases the older read does not
            // hang for good.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!olderMayAnswer && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return olderStatus == 200 ? FakeReply::json(200, R"({"films": [], "max": 30})")
                                      : FakeReply::json(500, R"({"detail": "The store is locked."})");
        });
        // The read is started but not awaited, so it is still open when the next one begins.
        auto older = f.model.load(&f.client);
        // The newer read may start only when the engine has received the older one; otherwise the
        // two could swap places in the handler.
        QTRY_COMPARE(f.engine.count("GET", "/api/myfilms"), 1);
        await(f.model.load(&f.client));
        QCOMPARE(f.model.films().size(), 2);
        olderMayAnswer = true;
        // The late reply would bring an empty list and a limit of 30, or an error message. The
        // checks after it show that neither got through.
        await(std::move(older));
        QCOMPARE(f.model.films().size(), 2);
        QCOMPARE(f.model.max(), 5);
        QCOMPARE(f.model.message(), QString());
    }

    void failedLoadKeepsTheList()
    {
        Fixture f;
        f.add(R"({"id": 1, "name": "A"})");
        f.max = 4;
        // The first read has to succeed, so that there is a list and a limit of 4 which the
        // failing one could spoil.
        await(f.model.load(&f.client));
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", FakeReply::json(500, R"({"detail": "The store is locked."})"));
        await(f.model.load(&f.client));
        QCOMPARE(f.model.films().size(), 1);
        QCOMPARE(f.model.max(), 4);
        QVERIFY(!f.model.ok());
        // The engine's detail is put behind a text that says what failed.
        QCOMPARE(f.model.message(), QStringLiteral("Could not read your films: The store is locked."));
    }

    void startNewAndBackToTheStock()
    {
        Fixture f;
        await(f.model.startNew(QStringLiteral("HP5 Plus 400"), &f.client));
        const QList<FakeRequest> asked = f.engine.requestsTo("GET", "/api/myfilms/start");
        QCOMPARE(asked.size(), 1);
        // Blanks go out as %20 and not as a plus sign, which some servers would take literally.
        QCOMPARE(asked.first().query, QByteArray("base=HP5%20Plus%20400"));
        QVERIFY(f.model.editing());
        QVERIFY(!f.model.id());
        // A new film counts as changed from the start, because nothing of it is stored yet.
        QVERIFY(f.model.dirty());
        QVERIFY(f.model.bw());
        QCOMPARE(f.model.base(), QStringLiteral("HP5 Plus 400"));
        QCOMPARE(f.model.look(), (QMap<QString, double>{{"contrast", 10}}));
        QCOMPARE(f.model.bwTone(), QStringLiteral("warm"));
        QCOMPARE(f.model.texture(), QStringLiteral("20"));
        QCOMPARE(f.model.message(), QStringLiteral("Give it a name, adjust it, then Save."));
        QVERIFY(f.model.ok());

        // Edits, then the stock's own look again: name and stock stay.
        f.model.setName(QStringLiteral("My HP5"));
        f.model.setLook({{"contrast", 40}, {"tint", 5}});
        f.model.setBwTone(QStringLiteral("cool"));
        // The mark is taken away by hand, so the check further down shows that going back to the
        // stock sets it again.
        f.model.setDirty(false);
        // Asks the engine for the stock's start values again and takes look and tone from them,
        // while the name stays as typed.
        await(f.model.resetToStock(&f.client));
        QCOMPARE(f.model.look(), (QMap<QString, double>{{"contrast", 10}}));
        QCOMPARE(f.model.bwTone(), QStringLiteral("warm"));
        QCOMPARE(f.model.name(), QStringLiteral("My HP5"));
        QVERIFY(f.model.bw());
        QVERIFY(f.model.dirty());
        QCOMPARE(f.model.message(), QStringLiteral("Back to the stock’s own look. Save to keep it."));
    }

    void startFailureLeavesTheOpenFilm()
    {
        Fixture f;
        // The film is open with edits that are not saved, which is what a failed start could
        // destroy.
        f.model.open(object(R"({"id": 3, "name": "Roll", "base": "Portra 400"})"));
        f.model.setName(QStringLiteral("Roll edited"));
        f.model.setDirty(true);
        f.engine.clear("GET", "/api/myfilms/start");
        f.engine.on("GET", "/api/myfilms/start", FakeReply::json(404, R"({"detail": "There is no film stock called “X”."})"));
        await(f.model.startNew(QStringLiteral("X"), &f.client));
        QCOMPARE(f.model.message(), QStringLiteral("There is no film stock called “X”."));
        QVERIFY(!f.model.ok());
        // The open film is replaced only after a good reply. With the id or the edits gone, the
        // next save would create a second film or store the old name.
        QCOMPARE(f.model.id(), std::optional<QString>("3"));
        QCOMPARE(f.model.name(), QStringLiteral("Roll edited"));
        QVERIFY(f.model.dirty());
        // Going back to the stock uses the same request, so it meets the same refusal and shows
        // the same detail.
        await(f.model.resetToStock(&f.client));
        QCOMPARE(f.model.message(), QStringLiteral("There is no film stock called “X”."));
    }

    void saveCreatesThenUpdates()
    {
        Fixture f;
        f.storeAnswers();
        await(f.model.startNew(QStringLiteral("HP5 Plus 400"), &f.client));
        // Name and texture carry blanks, a line break and a typographic minus; all of them have to
        // be gone from the request.
        f.model.setName(QStringLiteral("  Night walk \n"));
        f.model.setTexture(QStringLiteral(" \u221220 "));
        QSignalSpy busy(&f.model, &MyFilmsModel::busyChanged);
        await(f.model.save(&f.client, &f.film));

        const QList<FakeRequest> created = f.engine.requestsTo("POST", "/api/myfilms");
        QCOMPARE(created.size(), 1);
        // The whole body is compared, so an extra field fails as well as a missing one. Warmth is
        // absent because it is zero, and the texture goes out as a number.
        QCOMPARE(bodyOf(created.first()), object(R"({"name": "Night walk", "base": "HP5 Plus 400",
            "look": {"contrast": 10, "bw_tone": "warm"}, "defaults": {"sharpen": "light", "texture": -20}})"));
        // The id comes from the reply, and from here on the film is one that can be updated.
        QCOMPARE(f.model.id(), std::optional<QString>("40"));
        QCOMPARE(f.model.name(), QStringLiteral("Night walk"));
        // The field shows the cleaned text with an ASCII minus after saving.
        QCOMPARE(f.model.texture(), QStringLiteral("-20"));
        QVERIFY(!f.model.dirty());
        QVERIFY(f.model.ok());
        QCOMPARE(f.model.message(), QStringLiteral("Saved."));
        // One change to busy and one back. Reading the lists again after the save must not make
        // the flag flicker.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!f.model.busy());
        // The list and the converter's own films are read again.
        QCOMPARE(f.model.films().size(), 1);
        QCOMPARE(f.film.myFilms().size(), 1);
        // The converter's side turns the engine's numeric id into text too, so both lists name a
        // film alike.
        QCOMPARE(f.film.myFilms().first().id, QStringLiteral("40"));

        // Saving again updates: no stock, the id in the path, the reply's name shown.
        f.engine.on("PUT", "/api/myfilms/40", FakeReply::json(200, R"({"id": 40, "name": "Night walk II"})"));
        f.model.setName(QStringLiteral("Night walk 2"));
        // An empty texture means that no value is set: the field is left out of the request and
        // not sent as 0.
        f.model.setTexture(QString());
        f.model.setDirty(true);
        await(f.model.save(&f.client, &f.film));
        const QList<FakeRequest> updated = f.engine.requestsTo("PUT", "/api/myfilms/40");
        QCOMPARE(updated.size(), 1);
        QCOMPARE(bodyOf(updated.first()), object(R"({"name": "Night walk 2",
            "look": {"contrast": 10, "bw_tone": "warm"}, "defaults": {"sharpen": "light"}})"));
        // The engine has the last word on the name, so the editor shows what was stored and not
        // what was typed.
        QCOMPARE(f.model.name(), QStringLiteral("Night walk II"));

        // A reply without an id leaves the film new: the next save creates it again.
        f.engine.clear("PUT", "/api/myfilms/40");
        // This reply lacks the id and has a name of the wrong type, so it tests both fallbacks at
        // once.
        f.engine.on("PUT", "/api/myfilms/40", FakeReply::json(200, R"({"name": 5})"));
        f.model.setName(QStringLiteral(" Night walk 3 "));
        await(f.model.save(&f.client, &f.film));
        QVERIFY(!f.model.id());
        // Without a usable name in the reply the typed one stays, with its outer blanks removed.
        QCOMPARE(f.model.name(), QStringLiteral("Night walk 3"));
        await(f.model.save(&f.client, &f.film));
        // The first save of this test was one POST and the save just made is the other; a film
        // without an id is created and not updated.
        QCOMPARE(f.engine.count("POST", "/api/myfilms"), 2);
    }

    void saveChecksTheTexture_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        // For refused rows this column and the next are fillers, since the test returns before it
        // reads them.
        QTest::addColumn<QString>("kept"); // the field after an accepted save
        QTest::addColumn<int>("sent"); // -999: none
        QTest::newRow("empty") << "" << true << "" << -999;
        QTest::newRow("zero") << "0" << true << "0" << 0;
        QTest::newRow("-100") << "-100" << true << "-100" << -100;
        // The typographic minus is accepted and replaced by the ASCII one, which the field then
        // shows.
        QTest::newRow("minus sign") << "\u2212100" << true << "-100" << -100;
        QTest::newRow("blanks around") << " 55 " << true << "55" << 55;
        // Cleaning concerns blanks and the minus, so the leading zeros stay in the field while the
        // number sent is 7.
        QTest::newRow("leading zeros") << "007" << true << "007" << 7;
        QTest::newRow("101") << "101" << false << "" << 0;
        QTest::newRow("-101") << "-101" << false << "" << 0;
        QTest::newRow("1000") << "1000" << false << "" << 0;
        // A plus sign is refused although common number parsers take it.
        QTest::newRow("plus sign") << "+5" << false << "" << 0;
        QTest::newRow("fraction") << "5.5" << false << "" << 0;
        QTest::newRow("two numbers") << "5 5" << false << "" << 0;
        // U+0665 is a five in Arabic script; a check for any Unicode digit would accept it.
        QTest::newRow("other script") << "\u0665" << false << "" << 0;
    }

    void saveChecksTheTexture()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, kept);
        QFETCH(int, sent);
        Fixture f;
        f.engine.on("PUT", "/api/myfilms/3", FakeReply::json(200, R"({"id": 3, "name": "Roll"})"));
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        f.model.setTexture(typed);
        f.model.setDirty(true);
        await(f.model.save(&f.client, &f.film));
        const QList<FakeRequest> puts = f.engine.requestsTo("PUT", "/api/myfilms/3");
        if (!accepted) {
            // The check comes before the request, so a bad texture keeps the whole film from being
            // sent, its name included.
            QCOMPARE(puts.size(), 0);
            QCOMPARE(f.model.message(), QStringLiteral("Texture must be a whole number from −100 to 100."));
            QVERIFY(!f.model.ok());
            // The text stays exactly as typed and the film stays changed, so the user can correct
            // it.
            QCOMPARE(f.model.texture(), typed);
            QVERIFY(f.model.dirty());
            QVERIFY(!f.model.busy());
            return;
        }
        QCOMPARE(puts.size(), 1);
        const QJsonObject defaults = bodyOf(puts.first()).value("defaults").toObject();
        QCOMPARE(defaults.value("texture").toInteger(-999), qint64(sent));
        QCOMPARE(f.model.texture(), kept);
    }

    void saveRefusals()
    {
        Fixture f;
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        // A name of nothing but blanks is empty once trimmed and counts as no name.
        f.model.setName(QStringLiteral(" \t "));
        f.model.setDirty(true);
        await(f.model.save(&f.client, &f.film));
        QCOMPARE(f.model.message(), QStringLiteral("Give the film a name first."));
        QVERIFY(!f.model.busy());

        // The engine refuses: its detail, the edits and the normalised texture stay.
        f.engine.on("PUT", "/api/myfilms/3", FakeReply::json(409, R"({"detail": "That name is taken."})"));
        f.model.setName(QStringLiteral("Roll"));
        f.model.setTexture(QStringLiteral(" 9 "));
        await(f.model.save(&f.client, &f.film));
        QCOMPARE(f.model.message(), QStringLiteral("That name is taken."));
        QVERIFY(!f.model.ok());
        QVERIFY(f.model.dirty());
        // The texture is cleaned before the request goes out, so the cleaned text stays even
        // though the engine refused the film.
        QCOMPARE(f.model.texture(), QStringLiteral("9"));
        QCOMPARE(f.model.id(), std::optional<QString>("3"));
        QVERIFY(!f.model.busy());
    }

    void saveWhileBusyIsRefusedButDeleteIsNot()
    {
        Fixture f;
        f.add(R"({"id": 3, "name": "Roll"})");
        FakeReply slow = FakeReply::json(200, R"({"id": 3, "name": "Roll"})");
        // The delay keeps the first save open long enough for the second save and the delete to
        // arrive in the middle of it.
        slow.delayMs = 300;
        f.engine.on("PUT", "/api/myfilms/3", slow);
        f.engine.on("DELETE", "/api/myfilms/3", FakeReply::json(200, "{}"));
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        auto first = f.model.save(&f.client, &f.film);
        // The flag is up as soon as the call returns, before the event loop has turned. This is
        // what lets it hold off a second click.
        QVERIFY(f.model.busy());
        f.model.setName(QStringLiteral("Other"));
        await(f.model.save(&f.client, &f.film));
        // Has to be checked before the first save ends, because its reply puts the name "Roll"
        // back into the field.
        QCOMPARE(f.model.name(), QStringLiteral("Other")); // the second save changed nothing
        await(f.model.deleteFilm(&f.client, &f.film));
        // The first save still uses the fixture's client and model, so it has to end before they
        // go out of scope.
        await(std::move(first));
        QCOMPARE(f.engine.count("PUT", "/api/myfilms/3"), 1);
        QCOMPARE(f.engine.count("DELETE", "/api/myfilms/3"), 1);
        QVERIFY(!f.model.busy());
    }

    void deleteClosesTheEditor()
    {
        Fixture f;
        // The slash in the id has to go out as %2F; left alone it would split the path and miss
        // the film.
        f.add(R"({"id": "a/b", "name": "Roll"})");
        await(f.model.load(&f.client));
        // The converter's list is separate from the model's and is filled by its own call.
        await(f.film.loadMyFilms());
        QCOMPARE(f.film.myFilms().size(), 1);
        f.model.open(f.model.films().first());

        // A refusal keeps the film open.
        f.engine.on("DELETE", "/api/myfilms/a%2Fb", FakeReply::json(404, R"({"detail": "That film no longer exists."})"));
        await(f.model.deleteFilm(&f.client, &f.film));
        QCOMPARE(f.model.message(), QStringLiteral("That film no longer exists."));
        // The editor closes only when the engine has confirmed, so a refused delete leaves the
        // film at hand.
        QVERIFY(f.model.editing());

        f.engine.clear("DELETE", "/api/myfilms/a%2Fb");
        f.engine.on("DELETE", "/api/myfilms/a%2Fb", [&f](const FakeRequest &) {
            // Emptying the store lets the reads that follow the delete find nothing, so both lists
            // end up empty by reading and not by guesswork.
            f.store = QJsonArray();
            // A success with an empty body is enough; the reply to a delete does not have to be
            // JSON.
            return FakeReply::json(200, "");
        });
        await(f.model.deleteFilm(&f.client, &f.film));
        QVERIFY(!f.model.editing());
        QVERIFY(!f.model.id());
        QVERIFY(f.model.ok());
        QCOMPARE(f.model.message(), QStringLiteral("Deleted."));
        QVERIFY(f.model.films().isEmpty());
        QVERIFY(f.film.myFilms().isEmpty());

        // A film never stored has nothing to delete.
        f.engine.clearRequests();
        // The editor was closed by the delete and holds no id, so the call ends without a request,
        // not even one to read the list.
        await(f.model.deleteFilm(&f.client, &f.film));
        QCOMPARE(f.engine.requests().size(), 0);
    }

    void reloadFailureAfterSaveIsReported()
    {
        Fixture f;
        // The handler changes the list's reply while the save is under way, so the save succeeds
        // and the read after it fails.
        f.engine.on("PUT", "/api/myfilms/3", [&f](const FakeRequest &) {
            f.engine.clear("GET", "/api/myfilms");
            f.engine.on("GET", "/api/myfilms", FakeReply::json(503, ""));
            return FakeReply::json(200, R"({"id": 3, "name": "Roll"})");
        });
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        await(f.model.save(&f.client, &f.film));
        QVERIFY(!f.model.ok());
        // The reply has no detail, so the message falls back to the status number. It replaces
        // "Saved.", since the list on screen may now be out of date.
        QCOMPARE(f.model.message(), QStringLiteral("Could not read your films: The converter answered 503."));
        // The film itself was stored, so it no longer counts as changed.
        QVERIFY(!f.model.dirty());
        QVERIFY(!f.model.busy());
    }

    void exportFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // ASCII letters, digits, hyphen and underscore are kept, and a run of other characters
        // becomes one underscore.
        QTest::newRow("blanks and a dash") << "Warm 400 — soft" << "Warm_400_soft.txt";
        // When no usable character is left, the name falls back to "film", so the suffix never
        // stands alone.
        QTest::newRow("punctuation only") << "?!…" << "film.txt";
        QTest::newRow("non-ASCII letters only") << "Фото" << "film.txt";
        // The accented letter and the blank after it form one run and give one underscore, while
        // the accent inside the second word gives another.
        QTest::newRow("accent inside") << "Caffè crème-2" << "Caff_cr_me-2.txt";
        QTest::newRow("kept as it is") << "roll_7-b" << "roll_7-b.txt";
        QTest::newRow("empty") << "" << "film.txt";
    }

    void exportFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(MyFilmsModel::exportFileName(name), file);
    }

    void exportWritesTheEnginesBytes()
    {
        Fixture f;
        QTemporaryDir dir;
        const QString target = dir.filePath("Roll.txt");
        // The target exists already, as it does when a user agrees to overwrite a file; its old
        // content has to be gone afterwards.
        writeFile(target, "older");
        f.choose({QUrl::fromLocalFile(target)});
        // A line break and a two-byte character would show any conversion of text on the way to
        // the file.
        const QByteArray bytes = "{\"format\": \"x\"}\n\xc3\xa9";
        f.engine.on("GET", "/api/myfilms/3/export", FakeReply::text(200, bytes));
        f.model.open(object(R"({"id": 3, "name": "Warm 400 — soft"})"));
        await(f.model.exportFile(&f.client));
        QCOMPARE(f.asked.size(), 1);
        QVERIFY(f.asked.first().save);
        QCOMPARE(f.asked.first().suggestedName, QStringLiteral("Warm_400_soft.txt"));
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), bytes);
        QVERIFY(f.model.ok());
        QCOMPARE(f.model.message(), QStringLiteral("Exported to “Roll.txt”."));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Roll.txt"}); // no temporary left

        // A cancelled panel changes nothing.
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        f.choose({});
        await(f.model.exportFile(&f.client));
        QCOMPARE(f.model.message(), QString());

        // A folder that cannot be written.
        f.choose({QUrl::fromLocalFile(dir.filePath("missing/Roll.txt"))});
        await(f.model.exportFile(&f.client));
        QVERIFY(!f.model.ok());
        // The rest of the message is the system's own reason and differs between systems, so only
        // the beginning is compared.
        QVERIFY2(f.model.message().startsWith("Could not write the file: "), qPrintable(f.model.message()));
    }

    void exportRefusals_data()
    {
        QTest::addColumn<int>("status");
        // 204 is a success status, but it brings no file, so it is treated like a failure.
        QTest::newRow("no content") << 204;
        QTest::newRow("missing") << 404;
    }

    void exportRefusals()
    {
        QFETCH(int, status);
        Fixture f;
        // A path is offered although it must not be used: the text is fetched first, and the panel
        // opens only when there is something to write.
        f.choose({QUrl::fromLocalFile("/tmp/never-written.txt")});
        f.engine.on("GET", "/api/myfilms/3/export", FakeReply::json(status, R"({"detail": "Not shown"})"));
        f.model.open(object(R"({"id": 3, "name": "Roll"})"));
        await(f.model.exportFile(&f.client));
        QVERIFY(!f.model.ok());
        // The message is a fixed one; the engine's detail is not passed on here, unlike when
        // saving or importing.
        QCOMPARE(f.model.message(), QStringLiteral("Could not export it."));
        QVERIFY(f.asked.isEmpty());

        // A new film is never exported.
        f.engine.clearRequests();
        await(f.model.startNew(QStringLiteral("Portra 400"), &f.client));
        // Starting the film sent a request of its own, so the record is cleared again before the
        // export is counted.
        f.engine.clearRequests();
        await(f.model.exportFile(&f.client));
        QCOMPARE(f.engine.requests().size(), 0);
    }

    void importSendsTheText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sent");
        // The limit is 20000 bytes and includes the last one. It is counted in bytes, so text with
        // accents reaches it with fewer characters.
        QTest::newRow("exactly the limit") << QByteArray(20000, 'a') << true;
        QTest::newRow("one byte more") << QByteArray(20001, 'a') << false;
        // The byte E8 followed by a plain letter is not valid UTF-8. The file is refused as a
        // whole, so no replacement characters end up in a film.
        QTest::newRow("legacy encoding") << QByteArray("Cr\xe8me") << false;
        QTest::newRow("UTF-8 text") << QByteArray("Cr\xc3\xa8me") << true;
    }

    void importSendsTheText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sent);
        Fixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath("roll.txt");
        writeFile(path, bytes);
        f.choose({QUrl::fromLocalFile(path)});
        // The handler also puts the film in the store, so the reads after the import find it in
        // both lists.
        f.engine.on("POST", "/api/myfilms/import", [&f](const FakeRequest &) {
            f.add(R"({"id": 9, "name": "Imported roll"})");
            return FakeReply::json(200, R"({"id": 9, "name": "Imported roll"})");
        });
        await(f.model.importFile(&f.client, &f.film));
        const QList<FakeRequest> imports = f.engine.requestsTo("POST", "/api/myfilms/import");
        QCOMPARE(f.asked.size(), 1);
        // The panel has to ask for one existing file: not for saving, not for folders, not for
        // several.
        QVERIFY(!f.asked.first().save && !f.asked.first().folders && !f.asked.first().multiple);
        if (!sent) {
            QCOMPARE(imports.size(), 0);
            QVERIFY(!f.model.ok());
            QCOMPARE(f.model.message(), QStringLiteral("That file is not a My film file."));
            return;
        }
        QCOMPARE(imports.size(), 1);
        // The file goes out as a single text field, and the engine decides whether it is a film.
        QCOMPARE(bodyOf(imports.first()), (QJsonObject{{"text", QString::fromUtf8(bytes)}}));
        QVERIFY(f.model.ok());
        QCOMPARE(f.model.message(), QStringLiteral("Imported “Imported roll”."));
        QCOMPARE(f.model.films().size(), 1);
        QCOMPARE(f.film.myFilms().size(), 1);
    }

    void importOutcomes()
    {
        Fixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath("Roll 2.txt");
        writeFile(path, "text");
        // An import adds to the list and must not touch the film being edited, so one is open here
        // with changes not yet saved.
        f.model.open(object(R"({"id": 3, "name": "Open one"})"));
        f.model.setDirty(true);

        // Without a name in the reply the file's name stands; a failing reload is covered by the message.
        f.choose({QUrl::fromLocalFile(path)});
        f.engine.on("POST", "/api/myfilms/import", FakeReply::json(200, R"({"id": 4})"));
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", FakeReply::json(500, ""));
        await(f.model.importFile(&f.client, &f.film));
        // The import did succeed, so its message stays although reading the list failed. After a
        // save it is the other way round.
        QCOMPARE(f.model.message(), QStringLiteral("Imported “Roll 2.txt”."));
        QVERIFY(f.model.ok());
        QCOMPARE(f.model.name(), QStringLiteral("Open one"));
        QVERIFY(f.model.dirty());

        // The engine refuses the text: its detail.
        f.engine.clear("POST", "/api/myfilms/import");
        f.engine.on("POST", "/api/myfilms/import", FakeReply::json(400, R"({"detail": "That file is not a My film file."})"));
        // The panels still give the same file, so the engine's new reply is the one thing that
        // differs from the first import.
        await(f.model.importFile(&f.client, &f.film));
        QVERIFY(!f.model.ok());
        QCOMPARE(f.model.message(), QStringLiteral("That file is not a My film file."));

        // A folder, a missing file, or a cancelled panel.
        f.model.open(object(R"({"id": 3})"));
        f.engine.clearRequests();
        // A folder and a missing file cannot be read as text, and they get the same message as a
        // file of another kind.
        f.choose({QUrl::fromLocalFile(dir.path())});
        await(f.model.importFile(&f.client, &f.film));
        QCOMPARE(f.model.message(), QStringLiteral("That file is not a My film file."));
        f.choose({QUrl::fromLocalFile(dir.filePath("gone.txt"))});
        await(f.model.importFile(&f.client, &f.film));
        QCOMPARE(f.model.message(), QStringLiteral("That file is not a My film file."));
        f.model.open(object(R"({"id": 3})"));
        f.choose({});
        await(f.model.importFile(&f.client, &f.film));
        // Cancelling is not an error, so no message appears.
        QCOMPARE(f.model.message(), QString());
        // The record was cleared before these three attempts. None of them had text to send, so
        // the engine was not asked, not even for the list.
        QCOMPARE(f.engine.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMyFilmsModel)
#include "tst_myfilmsmodel.moc"
