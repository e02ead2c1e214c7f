#pragma once

#include "core/Models.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tondra {

class MyFilmEditor;
class MyFilmsModel;
class Placeholder;

// The My films pane: the list of own films, a new film from a stock and the import of a film file on
// the left; the editor of the open film (or a placeholder) on the right. Asks before a change would
// throw away unsaved edits.
class MyFilmsView : public QWidget
{
    Q_OBJECT
public:
    // A change of what the editor shows.
    struct PendingChange {
        enum class Kind { open, start, close };
        Kind kind = Kind::close;
        QJsonObject record; // open: the film's record
        QString base; // start: the stock's label
    };

    explicit MyFilmsView(Models models, QWidget *parent = nullptr);

    // The stocks a new film may start from: the film setting's choices without the own films.
    QStringList stocks() const;
    // The one road for the list, New and the editor's Close: at once, or after the discard question.
    void choose(const PendingChange &change);

    // The parts, for tests.
    QListWidget *list() const { return m_list; }
    QLabel *emptyLabel() const { return m_empty; }
    QComboBox *stockMenu() const { return m_stockMenu; }
    QPushButton *newButton() const { return m_new; }
    QPushButton *importButton() const { return m_import; }
    QLabel *limitLabel() const { return m_limit; }
    QLabel *messageLabel() const { return m_message; }
    MyFilmEditor *editor() const { return m_editor; }
    QWidget *placeholder() const;
    QMessageBox *discardQuestion() const { return m_discard; } // null while not asked

protected:
    void showEvent(QShowEvent *event) override;

private:
    void apply(const PendingChange &change);
    bool targetsSameFilm(const PendingChange &change) const;
    void askDiscard();
    void rowsSelected();
    void refreshList();
    void refreshSelection();
    void refreshStocks();
    void refreshButtons();
    void refreshMessage();
    void refreshSide();

    Models m_models;
    QPointer<MyFilmsModel> m_model;
    QString m_newBase;
    std::optional<PendingChange> m_pending;
    bool m_syncing = false;

    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QComboBox *m_stockMenu = nullptr;
    QPushButton *m_new = nullptr;
    QPushButton *m_import = nullptr;
    QLabel *m_limit = nullptr;
    QLabel *m_message = nullptr;
    QStackedWidget *m_side = nullptr;
    Placeholder *m_placeholder = nullptr;
    MyFilmEditor *m_editor = nullptr;
    QPointer<QMessageBox> m_discard;
};

} // namespace tondra
