#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace tondra {

// One chosen raw file. Every open makes new ids, so opening a file again forgets its rotation and date.
struct Photo {
    QUuid id;
    QString path; // absolute
    QString name; // shown, sorted by, named in warnings
    qint64 size = 0; // bytes; 0 when unknown
    int rotation = 0; // degrees clockwise: 0, 90, 180 or 270
    QString taken; // the photo's own date taken, "" for none

    friend bool operator==(const Photo &, const Photo &) = default;
};

} // namespace tondra

Q_DECLARE_METATYPE(tondra::Photo)
