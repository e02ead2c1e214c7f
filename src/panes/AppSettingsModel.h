#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tondra {

class EngineClient;
class OpenPanels;
class PhotosModel;

// The Settings pane's model: a copy of the engine's folder settings (the engine stores them; every
// change is written there at once and its answer shown), the engine's version and the last update
// check. Main thread only. Operations never throw: failures become `message` or `update`.
class AppSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString photosDir READ photosDir NOTIFY photosDirChanged)
    Q_PROPERTY(QString saveTo READ saveTo NOTIFY saveToChanged)
    Q_PROPERTY(bool openWhenDone READ openWhenDone WRITE setOpenWhenDone NOTIFY openWhenDoneChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool ok READ ok NOTIFY okChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString update READ update NOTIFY updateChanged)
    Q_PROPERTY(QString updateURL READ updateURL NOTIFY updateURLChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    static constexpr double requestTimeout = 10;

    // What a stored change of the Save-to settings makes the batch read again (its own settings
    // load), awaited before the change reports "Saved.".
    using ReloadBatch = std::function<QCoro::Task<>(EngineClient *)>;

    explicit AppSettingsModel(QObject *parent = nullptr);
    ~AppSettingsModel() override;

    QString photosDir() const { return m_photosDir; }
    QString saveTo() const { return m_saveTo; }
    bool openWhenDone() const { return m_openWhenDone; }
    // The switch moves at once when the user flips it, before the engine has stored it.
    void setOpenWhenDone(bool open);
    QString message() const { return m_message; }
    bool ok() const { return m_ok; }
    QString version() const { return m_version; }
    QString update() const { return m_update; }
    QString updateURL() const { return m_updateURL; }
    bool checking() const { return m_checking; }

    // Reads the folder settings, then the version. A failure changes nothing and shows nothing.
    QCoro::Task<> load(EngineClient *client);
    // Stores a subset of the folder settings and takes over the engine's answer; then copies the
    // photos folder into `photos` and has the batch read its settings again, each when given.
    QCoro::Task<> put(QJsonObject body, EngineClient *client, PhotosModel *photos, ReloadBatch batch);
    // Asks the engine whether a newer version exists.
    QCoro::Task<> checkForUpdate(EngineClient *client);
    // A modal folder panel; the chosen folder's path, or none when cancelled. Touches no field.
    std::optional<QString> choose(const QString &message, const QString &current);

    // The panels `choose` shows; file dialogs unless replaced.
    void setPanels(std::unique_ptr<OpenPanels> panels);

signals:
    void photosDirChanged();
    void saveToChanged();
    void openWhenDoneChanged();
    void messageChanged();
    void okChanged();
    void versionChanged();
    void updateChanged();
    void updateURLChanged();
    void checkingChanged();

private:
    void readSettings(const QJsonObject &reply, bool keepMissing);

    QString m_photosDir;
    QString m_saveTo;
    bool m_openWhenDone = true;
    QString m_message;
    bool m_ok = true;
    QString m_version;
    QString m_update;
    QString m_updateURL;
    bool m_checking = false;
    std::unique_ptr<OpenPanels> m_panels;
};

} // namespace tondra
