#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace tondra {

// The Feedback pane's model. Storing, sending and saving reports arrive with the feedback work; this
// is its data with its first values, what the root view writes (module, shot) and the window picture.
class FeedbackModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString contact READ contact WRITE setContact NOTIFY contactChanged)
    Q_PROPERTY(bool attach READ attach WRITE setAttach NOTIFY attachChanged)
    Q_PROPERTY(QString details READ details NOTIFY detailsChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool ok READ ok NOTIFY okChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(QString support READ support NOTIFY supportChanged)
    Q_PROPERTY(QString module READ module WRITE setModule NOTIFY moduleChanged)

public:
    explicit FeedbackModel(QObject *parent = nullptr);

    QString kind() const { return m_kind; }
    QString text() const { return m_text; }
    QString contact() const { return m_contact; }
    std::optional<QByteArray> shot() const { return m_shot; }
    bool attach() const { return m_attach; }
    QString details() const { return m_details; }
    QString message() const { return m_message; }
    bool ok() const { return m_ok; }
    bool busy() const { return m_busy; }
    std::optional<qint64> savedId() const { return m_savedId; }
    bool canSend() const { return m_canSend; }
    QString support() const { return m_support; }
    QString module() const { return m_module; }

    void setKind(const QString &kind);
    void setText(const QString &text);
    void setContact(const QString &contact);
    void setShot(const std::optional<QByteArray> &shot);
    void setAttach(bool attach);
    void setModule(const QString &module);

    // Identifies a report's content: kind, trimmed text, module and the picture's size when attached.
    QString fingerprint() const;

    // A JPEG picture of the key window (else the application's first window): the first of the
    // qualities 70, 50 and 30 whose encoding takes at most 1,400,000 bytes; none when there is no
    // window, nothing can be drawn, or every encoding is larger.
    static std::optional<QByteArray> grabShot();
    // The same for one given window; exposed for the size limit's sake.
    static std::optional<QByteArray> grabShot(QWidget *window, qsizetype limit = maxShotBytes);

    static constexpr qsizetype maxShotBytes = 1'400'000;

signals:
    void kindChanged();
    void textChanged();
    void contactChanged();
    void shotChanged();
    void attachChanged();
    void detailsChanged();
    void messageChanged();
    void okChanged();
    void busyChanged();
    void savedIdChanged();
    void canSendChanged();
    void supportChanged();
    void moduleChanged();

private:
    QString m_kind = QStringLiteral("question");
    QString m_text;
    QString m_contact;
    std::optional<QByteArray> m_shot;
    bool m_attach = false;
    QString m_details;
    QString m_message;
    bool m_ok = true;
    bool m_busy = false;
    std::optional<qint64> m_savedId;
    QString m_savedKey;
    bool m_canSend = false;
    QString m_support;
    QString m_module = QStringLiteral("Converter");
};

} // namespace tondra
