#pragma once

#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tondra {

class EngineController;
class EngineClient;
class FeedbackModel;

// The Feedback pane: the form in which the user writes a report, chooses whether the picture of the
// window they came from goes with it, sees what else is sent, and sends the report or saves its report
// file. Everything but the open details section lives in FeedbackModel; every outcome is its message.
class FeedbackView : public QWidget
{
    Q_OBJECT
public:
    FeedbackView(FeedbackModel *model, EngineController *engine, QWidget *parent = nullptr);

    // The kinds of report in picker order: value and label.
    static const std::array<std::pair<const char *, const char *>, 3> &kinds();

    QPushButton *kindButton(int index) const { return m_kinds.at(size_t(index)); }
    QPlainTextEdit *editor() const { return m_editor; }
    QCheckBox *attachToggle() const { return m_attach; }
    QLabel *picture() const { return m_picture; }
    QLineEdit *contactField() const { return m_contact; }
    QToolButton *detailsToggle() const { return m_disclosure; }
    QLabel *detailsText() const { return m_details; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *saveButton() const { return m_save; }
    QProgressBar *progress() const { return m_progress; }
    QLabel *notSetUp() const { return m_notSetUp; }
    QLabel *messageLine() const { return m_message; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildPicker();
    QWidget *buildEditor();
    QWidget *buildPicture();
    QWidget *buildDetails();
    QWidget *buildButtons();
    void refresh();
    void refreshPicture();
    EngineClient *client() const;

    FeedbackModel *m_model;
    EngineController *m_engine;

    std::array<QPushButton *, 3> m_kinds{};
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_pictureRow = nullptr;
    QCheckBox *m_attach = nullptr;
    QLabel *m_picture = nullptr;
    QLineEdit *m_contact = nullptr;
    QToolButton *m_disclosure = nullptr;
    QWidget *m_detailsBox = nullptr;
    QLabel *m_details = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_notSetUp = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace tondra
