#include "library/DateEditor.h"
#include "library/TakenText.h"
#include "support/TextFits.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace tondra;

namespace {

// One editor as a popover shows it: built with the owner's text, then shown.
struct Shown {
    DateEditor editor;
    QCheckBox *setDate;
    QDateTimeEdit *picker;
    QCheckBox *includeTime;

    explicit Shown(const QString &taken)
        : editor(taken)
        , setDate(editor.findChild<QCheckBox *>("setDate"))
        , picker(editor.findChild<QDateTimeEdit *>("picker"))
        , includeTime(editor.findChild<QCheckBox *>("includeTime"))
    {
        editor.show();
    }
};

} // namespace

class TestTakenEditor : public QObject
{
    Q_OBJECT
private slots:
    void loadsTheBoundText_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<QDateTime>("shows");
        QTest::newRow("day") << "2024-05-01" << false << QDateTime(QDate(2024, 5, 1), QTime(0, 0));
        QTest::newRow("minute") << "2024-05-01T14:30" << true << QDateTime(QDate(2024, 5, 1), QTime(14, 30));
        QTest::newRow("minute with a blank") << "2024-05-01 14:30" << true << QDateTime(QDate(2024, 5, 1), QTime(14, 30));
    }
    void loadsTheBoundText()
    {
        QFETCH(QString, taken);
        QFETCH(bool, withTime);
        QFETCH(QDateTime, shows);

        Shown shown(taken);
        QVERIFY(shown.setDate->isChecked());
        QVERIFY(shown.picker->isVisible());
        QCOMPARE(shown.includeTime->isChecked(), withTime);
        QCOMPARE(shown.picker->dateTime(), shows);
        QCOMPARE(shown.picker->displayFormat().contains("HH"), withTime);
        // Loading writes nothing.
        QCOMPARE(shown.editor.taken(), taken);
    }

    void includeTheTime()
    {
        Shown shown("2024-05-01");
        QSignalSpy written(&shown.editor, &DateEditor::takenChanged);
        shown.includeTime->click();
        QCOMPARE(shown.editor.taken(), QString("2024-05-01T00:00"));
        shown.includeTime->click();
        QCOMPARE(shown.editor.taken(), QString("2024-05-01"));
        QCOMPARE(written.count(), 2);
        QCOMPARE(written.last().first().toString(), QString("2024-05-01"));
    }

    // The field first measured for the day alone shows hours and minutes whole once the time is on,
    // with the editor shown empty, dated from outside, then given the time.
    void timeShownWhole()
    {
        Shown shown("");
        shown.editor.setTaken("2024-05-01");
        QVERIFY(QTest::qWaitForWindowExposed(&shown.editor));
        shown.includeTime->click();
        QCOMPARE(shown.picker->text(), QString("2024-05-01 00:00"));
        QTRY_VERIFY2(test::clippedTexts(&shown.editor).isEmpty(), qPrintable(test::clippedTexts(&shown.editor).join('\n')));
        shown.editor.setTaken("2024-12-28T23:58");
        QTRY_VERIFY2(test::clippedTexts(&shown.editor).isEmpty(), qPrintable(test::clippedTexts(&shown.editor).join('\n')));
    }

    void blankFormRewrittenAtTheFirstChange()
    {
        Shown shown("2024-05-01 14:30");
        QCOMPARE(shown.editor.taken(), QString("2024-05-01 14:30"));
        shown.picker->setDateTime(QDateTime(QDate(2024, 5, 2), QTime(14, 30)));
        QCOMPARE(shown.editor.taken(), QString("2024-05-02T14:30"));
    }

    void setADateFromEmpty()
    {
        const QDate today = QDate::currentDate();
        Shown shown("");
        QVERIFY(!shown.setDate->isChecked());
        QVERIFY(!shown.picker->isVisible());
        QVERIFY(!shown.includeTime->isVisible());

        shown.setDate->click();
        QCOMPARE(shown.editor.taken(), today.toString(Qt::ISODate));
        QVERIFY(shown.picker->isVisible());
        shown.setDate->click();
        QCOMPARE(shown.editor.taken(), QString());
        QVERIFY(!shown.picker->isVisible());
        shown.setDate->click();
        QCOMPARE(shown.editor.taken(), today.toString(Qt::ISODate));
    }

    void offAndOnAgainDropsTheTime()
    {
        Shown shown("2024-05-01T14:30");
        shown.setDate->click();
        QCOMPARE(shown.editor.taken(), QString());
        shown.setDate->click();
        QCOMPARE(shown.editor.taken(), QString("2024-05-01"));
        QVERIFY(!shown.includeTime->isChecked());
    }

    void followsTheOwner()
    {
        Shown shown("2024-05-01");
        shown.editor.setTaken("2021-03-04T05:06");
        QVERIFY(shown.includeTime->isChecked());
        QCOMPARE(shown.picker->dateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6)));
        shown.editor.setTaken("");
        QVERIFY(!shown.setDate->isChecked());
        QVERIFY(!shown.includeTime->isChecked());
    }

    void unreadableTextStaysUntilAChange()
    {
        Shown shown("sometime in May");
        QVERIFY(shown.setDate->isChecked());
        QCOMPARE(shown.editor.taken(), QString("sometime in May"));
        // The text is longer than a day, so the time is on.
        shown.includeTime->click();
        QCOMPARE(shown.editor.taken(), TakenText::text(shown.editor.date(), false));
        QVERIFY(TakenText::inRange(shown.editor.taken()));
    }

    // A date typed into the field, as the inspector's owner sees it: every change goes to the model, and
    // the model's value comes back to the editor as the owners pass it on.
    void typedDateReachesTheModel_data()
    {
        QTest::addColumn<QStringList>("typed"); // one entry per section chosen before typing it
        QTest::newRow("section by section") << QStringList{"1998", "06", "14", "09", "30"};
        // In one go: the field moves to the next section once one is full.
        QTest::newRow("as a whole") << QStringList{"199806140930"};
    }
    void typedDateReachesTheModel()
    {
        QFETCH(QStringList, typed);
        Shown shown("");
        QString model;
        connect(&shown.editor, &DateEditor::takenChanged, &shown.editor, [&](const QString &taken) {
            model = taken;
            if (shown.editor.taken() != model)
                shown.editor.setTaken(model);
        });
        shown.setDate->click();
        shown.includeTime->click();
        shown.picker->setFocus();
        const QList<QDateTimeEdit::Section> sections{QDateTimeEdit::YearSection, QDateTimeEdit::MonthSection,
                                                     QDateTimeEdit::DaySection, QDateTimeEdit::HourSection,
                                                     QDateTimeEdit::MinuteSection};
        for (qsizetype i = 0; i < typed.size(); ++i) {
            shown.picker->setSelectedSection(sections.at(i));
            QTest::keyClicks(shown.picker, typed.at(i));
        }
        QCOMPARE(shown.picker->text(), QString("1998-06-14 09:30"));
        QCOMPARE(model, QString("1998-06-14T09:30"));
        QCOMPARE(shown.editor.taken(), model);
        QCOMPARE(shown.picker->dateTime(), QDateTime(QDate(1998, 6, 14), QTime(9, 30)));
    }

    // The date typed as a user types it, with the time on: the whole field selected and typed over, or the
    // year clicked and each section typed in turn. The year is kept like every other section.
    void typedYearIsKept_data()
    {
        QTest::addColumn<QStringList>("keys"); // "^A" selects all, "click" clicks the year, "→" moves right
        QTest::newRow("all typed over") << QStringList{"^A", "1998-06-14 15:30"};
        QTest::newRow("by sections from a click") << QStringList{"click", "1998", "→", "06", "→", "14", "→", "1530"};
    }
    void typedYearIsKept()
    {
        QFETCH(QStringList, keys);
        Shown shown("");
        shown.setDate->click();
        shown.includeTime->click();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.editor));
        auto *field = shown.picker->findChild<QLineEdit *>();
        QVERIFY(field);
        for (const QString &key : keys) {
            if (key == u"^A") {
                shown.picker->setFocus();
                QTest::keyClick(shown.picker, Qt::Key_A, Qt::ControlModifier);
            } else if (key == u"click") {
                // Between the year's second and third digits; a line edit's text starts 2 pixels in.
                const int x = field->contentsRect().left() + 2 + field->fontMetrics().horizontalAdvance(QStringLiteral("20"));
                QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(x, field->height() / 2));
            } else if (key == u"→") {
                QTest::keyClick(shown.picker, Qt::Key_Right);
            } else {
                QTest::keyClicks(shown.picker, key);
            }
        }
        QCOMPARE(shown.picker->text(), QString("1998-06-14 15:30"));
        QCOMPARE(shown.editor.taken(), QString("1998-06-14T15:30"));
    }

    void pickerStaysInRange()
    {
        Shown shown("2024-05-01");
        QCOMPARE(shown.picker->minimumDateTime(), QDateTime(QDate(1850, 1, 1), QTime(0, 0)));
        // The picker rounds its end up to the last millisecond of that second.
        QCOMPARE(shown.picker->maximumDateTime().toSecsSinceEpoch(),
                 QDateTime(QDate(QDate::currentDate().year() + 1, 12, 31), QTime(23, 59, 59)).toSecsSinceEpoch());
        QCOMPARE(shown.editor.width(), 220);
    }
};

QTEST_MAIN(TestTakenEditor)
#include "tst_takeneditor.moc"
