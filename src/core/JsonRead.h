#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Reading untyped JSON replies: a missing or mistyped key gives the default the caller names.
// Integers are JSON numbers with an integral value (3 and 3.0 are, 3.5 is not).
namespace tondra::json {

// The reply's object or array; Null when the bytes are empty or not a JSON document.
QJsonValue parse(const QByteArray &bytes);

std::optional<QString> optText(const QJsonValue &value);
std::optional<qint64> optInteger(const QJsonValue &value);
std::optional<double> optNumber(const QJsonValue &value);
std::optional<bool> optBoolean(const QJsonValue &value);

QString text(const QJsonObject &object, QStringView key, const QString &fallback = {});
qint64 integer(const QJsonObject &object, QStringView key, qint64 fallback);
double number(const QJsonObject &object, QStringView key, double fallback);
bool boolean(const QJsonObject &object, QStringView key, bool fallback);
QJsonObject object(const QJsonObject &object, QStringView key);
QJsonArray array(const QJsonObject &object, QStringView key);
// The texts of an array whose every element is a text; empty for anything else.
QStringList texts(const QJsonValue &value);

} // namespace tondra::json
