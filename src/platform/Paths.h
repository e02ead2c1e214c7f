#pragma once

#include <QString>

namespace tondra::platform {

// Every folder the engine host works with. The running application takes them from the system();
// tests make their own.
struct Paths {
    QString home;
    QString data; // $XDG_DATA_HOME/Tondra Converter
    QString logs; // $XDG_STATE_HOME/Tondra Converter
    QString oldData; // the older sibling's data folder: $XDG_DATA_HOME/Tondra Classic
    QString oldLogs; // $XDG_STATE_HOME/Tondra Classic
    QString resources; // <folder of the executable>/../share/tondra-converter
    QString engine; // "engine" in the resources folder
    QString tempRoot; // where the private socket folder goes when the data folder's path is too long
    QString cache; // $XDG_CACHE_HOME/tondra-converter: where that folder's path is kept

    // The current user's folders, the running executable's resources and the temporary folder.
    static Paths system();
    // The same layout below the given roots (an empty resources folder leaves engine empty).
    static Paths below(const QString &home, const QString &dataHome, const QString &stateHome,
                       const QString &resources, const QString &tempRoot = QStringLiteral("/tmp"));
};

// The current user's home folder ($HOME, else the password database).
QString homeFolder();
// $XDG_DATA_HOME, or ~/.local/share when unset or not absolute.
QString dataHome();
// $XDG_STATE_HOME, or ~/.local/state when unset or not absolute.
QString stateHome();
// $XDG_CACHE_HOME, or ~/.cache when unset or not absolute.
QString cacheHome();
// $TMPDIR, or /tmp when unset or not absolute.
QString temporaryFolder();
// <folder of the running executable>/../share/tondra-converter; empty when the executable's folder is unknown.
QString resourcesFolder();

} // namespace tondra::platform
