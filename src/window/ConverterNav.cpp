/*
 * Keeps the current step and announces its changes to whoever shows it.
 */
#include "window/ConverterNav.h"

#include <algorithm>

namespace tondra {

const QStringList &stepNames()
{
    static const QStringList names{
        QStringLiteral("Choose Photos"),
        QStringLiteral("Select Film Stock"),
        QStringLiteral("Preview & Adjust"),
        QStringLiteral("Convert"),
    };
    return names;
}

ConverterNav::ConverterNav(QObject *parent)
    : QObject(parent)
{
}

void ConverterNav::setStep(int step)
{
    step = std::clamp(step, 0, lastStep);
    // Compared after clamping: asking for 7 while on step 3 becomes 3 and emits nothing.
    if (step == m_step)
        return;
    m_step = step;
    emit stepChanged(m_step);
}

} // namespace tondra
