#pragma once

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace tondra::test {

// The build tree is laid out like an install: tests/ next to share/tondra-converter/.
inline QString builtResources()
{
    return platform::resourcesFolder();
}

// Whether the build tree holds the stand-in engine (a partial build may not).
inline bool hasBuiltEngine()
{
    return QFileInfo(builtResources() + QStringLiteral("/engine/childwrap.py")).isFile();
}

// An engine's folders below a test's own `root`, running the build tree's engine.
inline platform::Paths builtTreePaths(const QString &root)
{
    return platform::Paths::below(root + QStringLiteral("/home"), root + QStringLiteral("/data"),
                                  root + QStringLiteral("/state"), builtResources(), root + QStringLiteral("/tmp"));
}

// The camera raws, read where they lie: CTest names their folder; run by hand, the one beside the
// sources (not found from __FILE__, which is relative when ccache rewrites paths).
inline QString rawFolder()
{
    const QString fixtures = qEnvironmentVariable("TONDRA_FIXTURES");
    return QDir::cleanPath((fixtures.isEmpty() ? QStringLiteral(TONDRA_FIXTURES_DIR) : fixtures) + QStringLiteral("/raw"));
}

} // namespace tondra::test
