/*
 * Carries the Settings pane's requests to the engine and turns the replies into published fields.
 * The requests go through one helper that supplies the time-out and throws when the client is
 * gone, and the operations catch such failures at their own level. Loading and storing share one
 * reader for the folder settings, differing in how they treat missing keys. The operations are
 * coroutines, so the model or the client may be destroyed while they wait; QPointers are taken
 * before the first wait and tested before members are touched again.
 */
#include "panes/AppSettingsModel.h"

#include "core/JsonRead.h"
#include "core/Publish.h"
#include "host/EngineClient.h"
#include "library/OpenPanels.h"
#include "library/PhotosModel.h"

#include <QPointer>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

// Read by load and written by put.
const QString settingsPath = QStringLiteral("/api/local/settings");

// The parameters are taken by value because a coroutine outlives its caller's temporaries; a
// reference could dangle after the first suspension.
QCoro::Task<QJsonValue> request(QPointer<EngineClient> client, QString method, QString path,
                                std::optional<QJsonObject> body)
{
    // A client that is null or already destroyed becomes an ordinary exception here, so callers
    // handle it together with the transport's failures.
    if (!client)
        throw EngineError(QStringLiteral("The converter is not running."));
    const double timeout = AppSettingsModel::requestTimeout;
    co_return co_await client->json(method, path, body, timeout);
}

QCoro::Task<QJsonValue> getJson(QPointer<EngineClient> client, QString path)
{
    const QString method = QStringLiteral("GET");
    const std::optional<QJsonObject> noBody;
    co_return co_await request(client, method, path, noBody);
}

// The update check's result line and download address.
std::pair<QString, QString> updateLine(const QJsonObject &reply)
{
    // Comparing the optional with false matches only a value that is present and false. A reply
    // without "enabled" goes on to the next test, and an empty object ends at "No newer version
    // was found."
    if (json::optBoolean(reply.value(u"enabled")) == false)
        return {QStringLiteral("Update checks are switched off in this copy."), {}};
    if (json::optBoolean(reply.value(u"available")) == true) {
        QString line = QStringLiteral("Version %1 is available.").arg(json::text(reply, u"latest"));
        const QString notes = json::text(reply, u"notes");
        if (!notes.isEmpty())
            line += u' ' + notes;
        // Only this case returns an address; the others return an empty one, which clears the
        // address left by an earlier check.
        return {line, json::text(reply, u"url")};
    }
    return {QStringLiteral("No newer version was found."), {}};
}

} // namespace

AppSettingsModel::AppSettingsModel(QObject *parent)
    : QObject(parent)
    , m_panels(std::make_unique<FileDialogPanels>())
{
}

// Defined here because the header only declares OpenPanels, and the unique_ptr needs the complete
// type to delete it.
AppSettingsModel::~AppSettingsModel() = default;

// Changes the field only and sends nothing to the engine. A later reply that carries
// open_when_done replaces this value.
void AppSettingsModel::setOpenWhenDone(bool open)
{
    publish(this, m_openWhenDone, open, &AppSettingsModel::openWhenDoneChanged);
}

void AppSettingsModel::setPanels(std::unique_ptr<OpenPanels> panels)
{
    m_panels = std::move(panels);
}

// keepMissing: a missing or mistyped key keeps the field (a store's answer) rather than taking the
// reader's default (a load).
void AppSettingsModel::readSettings(const QJsonObject &reply, bool keepMissing)
{
    // For a reply holding only save_to, a store keeps the photos folder and the switch as they
    // are, while a load empties the folder and turns the switch on.
    const QString photos = json::optText(reply.value(u"photos_dir")).value_or(keepMissing ? m_photosDir : QString());
    const QString saveTo = json::optText(reply.value(u"save_to")).value_or(keepMissing ? m_saveTo : QString());
    const bool open = json::optBoolean(reply.value(u"open_when_done")).value_or(keepMissing ? m_openWhenDone : true);
    // Published only after all three values are read, so code reacting to one change cannot alter
    // the fallback used for another.
    publish(this, m_photosDir, photos, &AppSettingsModel::photosDirChanged);
    publish(this, m_saveTo, saveTo, &AppSettingsModel::saveToChanged);
    publish(this, m_openWhenDone, open, &AppSettingsModel::openWhenDoneChanged);
}

QCoro::Task<> AppSettingsModel::load(EngineClient *client)
{
    const QPointer<AppSettingsModel> self(this);
    const QPointer<EngineClient> engine(client);
    try {
        const QJsonValue settings = co_await getJson(engine, settingsPath);
        if (!self)
            co_return;
        // A reply that is no object is passed over: as an empty object it would reset the fields
        // to their defaults.
        if (settings.isObject())
            readSettings(settings.toObject(), false);
    } catch (const std::exception &) {
        // A failed read shows nothing; the version is still read.
    }
    // Needed for the path through the handler, where the model may have gone while the failed
    // request was waiting.
    if (!self)
        co_return;
    try {
        const QString versionPath = QStringLiteral("/api/version");
        const QJsonValue version = co_await getJson(engine, versionPath);
        if (self && version.isObject())
            publish(this, m_version, json::text(version.toObject(), u"version"), &AppSettingsModel::versionChanged);
    } catch (const std::exception &) {
    }
}

QCoro::Task<> AppSettingsModel::put(QJsonObject body, EngineClient *client, PhotosModel *photos, ReloadBatch batch)
{
    const QPointer<AppSettingsModel> self(this);
    const QPointer<EngineClient> engine(client);
    const QPointer<PhotosModel> library(photos);
    QString failure;
    try {
        const QString method = QStringLiteral("PUT");
        const std::optional<QJsonObject> sent = body;
        const QJsonValue reply = co_await request(engine, method, settingsPath, sent);
        if (!self)
            co_return;
        readSettings(reply.toObject(), true);
        // Passes on the field as just updated from the engine's answer, not the folder in the
        // request body.
        if (library)
            library->setPhotosDir(m_photosDir);
        if (batch) {
            // Fetched after the wait, so it is null rather than dangling if the client has been
            // destroyed meanwhile.
            EngineClient *const reader = engine.data();
            co_await batch(reader);
            if (!self)
                co_return;
        }
        // The flag goes before the text, so whoever reacts to the new message already finds the
        // matching ok.
        publish(this, m_ok, true, &AppSettingsModel::okChanged);
        publish(this, m_message, QStringLiteral("Saved."), &AppSettingsModel::messageChanged);
        co_return;
    } catch (const std::exception &error) {
        // Reached by a failed request and also by a batch that throws; in the second case the
        // fields already hold the engine's answer.
        failure = EngineClient::errorText(error);
    }
    if (!self)
        co_return;
    publish(this, m_ok, false, &AppSettingsModel::okChanged);
    publish(this, m_message, failure, &AppSettingsModel::messageChanged);
}

QCoro::Task<> AppSettingsModel::checkForUpdate(EngineClient *client)
{
    const QPointer<AppSettingsModel> self(this);
    const QPointer<EngineClient> engine(client);
    publish(this, m_checking, true, &AppSettingsModel::checkingChanged);
    std::pair<QString, QString> result;
    try {
        const QString path = QStringLiteral("/api/update-check");
        const QJsonValue reply = co_await getJson(engine, path);
        result = updateLine(reply.toObject());
    } catch (const std::exception &error) {
        result = {QStringLiteral("Could not check: ") + EngineClient::errorText(error), {}};
    }
    if (!self)
        co_return;
    publish(this, m_update, result.first, &AppSettingsModel::updateChanged);
    publish(this, m_updateURL, result.second, &AppSettingsModel::updateURLChanged);
    // Cleared last, after success and failure alike, so the result is in place when the check
    // counts as finished.
    publish(this, m_checking, false, &AppSettingsModel::checkingChanged);
}

std::optional<QString> AppSettingsModel::choose(const QString &message, const QString &current)
{
    PanelOptions options;
    options.folders = true;
    options.prompt = QStringLiteral("Choose");
    options.message = message;
    options.startIn = current;
    return choosePath(m_panels.get(), options);
}

} // namespace tondra
