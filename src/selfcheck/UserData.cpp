/*
 * Saves the user's settings around the self-check and restores them. Film settings are copied from
 * QSettings into a map and written back from it; folder settings travel over the engine's local
 * HTTP interface as JSON. In both cases the read has to come before the checks change anything.
 * Failed requests are swallowed, so they cannot stop the run.
 */
#include "selfcheck/UserData.h"

#include "host/EngineClient.h"

#include <QPointer>
#include <QSettings>
#include <QStringList>

namespace tondra {

namespace {

// The dot is part of the match: a key such as "settingsOld" is left alone.
const QString filmPrefix = QStringLiteral("settings.");

QStringList filmKeys(const QSettings &settings)
{
    QStringList keys;
    const QStringList all = settings.allKeys();
    for (const QString &key : all) {
        if (key.startsWith(filmPrefix))
            keys.append(key);
    }
    return keys;
}

} // namespace

RememberedFilm RememberedFilm::read()
{
    const QSettings settings;
    RememberedFilm film;
    const QStringList keys = filmKeys(settings);
    for (const QString &key : keys)
        film.values.insert(key, settings.value(key));
    return film;
}

// Restores in two passes. If "settings.a" was remembered and "settings.a" and "settings.b" exist
// now, the first pass removes "settings.b" and the second writes the old value of "settings.a".
void RememberedFilm::putBack() const
{
    QSettings settings;
    const QStringList now = filmKeys(settings);
    for (const QString &key : now) {
        if (!values.contains(key))
            settings.remove(key);
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Writes the changes out now instead of leaving that to a later turn of the event loop.
    settings.sync();
}

QCoro::Task<FolderSettingsRead> FolderSettingsRead::read(EngineClient *client)
{
    FolderSettingsRead read;
    const QPointer<EngineClient> alive(client);
    if (!alive)
        co_return read;
    try {
        const QString path = QStringLiteral("/api/local/settings");
        const QJsonValue reply = co_await alive->get(path);
        const QJsonObject object = reply.toObject();
        // A missing key gives an undefined value, which is not a string, so the field stays absent
        // just as it does for a value of the wrong type.
        if (const QJsonValue saveTo = object.value(QStringLiteral("save_to")); saveTo.isString())
            read.saveTo = saveTo.toString();
        if (const QJsonValue open = object.value(QStringLiteral("open_when_done")); open.isBool())
            read.openWhenDone = open.toBool();
    } catch (const std::exception &) {
        // Nothing read: nothing will be put back.
    }
    co_return read;
}

QJsonObject FolderSettingsRead::body() const
{
    QJsonObject object;
    if (saveTo)
        object.insert(QStringLiteral("save_to"), *saveTo);
    if (openWhenDone)
        object.insert(QStringLiteral("open_when_done"), *openWhenDone);
    return object;
}

QCoro::Task<> putFolderSettings(EngineClient *client, QJsonObject body)
{
    const QPointer<EngineClient> alive(client);
    // An empty body means that nothing was read, so no request is sent.
    if (!alive || body.isEmpty())
        co_return;
    try {
        const QString method = QStringLiteral("PUT");
        const QString path = QStringLiteral("/api/local/settings");
        const std::optional<QJsonObject> sent = body;
        const double timeout = 10;
        co_await alive->json(method, path, sent, timeout);
    } catch (const std::exception &) {
        // A failed change shows in the checks that follow.
    }
}

} // namespace tondra
