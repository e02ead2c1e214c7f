#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QImage;
class QWidget;

namespace tondra {

class EngineClient;
class OpenPanels;

// The time-out of each feedback request, in seconds. Tests shorten them.
struct FeedbackTimeouts {
    double config = 10;
    double diagnostics = 20;
    double store = 10;
    double send = 60;
    double bundle = 60;
};

// The Feedback pane's model: composes a report (kind, words, the pane the user came from, the window
// picture when attached), has the engine store it, then send it or hand over its report file. Keeps
// the stored report's id and fingerprint so that a second action on the same report reuses it.
// Main thread only. Operations never throw outward: every outcome becomes `message` and `ok`.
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
    // The name this client gives itself in every report.
    static constexpr const char *clientName = "classic-mac-app";

    explicit FeedbackModel(QObject *parent = nullptr);
    ~FeedbackModel() override;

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
    // The report as the engine stores it; the picture only when attached and present.
    QJsonObject report() const;

    // Reads the engine's feedback configuration and its technical details; failures change nothing.
    QCoro::Task<> load(EngineClient *client);
    // Stores the report (or reuses the one stored with the same fingerprint), then sends it to the
    // developer, or else lets the user save its report file. Ignored while an action is under way.
    QCoro::Task<> send(EngineClient *client, bool toDeveloper);
    // Fetches the report file of a stored report and writes it where the user says. Throws the
    // transport's failures, an EngineError for a reply other than 200 or a file that cannot be written.
    QCoro::Task<> saveFile(EngineClient *client, qint64 id);

    // The transport ran into its time-out (the system's EAGAIN, EWOULDBLOCK or ETIMEDOUT); false for
    // every other failure.
    static bool isTimeout(const std::exception &error);

    // A JPEG picture of the key window (else the application's first window): the first of the
    // qualities 70, 50 and 30 whose encoding takes at most 1,400,000 bytes; none when there is no
    // window, nothing can be drawn, or every encoding is larger.
    static std::optional<QByteArray> grabShot();
    // The same for one given window; exposed for the size limit's sake.
    static std::optional<QByteArray> grabShot(QWidget *window, qsizetype limit = maxShotBytes);
    // The qualities in turn through one JPEG writer; one whose encoding fails is passed over.
    using JpegWriter = std::function<bool(const QImage &, QIODevice *, int quality)>;
    static std::optional<QByteArray> encodeShot(const QImage &image, qsizetype limit, const JpegWriter &write);

    static constexpr qsizetype maxShotBytes = 1'400'000;

    // The panel in which the report file is saved; a file dialog unless replaced.
    void setSavePanel(std::unique_ptr<OpenPanels> panel);
    void setTimeouts(const FeedbackTimeouts &timeouts) { m_timeouts = timeouts; }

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
    void setOutcome(bool ok, const QString &message);
    void forgetStored();
    QCoro::Task<qint64> store(EngineClient *client, QString fingerprint);
    QCoro::Task<> sendStored(EngineClient *client, qint64 id);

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
    std::unique_ptr<OpenPanels> m_savePanel;
    FeedbackTimeouts m_timeouts;
};

} // namespace tondra
