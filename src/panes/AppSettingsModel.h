#pragma once

#include <QObject>
#include <QString>

namespace tondra {

// The Settings pane's model: the engine's folder settings, the engine version and the update check.
// Loading and changing them arrive with the Settings work; this is its data with its first values.
class AppSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString photosDir READ photosDir NOTIFY photosDirChanged)
    Q_PROPERTY(QString saveTo READ saveTo NOTIFY saveToChanged)
    Q_PROPERTY(bool openWhenDone READ openWhenDone NOTIFY openWhenDoneChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool ok READ ok NOTIFY okChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString update READ update NOTIFY updateChanged)
    Q_PROPERTY(QString updateURL READ updateURL NOTIFY updateURLChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    explicit AppSettingsModel(QObject *parent = nullptr);

    QString photosDir() const { return m_photosDir; }
    QString saveTo() const { return m_saveTo; }
    bool openWhenDone() const { return m_openWhenDone; }
    QString message() const { return m_message; }
    bool ok() const { return m_ok; }
    QString version() const { return m_version; }
    QString update() const { return m_update; }
    QString updateURL() const { return m_updateURL; }
    bool checking() const { return m_checking; }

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
    QString m_photosDir;
    QString m_saveTo;
    bool m_openWhenDone = true;
    QString m_message;
    bool m_ok = true;
    QString m_version;
    QString m_update;
    QString m_updateURL;
    bool m_checking = false;
};

} // namespace tondra
