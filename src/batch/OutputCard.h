#pragma once

#include "batch/CardParts.h"
#include "core/Models.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTextEdit;
class QVBoxLayout;

namespace tondra {

class ConvertButton;
class ExtraRow;
class FilmSettings;

// The right-hand column of step 4: the output settings that ride with the next batch ("Save as", the
// JPEG quality, what is printed under each photo), the Save-to folder with its buttons, and the Convert
// button at the foot while a batch can be started.
class OutputCard : public QWidget
{
    Q_OBJECT
public:
    // The column's width where its settings fit in it.
    static constexpr int preferredWidth = 320;

    OutputCard(const Models &models, ClientSource client, QWidget *parent = nullptr);

    // The first "Save as" setting's value is "tiff".
    static bool tiffChosen(const FilmSettings &film);

    QWidget *settingsColumn() const { return m_settings; }
    QList<ExtraRow *> saveAsRows() const { return m_saveAsRows; }
    QList<ExtraRow *> printedRows() const { return m_printedRows; }
    QWidget *qualityBlock() const { return m_quality; }
    QSlider *qualitySlider() const { return m_slider; }
    QLabel *qualityValue() const { return m_qualityValue; }
    QLabel *qualityCaption() const { return m_qualityCaption; }
    double qualityOpacity() const;
    QTextEdit *saveToField() const { return m_saveTo; }
    QPushButton *changeButton() const { return m_change; }
    QPushButton *showButton() const { return m_show; }
    // The divider and the Convert button below the settings; hidden while it cannot be used.
    QWidget *convertFoot() const { return m_foot; }
    ConvertButton *convertButton() const { return m_convert; }

    // The preferred width, or more where the settings need it (a large font): never cut on the right.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QGroupBox *buildSaveAs();
    QGroupBox *buildPrinted();
    QGroupBox *buildSaveTo();
    void rebuildRows();
    void refresh();
    void refreshQuality(const FilmSettings &film, bool working);
    int neededWidth() const;

    Models m_models;
    ClientSource m_client;
    QWidget *m_settings = nullptr;
    QVBoxLayout *m_saveAsList = nullptr;
    QVBoxLayout *m_printedList = nullptr;
    QList<ExtraRow *> m_saveAsRows;
    QList<ExtraRow *> m_printedRows;
    QWidget *m_quality = nullptr;
    QGraphicsOpacityEffect *m_dim = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_qualityValue = nullptr;
    QLabel *m_qualityCaption = nullptr;
    QTextEdit *m_saveTo = nullptr;
    QPushButton *m_change = nullptr;
    QPushButton *m_show = nullptr;
    QWidget *m_foot = nullptr;
    ConvertButton *m_convert = nullptr;
};

} // namespace tondra
