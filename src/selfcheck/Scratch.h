#pragma once

#include <QString>
#include <QStringList>

namespace tondra::scratch {

// `folder` and `name` joined by exactly one "/", whether or not the folder's text ends with one
// (the temporary folder may be "/" itself).
QString joinPath(const QString &folder, const QString &name);

// The first `count` characters of a new UUID's text: upper-case hexadecimal digits (at most 8).
QString shortId(int count);

// The names in the folder (not in sub-folders) whose lower-cased name ends with `extension`; none
// when the folder cannot be listed or its path is empty.
QStringList filesEndingWith(const QString &folder, const QString &extension);

// The last component of a folder's path, ignoring trailing "/".
QString lastPathComponent(const QString &path);

// A folder of the user's temporary directory named `prefix` and a short id.
QString temporaryFolder(const QString &prefix);

} // namespace tondra::scratch
