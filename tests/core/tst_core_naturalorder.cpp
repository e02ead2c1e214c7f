/*
 * Checks NaturalOrder both as a sort predicate and through its three-way compare: runs of digits
 * count as numbers, and letter case is ignored.
 */
#include "core/NaturalOrder.h"

#include <QStringList>
#include <QTest>

#include <algorithm>

using namespace tondra;

class TestNaturalOrder : public QObject
{
    Q_OBJECT
private slots:
    void sortsLikeAFileManager_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers by value, case ignored")
            << QStringList{"IMG_10.ARW", "img_2.arw", "IMG_1.arw"} << QStringList{"IMG_1.arw", "img_2.arw", "IMG_10.ARW"};
        // Compared as text, frame020 would come first and frame100 before frame3; by value the
        // order is 3, 20, 100.
        QTest::newRow("leading zeros and longer runs")
            << QStringList{"frame100", "frame020", "frame3"} << QStringList{"frame3", "frame020", "frame100"};
        QTest::newRow("letters before and after digits")
            << QStringList{"b1", "A2", "a10"} << QStringList{"A2", "a10", "b1"};
    }
    void sortsLikeAFileManager()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        const NaturalOrder order;
        // Names that compare equal keep their input order under a stable sort, so the result is
        // fully determined.
        std::stable_sort(names.begin(), names.end(), order);
        QCOMPARE(names, sorted);
    }

    void caseAloneIsEqual()
    {
        const NaturalOrder order;
        QCOMPARE(order.compare("IMG_1.ARW", "img_1.arw"), 0);
        // Character by character 9 is above 1, so this holds only if 9 and 10 are compared as
        // whole numbers.
        QVERIFY(order.compare("IMG_9", "img_10") < 0);
    }
};

QTEST_GUILESS_MAIN(TestNaturalOrder)
#include "tst_core_naturalorder.moc"
