// The views of step 1 over a real photos model, with the real raw fixtures for thumbnails.
#include "host/EngineClient.h"
#include "library/DropHandling.h"
#include "library/GridView.h"
#include "library/InspectorView.h"
#include "library/LibraryView.h"
#include "library/PhotosModel.h"
#include "library/StageView.h"
#include "library/StepOneView.h"
#include "library/Thumbnails.h"
#include "library/TileView.h"
#include "support/Await.h"
#include "support/BuildTree.h"
#include "support/FakeEngine.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace tondra;
using namespace tondra::test;

namespace {

// Name filters, not the engine's limits, pick the files, and QDir::Name fixes their order. A
// missing or empty folder gives an empty list, which first shows up as a failed count in the
// tests.
QList<QUrl> fixtureUrls()
{
    QList<QUrl> urls;
    const QDir dir(rawFolder());
    for (const QString &name : dir.entryList({"*.crw", "*.dng", "*.kdc"}, QDir::Files, QDir::Name))
        urls.append(QUrl::fromLocalFile(dir.filePath(name)));
    return urls;
}

// A photos model attached to a fake engine that counts the fixtures' kinds as raw files.
struct Library {
    // Declaration order matters here. The client's lambda asks the engine for its socket path, and
    // the model is attached to the client, so each member must outlive the ones after it that use
    // it. Destruction runs backwards: models, model, client, engine.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    PhotosModel model;
    Models models;

    Library()
    {
        // Sign-in and both replies are registered before attach(), so that whatever the model
        // requests once attached already finds an answer.
        engine.acceptSignIn();
        engine.on("GET", "/api/engines",
                  FakeReply::json(200, R"({"limits":{"extensions":[".crw",".dng",".kdc",".arw"]}})"));
        // The folder need not exist. Its odd name serves as a marker: once photosDir() returns it,
        // the settings reply has arrived and been taken in.
        engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"photos_dir":"/nowhere"})"));
        model.attach(&client);
        // Replies arrive through the event loop, so the constructor has to spin it. It aborts on a
        // timeout because QVERIFY would only return from the constructor and let the test go on
        // with a half-loaded model.
        if (!QTest::qWaitFor([this] { return model.photosDir() == "/nowhere"; }))
            qFatal("the limits never loaded");
        models.photos = &model;
    }

    // Returns only once the open has finished, so callers can read photos() on the next line.
    void openFixtures() { await(model.open(fixtureUrls())); }
};

// Collects the texts a user would see under root. isVisibleTo() asks whether a label would show if
// root were shown, so the result does not depend on root being on screen, and labels hidden by a
// view's state are left out.
QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

// One builder for each shape of dropped item. Each sets the kind and its one matching field;
// kind() sets the tag alone, for items that carry no content, such as Failed or Nothing.
DroppedItem bytes(const QByteArray &b) { DroppedItem i; i.kind = DroppedItem::Bytes; i.bytes = b; return i; }
DroppedItem url(const QUrl &u) { DroppedItem i; i.kind = DroppedItem::Url; i.url = u; return i; }
DroppedItem text(const QString &t) { DroppedItem i; i.kind = DroppedItem::Text; i.text = t; return i; }
DroppedItem kind(DroppedItem::Kind k) { DroppedItem i; i.kind = k; return i; }

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for its
// namesake, which then runs once per row. Every test that needs a model builds its own Library, so
// photos, selection and tile size start afresh.
class TestStepOne : public QObject
{
    Q_OBJECT
private slots:
    void dropTable_data()
    {
        QTest::addColumn<QList<DroppedItem>>("items");
        QTest::addColumn<QList<QUrl>>("urls");
        const QUrl a = QUrl::fromLocalFile("/photos/a.arw");
        const QUrl b = QUrl::fromLocalFile("/photos/b.arw");
        const QUrl c = QUrl::fromLocalFile("/photos/c.arw");
        // Three kinds of item that name files must come out as equal file URLs, in the order
        // dropped.
        QTest::newRow("bytes, URL object, file: text, in order")
            << QList<DroppedItem>{bytes("file:///photos/a.arw"), url(b), text("file:///photos/c.arw")}
            << QList<QUrl>{a, b, c};
        QTest::newRow("text without a scheme is a path")
            << QList<DroppedItem>{text("/Users/name/a.arw")} << QList<QUrl>{QUrl::fromLocalFile("/Users/name/a.arw")};
        QTest::newRow("file: text that does not parse is taken whole as a path")
            << QList<DroppedItem>{text("file:///photos/a b%zz.arw")}
            << QList<QUrl>{QUrl::fromLocalFile("file:///photos/a b%zz.arw")};
        QTest::newRow("a failed first item leaves the second")
            << QList<DroppedItem>{kind(DroppedItem::Failed), url(b)} << QList<QUrl>{b};
        // Empty content gives no URL. The unclosed bracket makes the host invalid, and bytes,
        // unlike text, are not then taken as a path.
        QTest::newRow("nothing, other, empty text, bytes that are no URL")
            << QList<DroppedItem>{kind(DroppedItem::Nothing), kind(DroppedItem::Other), text(""), bytes(""),
                                  bytes("http://[broken")}
            << QList<QUrl>{};
    }
    void dropTable()
    {
        QFETCH(QList<DroppedItem>, items);
        QFETCH(QList<QUrl>, urls);
        QCOMPARE(droppedUrls(items), urls);
    }

    void dropHandsOverOrWarns()
    {
        Library library;
        StageView stage(library.models);
        library.openFixtures();
        const QList<Photo> before = library.model.photos();
        // Depends on the raw folder holding exactly seven matching files. Adding a fixture also
        // changes the 6 in tileButtonsActionsAndRing and the 7 in renderStepOne.
        QCOMPARE(before.size(), 7);

        // Neither item yields a URL, so the drop has to end in a single warning and leave the open
        // photos as they were.
        await(stage.handleDrop({kind(DroppedItem::Failed), text("")}));
        QCOMPARE(library.model.warnings(), QStringList{"Could not read the dropped items."});
        QCOMPARE(library.model.photos(), before);

        // A drop with one raw file among other things replaces the list.
        const QString one = rawFolder() + "/canon-powershot-g2.crw";
        await(stage.handleDrop({kind(DroppedItem::Failed), text(one)}));
        QCOMPARE(library.model.photos().size(), 1);
        QCOMPARE(library.model.photos().front().path, one);
    }

    void gridColumns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<int>("columns");
        // With the gap of 10, n columns need n * minimum + (n - 1) * 10 pixels. Two tiles of 200
        // need 2 * 200 + 10 = 410, so 410 just fits and 409 falls back to one.
        QTest::newRow("exactly two") << 410.0 << 200.0 << 2;
        QTest::newRow("one short of two") << 409.0 << 200.0 << 1;
        // Not even one tile fits in 50 pixels, yet the answer stays at 1, so there is never a grid
        // of zero columns.
        QTest::newRow("narrower than one") << 50.0 << 200.0 << 1;
        // Seven tiles of 120 take 840 + 60 = 900 of the 1000 pixels; an eighth would need 1030.
        QTest::newRow("smallest tiles") << 1000.0 << 120.0 << 7;
        // Two tiles of 360 take 730 pixels; three would need 1100.
        QTest::newRow("largest tiles") << 1000.0 << 360.0 << 2;
    }
    void gridColumns()
    {
        QFETCH(double, width);
        QFETCH(double, minimum);
        QFETCH(int, columns);
        QCOMPARE(tondra::gridColumns(width, minimum, 10), columns);
    }

    void tileLabel_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("label");
        // A rotation of 0 and an empty date each drop their part together with its comma. When
        // both are present, the turn comes before the date.
        QTest::newRow("plain") << 0 << "" << "a.dng";
        QTest::newRow("turned") << 90 << "" << "a.dng, turned 90 degrees";
        QTest::newRow("turned and dated") << 270 << "3 May 2021" << "a.dng, turned 270 degrees, taken 3 May 2021";
        QTest::newRow("dated") << 0 << "3 May 2021" << "a.dng, taken 3 May 2021";
    }
    void tileLabel()
    {
        QFETCH(int, rotation);
        QFETCH(QString, date);
        QFETCH(QString, label);
        Photo photo;
        photo.name = "a.dng";
        photo.rotation = rotation;
        QCOMPARE(tileAccessibleLabel(photo, date), label);
    }

    // A grid of tens of thousands of photos builds tiles only for the rows in view, and the
    // tile size changes the columns.
    void gridIsLazy()
    {
        Library library;
        QTemporaryDir dir;
        QList<QUrl> many;
        for (int i = 0; i < 400; ++i) {
            // Padding to five digits (f00000 to f00399) makes name order equal number order. The
            // .arw ending is among the extensions the fake engine lists; the files themselves stay
            // empty, since only the number of tiles matters here.
            const QString path = dir.filePath(QStringLiteral("f%1.arw").arg(i, 5, 10, QChar('0')));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            many.append(QUrl::fromLocalFile(path));
        }
        await(library.model.open(many));
        QCOMPARE(library.model.photos().size(), 400);

        GridView grid(library.models);
        grid.resize(1000, 700);
        grid.show();
        TileArea *area = grid.area();
        library.model.setTile(120);
        const int narrow = area->columns();
        const int shown = int(area->tiles().size());
        library.model.setTile(360);
        // Read straight after setTile() with no turn of the event loop, so the grid must lay
        // itself out again within that call.
        QVERIFY2(area->columns() < narrow, qPrintable(QString("%1 vs %2").arg(area->columns()).arg(narrow)));
        QVERIFY(shown < 100);
        QVERIFY(area->tiles().size() < shown);

        // Scrolled to the end, the last photo has a tile and the first one none.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        const QList<Photo> photos = library.model.photos();
        // Looked up by photo id: tileFor() gives null for a photo that has no tile at the moment.
        QVERIFY(area->tileFor(photos.last().id));
        QVERIFY(!area->tileFor(photos.first().id));
        QVERIFY(area->tiles().size() < 40);
    }

    void tileButtonsActionsAndRing()
    {
        Library library;
        library.openFixtures();
        GridView grid(library.models);
        grid.resize(900, 600);
        grid.show();
        // A snapshot from before any change. Its ids stay usable for lookups below, while current
        // rotation and count must be read from the model again.
        const QList<Photo> photos = library.model.photos();
        QCOMPARE(library.model.selected(), photos[0].id);
        // These pointers are held across the model changes that follow, so turning, dating and
        // selecting must update the existing tiles and not replace them. The second one is not
        // touched again after its photo is left out.
        TileView *first = grid.area()->tileFor(photos[0].id);
        TileView *second = grid.area()->tileFor(photos[1].id);
        QVERIFY(first && second);
        QVERIFY(first->isSelected());
        QVERIFY(!second->isSelected());

        // Finds a tile's button by its accessible name and tells whether it would show with the
        // tile. A name that matches no button also counts as not shown.
        auto buttonShown = [](TileView *tile, const QString &name) {
            for (QToolButton *b : tile->findChildren<QToolButton *>())
                if (b->accessibleName() == name)
                    return b->isVisibleTo(tile);
            return false;
        };
        QVERIFY(!buttonShown(second, "Turn clockwise"));
        QVERIFY(!buttonShown(second, "Leave this photo out"));

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(second);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::Button);
        // A screen reader meets the tile as one button without children, so what the inner buttons
        // do has to be offered as named actions on the tile itself.
        QCOMPARE(access->childCount(), 0);
        QAccessibleActionInterface *actions = access->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), "Turn clockwise",
                                                      "Leave this photo out", "Set the date taken"}));

        actions->doAction("Turn clockwise");
        QCOMPARE(library.model.photos()[1].rotation, 90);
        QCOMPARE(access->text(QAccessible::Name), photos[1].name + ", turned 90 degrees");
        QVERIFY(buttonShown(second, "Turn clockwise")); // without hover while turned
        QVERIFY(!buttonShown(second, "Date this photo was taken"));

        // The batch date shows in the date line, the calendar button stays hidden.
        library.model.setBatchTaken("2021-05-03");
        QVERIFY(access->text(QAccessible::Name).contains(", taken "));
        QVERIFY(!buttonShown(second, "Date this photo was taken"));
        // A date of the photo's own brings the calendar button out without hover, which the batch
        // date above did not.
        library.model.setTaken(photos[1].id, "2020-01-02");
        QVERIFY(buttonShown(second, "Date this photo was taken"));

        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(library.model.selected(), photos[1].id);
        QVERIFY(second->isSelected());
        QVERIFY(access->state().selected);
        QVERIFY(!first->isSelected());

        actions->doAction("Set the date taken");
        QVERIFY(second->dateShown());

        // Leaving out the selected photo selects the new first one.
        actions->doAction("Leave this photo out");
        QCOMPARE(library.model.photos().size(), 6);
        QCOMPARE(library.model.selected(), photos[0].id);
        // Polled, unlike the model check before it, to give the tile time to follow the new
        // selection.
        QTRY_VERIFY(first->isSelected());
    }

    void inspectorTexts()
    {
        Library library;
        InspectorView inspector(library.models);
        inspector.resize(260, 700);
        inspector.show();
        const QString hint = "Click a photo to choose it. The × leaves it out, ↻ turns it, the calendar gives it its "
                             "own date.";
        QStringList texts = labelTexts(&inspector);
        QVERIFY(texts.contains("This batch"));
        QVERIFY(texts.contains("No photos chosen"));
        QVERIFY(texts.contains("Date taken, all photos"));
        QVERIFY(texts.contains("A photo's own calendar date wins over this one."));
        QVERIFY(texts.contains(hint));
        // Keeps the loop below from passing merely because no buttons were found: they must exist
        // and be hidden while no photo is chosen.
        QVERIFY(inspector.findChildren<QPushButton *>().size() >= 2);
        for (QPushButton *button : inspector.findChildren<QPushButton *>())
            if (button->text() == "Turn" || button->text() == "Leave out")
                QVERIFY(!button->isVisibleTo(&inspector));

        QCOMPARE(InspectorView::savedInText("Scans"), QString("Saved in a folder named “Scans”"));
        QCOMPARE(InspectorView::savedInText(""), QString());

        library.openFixtures();
        texts = labelTexts(&inspector);
        QVERIFY(texts.contains(library.model.summary()));
        QVERIFY(texts.contains(library.model.photos()[0].name));
        QVERIFY(!texts.join('\n').contains("Saved in a folder named"));

        // A folder without raw photos names no folder; one with photos does.
        const QByteArray photo = R"({"path":"/scans/a.dng","name":"a.dng","size":10})";
        // The first pass makes the reply's list "files":[], the second puts one photo in it.
        for (const auto &[files, shown] : {std::pair{QByteArray(), false}, std::pair{photo, true}}) {
            // Removes the previous pass's reply so that the new listing is the one served.
            library.engine.clear("GET", "/api/local/folder");
            library.engine.on("GET", "/api/local/folder",
                              FakeReply::json(200, R"({"name":"Scans","files":[)" + files + "]}"));
            await(library.model.openFolder(QUrl::fromLocalFile("/scans")));
            // The label is "Scans" in both passes, so the line about the saved folder must depend
            // on there being photos, not on the label alone.
            QCOMPARE(library.model.label(), QString("Scans"));
            QCOMPARE(labelTexts(&inspector).contains("Saved in a folder named “Scans”"), shown);
        }
        // Returns to the seven fixtures, unturned, so that one click on Turn takes the first photo
        // from 0 to 90.
        library.openFixtures();

        // Turn and leave out act on the selected photo.
        for (QPushButton *button : inspector.findChildren<QPushButton *>())
            if (button->text() == "Turn")
                button->click();
        QCOMPARE(library.model.photos()[0].rotation, 90);
    }

    void stageAndLibraryColumn()
    {
        Library library;
        // The recent list lives in the settings, across runs.
        for (const QString &folder : library.model.recent())
            library.model.forget(folder);
        StageView stage(library.models);
        LibraryView column(library.models);
        stage.resize(700, 500);
        stage.show();
        column.show();
        QSlider *slider = stage.findChild<QSlider *>();
        QVERIFY(slider);
        QVERIFY(!slider->isVisibleTo(&stage));
        QVERIFY(labelTexts(&stage).contains("No photos chosen"));
        QVERIFY(labelTexts(&stage).contains("Drop a folder or raw files here"));
        QVERIFY(labelTexts(&column).contains("None yet"));

        library.openFixtures();
        QVERIFY(slider->isVisibleTo(&stage));
        QVERIFY(!labelTexts(&stage).contains("Drop a folder or raw files here"));
        // The slider's ends must map to tile sizes of exactly 120 and 360, the same extremes the
        // gridColumns table uses.
        slider->setValue(slider->minimum());
        QCOMPARE(library.model.tile(), 120.0);
        slider->setValue(slider->maximum());
        QCOMPARE(library.model.tile(), 360.0);

        // A folder opened through the engine goes on the recent list.
        const QByteArray listing = "{\"name\":\"Scans\",\"files\":[{\"path\":\"" + rawFolder().toUtf8()
                                   + "/kodak-dc50.kdc\",\"name\":\"kodak-dc50.kdc\",\"size\":99715}]}";
        library.engine.on("GET", "/api/local/folder", FakeReply::json(200, listing));
        await(library.model.openFolder(QUrl::fromLocalFile(rawFolder())));
        // The label comes from the name in the engine's reply, while the row looked up below shows
        // "raw" and carries the folder's path as its tooltip.
        QCOMPARE(library.model.label(), QString("Scans"));
        QVERIFY(!labelTexts(&column).contains("None yet"));

        // A focused row draws no box: wherever the plain row shows background, the focused one does too,
        // and only the label itself changes.
        stage.hide();
        // A widget gets keyboard focus only in the active window, so the column has to be active
        // before setFocus() can be checked.
        column.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&column));
        QToolButton *listed = nullptr;
        for (QToolButton *row : column.findChildren<QToolButton *>())
            if (row->toolTip() == rawFolder() && row->text() == "raw")
                listed = row;
        QVERIFY(listed);
        const QImage plain = listed->grab().toImage();
        column.setAttribute(Qt::WA_KeyboardFocusChange); // as once the user has moved the focus with Tab
        listed->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(listed->hasFocus());
        const QImage focused = listed->grab().toImage();
        // Without this, a row that shows no sign of focus at all would pass the pixel check below.
        QVERIFY(focused != plain);
        // Takes the top left corner as the background colour, which holds as long as the label
        // does not reach it. Pixels of any other colour in the plain image are skipped, so the
        // label may change freely, while a frame or fill would alter background pixels and fail at
        // the first one.
        const QRgb background = plain.pixel(0, 0);
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (plain.pixel(x, y) == background && focused.pixel(x, y) != background)
                    QFAIL(qPrintable(QString("a box drawn at %1,%2").arg(x).arg(y)));
    }

    // Step 1 as the window shows it, drawn offscreen into the build tree for a person to look at.
    void renderStepOne()
    {
        Library library;
        // Declared after the library, so the window and its views are destroyed while the model
        // still exists.
        QWidget window;
        window.resize(1240, 780);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(makeStepOne(library.models, &window));
        StageView *stage = window.findChild<StageView *>();
        QVERIFY(stage);
        window.show();
        library.openFixtures();
        // One turned photo and a batch date make the picture show those states as well.
        library.model.rotate(library.model.photos()[2].id);
        library.model.setBatchTaken("2021-03-26");

        GridView *grid = stage->findChild<GridView *>();
        QVERIFY(grid);
        // Thumbnails of real raw files take time, hence the limit of a minute. A failed tile also
        // ends the wait, so the loop after it can name the photo at once instead of running into
        // the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<TileView *> tiles = grid->area()->tiles();
                // The count comes first because all_of is true for an empty list. Tiles exist only
                // for rows in view, so the window must be large enough to show all seven.
                return tiles.size() == 7 && std::all_of(tiles.begin(), tiles.end(), [](TileView *t) {
                    return t->isLoaded() || t->failed();
                });
            }(),
            60000);
        for (TileView *tile : grid->area()->tiles())
            QVERIFY2(tile->isLoaded(), qPrintable(tile->photo().name));

        const QString file = QCoreApplication::applicationDirPath() + "/step1-offscreen.png";
        QVERIFY(window.grab().save(file));
        qInfo("step 1 drawn to %s", qPrintable(file));
    }
};

// QTEST_MAIN creates the QApplication that the widgets need. The .moc include after it is required
// because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStepOne)
#include "tst_stepone.moc"
