/*
 * Tests the settings model from the engine's declarations to the values sent back. Most tests load
 * a model from a fake engine's lists, change settings through it, then compare its values, its
 * revision counter, the texts it composes and what QSettings holds. A second load shows what is
 * restored or kept. The notes tests also run the event loop, because a check goes out after a wait
 * and its reply may come when the notes have changed again. The store is shared by all tests and
 * emptied before each one.
 */
#include "film/FilmSettings.h"

#include "host/EngineClient.h"
#include "core/JsonRead.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/HeldReplies.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace tondra;
using namespace tondra::test;

namespace {

// The texts for people use the true minus sign, while values are stored with a plain hyphen; the
// two do not compare equal.
const QString minus = QStringLiteral("\u2212");
const QString dot = QStringLiteral(" \u00b7 ");

// The engine's list as the tests' fake engine gives it. "tint" has a default away from 0; "exposure" is a
// range (so a stock's starting "exposure" names a setting of another kind); "dust" is not declared.
const QByteArray enginesReply = R"({
  "engines": [{"id": "kordan", "extras": [
    {"id": "film", "label": "Film stock", "choices": [
      {"value": "", "label": "Auto-detect"},
      {"value": "portra", "label": "Portra 400", "group": "Colour"},
      {"value": "hp5", "label": "hp5 Plus", "group": "Black and white"}]},
    {"id": "balance", "label": "Colour balance", "choices": [
      {"value": "frame", "label": "Per photo"}, {"value": "roll", "label": "Whole batch"}]},
    {"id": "exposure", "label": "Exposure", "range": {"min": -3, "max": 3, "default": 0}},
    {"id": "warmth", "label": "Warmth", "range": {"min": -100, "max": 100, "default": 0, "ends": ["Cooler", "Warmer"]}},
    {"id": "tint", "label": "Tint", "range": {"min": -50, "max": 50, "default": 10}},
    {"id": "sharpen", "label": "Sharpening", "choices": [
      {"value": "off", "label": "Off"}, {"value": "strong", "label": "Strong"}]},
    {"id": "film_notes", "label": "Film notes", "text": true, "max": 200},
    {"id": "camera", "label": "Camera", "text": true},
    {"id": "tiff", "label": "16-bit TIFF", "check": true, "choices": [
      {"value": "off", "label": "Off"}, {"value": "on", "label": "On"}]},
    {"id": "save_as", "label": "Save as", "choices": [
      {"value": "jpg", "label": "JPEG"}, {"value": "tiff", "label": "TIFF"}]},
    {"id": "grain", "label": "Grain", "range": {"min": 0, "max": 10, "default": 0}},
    {"id": "lab", "label": "Lab look", "check": true, "choices": [
      {"value": "yes", "label": "Yes"}, {"value": "no", "label": "No"}]},
    {"label": "No id"}
  ]}],
  "quality": {"min": 100, "max": 80, "default": 75},
  "texture": {"min": 50, "max": -50, "default": 5}
})";

// One id is a number and one is text. "k2" has neither a stock value nor starting settings.
const QByteArray myFilmsReply = R"({"films": [
  {"id": 7, "name": "Summer roll", "base": "Portra 400", "base_value": "portra",
   "defaults": {"sharpen": "strong", "texture": -30}},
  {"id": "k2", "name": "No base", "base": "Unknown"}
]})";

// The hp5 entry repeats the values a fresh model already has. The portra entry mixes usable
// settings with ones the model has to skip, and its texture lies above the engine's limit of 50.
const QByteArray stockDefaultsReply = R"({"by_value": {
  "portra": {"balance": "roll", "exposure": "1", "sharpen": "extreme", "dust": "on", "texture": 150},
  "hp5": {"balance": "frame", "sharpen": "off", "texture": 5}
}})";

// Puts a whole declaration on one line, so that a test row can state its expected result as text.
// The accessors give null for the kinds a setting is not, so one branch is taken. A missing hint
// leaves no parentheses, and a choice without a group no slash.
QString describe(const Extra &x)
{
    QString kind;
    if (const auto *c = x.choice()) {
        QStringList entries;
        for (const Choice &choice : c->choices)
            entries.append(choice.value + u'=' + choice.label + (choice.group ? u'/' + *choice.group : QString()));
        kind = QStringLiteral("choice ") + entries.join(u',');
    } else if (const auto *r = x.range()) {
        kind = QStringLiteral("range %1..%2 step %3 def %4 ends [%5|%6]")
                   .arg(r->min).arg(r->max).arg(r->step).arg(r->def).arg(r->ends[0], r->ends[1]);
    } else if (const auto *k = x.check()) {
        kind = QStringLiteral("check on=%1 off=%2 def=%3").arg(k->on, k->off, k->def);
    } else if (const auto *t = x.text()) {
        kind = QStringLiteral("text %1").arg(t->max);
    }
    return x.id + u' ' + x.label + u' ' + (x.hint.isEmpty() ? QString() : u'(' + x.hint + QStringLiteral(") ")) + kind;
}

QJsonObject object(const QByteArray &text)
{
    // toObject gives an empty object when the JSON is of another type.
    return json::parse(text).toObject();
}

// A fake engine that serves the lists above, a client, and a model loaded from them.
struct Loaded {
    // The client's lambda reads the engine's socket path and the model loads through the client,
    // so the engine is made first and destroyed last.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    FilmSettings model;

    // Does not touch QSettings: a test can store values first and see them restored by this load.
    explicit Loaded(const QByteArray &films = myFilmsReply, const QByteArray &engines = enginesReply)
    {
        engine.acceptSignIn();
        engine.on("GET", "/api/engines", FakeReply::json(200, engines));
        engine.on("GET", "/api/myfilms", FakeReply::json(200, films));
        engine.on("GET", "/api/calibration/defaults", FakeReply::json(200, stockDefaultsReply));
        // The load is finished here, so a test starts at revision 1 with the lists in place.
        await(model.load(&client));
    }

    // The reference leads into the model's list, which a reload may replace; look the setting up
    // again after one.
    const Extra &x(const QString &id) const
    {
        for (const Extra &extra : model.extras()) {
            if (extra.id == id)
                return extra;
        }
        qFatal("no setting %s", qPrintable(id));
    }
    // This and set look the setting up at each call, so they also work after a reload.
    QString value(const QString &id) const { return model.value(x(id)); }
    void set(const QString &id, const QString &value) { model.set(x(id), value); }
};

// The film-notes route: notes naming "portra" mention Portra 400, "ektar" a stock the list lacks;
// "broken" notes are refused.
FakeReply noteReply(const FakeRequest &request)
{
    const QString text = json::text(json::parse(request.body.value_or("")).toObject(), u"text");
    // Tested first, so notes such as "portra broken" are refused although they name a stock.
    if (text.contains(u"broken"))
        return FakeReply::json(500, R"({"detail": "No."})");
    if (text.contains(u"portra"))
        return FakeReply::json(200, R"({"film": {"label": "Portra 400", "value": "portra"}})");
    if (text.contains(u"ektar"))
        return FakeReply::json(200, R"({"film": {"label": "Ektar 100", "value": "ektar"}})");
    // Notes that name no stock, such as the half-typed "po", get a null film.
    return FakeReply::json(200, R"({"film": null})");
}

// The notes as they reached the engine, in order of arrival, so they show whether the model
// trimmed them.
QStringList noteTexts(const FakeEngine &engine)
{
    QStringList texts;
    for (const FakeRequest &request : engine.requestsTo("POST", "/api/films/from-note"))
        texts.append(json::text(json::parse(request.body.value_or("")).toObject(), u"text"));
    return texts;
}

} // namespace

class TestFilmSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QSettings() finds its store by these names, so they come before the first clear.
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }
    // Qt Test calls this before each test and before each of its rows, so no stored value passes
    // from one to the next.
    void init() { QSettings().clear(); }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("declaration");
        QTest::addColumn<QString>("expected"); // "" for a dropped declaration

        // The choice with the value "on" is the checked state wherever it stands, while the
        // default is still the first choice, here "off".
        QTest::newRow("check off,on") << QByteArray(R"({"id":"p","label":"P","check":true,"choices":[{"value":"off","label":"Off"},{"value":"on","label":"On"}]})")
                                      << "p P check on=on off=off def=off";
        // With no choice called "on", the first one is the checked state and the second the
        // unchecked one.
        QTest::newRow("check A,B") << QByteArray(R"({"id":"p","label":"P","check":true,"choices":[{"value":"A","label":"a"},{"value":"B","label":"b"}]})")
                                   << "p P check on=A off=B def=A";
        // A single choice leaves the unchecked state without a value, so it gets "off".
        QTest::newRow("check single on") << QByteArray(R"({"id":"p","label":"P","check":true,"choices":[{"value":"on","label":"On"}]})")
                                         << "p P check on=on off=off def=on";
        // The kinds are tried in the order check, text, range, choices; this row and the later
        // "wins over" rows fix that order.
        QTest::newRow("check wins over text and range") << QByteArray(R"({"id":"p","label":"P","check":true,"text":true,"range":{},"choices":[{"value":"x","label":"X"}]})")
                                                        << "p P check on=x off=off def=x";
        // A check needs at least one choice. Without it the next kind is tried, and a text without
        // its own limit gets 120.
        QTest::newRow("check without choices, text") << QByteArray(R"({"id":"n","label":"N","check":true,"text":true})")
                                                     << "n N text 120";
        // No other kind to fall back on, so the declaration is dropped.
        QTest::newRow("check without choices only") << QByteArray(R"({"id":"n","label":"N","check":true})") << "";
        // Only the JSON value true makes a check; the text "true" leaves a plain choice.
        QTest::newRow("check as a string is no check") << QByteArray(R"({"id":"c","label":"C","check":"true","choices":[{"value":"x","label":"X"}]})")
                                                       << "c C choice x=X";
        QTest::newRow("text wins over range, own max") << QByteArray(R"({"id":"n","label":"N","text":true,"max":200,"range":{"max":9}})")
                                                       << "n N text 200";
        // A negative limit becomes 0, not the usual 120.
        QTest::newRow("text with negative max") << QByteArray(R"({"id":"n","label":"N","text":true,"max":-4})") << "n N text 0";
        // Swapped bounds are put in order. The default, 0 when none is given, is then moved into
        // the range and becomes 10.
        QTest::newRow("range min above max") << QByteArray(R"({"id":"r","label":"R","range":{"min":50,"max":10}})")
                                             << "r R range 10..50 step 1 def 10 ends [|]";
        // The missing maximum counts as 100, which is below 150, so the bounds are swapped; the
        // default of 0 rises to 100.
        QTest::newRow("range min without max") << QByteArray(R"({"id":"r","label":"R","range":{"min":150}})")
                                               << "r R range 100..150 step 1 def 100 ends [|]";
        // A step below 1 becomes 1, and a default of 500 comes down to the maximum, 50.
        QTest::newRow("range step 0, default above") << QByteArray(R"({"id":"r","label":"R","range":{"min":0,"max":50,"step":0,"default":500}})")
                                                     << "r R range 0..50 step 1 def 50 ends [|]";
        // 7.5 is not rounded: a number with a fraction counts as missing, so the minimum is the
        // usual -100.
        QTest::newRow("range step -3, fraction ignored") << QByteArray(R"({"id":"r","label":"R","range":{"min":7.5,"step":-3,"ends":["L","H"]}})")
                                                         << "r R range -100..100 step 1 def 0 ends [L|H]";
        // Ends count only as a pair; with one or three, both stay empty.
        QTest::newRow("range one end") << QByteArray(R"({"id":"r","label":"R","range":{"ends":["L"]}})")
                                       << "r R range -100..100 step 1 def 0 ends [|]";
        QTest::newRow("range three ends") << QByteArray(R"({"id":"r","label":"R","range":{"ends":["L","M","H"]}})")
                                          << "r R range -100..100 step 1 def 0 ends [|]";
        QTest::newRow("range wins over choices") << QByteArray(R"({"id":"r","label":"R","range":{"step":5},"choices":[{"value":"x","label":"X"}]})")
                                                 << "r R range -100..100 step 5 def 0 ends [|]";
        // An empty group counts as none, and a choice without a label is left out while its
        // neighbours stay.
        QTest::newRow("choices: empty group, no label, hint") << QByteArray(R"({"id":"c","label":"C","hint":"H","choices":[{"value":"a","label":"A","group":""},{"value":"b"},{"value":"c","label":"C","group":"G"}]})")
                                                              << "c C (H) choice a=A,c=C/G";
        // Each entry lacks something: a label, a value, or being an object. A choice setting with
        // no entry left is dropped.
        QTest::newRow("every choice dropped") << QByteArray(R"({"id":"c","label":"C","choices":[{"value":"b"},{"label":"B"},3]})") << "";
        QTest::newRow("no label") << QByteArray(R"({"id":"c","choices":[{"value":"a","label":"A"}]})") << "";
        // An id of the wrong type drops the setting, whereas in the next row a hint of the wrong
        // type is merely ignored.
        QTest::newRow("id not text") << QByteArray(R"({"id":4,"label":"C","text":true})") << "";
        QTest::newRow("hint not text") << QByteArray(R"({"id":"n","label":"N","hint":5,"text":true})") << "n N text 120";
    }
    void parse()
    {
        QFETCH(QByteArray, declaration);
        QFETCH(QString, expected);
        const std::optional<Extra> extra = FilmSettings::parse(object(declaration));
        QCOMPARE(extra ? describe(*extra) : QString(), expected);
    }

    void value_data()
    {
        QTest::addColumn<QByteArray>("declaration");
        QTest::addColumn<bool>("isStored");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");

        // The default of 5 differs from 0 and from both bounds, so a row shows whether a text was
        // refused, read as zero or clamped.
        const QByteArray range = R"({"id":"r","label":"R","range":{"min":-100,"max":100,"default":5}})";
        QTest::newRow("range +7") << range << true << "+7" << "7";
        // Refused as a whole: reading the leading 7 would give "7", but the default is returned.
        QTest::newRow("range 7.5") << range << true << "7.5" << "5";
        QTest::newRow("range leading blank") << range << true << " 7" << "5";
        QTest::newRow("range trailing blank") << range << true << "7 " << "5";
        QTest::newRow("range sign only") << range << true << "-" << "5";
        // A proper number outside the range goes to the nearer bound, not to the default.
        QTest::newRow("range -250") << range << true << "-250" << "-100";
        QTest::newRow("range 250") << range << true << "250" << "100";
        // One more than the largest signed 64-bit number, so it cannot be read and gives the
        // default. The lowest such number, in the next row, can be read and is clamped to -100.
        QTest::newRow("range overflow") << range << true << "9223372036854775808" << "5";
        QTest::newRow("range lowest 64-bit") << range << true << "-9223372036854775808" << "-100";
        QTest::newRow("range absent") << range << false << "" << "5";
        const QByteArray choice = R"({"id":"c","label":"C","choices":[{"value":"a","label":"A"},{"value":"b","label":"B"}]})";
        QTest::newRow("choice listed") << choice << true << "b" << "b";
        // A value that is not in the list reads as the first choice.
        QTest::newRow("choice not listed") << choice << true << "z" << "a";
        const QByteArray check = R"({"id":"k","label":"K","check":true,"choices":[{"value":"off","label":"Off"},{"value":"on","label":"On"}]})";
        QTest::newRow("check on") << check << true << "on" << "on";
        // Anything but the two declared values gives the default, here "off".
        QTest::newRow("check other") << check << true << "yes" << "off";
        const QByteArray text = R"({"id":"t","label":"T","text":true,"max":3})";
        // Reading does not cut a text to its limit; that is left to whoever edits it.
        QTest::newRow("text longer than max") << text << true << "abcdef" << "abcdef";
        QTest::newRow("text absent") << text << false << "" << "";
    }
    void value()
    {
        QFETCH(QByteArray, declaration);
        QFETCH(bool, isStored);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // No load is needed: value works from the declaration and the stored text alone.
        FilmSettings model;
        const Extra extra = *FilmSettings::parse(object(declaration));
        // Nothing stored and an empty text stored are different states, so the rows say which one
        // they mean.
        if (isStored)
            model.setStoredValue(extra.id, stored);
        QCOMPARE(model.value(extra), expected);
    }

    void loadReadsListRangesAndStoredValues()
    {
        // Written before the model is loaded, since the load is what restores them.
        QSettings settings;
        settings.setValue("settings.kordan", QVariantMap{{"balance", "roll"}, {"warmth", "-30"}});
        settings.setValue("settings.texture", 80); // above the engine's range
        settings.setValue("settings.quality", "high"); // not an integer
        settings.sync();

        Loaded f;
        FilmSettings &m = f.model;
        QCOMPARE(m.engine(), QString("kordan"));
        QCOMPARE(m.extras().size(), 12); // the one without an id is left out
        QCOMPARE(m.extras().first().id, QString("film"));
        // The engine gave 100 as the minimum and 80 as the maximum; the model orders them. The
        // default of 75 is kept as given although it lies outside.
        QCOMPARE(m.qualityRange(), (ClosedRange{80, 100}));
        QCOMPARE(m.qualityDefault(), 75);
        QCOMPARE(m.quality(), 80); // the default, clamped on restore
        QCOMPARE(m.textureRange(), (ClosedRange{-50, 50}));
        QCOMPARE(m.textureDefault(), 5);
        // The stored 80 is brought down to the upper bound of the range, itself given the wrong
        // way round.
        QCOMPARE(m.texture(), 50);
        QCOMPARE(f.value("balance"), QString("roll"));
        QCOMPARE(f.value("warmth"), QString("-30"));
        QCOMPARE(m.myFilms().size(), 2);
        QCOMPARE(m.stockDefaults().size(), 2);
        QCOMPARE(m.revision(), 1);

        QStringList colour;
        for (const Extra &x : m.extras(SettingsGroup::colour))
            colour.append(x.id);
        // The group keeps the order of the engine's list and leaves out settings of other groups,
        // such as film and sharpen.
        QCOMPARE(colour, (QStringList{"balance", "exposure", "warmth", "tint"}));

        // A stored dictionary with any value that is not text is ignored whole.
        settings.setValue("settings.kordan", QVariantMap{{"balance", "roll"}, {"warmth", 12}});
        settings.sync();
        await(m.load(&f.client));
        // The number 12 spoils the dictionary, so the good "roll" beside it is lost too and
        // balance reads as its first choice.
        QVERIFY(m.values().isEmpty());
        QCOMPARE(f.value("balance"), QString("frame"));
        QCOMPARE(m.revision(), 2);
    }

    void unusableListChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Carries a quality range of its own; if the reply were used in part, the check of the
        // range below would fail.
        QTest::newRow("empty engines") << 200 << QByteArray(R"({"engines": [], "quality": {"min": 1, "max": 2}})");
        QTest::newRow("engines not objects") << 200 << QByteArray(R"({"engines": [1]})");
        QTest::newRow("no engines") << 200 << QByteArray(R"({"quality": {"min": 1, "max": 2}})");
        QTest::newRow("list") << 200 << QByteArray(R"([{"id": "x"}])");
        QTest::newRow("refused") << 500 << QByteArray(R"({"detail": "Busy."})");
    }
    void unusableListChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Loaded f;
        f.set("balance", "roll");
        // Copies taken before the second load, to compare with afterwards.
        const QList<Extra> extras = f.model.extras();
        const qint64 revision = f.model.revision();

        f.engine.clear("GET", "/api/engines");
        f.engine.on("GET", "/api/engines", FakeReply::json(status, body));
        // An empty list, so that asking for the films would show as a size of 0.
        f.engine.on("GET", "/api/myfilms", FakeReply::json(200, R"({"films": []})"));
        // Forgets the requests of the first load; the counts below then belong to the second.
        f.engine.clearRequests();
        QSettings().setValue("settings.kordan", QVariantMap{}); // would empty the values if restored
        await(f.model.load(&f.client));

        QCOMPARE(f.model.extras(), extras);
        QCOMPARE(f.model.myFilms().size(), 2);
        QCOMPARE(f.model.qualityRange(), (ClosedRange{80, 100}));
        QCOMPARE(f.value("balance"), QString("roll"));
        QCOMPARE(f.model.revision(), revision);
        // The load stops at the unusable list and does not go on to the films or the starting
        // settings.
        QCOMPARE(f.engine.count("GET", "/api/myfilms"), 0);
        QCOMPARE(f.engine.count("GET", "/api/calibration/defaults"), 0);
    }

    void valuesKeptPerEngine_data()
    {
        QTest::addColumn<QString>("engineId");
        QTest::addColumn<bool>("stored"); // whether "settings." + id holds the values
        QTest::newRow("plain id") << "standin" << true;
        // With this id the key for the values would be "settings.texture", which already holds the
        // texture; quality has the same clash. Such an engine's values are not stored.
        QTest::newRow("texture") << "texture" << false;
        QTest::newRow("quality") << "quality" << false;
        // QSettings takes a slash in a key as a step into a group, and on Windows turns a
        // backslash into one.
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
    }
    void valuesKeptPerEngine()
    {
        QFETCH(QString, engineId);
        QFETCH(bool, stored);
        QByteArray reply = enginesReply;
        // Writes the id through QJsonDocument so that a backslash is escaped, then cuts off the
        // outer braces: {"id":"texture"} becomes "id":"texture", which fits where the old member
        // stood.
        reply.replace(R"("id": "kordan")", QJsonDocument(QJsonObject{{"id", engineId}}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
        Loaded f(myFilmsReply, reply);
        QCOMPARE(f.model.engine(), engineId);

        // Set before balance, so that a dictionary written under the same key would destroy them
        // and be noticed below.
        f.model.setTexture(-20);
        f.model.setQuality(90);
        f.set("balance", "roll");
        QSettings settings;
        QCOMPARE(settings.value("settings.texture").toString(), QString("-20"));
        QCOMPARE(settings.value("settings.quality").toString(), QString("90"));
        // For the id "texture" this key holds the text "-20", which gives an empty map and so an
        // empty string.
        QCOMPARE(settings.value("settings." + engineId).toMap().value("balance").toString(),
                 stored ? QString("roll") : QString());
        // Nothing may be stored under a changed or shortened form of the id either.
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            QVERIFY2(key == "settings.texture" || key == "settings.quality" || key == "settings." + engineId, qPrintable(key));

        // Kept for the run either way; another engine id has values of its own.
        await(f.model.load(&f.client));
        // For the ids that are not stored this can only come from the model's own memory.
        QCOMPARE(f.value("balance"), QString("roll"));
        QCOMPARE(f.model.texture(), -20);
        f.engine.clear("GET", "/api/engines");
        f.engine.on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        await(f.model.load(&f.client));
        // Nothing was ever set for "kordan", so balance is back at its first choice.
        QCOMPARE(f.value("balance"), QString("frame"));
    }

    void setStoresOnlyWhatChanges()
    {
        Loaded f;
        FilmSettings &m = f.model;
        // Counts the signal beside the revision: a write that changes nothing must raise neither.
        QSignalSpy values(&m, &FilmSettings::valuesChanged);
        const qint64 start = m.revision();

        // The default, while nothing is stored, is stored.
        f.set("sharpen", "off");
        // A stored default differs from nothing stored, so the first write counts although the
        // value reads the same before and after.
        QCOMPARE(m.revision(), start + 1);
        QCOMPARE(QSettings().value("settings.kordan").toMap().value("sharpen").toString(), QString("off"));
        f.set("sharpen", "off");
        // Now the same text is already stored, so neither the revision nor the signal moves.
        QCOMPARE(m.revision(), start + 1);
        QCOMPARE(values.size(), 1);

        // A stored text that no longer fits reads as the first choice; writing that choice is no change.
        m.setStoredValue("balance", "gone");
        // set compares with the value as read, which is "frame" for the unknown "gone", so it
        // leaves the old text in place.
        f.set("balance", "frame");
        QCOMPARE(m.values().value("balance"), QString("gone"));
        // Unchanged also shows that setStoredValue does not raise the revision.
        QCOMPARE(m.revision(), start + 1);

        // set keeps the text as given: reading normalises it.
        f.set("warmth", "+12");
        QCOMPARE(m.values().value("warmth"), QString("+12"));
        QCOMPARE(f.value("warmth"), QString("12"));
        QCOMPARE(m.revision(), start + 2);

        m.setQuality(120);
        // Clamped before it is stored, so the store holds 100 as well.
        QCOMPARE(m.quality(), 100);
        QCOMPARE(QSettings().value("settings.quality").toString(), QString("100"));
        // With the key gone, a needless write would bring it back; setting the value already held
        // must not.
        QSettings().remove("settings.quality");
        m.setQuality(100);
        QVERIFY(!QSettings().contains("settings.quality"));
        QCOMPARE(m.revision(), start + 3);

        // The answer belongs to the film it was given for, so choosing another film empties it.
        m.setFilmAnswer("mine");
        f.set("film", "hp5");
        QCOMPARE(m.filmAnswer(), QString());
    }

    void resetForgetsValues()
    {
        Loaded f;
        FilmSettings &m = f.model;
        f.set("warmth", "40");
        m.setTexture(20);
        // Texture, quality and a setting all leave their defaults, so that each has a key to be
        // removed.
        m.setQuality(99);
        m.setFilmAnswer("edge");
        f.set("film", "portra"); // brings a stock message
        QVERIFY(!m.stockMessage().isEmpty());
        // Taken after the changes above, so that the reset alone is counted.
        const qint64 revision = m.revision();

        m.resetToDefaults();
        QCOMPARE(m.texture(), 5);
        QCOMPARE(m.quality(), 75); // as the engine gave it, below its own range
        QVERIFY(m.values().isEmpty());
        QCOMPARE(m.filmAnswer(), QString());
        QCOMPARE(m.stockMessage(), QString());
        // One step for the whole reset, however many values it drops.
        QCOMPARE(m.revision(), revision + 1);
        // The keys are removed, not overwritten with defaults, so a later load takes the engine's
        // own.
        QVERIFY(QSettings().allKeys().isEmpty());

        await(m.load(&f.client));
        QCOMPARE(f.value("warmth"), QString("0"));
        QCOMPARE(f.value("film"), QString(""));
        QCOMPARE(m.texture(), 5);
        // The load clamps the default of 75 into 80..100, which the reset did not.
        QCOMPARE(m.quality(), 80);
    }

    void ownFilms()
    {
        // Ids may be text or whole numbers, and 8.0 counts as 8. Fractions, booleans and null are
        // refused, as are entries without an id or without a text as their name.
        Loaded f(R"({"films": [
            {"id": 7, "name": "Summer", "base": "Portra 400", "base_value": "portra"},
            {"id": 8.0, "name": "Eight", "base": "B"},
            {"id": "k2", "name": "Text id", "base": "B"},
            {"id": 7.5, "name": "Fraction"}, {"id": true, "name": "Boolean"}, {"id": null, "name": "Null"},
            {"name": "No id"}, {"id": 9}, {"id": 10, "name": 5}, "not an object"]})");
        QStringList ids;
        for (const MyFilm &film : f.model.myFilms())
            ids.append(film.id);
        // Ids become text without a decimal part, whichever way the number was written.
        QCOMPARE(ids, (QStringList{"7", "8", "k2"}));

        // Own films follow the first stock, before the engine's other stocks.
        QStringList offered;
        for (const Choice &c : f.model.choices(f.x("film")))
            offered.append(c.value + u'=' + c.label + u'/' + c.group.value_or("-"));
        // Each own film gets the prefix "my:", its base in brackets and the group "My films".
        QCOMPARE(offered, (QStringList{"=Auto-detect/-", "my:7=Summer (Portra 400)/My films", "my:8=Eight (B)/My films",
                                       "my:k2=Text id (B)/My films", "portra=Portra 400/Colour",
                                       "hp5=hp5 Plus/Black and white"}));
        // With no first stock to follow, the own films start the list.
        QCOMPARE(f.model.choices(f.x("film"), QList<Choice>{}).first().value, QString("my:7"));

        // A chosen own film that was deleted falls back to the first stock, unsaved and without a redraw.
        f.set("film", "my:7");
        QCOMPARE(f.value("film"), QString("my:7"));
        const qint64 revision = f.model.revision();
        // The next list lacks film 7, which is the one chosen.
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", FakeReply::json(200, R"({"films": [{"id": "k2", "name": "Text id"}]})"));
        await(f.model.loadMyFilms());
        QCOMPARE(f.model.values().value("film"), QString(""));
        QCOMPARE(f.value("film"), QString(""));
        QCOMPARE(f.model.revision(), revision);
        // Only the value in memory fell back; the store still names the deleted film.
        QCOMPARE(QSettings().value("settings.kordan").toMap().value("film").toString(), QString("my:7"));

        // A failed reload keeps the films it had.
        f.engine.clear("GET", "/api/myfilms");
        f.engine.on("GET", "/api/myfilms", FakeReply::json(500, "{}"));
        await(f.model.loadMyFilms());
        // The one film from the last good reply is still there.
        QCOMPARE(f.model.myFilms().size(), 1);
    }

    void stockDefaults_data()
    {
        QTest::addColumn<QString>("film");
        QTest::addColumn<qint64>("textureBefore");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("sharpen");
        QTest::addColumn<qint64>("texture");

        // portra: "exposure" is a range, "sharpen" names no choice, "dust" no setting: all skipped.
        QTest::newRow("stock, texture clamped") << "portra" << qint64(0)
            << "Settings saved for this film applied: Colour balance: Whole batch" + dot + "Texture +150. You can still change them."
            << "roll" << "off" << qint64(50);
        // The saved 150 is clamped to 50 before it is compared, so the texture does not change and
        // the message leaves it out.
        QTest::newRow("texture already at the clamped value") << "portra" << qint64(50)
            << "Settings saved for this film applied: Colour balance: Whole batch. You can still change them."
            << "roll" << "off" << qint64(50);
        // hp5 does have starting settings, but none differs from the present values, so there is
        // nothing to report.
        QTest::newRow("equal to the current values") << "hp5" << qint64(5) << "" << "frame" << "off" << qint64(5);
        // An own film brings its own starting settings, not those of its base: portra would set
        // balance to "roll", but it stays "frame".
        QTest::newRow("own film") << "my:7" << qint64(0)
            << "Settings saved for this film applied: Sharpening: Strong" + dot + "Texture " + minus + "30. You can still change them."
            << "frame" << "strong" << qint64(-30);
        // A saved 0 is a setting like any other and moves the texture from 20. It is written
        // without a sign.
        QTest::newRow("own film back to zero texture") << "my:9" << qint64(20)
            << "Settings saved for this film applied: Texture 0. You can still change them."
            << "frame" << "off" << qint64(0);
        // "Auto-detect" has no starting settings, so the texture stays as it was.
        QTest::newRow("no starting settings") << "" << qint64(0) << "" << "frame" << "off" << qint64(0);
    }
    void stockDefaults()
    {
        QFETCH(QString, film);
        QFETCH(qint64, textureBefore);
        QFETCH(QString, message);
        QFETCH(QString, balance);
        QFETCH(QString, sharpen);
        QFETCH(qint64, texture);

        // One more own film, whose saved texture is 0.
        QByteArray films = myFilmsReply;
        // Adds the third film by extending the end of the last one, so the text searched for must
        // match the reply above exactly.
        films.replace(R"("base": "Unknown"})",
                      R"("base": "Unknown"}, {"id": 9, "name": "Flat", "base_value": "hp5", "defaults": {"texture": 0}})");
        Loaded f(films);
        // Starting from another film makes each row a real change, also the one that chooses
        // "Auto-detect".
        f.set("film", "my:k2"); // an own film without starting settings
        f.model.setTexture(textureBefore);
        // Created after the preparations, so it counts only the choice under test.
        QSignalSpy revisions(&f.model, &FilmSettings::revisionChanged);
        f.set("film", film);

        // The message names the texture as saved, +150 for portra, while the value itself ends at
        // 50.
        QCOMPARE(f.model.stockMessage(), message);
        QCOMPARE(f.value("balance"), balance);
        QCOMPARE(f.value("sharpen"), sharpen);
        QCOMPARE(f.model.texture(), texture);
        // The film, its starting settings and the texture arrive as one change, so a listener
        // reacts once and not to half-applied values.
        QCOMPARE(revisions.size(), 1);
        QSettings settings;
        QCOMPARE(settings.value("settings.kordan").toMap().value("balance").toString(),
                 f.model.values().value("balance"));
        // In the hp5 row the texture is 5 from the start and is not written, so the default stands
        // in for the missing key.
        QCOMPARE(settings.value("settings.texture", f.model.textureDefault()).toLongLong(), texture);

        // The next choice starts with no message; one without starting settings leaves none.
        f.set("film", "my:k2");
        QCOMPARE(f.model.stockMessage(), QString());
    }

    void extrasSent()
    {
        Loaded f;
        FilmSettings &m = f.model;
        const ExtraValues now = m.extrasNow();
        // One member for each usable setting, including those never set. The film answer joins
        // them only when it is not empty.
        QCOMPARE(now.size(), 12);
        QVERIFY(!now.contains("film_answer"));
        QCOMPARE(now.value("tint").toString(), QString("10"));
        QCOMPARE(now.value("tiff").toString(), QString("off"));
        QCOMPARE(now.value("lab").toString(), QString("yes"));

        f.set("film", "my:7");
        f.set("film_notes", "Roll 3");
        f.set("sharpen", "strong");
        // Has to come after the film is chosen, because that choice empties the answer.
        m.setFilmAnswer("mine");
        QCOMPARE(m.extrasNow().value("film").toString(), QString("my:7"));
        QCOMPARE(m.extrasNow().value("film_answer").toString(), QString("mine"));

        const ExtraValues before = m.defaultExtras();
        // Sharpen was set above and is left out, as are balance, the colour ranges, camera and the
        // output settings.
        QCOMPARE(before.keys(), (QStringList{"film", "film_answer", "film_notes", "grain", "lab"}));
        // The own film is replaced by the stock it is based on: "my:7" has the base value
        // "portra".
        QCOMPARE(before.value("film").toString(), QString("portra"));
        QCOMPARE(before.value("film_notes").toString(), QString("Roll 3"));

        // An own film without a stock value is sent as it is.
        f.set("film", "my:k2");
        QCOMPARE(m.defaultExtras().value("film").toString(), QString("my:k2"));

        // Two settings with one id give one member, from the later one.
        QByteArray twice = enginesReply;
        // Puts a second "balance" where the unusable entry stood. There are now 13 usable settings
        // but still 12 different ids.
        twice.replace(R"({"label": "No id"})", R"({"id": "balance", "label": "Again", "range": {"default": 3}})");
        Loaded g(myFilmsReply, twice);
        QCOMPARE(g.model.extrasNow().size(), 12);
        QCOMPARE(g.model.extrasNow().value("balance").toString(), QString("3"));
    }

    void summaryLine_data()
    {
        QTest::addColumn<QStringList>("settings"); // id=value pairs set before reading
        QTest::addColumn<qint64>("texture");
        QTest::addColumn<QString>("expected");

        // The film and these two choices appear even at their defaults. Ranges at their defaults
        // are left out, and so is "Save as".
        const QString base = "Auto-detect" + dot + "Colour balance: per photo" + dot + "Sharpening: off";
        QTest::newRow("defaults") << QStringList{} << qint64(0) << base;
        // Being away from the default is what counts: tint at 0 is listed because its default is
        // 10, grain at 0 is not.
        QTest::newRow("ranges away from their defaults")
            << QStringList{"warmth=-5", "tint=0", "exposure=2", "grain=0"} << qint64(0)
            << "Auto-detect" + dot + "Colour balance: per photo" + dot + "Exposure +2" + dot + "Warmth " + minus + "5" + dot
                   + "Tint 0" + dot + "Sharpening: off";
        // The text and check settings changed here, camera, tiff and lab, do not appear in the
        // line.
        QTest::newRow("stock label unchanged, others lower-cased")
            << QStringList{"film=portra", "balance=roll", "sharpen=strong", "camera=Leica", "tiff=on", "lab=no"} << qint64(0)
            << "Portra 400" + dot + "Colour balance: whole batch" + dot + "Sharpening: strong";
        // Written in lower case and after the other parts; at 0 it is missing altogether.
        QTest::newRow("texture below 0") << QStringList{} << qint64(-30) << base + dot + "texture " + minus + "30";
        QTest::newRow("texture above 0") << QStringList{} << qint64(20) << base + dot + "texture +20";
    }
    void summaryLine()
    {
        QFETCH(QStringList, settings);
        QFETCH(qint64, texture);
        QFETCH(QString, expected);
        QByteArray reply = enginesReply;
        // Makes the default texture 0 and drops the narrow bounds, so a row with 0 stands at the
        // default.
        reply.replace(R"("min": 50, "max": -50, "default": 5)", R"("default": 0)");
        Loaded f(R"({"films": []})", reply);
        // Splits at the first equals sign; whatever follows it is the value.
        for (const QString &pair : settings)
            f.set(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        // Set last, because choosing portra above brings a texture of its own.
        f.model.setTexture(texture);
        QCOMPARE(f.model.summaryLine(), expected);

        // A model that was never loaded has no settings to sum up.
        FilmSettings empty;
        QCOMPARE(empty.summaryLine(), QString());
    }

    void noteCheckWaitsForTheLastEdit()
    {
        Loaded f;
        f.engine.on("POST", "/api/films/from-note", noteReply);
        // Each edit starts the wait anew: one check, with the last notes. (The edits follow each other
        // at once: a busy machine may stretch any pause between them beyond the wait.)
        for (const char *notes : {"p", "po", "  portra  "}) {
            f.set("film_notes", notes);
            // Gives a check that was started too early the chance to go out, where the count below
            // would reveal it.
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(f.model.noteQuestion().has_value());
        // One request in spite of three edits, and its text is trimmed.
        QCOMPARE(noteTexts(f.engine), QStringList{"portra"});
        // The stock is in the engine's list, so the question carries its value and can be accepted
        // with the button.
        QCOMPARE(*f.model.noteQuestion(),
                 (NoteQuestion{"Your notes mention Portra 400. Use it as the film stock for this batch?",
                               "Use Portra 400", QString("portra")}));

        // A stock chosen clears the question; choosing "Auto-detect" again checks at once.
        f.set("film", "hp5");
        // A question about the film makes sense only while none is chosen.
        QVERIFY(!f.model.noteQuestion());
        f.set("film", "");
        QTRY_VERIFY(f.model.noteQuestion().has_value());
        // The notes are the same as before, yet they are asked about again.
        QCOMPARE(noteTexts(f.engine).size(), 2);

        // A stock that is not in the list can only be pointed to.
        f.set("film_notes", "ektar");
        QTRY_COMPARE(noteTexts(f.engine).size(), 3);
        // The portra question may stand until the new reply arrives, so the wait is for the
        // changed button and not just for a question.
        QTRY_COMPARE(f.model.noteQuestion().value_or(NoteQuestion{}).button, QString("Choose the stock"));
        QCOMPARE(f.model.noteQuestion()->text,
                 QString("Your notes mention Ektar 100. To use it, choose the exact stock under Film stock."));
        // Without a value there is nothing to set; the button can only lead to the list.
        QVERIFY(!f.model.noteQuestion()->filmValue);
    }

    void notesEditedInFlightRaiseNoQuestion()
    {
        Loaded f;
        // Holds replies back until one is let go, so the test decides what happens while a request
        // is open.
        const HeldReplies gate;
        f.engine.on("POST", "/api/films/from-note", gate(noteReply));
        QSignalSpy questions(&f.model, &FilmSettings::noteQuestionChanged);
        f.set("film_notes", "portra");
        // The first request must have reached the engine before the next edit, or that edit would
        // merely restart the wait.
        QTRY_COMPARE(f.engine.count("POST", "/api/films/from-note"), 1);
        // Trimmed, the notes are the same, but the edit starts a new check: the older reply is dropped.
        f.set("film_notes", "portra ");
        gate.letOneGo();
        QTRY_COMPARE(f.engine.count("POST", "/api/films/from-note"), 2);
        // The older reply was released before the second request was seen, and it raised no
        // signal.
        QCOMPARE(questions.size(), 0);
        QVERIFY(!f.model.noteQuestion());
        gate.letOneGo();
        QTRY_VERIFY(f.model.noteQuestion().has_value());
        QCOMPARE(questions.size(), 1);
        // Both texts are equal, so comparing them could not have told the old reply from the new
        // one.
        QCOMPARE(noteTexts(f.engine), (QStringList{"portra", "portra"}));
    }

    void declinedNotesStayDeclined()
    {
        Loaded f;
        f.engine.on("POST", "/api/films/from-note", noteReply);
        // Puts the notes in without starting a check, unlike set, so the request counted below is
        // the one from checkNote.
        f.model.setStoredValue("film_notes", "portra");
        f.model.checkNote(); // at once, without the wait
        QTRY_VERIFY(f.model.noteQuestion().has_value());

        f.model.declineNote();
        QVERIFY(!f.model.noteQuestion());
        // The declined notes are remembered in trimmed form, so adding blanks or a line break does
        // not ask again.
        QCOMPARE(f.model.noteDeclined(), QString("portra"));
        f.set("film_notes", " portra\n ");
        // That nothing happens cannot be polled for, so this pause has to be longer than the
        // model's wait after an edit.
        QTest::qWait(1300);
        QCOMPARE(f.engine.count("POST", "/api/films/from-note"), 1);
        QVERIFY(!f.model.noteQuestion());

        // The declined notes outlive a reset; other notes ask again.
        f.model.resetToDefaults();
        // Still names portra but differs from the declined text, which is enough for a new
        // question.
        f.set("film_notes", "portra, pushed");
        QTRY_VERIFY_WITH_TIMEOUT(f.model.noteQuestion().has_value(), 20000);
    }

    void failedNoteCheckClearsTheQuestion()
    {
        Loaded f;
        // Without the gate the second reply could arrive before the test has seen the question
        // still standing.
        const HeldReplies gate;
        f.engine.on("POST", "/api/films/from-note", gate(noteReply));
        f.model.setStoredValue("film_notes", "portra");
        f.model.checkNote();
        gate.letOneGo();
        QTRY_VERIFY(f.model.noteQuestion().has_value());

        // Names the same stock, but the engine's route answers "broken" with an error.
        f.set("film_notes", "portra broken");
        // The question stays while the check waits and while its request is on its way.
        QTRY_COMPARE(f.engine.count("POST", "/api/films/from-note"), 2);
        QVERIFY(f.model.noteQuestion().has_value());
        gate.letOneGo();
        QTRY_VERIFY_WITH_TIMEOUT(!f.model.noteQuestion().has_value(), 20000);
        // A failed check is not tried again by itself.
        QCOMPARE(f.engine.count("POST", "/api/films/from-note"), 2);
    }
};

// Timers and sockets need an event loop, but no display.
QTEST_GUILESS_MAIN(TestFilmSettings)
#include "tst_filmsettings.moc"
