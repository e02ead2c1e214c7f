#include "platform/WrappingCheckBox.h"

#include <QTest>
#include <QVBoxLayout>

using namespace tondra;

// A check box narrower than its one line: its words go onto more lines, every one of which toggles it.
class TestWrappingCheckBox : public QObject
{
    Q_OBJECT
private slots:
    void wrapsAndTogglesOnEveryLine()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *box = new WrappingCheckBox(QStringLiteral("Record the film notes in each picture"), &column);
        layout->addWidget(box);
        layout->addStretch(1);
        const int oneLine = box->sizeHint().height();
        QVERIFY(box->minimumSizeHint().width() < box->sizeHint().width() / 2);
        column.resize(box->minimumSizeHint().width() + 20, 400);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTRY_VERIFY(box->height() > oneLine); // several lines, each whole
        QCOMPARE(box->height(), box->heightForWidth(box->width()));

        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() - 4));
        QVERIFY(box->isChecked());
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(!box->isChecked());
    }
};

QTEST_MAIN(TestWrappingCheckBox)
#include "tst_wrappingcheckbox.moc"
