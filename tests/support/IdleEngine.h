#pragma once

#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "platform/Paths.h"
#include "support/FakeEngine.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tondra::test {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// Engine host timing for tests: quick health checks and a short grace period at shutdown.
inline EngineController::Timing quickTiming()
{
    using namespace std::chrono_literals;
    EngineController::Timing timing;
    timing.healthInterval = 20ms;
    timing.grace = 2'000ms;
    timing.leftoverPause = 10ms;
    return timing;
}

// A fake engine on the socket the host chose that signs in and answers as a ready engine of build
// "fake-1"; the test scripts the rest.
inline std::unique_ptr<FakeEngine> readyFakeEngine(const QString &socketPath)
{
    auto engine = std::make_unique<FakeEngine>(socketPath);
    engine->acceptSignIn();
    engine->on("GET", "/health", FakeReply::json(200, R"({"status": "ok"})"));
    engine->on("GET", "/api/version", FakeReply::json(200, R"({"build": "fake-1"})"));
    return engine;
}

// A home and a resources folder whose engine processes only idle; a scripted fake engine answers on
// the socket the host chose, in their place.
struct IdleEngineSandbox {
    QTemporaryDir dir;
    platform::Paths paths;

    IdleEngineSandbox()
    {
        const QString root = dir.path();
        paths = platform::Paths::below(root + "/home", root + "/home/.local/share", root + "/home/.local/state",
                                       root + "/res", root + "/tmp");
        QDir().mkpath(paths.tempRoot);
        const QString e = paths.engine;
        QDir().mkpath(e + "/python/bin");
        QDir().mkpath(e + "/app");
        QDir().mkpath(e + "/tesseract/bin");
        QFile::link(QStringLiteral("/usr/bin/python3"), e + "/python/bin/python3");
        writeFile(e + "/childwrap.py", "import time\nwhile True:\n    time.sleep(3600)\n");
        writeFile(e + "/kordan/calibration.json", "{}");
        writeFile(e + "/BUILD", "fake-1\n");
    }
};

// A client of an engine that never answers a new batch, so a batch started with it stays "sending".
// One for the whole run, never destroyed: a batch's requests may still be on their way when a test ends.
inline EngineClient &stuckBatchClient()
{
    // The engine outlives every test; its socket's folder goes when the process ends.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fake-engine-XXXXXX"));
    static auto *engine = [] {
        auto *e = new FakeEngine(folder.filePath(QStringLiteral("engine.sock")));
        e->acceptSignIn();
        e->on("POST", "/api/jobs", FakeReply::silence());
        return e;
    }();
    static auto *client = new EngineClient([] { return engine->socketPath(); });
    return *client;
}

} // namespace tondra::test
