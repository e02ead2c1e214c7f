/*
 * Turns date-taken texts into moments and back, and formats them for display. The public functions
 * share one Dates object, built at first use, which holds the zone, the two display formats and
 * the bounds. Because parsing, writing and display go through the same zone, a text read by date()
 * comes out of text() with the same clock time, unless the clocks skipped or repeated it.
 * inRange() and pretty() both start from date(), so they accept the same forms.
 */
#include "library/TakenText.h"

#include <QByteArray>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace tondra {

namespace {

// The locale of dates: LC_ALL, LC_TIME, LANG in the order POSIX reads them, without the codeset.
// Read from the environment so a locale that the C library lacks still shows in its own style.
icu::Locale userLocale()
{
    QByteArray id;
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(name);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (value && *value) {
            id = value;
            break;
        }
    }
    // Cutting at the dot drops a modifier behind it as well: "de_DE.UTF-8@euro" and "de_DE@euro"
    // both become "de_DE".
    const qsizetype cut = id.indexOf('.') >= 0 ? id.indexOf('.') : id.indexOf('@');
    if (cut >= 0)
        id.truncate(cut);
    if (id.isEmpty() || id == "C" || id == "POSIX")
        return icu::Locale("en_US_POSIX");
    return icu::Locale(id.constData());
}

// The zone has to be set before the constructor body runs, since moment() reads it to work out
// both bounds.
struct Dates {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::DateFormat> prettyDay;
    std::unique_ptr<icu::DateFormat> prettyMinute;
    UDate earliest = 0;
    UDate latest = 0;

    Dates()
        : zone(icu::TimeZone::createDefault())
    {
        const icu::Locale locale = userLocale();
        prettyDay.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
        prettyMinute.reset(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
        for (icu::DateFormat *format : {prettyDay.get(), prettyMinute.get()}) {
            // ICU may return no format for a locale; the pointer then stays null and pretty()
            // gives "".
            if (format)
                format->setTimeZone(*zone);
        }

        // The fallback is the same date at midnight UTC, in milliseconds.
        earliest = moment(1850, 1, 1, 0, 0).value_or(-3786825600.0 * 1000);
        const UDate now = icu::Calendar::getNow();
        const std::optional<UDate> end = [&]() -> std::optional<UDate> {
            UErrorCode status = U_ZERO_ERROR;
            icu::GregorianCalendar calendar(*zone, status);
            calendar.setTime(now, status);
            const int year = calendar.get(UCAL_YEAR, status);
            if (U_FAILURE(status))
                return std::nullopt;
            // Two years on, less the 1000 ms taken off below: during 2030 this is 1 January 2032,
            // 00:00, and the bound becomes 31 December 2031, 23:59:59.
            return moment(year + 2, 1, 1, 0, 0);
        }();
        latest = end.value_or(now) - 1000;
    }

    // The moment at which the clocks of the zone showed this date and time. A time that the clocks
    // skipped (summer time) counts from the hour before the change.
    std::optional<UDate> moment(int year, int month, int day, int hour, int minute) const
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::GregorianCalendar calendar(*zone, status);
        // A new calendar holds the current time; without clearing it, its milliseconds would leak
        // into the result.
        calendar.clear();
        // ICU counts months from 0. The calendar is lenient and would roll 30 February over into
        // March without an error, so date() checks the fields before it calls this.
        calendar.set(year, month - 1, day, hour, minute, 0);
        const UDate result = calendar.getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return result;
    }
};

const Dates &dates()
{
    static const Dates instance;
    return instance;
}

QDateTime fromUDate(UDate value)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(value), Qt::UTC);
}

// Digits at [from, from + count) as a number, or -1.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::optional<QDateTime> TakenText::date(const QString &text)
{
    // Exactly "yyyy-MM-dd", "yyyy-MM-ddTHH:mm" or "yyyy-MM-dd HH:mm", with real calendar days.
    if (text.size() != 10 && text.size() != 16)
        return std::nullopt;
    if (text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    // digits() gives -1 for a non-digit, which the lower limits catch. The month is tested before
    // daysInMonth() uses it as an array index. 2023-02-29 fails here, 2024-02-29 passes.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    int hour = 0;
    int minute = 0;
    if (text.size() == 16) {
        if ((text.at(10) != u'T' && text.at(10) != u' ') || text.at(13) != u':')
            return std::nullopt;
        hour = digits(text, 11, 2);
        minute = digits(text, 14, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return std::nullopt;
    }
    const std::optional<UDate> moment = dates().moment(year, month, day, hour, minute);
    if (!moment)
        return std::nullopt;
    return fromUDate(*moment);
}

bool TakenText::inRange(const QString &text)
{
    const std::optional<QDateTime> moment = date(text);
    return moment && *moment >= earliest() && *moment <= latest();
}

QString TakenText::pretty(const QString &text)
{
    const std::optional<QDateTime> moment = date(text);
    if (!moment)
        return {};
    const icu::DateFormat *format = text.size() < 11 ? dates().prettyDay.get() : dates().prettyMinute.get();
    if (!format)
        return {};
    icu::UnicodeString out;
    format->format(UDate(moment->toMSecsSinceEpoch()), out);
    // The length is passed along because the buffer need not end in a null character.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

QDateTime TakenText::earliest()
{
    return fromUDate(dates().earliest);
}

QDateTime TakenText::latest()
{
    return fromUDate(dates().latest);
}

// The reverse of date(): splits the moment into clock fields in the same zone. Seconds are
// dropped, so latest() is written with 23:59, and the month gets back the 1 that ICU leaves off.
QString TakenText::text(const QDateTime &moment, bool withTime)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*dates().zone, status);
    calendar.setTime(UDate(moment.toMSecsSinceEpoch()), status);
    const int year = calendar.get(UCAL_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status) + 1;
    const int day = calendar.get(UCAL_DATE, status);
    const int hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    const int minute = calendar.get(UCAL_MINUTE, status);
    if (U_FAILURE(status))
        return {};
    if (withTime)
        return QString::asprintf("%04d-%02d-%02dT%02d:%02d", year, month, day, hour, minute);
    return QString::asprintf("%04d-%02d-%02d", year, month, day);
}

} // namespace tondra
