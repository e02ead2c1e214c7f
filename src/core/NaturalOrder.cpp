#include "core/NaturalOrder.h"

namespace tondra {

namespace {

// Qt collates the C locale by code points alone, without numbers or case; names there follow
// the neutral English order instead.
QLocale collationLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

NaturalOrder::NaturalOrder()
    : m_collator(collationLocale())
{
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int NaturalOrder::compare(const QString &a, const QString &b) const
{
    return m_collator.compare(a, b);
}

} // namespace tondra
