/*
 * Pins down the exact lines and exit status of the check printer, along with the small path, id
 * and folder-listing helpers in scratch. The printer hands its lines to a callback, so the tests
 * gather them in a list and compare the whole list, order included. Table-driven tests come in
 * pairs: a function ending in _data fills the rows, then Qt Test runs the function of the same
 * name once per row, where QFETCH must repeat the column's name and type. Printers and lists are
 * locals, so no count carries over between rows.
 */
#include "selfcheck/CheckPrinter.h"
#include "selfcheck/Scratch.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

class TestCheckPrinter : public QObject
{
    Q_OBJECT

private slots:
    // Every name starts in the sixth column; failures count, notes never do; the verdict follows.
    void printsLinesCountsFailuresAndGivesTheVerdict_data()
    {
        QTest::addColumn<QList<bool>>("results");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QList<bool>{} << "ALL OK" << 0;
        QTest::newRow("all pass") << QList<bool>{true, true, true} << "ALL OK" << 0;
        QTest::newRow("one fails") << QList<bool>{true, false, true} << "1 FAILED" << 1;
        QTest::newRow("two fail") << QList<bool>{false, true, false} << "2 FAILED" << 1;
        // Twelve failures print "12 FAILED" but still give status 1. The status says only whether
        // something failed; a raw count would wrap in an eight-bit exit code, where 256 failures
        // would read as 0.
        QTest::newRow("many fail") << QList<bool>(12, false) << "12 FAILED" << 1;
    }

    void printsLinesCountsFailuresAndGivesTheVerdict()
    {
        QFETCH(QList<bool>, results);
        QFETCH(QString, verdict);
        QFETCH(int, status);
        QStringList lines;
        CheckPrinter check([&](const QString &line) { lines << line; });
        QStringList expected;
        for (qsizetype i = 0; i < results.size(); ++i) {
            check(QStringLiteral("check %1").arg(i), results.at(i));
            expected << (results.at(i) ? "ok   check " : "FAIL check ") + QString::number(i);
        }
        check.note(QStringLiteral("png: /tmp/a.png"));
        expected << "png: /tmp/a.png";
        // verdict() emits the closing line as well as returning the status, so it has to run
        // before the lists are compared. The later failures() call shows that the count outlives
        // it.
        QCOMPARE(check.verdict(), status);
        expected << verdict;
        QCOMPARE(lines, expected);
        QCOMPARE(check.failures(), int(results.count(false)));
    }

    // A failure line that stands for no check counts like a failed check.
    void aLoneFailureLineCounts()
    {
        QStringList lines;
        CheckPrinter check([&](const QString &line) { lines << line; });
        check.fail(QStringLiteral("engine not ready"));
        QCOMPARE(lines, QStringList{"FAIL engine not ready"});
        QCOMPARE(check.failures(), 1);
        QCOMPARE(CheckPrinter::exitStatus(check.failures()), 1);
    }

    void joinsWithExactlyOneSlash_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("joined");
        QTest::newRow("no trailing slash") << "/tmp" << "/tmp/tondra-phase4-X";
        QTest::newRow("trailing slash") << "/tmp/" << "/tmp/tondra-phase4-X";
        QTest::newRow("the root") << "/" << "/tondra-phase4-X";
        // The whole run of trailing slashes collapses, not just one: dropping a single slash here
        // would leave "/var/tmp//tondra-phase4-X".
        QTest::newRow("doubled slash") << "/var/tmp//" << "/var/tmp/tondra-phase4-X";
    }

    void joinsWithExactlyOneSlash()
    {
        QFETCH(QString, folder);
        QFETCH(QString, joined);
        QCOMPARE(scratch::joinPath(folder, QStringLiteral("tondra-phase4-X")), joined);
    }

    void shortIdsAreUpperCaseHexadecimal()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9A-F]{8}$"));
        QVERIFY(hex.match(scratch::shortId(8)).hasMatch());
        QCOMPARE(scratch::shortId(6).size(), 6);
        QVERIFY(scratch::shortId(8) != scratch::shortId(8));
    }

    void lastPathComponent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("last");
        QTest::newRow("plain") << "/photos/roll 1" << "roll 1";
        QTest::newRow("trailing slash") << "/photos/roll 1/" << "roll 1";
        // The root has nothing after its slash, so it comes back as itself rather than as an empty
        // string.
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("plus and space") << "/tmp/film+ test 1A2B3C4D" << "film+ test 1A2B3C4D";
    }

    void lastPathComponent()
    {
        QFETCH(QString, path);
        QFETCH(QString, last);
        QCOMPARE(scratch::lastPathComponent(path), last);
    }

    // Only files of the folder itself, by their lower-cased ending; nothing for an empty path.
    void listsFilesByTheirEnding()
    {
        QTemporaryDir dir;
        for (const char *name : {"a.jpg", "B.JPG", "c.tif", "d.tiff", "e.jpg.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A folder with a matching name: the listing has to go by file type as well as by ending,
        // or "inner.jpg" would show up among the pictures.
        QDir(dir.path()).mkpath("inner.jpg");
        QStringList jpegs = scratch::filesEndingWith(dir.path(), ".jpg");
        // Sorted so that the comparison does not depend on listing order; the sort is
        // case-sensitive, which puts "B.JPG" before "a.jpg".
        jpegs.sort();
        QCOMPARE(jpegs, (QStringList{"B.JPG", "a.jpg"}));
        QCOMPARE(scratch::filesEndingWith(dir.path(), ".tif"), QStringList{"c.tif"});
        QVERIFY(scratch::filesEndingWith(QString(), ".jpg").isEmpty());
        QVERIFY(scratch::filesEndingWith(dir.filePath("missing"), ".jpg").isEmpty());
    }
};

QTEST_MAIN(TestCheckPrinter)
#include "tst_checkprinter.moc"
