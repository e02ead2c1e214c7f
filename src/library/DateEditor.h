#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

class QCheckBox;
class QDateTimeEdit;

namespace tondra {

// Sets, changes or removes one date-taken text. The owner gives the text with setTaken(); takenChanged()
// reports every change, the editor's own writes included. The owner decides where the text goes.
class DateEditor : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString taken READ taken WRITE setTaken NOTIFY takenChanged)

public:
    explicit DateEditor(const QString &taken, QWidget *parent = nullptr);

    QString taken() const { return m_taken; }
    void setTaken(const QString &taken);

    QDateTime date() const { return m_date; }
    bool withTime() const { return m_withTime; }

signals:
    void takenChanged(const QString &taken);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Stores and reports the user's text without touching the controls.
    void write(const QString &taken);
    void load(const QString &taken);
    void refresh();
    QString textOf(const QDateTime &moment) const;

    QCheckBox *m_setDate;
    QDateTimeEdit *m_picker;
    QCheckBox *m_includeTime;

    QString m_taken;
    QDateTime m_date;
    bool m_withTime = false;
    bool m_loaded = false;
    bool m_refreshing = false;
};

} // namespace tondra
