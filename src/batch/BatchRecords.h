#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace tondra {

// Where the current batch stands. Working: sending, converting or question.
enum class BatchPhase { idle, sending, converting, question, done, failed };

// One photo's row in a batch.
struct BatchFile {
    qint64 id = 0; // the photo's 0-based position in the batch, as the engine reports it
    QString name;
    QString state; // "waiting", "read", or the engine's row state ("measuring", "measured", "processing", …)
    QString error; // the engine's reason for a failed row; "" for none

    friend bool operator==(const BatchFile &, const BatchFile &) = default;
};

// Where and how the engine saved a batch.
struct BatchSaved {
    QString path; // "" when unknown
    qint64 count = 0;
    QString format = QStringLiteral("jpg"); // "tiff": 16-bit TIFF
    QString error; // converted but not saved: the engine's words for the cause
    QString reason; // with an error: "permission", "full", "missing" or "other", for the advice that fits

    friend bool operator==(const BatchSaved &, const BatchSaved &) = default;

    // The "saved" object of a reply; every missing or mistyped key takes its default.
    static BatchSaved from(const QJsonObject &saved);
};

// The film-edge question while the engine waits for an answer.
struct BatchQuestion {
    QString edge; // the stock read from the film edge
    QString mine; // the stock the user chose
    qint64 secondsLeft = 0;
    QString name; // the photo whose edge raised it; "" when the engine does not say
    QStringList edgeLines; // what was read on that edge, as the film prints it
    QString userSource; // "pick": the user chose the film; anything else: the film notes named it
    QString edgeValue; // the film choice the edge names, taken by an "edge" answer; "" when unknown

    friend bool operator==(const BatchQuestion &, const BatchQuestion &) = default;
};

// One entry of the engine's job list.
struct RecentBatch {
    QString id;
    QString label;
    QString state;
    qint64 ok = 0;
    qint64 total = 0;
    double created = 0; // seconds since 1970 UTC
    std::optional<BatchSaved> saved;

    friend bool operator==(const RecentBatch &, const RecentBatch &) = default;

    // None for an entry without a string "id".
    static std::optional<RecentBatch> from(const QJsonObject &entry);
};

// The body that creates a job. The engine saves into its own Save-to folder, so no folder is named.
struct JobRequest {
    QString engine;
    qint64 quality = 95;
    QJsonObject extras; // every setting id with its value as text, plus "film_answer"
    qint64 texture = 0;
    QString output = QStringLiteral("jpg"); // always: the format travels in extras "save_as"
    QString label; // the opened folder's name, "" for loose files

    QJsonObject toJson() const;
};

// The query that hands one photo to a job.
struct PhotoQuery {
    QString name;
    QString path;
    int rotation = 0; // sent only when not 0
    QString taken; // sent only when not empty

    QMap<QString, QString> items() const;
    QString encoded() const; // sorted, percent-encoded
};

// The engine's state of one job (poll, take-over, cancel and film-answer replies), read key by key:
// a missing or mistyped key is missing.
struct JobReply {
    struct Progress {
        std::optional<qint64> total; // missing: the batch's total stays
        qint64 processed = 0;
        qint64 ok = 0;
        qint64 failed = 0;
    };

    QString state;
    std::optional<Progress> progress; // missing: the four counts stay
    std::optional<QList<BatchFile>> files; // missing (or an element not an object): the rows stay
    bool cancelled = false;
    bool deleted = false;
    bool cancelling = false; // "cancelling" or "discarding"
    std::optional<BatchSaved> saved; // missing: the saved result stays
    std::optional<BatchQuestion> question; // read only in state "question"; missing: the question stays
    QString error; // read only in state "failed"

    static JobReply from(const QJsonObject &reply);
};

} // namespace tondra

Q_DECLARE_METATYPE(tondra::BatchPhase)
Q_DECLARE_METATYPE(tondra::BatchFile)
Q_DECLARE_METATYPE(tondra::RecentBatch)
