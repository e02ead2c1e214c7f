// Phase 3 of the self-check: the film settings model against the engine's list of settings, then the
// preview of the first photo.
#include "selfcheck/SelfTest.h"

#include "film/FilmSettings.h"
#include "host/EngineController.h"
#include "selfcheck/CheckPrinter.h"

#include <QJsonArray>

#include <algorithm>

namespace tondra {

namespace {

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
    const QJsonObject kodak{{"value", "kodak"}, {"label", "Kodak"}, {"group", "Kodak"}};
    return QJsonObject{{"id", "film"}, {"label", "Film stock"}, {"choices", QJsonArray{automatic, kodak}}};
}

// A range with its bounds swapped, a step of zero, a default outside both bounds and one end label.
QJsonObject malformedRange()
{
    const QJsonObject range{{"min", 10}, {"max", -10}, {"step", 0}, {"default", 99}, {"ends", QJsonArray{"dark"}}};
    return QJsonObject{{"id", "exposure"}, {"label", "Exposure"}, {"range", range}};
}

bool emptyGroupReadAsNone(const std::optional<Extra> &parsed)
{
    const Extra::ChoiceKind *kind = parsed ? parsed->choice() : nullptr;
    return kind && kind->choices.size() == 2 && !kind->choices.at(0).group
        && kind->choices.at(1).group == QStringLiteral("Kodak");
}

bool rangeNormalised(const std::optional<Extra> &parsed)
{
    const Extra::RangeKind *range = parsed ? parsed->range() : nullptr;
    return range && range->ends.size() == 2 && range->ends.at(1).isEmpty() && range->min <= range->max
        && range->step > 0 && range->def >= range->min && range->def <= range->max;
}

// The first stock after the first choice: not empty and not an own film.
QString stockAfterFirst(const QList<Choice> &choices)
{
    for (qsizetype i = 1; i < choices.size(); ++i) {
        const QString &value = choices.at(i).value;
        if (!value.isEmpty() && !value.startsWith(QStringLiteral("my:")))
            return value;
    }
    return QString();
}

} // namespace

QCoro::Task<> SelfTest::phase3(Models models, Photo first, CheckPrinter *check)
{
    Q_UNUSED(first);
    FilmSettings *film = models.film;
    EngineClient *client = models.engine->client();
    co_await film->load(client);

    const std::optional<Extra> filmSetting = firstExtra(*film, QStringLiteral("film"));
    const QList<Choice> filmChoices = filmSetting ? film->choices(*filmSetting) : QList<Choice>();
    check->check(QStringLiteral("settings built from the engine's list (%1 settings)").arg(film->extras().size()),
                 film->extras().size() > 9);
    check->check(QStringLiteral("film stock choices (%1)").arg(filmChoices.size()), filmChoices.size() > 4);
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
    if (!warmth || !filmSetting) {
        check->fail(QStringLiteral("warmth and film settings exist"));
        co_return;
    }

    const qint64 revision = film->revision();
    film->set(*warmth, QStringLiteral("20"));
    check->check(QStringLiteral("a change bumps the revision and is sent as text"),
                 film->revision() > revision && film->extrasNow().value(QStringLiteral("warmth")) == QJsonValue("20"));
    film->set(*warmth, QStringLiteral("0"));

    film->set(*filmSetting, stockAfterFirst(film->choices(*filmSetting)));
    const QString stock = film->value(*filmSetting);
    FilmSettings second;
    co_await second.load(client);
    check->check(QStringLiteral("the film choice is remembered between runs"),
                 !stock.isEmpty() && second.value(*filmSetting) == stock);
    const ExtraValues before = film->defaultExtras();
    check->check(QStringLiteral("the Before settings keep the film but no adjustments"),
                 before.value(QStringLiteral("film")) == QJsonValue(stock) && !before.contains(QStringLiteral("warmth")));

    film->setFilmAnswer(QStringLiteral("mine"));
    film->setRevision(film->revision() + 1);
    check->check(QStringLiteral("the film answer rides with the settings"),
                 film->extrasNow().value(QStringLiteral("film_answer")) == QJsonValue("mine"));
    film->set(*filmSetting, QString());
    check->check(QStringLiteral("changing the film forgets the answer"),
                 !film->extrasNow().contains(QStringLiteral("film_answer")));

    film->resetToDefaults();
}

} // namespace tondra
