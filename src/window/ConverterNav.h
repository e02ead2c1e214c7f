#pragma once

#include <QObject>
#include <QStringList>

namespace tondra {

// The four step titles, indexed from 0; shown numbered from 1 in the step bar and the "Go" menu.
const QStringList &stepNames();

// The converter's current step, 0 to 3. The root view makes one for the life of the window.
class ConverterNav : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)
public:
    static constexpr int lastStep = 3;

    explicit ConverterNav(QObject *parent = nullptr);

    int step() const { return m_step; }
    // Every writer keeps the step within 0 to 3; a value outside is clamped.
    void setStep(int step);

signals:
    void stepChanged(int step);

private:
    int m_step = 0;
};

} // namespace tondra
