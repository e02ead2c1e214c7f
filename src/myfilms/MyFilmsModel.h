#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace tondra {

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

// The user's own films and the editor's state. The list, the editor and the film files arrive with
// the My films work; this is its data, with the values a new model starts from.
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

    static const QList<LookSlider> &lookSliders();
    static const QList<DefaultPicker> &defaultPickers();
    static const QStringList &bwTones(); // "neutral" first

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
    QList<QJsonObject> m_films;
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
