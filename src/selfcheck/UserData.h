#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace tondra {

class EngineClient;

// The film settings the user has remembered (every "settings." preference: the values per engine,
// texture and quality), taken before the checks that reset them and put back afterwards.
struct RememberedFilm {
    QMap<QString, QVariant> values;

    static RememberedFilm read();
    // Writes exactly the remembered keys back and removes any the checks added.
    void putBack() const;
};

// The engine's folder settings as actually read: a key that could not be read stays absent, so that
// putting them back never writes a default over the user's value.
struct FolderSettingsRead {
    std::optional<QString> saveTo;
    std::optional<bool> openWhenDone;

    static QCoro::Task<FolderSettingsRead> read(EngineClient *client);
    // The settings to put back: only the keys that were read.
    QJsonObject body() const;
};

// "PUT" "/api/local/settings" with the object; the reply and any error are ignored.
QCoro::Task<> putFolderSettings(EngineClient *client, QJsonObject body);

} // namespace tondra
