/*
 * Drives the setting rows as a user would and checks both what they show and what they write to
 * the settings model. Each widget test loads a model from a fake engine's replies, builds one row
 * for a setting, then clicks, types or moves the slider and reads the model back. Changes made
 * directly in the model test the other direction. The text helpers for ranges, sections and
 * character limits are tested without an engine.
 */
#include "film/ExtraRow.h"

#include "host/EngineClient.h"
#include "support/Await.h"
#include "support/FakeEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// The two Colour stocks stand on either side of the black and white one, so a menu in plain list
// order would fail. Tint has no ends and a default of 10, camera takes five characters, and the
// first choice of lab is "yes".
const QByteArray enginesReply = R"({"engines": [{"id": "kordan", "extras": [
  {"id": "film", "label": "Film stock", "choices": [
    {"value": "", "label": "Auto-detect"},
    {"value": "portra", "label": "Portra 400", "group": "Colour"},
    {"value": "hp5", "label": "HP5 Plus", "group": "Black and white"},
    {"value": "gold", "label": "Gold 200", "group": "Colour"}]},
  {"id": "warmth", "label": "Warmth", "hint": "Moves the colour towards amber or blue.",
   "range": {"min": -100, "max": 100, "step": 5, "default": 0, "ends": ["cooler", "warmer"]}},
  {"id": "tint", "label": "Tint", "range": {"min": -50, "max": 50, "default": 10}},
  {"id": "camera", "label": "Camera", "text": true, "max": 5},
  {"id": "lab", "label": "Lab look", "check": true, "choices": [
    {"value": "yes", "label": "Yes"}, {"value": "no", "label": "No"}]}
]}]})";

// The numeric id 7 becomes the menu value "my:7".
const QByteArray myFilmsReply = R"({"films": [{"id": 7, "name": "Summer roll", "base": "Portra 400",
  "base_value": "portra"}]})";

// A settings model loaded from the list above through the fake engine.
struct Loaded {
    // The order matters: the client asks the engine for its socket path, and the film model loads
    // through the client. Members are destroyed in reverse, so the engine goes last.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    FilmSettings film;

    Loaded()
    {
        // Values stored by an earlier test would otherwise be restored by the load below. The
        // replies, too, must be in place before it.
        QSettings().clear();
        engine.acceptSignIn();
        engine.on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        engine.on("GET", "/api/myfilms", FakeReply::json(200, myFilmsReply));
        engine.on("GET", "/api/calibration/defaults", FakeReply::json(200, R"({"by_value": {}})"));
        // Runs until the load is done, so a row built afterwards finds the complete list.
        await(film.load(&client));
    }

    const Extra &x(const QString &id) const
    {
        for (const Extra &extra : film.extras()) {
            if (extra.id == id)
                return extra;
        }
        // qFatal ends the program, so no return is needed for an unknown id.
        qFatal("no setting %s", qPrintable(id));
    }
};

// What a menu lists: "# heading" for a heading, "-" for a divider, "label=value" for an entry.
QStringList menuRows(QComboBox *menu)
{
    QStringList rows;
    // Holds as long as the menu keeps the model QComboBox creates by itself, a QStandardItemModel;
    // with another model this cast would be invalid.
    auto *model = static_cast<QStandardItemModel *>(menu->model());
    for (int i = 0; i < menu->count(); ++i) {
        // An empty string is still a valid QVariant, so "Auto-detect" with its empty value is
        // listed as an entry, "Auto-detect=", and not taken for a divider.
        const QVariant value = menu->itemData(i, Qt::UserRole);
        if (value.isValid())
            rows << menu->itemText(i) + u'=' + value.toString();
        else if (model->item(i)->flags() == Qt::NoItemFlags && !menu->itemText(i).isEmpty())
            rows << QStringLiteral("# ") + menu->itemText(i);
        else
            rows << QStringLiteral("-");
    }
    return rows;
}

} // namespace

// The setting rows: the value text of a range, the grouped menu, the text field's limit and cursor.
class TestExtraRow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QSettings() finds its store by these two names, so they are set before the first test
        // clears or reads it.
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    void rangeValueText_data()
    {
        QTest::addColumn<qint64>("def");
        QTest::addColumn<qint64>("v");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("text");
        // Only a default of 0 reads as automatic. Another default, as in the next row, shows its
        // number with a sign and no end.
        QTest::newRow("default 0") << qint64(0) << qint64(0) << true << "0 (automatic)";
        QTest::newRow("default 5") << qint64(5) << qint64(5) << true << "+5";
        QTest::newRow("above") << qint64(0) << qint64(15) << true << "+15 (warmer)";
        QTest::newRow("one") << qint64(0) << qint64(1) << true << "+1 (warmer)";
        // The row's text uses the plain hyphen-minus, not the typographic minus sign.
        QTest::newRow("hyphen-minus") << qint64(0) << qint64(-20) << true << "-20 (cooler)";
        // The end follows from the comparison with the default, not from the sign: 0 lies below
        // 10, so it is on the cooler side.
        QTest::newRow("zero away from default") << qint64(10) << qint64(0) << true << "0 (cooler)";
        // Without named ends the parentheses stay, empty.
        QTest::newRow("no ends") << qint64(0) << qint64(3) << false << "+3 ()";
        QTest::newRow("lowest") << qint64(0) << qint64(-100) << true << "-100 (cooler)";
        QTest::newRow("highest") << qint64(0) << qint64(100) << true << "+100 (warmer)";
    }
    void rangeValueText()
    {
        QFETCH(qint64, def);
        QFETCH(qint64, v);
        QFETCH(bool, ends);
        QFETCH(QString, text);
        Extra::RangeKind range{-100, 100, 1, def, {}};
        if (ends)
            range.ends = {QStringLiteral("cooler"), QStringLiteral("warmer")};
        QCOMPARE(tondra::rangeValueText(range, v), text);
    }

    void groupsGatherInOrderOfFirstOccurrence()
    {
        const auto c = [](const char *v, std::optional<QString> group) {
            // The label is the value in capitals, so a mix-up of the two shows.
            return Choice{QString::fromLatin1(v), QString::fromLatin1(v).toUpper(), group};
        };
        const QList<Choice> list{c("a", std::nullopt), c("b", "G1"), c("c", "G2"), c("d", "G1"), c("e", std::nullopt)};
        // Entries without a group come first under an empty name: a and e. G1 gathers b and d
        // although c stands between them, and G2 follows because it is met later.
        const QList<ChoiceSection> expected{{"", {list[0], list[4]}}, {"G1", {list[1], list[3]}}, {"G2", {list[2]}}};
        QCOMPARE(choiceSections(list), expected);
        const QList<Choice> grouped{c("b", "G1")};
        // With no ungrouped entry there is no empty section in front.
        QCOMPARE(choiceSections(grouped), (QList<ChoiceSection>{{"G1", grouped}}));
    }

    void filmMenuOffersOwnFilmsAfterTheFirstStock()
    {
        Loaded l;
        ExtraRow row(&l.film, l.x("film"));
        // Own films get a heading of their own between the first stock and the groups, and Gold
        // 200 joins Portra 400 under Colour.
        QCOMPARE(menuRows(row.menu()), (QStringList{
            "Auto-detect=", "-", "# My films", "Summer roll (Portra 400)=my:7", "-", "# Colour", "Portra 400=portra",
            "Gold 200=gold", "-", "# Black and white", "HP5 Plus=hp5"}));
        QCOMPARE(row.titleLabel()->text(), QStringLiteral("Film stock"));

        const int gold = row.menu()->findData(QStringLiteral("gold"));
        row.menu()->setCurrentIndex(gold);
        // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand.
        emit row.menu()->activated(gold);
        QCOMPARE(l.film.value(l.x("film")), QStringLiteral("gold"));

        // A change from elsewhere shows at once.
        l.film.set(l.x("film"), QStringLiteral("my:7"));
        QCOMPARE(row.menu()->currentData().toString(), QStringLiteral("my:7"));
        l.film.resetToDefaults();
        QCOMPARE(row.menu()->currentText(), QStringLiteral("Auto-detect"));
    }

    void rangeRowFollowsSliderResetAndModel()
    {
        Loaded l;
        ExtraRow row(&l.film, l.x("warmth"));
        QCOMPARE(row.valueLabel()->text(), QStringLiteral("0 (automatic)"));
        // At the default there is nothing to reset; the button becomes enabled once the value
        // leaves it.
        QVERIFY(!row.resetButton()->isEnabled());
        QCOMPARE(row.hintLabel()->text(), QStringLiteral("Moves the colour towards amber or blue."));
        QVERIFY(row.hintLabel()->wordWrap());

        // Positions between steps rest on the nearest step.
        row.slider()->setValue(13);
        // With a step of 5, 13 is 2 away from 15 and 3 from 10, so it becomes 15. The slider
        // itself moves there too.
        QCOMPARE(l.film.values().value("warmth"), QStringLiteral("15"));
        QCOMPARE(row.slider()->value(), 15);
        QCOMPARE(row.valueLabel()->text(), QStringLiteral("+15 (warmer)"));
        row.slider()->setValue(-22);
        // -22 is nearer to -20 than to -25: rounding goes to the nearest step below zero as well,
        // not towards one side.
        QCOMPARE(l.film.values().value("warmth"), QStringLiteral("-20"));
        QCOMPARE(row.valueLabel()->text(), QStringLiteral("-20 (cooler)"));
        QVERIFY(row.resetButton()->isEnabled());

        row.resetButton()->click();
        // Reset stores the default as a value; the setting is not removed from the model.
        QCOMPARE(l.film.values().value("warmth"), QStringLiteral("0"));
        QCOMPARE(row.slider()->value(), 0);
        QVERIFY(!row.resetButton()->isEnabled());

        ExtraRow tint(&l.film, l.x("tint"));
        QCOMPARE(tint.valueLabel()->text(), QStringLiteral("+10"));
        // A setting without a hint gets no hint label at all, so callers must expect null.
        QVERIFY(!tint.hintLabel());
        l.film.set(l.x("tint"), QStringLiteral("0"));
        // 0 is below tint's default of 10, so an end is due, but none is named.
        QCOMPARE(tint.valueLabel()->text(), QStringLiteral("0 ()"));
        QCOMPARE(tint.slider()->value(), 0);
    }

    void checkRowShowsItsDefaultForAStrangeValue()
    {
        Loaded l;
        // Stored before the row is built, and neither "yes" nor "no".
        l.film.setStoredValue(QStringLiteral("lab"), QStringLiteral("maybe"));
        ExtraRow row(&l.film, l.x("lab"));
        QCOMPARE(row.checkBox()->text(), QStringLiteral("Lab look"));
        QVERIFY(row.checkBox()->isChecked()); // the default is the first choice, "yes"
        row.checkBox()->click();
        // The click starts from the checked state shown, so it unchecks. What is written is the
        // declared second choice, "no", not a fixed "off".
        QCOMPARE(l.film.values().value("lab"), QStringLiteral("no"));
        QVERIFY(!row.checkBox()->isChecked());
        row.checkBox()->click();
        QCOMPARE(l.film.values().value("lab"), QStringLiteral("yes"));
    }

    void textFieldKeepsItsLimitInCharacters()
    {
        Loaded l;
        ExtraRow row(&l.film, l.x("camera"));
        TextExtraField *field = row.textField();
        QCOMPARE(field->maxCharacters(), 5);
        field->setFocus();

        // Pasted text: only the first five characters stay and are stored. "é" written as e and a
        // combining accent, and a flag emoji, count as one character each.
        const QString pasted = QStringLiteral("Ne\u0301x\U0001F1EB\U0001F1F7ty camera");
        field->insert(pasted);
        const QString five = QStringLiteral("Ne\u0301x\U0001F1EB\U0001F1F7t");
        // The five characters kept are N, é, x, the flag and t, which take nine UTF-16 units; a
        // limit counted in units would cut inside the flag.
        QCOMPARE(field->text(), five);
        QCOMPARE(l.film.values().value("camera"), five);

        // A longer text from another writer is shown cut, and not written back.
        l.film.setStoredValue(QStringLiteral("camera"), QStringLiteral("Hasselblad"));
        QCOMPARE(field->text(), QStringLiteral("Hasse"));
        // The field shows five characters while the model keeps all ten, so merely displaying a
        // longer text loses nothing.
        QCOMPARE(l.film.values().value("camera"), QStringLiteral("Hasselblad"));

        // A limit of 0 and an empty text both give an empty result; a text shorter than the limit
        // comes back whole.
        QCOMPARE(firstCharacters(QStringLiteral("abc"), 0), QString());
        QCOMPARE(firstCharacters(QString(), 3), QString());
        QCOMPARE(firstCharacters(QStringLiteral("ab"), 3), QStringLiteral("ab"));
    }

    void typingKeepsTheCursorWhileTheRowRefreshes()
    {
        Loaded l;
        l.film.set(l.x("camera"), QStringLiteral("Lica"));
        ExtraRow row(&l.film, l.x("camera"));
        // A hidden widget only remembers setFocus for later, so the row is shown first.
        row.show();
        TextExtraField *field = row.textField();
        field->setFocus();
        field->setCursorPosition(1);
        QTest::keyClick(field, Qt::Key_E, Qt::NoModifier);
        QCOMPARE(field->text(), QStringLiteral("Leica"));
        QCOMPARE(l.film.values().value("camera"), QStringLiteral("Leica"));
        // QLineEdit::setText puts the cursor at the end, here 5. Finding it at 2 shows that the
        // model's answer to the key did not move it.
        QCOMPARE(field->cursorPosition(), 2);
        // A sixth character is dropped at once; the cursor stays where it was.
        field->setCursorPosition(1);
        QTest::keyClicks(field, QStringLiteral("X"));
        // "LXeica" has six characters: the last one goes, not the one just typed.
        QCOMPARE(field->text(), QStringLiteral("LXeic"));
        QCOMPARE(field->cursorPosition(), 2);
        // Refreshing from the model while the field has the focus leaves the cursor alone.
        row.refresh();
        QCOMPARE(field->cursorPosition(), 2);
    }
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestExtraRow)
#include "tst_extrarow.moc"
