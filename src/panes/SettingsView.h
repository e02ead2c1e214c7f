#pragma once

#include "panes/AppSettingsModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tondra {

class EngineController;
class PathLabel;
class PhotosModel;

// The Settings pane: the photos and Save-to folders, whether a finished batch is shown in the file
// manager, the engine's version and the update check. Shows only what AppSettingsModel holds; every
// change goes through it with the engine's client of that moment. Reads the settings afresh each
// time the pane comes on screen.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    // reloadBatch: what a stored change of the Save-to settings makes the batch read again.
    SettingsView(AppSettingsModel *model, PhotosModel *photos, EngineController *engine,
                 AppSettingsModel::ReloadBatch reloadBatch, QWidget *parent = nullptr);

    PathLabel *photosPath() const { return m_photosPath; }
    PathLabel *saveToPath() const { return m_saveToPath; }
    QPushButton *choosePhotos() const { return m_choosePhotos; }
    QPushButton *chooseSaveTo() const { return m_chooseSaveTo; }
    QCheckBox *openWhenDone() const { return m_openWhenDone; }
    QLabel *status() const { return m_status; }
    QLabel *nameLine() const { return m_name; }
    QPushButton *checkButton() const { return m_check; }
    QLabel *updateLine() const { return m_update; }
    QPushButton *downloadLink() const { return m_download; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildFolders();
    QWidget *buildAbout();
    QWidget *row(const QString &title, PathLabel *&path, QPushButton *&button, const QString &note);
    void refresh();
    void choosePhotosFolder();
    void chooseSaveToFolder();
    void flipOpenWhenDone(bool open);
    EngineClient *client() const;

    AppSettingsModel *m_model;
    PhotosModel *m_photos;
    EngineController *m_engine;
    AppSettingsModel::ReloadBatch m_reloadBatch;

    PathLabel *m_photosPath = nullptr;
    PathLabel *m_saveToPath = nullptr;
    QPushButton *m_choosePhotos = nullptr;
    QPushButton *m_chooseSaveTo = nullptr;
    QCheckBox *m_openWhenDone = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_name = nullptr;
    QPushButton *m_check = nullptr;
    QProgressBar *m_checking = nullptr;
    QLabel *m_update = nullptr;
    QPushButton *m_download = nullptr;
};

// The download page address when it is a web address (http or https); none otherwise.
std::optional<QUrl> downloadPage(const QString &address);

} // namespace tondra
