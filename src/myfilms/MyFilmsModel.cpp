/*
 * Holds the list of stored films and a working copy of the one being edited, and converts both
 * between the engine's JSON and members. The list comes in through load, a single record through
 * open, which hands its look and defaults to fill; lookBody and defaultsBody build the same two
 * objects again for sending. The property setters go through assign, so listeners hear of a value
 * only when it differs. Signals are emitted in the middle of load, open and closeEditor, so
 * listeners see the state in the order the setters run.
 */
#include "myfilms/MyFilmsModel.h"

#include "core/JsonRead.h"
#include "host/EngineClient.h"
#include "library/OpenPanels.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>
#include <limits>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

// The field is written before the signal, so a slot that reads the model gets the new value. An
// equal value emits nothing, which also ends the loop when an editor writes back what it was just
// told.
template <typename T, typename Signal>
void assign(MyFilmsModel *model, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

// A whole number of any size in decimal, its fraction dropped toward zero.
QString truncatedText(double number)
{
    const double whole = std::trunc(number);
    // −0.4 truncates to negative zero, which compares equal to 0 and so gives "0" without a sign;
    // 12.9 gives "12" and −3.7 gives "-3".
    if (whole == 0)
        return QStringLiteral("0");
    return QString::number(whole, 'f', 0);
}

// Digits with an optional sign and nothing else, as a 64-bit integer.
std::optional<qint64> wholeNumber(const QString &text)
{
    // The pattern is needed because toLongLong on its own would also accept surrounding spaces.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Digits beyond the 64-bit range match the pattern but fail here: 9223372036854775808 gives
    // none.
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

MyFilmsModel::MyFilmsModel(QObject *parent)
    : QObject(parent)
    , m_panels(std::make_unique<FileDialogPanels>())
{
}

// Defined here because the header only declares OpenPanels, and unique_ptr needs the complete type
// to delete it.
MyFilmsModel::~MyFilmsModel() = default;

const QList<LookSlider> &MyFilmsModel::lookSliders()
{
    // fill looks up exactly these ids, so a key of the look object without a slider here is not
    // kept, apart from the tone, which is read separately.
    static const QList<LookSlider> sliders{
        {"warmth", "Warmth", -100, 100, 1, "cooler", "warmer"},
        {"tint", "Tint", -100, 100, 1, "greener", "redder"},
        {"brightness", "Brightness (stops)", -2, 2, 0.1, "darker", "brighter"},
        {"contrast", "Contrast", -100, 100, 1, "flatter", "punchier"},
        {"saturation", "Saturation", -100, 100, 1, "muted", "richer"},
        {"shadows", "Shadows", -100, 100, 1, "deeper", "lifted"},
        {"highlights", "Highlights", -100, 100, 1, "held back", "brighter"},
    };
    return sliders;
}

const QList<DefaultPicker> &MyFilmsModel::defaultPickers()
{
    const auto eachOrRoll = QList<std::pair<QString, QString>>{
        {"frame", "Adjust each photo"}, {"roll", "Consistent across the roll"}};
    static const QList<DefaultPicker> pickers{
        {"balance", "Colour balance", eachOrRoll},
        {"exposure", "Exposure", eachOrRoll},
        {"sharpen", "Sharpening", {{"off", "Off"}, {"light", "Light"}, {"medium", "Medium"}, {"strong", "Strong"}}},
        {"dust", "Dust removal", {{"off", "Off"}, {"on", "On"}}},
    };
    return pickers;
}

const QStringList &MyFilmsModel::bwTones()
{
    // The order matters: the first tone is what fill falls back to and what lookBody leaves out.
    static const QStringList tones{"neutral", "warm", "cool"};
    return tones;
}

std::optional<QString> MyFilmsModel::idText(const QJsonObject &record)
{
    const QJsonValue id = record.value(u"id");
    if (id.isString())
        return id.toString();
    // The number 7 and the string "7" give the same text, so ids can be compared as strings.
    if (const auto number = json::optInteger(id))
        return QString::number(*number);
    return std::nullopt;
}

void MyFilmsModel::setName(const QString &name) { assign(this, m_name, name, &MyFilmsModel::nameChanged); }
void MyFilmsModel::setLook(const QMap<QString, double> &look) { assign(this, m_look, look, &MyFilmsModel::lookChanged); }
void MyFilmsModel::setBwTone(const QString &tone) { assign(this, m_bwTone, tone, &MyFilmsModel::bwToneChanged); }
void MyFilmsModel::setDefaults(const QMap<QString, QString> &defaults)
{
    assign(this, m_defaults, defaults, &MyFilmsModel::defaultsChanged);
}
void MyFilmsModel::setTexture(const QString &texture) { assign(this, m_texture, texture, &MyFilmsModel::textureChanged); }
void MyFilmsModel::setDirty(bool dirty) { assign(this, m_dirty, dirty, &MyFilmsModel::dirtyChanged); }
void MyFilmsModel::setFilms(const QList<QJsonObject> &films) { assign(this, m_films, films, &MyFilmsModel::filmsChanged); }
void MyFilmsModel::setMax(int max) { assign(this, m_max, max, &MyFilmsModel::maxChanged); }
void MyFilmsModel::setEditing(bool editing) { assign(this, m_editing, editing, &MyFilmsModel::editingChanged); }
void MyFilmsModel::setId(const std::optional<QString> &id) { assign(this, m_id, id, &MyFilmsModel::idChanged); }
void MyFilmsModel::setBase(const QString &base) { assign(this, m_base, base, &MyFilmsModel::baseChanged); }
void MyFilmsModel::setBw(bool bw) { assign(this, m_bw, bw, &MyFilmsModel::bwChanged); }
void MyFilmsModel::setBusy(bool busy) { assign(this, m_busy, busy, &MyFilmsModel::busyChanged); }

void MyFilmsModel::report(bool ok, const QString &message)
{
    // The two signals are separate, and a slot on okChanged still sees the old message. A listener
    // that shows both has to follow both.
    assign(this, m_ok, ok, &MyFilmsModel::okChanged);
    assign(this, m_message, message, &MyFilmsModel::messageChanged);
}

void MyFilmsModel::setPanels(std::unique_ptr<OpenPanels> panels)
{
    // Takes ownership; the panels held until now are destroyed.
    m_panels = std::move(panels);
}

QCoro::Task<> MyFilmsModel::load(EngineClient *client)
{
    if (!client)
        co_return;
    QPointer<MyFilmsModel> self(this);
    // Numbers this read. If reads 1 and 2 overlap, m_loads is 2 when the reply to 1 arrives, so
    // that reply is dropped, and its error too.
    const quint64 load = ++m_loads;
    QJsonValue reply;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/api/myfilms");
        const std::optional<QJsonObject> body;
        const double timeout = listTimeout;
        reply = co_await client->json(method, path, body, timeout);
    } catch (const std::exception &error) {
        if (self && load == self->m_loads)
            report(false, QStringLiteral("Could not read your films: ") + EngineClient::errorText(error));
        co_return;
    }
    if (!self || load != m_loads)
        co_return;
    const QJsonObject object = reply.toObject();
    QList<QJsonObject> films;
    for (const QJsonValue &entry : json::array(object, u"films")) {
        if (!entry.isObject()) {
            // One entry of another kind makes the whole list unusable.
            films.clear();
            break;
        }
        films.append(entry.toObject());
    }
    setFilms(films);
    const qint64 max = json::integer(object, u"max", 30);
    // A number outside int would change its value in the cast, so it is replaced by 30.
    const bool fits = max >= std::numeric_limits<int>::min() && max <= std::numeric_limits<int>::max();
    setMax(fits ? static_cast<int>(max) : 30);
}

void MyFilmsModel::open(const QJsonObject &record)
{
    setId(idText(record));
    setName(json::text(record, u"name"));
    setBase(json::text(record, u"base"));
    setBw(json::boolean(record, u"bw", false));
    fill(json::object(record, u"look"), json::object(record, u"defaults"));
    setEditing(true);
    // Cleared after the fields are filled, so a listener that marks the film dirty while they
    // change does not leave it that way.
    setDirty(false);
    report(true, QString());
}

void MyFilmsModel::closeEditor()
{
    // The other fields keep their last values; open and startNew overwrite them before the editor
    // is shown again.
    setEditing(false);
    setId(std::nullopt);
    setDirty(false);
}

void MyFilmsModel::fill(const QJsonObject &look, const QJsonObject &defaults)
{
    // Holds only sliders that are not at 0, so a missing key and a stored 0 look the same. A look
    // of warmth 12, tint 0 and contrast 140 becomes warmth 12 and contrast 140.
    QMap<QString, double> sliders;
    for (const LookSlider &slider : lookSliders()) {
        const QJsonValue value = look.value(slider.id);
        // Kept as stored: neither snapped to the step nor held to the range.
        if (value.isDouble() && value.toDouble() != 0)
            sliders.insert(slider.id, value.toDouble());
    }
    setLook(sliders);

    const QString tone = json::text(look, u"bw_tone");
    // A missing or unknown tone becomes the first one.
    setBwTone(bwTones().contains(tone) ? tone : bwTones().first());

    QMap<QString, QString> chosen;
    for (const DefaultPicker &picker : defaultPickers()) {
        // The value is not compared with the picker's options; a picker without a text value gets
        // no entry.
        if (const auto value = json::optText(defaults.value(picker.id)))
            chosen.insert(picker.id, *value);
    }
    setDefaults(chosen);

    const QJsonValue texture = defaults.value(u"texture");
    // Only a JSON number counts, anything else empties the field. The range is not applied here
    // but in save.
    setTexture(texture.isDouble() ? truncatedText(texture.toDouble()) : QString());
}

QJsonObject MyFilmsModel::lookBody() const
{
    QJsonObject body;
    for (auto it = m_look.cbegin(); it != m_look.cend(); ++it) {
        // setLook may have stored zeros, which fill would have left out, so they are dropped here
        // as well.
        if (it.value() != 0)
            body.insert(it.key(), it.value());
    }
    // The tone is sent only for a black-and-white film, and the default is expressed by leaving
    // the key out.
    if (m_bw && m_bwTone != bwTones().first())
        body.insert(QStringLiteral("bw_tone"), m_bwTone);
    return body;
}

QJsonObject MyFilmsModel::defaultsBody() const
{
    QJsonObject body;
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it)
        body.insert(it.key(), it.value());
    QString texture = m_texture;
    while (texture.startsWith(u' ') || texture.startsWith(u'\t'))
        texture.remove(0, 1);
    while (texture.endsWith(u' ') || texture.endsWith(u'\t'))
        texture.chop(1);
    // Goes out as a JSON number, not as text: "+5" is sent as 5. Empty or non-numeric text adds no
    // key, and the range is left to save.
    if (const auto n = wholeNumber(texture))
        body.insert(QStringLiteral("texture"), *n);
    return body;
}

} // namespace tondra
