// Own films through the stand-in engine of the build tree: a film made from a stock, written to a film
// file and read back in, and film files the engine refuses.
#include "myfilms/MyFilmsModel.h"

#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "support/Await.h"
#include "support/BuildTree.h"
#include "support/IdleEngine.h"
#include "support/ScriptedPanels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// A file that cannot be opened reads as empty, so a missing export fails the comparison with the
// engine's reply.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMyFilmsEngine : public QObject
{
    Q_OBJECT

private slots:
    // Takes one film through its whole life with a running engine: start from a stock, save,
    // export, import, refuse three bad files, delete. The steps build on each other, so their
    // order matters and the first failure ends the test.
    void exportThenImport()
    {
        if (!hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        QTemporaryDir dir;
        // The folder is declared before the engine and therefore removed after it, so the engine
        // does not lose its files while it runs.
        const QString root = dir.path();
        EngineController engine(builtTreePaths(root));
        // A failed check returns from the function at once; the guard stops the engine on that
        // path too.
        auto stop = qScopeGuard([&] { engine.shutdown(); });
        engine.start();
        QVERIFY(QTest::qWaitFor([&] { return engine.state().isReady(); }, 60'000));
        EngineClient *client = engine.client();

        FilmSettings film;
        await(film.load(client));
        MyFilmsModel model;
        QList<PanelOptions> asked;
        await(model.load(client));
        QCOMPARE(model.films().size(), 0);
        // The import below adds a second film, which a limit of one would not allow.
        QVERIFY(model.max() > 1);

        // A film started from the first stock the converter offers, by its label.
        QString stock;
        for (const Extra &extra : film.extras()) {
            // Entry 0 is passed over, so the list needs at least two entries for a stock to be
            // found.
            if (extra.id == u"film" && extra.choice() && extra.choice()->choices.size() > 1)
                stock = extra.choice()->choices.at(1).label;
        }
        QVERIFY(!stock.isEmpty());
        await(model.startNew(stock, client));
        QVERIFY2(model.ok(), qPrintable(model.message()));
        model.setName(QStringLiteral("Warm 400 — soft"));
        model.setLook({{"warmth", 20}, {"brightness", 0.4}});
        model.setDefaults({{"sharpen", "medium"}});
        // The sign is U+2212, the typographic minus. Saving has to turn it into a plain number,
        // which is checked below as -20.
        model.setTexture(QStringLiteral("\u221220"));
        // Saving also makes the film settings read their own films again, so the new film shows
        // there without another load.
        await(model.save(client, &film));
        QCOMPARE(model.message(), QStringLiteral("Saved."));
        QVERIFY(model.id());
        QCOMPARE(film.myFilms().size(), 1);
        QCOMPARE(film.myFilms().first().base, stock);

        // Out: the file holds exactly the engine's bytes.
        const QString exported = dir.filePath("exported.txt");
        model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile(exported)}, &asked));
        await(model.exportFile(client));
        QCOMPARE(model.message(), QStringLiteral("Exported to “exported.txt”."));
        // The run of blank, dash and blank becomes a single underscore.
        QCOMPARE(asked.last().suggestedName, QStringLiteral("Warm_400_soft.txt"));
        // The same export is fetched once more past the model, so the file is compared with what
        // the engine sends and not with what the model made of it.
        const HttpReply reply = await(client->raw(QStringLiteral("GET"), QStringLiteral("/api/myfilms/") + *model.id() + QStringLiteral("/export"), std::nullopt, 20));
        QCOMPARE(reply.status, 200);
        QCOMPARE(contents(exported), reply.body);

        // In: a second film like the first.
        model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile(exported)}, &asked));
        await(model.importFile(client, &film));
        QCOMPARE(model.message(), QStringLiteral("Imported “Warm 400 — soft”."));
        QCOMPARE(model.films().size(), 2);
        QCOMPARE(film.myFilms().size(), 2);
        const QJsonObject first = model.films().at(0);
        const QJsonObject second = model.films().at(1);
        // Importing adds a film with an id of its own even when the name is already there; it does
        // not replace the first one.
        QVERIFY(first.value("id") != second.value("id"));
        for (const char *key : {"name", "base", "look", "defaults"})
            QCOMPARE(second.value(key), first.value(key));
        QCOMPARE(first.value("defaults").toObject().value("texture").toInteger(0), -20);

        // Damaged and foreign files: the engine's refusal, nothing added.
        const QByteArray whole = contents(exported);
        // The list holds a file cut in half, a text of another kind and a version that is too
        // high. The last one depends on the exact spelling and spacing of the version field: if
        // the replacement found nothing, the file would be imported and the check would fail.
        const QList<std::pair<QByteArray, QString>> refused{
            {whole.left(whole.size() / 2), "That file is not a My film file."},
            {"Shopping list: milk, bread\n", "That file is not a My film file."},
            {QByteArray(whole).replace("\"version\": 1", "\"version\": 99"),
             "This film file comes from a newer version of the converter."},
        };
        for (const auto &[bytes, detail] : refused) {
            const QString path = dir.filePath("refused.txt");
            writeFile(path, bytes);
            model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile(path)}, &asked));
            await(model.importFile(client, &film));
            QVERIFY(!model.ok());
            QCOMPARE(model.message(), detail);
            QCOMPARE(model.films().size(), 2);
        }

        // Both deleted: the converter no longer offers them.
        for (int i = 0; i < 2; ++i) {
            // Deleting works on the open film, so one is opened first. The list is read again
            // after each deletion, and first() then gives the film that is left.
            model.open(model.films().first());
            await(model.deleteFilm(client, &film));
            QCOMPARE(model.message(), QStringLiteral("Deleted."));
        }
        QVERIFY(model.films().isEmpty());
        QVERIFY(film.myFilms().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMyFilmsEngine)
#include "tst_myfilmsengine.moc"
