// Phase 5 of the self-check: the models behind the My films, Settings, Feedback and Help panes, as
// private instances, against the running engine.
#include "selfcheck/SelfTest.h"

#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "host/UnixHTTP.h"
#include "myfilms/MyFilmsModel.h"
#include "panes/AppSettingsModel.h"
#include "panes/FeedbackModel.h"
#include "selfcheck/CheckPrinter.h"
#include "selfcheck/Scratch.h"
#include "selfcheck/UserData.h"

#include <QJsonValue>

#include <algorithm>

namespace tondra {

namespace {

// The first usable film stock of the converter's film choice, counted from the very first choice.
std::optional<Choice> firstStock(const FilmSettings &film)
{
    for (const Extra &extra : film.extras()) {
        if (extra.id != QStringLiteral("film"))
            continue;
        for (const Choice &choice : film.choices(extra)) {
            if (!choice.value.isEmpty() && !choice.value.startsWith(QStringLiteral("my:")))
                return choice;
        }
        break;
    }
    return std::nullopt;
}

QString testFilmName()
{
    return QStringLiteral("Selftest film ") + scratch::shortId(6);
}

bool recordIs(const QJsonObject &record, const std::optional<QString> &id)
{
    return id && MyFilmsModel::idText(record) == id;
}

// The film as the second load read it: the edited warmth and the starting sharpening.
bool editKept(const QList<QJsonObject> &films, const std::optional<QString> &id)
{
    return std::any_of(films.cbegin(), films.cend(), [&](const QJsonObject &record) {
        const QJsonValue warmth = record.value(QStringLiteral("look")).toObject().value(QStringLiteral("warmth"));
        const QJsonValue sharpen = record.value(QStringLiteral("defaults")).toObject().value(QStringLiteral("sharpen"));
        return recordIs(record, id) && warmth.isDouble() && qint64(warmth.toDouble()) == 20
            && sharpen == QJsonValue(QStringLiteral("light"));
    });
}

bool offered(const FilmSettings &film, const std::optional<QString> &id)
{
    return id && std::any_of(film.myFilms().cbegin(), film.myFilms().cend(),
                             [&](const MyFilm &mine) { return mine.filmValue() == QStringLiteral("my:") + *id; });
}

// The texture of the last record with this id, as stored: a whole number, never a text.
bool textureStoredAsNumber(const QList<QJsonObject> &films, const std::optional<QString> &id, qint64 expected)
{
    const QString wanted = id.value_or(QString());
    for (auto it = films.crbegin(); it != films.crend(); ++it) {
        if (MyFilmsModel::idText(*it).value_or(QString()) != wanted)
            continue;
        const QJsonValue texture = it->value(QStringLiteral("defaults")).toObject().value(QStringLiteral("texture"));
        return texture.isDouble() && texture.toDouble() == double(expected);
    }
    return false;
}

// Creates, edits, reads back and deletes an own film, tries the editor's refusals and its reading of
// a pasted minus sign. Only the two films made here are ever deleted.
QCoro::Task<> myFilmsChecks(Models models, CheckPrinter *check)
{
    FilmSettings *film = models.film;
    EngineClient *client = models.engine->client();
    MyFilmsModel films;
    co_await films.load(client);
    const qsizetype count0 = films.films().size();

    const std::optional<Choice> stock = firstStock(*film);
    check->check(QStringLiteral("a film stock to copy exists"), stock.has_value());
    if (stock) {
        const QString label = stock->label;
        co_await films.startNew(label, client);
        check->check(QStringLiteral("a new My film starts from the stock's look"),
                     films.editing() && !films.id() && films.base() == label);

        films.setName(testFilmName());
        QMap<QString, double> look = films.look();
        look.insert(QStringLiteral("warmth"), 12);
        films.setLook(look);
        QMap<QString, QString> defaults = films.defaults();
        defaults.insert(QStringLiteral("sharpen"), QStringLiteral("light"));
        films.setDefaults(defaults);
        films.setTexture(QStringLiteral("15"));
        co_await films.save(client, film);
        check->check(QStringLiteral("it saves"), films.id() && films.ok() && films.films().size() == count0 + 1);
        const QString name = films.name();
        check->check(QStringLiteral("the film list now offers it"),
                     std::any_of(film->myFilms().cbegin(), film->myFilms().cend(),
                                 [&](const MyFilm &mine) { return mine.name == name; }));

        const std::optional<QString> kept = films.id();
        look = films.look();
        look.insert(QStringLiteral("warmth"), 20);
        films.setLook(look);
        co_await films.save(client, film);
        MyFilmsModel second;
        co_await second.load(client);
        check->check(QStringLiteral("an edit is kept"), editKept(second.films(), kept));

        co_await films.deleteFilm(client, film);
        check->check(QStringLiteral("it deletes"), films.films().size() == count0 && !offered(*film, kept));
    }

    films.setName(QStringLiteral("  "));
    co_await films.save(client, film);
    check->check(QStringLiteral("an empty name is refused politely"), !films.ok());
    const QStringList tones = MyFilmsModel::bwTones();
    check->check(QStringLiteral("the black-and-white tones are the engine's own"),
                 tones == QStringList{"neutral", "warm", "cool"} && !tones.contains(QStringLiteral("sepia")));

    if (stock) {
        const QString label = stock->label;
        co_await films.startNew(label, client);
        films.setName(testFilmName());
        const qsizetype count1 = films.films().size();
        const auto refused = [&] { return !films.ok() && !films.id() && films.films().size() == count1; };

        films.setTexture(QStringLiteral("12.5"));
        co_await films.save(client, film);
        check->check(QStringLiteral("a texture that is not a whole number is refused"), refused());
        films.setTexture(QStringLiteral("999"));
        co_await films.save(client, film);
        check->check(QStringLiteral("a texture outside -100 to 100 is refused, not clamped"), refused());

        // As pasted from a text with typographic minus signs.
        films.setTexture(QStringLiteral("\u221220"));
        co_await films.save(client, film);
        check->check(QStringLiteral("a pasted unicode minus is understood"),
                     films.ok() && films.id() && films.texture() == QStringLiteral("-20") && !films.dirty());
        check->check(QStringLiteral("the texture is saved as a whole number"),
                     textureStoredAsNumber(films.films(), films.id(), -20));

        co_await films.deleteFilm(client, film);
        check->check(QStringLiteral("the texture test film is gone again"), films.films().size() == count1);
    }

    films.closeEditor();
    check->check(QStringLiteral("closing the editor leaves nothing dirty behind"),
                 !films.editing() && !films.id() && !films.dirty());
}

// The folder settings read, stored and read back, the refusal of a relative Save-to folder and the
// update check, through a settings model of the phase's own. What the user had is put back.
QCoro::Task<> settingsChecks(Models models, CheckPrinter *check)
{
    EngineClient *client = models.engine->client();
    const AppSettingsModel::ReloadBatch noBatch;
    // Put back at the end: only what was actually read, never a default in place of the user's value.
    const FolderSettingsRead previous = co_await FolderSettingsRead::read(client);
    AppSettingsModel settings;
    co_await settings.load(client);
    check->check(QStringLiteral("settings are read"), !settings.saveTo().isEmpty() && !settings.photosDir().isEmpty());

    const bool old = settings.openWhenDone();
    const QJsonObject flipped{{"open_when_done", !old}};
    co_await settings.put(flipped, client, nullptr, noBatch);
    co_await settings.load(client);
    check->check(QStringLiteral("a setting round-trips"), settings.openWhenDone() == !old);
    if (previous.openWhenDone) {
        const QJsonObject back{{"open_when_done", *previous.openWhenDone}};
        co_await settings.put(back, client, nullptr, noBatch);
    }

    const QJsonObject relative{{"save_to", "relative/path"}};
    co_await settings.put(relative, client, nullptr, noBatch);
    check->check(QStringLiteral("a bad folder is explained"), !settings.ok() && !settings.message().isEmpty());
    if (settings.ok() && previous.saveTo) {
        // The engine took it: the user's folder comes back all the same.
        const QJsonObject back{{"save_to", *previous.saveTo}};
        co_await settings.put(back, client, nullptr, noBatch);
    }

    co_await settings.checkForUpdate(client);
    check->check(QStringLiteral("the update check answers in words"), !settings.update().isEmpty());
}

// What the feedback model learns from the engine, its refusal of an empty report, and the report's
// key. Nothing is stored: the only send is refused before any request.
QCoro::Task<> feedbackChecks(Models models, CheckPrinter *check)
{
    EngineClient *client = models.engine->client();
    FeedbackModel feedback;
    co_await feedback.load(client);
    check->check(QStringLiteral("feedback learns what is sent"), !feedback.details().isEmpty());

    feedback.setText(QStringLiteral(" "));
    co_await feedback.send(client, false);
    check->check(QStringLiteral("an empty report is refused"), !feedback.ok() && !feedback.savedId());

    feedback.setText(QStringLiteral("The preview is slow"));
    const QString plain = feedback.fingerprint();
    feedback.setText(QStringLiteral("  The preview is slow \n"));
    check->check(QStringLiteral("the feedback key ignores whitespace around the words"),
                 !plain.isEmpty() && plain == feedback.fingerprint());
    feedback.setText(QString());
}

// The start page of the guide, as the help viewer asks for it.
QCoro::Task<> guideCheck(Models models, CheckPrinter *check)
{
    EngineClient *client = models.engine->client();
    bool served = false;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/guide-mac.html");
        const std::optional<QJsonObject> none;
        const double timeout = 20;
        const HttpReply reply = co_await client->raw(method, path, none, timeout);
        served = reply.status == 200 && QString::fromUtf8(reply.body).contains(QStringLiteral("<html"));
    } catch (const std::exception &) {
        served = false;
    }
    check->check(QStringLiteral("the guide is served"), served);
}

} // namespace

QCoro::Task<> SelfTest::phase5(Models models, CheckPrinter *check)
{
    co_await myFilmsChecks(models, check);
    // A request that could not be sent for its URL is a failure, but no time-out.
    check->check(QStringLiteral("a timeout is told apart from a real failure"),
                 !FeedbackModel::isTimeout(UnixHTTPError::unsafeRequest()));
    co_await settingsChecks(models, check);
    co_await feedbackChecks(models, check);
    co_await guideCheck(models, check);
}

} // namespace tondra
