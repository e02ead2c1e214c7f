/*
 * Holds the settings an engine declares, the values chosen for them, and the messages and
 * questions that follow from a choice. load() fetches the declarations, own films and stock
 * defaults in turn, then calls restore(), which needs the engine id and ranges from the first
 * reply. Reads go through value(), which turns stored text into something the declaration allows.
 * User changes pass through small setters that signal real changes, are persisted, and raise the
 * revision last. The coroutines check after a wait that the object still exists, and note checks
 * also that they were not cancelled.
 */
#include "film/FilmSettings.h"

#include "host/EngineClient.h"
#include "core/JsonRead.h"

#include <QJsonArray>
#include <QSettings>

#include <chrono>
#include <limits>
#include <utility>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

const QString filmId = QStringLiteral("film");
const QString notesId = QStringLiteral("film_notes");
// Marks a film value as one of the user's own films; a value without it is looked up among the
// stock defaults.
const QString myPrefix = QStringLiteral("my:");
// These two keys are shared by all engines and sit beside the per-engine "settings.<engine>" keys,
// which is why engineKeyUsable() refuses the engine names "texture" and "quality".
const QString textureKey = QStringLiteral("settings.texture");
const QString qualityKey = QStringLiteral("settings.quality");
// Quiet time after an edit of the notes before they are sent for a check.
constexpr auto noteWait = std::chrono::milliseconds(900);
constexpr double noteTimeout = 10;

// An optional "+" or "-", then one or more decimal digits and nothing else, within 64 bits.
std::optional<qint64> readInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Catches both empty text and a lone sign, so the loop below has at least one character to
    // read.
    if (i == text.size())
        return std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is allowed
    // after "-" but not after "+".
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Tests before multiplying, so the magnitude cannot wrap. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a next digit 7 gives (limit - 7)
        // / 10 = 922337203685477580 and passes; a digit 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negating while still unsigned lets the lowest 64-bit value through; negating it as a signed
    // number would overflow.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// What QSettings gives back for a stored integer: a number, or its text from the settings file.
std::optional<qint64> storedInteger(const QVariant &stored)
{
    // Settings kept as text in a file come back as strings, while native stores can return
    // numbers. Other types, such as a double or a bool, count as not stored, so the caller's
    // default applies.
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return stored.toLongLong();
    case QMetaType::QString:
        return readInteger(stored.toString());
    default:
        return std::nullopt;
    }
}

// "+" above zero, the minus sign U+2212 below it, then the magnitude; zero has no sign.
QString signedText(qint64 n)
{
    // The subtraction is done unsigned because -n overflows for the lowest qint64.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const QString sign = n > 0 ? QStringLiteral("+") : n < 0 ? QStringLiteral("\u2212") : QString();
    return sign + QString::number(magnitude);
}

QString lowerFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    // A character outside the basic plane takes two UTF-16 units; lowering just the first half
    // would leave it unchanged.
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toLower() + text.mid(first);
}

// Reads "min" and "max", each with its own fallback, and puts them in order, since clamping needs
// lower <= upper. With fallbacks 85 and 100, an object holding just "min": 120 gives 120 and 100,
// which are swapped to 100..120.
ClosedRange readRange(const QJsonObject &object, qint64 lowFallback, qint64 highFallback)
{
    qint64 low = json::integer(object, u"min", lowFallback);
    qint64 high = json::integer(object, u"max", highFallback);
    if (low > high)
        std::swap(low, high);
    return {low, high};
}

// An empty array passes, so a caller that needs an entry must test for that itself. One entry that
// is not an object rejects the whole list.
bool isListOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &entry) { return entry.isObject(); });
}

} // namespace

QString settingsGroupName(SettingsGroup group)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a group is added.
    switch (group) {
    case SettingsGroup::basic: return QStringLiteral("basic");
    case SettingsGroup::colour: return QStringLiteral("colour");
    case SettingsGroup::detail: return QStringLiteral("detail");
    case SettingsGroup::output: return QStringLiteral("output");
    case SettingsGroup::info: return QStringLiteral("info");
    case SettingsGroup::saveas: return QStringLiteral("saveas");
    }
    return {};
}

// Compares against settingsGroupName(), so the two directions cannot disagree on spelling. The
// match is exact, including case. A new group must also be added to the list here, or its name
// will not be found.
std::optional<SettingsGroup> settingsGroupFromName(QStringView name)
{
    for (SettingsGroup group : {SettingsGroup::basic, SettingsGroup::colour, SettingsGroup::detail,
                                SettingsGroup::output, SettingsGroup::info, SettingsGroup::saveas}) {
        if (name == settingsGroupName(group))
            return group;
    }
    return std::nullopt;
}

// The table has two uses: groupOf() takes the group from it, and defaultExtras() leaves out the
// ids listed in it, except the film notes. Adding an id therefore changes both where a setting is
// shown and whether it is part of the default extras.
const QHash<QString, SettingsGroup> &extraGroup()
{
    static const QHash<QString, SettingsGroup> table{
        {QStringLiteral("balance"), SettingsGroup::colour},
        {QStringLiteral("exposure"), SettingsGroup::colour},
        {QStringLiteral("warmth"), SettingsGroup::colour},
        {QStringLiteral("tint"), SettingsGroup::colour},
        {QStringLiteral("sharpen"), SettingsGroup::detail},
        {QStringLiteral("dust"), SettingsGroup::detail},
        {QStringLiteral("tiff"), SettingsGroup::output},
        {QStringLiteral("film_notes"), SettingsGroup::info},
        {QStringLiteral("camera"), SettingsGroup::info},
        {QStringLiteral("lens"), SettingsGroup::info},
        {QStringLiteral("focal"), SettingsGroup::info},
        {QStringLiteral("print_film"), SettingsGroup::output},
        {QStringLiteral("print_notes"), SettingsGroup::output},
        {QStringLiteral("print_settings"), SettingsGroup::output},
        {QStringLiteral("print_date"), SettingsGroup::output},
        {QStringLiteral("save_as"), SettingsGroup::saveas},
    };
    return table;
}

SettingsGroup groupOf(const QString &id)
{
    // An id that is not in the table, such as "film", belongs to the basic group.
    return extraGroup().value(id, SettingsGroup::basic);
}

// Picks the known keys out of a film's saved defaults and skips those whose value is not text. The
// texture is kept as read; applyStockDefaults() clamps it, because the allowed range is not known
// here.
StartingSettings StartingSettings::read(const QJsonObject &object)
{
    StartingSettings result;
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        if (const auto text = json::optText(object.value(name)))
            result.choices.insert(name, *text);
    }
    result.texture = json::optInteger(object.value(u"texture"));
    return result;
}

FilmSettings::FilmSettings(QObject *parent)
    : QObject(parent)
{
}

// ---------------------------------------------------------------------------------------------------
// Published fields

void FilmSettings::setRevision(qint64 revision)
{
    if (revision == m_revision)
        return;
    m_revision = revision;
    emit revisionChanged();
}

// Called at the end of a change, so whoever listens to the revision finds the values, texture,
// quality and messages already settled.
void FilmSettings::bumpRevision()
{
    setRevision(m_revision + 1);
}

void FilmSettings::setFilmAnswer(const QString &answer)
{
    if (answer == m_filmAnswer)
        return;
    m_filmAnswer = answer;
    emit filmAnswerChanged();
}

// Changes memory alone; the caller decides when to persist. An id with no entry differs from one
// holding empty text, so storing an empty string for a new id still counts as a change.
void FilmSettings::setStoredValue(const QString &id, const QString &value)
{
    const auto it = m_values.constFind(id);
    if (it != m_values.cend() && *it == value)
        return;
    m_values.insert(id, value);
    emit valuesChanged();
}

// Replaces the whole map with a single signal, where a series of setStoredValue() calls would
// signal for each changed id.
void FilmSettings::setValues(const QMap<QString, QString> &values)
{
    if (values == m_values)
        return;
    m_values = values;
    emit valuesChanged();
}

void FilmSettings::setExtras(const QList<Extra> &extras)
{
    if (extras == m_extras)
        return;
    m_extras = extras;
    emit extrasChanged();
}

void FilmSettings::setMyFilms(const QList<MyFilm> &films)
{
    if (films == m_myFilms)
        return;
    m_myFilms = films;
    emit myFilmsChanged();
}

void FilmSettings::setStockMessage(const QString &message)
{
    if (message == m_stockMessage)
        return;
    m_stockMessage = message;
    emit stockMessageChanged();
}

void FilmSettings::setNoteQuestion(const std::optional<NoteQuestion> &question)
{
    if (question == m_noteQuestion)
        return;
    m_noteQuestion = question;
    emit noteQuestionChanged();
}

void FilmSettings::setTextureValue(qint64 texture)
{
    if (texture == m_texture)
        return;
    m_texture = texture;
    emit textureChanged();
}

void FilmSettings::setQualityValue(qint64 quality)
{
    if (quality == m_quality)
        return;
    m_quality = quality;
    emit qualityChanged();
}

// ---------------------------------------------------------------------------------------------------
// Loading the list

QCoro::Task<> FilmSettings::load(EngineClient *client)
{
    m_client = client;
    if (!client)
        co_return;
    // The object can be destroyed while a request is pending, so members may be touched after a
    // co_await only once this pointer has been tested.
    QPointer<FilmSettings> self(this);

    QJsonValue reply;
    try {
        const QString path = QStringLiteral("/api/engines");
        const QMap<QString, QString> query;
        reply = co_await client->get(path, query);
    } catch (const std::exception &) {
        co_return;
    }
    if (!self)
        co_return;

    const QJsonObject root = reply.toObject();
    const QJsonValue engines = root.value(u"engines");
    // isListOfObjects() accepts an empty list, hence the separate test before first() is called.
    if (!isListOfObjects(engines) || engines.toArray().isEmpty())
        co_return;
    const QJsonObject first = engines.toArray().first().toObject();

    // The id selects the key under which values are stored, so it has to be set before restore()
    // runs.
    m_engine = json::text(first, u"id", QStringLiteral("kordan"));

    QList<Extra> parsed;
    const QJsonValue declared = first.value(u"extras");
    // A malformed list yields no extras at all, while a single declaration that parse() rejects is
    // merely skipped.
    if (isListOfObjects(declared)) {
        for (const QJsonValue &entry : declared.toArray()) {
            if (auto extra = parse(entry.toObject()))
                parsed.append(std::move(*extra));
        }
    }
    setExtras(parsed);

    // Without a "quality" object the range and default stay as they are; the same holds for the
    // texture below. Both must be in place before restore() clamps the stored numbers.
    if (const QJsonValue quality = root.value(u"quality"); quality.isObject()) {
        m_qualityRange = readRange(quality.toObject(), 85, 100);
        m_qualityDefault = json::integer(quality.toObject(), u"default", 95);
    }
    if (const QJsonValue texture = root.value(u"texture"); texture.isObject()) {
        m_textureRange = readRange(texture.toObject(), -100, 100);
        m_textureDefault = json::integer(texture.toObject(), u"default", 0);
    }

    co_await loadMyFilms();
    if (!self)
        co_return;

    // The member is read again because it can have changed during the waits above.
    if (QPointer<EngineClient> current = m_client) {
        try {
            const QString path = QStringLiteral("/api/calibration/defaults");
            const QMap<QString, QString> query;
            const QJsonValue defaults = co_await current->get(path, query);
            if (!self)
                co_return;
            const QJsonValue byValue = defaults.toObject().value(u"by_value");
            if (byValue.isObject()) {
                const QJsonObject stocks = byValue.toObject();
                const bool allObjects = std::all_of(stocks.begin(), stocks.end(),
                                                    [](const QJsonValue &entry) { return entry.isObject(); });
                // The table is replaced as a whole or not at all: one entry that is not an object
                // keeps the defaults already held.
                if (allObjects) {
                    m_stockDefaults.clear();
                    for (auto it = stocks.begin(); it != stocks.end(); ++it)
                        m_stockDefaults.insert(it.key(), it.value().toObject());
                }
            }
        } catch (const std::exception &) {
            // Stock defaults are optional: a failure keeps what an earlier load gave.
        }
        // Also covers the path through the catch block, where the object may have gone before the
        // request failed.
        if (!self)
            co_return;
    }

    // Comes last because it needs the engine id for the key and the ranges and defaults for
    // clamping; the revision then announces the finished state.
    restore();
    bumpRevision();
}

// Turns one declaration into an Extra, or into nothing when the id, label or a usable kind is
// missing. The kinds are tried in a fixed order: check, text, range, choice. A "check" without
// usable choices falls through to the later kinds.
std::optional<Extra> FilmSettings::parse(const QJsonObject &declaration)
{
    const auto id = json::optText(declaration.value(u"id"));
    const auto label = json::optText(declaration.value(u"label"));
    if (!id || !label)
        return std::nullopt;

    Extra extra;
    extra.id = *id;
    extra.label = *label;
    extra.hint = json::text(declaration, u"hint");

    QList<Choice> choices;
    const QJsonValue declared = declaration.value(u"choices");
    if (isListOfObjects(declared)) {
        for (const QJsonValue &entry : declared.toArray()) {
            const QJsonObject object = entry.toObject();
            const auto value = json::optText(object.value(u"value"));
            const auto choiceLabel = json::optText(object.value(u"label"));
            // Skips just this entry; the other choices remain usable.
            if (!value || !choiceLabel)
                continue;
            Choice choice{*value, *choiceLabel, std::nullopt};
            if (const auto group = json::optText(object.value(u"group")); group && !group->isEmpty())
                choice.group = *group;
            choices.append(std::move(choice));
        }
    }

    if (json::boolean(declaration, u"check", false) && !choices.isEmpty()) {
        Extra::CheckKind check;
        // A choice with the value "on" is the on state wherever it stands; otherwise the first
        // choice is. The off state is the first choice with another value, or "off" if there is
        // none. The default is the first choice: "off", "on" gives on = "on", off = "off", default
        // "off", while "yes", "no" gives on = "yes", off = "no", default "yes".
        const bool hasOn = std::any_of(choices.cbegin(), choices.cend(),
                                       [](const Choice &c) { return c.value == u"on"; });
        check.on = hasOn ? QStringLiteral("on") : choices.first().value;
        check.off = QStringLiteral("off");
        for (const Choice &c : std::as_const(choices)) {
            if (c.value != check.on) {
                check.off = c.value;
                break;
            }
        }
        check.def = choices.first().value;
        extra.kind = check;
    } else if (json::boolean(declaration, u"text", false)) {
        // A negative length cannot limit anything: it allows no text at all.
        extra.kind = Extra::TextKind{std::max<qint64>(0, json::integer(declaration, u"max", 120))};
    } else if (const QJsonValue rangeValue = declaration.value(u"range"); rangeValue.isObject()) {
        const QJsonObject range = rangeValue.toObject();
        Extra::RangeKind kind;
        const ClosedRange bounds = readRange(range, -100, 100);
        kind.min = bounds.lower;
        kind.max = bounds.upper;
        // A step of zero or less would not move the value, so it is raised to 1.
        kind.step = std::max<qint64>(1, json::integer(range, u"step", 1));
        // A missing default counts as 0 and is then pulled into the range: with 10..50 it becomes
        // 10.
        kind.def = bounds.clamp(json::integer(range, u"default", 0));
        const QJsonValue ends = range.value(u"ends");
        const QJsonArray endList = ends.toArray();
        // The end labels are taken as a pair; anything but exactly two strings leaves them unset.
        if (ends.isArray() && endList.size() == 2 && endList.at(0).isString() && endList.at(1).isString())
            kind.ends = {endList.at(0).toString(), endList.at(1).toString()};
        extra.kind = kind;
    } else if (!choices.isEmpty()) {
        extra.kind = Extra::ChoiceKind{choices};
    } else {
        return std::nullopt;
    }
    return extra;
}

// ---------------------------------------------------------------------------------------------------
// Reading and writing values

QList<Extra> FilmSettings::extras(SettingsGroup group) const
{
    QList<Extra> result;
    for (const Extra &extra : m_extras) {
        if (groupOf(extra.id) == group)
            result.append(extra);
    }
    return result;
}

// The pointer leads into m_extras and is valid only until that list is replaced, so it must not be
// kept across a co_await. If an id is declared twice, the first one wins.
const Extra *FilmSettings::firstExtra(const QString &id) const
{
    for (const Extra &extra : m_extras) {
        if (extra.id == id)
            return &extra;
    }
    return nullptr;
}

// Gives the value in effect, not simply the stored one. Stored text that no longer fits is
// replaced on reading and left untouched in m_values, so it can apply again if a later declaration
// offers it.
QString FilmSettings::value(const Extra &extra) const
{
    const auto it = m_values.constFind(extra.id);
    const std::optional<QString> stored = it == m_values.cend() ? std::nullopt : std::optional<QString>(*it);

    if (const auto *choice = extra.choice()) {
        if (stored) {
            // Checked against choices() and not the bare declaration, so that the user's own films
            // count as valid values.
            const QList<Choice> offered = choices(extra);
            if (std::any_of(offered.cbegin(), offered.cend(), [&](const Choice &c) { return c.value == *stored; }))
                return *stored;
        }
        return choice->choices.isEmpty() ? QString() : choice->choices.first().value;
    }
    if (const auto *range = extra.range()) {
        const std::optional<qint64> number = stored ? readInteger(*stored) : std::nullopt;
        // With a range of -100..100, a stored "250" gives "100"; text that is not an integer gives
        // the default.
        const qint64 result = number ? ClosedRange{range->min, range->max}.clamp(*number) : range->def;
        return QString::number(result);
    }
    if (const auto *check = extra.check()) {
        if (stored && (*stored == check->on || *stored == check->off))
            return *stored;
        return check->def;
    }
    return stored.value_or(QString());
}

// Returns the declared choices, or the given list in their place, and for the film setting adds
// the user's own films.
QList<Choice> FilmSettings::choices(const Extra &extra, const std::optional<QList<Choice>> &list) const
{
    QList<Choice> base;
    if (list)
        base = *list;
    else if (const auto *choice = extra.choice())
        base = choice->choices;
    if (extra.id != filmId || m_myFilms.isEmpty())
        return base;

    QList<Choice> own;
    for (const MyFilm &film : m_myFilms)
        own.append({film.filmValue(), film.name + QStringLiteral(" (") + film.base + u')', QStringLiteral("My films")});
    // Own films go after the first entry, so that entry keeps its place at the top; value() falls
    // back to it. Two own films X and Y put into the list A, B give A, X, Y, B, as the growing
    // index keeps their order.
    const qsizetype at = base.isEmpty() ? 0 : 1;
    for (qsizetype i = 0; i < own.size(); ++i)
        base.insert(at + i, own.at(i));
    return base;
}

// The entry for a user's choice. The value is stored and persisted first, then its consequences
// follow: a changed film applies its saved settings and checks the notes at once, while changed
// notes are checked after a pause.
void FilmSettings::set(const Extra &extra, const QString &value)
{
    // A value equal to the default is still stored when nothing was stored before, so that an
    // explicit choice is recorded.
    if (m_values.contains(extra.id) && value == this->value(extra))
        return;
    setStoredValue(extra.id, value);
    persist();
    // The answer belonged to the former film or notes and must not be sent with the new ones.
    if (extra.id == filmId || extra.id == notesId)
        setFilmAnswer(QString());
    if (extra.id == filmId) {
        applyStockDefaults(value);
        checkNote();
    }
    if (extra.id == notesId)
        scheduleNoteCheck();
    bumpRevision();
}

bool FilmSettings::engineKeyUsable(const QString &engine)
{
    // "settings.texture" and "settings.quality" are keys of their own; QSettings reads "/" and "\"
    // as group separators.
    return engine != u"texture" && engine != u"quality" && !engine.contains(u'/') && !engine.contains(u'\\');
}

// For the engine "kordan" this gives "settings.kordan".
QString FilmSettings::valuesKey() const
{
    return QStringLiteral("settings.") + m_engine;
}

// Chooses the film read from the film edge, and returns false with nothing changed if there is no
// film setting or the film is not offered. Unlike set(), it applies no stock defaults and leaves
// the film answer in place.
bool FilmSettings::takeEdgeFilm(const QString &value)
{
    const auto filmSetting = std::find_if(m_extras.cbegin(), m_extras.cend(), [](const Extra &x) { return x.id == u"film"; });
    if (filmSetting == m_extras.cend())
        return false;
    const QList<Choice> offered = choices(*filmSetting);
    if (std::none_of(offered.cbegin(), offered.cend(), [&](const Choice &c) { return c.value == value; }))
        return false;
    // Must come before the value is stored, since afterwards value() would already return the new
    // film.
    if (this->value(*filmSetting) != value)
        dismissStockMessage(); // it spoke of the film no longer chosen
    setStoredValue(QStringLiteral("film"), value);
    persist();
    setRevision(m_revision + 1);
    return true;
}

// Writes all values of the current engine as one map. An engine whose name cannot serve as a key
// has its values kept in memory, so they last as long as this object.
void FilmSettings::persist()
{
    if (!engineKeyUsable(m_engine)) {
        m_unstoredValues.insert(m_engine, m_values);
        return;
    }
    QVariantMap stored;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        stored.insert(it.key(), it.value());
    QSettings().setValue(valuesKey(), stored);
}

void FilmSettings::restore()
{
    QSettings settings;
    QMap<QString, QString> restored;
    if (!engineKeyUsable(m_engine)) {
        restored = m_unstoredValues.value(m_engine);
    } else if (const QVariant stored = settings.value(valuesKey()); stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        // A map holding anything but text is ignored as a whole, and the engine starts with no
        // stored values.
        const bool allText = std::all_of(map.cbegin(), map.cend(),
                                         [](const QVariant &v) { return v.typeId() == QMetaType::QString; });
        if (allText) {
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                restored.insert(it.key(), it.value().toString());
        }
    }
    setValues(restored);

    // Missing or unreadable numbers take the engine's default. Clamping comes after that and is
    // not written back, so the stored number survives a temporarily narrower range.
    const qint64 texture = storedInteger(settings.value(textureKey)).value_or(m_textureDefault);
    const qint64 quality = storedInteger(settings.value(qualityKey)).value_or(m_qualityDefault);
    setTextureValue(m_textureRange.clamp(texture));
    setQualityValue(m_qualityRange.clamp(quality));
}

void FilmSettings::setTexture(qint64 n)
{
    // Clamped before the comparison: with a range of -100..100 and a texture already at 100, a
    // request for 500 neither writes nor raises the revision.
    const qint64 clamped = m_textureRange.clamp(n);
    if (clamped == m_texture)
        return;
    setTextureValue(clamped);
    QSettings().setValue(textureKey, clamped);
    bumpRevision();
}

void FilmSettings::setQuality(qint64 n)
{
    // As with the texture, a request outside the range ends at its nearest bound: 60 in 85..100 is
    // stored as 85.
    const qint64 clamped = m_qualityRange.clamp(n);
    if (clamped == m_quality)
        return;
    setQualityValue(clamped);
    QSettings().setValue(qualityKey, clamped);
    bumpRevision();
}

// Removes the stored keys instead of writing the defaults into them, so a later load takes
// whatever default the engine then declares. Values stored for other engines remain; texture and
// quality are shared and go back for all.
void FilmSettings::resetToDefaults()
{
    setValues({});
    setTextureValue(m_textureDefault);
    setQualityValue(m_qualityDefault);
    setFilmAnswer(QString());
    setStockMessage(QString());
    setNoteQuestion(std::nullopt);
    QSettings settings;
    if (engineKeyUsable(m_engine))
        settings.remove(valuesKey());
    else
        m_unstoredValues.remove(m_engine);
    settings.remove(textureKey);
    settings.remove(qualityKey);
    bumpRevision();
}

// ---------------------------------------------------------------------------------------------------
// What is sent, and the summary

ExtraValues FilmSettings::extrasNow() const
{
    ExtraValues result;
    for (const Extra &extra : m_extras)
        result.insert(extra.id, value(extra));
    if (!m_filmAnswer.isEmpty())
        result.insert(QStringLiteral("film_answer"), m_filmAnswer);
    return result;
}

ExtraValues FilmSettings::defaultExtras() const
{
    ExtraValues result;
    for (const Extra &extra : m_extras) {
        // Ids with an entry in extraGroup() are left out; the notes are the exception although
        // they are listed there.
        if (!extraGroup().contains(extra.id) || extra.id == notesId)
            result.insert(extra.id, value(extra));
    }
    if (!m_filmAnswer.isEmpty())
        result.insert(QStringLiteral("film_answer"), m_filmAnswer);

    // An own film is replaced by the stock it is based on. If it names no base value, or is no
    // longer in the list, the own value stays.
    const QJsonValue film = result.value(filmId);
    if (film.isString() && film.toString().startsWith(myPrefix)) {
        for (const MyFilm &own : m_myFilms) {
            if (own.filmValue() == film.toString()) {
                if (!own.baseValue.isEmpty())
                    result.insert(filmId, own.baseValue);
                break;
            }
        }
    }
    return result;
}

// Builds the one-line summary from the basic, colour and detail groups. Ranges appear only when
// they differ from their default, choices appear with their current label, and check and text
// settings are left out. A range labelled Exposure at 10 with default 0 and a texture of -5 give
// "Exposure +10 · texture −5".
QString FilmSettings::summaryLine() const
{
    QStringList parts;
    for (const Extra &extra : m_extras) {
        const SettingsGroup group = groupOf(extra.id);
        if (group != SettingsGroup::basic && group != SettingsGroup::colour && group != SettingsGroup::detail)
            continue;
        if (const auto *range = extra.range()) {
            const qint64 v = readInteger(value(extra)).value_or(range->def);
            if (v != range->def)
                parts.append(extra.label + u' ' + signedText(v));
        } else if (extra.choice()) {
            const QString current = value(extra);
            const QList<Choice> offered = choices(extra);
            const auto found = std::find_if(offered.cbegin(), offered.cend(),
                                            [&](const Choice &c) { return c.value == current; });
            if (found == offered.cend())
                continue;
            if (extra.id == filmId)
                parts.append(found->label);
            else
                parts.append(extra.label + QStringLiteral(": ") + lowerFirst(found->label));
        }
    }
    if (m_texture != 0)
        parts.append(QStringLiteral("texture ") + signedText(m_texture));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// ---------------------------------------------------------------------------------------------------
// Own films and starting settings

QCoro::Task<> FilmSettings::loadMyFilms()
{
    QPointer<EngineClient> client = m_client;
    if (!client)
        co_return;
    QPointer<FilmSettings> self(this);

    QJsonValue reply;
    try {
        const QString path = QStringLiteral("/api/myfilms");
        const QMap<QString, QString> query;
        reply = co_await client->get(path, query);
    } catch (const std::exception &) {
        co_return;
    }
    // Like a failed request, a reply that is not an object keeps the list already held.
    if (!self || !reply.isObject())
        co_return;

    QList<MyFilm> films;
    for (const QJsonValue &entry : json::array(reply.toObject(), u"films")) {
        const QJsonObject object = entry.toObject();
        const QJsonValue idValue = object.value(u"id");
        QString id;
        if (idValue.isString()) {
            id = idValue.toString();
        } else if (const auto number = json::optInteger(idValue)) {
            id = QString::number(*number);
        } else {
            continue; // no id, or one that cannot be written back unchanged
        }
        const auto name = json::optText(object.value(u"name"));
        if (!name)
            continue;
        films.append({id, *name, json::text(object, u"base"), json::text(object, u"base_value"),
                      json::object(object, u"defaults")});
    }
    setMyFilms(films);

    // A chosen own film that is gone falls back to the first stock; saved with the next change.
    const auto film = m_values.constFind(filmId);
    // Runs after setMyFilms(), because the stored film has to be compared with the new list.
    if (film != m_values.cend() && film->startsWith(myPrefix)) {
        const bool listed = std::any_of(m_myFilms.cbegin(), m_myFilms.cend(),
                                        [&](const MyFilm &own) { return own.filmValue() == *film; });
        if (!listed)
            setStoredValue(filmId, QString());
    }
}

// Applies the settings saved with a film and tells the user which ones changed. A saved choice is
// used only if a choice setting with that id exists, its declaration offers the value, and the
// value differs from the one in effect.
void FilmSettings::applyStockDefaults(const QString &film)
{
    // Cleared first, so the early returns below do not leave a message about the former film.
    setStockMessage(QString());

    QJsonObject source;
    if (film.startsWith(myPrefix)) {
        const auto own = std::find_if(m_myFilms.cbegin(), m_myFilms.cend(),
                                      [&](const MyFilm &f) { return f.filmValue() == film; });
        if (own == m_myFilms.cend())
            return;
        source = own->defaults;
    } else {
        const auto stock = m_stockDefaults.constFind(film);
        if (stock == m_stockDefaults.cend())
            return;
        source = *stock;
    }
    const StartingSettings start = StartingSettings::read(source);

    QStringList notes;
    for (const char *key : StartingSettings::keys) {
        const QString id = QString::fromLatin1(key);
        const auto wanted = start.choices.constFind(id);
        if (wanted == start.choices.cend())
            continue;
        const Extra *extra = firstExtra(id);
        if (!extra || !extra->choice())
            continue;
        const QList<Choice> &own = extra->choice()->choices;
        const auto entry = std::find_if(own.cbegin(), own.cend(), [&](const Choice &c) { return c.value == *wanted; });
        if (entry == own.cend() || value(*extra) == *wanted)
            continue;
        // Stored directly and not through set(), which would write the settings and raise the
        // revision for each key; one persist() below covers them all.
        setStoredValue(id, *wanted);
        notes.append(extra->label + QStringLiteral(": ") + entry->label);
    }

    if (start.texture) {
        // With a range of -100..100 and a current texture of 0, a saved 150 sets and stores 100,
        // while the message says "Texture +150". If the texture is already 100, nothing is changed
        // or mentioned.
        const qint64 clamped = m_textureRange.clamp(*start.texture);
        if (clamped != m_texture) {
            setTextureValue(clamped);
            QSettings().setValue(textureKey, clamped);
            // The number as the film saved it, before clamping.
            notes.append(QStringLiteral("Texture ") + signedText(*start.texture));
        }
    }

    persist();
    if (!notes.isEmpty()) {
        setStockMessage(QStringLiteral("Settings saved for this film applied: ") + notes.join(QStringLiteral(" \u00b7 "))
                        + QStringLiteral(". You can still change them."));
    }
}

// ---------------------------------------------------------------------------------------------------
// Film notes

QString FilmSettings::trimmedNotes() const
{
    return m_values.value(notesId).trimmed();
}

// One handle serves both the pause and the request, so cancelling it stops whichever is under way.
// The coroutines hold a copy and test it when they resume.
void FilmSettings::cancelNoteTask()
{
    if (m_noteTask)
        m_noteTask->cancel();
}

void FilmSettings::checkNote()
{
    if (!m_client)
        return;
    const Extra *film = firstExtra(filmId);
    if (!film)
        return;
    const QString note = trimmedNotes();
    // There is nothing to ask when the notes are empty, a film is already chosen, or the user has
    // declined this very text; a question still showing is withdrawn.
    if (note.isEmpty() || !value(*film).isEmpty() || note == m_noteDeclined) {
        setNoteQuestion(std::nullopt);
        return;
    }
    // When called from waitThenCheckNote(), this cancels the handle of a pause that is already
    // over. The request gets a fresh handle, so a later edit can cancel it.
    cancelNoteTask();
    m_noteTask = CancelHandle();
    runNoteCheck(note, *m_noteTask);
}

// The parameters are taken by value because the coroutine outlives the call; references would
// dangle after the first suspension.
QCoro::Task<> FilmSettings::runNoteCheck(QString note, CancelHandle handle)
{
    QPointer<FilmSettings> self(this);
    QPointer<EngineClient> client = m_client;
    if (!client)
        co_return;

    QJsonValue reply;
    bool failed = false;
    try {
        const QString method = QStringLiteral("POST");
        const QString path = QStringLiteral("/api/films/from-note");
        const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("text"), note}};
        const double timeout = noteTimeout;
        reply = co_await client->json(method, path, body, timeout);
    } catch (const std::exception &) {
        // Only recorded here, so that the cancellation test comes first: a superseded request that
        // fails must not remove the question of a newer one.
        failed = true;
    }
    if (!self || handle.isCancelled())
        co_return;
    if (failed) {
        setNoteQuestion(std::nullopt);
        co_return;
    }

    // Looked up anew, since m_extras may have been replaced during the request. The conditions of
    // checkNote() are tested again as well, because the user may have edited the notes or chosen a
    // film in the meantime.
    const Extra *filmSetting = firstExtra(filmId);
    if (trimmedNotes() != note || note == m_noteDeclined || !filmSetting || !value(*filmSetting).isEmpty()) {
        setNoteQuestion(std::nullopt);
        co_return;
    }
    const QJsonValue film = reply.toObject().value(u"film");
    const auto label = json::optText(film.toObject().value(u"label"));
    if (!film.isObject() || !label) {
        setNoteQuestion(std::nullopt);
        co_return;
    }
    const auto filmValue = json::optText(film.toObject().value(u"value"));
    const QList<Choice> offered = choices(*filmSetting);
    // The question carries a value only if the film can really be selected, own films included.
    // Otherwise it has no value and asks the user to pick the exact stock.
    const bool offeredValue = filmValue && std::any_of(offered.cbegin(), offered.cend(),
                                                       [&](const Choice &c) { return c.value == *filmValue; });
    if (offeredValue) {
        setNoteQuestion(NoteQuestion{QStringLiteral("Your notes mention ") + *label
                                         + QStringLiteral(". Use it as the film stock for this batch?"),
                                     QStringLiteral("Use ") + *label, *filmValue});
    } else {
        setNoteQuestion(NoteQuestion{QStringLiteral("Your notes mention ") + *label
                                         + QStringLiteral(". To use it, choose the exact stock under Film stock."),
                                     QStringLiteral("Choose the stock"), std::nullopt});
    }
}

// Each edit restarts the pause. With edits at 0, 300 and 600 ms, the first two waits are cancelled
// and one check starts at about 1500 ms. A request already running is cancelled too.
void FilmSettings::scheduleNoteCheck()
{
    cancelNoteTask();
    m_noteTask = CancelHandle();
    waitThenCheckNote(*m_noteTask);
}

QCoro::Task<> FilmSettings::waitThenCheckNote(CancelHandle handle)
{
    QPointer<FilmSettings> self(this);
    const bool waited = co_await sleepFor(noteWait, handle);
    // The object is tested first, then whether the full pause elapsed and no newer edit cancelled
    // it.
    if (!self || !waited || handle.isCancelled())
        co_return;
    checkNote();
}

// Remembers the declined text, so the same notes do not raise the question again, while any edit
// beyond outer spaces does. Only the latest refusal is kept. The running check is cancelled first,
// so its reply cannot bring the question back.
void FilmSettings::declineNote()
{
    cancelNoteTask();
    m_noteDeclined = trimmedNotes();
    setNoteQuestion(std::nullopt);
}

} // namespace tondra
