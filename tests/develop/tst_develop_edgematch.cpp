// Matching what the film edge reads to the catalogue's stocks.
#include "calibration.h"
#include "edgematch.h"

#include <QTest>

using namespace tondra;

Q_DECLARE_METATYPE(std::vector<std::string>)

class TestEdgeMatch : public QObject
{
    Q_OBJECT
    Calibration cal_;

private slots:
    void initTestCase()
    {
        cal_ = loadCalibration(TONDRA_CALIBRATION);
    }

    void namesTheStockTheLinesShow_data()
    {
        QTest::addColumn<std::vector<std::string>>("lines");
        QTest::addColumn<QString>("stock");
        using L = std::vector<std::string>;
        // As read off real rebates, with a camera's usual confusions.
        QTest::newRow("5 read as S") << L{"ILFORD HPS PLUS"} << "ilford-hp5-plus";
        QTest::newRow("0 read as O, 1 as I") << L{"KODAK EKTAR IOO"} << "kodak-ektar-100";
        QTest::newRow("1 read as l") << L{"KODAK EKTAR l00"} << "kodak-ektar-100";
        QTest::newRow("0 read as 8") << L{"KODAK PORTRA 168"} << "kodak-portra-160";
        // A name and its speed far apart on one rebate come back as lines of their own, either way round.
        QTest::newRow("speed apart") << L{"FOMAPAN", "1 0 0"} << "foma-fomapan-100";
        QTest::newRow("speed first") << L{"24", "100", "FOMAPAN"} << "foma-fomapan-100";
        QTest::newRow("name and speed with a frame between") << L{"PORTRA", "18", "400"} << "kodak-portra-400";
        // A name without its speed where no other stock carries it.
        QTest::newRow("name alone") << L{"FOMAPAN"} << "foma-fomapan-100";
        QTest::newRow("name alone, misread") << L{"EKTAP", "12A"} << "kodak-ektar-100";
        QTest::newRow("name of many stocks") << L{"KODAK PORTRA"} << "";
        QTest::newRow("PLUS of many stocks") << L{"ILFORD PLUS"} << "";
        // The maker alone names nothing, with or without a speed many of its films share.
        QTest::newRow("maker") << L{"KODAK"} << "";
        QTest::newRow("Fuji alone") << L{"FUJI"} << "";
        QTest::newRow("maker and a speed") << L{"KODAK 200"} << "";
        QTest::newRow("maker with its speed") << L{"FUJI 200"} << "fujifilm-c200";
        // A speed read wrong names no other film, nor the name's own film at the speed it does not print.
        QTest::newRow("speed misread") << L{"KODAK PORTRA 186"} << "";
        QTest::newRow("speed run on") << L{"KODAK PORTRA 1600"} << "";
        QTest::newRow("name with another speed") << L{"FOMAPAN 400"} << "";
        QTest::newRow("name, another speed apart") << L{"FOMAPAN", "400"} << "";
        QTest::newRow("a letter for another digit") << L{"KODAK PORTRA 4OO"} << "kodak-portra-400";
        QTest::newRow("S is no 8") << L{"KODAK PORTRA 16S"} << "";
        QTest::newRow("nothing") << L{} << "";
    }
    void namesTheStockTheLinesShow()
    {
        QFETCH(std::vector<std::string>, lines);
        QFETCH(QString, stock);
        const Stock *s = stockFromEdge(cal_, lines);
        QCOMPARE(QString::fromStdString(s ? s->value : ""), stock);
    }

    void framesAreReadFromAnyLine()
    {
        QCOMPARE(QString::fromStdString(frameOf({"KODAK PORTRA 160", "18"})), QStringLiteral("18"));
        QCOMPARE(QString::fromStdString(frameOf({"18", "KODAK", "18A"})), QStringLiteral("18A"));
        QCOMPARE(QString::fromStdString(frameOf({"KODAK PORTRA 160"})), QString());
    }
};

QTEST_APPLESS_MAIN(TestEdgeMatch)
#include "tst_develop_edgematch.moc"
