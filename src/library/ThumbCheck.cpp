/*
 * Runs the thumbnail code on one file and reports on standard output which embedded images it
 * found and what came out.
 */
#include "library/ThumbCheck.h"

#include "library/Thumbnails.h"
#include "platform/RawImageSource.h"

#include <QDir>
#include <QTextStream>

#include <cstdio>

namespace tondra {

int runThumbCheck(const QString &path)
{
    QTextStream out(stdout);
    const QString absolute = QDir::current().absoluteFilePath(path);
    if (const auto source = RawImageSource::open(absolute)) {
        QStringList entries;
        for (const Thumbnails::Size &s : Thumbnails::sizes(*source))
            entries << QStringLiteral("#%1=%2px").arg(s.index).arg(s.longest);
        out << "images: " << entries.join(u' ') << '\n';
    }
    // make() opens the file again by itself, so a file that cannot be opened skips the images line
    // and ends here with status 2.
    const QImage thumbnail = Thumbnails::make(absolute);
    if (thumbnail.isNull()) {
        out << "thumbnail: none\n";
        out.flush();
        return 2;
    }
    out << "thumbnail: " << thumbnail.width() << 'x' << thumbnail.height() << '\n';
    out.flush();
    return 0;
}

} // namespace tondra
