#pragma once

#include <QCollator>
#include <QString>

namespace tondra {

// The order in which people expect file names: case-insensitive, runs of digits by their value
// ("IMG_2" before "IMG_10"), following the user's locale. Make one per sort; not for sharing
// between threads.
class NaturalOrder
{
public:
    NaturalOrder();

    int compare(const QString &a, const QString &b) const;
    bool operator()(const QString &a, const QString &b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};

} // namespace tondra
