/*
 * Turns a drop into URLs in two steps: droppedItems() sorts the mime data into tagged items, and
 * droppedUrls() takes from each item the URL it stands for.
 */
#include "library/DropHandling.h"

#include <QMimeData>

namespace tondra {

QList<QUrl> droppedUrls(const QList<DroppedItem> &items)
{
    QList<QUrl> urls;
    for (const DroppedItem &item : items) {
        switch (item.kind) {
        case DroppedItem::Bytes: {
            const QUrl url = QUrl::fromEncoded(item.bytes, QUrl::StrictMode);
            if (!item.bytes.isEmpty() && url.isValid())
                urls.append(url);
            break;
        }
        case DroppedItem::Url:
            urls.append(item.url);
            break;
        case DroppedItem::Text:
            if (item.text.isEmpty())
                break;
            if (item.text.startsWith(QLatin1String("file:"))) {
                const QUrl url(item.text, QUrl::StrictMode);
                urls.append(url.isValid() ? url : QUrl::fromLocalFile(item.text));
            } else {
                urls.append(QUrl::fromLocalFile(item.text));
            }
            break;
        case DroppedItem::Failed:
        case DroppedItem::Nothing:
        case DroppedItem::Other:
            break;
        }
    }
    return urls;
}

QList<DroppedItem> droppedItems(const QMimeData &data)
{
    QList<DroppedItem> items;
    if (data.hasUrls()) {
        for (const QUrl &url : data.urls()) {
            DroppedItem item;
            // An empty URL still gets its item, tagged Nothing, which droppedUrls() passes over.
            item.kind = url.isEmpty() ? DroppedItem::Nothing : DroppedItem::Url;
            item.url = url;
            items.append(item);
        }
        return items;
    }
    if (data.hasText()) {
        DroppedItem item;
        item.kind = DroppedItem::Text;
        // Text of blanks alone becomes empty here, and droppedUrls() then skips it.
        item.text = data.text().trimmed();
        items.append(item);
    }
    return items;
}

} // namespace tondra
