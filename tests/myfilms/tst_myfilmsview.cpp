// The My films pane and its editor over the scripted fake engine: what they show, what each control
// writes, and the questions asked before edits are thrown away.
#include "myfilms/MyFilmsView.h"

#include "film/FilmSettings.h"
#include "host/EngineController.h"
#include "myfilms/LookSliderRow.h"
#include "myfilms/MyFilmEditor.h"
#include "myfilms/MyFilmsModel.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "support/Wheel.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <memory>

using namespace tondra;
using namespace tondra::test;
using namespace std::chrono_literals;

namespace {

// Input that fails to parse, or whose top level is no object, gives an empty object instead of an
// error, so a typo in a record literal shows up as missing fields in a later comparison.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The labels here are the texts the tests pass to chooseStock, and "Portra 400" and "HP5 Plus 400"
// are also the exact list paneListsTheFilms expects from stocks(), without "Auto-detect". Renaming
// a stock means changing those tests and the HP5 check in the start handler too.
const QByteArray enginesReply = R"({"engines": [{"id": "kordan", "extras": [
  {"id": "film", "label": "Film stock", "choices": [
    {"value": "", "label": "Auto-detect"},
    {"value": "portra", "label": "Portra 400", "group": "Colour"},
    {"value": "hp5", "label": "HP5 Plus 400", "group": "Black and white"}]}]}]})";

// A fake engine on the socket of an idle engine host, a store of films behind the list request, the
// film settings loaded from it, and the pane shown.
struct Fixture {
    // Declared before the engine, which is built from its paths. Members are destroyed in reverse
    // order, so the sandbox also outlives the engine.
    IdleEngineSandbox sandbox;
    EngineController engine{sandbox.paths, quickTiming()};
    std::unique_ptr<FakeEngine> fake;
    FilmSettings film;
    MyFilmsModel model;
    // Read afresh by the list handler on each request, together with max. A test changes what the
    // engine holds by assigning these and then making the pane read again.
    QJsonArray store;
    int max = 30;
    std::unique_ptr<MyFilmsView> view;

    // The order matters: the records go into the store before a request can ask for them, the
    // engine starts before the fake opens on its socket path, and the handlers are in place before
    // the first load.
    explicit Fixture(const QList<QByteArray> &records = {})
    {
        for (const QByteArray &record : records)
            store.append(object(record));
        engine.start();
        fake = std::make_unique<FakeEngine>(engine.socketPath());
        fake->acceptSignIn();
        fake->on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        // The handler captures this and builds its reply from the current store and max, so it
        // must not outlive the fixture or be used with a copy of it.
        fake->on("GET", "/api/myfilms", [this](const FakeRequest &) {
            return FakeReply::json(200, QJsonDocument(QJsonObject{{"films", store}, {"max", max}}).toJson());
        });
        // The start values depend only on whether the query contains "HP5": startNew("HP5 Plus
        // 400") gets a black and white film, which shows the tone row, and any other stock gets a
        // colour film, which hides it.
        fake->on("GET", "/api/myfilms/start", [](const FakeRequest &request) {
            const bool bw = request.query.contains("HP5");
            return FakeReply::json(200, bw ? R"({"bw": true, "look": {"bw_tone": "neutral"}})"
                                           : R"({"bw": false, "look": {"warmth": 5}, "defaults": {"dust": "on"}})");
        });
        // Waited for before the pane is built, so the pane starts with the stocks already loaded.
        // This load also accounts for one of the two list reads counted below.
        await(film.load(engine.client()));
        view = std::make_unique<MyFilmsView>(Models{&engine, nullptr, &film, nullptr, nullptr, &model});
        view->resize(1000, 760);
        view->show();
        view->activateWindow(); // for the editor's keyboard shortcut
        QTRY_VERIFY(fake->count("GET", "/api/myfilms") >= 2); // the film settings' read, then the pane's
        // The count above only proves that the requests arrived. This waits until the reply has
        // reached the model, so a test can select rows straight away. With no records it holds at
        // once, as both sizes are 0.
        QTRY_COMPARE(model.films().size(), store.size());
    }
    ~Fixture()
    {
        // The pane goes first, while the engine and the models it points to still exist. Left to
        // member destruction, it would only go after the shutdown below.
        view.reset();
        engine.shutdown();
    }
    MyFilmEditor *editor() const { return view->editor(); }
    // Picks a stock as a user would. QComboBox sends activated only for a user's choice and not
    // for setCurrentIndex, so the signal is emitted by hand after the index is set.
    void chooseStock(const QString &label)
    {
        QComboBox *menu = view->stockMenu();
        const int index = menu->findText(label);
        // Rejects both a label that is not in the menu (-1) and the first entry (0), which is not
        // a stock a film can start from.
        QVERIFY(index > 0);
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }
    // Returns without waiting for the new film. Callers poll the model or the editor for it, or
    // check at once whether the discard question came up.
    void startNew(const QString &label)
    {
        chooseStock(label);
        view->newButton()->click();
    }
    // Finds a button of the open discard question by its exact text. Null means either that no
    // question is open or that no button carries that text.
    QPushButton *questionButton(const QString &text) const
    {
        QMessageBox *question = view->discardQuestion();
        if (!question)
            return nullptr;
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == text)
                return qobject_cast<QPushButton *>(button);
        }
        return nullptr;
    }
    // Reads the selection and not the current row, because the two can differ: after
    // setCurrentRow(1) on a film without id, nothing is highlighted and this gives -1.
    int selectedRow() const
    {
        const QList<QListWidgetItem *> items = view->list()->selectedItems();
        return items.isEmpty() ? -1 : view->list()->row(items.first());
    }
};

} // namespace

// Each test that needs the pane builds its own Fixture, so no films or edits carry over from one
// test to the next. Results that pass through the engine or the event loop are polled with the
// QTRY macros, while effects expected at once are checked directly.
class TestMyFilmsView : public QObject
{
    Q_OBJECT

private slots:
    // The row column is an index into MyFilmsModel::lookSliders(): 0 shows whole numbers from
    // cooler to warmer, 2 shows one decimal from darker to brighter. Reordering the sliders breaks
    // these rows. Negative values expect the minus sign U+2212, not a hyphen.
    void lookValueTexts_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << 0.0 << "0 (automatic)";
        QTest::newRow("warmer") << 0 << 12.0 << "+12 (warmer)";
        QTest::newRow("cooler") << 0 << -35.0 << "\u221235 (cooler)";
        // The fraction is cut off, not rounded: 12.7 reads as 12, not 13.
        QTest::newRow("whole part") << 0 << 12.7 << "+12 (warmer)";
        QTest::newRow("beyond the range") << 0 << 150.0 << "+150 (warmer)";
        // 1e20 is beyond a 64-bit integer, whose largest value is about 9.2e18, so a text made by
        // way of an integer conversion could not give these digits.
        QTest::newRow("huge") << 0 << 1e20 << "+100000000000000000000 (warmer)";
        QTest::newRow("one decimal, darker") << 2 << -0.5 << "\u22120.5 (darker)";
        QTest::newRow("one decimal, brighter") << 2 << 1.2 << "+1.2 (brighter)";
        QTest::newRow("top of the range") << 2 << 2.0 << "+2.0 (brighter)";
        QTest::newRow("held back") << 6 << -1.0 << "\u22121 (held back)";
    }

    void lookValueTexts()
    {
        QFETCH(int, row);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(lookValueText(MyFilmsModel::lookSliders().at(row), value), text);
    }

    void paneListsTheFilms()
    {
        // The second record has no id, and its base is none of the stocks, yet it still has to be
        // listed.
        Fixture f({R"({"id": 7, "name": "Summer roll", "base": "Portra 400"})", R"({"name": "Loose", "base": "X"})"});
        QCOMPARE(f.view->list()->count(), 2);
        QVERIFY(f.view->emptyLabel()->isHidden());
        QCOMPARE(f.view->stocks(), (QStringList{"Portra 400", "HP5 Plus 400"}));
        QVERIFY(f.view->placeholder()->isVisible());
        QVERIFY(!f.editor());
        QVERIFY(!f.view->newButton()->isEnabled()); // no stock chosen
        QVERIFY(f.view->importButton()->isEnabled());
        QVERIFY(f.view->limitLabel()->isHidden());

        // Selecting a row opens its film, highlighted; a film without id opens as new, not highlighted.
        f.view->list()->setCurrentRow(0);
        QVERIFY(f.model.editing());
        // The id comes as the JSON number 7 and is held as text.
        QCOMPARE(f.model.id(), std::optional<QString>("7"));
        QVERIFY(f.editor() && f.editor()->isVisible());
        QCOMPARE(f.selectedRow(), 0);
        f.view->list()->setCurrentRow(1);
        QCOMPARE(f.model.name(), QStringLiteral("Loose"));
        QVERIFY(!f.model.id());
        QCOMPARE(f.selectedRow(), -1);
    }

    void paneAtTheLimitAndAfterAFailedRead()
    {
        Fixture f;
        QVERIFY(f.view->emptyLabel()->isVisible());
        // A stock is chosen first, so that when the New button is disabled further down, the limit
        // is the cause and not a missing choice.
        f.chooseStock("Portra 400");
        QVERIFY(f.view->newButton()->isEnabled());

        // Two films against a maximum of 2 means that reaching the limit is enough to block a new
        // film; it need not be exceeded.
        f.max = 2;
        f.store = QJsonArray{object(R"({"id": 1, "name": "A"})"), object(R"({"id": 2, "name": "B"})")};
        f.view->hide();
        f.view->show(); // read again when shown
        QTRY_COMPARE(f.model.films().size(), 2);
        QVERIFY(!f.view->newButton()->isEnabled());
        QVERIFY(f.view->importButton()->isEnabled());
        QVERIFY(f.view->limitLabel()->isVisible());
        QCOMPARE(f.view->limitLabel()->text(), QStringLiteral("You have the most films (2). Delete one to add another."));

        f.fake->clear("GET", "/api/myfilms");
        f.fake->on("GET", "/api/myfilms", FakeReply::json(500, R"({"detail": "Disk full."})"));
        f.view->hide();
        f.view->show();
        QTRY_VERIFY(f.view->messageLabel()->isVisible());
        QCOMPARE(f.view->messageLabel()->text(), QStringLiteral("Could not read your films: Disk full."));
        // A failed read leaves the films from the last good read in the list.
        QCOMPARE(f.view->list()->count(), 2);
    }

    // Follows one pane through a chain of edits, so each block starts from the film and highlight
    // the block before it left behind.
    void discardQuestion()
    {
        Fixture f({R"({"id": 1, "name": "A", "base": "Portra 400"})", R"({"id": 2, "name": "B", "base": "Portra 400"})"});
        f.view->list()->setCurrentRow(0);
        // Unchanged: another film opens at once.
        f.view->list()->setCurrentRow(1);
        QCOMPARE(f.model.id(), std::optional<QString>("2"));
        QVERIFY(!f.view->discardQuestion());

        // Changed: the question, and "Keep editing" keeps the edits and the highlight.
        f.editor()->nameField()->setFocus();
        QTest::keyClicks(f.editor()->nameField(), "x");
        QVERIFY(f.model.dirty());
        // The list is asked for row 0 while film 2 has edits. The question must be up on return,
        // and the highlight must be back on row 1, the film still being edited.
        f.view->list()->setCurrentRow(0);
        QVERIFY(f.view->discardQuestion());
        QCOMPARE(f.view->discardQuestion()->informativeText(), QStringLiteral("“Bx” has changes that are not saved yet."));
        QCOMPARE(f.selectedRow(), 1);
        f.questionButton("Keep editing")->click();
        QTRY_VERIFY(!f.view->discardQuestion());
        QCOMPARE(f.model.name(), QStringLiteral("Bx"));
        QCOMPARE(f.selectedRow(), 1);

        // "Discard" carries the change out.
        f.view->list()->setCurrentRow(0);
        f.questionButton("Discard")->click();
        QTRY_COMPARE(f.model.id(), std::optional<QString>("1"));
        QVERIFY(!f.model.dirty());
        QCOMPARE(f.selectedRow(), 0);

        // A new film is unsaved: the same stock again starts afresh, another stock asks.
        f.startNew("HP5 Plus 400");
        // Film 1 is already open, so editing() alone would hold before the new film arrives. The
        // missing id is what tells the two apart.
        QTRY_VERIFY(f.model.editing() && !f.model.id());
        QVERIFY(f.model.dirty());
        QVERIFY(f.editor()->toneRow()->isVisible());
        f.model.setName("draft");
        // Starting the same stock again drops the name "draft" without a question, although the
        // film counts as changed.
        f.startNew("HP5 Plus 400");
        QVERIFY(!f.view->discardQuestion());
        QTRY_COMPARE(f.model.name(), QString()); // started afresh
        f.startNew("Portra 400");
        QVERIFY(f.view->discardQuestion());
        // The new film has no name to quote, so the question says "Your film" instead.
        QCOMPARE(f.view->discardQuestion()->informativeText(), QStringLiteral("Your film has changes that are not saved yet."));
        f.questionButton("Discard")->click();
        QTRY_COMPARE(f.model.base(), QStringLiteral("Portra 400"));
        QVERIFY(f.editor()->toneRow()->isHidden());

        // Close asks while changed; "Discard" closes.
        f.editor()->closeButton()->click();
        QVERIFY(f.view->discardQuestion());
        f.questionButton("Discard")->click();
        QTRY_VERIFY(!f.model.editing());
        QVERIFY(!f.editor());
        QVERIFY(f.view->placeholder()->isVisible());
    }

    void openingLeavesTheFilmClean()
    {
        // The record holds values the controls cannot show: a brightness above the slider's top of
        // 2.0, an unknown tone and an unknown sharpen value. Opening it must not write the
        // controls' nearest values back to the model.
        Fixture f({R"({"id": 3, "name": "Bright", "base": "Portra 400", "bw": true,
                     "look": {"brightness": 3.7, "warmth": 12.5, "bw_tone": "sepia"},
                     "defaults": {"sharpen": "extreme", "balance": "roll", "texture": 40}})"});
        f.view->list()->setCurrentRow(0);
        MyFilmEditor *editor = f.editor();
        QVERIFY(editor);
        QVERIFY(!f.model.dirty());
        QVERIFY(editor->notSavedLabel()->isHidden());
        QCOMPARE(editor->nameField()->text(), QStringLiteral("Bright"));
        QCOMPARE(editor->basedOnLabel()->text(),
                 QStringLiteral("Based on Portra 400. Detection and the film-edge check treat it as Portra 400."));
        QCOMPARE(f.model.look().value("brightness"), 3.7); // not rounded by the slider's steps
        LookSliderRow *brightness = editor->lookRows().at(2);
        QCOMPARE(brightness->valueLabel()->text(), QStringLiteral("+3.7 (brighter)"));
        // The thumb stops at the end of its track while the label beside it shows the true 3.7.
        QCOMPARE(brightness->slider()->value(), brightness->slider()->maximum());
        QCOMPARE(editor->lookRows().at(0)->valueLabel()->text(), QStringLiteral("+12 (warmer)"));
        QCOMPARE(editor->toneMenu()->currentIndex(), 0); // an unknown tone reads as neutral
        QCOMPARE(editor->pickers().at(0)->currentText(), QStringLiteral("Consistent across the roll"));
        // A setting the record does not hold reads as "App default", the entry at index 0.
        QCOMPARE(editor->pickers().at(1)->currentText(), QStringLiteral("App default"));
        // Nothing is selected, so the menu does not pass the unknown value off as "App default".
        QCOMPARE(editor->pickers().at(2)->currentIndex(), -1); // "extreme" is none of the options
        QCOMPARE(editor->textureField()->text(), QStringLiteral("40"));
        QVERIFY(editor->exportButton()->isVisible());
        QVERIFY(editor->deleteButton()->isVisible());
        QVERIFY(editor->statusLabel()->isHidden());
    }

    // Scrolling the editor over its sliders and menus moves the editor and changes no setting.
    void wheelOverTheEditorLeavesTheFilmClean()
    {
        Fixture f({R"({"id": 3, "name": "Roll", "base": "HP5 Plus 400", "bw": true,
                     "look": {"warmth": 12}, "defaults": {"sharpen": "light"}})"});
        // A low window makes the editor taller than its viewport, so it has room to scroll.
        f.view->resize(1000, 420);
        f.view->list()->setCurrentRow(0);
        MyFilmEditor *editor = f.editor();
        QVERIFY(editor);
        editor->nameField()->setFocus();
        const auto look = f.model.look();
        const auto defaults = f.model.defaults();
        const QList<QWidget *> controls = test::wheelControls(editor);
        // Guards the loop below: if the helper found fewer than these 12 controls, some would go
        // untested without notice.
        QCOMPARE(controls.size(), 7 + 1 + 4); // the look sliders, the tone, the starting settings
        for (QWidget *control : controls)
            test::turnWheel(control);
        QVERIFY(!f.model.dirty());
        QCOMPARE(f.model.look(), look);
        QCOMPARE(f.model.defaults(), defaults);
        // Proves that the wheel turns reached the editor. Without this, the checks above would
        // also pass if the events were lost.
        QVERIFY(editor->verticalScrollBar()->value() > 0);
    }

    // Each control marks the film changed and writes only its own field.
    void eachFieldMarksTheFilmChanged_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("name") << "name";
        QTest::newRow("slider") << "slider";
        QTest::newRow("reset") << "reset";
        QTest::newRow("tone") << "tone";
        QTest::newRow("picker") << "picker";
        QTest::newRow("app default") << "app default";
        QTest::newRow("texture") << "texture";
    }

    // The expected values start out as the loaded record and each branch changes just one of them.
    // All five are compared at the end, so a control that also writes a second field fails the
    // test.
    void eachFieldMarksTheFilmChanged()
    {
        QFETCH(QString, control);
        Fixture f({R"({"id": 3, "name": "Roll", "base": "HP5 Plus 400", "bw": true,
                     "look": {"warmth": 12, "brightness": 3.7}, "defaults": {"sharpen": "light"}})"});
        f.view->list()->setCurrentRow(0);
        MyFilmEditor *editor = f.editor();
        // Const, so the test can only read the model here and the changes have to come through the
        // controls.
        const MyFilmsModel &m = f.model;
        QVERIFY(!m.dirty());
        QMap<QString, double> look{{"warmth", 12}, {"brightness", 3.7}};
        QMap<QString, QString> defaults{{"sharpen", "light"}};
        QString name = "Roll";
        QString tone = "neutral";
        QString texture;

        if (control == "name") {
            editor->nameField()->setFocus();
            QTest::keyClicks(editor->nameField(), "!");
            name = "Roll!";
        } else if (control == "slider") {
            // Acts like a user's single step on the slider. Contrast is not in the record, so it
            // goes from 0 to 1.
            editor->lookRows().at(3)->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            look.insert("contrast", 1);
        } else if (control == "reset") {
            QVERIFY(editor->lookRows().at(0)->resetButton()->isEnabled());
            editor->lookRows().at(0)->resetButton()->click();
            // A reset removes the entry instead of storing 0, which is the state the label calls
            // automatic.
            look.remove("warmth");
            QCOMPARE(editor->lookRows().at(0)->valueLabel()->text(), QStringLiteral("0 (automatic)"));
            QVERIFY(!editor->lookRows().at(0)->resetButton()->isEnabled());
        } else if (control == "tone") {
            editor->toneMenu()->setCurrentIndex(2);
            emit editor->toneMenu()->activated(2);
            tone = "cool";
        } else if (control == "picker") {
            editor->pickers().at(3)->setCurrentIndex(2);
            emit editor->pickers().at(3)->activated(2);
            defaults.insert("dust", "on");
        } else if (control == "app default") {
            editor->pickers().at(2)->setCurrentIndex(0);
            emit editor->pickers().at(2)->activated(0);
            // Choosing "App default" removes the key, so the film no longer has a value of its
            // own.
            defaults.remove("sharpen");
        } else {
            editor->textureField()->setFocus();
            QTest::keyClicks(editor->textureField(), "12.5");
            texture = "12.5";
        }
        QVERIFY(m.dirty());
        QVERIFY(editor->notSavedLabel()->isVisible());
        QCOMPARE(m.name(), name);
        QCOMPARE(m.look(), look);
        QCOMPARE(m.bwTone(), tone);
        QCOMPARE(m.defaults(), defaults);
        QCOMPARE(m.texture(), texture);
    }

    void saveSendsTheChangedRecord()
    {
        Fixture f({R"({"id": 3, "name": "Roll", "base": "HP5 Plus 400", "bw": true,
                     "look": {"warmth": 12, "brightness": 3.7, "bw_tone": "warm"}, "defaults": {"sharpen": "light"}})"});
        // Answers as a store would, with the record it was sent plus its id, so the editor then
        // shows what was really sent.
        f.fake->on("PUT", "/api/myfilms/3", [](const FakeRequest &request) {
            QJsonObject stored = object(request.body.value_or(""));
            stored.insert("id", 3);
            return FakeReply::json(200, QJsonDocument(stored).toJson());
        });
        f.view->list()->setCurrentRow(0);
        MyFilmEditor *editor = f.editor();
        // Brightness moved by the user: one step down from where the thumb stands (2.0), snapped.
        editor->lookRows().at(2)->slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        editor->textureField()->setFocus();
        // U+2212 is a minus sign that plain number parsing may not accept. It must be sent as the
        // number -15, and after saving the field shows it with an ordinary hyphen.
        editor->textureField()->insert(QStringLiteral("\u221215")); // as pasted
        QTest::keySequence(editor->textureField(), QKeySequence::Save);
        QTRY_COMPARE(f.fake->count("PUT", "/api/myfilms/3"), 1);
        const QJsonObject sent = object(f.fake->requestsTo("PUT", "/api/myfilms/3").first().body.value_or(""));
        // Only the name, look and defaults are sent. The id is in the path, and the base and bw
        // values stay out of the body.
        QCOMPARE(sent, object(R"({"name": "Roll", "look": {"warmth": 12, "brightness": 1.9, "bw_tone": "warm"},
                                 "defaults": {"sharpen": "light", "texture": -15}})"));
        QTRY_COMPARE(f.model.message(), QStringLiteral("Saved."));
        QVERIFY(editor->statusLabel()->isVisible());
        QCOMPARE(editor->statusLabel()->text(), QStringLiteral("Saved."));
        QCOMPARE(editor->textureField()->text(), QStringLiteral("-15"));
        QVERIFY(editor->notSavedLabel()->isHidden());
        QTRY_VERIFY(editor->saveButton()->isEnabled());
    }

    void nameKeepsFortyCharacters()
    {
        Fixture f;
        f.startNew("Portra 400");
        QTRY_VERIFY(f.editor());
        QLineEdit *name = f.editor()->nameField();
        QVERIFY(f.editor()->exportButton()->isHidden()); // never saved
        QVERIFY(f.editor()->deleteButton()->isHidden());
        name->setFocus();
        // Typing past the limit is ignored, so 40 of the 60 letters remain.
        QTest::keyClicks(name, QString(60, u'a'));
        QCOMPARE(f.model.name(), QString(40, u'a'));
        QCOMPARE(name->text(), QString(40, u'a'));

        name->clear();
        QString emoji;
        // 41 emoji make 82 UTF-16 units. The limit counts whole characters, so 40 emoji or 80
        // units stay; a limit of 40 units would keep only 20.
        for (int i = 0; i < 41; ++i)
            emoji += QStringLiteral("\U0001F39E");
        name->insert(emoji);
        QCOMPARE(f.model.name(), emoji.left(80)); // 40 emoji of two UTF-16 units each

        // Control characters pasted with a name never reach it.
        name->clear();
        // QStringLiteral takes its length from the literal, so the text goes on past the embedded
        // null. Only the null, the escape and the tab are dropped; the printable "[31m" after the
        // escape stays.
        name->insert(QStringLiteral("Roll\x00 7\x1b[31m\tend"));
        QCOMPARE(f.model.name(), QStringLiteral("Roll 7[31mend"));
        QCOMPARE(name->text(), f.model.name());
    }

    void deleteAsksFirst()
    {
        Fixture f({R"({"id": 3, "name": "Roll", "base": "Portra 400"})"});
        // Empties the store as well, so a later read of the list agrees with the deletion.
        f.fake->on("DELETE", "/api/myfilms/3", [&f](const FakeRequest &) {
            f.store = QJsonArray();
            return FakeReply::json(200, "{}");
        });
        f.view->list()->setCurrentRow(0);
        // The click must return with the question still open. A question run in a blocking loop
        // would hold the test here, with nothing to answer it.
        f.editor()->deleteButton()->click();
        QMessageBox *question = f.editor()->deleteQuestion();
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Delete “Roll”?"));
        QCOMPARE(question->informativeText(), QStringLiteral("Batches already converted are not changed."));
        question->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!f.editor()->deleteQuestion());
        // Cancelling sends nothing to the engine.
        QCOMPARE(f.fake->count("DELETE", "/api/myfilms/3"), 0);

        f.editor()->deleteButton()->click();
        for (QAbstractButton *button : f.editor()->deleteQuestion()->buttons()) {
            if (button->text() == u"Delete")
                button->click();
        }
        // Deleting the open film also ends the editing, so the outcome is shown by the pane's own
        // message label and not by the editor's status.
        QTRY_VERIFY(!f.model.editing());
        QTRY_COMPARE(f.view->messageLabel()->text(), QStringLiteral("Deleted."));
        QVERIFY(f.view->messageLabel()->isVisible());
        QTRY_COMPARE(f.view->list()->count(), 0);
        QVERIFY(f.view->emptyLabel()->isVisible());
    }
};

// Supplies main with the application object that widgets need. The moc file is included after it
// because a Q_OBJECT class defined in a source file needs its generated code in the same file.
QTEST_MAIN(TestMyFilmsView)
#include "tst_myfilmsview.moc"
