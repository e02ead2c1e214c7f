/*
 * Path and naming helpers that work on text, plus one that lists a folder. temporaryFolder only
 * composes a path and creates nothing on disk.
 */
#include "selfcheck/Scratch.h"

#include <QDir>
#include <QUuid>

namespace tondra::scratch {

QString joinPath(const QString &folder, const QString &name)
{
    QString base = folder;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // "/" has been reduced to "" by now, so "/" and "a" give "/a".
    return base + QLatin1Char('/') + name;
}

QString shortId(int count)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(qMin(count, 8));
}

QStringList filesEndingWith(const QString &folder, const QString &extension)
{
    // QDir takes an empty path as the current directory, which would be listed instead.
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : entries) {
        // Only the name is lower-cased, so the extension must come in lower case.
        if (name.toLower().endsWith(extension))
            names.append(name);
    }
    return names;
}

QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString temporaryFolder(const QString &prefix)
{
    return joinPath(QDir::tempPath(), prefix + shortId(8));
}

} // namespace tondra::scratch
