// Phase 3 of the self-check: the film settings model against the engine's list of settings, then the
// preview of the first photo.
#include "selfcheck/SelfTest.h"

#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "selfcheck/CheckPrinter.h"
#include "selfcheck/Waiting.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>

#include <algorithm>

namespace tondra {

namespace {

// Returns a copy, so the caller's setting does not depend on the model's list staying as it is.
// The first match wins if an id occurs twice.
std::optional<Extra> firstExtra(const FilmSettings &film, const QString &id)
{
    for (const Extra &extra : film.extras()) {
        if (extra.id == id)
            return extra;
    }
    return std::nullopt;
}

// A choice setting whose first choice has an empty group.
QJsonObject malformedChoice()
{
    const QJsonObject automatic{{"value", ""}, {"label", "Auto-detect"}, {"group", ""}};
    // Well formed on purpose: its group has to survive while the empty one beside it is read as
    // none.
    const QJsonObject kodak{{"value", "kodak"}, {"label", "Kodak"}, {"group", "Kodak"}};
    return QJsonObject{{"id", "film"}, {"label", "Film stock"}, {"choices", QJsonArray{automatic, kodak}}};
}

// A range with its bounds swapped, a step of zero, a default outside both bounds and one end label.
QJsonObject malformedRange()
{
    const QJsonObject range{{"min", 10}, {"max", -10}, {"step", 0}, {"default", 99}, {"ends", QJsonArray{"dark"}}};
    return QJsonObject{{"id", "exposure"}, {"label", "Exposure"}, {"range", range}};
}

// Expects the result of parsing malformedChoice(). A setting that was not parsed, or was parsed as
// another kind, counts as a failed check and is not dereferenced.
bool emptyGroupReadAsNone(const std::optional<Extra> &parsed)
{
    const Extra::ChoiceKind *kind = parsed ? parsed->choice() : nullptr;
    return kind && kind->choices.size() == 2 && !kind->choices.at(0).group
        && kind->choices.at(1).group == QStringLiteral("Kodak");
}

// Expects the result of parsing malformedRange(), whose input is min 10, max -10, step 0 and
// default 99. A range of -10 to 10 with a step of 1 and a default of 10 would pass; a default
// still at 99 would not. The missing second end label must be there as an empty text.
bool rangeNormalised(const std::optional<Extra> &parsed)
{
    const Extra::RangeKind *range = parsed ? parsed->range() : nullptr;
    return range && range->ends.size() == 2 && range->ends.at(1).isEmpty() && range->min <= range->max
        && range->step > 0 && range->def >= range->min && range->def <= range->max;
}

// The first stock after the first choice: not empty and not an own film.
QString stockAfterFirst(const QList<Choice> &choices)
{
    // Starting at 1 skips the first choice whatever it holds; a list of one or none gives an empty
    // result. With the values "auto", "my:4" and "kodak" the result is "kodak".
    for (qsizetype i = 1; i < choices.size(); ++i) {
        const QString &value = choices.at(i).value;
        if (!value.isEmpty() && !value.startsWith(QStringLiteral("my:")))
            return value;
    }
    return QString();
}

// With "TONDRA_DUMP" set (even to ""), the preview's pictures go into that folder as
// preview-after.png and preview-before.png; failures are skipped silently.
void dumpPictures(const PreviewModel &preview)
{
    if (!qEnvironmentVariableIsSet("TONDRA_DUMP"))
        return;
    const QString folder = qEnvironmentVariable("TONDRA_DUMP");
    const std::array<std::pair<const char *, QImage>, 2> pictures{{{"after", preview.after()},
                                                                   {"before", preview.before()}}};
    for (const auto &[word, picture] : pictures) {
        // A render that has not arrived leaves a null picture; the other one is still written.
        if (picture.isNull())
            continue;
        // Encoded in memory first, so that a failed encoding does not truncate a picture already
        // in the folder.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(picture) || bytes.isEmpty())
            continue;
        QFile file(folder + QStringLiteral("/preview-") + QLatin1String(word) + QStringLiteral(".png"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
}

// The preview of the first photo: renders, goes out of date, renders again, keeps the last of a
// burst of changes, and can be paused, forgotten and cleared.
QCoro::Task<> previewChecks(Models models, Photo first, Extra warmth, CheckPrinter *check)
{
    // The parameters are taken by value because this coroutine suspends: its own copies live in
    // its frame until it ends, and the two lambdas below refer to them there.
    FilmSettings *film = models.film;
    PreviewModel *preview = models.preview;
    EngineClient *client = models.engine->client();
    const QString taken = models.photos->takenOf(first);
    // Both lambdas read the film settings at the moment of the call. A signature therefore matches
    // a render only if no setting changes between the two calls.
    const auto start = [&] { preview->start(first, taken, film, client); };
    const auto signature = [&] { return PreviewModel::signature(first, taken, film); };
    using Phase = PreviewModel::Phase;
    // The first render and the Before are polled every 500 ms, later updates every 100 ms. With
    // 300 sleeps that allows about 150 s and 30 s.
    const std::chrono::milliseconds slow(500);
    const std::chrono::milliseconds quick(100);
    constexpr int sleeps = 300;

    // Starts from the defaults, so that adjustments left by earlier steps do not enter the first
    // render.
    film->resetToDefaults();
    QElapsedTimer firstStart;
    firstStart.start();
    start();
    const QString a = signature();
    // A failed render ends the wait too; otherwise the run would sit out the whole limit before
    // reporting it.
    const std::function<bool()> rendered = [preview] {
        return preview->phase() == Phase::shown || preview->phase() == Phase::failed;
    };
    co_await waitUntil(rendered, slow, sleeps);
    // Whole seconds by integer division: 1999 ms prints as 1. A failed render adds the model's
    // message to the check's name, so the reason shows in the output.
    QString name = QStringLiteral("preview renders (After in %1 s)").arg(firstStart.elapsed() / 1000);
    if (preview->phase() == Phase::failed)
        name += QLatin1Char(' ') + preview->message();
    check->check(name, preview->phase() == Phase::shown && !preview->after().isNull() && preview->after().width() > 200);
    check->check(QStringLiteral("the preview is current right after rendering"), !preview->isStale(a));

    // Waited for separately, since the After may be on show before the Before has arrived.
    const std::function<bool()> beforeArrived = [preview] { return !preview->before().isNull(); };
    co_await waitUntil(beforeArrived, slow, sleeps);
    check->check(QStringLiteral("the Before (default settings) render arrives"), !preview->before().isNull());
    dumpPictures(*preview);

    // Only the setting changes here and no render is started, so the picture on show still belongs
    // to the signature in a.
    film->set(warmth, QStringLiteral("21"));
    const QString b = signature();
    check->check(QStringLiteral("a changed setting marks the preview out of date"), preview->isStale(b));

    QElapsedTimer secondStart;
    secondStart.start();
    start();
    // Must follow start() with no await in between: the phase is still running only because the
    // render has had no chance to finish.
    check->check(QStringLiteral("the old picture stays while the next one renders"),
                 !preview->after().isNull() && preview->phase() == Phase::running);
    const QString c = signature();
    // The phase alone would not do, as the old picture stays available: the shown signature must
    // be that of the new settings. A failure ends the wait as well, and the check below then fails
    // on the phase.
    const std::function<bool()> updated = [preview, c] {
        return (preview->phase() == Phase::shown && preview->shownSignature() == c) || preview->phase() == Phase::failed;
    };
    co_await waitUntil(updated, quick, sleeps);
    // One decimal here, because updates can take less than a second: 1234 ms prints as 1.2.
    check->check(QStringLiteral("an update renders (%1 s)").arg(double(secondStart.elapsed()) / 1000, 0, 'f', 1),
                 preview->phase() == Phase::shown && !preview->isStale(c));
    check->check(QStringLiteral("the Before is kept, not rendered again"),
                 !preview->before().isNull() && preview->beforeLabel() == QStringLiteral("Default settings"));

    // Back to back, with nothing awaited in between.
    for (const char *value : {"35", "40", "45"}) {
        film->set(warmth, QLatin1String(value));
        start();
    }
    // Taken after the loop, so it stands for the value 45. A picture of 35 or 40 has another
    // signature and cannot end the wait as a success.
    const QString d = signature();
    const std::function<bool()> lastWins = [preview, d] {
        return (preview->phase() == Phase::shown && preview->shownSignature() == d) || preview->phase() == Phase::failed;
    };
    co_await waitUntil(lastWins, quick, sleeps);
    check->check(QStringLiteral("after a burst of 3 changes the last one wins"),
                 preview->phase() == Phase::shown && preview->shownSignature() == d);

    // The settings are still those of the picture on show. Pausing before anything is awaited must
    // therefore lead back to the shown phase, with the signature in d still current.
    start();
    preview->pause();
    check->check(QStringLiteral("pause stops the render and keeps the shown picture current"),
                 preview->phase() == Phase::shown && !preview->isStale(d));
    preview->forgetSample();
    check->check(QStringLiteral("forgetting the sample drops the shown picture"),
                 preview->after().isNull() && preview->shownSignature().isEmpty());
    // Clearing has to come before the last pause, which needs a model with no picture to fall back
    // on.
    preview->clear();
    check->check(QStringLiteral("clear forgets the picture"), preview->phase() == Phase::idle && preview->after().isNull());
    preview->pause();
    check->check(QStringLiteral("pause with nothing shown leaves it idle"), preview->phase() == Phase::idle);
}

} // namespace

// Loads the settings, checks the parser on handmade input, then changes settings and looks at what
// would be sent. The preview comes last because it needs the warmth setting found here. The film
// settings end at their defaults; phases() puts the user's own back later.
QCoro::Task<> SelfTest::phase3(Models models, Photo first, CheckPrinter *check)
{
    FilmSettings *film = models.film;
    EngineClient *client = models.engine->client();
    co_await film->load(client);

    const std::optional<Extra> filmSetting = firstExtra(*film, QStringLiteral("film"));
    // Without a film setting the list stays empty, so the checks below fail instead of reading an
    // empty optional.
    const QList<Choice> filmChoices = filmSetting ? film->choices(*filmSetting) : QList<Choice>();
    check->check(QStringLiteral("settings built from the engine's list (%1 settings)").arg(film->extras().size()),
                 film->extras().size() > 9);
    check->check(QStringLiteral("film stock choices (%1)").arg(filmChoices.size()), filmChoices.size() > 4);
    // A search over an empty list counts as true, hence the separate test that the film setting
    // exists.
    check->check(QStringLiteral("no film choice has an empty group"),
                 filmSetting && std::all_of(filmChoices.cbegin(), filmChoices.cend(), [](const Choice &choice) {
                     return !choice.group || !choice.group->isEmpty();
                 }));

    check->check(QStringLiteral("an empty choice group means no group (the list needs no My films)"),
                 emptyGroupReadAsNone(FilmSettings::parse(malformedChoice())));
    check->check(QStringLiteral("a malformed range is normalised (two ends, min<=max, step>0) and does not trap"),
                 rangeNormalised(FilmSettings::parse(malformedRange())));
    const std::array groups{SettingsGroup::colour, SettingsGroup::detail, SettingsGroup::info, SettingsGroup::output};
    check->check(QStringLiteral("groups: colour/detail/info/output each have settings"),
                 std::all_of(groups.cbegin(), groups.cend(),
                             [film](SettingsGroup group) { return !film->extras(group).isEmpty(); }));

    const std::optional<Extra> warmth = firstExtra(*film, QStringLiteral("warmth"));
    // Everything below dereferences both settings. Leaving here skips the preview checks as well,
    // and the failure line keeps the verdict from being "ALL OK".
    if (!warmth || !filmSetting) {
        check->fail(QStringLiteral("warmth and film settings exist"));
        co_return;
    }

    const qint64 revision = film->revision();
    film->set(*warmth, QStringLiteral("20"));
    // Compared with the text "20": a JSON number 20 would not be equal. The revision only has to
    // rise, by whatever amount.
    check->check(QStringLiteral("a change bumps the revision and is sent as text"),
                 film->revision() > revision && film->extrasNow().value(QStringLiteral("warmth")) == QJsonValue("20"));
    film->set(*warmth, QStringLiteral("0"));

    // Without a usable stock this sets an empty value, and the check that the choice is remembered
    // then fails on the empty text.
    film->set(*filmSetting, stockAfterFirst(film->choices(*filmSetting)));
    const QString stock = film->value(*filmSetting);
    // A second model with no state from the first: it can know the stock only from what was stored
    // outside the first one.
    FilmSettings second;
    co_await second.load(client);
    check->check(QStringLiteral("the film choice is remembered between runs"),
                 !stock.isEmpty() && second.value(*filmSetting) == stock);
    const ExtraValues before = film->defaultExtras();
    check->check(QStringLiteral("the Before settings keep the film but no adjustments"),
                 before.value(QStringLiteral("film")) == QJsonValue(stock) && !before.contains(QStringLiteral("warmth")));

    film->setFilmAnswer(QStringLiteral("mine"));
    // Raised by hand for the answer, whereas the set() call above had to raise the revision
    // itself.
    film->setRevision(film->revision() + 1);
    check->check(QStringLiteral("the film answer rides with the settings"),
                 film->extrasNow().value(QStringLiteral("film_answer")) == QJsonValue("mine"));
    film->set(*filmSetting, QString());
    // The key itself must be gone; an empty answer still being sent would fail.
    check->check(QStringLiteral("changing the film forgets the answer"),
                 !film->extrasNow().contains(QStringLiteral("film_answer")));

    co_await previewChecks(models, first, *warmth, check);
    film->resetToDefaults();
}

} // namespace tondra
