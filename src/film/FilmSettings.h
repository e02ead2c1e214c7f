#pragma once

#include "host/EngineClient.h"
#include "core/Cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace tondra {

// One entry of a choice setting.
struct Choice {
    QString value; // what is stored and sent
    QString label; // what is shown
    std::optional<QString> group; // heading in the menu; never the empty text

    bool operator==(const Choice &) const = default;
};

// One setting the engine declares.
struct Extra {
    struct ChoiceKind {
        QList<Choice> choices; // never empty
        bool operator==(const ChoiceKind &) const = default;
    };
    struct RangeKind {
        qint64 min = 0;
        qint64 max = 0;
        qint64 step = 1;
        qint64 def = 0;
        std::array<QString, 2> ends; // below 1, and 1 and more
        bool operator==(const RangeKind &) const = default;
    };
    struct CheckKind {
        QString on;
        QString off;
        QString def; // equals on or off
        bool operator==(const CheckKind &) const = default;
    };
    struct TextKind {
        qint64 max = 120; // at least 0
        bool operator==(const TextKind &) const = default;
    };
    using Kind = std::variant<ChoiceKind, RangeKind, CheckKind, TextKind>;

    QString id;
    QString label;
    QString hint;
    Kind kind;

    const ChoiceKind *choice() const { return std::get_if<ChoiceKind>(&kind); }
    const RangeKind *range() const { return std::get_if<RangeKind>(&kind); }
    const CheckKind *check() const { return std::get_if<CheckKind>(&kind); }
    const TextKind *text() const { return std::get_if<TextKind>(&kind); }

    bool operator==(const Extra &) const = default;
};

// The screen groups, in screen order.
enum class SettingsGroup { basic, colour, detail, output, info, saveas };

QString settingsGroupName(SettingsGroup group);
std::optional<SettingsGroup> settingsGroupFromName(QStringView name);

// The fixed table of setting ids with a group of their own; every other id is basic.
const QHash<QString, SettingsGroup> &extraGroup();
SettingsGroup groupOf(const QString &id);

// One of the user's own films, offered as a film stock.
struct MyFilm {
    QString id; // a text id unchanged, a numeric id in decimal
    QString name;
    QString base; // label of the stock it starts from
    QString baseValue; // value of that stock, "" when the engine gives none
    QJsonObject defaults; // its starting settings

    QString filmValue() const { return QStringLiteral("my:") + id; }
    bool operator==(const MyFilm &) const = default;
};

// The question the film notes raise.
struct NoteQuestion {
    QString text;
    QString button;
    std::optional<QString> filmValue; // absent: the button points to the film stock menu

    bool operator==(const NoteQuestion &) const = default;
};

// A film's saved starting settings: choice values of four settings and a texture.
struct StartingSettings {
    // The setting ids a film may bring along, in the order they are applied.
    static constexpr std::array<const char *, 4> keys{"balance", "exposure", "sharpen", "dust"};

    QMap<QString, QString> choices; // only the keys above, only when given as text
    std::optional<qint64> texture; // only when given as an integer

    static StartingSettings read(const QJsonObject &object);
};

// Every setting id with its value as text (plus "film_answer"), as sent to the engine.
using ExtraValues = QJsonObject;

struct ClosedRange {
    qint64 lower = 0;
    qint64 upper = 0;

    qint64 clamp(qint64 n) const { return n < lower ? lower : (n > upper ? upper : n); }
    bool operator==(const ClosedRange &) const = default;
};

// The engine's list of settings and the user's values for them (each held as text and read through
// value()), texture and quality, the own films offered as stocks, and the film-notes question.
// Values are kept per engine id in QSettings.
class FilmSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<tondra::Extra> extras READ extras NOTIFY extrasChanged)
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(QString stockMessage READ stockMessage NOTIFY stockMessageChanged)
    Q_PROPERTY(QString filmAnswer READ filmAnswer WRITE setFilmAnswer NOTIFY filmAnswerChanged)
    Q_PROPERTY(qint64 texture READ texture NOTIFY textureChanged)
    Q_PROPERTY(qint64 quality READ quality NOTIFY qualityChanged)

public:
    explicit FilmSettings(QObject *parent = nullptr);

    // Published
    const QList<Extra> &extras() const { return m_extras; }
    const QMap<QString, QString> &values() const { return m_values; }
    qint64 revision() const { return m_revision; }
    const QList<MyFilm> &myFilms() const { return m_myFilms; }
    QString stockMessage() const { return m_stockMessage; }
    const std::optional<NoteQuestion> &noteQuestion() const { return m_noteQuestion; }
    QString filmAnswer() const { return m_filmAnswer; }
    qint64 texture() const { return m_texture; }
    qint64 quality() const { return m_quality; }

    QString engine() const { return m_engine; }
    ClosedRange textureRange() const { return m_textureRange; }
    ClosedRange qualityRange() const { return m_qualityRange; }
    qint64 qualityDefault() const { return m_qualityDefault; }
    qint64 textureDefault() const { return m_textureDefault; }
    const QHash<QString, QJsonObject> &stockDefaults() const { return m_stockDefaults; }
    QString noteDeclined() const { return m_noteDeclined; }
    EngineClient *client() const { return m_client; }

    // Writable for the preview's film-edge answer, which stores the film entry directly.
    void setRevision(qint64 revision);
    void setFilmAnswer(const QString &answer);
    void setStoredValue(const QString &id, const QString &value); // no side effects, not persisted

    // Reads the engine's settings list, ranges, own films and stock defaults, then the stored values.
    // Never fails: a failed or unusable list leaves everything as it was.
    QCoro::Task<> load(EngineClient *client);
    // The setting a declaration describes, or none when it is unusable.
    static std::optional<Extra> parse(const QJsonObject &declaration);

    QList<Extra> extras(SettingsGroup group) const;
    // The setting's value as text, made to fit its kind.
    QString value(const Extra &extra) const;
    // The given list, or the setting's own choices; the own films are inserted for "film".
    QList<Choice> choices(const Extra &extra, const std::optional<QList<Choice>> &list = std::nullopt) const;
    void set(const Extra &extra, const QString &value);
    void persist();
    void setTexture(qint64 n);
    void setQuality(qint64 n);
    void resetToDefaults();

    ExtraValues extrasNow() const;
    // The Before picture's settings: basic ones and the film notes, an own film replaced by its stock.
    ExtraValues defaultExtras() const;
    QString summaryLine() const;
    QCoro::Task<> loadMyFilms();
    void checkNote();
    void declineNote();
    // Drops the film-notes question without remembering its text (the question was answered).
    void dismissNoteQuestion() { setNoteQuestion(std::nullopt); }
    // The note on a film's saved settings speaks of the film chosen for these photos: gone with either.
    void dismissStockMessage() { setStockMessage(QString()); }

    // The film read on a film's edge, chosen by answering the film-edge question: straight into the values
    // (the edge's film brings no starting settings of its own) and stored. False, and nothing changes, when
    // the value is no film the choice offers.
    bool takeEdgeFilm(const QString &value);

    // False for an engine id that cannot name a settings key of its own.
    static bool engineKeyUsable(const QString &engine);

signals:
    void extrasChanged();
    void valuesChanged();
    void revisionChanged();
    void myFilmsChanged();
    void stockMessageChanged();
    void noteQuestionChanged();
    void filmAnswerChanged();
    void textureChanged();
    void qualityChanged();

private:
    void restore();
    void applyStockDefaults(const QString &film);
    void scheduleNoteCheck();
    QCoro::Task<> waitThenCheckNote(CancelHandle handle);
    QCoro::Task<> runNoteCheck(QString note, CancelHandle handle);
    void cancelNoteTask();

    const Extra *firstExtra(const QString &id) const;
    QString valuesKey() const;
    QString trimmedNotes() const;
    void bumpRevision();
    void setValues(const QMap<QString, QString> &values);
    void setExtras(const QList<Extra> &extras);
    void setMyFilms(const QList<MyFilm> &films);
    void setStockMessage(const QString &message);
    void setNoteQuestion(const std::optional<NoteQuestion> &question);
    void setTextureValue(qint64 texture);
    void setQualityValue(qint64 quality);

    QList<Extra> m_extras;
    QMap<QString, QString> m_values;
    qint64 m_revision = 0;
    QList<MyFilm> m_myFilms;
    QString m_stockMessage;
    std::optional<NoteQuestion> m_noteQuestion;
    QString m_filmAnswer;
    qint64 m_texture = 0;
    qint64 m_quality = 95;
    QString m_engine = QStringLiteral("kordan");
    ClosedRange m_textureRange{-100, 100};
    ClosedRange m_qualityRange{85, 100};
    qint64 m_qualityDefault = 95;
    qint64 m_textureDefault = 0;
    QHash<QString, QJsonObject> m_stockDefaults;
    QString m_noteDeclined;
    std::optional<CancelHandle> m_noteTask;
    QPointer<EngineClient> m_client;
    // Values of engines whose id cannot name a settings key: kept for the run only.
    QHash<QString, QMap<QString, QString>> m_unstoredValues;
};

} // namespace tondra
