/*
 * Reads the engine's JSON replies into plain value records, and turns the records that start a job
 * or hand over a photo back into JSON or a query string. A missing or mistyped key does not fail
 * the reading: it becomes a default, or an empty optional where the reader must tell "absent" from
 * zero. RecentBatch::from and JobReply::from both read a saved result through BatchSaved::from, so
 * it means the same in the job list and in a poll.
 */
#include "batch/BatchRecords.h"

#include "host/EngineClient.h"
#include "core/JsonRead.h"

#include <QJsonArray>

namespace tondra {

BatchSaved BatchSaved::from(const QJsonObject &saved)
{
    BatchSaved result;
    result.path = json::text(saved, u"path");
    result.count = json::integer(saved, u"count", 0);
    result.format = json::text(saved, u"format", QStringLiteral("jpg"));
    result.error = json::text(saved, u"error");
    result.reason = json::text(saved, u"reason");
    return result;
}

std::optional<RecentBatch> RecentBatch::from(const QJsonObject &entry)
{
    // The id is the one key an entry cannot do without, since saving again and deleting name the
    // batch by it.
    const auto id = json::optText(entry.value(u"id"));
    if (!id)
        return std::nullopt;
    RecentBatch batch;
    batch.id = *id;
    batch.label = json::text(entry, u"label");
    // Tested after reading, so a missing label and an empty one get the same general title.
    if (batch.label.isEmpty())
        batch.label = QStringLiteral("Converted photos");
    batch.state = json::text(entry, u"state");
    const QJsonValue progress = entry.value(u"progress");
    if (progress.isObject())
        batch.ok = json::integer(progress.toObject(), u"ok", 0);
    // The progress total wins over the entry's own file count. With progress {"ok": 3} and
    // "files": 12 the batch reads 3 of 12; with a progress total of 0 it stays 0, because a
    // present zero is not a missing total.
    const auto total = progress.isObject() ? json::optInteger(progress.toObject().value(u"total")) : std::nullopt;
    batch.total = total.value_or(json::integer(entry, u"files", 0));
    batch.created = json::number(entry, u"created", 0);
    const QJsonValue saved = entry.value(u"saved");
    if (saved.isObject())
        batch.saved = BatchSaved::from(saved.toObject());
    return batch;
}

QJsonObject JobRequest::toJson() const
{
    return QJsonObject{
        {QStringLiteral("engine"), engine},
        {QStringLiteral("quality"), quality},
        {QStringLiteral("extras"), extras},
        {QStringLiteral("texture"), texture},
        {QStringLiteral("output"), output},
        {QStringLiteral("label"), label},
    };
}

QMap<QString, QString> PhotoQuery::items() const
{
    QMap<QString, QString> items{{QStringLiteral("name"), name}, {QStringLiteral("path"), path}};
    // A photo without rotation or date sends just its name and path.
    if (rotation != 0)
        items.insert(QStringLiteral("rotate"), QString::number(rotation));
    if (!taken.isEmpty())
        items.insert(QStringLiteral("taken"), taken);
    return items;
}

QString PhotoQuery::encoded() const
{
    return EngineClient::query(items());
}

JobReply JobReply::from(const QJsonObject &reply)
{
    JobReply r;
    r.state = json::text(reply, u"state");

    const QJsonValue progress = reply.value(u"progress");
    if (progress.isObject()) {
        const QJsonObject p = progress.toObject();
        r.progress = Progress{json::optInteger(p.value(u"total")), json::integer(p, u"processed", 0),
                              json::integer(p, u"ok", 0), json::integer(p, u"failed", 0)};
    }

    const QJsonValue files = reply.value(u"files");
    if (files.isArray()) {
        QList<BatchFile> rows;
        // One element that is not an object drops the whole list, while a row without an index is
        // merely skipped. An empty array still sets the list, to no rows, which differs from
        // leaving it unset.
        bool allObjects = true;
        for (const QJsonValue &element : files.toArray()) {
            if (!element.isObject()) {
                allObjects = false;
                break;
            }
            const QJsonObject row = element.toObject();
            const auto index = json::optInteger(row.value(u"index"));
            if (!index)
                continue;
            rows.append(BatchFile{*index, json::text(row, u"name"), json::text(row, u"state"),
                                  json::text(row, u"error")});
        }
        if (allObjects)
            r.files = rows;
    }

    r.cancelled = json::boolean(reply, u"cancelled", false);
    r.deleted = json::boolean(reply, u"deleted", false);
    // Both kinds of stopping end in one flag, so either key alone is enough.
    r.cancelling = json::boolean(reply, u"cancelling", false) || json::boolean(reply, u"discarding", false);

    const QJsonValue saved = reply.value(u"saved");
    if (saved.isObject())
        r.saved = BatchSaved::from(saved.toObject());

    // A question object sent in another state is ignored, so a leftover one cannot raise the
    // question again.
    if (r.state == u"question") {
        const QJsonValue question = reply.value(u"question");
        if (question.isObject()) {
            const QJsonObject q = question.toObject();
            r.question = BatchQuestion{json::text(q, u"edge_label"), json::text(q, u"user_label"),
                                       json::integer(q, u"seconds_left", 0), json::text(q, u"name"),
                                       json::texts(q.value(u"edge_lines")), json::text(q, u"user_source"),
                                       json::text(q, u"edge_value")};
        }
    }
    if (r.state == u"failed")
        r.error = json::text(reply, u"error");
    return r;
}

} // namespace tondra
