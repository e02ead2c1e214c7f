// Step 4's views over real models and the scripted fake engine: which card each phase shows, what
// each card says and offers, and what its buttons do.
#include "BatchRig.h"
#include "batch/ConvertStepView.h"
#include "batch/DoneCard.h"
#include "batch/FileRows.h"
#include "batch/OutputCard.h"
#include "batch/RecentBatchesView.h"
#include "batch/WorkingCard.h"
#include "core/ByteSize.h"
#include "film/ExtraRow.h"
#include "film/FilmSettings.h"
#include "library/PhotosModel.h"
#include "library/TakenText.h"
#include "support/Await.h"
#include "support/IdleEngine.h"
#include "support/Wheel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

using namespace tondra;
using namespace tondra::test;

namespace {

// The tests lean on these values: the slider's range of 80 to 100, "portra" as the value of an
// edge film, the two formats of "save_as", and the "tiff" switch, which is a check like the print
// options but must not be listed with them.
const QByteArray enginesReply = R"({"engines": [{"id": "kordan", "extras": [
  {"id": "film", "label": "Film stock", "choices": [{"value": "", "label": "Auto-detect"},
    {"value": "portra", "label": "Portra 400"}]},
  {"id": "save_as", "label": "Format", "choices": [{"value": "jpg", "label": "JPEG"},
    {"value": "tiff", "label": "16-bit TIFF"}]},
  {"id": "tiff", "label": "Old TIFF switch", "check": true, "choices": [{"value": "on", "label": "On"},
    {"value": "off", "label": "Off"}]},
  {"id": "print_film", "label": "Film name", "check": true, "choices": [{"value": "on", "label": "On"},
    {"value": "off", "label": "Off"}]},
  {"id": "print_date", "label": "Date", "check": true, "choices": [{"value": "on", "label": "On"},
    {"value": "off", "label": "Off"}]}
]}], "quality": {"min": 80, "max": 100, "default": 92}})";

// The step's models over one fake engine: the batch of the rig, photos and loaded film settings.
struct Step {
    // The rig comes first because the members below point into it; members are destroyed in
    // reverse order, so it outlives them.
    Rig rig;
    QTemporaryDir dir;
    PhotosModel photos;
    FilmSettings film;
    // This holds plain pointers to the members above, so it has to be declared after them.
    Models models{nullptr, &photos, &film, nullptr, &rig.model};
    // The lambda captures this, so a Step must stay where it was built and not be copied or moved.
    ClientSource client = [this] { return &rig.client; };

    Step()
    {
        // QSettings outlives a test and even a run, so it is emptied before the models are used;
        // otherwise a choice stored by one test could show up in the next.
        QSettings().clear();
        rig.engine.on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        rig.engine.on("GET", "/api/myfilms", FakeReply::json(200, R"({"films": []})"));
        rig.engine.on("GET", "/api/calibration/defaults", FakeReply::json(200, R"({"by_value": {}})"));
        rig.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"save_to": ""})"));
        // The settings are loaded before a card exists, so cards built on this Step find the
        // formats, the print options and the quality range at once. The replies above must be
        // scripted before this call.
        await(film.load(&rig.client));
    }

    // Writes n files named p0.arw, p1.arw and so on and opens them. The new photos replace those
    // opened before, and a second call writes the same names again.
    void addPhotos(int n)
    {
        QList<QUrl> urls;
        for (int i = 0; i < n; ++i) {
            // The file object ends with each turn of the loop, which flushes and closes it before
            // the photos are opened below.
            QFile f(dir.filePath(QStringLiteral("p%1.arw").arg(i)));
            f.open(QIODevice::WriteOnly);
            // Sizes grow by 1000 bytes, so a total tells which photos were counted: one photo is
            // 1000 bytes, two are 1000 + 2000 = 3000.
            f.write(QByteArray(1000 * (i + 1), 'r'));
            urls.append(QUrl::fromLocalFile(f.fileName()));
        }
        await(photos.open(urls));
    }

    // The view is shown, as isVisible() needs a shown window and showing is what makes the view
    // read the settings and recent batches. It refers to this Step's models, so a test declares it
    // after the Step and it goes first.
    std::unique_ptr<ConvertStepView> view()
    {
        auto v = std::make_unique<ConvertStepView>(models, client);
        v->resize(1000, 700);
        v->show();
        return v;
    }
};

QJsonObject object(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The texts of the given labels that are shown, joined by "|".
QString shown(const QList<QLabel *> &labels, const QWidget *within)
{
    QStringList texts;
    for (const QLabel *label : labels) {
        // isVisibleTo() tells whether the label would show if the card did, so this also works for
        // cards that are built but not shown themselves.
        if (label->isVisibleTo(within))
            texts.append(label->text());
    }
    return texts.join(u'|');
}

// The texts come in the order of the list passed in, not in the order on screen, so an expected
// text has to follow the caller's list.
QString shownButtons(const QList<QPushButton *> &buttons, const QWidget *within)
{
    QStringList texts;
    for (const QPushButton *button : buttons) {
        if (button->isVisibleTo(within))
            texts.append(button->text());
    }
    return texts.join(u'|');
}

// Gives null when the view shows another card, so the result doubles as a check of the card's
// type. A change of card makes an earlier pointer stale; ask again after such a step.
template <typename Card>
Card *cardOf(const ConvertStepView &view)
{
    return qobject_cast<Card *>(view.phaseCard());
}

} // namespace

// A test that needs models builds its own Step, so no batch or photo passes from one test to the
// next. QTRY macros are used where the result comes through the event loop, plain checks where it
// must hold as soon as the call returns.
class TestConvertStep : public QObject
{
    Q_OBJECT

private slots:
    void readyCardAndConvertButton()
    {
        Step s;
        auto view = s.view();
        // The view reads by itself when shown, so the test waits for the first read to finish
        // before it looks at the requests.
        QTRY_COMPARE(view->loads(), 1);
        // Settings first, then the recent batches.
        const QStringList seen = s.rig.exchanges();
        QVERIFY2(seen.indexOf("GET /api/local/settings") < seen.indexOf("GET /api/jobs"), qPrintable(seen.join(u',')));

        auto *ready = cardOf<ReadyCard>(*view);
        QVERIFY(ready);
        QVERIFY(ready->emptyForm()->isVisible());
        QVERIFY(!ready->readyForm()->isVisible());
        QVERIFY(ready->openButton()->isVisible());
        QVERIFY(!view->outputCard()->convertFoot()->isVisible());
        QVERIFY(!view->recentBatches()->isVisible()); // no batches yet

        s.addPhotos(1);
        QVERIFY(ready->readyForm()->isVisible());
        // The noun is singular for one photo; the size is formatted by the same function the
        // card's text is compared with, not spelled out here.
        QCOMPARE(ready->countLabel()->text(), QStringLiteral("1 photo · ") + byteCountText(1000));
        ConvertButton *convert = view->outputCard()->convertButton();
        QVERIFY(view->outputCard()->convertFoot()->isVisible());
        QCOMPARE(convert->button()->text(), QStringLiteral("Convert 1 photo"));
        QCOMPARE(convert->captionLabel()->text(),
                 QStringLiteral("The photos are only read. The converted ones are saved in your Save-to folder, in a new "
                                "folder for this batch."));
        QVERIFY(!ready->messageLabel()->isVisible());

        // The total is 3000 and not 4000 because these two photos replace the first one.
        s.addPhotos(2);
        QCOMPARE(ready->countLabel()->text(), QStringLiteral("2 photos · ") + byteCountText(3000));
        QCOMPARE(convert->button()->text(), QStringLiteral("Convert 2 photos"));
        QCOMPARE(ready->summaryLabel()->text(), s.film.summaryLine());

        // The reply with the empty folder from Step's constructor is removed first, so the next
        // read gets the new one.
        s.rig.engine.clear("GET", "/api/local/settings");
        s.rig.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"save_to":"/Users/x/Pictures/Converted"})"));
        view->hide();
        view->show(); // each showing reads again
        QTRY_COMPARE(view->loads(), 2);
        // With a folder set, the caption names the last part of its path, "Converted", in place of
        // the words "your Save-to folder".
        QCOMPARE(convert->captionLabel()->text(),
                 QStringLiteral("The photos are only read. The converted ones are saved in “Converted”, in a new folder "
                                "for this batch."));
    }

    // Ctrl+Return starts the batch; the working card takes the ready card's place, and the hand-over's
    // Cancel brings the ready card back with its message.
    void convertShortcutAndCancelDuringTheHandOver()
    {
        Step s;
        // The hand-over gets no answer, which holds the batch in the sending phase while the card
        // is examined.
        s.rig.engine.on("POST", "/api/jobs", FakeReply::silence());
        s.addPhotos(2);
        auto view = s.view();
        view->activateWindow();
        // A shortcut fires just in an active window, so the key must not be sent before the window
        // system has made this one active.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(s.rig.model.phase(), BatchPhase::sending);
        auto *working = cardOf<WorkingCard>(*view);
        QVERIFY(working);
        QVERIFY(!view->outputCard()->convertFoot()->isVisible());
        QVERIFY(!view->outputCard()->settingsColumn()->isEnabled());
        QCOMPARE(working->titleLabel()->text(), QStringLiteral("Reading your photos…"));
        // While sending, the count is of photos read, so it starts at 0 of 2 even though both rows
        // are already listed.
        QCOMPARE(working->countsLabel()->text(), QStringLiteral("0 of 2 photos read"));
        // All three buttons are passed in, so the single word also proves that the other two are
        // hidden in this phase.
        QCOMPARE(shownButtons({working->cancelButton(), working->cancelRestButton(), working->deleteButton()}, working),
                 QStringLiteral("Cancel"));
        QCOMPARE(working->fileRows()->rowCount(), 2);
        QCOMPARE(working->fileRows()->textAt(1), QStringLiteral("waiting"));

        working->cancelButton()->click();
        // The model is idle as soon as the click returns; the cancel does not wait for the
        // hand-over that will get no answer.
        QCOMPARE(s.rig.model.phase(), BatchPhase::idle);
        // The working card has been replaced, so the card is asked for again and the old pointer
        // is not used any more.
        auto *ready = cardOf<ReadyCard>(*view);
        QVERIFY(ready);
        QTRY_VERIFY(ready->messageLabel()->isVisible()); // the new card shows once the loop runs
        QCOMPARE(ready->messageLabel()->text(), QStringLiteral("Cancelled: nothing will be converted."));
        QVERIFY(view->outputCard()->convertFoot()->isVisible());
    }

    // The question card, its answer buttons and the cancel buttons against a batch the engine runs.
    void workingCardWhileTheEngineConverts()
    {
        Step s;
        s.rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        // The job stops at a question after one of two photos failed. 150 seconds and the film
        // value "portra" are checked further down, in the deadline and in the signal.
        s.rig.scriptJob("j1", 2, R"({"state":"question","progress":{"total":2,"processed":1,"failed":1},
            "question":{"edge_label":"Portra 400","user_label":"Gold 200","seconds_left":150,"name":"p1.arw",
                        "edge_lines":["KODAK PORTRA 400","frame 12A"],"user_source":"pick","edge_value":"portra"}})");
        FakeReply answered = FakeReply::json(200, R"({"state":"processing","progress":{"total":2,"processed":1,"failed":1}})");
        // The delay keeps the answer under way long enough to see both buttons disabled; with an
        // immediate reply the question might be gone by then.
        answered.delayMs = 300;
        s.rig.engine.on("POST", "/api/jobs/j1/film-answer", answered);
        s.addPhotos(2);
        auto view = s.view();
        view->outputCard()->convertButton()->button()->click();
        QTRY_COMPARE(s.rig.model.phase(), BatchPhase::question);

        auto *working = cardOf<WorkingCard>(*view);
        QVERIFY(working);
        QCOMPARE(working->titleLabel()->text(), QStringLiteral("Waiting for your answer"));
        QCOMPARE(working->countsLabel()->text(), QStringLiteral("1 of 2 photos processed · 1 failed"));
        QCOMPARE(working->progressBar()->accessibleName(), QStringLiteral("Conversion progress"));
        // One of two processed is 0.25 + 0.75 * 1 / 2 = 0.625, and the bar cuts the fraction off:
        // 62, not 63.
        QCOMPARE(working->progressBar()->format(), QStringLiteral("62 percent"));
        QuestionCard *question = working->questionCard();
        QVERIFY(question->isVisible());
        QCOMPARE(question->aboutLabel()->text(),
                 QStringLiteral("The printing on the edge of “p1.arw” reads Portra 400, but you chose Gold 200."));
        // The lines read on the edge are joined with " / " in the order the engine sent them.
        QCOMPARE(question->linesLabel()->text(), QStringLiteral("Read on the film edge: KODAK PORTRA 400 / frame 12A"));
        QVERIFY(question->linesLabel()->isVisible());
        // 150 seconds are two and a half minutes; just whole minutes are promised, hence 2.
        QCOMPARE(question->deadlineLabel()->text(),
                 QStringLiteral("The batch is paused. It is deleted if you do not answer in 2 minutes."));
        QCOMPARE(question->edgeButton()->text(), QStringLiteral("It is Portra 400 (as printed on the film)"));
        QCOMPARE(question->mineButton()->text(), QStringLiteral("It is Gold 200 (the edge was read wrongly)"));
        QCOMPARE(working->deleteButton()->text(), QStringLiteral("Cancel and delete the batch"));

        // The spy is set up before the click so that it cannot miss the signal.
        QSignalSpy taken(&s.rig.model, &BatchModel::edgeFilmTaken);
        question->edgeButton()->click();
        QVERIFY(!question->edgeButton()->isEnabled());
        QVERIFY(!question->mineButton()->isEnabled());
        question->mineButton()->click(); // disabled: nothing sent
        QTRY_COMPARE(s.rig.model.phase(), BatchPhase::converting);
        // One request in total shows that the click on the disabled second button sent nothing.
        QCOMPARE(s.rig.engine.count("POST", "/api/jobs/j1/film-answer"), 1);
        QCOMPARE(jsonOf(s.rig.engine.requestsTo("POST", "/api/jobs/j1/film-answer").first().body),
                 QJsonObject({{"answer", "edge"}}));
        QVERIFY(!question->isVisible());
        // The film settings are told the film the batch now converts as.
        QCOMPARE(taken.size(), 1);
        // The signal carries the film's value from "edge_value", not the label "Portra 400" that
        // the card shows, as the value is what the film settings choose by.
        QCOMPARE(taken.first().first().toString(), QStringLiteral("portra"));
        QCOMPARE(working->titleLabel()->text(), QStringLiteral("Converting…"));
        QCOMPARE(working->deleteButton()->text(), QStringLiteral("Cancel and delete everything"));

        // Keep the batch converting, then cancel the rest: both buttons wait for the engine.
        s.rig.engine.clear("GET", "/api/jobs/j1");
        // The status reply says "cancelling" too. A reply without it would clear the flag in the
        // model and enable the buttons again before they are checked.
        s.rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(200, R"({"state":"processing","cancelling":true})"));
        s.rig.engine.on("POST", "/api/jobs/j1/cancel", FakeReply::json(200, R"({"state":"processing","cancelling":true})"));
        QVERIFY(!working->stoppingLabel()->isVisible());
        working->cancelRestButton()->click();
        // Both buttons go off with the click itself, before the engine has answered, so a second
        // cancel cannot be sent meanwhile.
        QVERIFY(!working->cancelRestButton()->isEnabled());
        QVERIFY(!working->deleteButton()->isEnabled());
        QVERIFY(working->stoppingLabel()->isVisible());
        QTRY_COMPARE(s.rig.engine.count("POST", "/api/jobs/j1/cancel"), 1);
        // The request has an empty JSON object as its body, not an empty body.
        QCOMPARE(s.rig.engine.requestsTo("POST", "/api/jobs/j1/cancel").first().body.value_or(""), QByteArray("{}"));

        // The engine finishes: the done card replaces the working card.
        s.rig.engine.clear("GET", "/api/jobs/j1");
        // The result names no path and no error. As the batch was cancelled with nothing
        // converted, the card's title is "Cancelled" and not one about a failed save.
        s.rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(200, R"({"state":"done","cancelled":true,
            "progress":{"total":2,"processed":1,"ok":0,"failed":1},"saved":{"path":"","count":0}})"));
        // The model learns of the end from its next status request, so the card changes some time
        // later.
        QTRY_VERIFY(cardOf<DoneCard>(*view));
        QCOMPARE(cardOf<DoneCard>(*view)->titleLabel()->text(), QStringLiteral("Cancelled"));
    }

    // The card's texts come from static functions, so the edge cases are checked with plain
    // numbers and without a model or a batch.
    void workingCardTexts()
    {
        QCOMPARE(WorkingCard::countsLine(BatchPhase::sending, 2, 3, 0, 0), QStringLiteral("2 of 3 photos read"));
        QCOMPARE(WorkingCard::countsLine(BatchPhase::converting, 3, 3, 0, 0), QStringLiteral("0 of 3 photos processed"));
        // The first number, the photos read, counts just while sending; in the other phases the
        // processed count is used. So the 3 is ignored here and the line says 1 of 1.
        QCOMPARE(WorkingCard::countsLine(BatchPhase::question, 3, 1, 1, 1),
                 QStringLiteral("1 of 1 photos processed · 1 failed"));

        // Seconds are cut down to whole minutes, with 1 as the least: 119 gives 1, 120 gives 2,
        // and 0 or a negative rest still reads "1 minute".
        const QList<std::pair<qint64, QString>> deadlines{
            {-5, "1 minute"}, {0, "1 minute"}, {59, "1 minute"}, {60, "1 minute"}, {119, "1 minute"},
            {120, "2 minutes"}, {179, "2 minutes"}, {600, "10 minutes"}};
        for (const auto &row : deadlines)
            QCOMPARE(QuestionCard::deadline(row.first),
                     QStringLiteral("The batch is paused. It is deleted if you do not answer in ") + row.second + u'.');

        // The failed part is added when the count is above 0, as in countsLine().
        QCOMPARE(WorkingCard::measuringLine(2, 3, 0), QStringLiteral("2 of 3 photos measured"));
        QCOMPARE(WorkingCard::measuringLine(0, 3, 1), QStringLiteral("0 of 3 photos measured · 1 failed"));

        // The question names the photo when the engine does; the film notes' film is "your note says".
        BatchQuestion q{QStringLiteral("Ektar 100"), QStringLiteral("Portra 400"), 300};
        // Without a photo name the sentence speaks of "the film edge", and without a source the
        // film counts as chosen by the user.
        QCOMPARE(QuestionCard::about(q), QStringLiteral("The printing on the film edge reads Ektar 100, but you chose Portra 400."));
        q.name = QStringLiteral("IMG_7.CR2");
        q.userSource = QStringLiteral("notes");
        QCOMPARE(QuestionCard::about(q),
                 QStringLiteral("The printing on the edge of “IMG_7.CR2” reads Ektar 100, but your note says Portra 400."));
        // No lines give an empty text rather than a heading with nothing after it.
        QCOMPARE(QuestionCard::linesRead({}), QString());

        // The fraction is cut off and the result held between 0 and 100, so the bar reads 62 for
        // 62.9 and stops at 100 for the model's uncapped 1.75.
        QCOMPARE(WorkingCard::wholePercent(0.629), 62);
        QCOMPARE(WorkingCard::wholePercent(1.75), 100);
        QCOMPARE(WorkingCard::wholePercent(-0.2), 0);
        // NaN and infinity must be caught before the conversion, since turning such a double into
        // an int is undefined in C++. Infinity gives 0, not 100.
        QCOMPARE(WorkingCard::wholePercent(std::numeric_limits<double>::quiet_NaN()), 0);
        QCOMPARE(WorkingCard::wholePercent(std::numeric_limits<double>::infinity()), 0);
    }

    // A question phase without a question object: the title says so, and no question card shows.
    void questionWithoutAQuestion()
    {
        Step s;
        // The reply is applied before the card exists, so the card has to read the model's present
        // state when it is built and cannot rely on a change signal.
        s.rig.model.apply(object(R"({"state":"question"})"));
        WorkingCard card(s.models, s.client);
        QCOMPARE(card.titleLabel()->text(), QStringLiteral("Waiting for your answer"));
        QVERIFY(!card.questionCard()->isVisibleTo(&card));
        // "Cancel" belongs to the hand-over and stays hidden; the delete button already has the
        // wording used while a question waits, even though there is no question to show.
        QCOMPARE(shownButtons({card.cancelButton(), card.cancelRestButton(), card.deleteButton()}, &card),
                 QStringLiteral("Cancel the rest|Cancel and delete the batch"));
    }

    // Before converting, the engine measures the photos: the card and the rows say so, nothing says
    // "converting…" until a picture is being made, and the bar moves on without ever running back.
    void measuringBeforeConverting()
    {
        Step s;
        // Converting, as after a hand-over (a reply that ends a question leaves the phase converting).
        s.rig.model.apply(object(R"({"state":"question","progress":{"total":3}})"));
        s.rig.model.apply(object(R"({"state":"processing"})"));
        WorkingCard card(s.models, s.client);
        // One engine reply and what the card must say after it. "files" holds the states of the
        // three photos in order, and barMoves tells whether the bar has to rise; if it is false
        // the bar has to stay exactly where it was.
        struct Stage {
            QByteArray state;
            QByteArray files;
            qint64 processed;
            QString title;
            QString counts;
            QStringList rows;
            bool barMoves;
        };
        // The order is the point. Two measured photos raise the bar; the question then sets the
        // rows back to waiting, and the next stage has one measured, which is less than before.
        // The bar holds its place through both and rises again when the first photo is being
        // converted. The title changes to "Converting…" with that first "processing" row.
        const QList<Stage> stages{
            {"processing", R"(["measuring","measuring","waiting"])", 0, "Measuring your photos…",
             "0 of 3 photos measured", {"measuring…", "measuring…", "waiting"}, false},
            {"processing", R"(["measured","measured","measuring"])", 0, "Measuring your photos…",
             "2 of 3 photos measured", {"measured", "measured", "measuring…"}, true},
            // The second photo's edge asks: measured with a film the answer may change, the photos wait.
            {"question", R"(["waiting","waiting","waiting"])", 0, "Waiting for your answer", "0 of 3 photos processed",
             {"waiting", "waiting", "waiting"}, false},
            {"processing", R"(["measured","measuring","measuring"])", 0, "Measuring your photos…",
             "1 of 3 photos measured", {"measured", "measuring…", "measuring…"}, false},
            {"processing", R"(["processing","measured","measured"])", 0, "Converting…", "0 of 3 photos processed",
             {"converting…", "measured", "measured"}, true},
            {"processing", R"(["ok","processing","measured"])", 1, "Converting…", "1 of 3 photos processed",
             {"converted", "converting…", "measured"}, true},
            {"processing", R"(["ok","ok","ok"])", 3, "Converting…", "3 of 3 photos processed",
             {"converted", "converted", "converted"}, true},
        };
        // The first stage measures without having finished a photo, so it is compared with the bar
        // of the freshly built card.
        int lastBar = card.progressBar()->value();
        for (const Stage &stage : stages) {
            QJsonArray files;
            const QJsonArray states = QJsonDocument::fromJson(stage.files).array();
            // The short list of states is turned into full file entries, with the position as the
            // index and p0.arw, p1.arw and so on as names.
            for (int i = 0; i < states.size(); ++i)
                files.append(QJsonObject{{"index", i}, {"name", QStringLiteral("p%1.arw").arg(i)}, {"state", states.at(i)}});
            s.rig.model.apply(QJsonObject{{"state", QString::fromLatin1(stage.state)}, {"files", files},
                                          {"progress", QJsonObject{{"total", 3}, {"processed", stage.processed}}}});
            QCOMPARE(card.titleLabel()->text(), stage.title);
            QCOMPARE(card.countsLabel()->text(), stage.counts);
            for (int i = 0; i < stage.rows.size(); ++i)
                QCOMPARE(card.fileRows()->textAt(i), stage.rows.at(i));
            const int bar = card.progressBar()->value();
            // Equality is demanded where the bar should not move, so a bar that runs back fails
            // here as well. The counts line identifies the stage in the message.
            QVERIFY2(stage.barMoves ? bar > lastBar : bar == lastBar, qPrintable(stage.counts));
            lastBar = bar;
        }
        // 0.25 + 0.75 * 3 / 3 is 1.0, so the fraction is full while the phase is still converting
        // and no "done" has come.
        QCOMPARE(s.rig.model.percent(), 1.0);
    }

    // The ten files go through the states the rows can show, plus one they do not know. The three
    // lists are matched by position, so an added file needs a symbol and a text at the same place.
    void fileRows()
    {
        Step s;
        s.rig.model.apply(object(R"({"files":[{"index":0,"name":"a.ARW","state":"ok"},
            {"index":1,"name":"b.ARW","state":"failed","error":"Unreadable."},
            {"index":2,"name":"c.ARW","state":"failed"},{"index":3,"name":"d.ARW","state":"skipped"},
            {"index":4,"name":"e.ARW","state":"processing"},{"index":5,"name":"f.ARW","state":"read"},
            {"index":6,"name":"g.ARW","state":"waiting"},{"index":7,"name":"h.ARW","state":"Done"},
            {"index":8,"name":"i.ARW","state":"measuring"},{"index":9,"name":"j.ARW","state":"measured"}]})"));
        FileRows rows(s.models);
        const QStringList symbols{"checkmark.circle.fill", "exclamationmark.triangle.fill",
                                  "exclamationmark.triangle.fill", "minus.circle", "gearshape", "circle", "circle",
                                  "circle", "circle.dotted.circle", "circle"};
        // A failed file shows its error, or nothing if the engine gave none. "Done" with a capital
        // is unknown and reads as "waiting" with the plain circle.
        const QStringList texts{"converted", "Unreadable.", "", "not converted", "converting…", "read", "waiting",
                                "waiting", "measuring…", "measured"};
        QCOMPARE(rows.rowCount(), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(rows.symbolAt(i), symbols.at(i));
            QCOMPARE(rows.textAt(i), texts.at(i));
        }
        QCOMPARE(rows.nameAt(7), QStringLiteral("h.ARW"));
        // A shorter list takes rows away, and the row that is left has to show the new name.
        s.rig.model.apply(object(R"({"files":[{"index":0,"name":"z.ARW","state":"ok"}]})"));
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE(rows.nameAt(0), QStringLiteral("z.ARW"));
    }

    // The replies of a row are applied in order before the card is built. "lines" holds the
    // visible labels joined by "|", "buttons" the visible buttons in the order doneCard() lists
    // them, and "rows" tells whether the file list shows.
    void doneCard_data()
    {
        QTest::addColumn<QByteArrayList>("replies");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<bool>("rows");

        const QString more = QStringLiteral("Convert more photos");
        QTest::newRow("one photo saved") << QByteArrayList{R"({"state":"done","progress":{"total":1,"processed":1,"ok":1},
            "saved":{"path":"/home/x/Pictures/Converted/Roll 12","count":1}})"}
            << "Saved" << "1 photo saved to “Converted › Roll 12”." << "Show in File Manager|" + more << false;
        // "saved" has no count here, so the 2 comes from the progress. The file list appears
        // because photos failed, and a path of one folder is shown alone.
        QTest::newRow("TIFF, two failed") << QByteArrayList{R"({"state":"done",
            "progress":{"total":4,"processed":4,"ok":2,"failed":2},"files":[{"index":0,"name":"a","state":"ok"},
            {"index":1,"name":"b","state":"failed","error":"x"}],"saved":{"path":"/Roll","format":"tiff"}})"}
            << "Saved" << "2 photos saved as 16-bit TIFF to “Roll”.|2 could not be converted:"
            << "Show in File Manager|" + more << true;
        // A result without an error counts as saved even if it names no path, but then there is no
        // folder to open and no button for it.
        QTest::newRow("saved without a path") << QByteArrayList{R"({"state":"done","progress":{"ok":2},"saved":{}})"}
            << "Saved" << "2 photos saved to “”." << more << false;
        // The second reply sets the cancelled flag without making this a cancelled batch, so the
        // title stays "Saved" and an extra line tells how far it got. A done reply with the flag
        // gives "Cancelled" instead, as in the next row.
        QTest::newRow("stopped on request") << QByteArrayList{
            R"({"state":"done","progress":{"total":3,"processed":2,"ok":2},"saved":{"path":"/a/b/c"}})",
            R"({"state":"processing","cancelled":true})"}
            << "Saved" << "2 photos saved to “b › c”.|Stopped on request: 2 of 3 were converted."
            << "Show in File Manager|" + more << false;
        QTest::newRow("cancelled, something saved") << QByteArrayList{R"({"state":"done","cancelled":true,
            "progress":{"total":3,"processed":1,"ok":1},"saved":{"path":"/a"}})"}
            << "Cancelled" << "1 of 3 were converted and saved." << "Show in File Manager|" + more + "|Back" << false;
        QTest::newRow("deleted") << QByteArrayList{R"({"state":"done","deleted":true})"}
            << "Cancelled" << "Nothing was kept." << more + "|Back" << false;
        QTest::newRow("failed") << QByteArrayList{R"({"state":"failed","error":"The disk is full."})"}
            << "The batch did not finish" << "The disk is full." << more + "|Back" << false;
        // A failed batch may still have saved something; the path alone decides whether the folder
        // can be shown.
        QTest::newRow("failed, something saved") << QByteArrayList{R"({"state":"failed","error":"Stopped.",
            "saved":{"path":"/a"}})"}
            << "The batch did not finish" << "Stopped." << "Show in File Manager|" + more + "|Back" << false;
        // The engine's opening phrase is dropped because the card's sentence already says the
        // photos could not be saved. What follows the colon is kept and gets a full stop.
        QTest::newRow("save failed") << QByteArrayList{R"({"state":"done","progress":{"ok":1},
            "saved":{"path":"","error":"could not save to your folder: The drive is missing"}})"}
            << "Converted, but not saved"
            << "They could not be saved: The drive is missing. Connect the drive or choose another Save-to folder, "
               "then press Try again."
            << "Try again|Choose another folder…|" + more << false;
        QTest::newRow("save failed, no phrase") << QByteArrayList{R"({"state":"done","saved":{"error":"No room"}})"}
            << "Converted, but not saved"
            << "They could not be saved: No room. Connect the drive or choose another Save-to folder, then press Try again."
            << "Try again|Choose another folder…|" + more << false;
        // A done batch with no "saved" at all is treated as not saved, with a fixed sentence as
        // there is no error to quote.
        QTest::newRow("no saved result") << QByteArrayList{R"({"state":"done"})"} << "Converted, but not saved"
            << "The batch ended without saving." << "Try again|Choose another folder…|" + more << false;
    }

    void doneCard()
    {
        QFETCH(QByteArrayList, replies);
        QFETCH(QString, title);
        QFETCH(QString, lines);
        QFETCH(QString, buttons);
        QFETCH(bool, rows);

        Step s;
        for (const QByteArray &reply : replies)
            s.rig.model.apply(object(reply));
        // The card is not shown in this test, which is why the checks below ask for visibility
        // relative to the card.
        DoneCard card(s.models, s.client);
        QCOMPARE(card.titleLabel()->text(), title);
        QCOMPARE(shown(card.lines(), &card), lines);
        QCOMPARE(shownButtons({card.showButton(), card.tryAgainButton(), card.chooseButton(), card.moreButton(),
                               card.backButton()},
                              &card),
                 buttons);
        QCOMPARE(card.fileRows()->isVisibleTo(&card), rows);
    }

    void shortPath()
    {
        // The last two folders of the path are enough to recognise the place.
        QCOMPARE(DoneCard::shortPath("/Users/x/Pictures/Converted/Roll 12"), QStringLiteral("“Converted › Roll 12”"));
        // Empty parts are skipped, so doubled and trailing slashes do not use up one of the two
        // names.
        QCOMPARE(DoneCard::shortPath("//a//b///"), QStringLiteral("“a › b”"));
        QCOMPARE(DoneCard::shortPath("/Roll"), QStringLiteral("“Roll”"));
        QCOMPARE(DoneCard::shortPath(""), QStringLiteral("“”"));
    }

    // One sentence for a failed save: the engine's cause once, one full stop, advice for that cause.
    void saveFailure_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        const QString again = QStringLiteral(", then press Try again.");
        // The reason picks the advice. Connecting a drive would not help against a missing
        // permission, so just another folder is suggested.
        QTest::newRow("permission") << "you may not write into “/srv/x”" << "permission"
            << "They could not be saved: you may not write into “/srv/x”. Choose another Save-to folder" + again;
        QTest::newRow("full disk") << "the disk is full (“/m/card” has no room left)" << "full"
            << "They could not be saved: the disk is full (“/m/card” has no room left). Make room on that disk or "
               "choose another Save-to folder" + again;
        QTest::newRow("missing drive") << "“/media/u/USB” cannot be reached" << "missing"
            << "They could not be saved: “/media/u/USB” cannot be reached. Connect the drive or choose another "
               "Save-to folder" + again;
        // An empty reason gets the same advice as a missing drive. The error brings its own full
        // stop, which must not be doubled.
        QTest::newRow("whole sentence, no reason") << "The folder is gone." << ""
            << "They could not be saved: The folder is gone. Connect the drive or choose another Save-to folder"
                   + again;
    }

    void saveFailure()
    {
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QFETCH(QString, line);
        // The record is filled by hand, without JSON, since the sentence depends on nothing but
        // the error and the reason.
        BatchSaved saved;
        saved.error = error;
        saved.reason = reason;
        QCOMPARE(DoneCard::saveFailure(saved), line);
    }

    // Try again on a batch that could not be saved: disabled while it runs, then the card turns to
    // "Saved"; the message line shows under the outcome.
    void tryAgainAndConvertMore()
    {
        Step s;
        s.rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        // An error with an empty path is what makes the card offer "Try again" although the photo
        // was converted.
        s.rig.scriptJob("j1", 1, R"({"state":"done","progress":{"total":1,"processed":1,"ok":1},
            "saved":{"path":"","error":"The drive is missing."}})");
        // The reply to a save is the result itself, not wrapped in a "saved" member as in a job's
        // status.
        FakeReply save = FakeReply::json(200, R"({"path":"/new/Roll","count":1})");
        // The delay leaves time to see the disabled button and the "Saving…" line before the reply
        // comes.
        save.delayMs = 300;
        s.rig.engine.on("POST", "/api/local/jobs/j1/save", save);
        s.addPhotos(1);
        auto view = s.view();
        view->outputCard()->convertButton()->button()->click();
        QTRY_VERIFY(cardOf<DoneCard>(*view));
        auto *done = cardOf<DoneCard>(*view);
        QCOMPARE(done->titleLabel()->text(), QStringLiteral("Converted, but not saved"));
        QVERIFY(!view->outputCard()->convertFoot()->isVisible()); // until the batch is reset

        done->tryAgainButton()->click();
        QVERIFY(!done->tryAgainButton()->isEnabled());
        QCOMPARE(done->lines().last()->text(), QStringLiteral("Saving…"));
        // The phase stays done throughout, so the same card is updated and the pointer may be used
        // on.
        QTRY_COMPARE(done->titleLabel()->text(), QStringLiteral("Saved"));
        QCOMPARE(shown(done->lines(), done), QStringLiteral("1 photo saved to “new › Roll”."));

        // The photos were the batch's: they go, and the ready card comes back.
        done->moreButton()->click();
        QCOMPARE(s.rig.model.phase(), BatchPhase::idle);
        // The photos are gone as soon as the click returns; the change of card is what needs the
        // event loop.
        QVERIFY(s.photos.photos().isEmpty());
        QTRY_VERIFY(cardOf<ReadyCard>(*view));
    }

    // Converting more removes the photos of the finished batch, but not ones opened while its done
    // card was showing.
    void convertMoreKeepsPhotosOpenedMeanwhile()
    {
        Step s;
        s.rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        s.rig.scriptJob("j1", 1, R"({"state":"failed","error":"No."})");
        s.addPhotos(1);
        auto view = s.view();
        view->outputCard()->convertButton()->button()->click();
        QTRY_VERIFY(cardOf<DoneCard>(*view));
        // These two replace the batch's photo. The first has the same path, p0.arw, as the one
        // converted, and must be kept all the same.
        s.addPhotos(2);
        cardOf<DoneCard>(*view)->moreButton()->click();
        QCOMPARE(s.photos.photos().size(), 2);
        QTRY_VERIFY(cardOf<ReadyCard>(*view));
        // The ready form, not the empty one, shows that the new card has picked up the two photos.
        QTRY_VERIFY(cardOf<ReadyCard>(*view)->readyForm()->isVisible());
    }

    void recentBatches()
    {
        Step s;
        // Six batches in different states and 14 fillers make 20 entries. They come first because
        // the view stops after maxRows rows, and the tests below look them up by id.
        QByteArray jobs = R"({"jobs":[
            {"id":"saved","label":"Roll 1","state":"done","progress":{"ok":2,"total":3},"saved":{"path":"/x"}},
            {"id":"unsaved","label":"","state":"done","progress":{"ok":1},"files":4,"saved":{"error":"No drive"}},
            {"id":"failed","state":"failed","saved":{"path":"/y"}},
            {"id":"running","state":"processing"},
            {"id":"asking","state":"question"},
            {"id":"converted","state":"done","progress":{"ok":2,"total":2}})";
        for (int i = 0; i < 14; ++i)
            jobs += ",{\"id\":\"more" + QByteArray::number(i) + "\",\"state\":\"uploading\"}";
        // The raw text above leaves the array and the object open so that the loop can append to
        // it; this closes both.
        jobs += "]}";
        RecentBatchesView view(s.models, s.client);
        // The view is not shown by the test, so isVisible() would be false in any case. isHidden()
        // reports whether the view hid itself.
        QVERIFY(view.isHidden());
        s.rig.engine.clear("GET", "/api/jobs");
        s.rig.engine.on("GET", "/api/jobs", FakeReply::json(200, jobs));
        await(s.rig.model.loadRecent(&s.rig.client));
        QVERIFY(!view.isHidden());
        QVERIFY(!view.disclosure()->isChecked()); // folded at first
        QVERIFY(view.list()->isHidden());
        view.disclosure()->click();
        QVERIFY(!view.list()->isHidden());

        // A row is a direct child of the list; searching deeper would count the labels and buttons
        // inside the rows as well.
        QList<QWidget *> rows = view.list()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(rows.size(), RecentBatchesView::maxRows);
        // A row carries its batch's id as object name, which is how it is found here and below.
        const auto buttonsOf = [&](const QString &id) {
            QStringList names;
            for (QPushButton *b : view.list()->findChild<QWidget *>(id)->findChildren<QPushButton *>())
                names.append(b->text());
            return names.join(u'|');
        };
        QCOMPARE(buttonsOf("saved"), QStringLiteral("Show|Delete"));
        // A batch whose save failed has no folder to show and offers to save again instead. A
        // running or asking batch has no buttons at all.
        QCOMPARE(buttonsOf("unsaved"), QStringLiteral("Save…|Delete"));
        QCOMPARE(buttonsOf("failed"), QStringLiteral("Show|Delete"));
        QCOMPARE(buttonsOf("running"), QString());
        QCOMPARE(view.list()->findChild<QWidget *>("unsaved")->findChild<QLabel *>("label")->text(),
                 QStringLiteral("Converted photos"));

        // Save… is disabled on every row while a save runs.
        FakeReply slow = FakeReply::json(200, R"({"path":"/z"})");
        // The delay keeps the save running while the disabled button is checked.
        slow.delayMs = 300;
        s.rig.engine.on("POST", "/api/local/jobs/unsaved/save", slow);
        QPushButton *save = view.list()->findChild<QWidget *>("unsaved")->findChild<QPushButton *>("save");
        save->click();
        QVERIFY(!save->isEnabled());
        // The save has to be over before the next step, so that its end does not interfere with
        // the delete question.
        QTRY_VERIFY(!s.rig.model.retrying());

        // Deleting the batch whose save failed asks first, as its pictures go with it.
        s.rig.engine.on("DELETE", "/api/jobs/unsaved", FakeReply::json(200, "{}"));
        const auto deleteOf = [&](const QString &id) {
            view.list()->findChild<QWidget *>(id)->findChild<QPushButton *>("delete")->click();
        };
        deleteOf("unsaved");
        // The click returns with the question open instead of waiting inside it, so the test can
        // go on and press its buttons.
        QVERIFY(view.deleteQuestion());
        QVERIFY(view.deleteQuestion()->informativeText().contains(QStringLiteral("not saved")));
        QTRY_VERIFY(view.deleteQuestion()->isVisible());
        // The picture is written to the working directory and its path logged, so the question can
        // be looked at after a run.
        const QString picture = QDir::current().filePath(QStringLiteral("recent-delete-question.png"));
        QVERIFY(view.deleteQuestion()->grab().save(picture));
        qInfo() << "picture:" << picture;
        view.deleteQuestion()->button(QMessageBox::Cancel)->click();
        // Once answered, the question is gone and deleteQuestion() is null again, so the next
        // delete opens a new one.
        QTRY_VERIFY(!view.deleteQuestion());
        deleteOf("unsaved");
        // The button is found by its text, and the check below stops the test if the text changes.
        QPushButton *erase = nullptr;
        for (QAbstractButton *b : view.deleteQuestion()->buttons()) {
            if (b->text() == u"Delete")
                erase = qobject_cast<QPushButton *>(b);
        }
        QVERIFY(erase);
        erase->click();
        // One request in total also proves that the cancelled question before it sent none.
        QTRY_COMPARE(s.rig.engine.count("DELETE", "/api/jobs/unsaved"), 1);
        QTRY_VERIFY(!view.deleteQuestion());

        s.rig.engine.on("DELETE", "/api/jobs/saved", FakeReply::json(200, "{}"));
        // The empty list is in place before the click, so that a read following the delete finds
        // no batch left.
        s.rig.engine.clear("GET", "/api/jobs");
        s.rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[]})"));
        view.list()->findChild<QWidget *>("saved")->findChild<QPushButton *>("delete")->click();
        QVERIFY(!view.deleteQuestion()); // a saved batch goes at once
        QTRY_VERIFY(view.isHidden()); // nothing left: nothing drawn
        // The request is looked up by its path alone; the target also shows the query that goes
        // with deleting a finished batch.
        QCOMPARE(s.rig.engine.requestsTo("DELETE", "/api/jobs/saved").first().target,
                 QByteArray("/api/jobs/saved?finished=1"));
    }

    void recentDetail_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("state");
        // An empty "saved" without an error counts as saved, and the counts come from the
        // progress.
        QTest::newRow("saved") << QByteArray(R"({"id":"a","state":"done","progress":{"ok":2,"total":3},"saved":{}})")
                               << "2 of 3 saved";
        QTest::newRow("not saved") << QByteArray(R"({"id":"a","state":"done","saved":{"error":"x"}})") << "not saved";
        // The progress has no total, so the number in "files" supplies the 2.
        QTest::newRow("converted") << QByteArray(R"({"id":"a","state":"done","progress":{"ok":1},"files":2})")
                                   << "1 of 2 converted";
        QTest::newRow("failed") << QByteArray(R"({"id":"a","state":"failed"})") << "did not finish";
        QTest::newRow("question") << QByteArray(R"({"id":"a","state":"question"})") << "waiting for an answer";
        // Uploading and a missing state both end in the same words, as neither is one the text
        // tells apart.
        QTest::newRow("uploading") << QByteArray(R"({"id":"a","state":"uploading"})") << "in progress";
        QTest::newRow("no state") << QByteArray(R"({"id":"a"})") << "in progress";
    }

    void recentDetail()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, state);
        QJsonObject json = object(entry);
        // The time is in seconds with a fraction; the half second must not change the date shown.
        json.insert("created", 1700000000.5);
        // The expected date goes through the same formatting as the view's, so the test does not
        // depend on the time zone or language of the machine.
        const QString date = TakenText::pretty(TakenText::text(QDateTime::fromSecsSinceEpoch(1700000000), true));
        // An empty date on the expected side would make the comparison below say nothing about the
        // time.
        QVERIFY(!date.isEmpty());
        QCOMPARE(RecentBatchesView::detail(*RecentBatch::from(json)), date + QStringLiteral(" · ") + state);
    }

    // A time beyond what 64 bits of milliseconds hold reads as a missing one.
    void recentDetailOfATimeOutOfRange()
    {
        // A missing time counts as 0 seconds, so the start of the epoch is the date expected for
        // the values below.
        const QString epoch = TakenText::pretty(TakenText::text(QDateTime::fromSecsSinceEpoch(0), true));
        // 9.3e15 seconds would fit 64 bits, but as milliseconds they are 9.3e18, above the limit
        // of about 9.22e18. The range therefore has to be judged in milliseconds and before the
        // conversion.
        for (double created : {1e300, -1e300, 9.3e15}) {
            const QJsonObject json{{"id", "a"}, {"state", "failed"}, {"created", created}};
            QCOMPARE(RecentBatchesView::detail(*RecentBatch::from(json)), epoch + QStringLiteral(" · did not finish"));
        }
    }

    void outputCard()
    {
        Step s;
        s.addPhotos(1);
        OutputCard card(s.models, s.client);
        QCOMPARE(card.saveAsRows().size(), 1);
        QStringList printed;
        for (ExtraRow *row : card.printedRows())
            printed.append(row->extra().id);
        QCOMPARE(printed, (QStringList{"print_film", "print_date"})); // never the "tiff" switch

        QCOMPARE(card.qualitySlider()->minimum(), 80);
        QCOMPARE(card.qualitySlider()->maximum(), 100);
        QCOMPARE(card.qualityValue()->text(), QString::number(s.film.quality()));
        // The slider and the film settings are tied both ways: here the slider changes the
        // settings, and further down a change of the settings moves the slider.
        card.qualitySlider()->setValue(87);
        QCOMPARE(s.film.quality(), 87);
        QCOMPARE(card.qualityValue()->text(), QStringLiteral("87"));
        s.film.setQuality(99); // changed elsewhere
        QCOMPARE(card.qualitySlider()->value(), 99);
        QCOMPARE(card.qualityValue()->text(), QStringLiteral("99"));
        QCOMPARE(card.qualityCaption()->text(), QStringLiteral("Higher is bigger and cleaner."));
        QCOMPARE(card.qualityOpacity(), 1.0);

        // The wheel over the quality slider and the format menu, neither focused, changes neither.
        const QList<QWidget *> controls = wheelControls(&card);
        // The two checks make sure the controls in question are really among those turned; with an
        // empty list the loop would prove nothing.
        QVERIFY(controls.contains(card.qualitySlider()));
        QVERIFY(controls.contains(card.saveAsRows().first()->menu()));
        for (QWidget *control : controls)
            turnWheel(control);
        // The quality is still the 99 set above, and the format has not moved on to TIFF.
        QCOMPARE(s.film.quality(), 99);
        QVERIFY(!OutputCard::tiffChosen(s.film));

        // TIFF: the quality block is dimmed and off; the format menu stays usable.
        QComboBox *format = card.saveAsRows().first()->menu();
        format->setCurrentIndex(format->findData("tiff"));
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // signal is sent by hand to stand for the click.
        emit format->activated(format->currentIndex());
        QVERIFY(OutputCard::tiffChosen(s.film));
        QCOMPARE(card.qualityCaption()->text(), QStringLiteral("Not used for TIFF."));
        QCOMPARE(card.qualityOpacity(), 0.45);
        QVERIFY(!card.qualityBlock()->isEnabled());
        // The format row must not go off together with the quality block, or there would be no way
        // back from TIFF to JPEG.
        QVERIFY(card.saveAsRows().first()->isEnabled());

        // No Save-to folder yet: a dash, and nothing to show.
        QCOMPARE(card.saveToField()->toPlainText(), QStringLiteral("—"));
        QVERIFY(!card.showButton()->isEnabled());
        s.rig.engine.clear("GET", "/api/local/settings");
        s.rig.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"save_to":"/home/x/Converted"})"));
        await(s.rig.model.loadSettings(&s.rig.client));
        QCOMPARE(card.saveToField()->toPlainText(), QStringLiteral("/home/x/Converted"));
        QVERIFY(card.showButton()->isEnabled());

        // Change… asks the panel and stores the choice.
        s.rig.panel->pick("/home/x/Elsewhere");
        s.rig.engine.on("PUT", "/api/local/settings", FakeReply::json(200, R"({"save_to":"/home/x/Elsewhere"})"));
        card.changeButton()->click();
        // The field changes after the engine has replied, so the test waits for it.
        QTRY_COMPARE(card.saveToField()->toPlainText(), QStringLiteral("/home/x/Elsewhere"));

        // While a batch works nothing in the column responds.
        s.rig.model.start(s.photos.photos(), QString(), body, &stuckBatchClient());
        QVERIFY(!card.settingsColumn()->isEnabled());
        QVERIFY(card.convertFoot()->isHidden());
    }
};

// Widgets need a full QApplication, which this macro creates. The moc include belongs to the
// Q_OBJECT class declared in this source file.
QTEST_MAIN(TestConvertStep)
#include "tst_convertstep.moc"
