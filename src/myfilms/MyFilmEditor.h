#pragma once

#include "core/Models.h"
#include "myfilms/MyFilmsModel.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tondra {

class LookSliderRow;

// The right side of the My films pane while a film is open: its name, look and starting settings,
// edited straight in the model (each edit marks the film changed), and the commands that save, take
// the stock's look back, export, delete and close it.
class MyFilmEditor : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr qint64 maxNameCharacters = 40;

    // `close` asks the pane to close the editor (it asks first when there are unsaved changes).
    MyFilmEditor(Models models, std::function<void()> close, QWidget *parent = nullptr);

    // The controls, for tests.
    QLineEdit *nameField() const { return m_name; }
    QLabel *basedOnLabel() const { return m_basedOn; }
    const QList<LookSliderRow *> &lookRows() const { return m_lookRows; }
    QWidget *toneRow() const { return m_toneRow; }
    QComboBox *toneMenu() const { return m_tone; }
    const QList<QComboBox *> &pickers() const { return m_pickers; }
    QLineEdit *textureField() const { return m_texture; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *stockButton() const { return m_stock; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *closeButton() const { return m_close; }
    QLabel *notSavedLabel() const { return m_notSaved; }
    QLabel *statusLabel() const { return m_status; }
    QMessageBox *deleteQuestion() const { return m_confirmDelete; } // null while not asked

    void save();

private:
    QWidget *buildLook(QWidget *parent);
    QWidget *buildStarting(QWidget *parent);
    QWidget *buildCommands(QWidget *parent);
    void askDelete();
    void nameEdited(const QString &typed);
    void refresh();
    void refreshName();
    void refreshTone();
    void refreshPickers();
    void refreshTexture();
    void refreshCommands();
    void refreshStatus();

    Models m_models;
    QPointer<MyFilmsModel> m_model;
    std::function<void()> m_closeAction;

    QLineEdit *m_name = nullptr;
    QLabel *m_basedOn = nullptr;
    QList<LookSliderRow *> m_lookRows;
    QWidget *m_toneRow = nullptr;
    QComboBox *m_tone = nullptr;
    QList<QComboBox *> m_pickers;
    QLineEdit *m_texture = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_stock = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_close = nullptr;
    QLabel *m_notSaved = nullptr;
    QLabel *m_status = nullptr;
    QPointer<QMessageBox> m_confirmDelete;
};

} // namespace tondra
