// The thumbnail check, run as its own process exactly as the command line runs it.
#include "library/ThumbCheck.h"
#include "support/BuildTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;
using test::rawFolder;

namespace {

// The starting values describe a failed run, so a process that does not finish in time fails the
// comparisons of exit kind and status without a separate flag.
struct Run {
    QStringList lines;
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
};

// Starts this same executable again with the flag that main() looks for, then collects its exit
// and its output. A crash in the decoding libraries thus ends the child and not the test.
Run check(const QString &path)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--thumb-check"), path});
    Run run;
    // The limit is in milliseconds, one minute. On a timeout the untouched Run goes back, and the
    // QProcess destructor kills a child that is still running.
    if (!process.waitForFinished(60000))
        return run;
    run.exit = process.exitStatus();
    run.status = process.exitCode();
    // Skipping empty parts drops the piece after the last newline, so two printed lines give a
    // list of exactly two.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace

class TestThumbCheck : public QObject
{
    Q_OBJECT
private slots:
    void realRaws_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("images");
        QTest::addColumn<QString>("thumbnail");
        // Sizes as LibRaw (index 0) and exiv2 (the embedded pictures) report them. The KDCs embed only
        // a tiny picture, so their raw image (976 pixels, in the 400 to 3000 window) is decoded; the
        // DC120's non-square pixels come out stretched to 4:3.
        QTest::newRow("crw g2") << "canon-powershot-g2.crw" << "images: #0=2312px #1=160px #2=640px" << "thumbnail: 480x360";
        // Both 2312 and 640 lie in the 400 to 3000 window and the smaller one is taken, so the
        // embedded picture is used and not the raw image.
        QTest::newRow("crw s40") << "canon-powershot-s40.crw" << "images: #0=2312px #1=160px #2=640px" << "thumbnail: 480x360";
        QTest::newRow("kdc dc120") << "kodak-dc120.kdc" << "images: #0=976px #1=80px" << "thumbnail: 480x360";
        QTest::newRow("kdc dc120 jpeg") << "kodak-dc120-jpeg.kdc" << "images: #0=976px #1=80px" << "thumbnail: 480x360";
        QTest::newRow("kdc dc50") << "kodak-dc50.kdc" << "images: #0=768px #1=96px" << "thumbnail: 480x320";
        // The single image is above 3000 pixels but still has to give a thumbnail, because there
        // is nothing else to choose.
        QTest::newRow("dng blackmagic") << "blackmagic-pocket-4k.dng" << "images: #0=4128px" << "thumbnail: 480x253";
        QTest::newRow("dng magic lantern") << "canon-550d-magiclantern.dng" << "images: #0=1734px" << "thumbnail: 480x320";
    }
    void realRaws()
    {
        QFETCH(QString, file);
        QFETCH(QString, images);
        QFETCH(QString, thumbnail);
        const Run run = check(rawFolder() + u'/' + file);
        QCOMPARE(run.exit, QProcess::NormalExit);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lines.size(), 2);
        QCOMPARE(run.lines[0], images);
        const QRegularExpression form(QStringLiteral("^thumbnail: (\\d+)x(\\d+)$"));
        const auto match = form.match(run.lines[1]);
        QVERIFY2(match.hasMatch(), qPrintable(run.lines[1]));
        const int w = match.captured(1).toInt();
        const int h = match.captured(2).toInt();
        QVERIFY(w > 0 && h > 0);
        // The longer edge is checked apart from the exact size, so a failure tells a wrong scale
        // from a wrong shape.
        QCOMPARE(std::max(w, h), 480);
        QCOMPARE(run.lines[1], thumbnail);
    }

    void noThumbnail()
    {
        QTemporaryDir dir;
        // The suffix is that of a raw file while the content is plain text, so the refusal has to
        // come from reading the content.
        const QString text = dir.filePath(QStringLiteral("notes.arw"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture\n");
        // Closing writes out the buffer; without it the child process could find an empty file.
        f.close();

        const Run missing = check(dir.filePath(QStringLiteral("gone.dng")));
        // Status 2 reports that there is no thumbnail. A path that does not exist prints just the
        // thumbnail line, while a file without pictures also prints an empty list of images.
        QCOMPARE(missing.status, 2);
        QCOMPARE(missing.lines, QStringList{QStringLiteral("thumbnail: none")});

        const Run notImage = check(text);
        QCOMPARE(notImage.status, 2);
        QCOMPARE(notImage.lines, (QStringList{QStringLiteral("images: "), QStringLiteral("thumbnail: none")}));
        // The line keeps its trailing blank.
        QVERIFY(notImage.lines[0].endsWith(u' '));
    }

    // Cut-off raws must never bring the process down, whatever they list.
    void truncatedRaws()
    {
        QTemporaryDir dir;
        const QStringList files = QDir(rawFolder()).entryList({QStringLiteral("*.crw"), QStringLiteral("*.dng"),
                                                               QStringLiteral("*.kdc")}, QDir::Files);
        // Seven is the number of files named in realRaws_data. Without this check an empty folder
        // would let the loop pass with nothing tested.
        QVERIFY(files.size() >= 7);
        for (const QString &name : files) {
            QFile source(rawFolder() + u'/' + name);
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QByteArray bytes = source.readAll();
            // The parts leave a bare beginning, one half, and a file that lacks its last tenth, so
            // reading breaks off at different depths.
            for (const double part : {0.02, 0.5, 0.9}) {
                // The part goes in front, as in "0.5-kodak-dc50.kdc", so that the suffix stays at
                // the end and the three cuts of one file do not overwrite each other.
                const QString cut = dir.filePath(QStringLiteral("%1-%2").arg(part).arg(name));
                QFile out(cut);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(bytes.left(qsizetype(bytes.size() * part)));
                out.close();
                const Run run = check(cut);
                QVERIFY2(run.exit == QProcess::NormalExit, qPrintable(cut));
                // Either outcome is fine, since a cut file may still hold a usable picture; a
                // crash or another status is not.
                QVERIFY2(run.status == 0 || run.status == 2, qPrintable(cut));
                QVERIFY(!run.lines.isEmpty());
                QVERIFY(run.lines.last().startsWith(QStringLiteral("thumbnail: ")));
            }
        }
    }
};

// The flag is looked for before the application object and the test are made, so a child run goes
// straight to runThumbCheck. The loop stops one short of the end because the flag needs a path
// after it.
int main(int argc, char **argv)
{
    // The test runs itself as the checked program.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--thumb-check") == 0)
            return runThumbCheck(QString::fromLocal8Bit(argv[i + 1]));
    QCoreApplication app(argc, argv);
    TestThumbCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_thumbcheck.moc"
