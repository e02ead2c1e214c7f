#pragma once

#include "core/Models.h"
#include "library/Photo.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QVBoxLayout;

namespace tondra {

class FilmQuestionView;
class Placeholder;
class PreviewFigure;
class WipeView;

// Step 3's live preview of one photo: renders by itself a moment after the last change of the photo or
// its settings, when nothing is shown or the shown picture is out of date; pauses the preview when the
// user leaves, clears it when the list of photos changes.
class PreviewPane : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *wipeKey = "preview.wipe";

    explicit PreviewPane(const Models &models, QWidget *parent = nullptr);
    ~PreviewPane() override;

    // The photo previewed: the selected one, else the first; none without photos.
    std::optional<Photo> photo() const;
    QString signature() const;

    QComboBox *photoPicker() const { return m_picker; }
    QCheckBox *wipeBox() const { return m_wipe; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QLabel *captionLabel() const { return m_caption; }
    QLabel *messageLabel() const { return m_message; }
    FilmQuestionView *questionView() const { return m_question; }
    WipeView *wipeView() const { return m_wipeView; } // shown only while the wipe is
    PreviewFigure *beforeFigure() const { return m_beforeFigure; }
    PreviewFigure *afterFigure() const { return m_afterFigure; }
    // The widget that shows the pictures now: the wipe, the two figures, a placeholder or nothing.
    QWidget *shownPictures() const;
    bool isDimmed() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildPhotoRow(QVBoxLayout *column);
    void buildPictures(QVBoxLayout *column);
    void appeared();
    void disappeared();
    void schedule(int milliseconds);
    void due();
    void run();
    void photosChanged();
    void inputsChanged();
    void refresh();
    void refreshPicker();
    void refreshPictures();
    void refreshQuestion();

    QPointer<PhotosModel> m_photos;
    QPointer<FilmSettings> m_film;
    QPointer<PreviewModel> m_preview;
    QPointer<EngineController> m_engine;
    QTimer m_pending;
    bool m_shown = false;
    QStringList m_paths;
    QString m_signature;

    QStackedLayout *m_pages;
    Placeholder *m_noPhotos;
    QComboBox *m_picker;
    QCheckBox *m_wipe;
    QPushButton *m_tryAgain;
    QWidget *m_progressRow;
    QProgressBar *m_progress;
    QLabel *m_progressLabel;
    QVBoxLayout *m_questionSlot;
    FilmQuestionView *m_question = nullptr;
    QStackedWidget *m_pictureArea;
    QWidget *m_picturesPage;
    QStackedWidget *m_pictures;
    QWidget *m_sideBySide;
    PreviewFigure *m_beforeFigure;
    PreviewFigure *m_afterFigure;
    WipeView *m_wipeView;
    QLabel *m_caption;
    Placeholder *m_appearsHere;
    QWidget *m_empty;
    QLabel *m_message;
};

} // namespace tondra
