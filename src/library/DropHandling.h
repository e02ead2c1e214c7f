#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

namespace tondra {

// One dropped item as it answered when asked for a file URL.
struct DroppedItem {
    enum Kind { Failed, Nothing, Bytes, Url, Text, Other };
    Kind kind = Nothing;
    QByteArray bytes; // a URL's text as bytes
    QUrl url;
    QString text;
};

// The URLs the dropped items stand for, in their order; items that give none are skipped.
QList<QUrl> droppedUrls(const QList<DroppedItem> &items);

// What a drop carries, one item per URL it lists (as file managers send them), else its text.
QList<DroppedItem> droppedItems(const QMimeData &data);

} // namespace tondra
