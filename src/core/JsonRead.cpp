/*
 * Turns JSON bytes into values the caller can use without checking types first. The opt readers do
 * the type checks and return nothing on a mismatch; the keyed readers look a key up, pass the
 * result to the matching opt reader and put the caller's fallback in place of nothing.
 */
#include "core/JsonRead.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace tondra::json {

QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue::Null;
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue::Null;
}

std::optional<QString> optText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> optInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger keeps integers beyond 2^53 exact and refuses anything with a fraction.
    constexpr qint64 notIntegral = std::numeric_limits<qint64>::min();
    // The smallest qint64 serves as the mark for "not an integer": 3.0 comes back as 3, while 3.5
    // comes back as the mark and is refused.
    const qint64 integral = value.toInteger(notIntegral);
    if (integral == notIntegral)
        return std::nullopt;
    return integral;
}

std::optional<double> optNumber(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<bool> optBoolean(const QJsonValue &value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

QString text(const QJsonObject &object, QStringView key, const QString &fallback)
{
    // A missing key yields an undefined value, which fails the type check just as a null or a
    // number does, so one fallback covers them all.
    return optText(object.value(key)).value_or(fallback);
}

qint64 integer(const QJsonObject &object, QStringView key, qint64 fallback)
{
    return optInteger(object.value(key)).value_or(fallback);
}

double number(const QJsonObject &object, QStringView key, double fallback)
{
    return optNumber(object.value(key)).value_or(fallback);
}

bool boolean(const QJsonObject &object, QStringView key, bool fallback)
{
    return optBoolean(object.value(key)).value_or(fallback);
}

QJsonObject object(const QJsonObject &object, QStringView key)
{
    // Anything but an object becomes an empty one, so lookups can be nested without a check at
    // each level.
    return object.value(key).toObject();
}

QJsonArray array(const QJsonObject &object, QStringView key)
{
    return object.value(key).toArray();
}

QStringList texts(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        // One wrong element drops the whole list: ["a", 1] gives an empty list, not ["a"].
        if (!item.isString())
            return {};
        list.append(item.toString());
    }
    return list;
}

} // namespace tondra::json
