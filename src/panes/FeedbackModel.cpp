/*
 * Builds a feedback report from the pane's fields, has the engine store it, and then either sends
 * the stored report or writes its archive to disk. send drives this: it holds the busy flag,
 * stores only when the content differs from what was stored before, and turns exceptions from the
 * steps below it into a message. The stored id and its fingerprint belong together and decide
 * whether a report can be reused. The window picture is made by separate static functions that
 * return the bytes and leave the model's fields alone. Code after a wait tests that the model
 * still exists before using it.
 */
#include "panes/FeedbackModel.h"

#include "core/JsonRead.h"
#include "core/Publish.h"
#include "host/EngineClient.h"
#include "library/OpenPanels.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>
#include <QWidget>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

// Also serves as a marker: setText compares the current message with it to know whether the
// request for words is still showing.
const QString describeFirst = QStringLiteral("Please describe it first.");
// Begins with a space because it is appended to a failure's own sentence.
const QString savedSentence =
    QStringLiteral(" Your report is saved on this computer; you can save the report file and email it.");

// For id 7 and "send" this gives /api/feedback/7/send.
QString reportPath(qint64 id, const char *action)
{
    return QStringLiteral("/api/feedback/%1/%2").arg(id).arg(QLatin1String(action));
}

// The bytes as UTF-8 text; "" when they are not valid UTF-8.
QString utf8OrNothing(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString, so the text must be formed before hasError is
    // asked.
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// QSaveFile writes to a temporary file and puts it in place on commit. If opening, writing or
// committing fails, a file already at the path keeps its content. The size comparison catches a
// short write as well as the -1 of a failed one.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EngineError(QStringLiteral("The report file could not be written (%1).").arg(file.errorString()));
}

} // namespace

FeedbackModel::FeedbackModel(QObject *parent)
    : QObject(parent)
    , m_savePanel(std::make_unique<FileDialogPanels>())
{
}

// Defined where OpenPanels is a complete type, as the unique_ptr needs it for deletion.
FeedbackModel::~FeedbackModel() = default;

void FeedbackModel::setKind(const QString &kind) { publish(this, m_kind, kind, &FeedbackModel::kindChanged); }
// Blanks alone do not take the request for words down, since send trims the text too and would ask
// again. Taking it down empties the message and leaves ok as it was.
void FeedbackModel::setText(const QString &text)
{
    publish(this, m_text, text, &FeedbackModel::textChanged);
    // The request for words is answered as soon as there are some.
    if (m_message == describeFirst && !text.trimmed().isEmpty())
        setOutcome(m_ok, QString());
}

void FeedbackModel::setContact(const QString &contact) { publish(this, m_contact, contact, &FeedbackModel::contactChanged); }
void FeedbackModel::setShot(const std::optional<QByteArray> &shot) { publish(this, m_shot, shot, &FeedbackModel::shotChanged); }
void FeedbackModel::setAttach(bool attach) { publish(this, m_attach, attach, &FeedbackModel::attachChanged); }
void FeedbackModel::setModule(const QString &module) { publish(this, m_module, module, &FeedbackModel::moduleChanged); }

void FeedbackModel::setSavePanel(std::unique_ptr<OpenPanels> panel)
{
    m_savePanel = std::move(panel);
}

// Sets ok before the message, so a listener to the message reads the flag that belongs to it.
void FeedbackModel::setOutcome(bool ok, const QString &message)
{
    publish(this, m_ok, ok, &FeedbackModel::okChanged);
    publish(this, m_message, message, &FeedbackModel::messageChanged);
}

// Drops key and id together; with no id, the next send has to store the report anew.
void FeedbackModel::forgetStored()
{
    m_savedKey.clear();
    publish(this, m_savedId, std::optional<qint64>(), &FeedbackModel::savedIdChanged);
}

// A question reading " Hi " from Converter without a picture becomes question, Hi, Converter and
// no-shot. The separator keeps the borders between the parts, so "ab" and "c" differ from "a" and
// "bc". The contact is left out because it goes along with the sending and is not part of the
// stored report; changing it does not cause another store.
QString FeedbackModel::fingerprint() const
{
    const QChar separator(0x0001);
    const QString picture = m_attach
        ? QStringLiteral("shot-") + QString::number(m_shot ? m_shot->size() : 0)
        : QStringLiteral("no-shot");
    return QStringList{m_kind, m_text.trimmed(), m_module, picture}.join(separator);
}

QJsonObject FeedbackModel::report() const
{
    QJsonObject body{
        {"kind", m_kind},
        {"description", m_text.trimmed()},
        {"module", m_module},
        {"path", QLatin1String(clientName)},
    };
    // An attached but missing or empty picture leaves the key out altogether. Base64 is needed
    // because JSON has no type for raw bytes.
    if (m_attach && m_shot && !m_shot->isEmpty())
        body.insert("screenshot", QString::fromLatin1(m_shot->toBase64()));
    return body;
}

bool FeedbackModel::isTimeout(const std::exception &error)
{
    // The cast yields null for other exception types, such as an EngineError, and those then count
    // as ordinary failures.
    const auto *transport = dynamic_cast<const UnixHTTPError *>(&error);
    return transport && transport->isTimeout();
}

QCoro::Task<> FeedbackModel::load(EngineClient *client)
{
    const QPointer<FeedbackModel> self(this);
    const QPointer<EngineClient> engine(client);
    const std::optional<QJsonObject> noBody;
    if (!engine)
        co_return;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/api/config");
        const double timeout = m_timeouts.config;
        const QJsonValue config = co_await engine->json(method, path, noBody, timeout);
        if (!self)
            co_return;
        if (config.isObject()) {
            const QJsonObject object = config.toObject();
            publish(this, m_canSend, json::optBoolean(object.value(u"feedback_send")).value_or(false),
                     &FeedbackModel::canSendChanged);
            publish(this, m_support, json::text(object, u"support_email"), &FeedbackModel::supportChanged);
        }
    } catch (const std::exception &) {
        // The pane keeps what it showed; the details are still read.
    }
    // The client is tested again because it may have gone during the first request, whose failure
    // does not stop the second.
    if (!self || !engine)
        co_return;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/api/feedback/diagnostics");
        const double timeout = m_timeouts.diagnostics;
        const HttpReply reply = co_await engine->raw(method, path, noBody, timeout);
        // With another status the earlier details stay, whereas a 200 reply that is not valid
        // UTF-8 empties them.
        if (self && reply.status == 200)
            publish(this, m_details, utf8OrNothing(reply.body), &FeedbackModel::detailsChanged);
    } catch (const std::exception &) {
    }
}

// Needs a client that is not null; send checks this first. The fingerprint comes from the caller,
// taken from the same field values as the body. If the user types during the wait, the key still
// describes what was stored, and the next send sees a difference and stores again.
QCoro::Task<qint64> FeedbackModel::store(EngineClient *client, QString fingerprint)
{
    const QPointer<FeedbackModel> self(this);
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("/api/feedback");
    const std::optional<QJsonObject> body = report();
    const double timeout = m_timeouts.store;
    const QJsonValue reply = co_await client->json(method, path, body, timeout);
    const std::optional<qint64> id = json::optInteger(reply.toObject().value(u"id"));
    if (self) {
        if (id) {
            m_savedKey = fingerprint;
            publish(this, m_savedId, id, &FeedbackModel::savedIdChanged);
        } else {
            // Without an id in the reply, an earlier report must not pass for this one; forgetting
            // it also keeps send from claiming that the report is saved.
            forgetStored();
        }
    }
    if (!id)
        throw EngineError(QStringLiteral("The report could not be saved."));
    co_return *id;
}

// Sends only the contact, as the engine already holds the report under this id. The reply's
// content is ignored: returning without an exception counts as sent.
QCoro::Task<> FeedbackModel::sendStored(EngineClient *client, qint64 id)
{
    const QString method = QStringLiteral("POST");
    const QString path = reportPath(id, "send");
    const std::optional<QJsonObject> body = QJsonObject{{"contact", m_contact}};
    const double timeout = m_timeouts.send;
    co_await client->json(method, path, body, timeout);
}

QCoro::Task<> FeedbackModel::send(EngineClient *client, bool toDeveloper)
{
    if (m_busy)
        co_return;
    // Raised before the first wait, so a second call made meanwhile returns at once. Each later
    // exit must lower it again unless the model is gone.
    publish(this, m_busy, true, &FeedbackModel::busyChanged);
    const QPointer<FeedbackModel> self(this);
    const QPointer<EngineClient> engine(client);
    if (m_text.trimmed().isEmpty()) {
        setOutcome(false, describeFirst);
        publish(this, m_busy, false, &FeedbackModel::busyChanged);
        co_return;
    }
    // Taken before anything waits, so it matches the body that store is about to build.
    const QString key = fingerprint();
    // Only a send that ran out of time may have reached the developer; a store that did sent nothing.
    bool sending = false;
    bool timedOut = false;
    std::optional<QString> failure;
    try {
        if (!engine)
            throw EngineError(QStringLiteral("The converter is not running."));
        qint64 id = 0;
        // After a failed send, saving the file with unchanged words reuses the id; one changed
        // word leads to a new store.
        if (m_savedId && key == m_savedKey) {
            id = *m_savedId;
        } else {
            id = co_await store(engine, key);
        }
        if (!self)
            co_return;
        if (toDeveloper) {
            // Set only now, so that a time-out in store above is reported as a plain failure.
            sending = true;
            co_await sendStored(engine, id);
            if (!self)
                co_return;
            // The thanks survive the emptying of the text below, because setText clears only the
            // request for words. Forgetting the stored report gives the next one an id of its own.
            setOutcome(true, QStringLiteral("Thank you. Your report was sent to the developer."));
            setText(QString());
            forgetStored();
            setAttach(false);
        } else {
            co_await saveFile(engine, id);
        }
    } catch (const std::exception &error) {
        if (sending && isTimeout(error))
            timedOut = true;
        else
            failure = EngineClient::errorText(error);
    }
    if (!self)
        co_return;
    // A time-out is shown with ok true, as the report may have arrived; the id is kept, so a retry
    // refers to the same stored report. Other failures offer the report file only while an id is
    // held.
    if (timedOut)
        setOutcome(true, QStringLiteral("It may have been sent already: wait a minute before trying again, or save the report file."));
    else if (failure)
        setOutcome(false, *failure + (m_savedId ? savedSentence : QString()));
    publish(this, m_busy, false, &FeedbackModel::busyChanged);
}

QCoro::Task<> FeedbackModel::saveFile(EngineClient *client, qint64 id)
{
    const QPointer<FeedbackModel> self(this);
    const QString method = QStringLiteral("GET");
    const QString path = reportPath(id, "bundle");
    const std::optional<QJsonObject> noBody;
    const double timeout = m_timeouts.bundle;
    const HttpReply reply = co_await client->raw(method, path, noBody, timeout);
    // raw returns the reply whatever its status here, so the check must come before the body is
    // taken for an archive.
    if (reply.status != 200)
        throw EngineError(EngineClient::detail(reply));
    if (!self)
        co_return;
    const QString name = QStringLiteral("tondra-report-%1.zip").arg(id);
    PanelOptions options;
    options.save = true;
    options.suggestedName = name;
    options.nameFilters = QStringList{QStringLiteral("Zip archives (*.zip)")};
    const std::optional<QString> chosen = choosePath(m_savePanel.get(), options);
    // The model may have been destroyed while the panel was open.
    if (!self)
        co_return;
    // Cancelling is no failure, since the engine already holds the report.
    if (!chosen) {
        setOutcome(true, QStringLiteral("Saved on this computer. Nothing was sent."));
        co_return;
    }
    // A failed write throws to the caller, so the success message below is set only for a complete
    // file.
    writeAtomically(*chosen, reply.body);
    QString message = QStringLiteral("Report file saved as “%1”.").arg(QFileInfo(*chosen).fileName());
    if (!m_support.isEmpty())
        message += QStringLiteral(" Email it to %1.").arg(m_support);
    setOutcome(true, message);
}

std::optional<QByteArray> FeedbackModel::grabShot()
{
    // Null when no window of the application is active, for instance while another program has the
    // focus; then a visible top-level window that is neither popup nor tooltip is taken.
    QWidget *window = QApplication::activeWindow();
    if (!window) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *candidate : windows) {
            // A hidden top-level (a closed dialog, a window not shown yet) is not what the user sees.
            if (candidate->isWindow() && candidate->isVisible()
                && !(candidate->windowType() == Qt::Popup || candidate->windowType() == Qt::ToolTip)) {
                window = candidate;
                break;
            }
        }
    }
    return grabShot(window);
}

std::optional<QByteArray> FeedbackModel::grabShot(QWidget *window, qsizetype limit)
{
    if (!window)
        return std::nullopt;
    // The window's content: below a main window's menu bar.
    QWidget *content = window;
    if (auto *main = qobject_cast<QMainWindow *>(window))
        content = main->centralWidget();
    // Also covers a main window without a central widget, where the line above yields null.
    if (!content || content->width() <= 0 || content->height() <= 0)
        return std::nullopt;
    const QImage image = content->grab().toImage();
    if (image.isNull())
        return std::nullopt;
    return encodeShot(image, limit, [](const QImage &picture, QIODevice *device, int quality) {
        return picture.save(device, "JPEG", quality);
    });
}

// Sizes up to and including the limit pass. With a limit of 1,400,000, a first encoding of
// 2,000,000 bytes is dropped and a second of 1,300,000 is returned without trying the third.
std::optional<QByteArray> FeedbackModel::encodeShot(const QImage &image, qsizetype limit, const JpegWriter &write)
{
    for (int quality : {70, 50, 30}) {
        // A new array for each quality, so output of a rejected attempt cannot end up in the next
        // one.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A failed encoding is one quality lost, not the picture: the next may still work.
        if (write(image, &buffer, quality) && bytes.size() <= limit)
            return bytes;
    }
    return std::nullopt;
}

} // namespace tondra
