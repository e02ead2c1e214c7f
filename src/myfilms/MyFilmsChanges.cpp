// Starting a film from a stock, taking the stock's look back, saving and deleting.
#include "myfilms/MyFilmsModel.h"

#include "core/JsonRead.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"

#include <QPointer>
#include <QRegularExpression>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

const QString texturePrompt = QStringLiteral("Texture must be a whole number from −100 to 100.");

QString filmPath(const QString &id)
{
    // Ids go into the path as one segment, whatever the engine hands out.
    return QStringLiteral("/api/myfilms/") + EngineClient::pathSegment(id);
}

// The texture as the user typed it, made ready to send: "" or a whole number from −100 to 100.
std::optional<QString> acceptedTexture(const QString &typed)
{
    QString text = typed.trimmed();
    // The minus sign U+2212, which the prompt itself shows, becomes an ASCII hyphen because the
    // pattern below knows no other sign: "−45" goes on as "-45".
    text.replace(QChar(0x2212), u'-');
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]{1,3}$"));
    // An empty field is a valid answer and differs from nullopt: defaultsBody then leaves the
    // texture key out.
    if (text.isEmpty())
        return text;
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // Three digits still reach 999, so the range needs its own test: "1000" already fails the
    // pattern, while "150" passes it and is refused here.
    const int n = text.toInt();
    if (n < -100 || n > 100)
        return std::nullopt;
    return text;
}

} // namespace

// The base comes by value because a reference argument could dangle once the coroutine suspends. A
// reply that is not a JSON object gives an empty object; nullopt means that the request threw, and
// the callers then stop without a message of their own.
QCoro::Task<std::optional<QJsonObject>> MyFilmsModel::stockStart(QString base, EngineClient *client)
{
    QPointer<MyFilmsModel> self(this);
    try {
        const QString path = QStringLiteral("/api/myfilms/start");
        const QMap<QString, QString> query{{QStringLiteral("base"), base}};
        const QJsonValue reply = co_await client->get(path, query);
        co_return reply.toObject();
    } catch (const std::exception &error) {
        // The model may be destroyed while the request runs, and report touches its members.
        if (self)
            report(false, EngineClient::errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<> MyFilmsModel::startNew(QString base, EngineClient *client)
{
    if (!client)
        co_return;
    QPointer<MyFilmsModel> self(this);
    const std::optional<QJsonObject> stock = co_await stockStart(base, client);
    if (!self || !stock)
        co_return;
    // Having no id marks the film as not stored yet, which later makes save send a POST together
    // with the base.
    setId(std::nullopt);
    setName(QString());
    setBase(base);
    setBw(json::boolean(*stock, u"bw", false));
    fill(json::object(*stock, u"look"), json::object(*stock, u"defaults"));
    // Editing goes on after the fields are filled: the signal is emitted inside the setter, and a
    // listener that builds the editor on it finds this film's values in place.
    setEditing(true);
    setDirty(true);
    report(true, QStringLiteral("Give it a name, adjust it, then Save."));
}

QCoro::Task<> MyFilmsModel::resetToStock(EngineClient *client)
{
    if (!client)
        co_return;
    QPointer<MyFilmsModel> self(this);
    const QString base = m_base;
    const std::optional<QJsonObject> stock = co_await stockStart(base, client);
    if (!self || !stock)
        co_return;
    // Name, id, base and the bw flag stay as they are, so a later save still goes to the same
    // film.
    fill(json::object(*stock, u"look"), json::object(*stock, u"defaults"));
    setDirty(true);
    report(true, QStringLiteral("Back to the stock’s own look. Save to keep it."));
}

QCoro::Task<> MyFilmsModel::save(EngineClient *client, FilmSettings *film)
{
    // A save still running keeps a second one out, so two quick clicks do not post a new film
    // twice. Once busy is set, each way out on a living model has to clear it, here or in
    // sendChange, or later saves would stop at this test.
    if (m_busy || !client)
        co_return;
    setBusy(true);

    const QString name = m_name.trimmed();
    if (name.isEmpty()) {
        report(false, QStringLiteral("Give the film a name first."));
        setBusy(false);
        co_return;
    }
    const std::optional<QString> texture = acceptedTexture(m_texture);
    if (!texture) {
        report(false, texturePrompt);
        setBusy(false);
        co_return;
    }
    // Must come before defaultsBody, which reads m_texture and accepts only an ASCII sign: a field
    // still holding "−45" would be sent without a texture.
    setTexture(*texture);

    QPointer<MyFilmsModel> self(this);
    // Client and film settings may be destroyed during the request. The guarded pointers then turn
    // null, and the raw ones are taken from them only after the reply.
    QPointer<EngineClient> guard(client);
    QPointer<FilmSettings> settings(film);
    QJsonObject body{{QStringLiteral("name"), name},
                     {QStringLiteral("look"), lookBody()},
                     {QStringLiteral("defaults"), defaultsBody()}};
    QString method = QStringLiteral("PUT");
    QString path;
    if (m_id) {
        path = filmPath(*m_id);
    } else {
        // Only a new film names its stock: a stored film never changes it.
        method = QStringLiteral("POST");
        path = QStringLiteral("/api/myfilms");
        body.insert(QStringLiteral("base"), m_base);
    }
    const std::optional<QJsonObject> sent = body;
    const std::optional<QJsonValue> reply = co_await sendChange(method, path, sent, client);
    // On failure sendChange has already reported and ended the busy state; the editor keeps its
    // edits for another try.
    if (!self || !reply)
        co_return;
    if (reply->isObject()) {
        const QJsonObject stored = reply->toObject();
        // A new film gets its id here, so the next save is a PUT to that id instead of another
        // POST.
        setId(idText(stored));
        setName(json::text(stored, u"name", name));
    }
    setDirty(false);
    report(true, QStringLiteral("Saved."));
    EngineClient *live = guard.data();
    FilmSettings *liveFilm = settings.data();
    // Busy lasts through the reload. If reading the list fails, load's message replaces "Saved."
    co_await reloadAfterChange(live, liveFilm);
    if (self)
        setBusy(false);
}

QCoro::Task<> MyFilmsModel::deleteFilm(EngineClient *client, FilmSettings *film)
{
    if (!m_id || !client)
        co_return;
    setBusy(true);

    QPointer<MyFilmsModel> self(this);
    QPointer<EngineClient> guard(client);
    QPointer<FilmSettings> settings(film);
    const QString method = QStringLiteral("DELETE");
    const QString path = filmPath(*m_id);
    const std::optional<QJsonObject> body;
    const std::optional<QJsonValue> reply = co_await sendChange(method, path, body, client);
    if (!self || !reply)
        co_return;
    // Only a completed request closes the editor; after a failed one the film is still open.
    setEditing(false);
    setId(std::nullopt);
    setDirty(false);
    report(true, QStringLiteral("Deleted."));
    EngineClient *live = guard.data();
    FilmSettings *liveFilm = settings.data();
    co_await reloadAfterChange(live, liveFilm);
    if (self)
        setBusy(false);
}

// Busy is cleared here only on failure. After a success it stays set, because save and deleteFilm
// still have to reload and clear it themselves.
QCoro::Task<std::optional<QJsonValue>> MyFilmsModel::sendChange(QString method, QString path,
                                                                std::optional<QJsonObject> body, EngineClient *client)
{
    QPointer<MyFilmsModel> self(this);
    try {
        const double timeout = listTimeout;
        const QJsonValue reply = co_await client->json(method, path, body, timeout);
        co_return reply;
    } catch (const std::exception &error) {
        if (self) {
            report(false, EngineClient::errorText(error));
            setBusy(false);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> MyFilmsModel::reloadAfterChange(EngineClient *client, FilmSettings *film)
{
    QPointer<MyFilmsModel> self(this);
    QPointer<FilmSettings> settings(film);
    // load reports a failed request instead of throwing, so the film settings are read again even
    // when the list could not be.
    co_await load(client);
    if (!self || !settings)
        co_return;
    co_await settings->loadMyFilms();
}

} // namespace tondra
