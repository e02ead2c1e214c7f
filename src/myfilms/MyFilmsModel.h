#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tondra {

class EngineClient;
class FilmSettings;
class OpenPanels;

// One look slider of the film editor.
struct LookSlider {
    QString id; // key in the "look" object
    QString label;
    double lo = 0;
    double hi = 0;
    double step = 1;
    QString low; // word beside a value below 0
    QString high; // word beside a value above 0
};

// One starting-setting picker: option values with their labels, in order.
struct DefaultPicker {
    QString id; // key in the "defaults" object
    QString label;
    QList<std::pair<QString, QString>> options;
};

// The user's own films as the engine lists them, and the one film open in the editor. Every operation
// that talks to the engine takes the client (and, where a stored change must reach the converter's
// film choice, the film settings) and reports in `message` and `ok`; none throws.
class MyFilmsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QJsonObject> films READ films NOTIFY filmsChanged)
    Q_PROPERTY(int max READ max NOTIFY maxChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString base READ base NOTIFY baseChanged)
    Q_PROPERTY(bool bw READ bw NOTIFY bwChanged)
    Q_PROPERTY(QString bwTone READ bwTone WRITE setBwTone NOTIFY bwToneChanged)
    Q_PROPERTY(QString texture READ texture WRITE setTexture NOTIFY textureChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool ok READ ok NOTIFY okChanged)
    Q_PROPERTY(bool dirty READ dirty WRITE setDirty NOTIFY dirtyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit MyFilmsModel(QObject *parent = nullptr);
    ~MyFilmsModel() override;

    static const QList<LookSlider> &lookSliders();
    static const QList<DefaultPicker> &defaultPickers();
    static const QStringList &bwTones(); // "neutral" first
    static constexpr double listTimeout = 10;
    static constexpr double exportTimeout = 20;
    static constexpr qint64 maxFileBytes = 20000;

    // A record's id as text: a string as it is, a whole number in decimal; none for anything else.
    static std::optional<QString> idText(const QJsonObject &record);
    // The file name an export proposes for a film of this name.
    static QString exportFileName(const QString &name);

    QList<QJsonObject> films() const { return m_films; }
    int max() const { return m_max; }
    bool editing() const { return m_editing; }
    std::optional<QString> id() const { return m_id; }
    QString name() const { return m_name; }
    QString base() const { return m_base; }
    bool bw() const { return m_bw; }
    QMap<QString, double> look() const { return m_look; }
    QString bwTone() const { return m_bwTone; }
    QMap<QString, QString> defaults() const { return m_defaults; }
    QString texture() const { return m_texture; }
    QString message() const { return m_message; }
    bool ok() const { return m_ok; }
    bool dirty() const { return m_dirty; }
    bool busy() const { return m_busy; }

    // What the editor writes.
    void setName(const QString &name);
    void setLook(const QMap<QString, double> &look);
    void setBwTone(const QString &tone);
    void setDefaults(const QMap<QString, QString> &defaults);
    void setTexture(const QString &texture);
    void setDirty(bool dirty);

    // The open and save panels of film files; file dialogs unless replaced.
    void setPanels(std::unique_ptr<OpenPanels> panels);

    QCoro::Task<> load(EngineClient *client);
    void open(const QJsonObject &record);
    void closeEditor();

    QCoro::Task<> startNew(QString base, EngineClient *client);
    QCoro::Task<> resetToStock(EngineClient *client);
    QCoro::Task<> save(EngineClient *client, FilmSettings *film);
    QCoro::Task<> deleteFilm(EngineClient *client, FilmSettings *film);

    QCoro::Task<> exportFile(EngineClient *client);
    QCoro::Task<> importFile(EngineClient *client, FilmSettings *film);

    // The "look" and "defaults" objects of the bodies that create and update a film.
    QJsonObject lookBody() const;
    QJsonObject defaultsBody() const;

signals:
    void filmsChanged();
    void maxChanged();
    void editingChanged();
    void idChanged();
    void nameChanged();
    void baseChanged();
    void bwChanged();
    void lookChanged();
    void bwToneChanged();
    void defaultsChanged();
    void textureChanged();
    void messageChanged();
    void okChanged();
    void dirtyChanged();
    void busyChanged();

private:
    void fill(const QJsonObject &look, const QJsonObject &defaults);
    void report(bool ok, const QString &message);
    void setFilms(const QList<QJsonObject> &films);
    void setMax(int max);
    void setEditing(bool editing);
    void setId(const std::optional<QString> &id);
    void setBase(const QString &base);
    void setBw(bool bw);
    void setBusy(bool busy);
    // What the "start" request tells of a stock; a failure is reported and gives none.
    QCoro::Task<std::optional<QJsonObject>> stockStart(QString base, EngineClient *client);
    // Sends one change to the store; a failure is reported and ends the busy state, and gives none.
    QCoro::Task<std::optional<QJsonValue>> sendChange(QString method, QString path, std::optional<QJsonObject> body,
                                                      EngineClient *client);
    // After a stored change: the list again, then the converter's own films.
    QCoro::Task<> reloadAfterChange(EngineClient *client, FilmSettings *film);

    std::unique_ptr<OpenPanels> m_panels;
    QList<QJsonObject> m_films;
    quint64 m_loads = 0; // a reply to an older read never overwrites a newer one
    int m_max = 30;
    bool m_editing = false;
    std::optional<QString> m_id;
    QString m_name;
    QString m_base;
    bool m_bw = false;
    QMap<QString, double> m_look;
    QString m_bwTone = QStringLiteral("neutral");
    QMap<QString, QString> m_defaults;
    QString m_texture;
    QString m_message;
    bool m_ok = false;
    bool m_dirty = false;
    bool m_busy = false;
};

} // namespace tondra
