// Film files: the engine writes them and reads them back; the application only carries the bytes.
#include "myfilms/MyFilmsModel.h"

#include "core/JsonRead.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "library/OpenPanels.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

const QString notAFilmFile = QStringLiteral("That file is not a My film file.");
const QStringList textFilters{QStringLiteral("Plain text (*.txt)")};

// The file's whole text, or none when it is too large, unreadable or not UTF-8.
std::optional<QString> readFilmFile(const QString &path)
{
    // Only a plain file: a pipe or a device could keep the read waiting for ever.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > MyFilmsModel::maxFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than the limit, so a file that grew after the size test above is
    // recognised by its length and refused, not silently cut short.
    const QByteArray bytes = file.read(MyFilmsModel::maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MyFilmsModel::maxFileBytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // The decoder does not stop at invalid bytes but puts replacement characters in the text, so
    // the error has to be asked for afterwards.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Writes the bytes to a temporary file beside the target that then replaces it; "" or the failure.
QString writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A partial write counts as a failure. The error text is taken before cancelWriting, and the
    // target keeps its old contents.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // Only commit puts the new file in place of the target, so an error such as a full disk can
    // still show up here.
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

QString MyFilmsModel::exportFileName(const QString &name)
{
    // Each run of other characters becomes one underscore, and those at the ends are then removed:
    // "Été 2!" turns into "_t_2_" and gives "t_2.txt". A name with no usable character, such as
    // "日本", leaves an empty stem and gives "film.txt".
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString stem = name;
    stem.replace(others, QStringLiteral("_"));
    while (stem.startsWith(u'_'))
        stem.remove(0, 1);
    while (stem.endsWith(u'_'))
        stem.chop(1);
    if (stem.isEmpty())
        stem = QStringLiteral("film");
    return stem + QStringLiteral(".txt");
}

QCoro::Task<> MyFilmsModel::exportFile(EngineClient *client)
{
    if (!m_id || !client)
        co_return;
    // The model can be destroyed while the coroutine waits. After each co_await, here and in
    // importFile, this pointer is tested before a member is touched.
    QPointer<MyFilmsModel> self(this);
    HttpReply reply;
    bool fetched = false;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/api/myfilms/") + EngineClient::pathSegment(*m_id) + QStringLiteral("/export");
        const std::optional<QJsonObject> body;
        const double timeout = exportTimeout;
        reply = co_await client->raw(method, path, body, timeout);
        // Stays false when the request throws, so a failed request and a status other than 200 end
        // in the same report below, after the test of self.
        fetched = true;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (!fetched || reply.status != 200) {
        report(false, QStringLiteral("Could not export it."));
        co_return;
    }

    // The panel opens only once the bytes are here, so the user is not asked for a place when
    // there is nothing to write.
    PanelOptions options;
    options.save = true;
    options.prompt = QStringLiteral("Export");
    options.message = QStringLiteral("Export the film");
    options.suggestedName = exportFileName(m_name);
    options.nameFilters = textFilters;
    const std::optional<QString> chosen = choosePath(m_panels.get(), options);
    if (!chosen)
        co_return;
    const QString path = *chosen;
    const QString failure = writeAtomically(path, reply.body);
    if (!failure.isEmpty()) {
        report(false, QStringLiteral("Could not write the file: ") + failure);
        co_return;
    }
    report(true, QStringLiteral("Exported to “") + QFileInfo(path).fileName() + QStringLiteral("”."));
}

QCoro::Task<> MyFilmsModel::importFile(EngineClient *client, FilmSettings *film)
{
    if (!client)
        co_return;
    PanelOptions options;
    options.prompt = QStringLiteral("Import");
    options.message = QStringLiteral("Choose a My film file");
    options.nameFilters = textFilters;
    const std::optional<QString> chosen = choosePath(m_panels.get(), options);
    if (!chosen)
        co_return;
    const QString path = *chosen;
    const std::optional<QString> text = readFilmFile(path);
    if (!text) {
        report(false, notAFilmFile);
        co_return;
    }

    QPointer<MyFilmsModel> self(this);
    // The engine client and the film settings can also go away during the request. Their raw
    // pointers are taken from these guards only after the wait, and are then null instead of
    // dangling.
    QPointer<EngineClient> guard(client);
    QPointer<FilmSettings> settings(film);
    QJsonValue reply;
    try {
        const QString method = QStringLiteral("POST");
        const QString target = QStringLiteral("/api/myfilms/import");
        const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("text"), *text}};
        const double timeout = listTimeout;
        reply = co_await client->json(method, target, body, timeout);
    } catch (const std::exception &error) {
        if (self)
            report(false, EngineClient::errorText(error));
        co_return;
    }
    if (!self)
        co_return;
    // The name in the reply is preferred, as the file may have been renamed; the file name is the
    // fallback.
    const QString shown = json::text(reply.toObject(), u"name", QFileInfo(path).fileName());
    EngineClient *live = guard.data();
    FilmSettings *liveFilm = settings.data();
    // Success is reported only after the reload has finished. That is a second wait, so self is
    // tested once more.
    co_await reloadAfterChange(live, liveFilm);
    if (self)
        report(true, QStringLiteral("Imported “") + shown + QStringLiteral("”."));
}

} // namespace tondra
