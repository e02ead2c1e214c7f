#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tondra {

// Date-taken texts: "yyyy-MM-dd'T'HH:mm" with a time, "yyyy-MM-dd" without (also read:
// "yyyy-MM-dd HH:mm"). They are wall-clock times in the system's time zone; the zone, the user's
// locale and the bounds are taken once, at first use, and kept for the whole run. Main thread.
class TakenText
{
public:
    TakenText() = delete;

    // The moment the text stands for; none for "" and for anything not in one of the three forms.
    static std::optional<QDateTime> date(const QString &text);
    // The text parses and its moment lies from earliest() to latest(), both included.
    static bool inRange(const QString &text);
    // The medium date of the user's locale, with its short time for texts longer than ten
    // characters; "" when the text does not parse.
    static QString pretty(const QString &text);
    // 1 January 1850, 00:00, and the last second of next year.
    static QDateTime earliest();
    static QDateTime latest();
    // A moment written in the form with the time, or in the day form.
    static QString text(const QDateTime &moment, bool withTime);
};

} // namespace tondra
