#pragma once

#include "host/EngineClient.h"
#include "library/OpenPanels.h"
#include "library/Photo.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace tondra {

// The one list of raw photos chosen for the next batch, with what the user decided about them
// (selection, rotation, dates taken), the engine's batch limits and the recent folders.
// Main thread only. Operations never throw: failures become `warnings`.
class PhotosModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<tondra::Photo> photos READ photos NOTIFY photosChanged)
    Q_PROPERTY(QUuid selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
    Q_PROPERTY(QString batchTaken READ batchTaken WRITE setBatchTaken NOTIFY batchTakenChanged)
    Q_PROPERTY(double tile READ tile WRITE setTile NOTIFY tileChanged)
    Q_PROPERTY(QStringList recent READ recent NOTIFY recentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(qint64 maxFiles READ maxFiles NOTIFY limitsChanged)
    Q_PROPERTY(qint64 maxBytes READ maxBytes NOTIFY limitsChanged)
    Q_PROPERTY(QSet<QString> extensions READ extensions NOTIFY limitsChanged)

public:
    static constexpr int recentLimit = 8;

    explicit PhotosModel(QObject *parent = nullptr);
    ~PhotosModel() override;

    QList<Photo> photos() const { return m_photos; }
    QUuid selected() const { return m_selected; } // null = none
    void setSelected(const QUuid &id);
    QStringList warnings() const { return m_warnings; }
    void setWarnings(const QStringList &warnings); // also by step 1's drop handling
    QString label() const { return m_label; }
    QString batchTaken() const { return m_batchTaken; }
    void setBatchTaken(const QString &taken);
    double tile() const { return m_tile; }
    void setTile(double width);
    QStringList recent() const { return m_recent; }
    bool busy() const { return m_busy; }

    qint64 maxFiles() const { return m_maxFiles; }
    qint64 maxBytes() const { return m_maxBytes; }
    QSet<QString> extensions() const { return m_extensions; } // lower case, with the leading dot
    QString photosDir() const { return m_photosDir; }
    void setPhotosDir(const QString &folder) { m_photosDir = folder; }
    EngineClient *client() const { return m_client; }

    // The panels the open commands show; file dialogs unless replaced.
    void setPanels(std::unique_ptr<OpenPanels> panels);

    // Keeps the client weakly and loads the engine's limits and photos folder in the background.
    void attach(EngineClient *client);
    QCoro::Task<> loadLimits();

    void openFolderPanel();
    void openFilesPanel();
    QCoro::Task<> openFolder(QUrl folder);
    QCoro::Task<> open(QList<QUrl> urls);

    void remove(const QUuid &id);
    void rotate(const QUuid &id);
    void setTaken(const QUuid &id, const QString &taken);
    QString takenOf(const Photo &photo) const;
    void forget(const QString &folder);
    void clear();

    QString summary() const;
    qint64 totalBytes() const;

signals:
    void photosChanged();
    void folderOpened(); // a folder's photos replaced the ones before
    void selectedChanged();
    void warningsChanged();
    void labelChanged();
    void batchTakenChanged();
    void tileChanged();
    void recentChanged();
    void busyChanged();
    void limitsChanged();

private:
    void remember(const QString &folder);
    void set(QList<Photo> photos, QStringList extraWarnings);

    void setPhotos(const QList<Photo> &photos);
    void setLabel(const QString &label);
    void setRecent(const QStringList &recent);
    void openStarted();
    void openEnded();

    QList<Photo> m_photos;
    QUuid m_selected;
    QStringList m_warnings;
    QString m_label;
    QString m_batchTaken;
    double m_tile = 200;
    QStringList m_recent;
    bool m_busy = false;
    qint64 m_maxFiles = 500;
    qint64 m_maxBytes = 100LL * 1024 * 1024 * 1024;
    QSet<QString> m_extensions;
    QString m_photosDir;
    QPointer<EngineClient> m_client;
    quint64 m_generation = 0;
    int m_opensInFlight = 0;
    std::unique_ptr<OpenPanels> m_panels;
};

} // namespace tondra
