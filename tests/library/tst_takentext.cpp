/*
 * Checks how a typed date text is read, bounded, shown and written back. Table rows go through
 * TakenText::date, inRange and pretty, so a text that one of them refuses has to be refused by the
 * others too. A text without a time stands for local midnight, and this is why the expected values
 * are given in UTC and depend on the zone set in initTestCase. That function has to run first, as
 * Qt Test guarantees, because the other tests rely on its zone and locale.
 */
#include "library/TakenText.h"

#include <QDate>
#include <QTest>
#include <QTimeZone>

using namespace tondra;

// The time zone and the locale are taken at first use: this test sets both before that, so that
// wall-clock texts are read in a zone with an offset and shown in a known locale.
class TestTakenText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Berlin is one hour ahead of UTC in winter and two in summer, so a mix-up of local time
        // and UTC changes the result in both halves of the year.
        qputenv("TZ", "Europe/Berlin");
        // This locale gives the month name first and a 12-hour clock, which the texts in
        // pretty_data spell out.
        qputenv("LC_ALL", "en_US.UTF-8");
    }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // "" = no date
        QTest::newRow("minute") << "2024-05-01T14:30" << "2024-05-01T12:30:00Z";
        QTest::newRow("minute with a blank") << "2024-05-01 14:30" << "2024-05-01T12:30:00Z";
        // A day alone is 00:00 in Berlin, and in May that is 22:00 UTC on the day before.
        QTest::newRow("day") << "2024-05-01" << "2024-04-30T22:00:00Z";
        QTest::newRow("winter offset") << "2024-01-15T08:00" << "2024-01-15T07:00:00Z";
        QTest::newRow("leap day") << "2024-02-29" << "2024-02-28T23:00:00Z";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("30 February") << "2024-02-30" << "";
        QTest::newRow("29 February, no leap year") << "2023-02-29" << "";
        QTest::newRow("month 13") << "2024-13-01" << "";
        // ISO 8601 knows 24:00 as the end of a day, but here the hour has to stay within 0 to 23.
        QTest::newRow("hour 24") << "2024-05-01T24:00" << "";
        QTest::newRow("minute 60") << "2024-05-01T10:60" << "";
        QTest::newRow("single-digit month") << "2024-5-01" << "";
        QTest::newRow("surrounding blank") << " 2024-05-01" << "";
        QTest::newRow("seconds") << "2024-05-01T14:30:00" << "";
        QTest::newRow("other separator") << "2024/05/01" << "";
        QTest::newRow("time separator") << "2024-05-01x14:30" << "";
        QTest::newRow("not digits") << "2024-0a-01" << "";
        // These characters count as digits in Unicode, so a check by QChar::isDigit would let them
        // through; ASCII digits are required.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٤-05-01") << "";
        QTest::newRow("words") << "yesterday" << "";
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> moment = TakenText::date(text);
        // An empty expectation marks a text to be refused, and all three functions have to agree
        // on it: no moment, not in range, nothing to show.
        if (utc.isEmpty()) {
            QVERIFY(!moment);
            QVERIFY(!TakenText::inRange(text));
            QCOMPARE(TakenText::pretty(text), QString());
        } else {
            QVERIFY(moment);
            QCOMPARE(moment->toUTC(), QDateTime::fromString(utc, Qt::ISODate));
        }
    }

    void bounds_data()
    {
        const int next = QDate::currentDate().year() + 1;
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inRange");
        QTest::newRow("first day") << "1850-01-01" << true;
        // The lower bound is the start of 1850, so the row after this one, one minute before that
        // midnight, is already out.
        QTest::newRow("day before") << "1849-12-31" << false;
        QTest::newRow("last minute before") << "1849-12-31T23:59" << false;
        QTest::newRow("last minute of next year") << QString("%1-12-31T23:59").arg(next) << true;
        QTest::newRow("last day of next year") << QString("%1-12-31").arg(next) << true;
        QTest::newRow("year after next") << QString("%1-01-01").arg(next + 1) << false;
        QTest::newRow("today") << QDate::currentDate().toString(Qt::ISODate) << true;
    }
    void bounds()
    {
        QFETCH(QString, text);
        QFETCH(bool, inRange);
        QCOMPARE(TakenText::inRange(text), inRange);
    }

    void boundsAreLocalWallClock()
    {
        const QTimeZone berlin("Europe/Berlin");
        // The zone object matters here: Berlin kept local mean time in 1850, 53 minutes 28 seconds
        // ahead of UTC, so a fixed offset of one hour would miss the bound.
        QCOMPARE(TakenText::earliest(), QDateTime(QDate(1850, 1, 1), QTime(0, 0), berlin));
        const int next = QDate::currentDate().year() + 1;
        // The upper bound includes the last second, so a text of 23:59 on that day lies inside it.
        QCOMPARE(TakenText::latest(), QDateTime(QDate(next, 12, 31), QTime(23, 59, 59), berlin));
    }

    void pretty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("day: medium date only") << "2024-05-01" << "May 1, 2024";
        // The character before PM is U+202F, a narrow no-break space, which looks like a plain
        // blank but does not compare equal to one.
        QTest::newRow("minute: date and short time") << "2024-05-01T14:30" << QString::fromUtf8("May 1, 2024, 2:30\u202fPM");
        QTest::newRow("minute with a blank") << "2024-05-01 09:05" << QString::fromUtf8("May 1, 2024, 9:05\u202fAM");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("invalid") << "2024-02-30" << "";
    }
    void pretty()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(TakenText::pretty(text), shown);
    }

    void writesBothForms()
    {
        // The optional is read without a check, so this text has to stay one that date() accepts.
        const QDateTime moment = *TakenText::date("2024-05-01T14:30");
        QCOMPARE(TakenText::text(moment, true), QString("2024-05-01T14:30"));
        QCOMPARE(TakenText::text(moment, false), QString("2024-05-01"));
        // Seconds are never written.
        QCOMPARE(TakenText::text(moment.addSecs(59), true), QString("2024-05-01T14:30"));
    }
};

QTEST_GUILESS_MAIN(TestTakenText)
#include "tst_takentext.moc"
