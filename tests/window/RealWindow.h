#pragma once

// The real window over the stand-in engine of the build tree, with the models it shows, for the end-to-end
// tests. The window goes before the engine it reads.
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "platform/Paths.h"
#include "window/RootView.h"

#include <QTest>

#include <memory>

namespace tondra::test {

struct RealWindow {
    // root: a temporary folder that holds the engine's data and sockets.
    explicit RealWindow(const QString &root)
        : engine(platform::Paths::below(root, root + "/d", root + "/s", platform::resourcesFolder(), root))
        , window(std::make_unique<RootView>(Models{&engine, &photos, &film, &preview, &batch}))
    {
    }
    ~RealWindow()
    {
        window.reset();
        engine.shutdown();
    }

    // Shows the window and starts the engine; true once the engine is ready and the film settings are in
    // (else engine.state().message() says why).
    bool start()
    {
        window->resize(1240, 780);
        window->show();
        engine.start();
        return QTest::qWaitFor([this] { return !engine.state().isStarting(); }, 60000) && engine.state().isReady()
            && QTest::qWaitFor([this] { return !film.extras().isEmpty(); }, 20000);
    }

    EngineController engine;
    PhotosModel photos;
    FilmSettings film;
    PreviewModel preview;
    BatchModel batch;
    std::unique_ptr<RootView> window;
};

} // namespace tondra::test
