/*
 * Works out the user's base folders from the environment, with a fallback for each, and lays the
 * application's own folders out below them. Paths::system() feeds those folders to Paths::below(),
 * which only joins strings; no folder is created here or checked for existence. The environment is
 * read anew on each call, so two calls may differ when it changed between them.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace tondra::platform {

namespace {

QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(homeFolder() + u'/' + fallbackBelowHome);
}

} // namespace

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    return QDir::rootPath();
}

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString stateHome()
{
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString cacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString temporaryFolder()
{
    const QString value = qEnvironmentVariable("TMPDIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QStringLiteral("/tmp");
}

QString resourcesFolder()
{
    // applicationDirPath() needs the application object; before it exists the result is empty, and
    // below() then leaves engine empty too.
    if (!QCoreApplication::instance())
        return {};
    const QString bin = QCoreApplication::applicationDirPath();
    if (bin.isEmpty())
        return {};
    return QDir::cleanPath(bin + QStringLiteral("/../share/tondra-converter"));
}

Paths Paths::below(const QString &home, const QString &dataHome, const QString &stateHome,
                   const QString &resources, const QString &tempRoot)
{
    Paths p;
    p.home = home;
    p.data = dataHome + QStringLiteral("/Tondra Converter");
    p.logs = stateHome + QStringLiteral("/Tondra Converter");
    p.oldData = dataHome + QStringLiteral("/Tondra Classic");
    p.oldLogs = stateHome + QStringLiteral("/Tondra Classic");
    p.resources = resources;
    p.engine = resources.isEmpty() ? QString() : resources + QStringLiteral("/engine");
    p.tempRoot = tempRoot;
    p.cache = home + QStringLiteral("/.cache/tondra-converter");
    return p;
}

Paths Paths::system()
{
    Paths p = below(homeFolder(), dataHome(), stateHome(), resourcesFolder(), temporaryFolder());
    // below() puts the cache under home whatever XDG_CACHE_HOME says, so the current user's real
    // cache folder replaces it here.
    p.cache = cacheHome() + QStringLiteral("/tondra-converter");
    return p;
}

} // namespace tondra::platform
