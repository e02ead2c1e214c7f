/*
 * Wires a batch model to a scripted engine, so a test scripts replies, starts photos and then
 * compares the model's state with the requests that arrived. The constructor prepares sign-in, the
 * recording layers and an empty job list. A test adds the reply that creates a job itself and
 * calls scriptJob with the same id for the job's other routes, before start sends anything.
 */
#pragma once

#include "BatchFakes.h"
#include "batch/BatchModel.h"
#include "host/EngineClient.h"
#include "support/FakeEngine.h"
#include "support/HeldReplies.h"

#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <memory>

namespace tondra::test {

// Every call makes a new id, so two photos of one name stay distinct. No file is created at the
// path.
inline Photo photo(const QString &name, int rotation = 0, const QString &taken = {})
{
    return Photo{QUuid::createUuid(), QStringLiteral("/photos/") + name, name, 1000, rotation, taken};
}

inline const JobRequest body{QStringLiteral("kordan"), 95, {{QStringLiteral("film"), QString()}}, 0, QStringLiteral("jpg"),
                      QStringLiteral("Roll")};

// A missing body, broken JSON or an array gives an empty object, so a comparison with expected
// keys simply fails.
inline QJsonObject jsonOf(const std::optional<QByteArray> &bytes)
{
    return QJsonDocument::fromJson(bytes.value_or(QByteArray())).object();
}

// One model against one fake engine, with recording platform layers.
struct Rig {
    FakeEngine engine;
    // Declared after engine and so destroyed before it; the callback reads the engine's socket
    // path.
    EngineClient client{[this] { return engine.socketPath(); }};
    BatchModel model;
    std::shared_ptr<RecordingBadge> badge = std::make_shared<RecordingBadge>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
    QList<PanelOptions> asked; // what the Save-to panel was asked
    // Has to follow asked, whose address it takes.
    std::shared_ptr<ScriptedPanels> panel = std::make_shared<ScriptedPanels>(QList<QUrl>{}, &asked);

    Rig()
    {
        engine.acceptSignIn();
        model.setDockBadge(badge);
        model.setFolderReveal(reveal);
        model.setFolderPanel(panel);
        engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[]})"));
    }
    ~Rig()
    {
        // Lets a batch still in flight find itself stale before the engine goes.
        model.reset();
        QTest::qWait(20);
    }

    // A job that takes every photo and ends done at its first poll.
    void scriptJob(const QByteArray &id, int photos, const QByteArray &done = R"({"state":"done"})")
    {
        engine.on("POST", "/api/jobs/" + id + "/start", FakeReply::json(200, "{}"));
        // One route for each index: two photos need files/0 and files/1.
        for (int i = 0; i < photos; ++i)
            engine.on("PUT", "/api/jobs/" + id + "/files/" + QByteArray::number(i), FakeReply::json(200, "{}"));
        engine.on("GET", "/api/jobs/" + id, FakeReply::json(200, done));
        engine.on("DELETE", "/api/jobs/" + id, FakeReply::json(200, "{}"));
    }

    void start(const QList<Photo> &photos, const QString &batchTaken = {})
    {
        model.start(photos, batchTaken, body, &client);
    }

    QStringList exchanges() const
    {
        QStringList seen;
        for (const FakeRequest &r : engine.requests())
            seen.append(QString::fromUtf8(r.method + ' ' + r.path));
        return seen;
    }
};

} // namespace tondra::test
