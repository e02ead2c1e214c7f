// Driver for bench/thumbnails.py: makes the thumbnails of every file in a folder the way the photo
// grid asks for them (all at once, through the gate, the cache empty at start) and prints the time.
#include "library/Thumbnails.h"
#include "platform/RawImageSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

using namespace tondra;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: thumbbench <folder> [--choices]\n";
        return 2;
    }
    const QDir folder(args[1]);
    QStringList paths;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        paths << folder.absoluteFilePath(name);
    QTextStream out(stdout);

    if (args.contains(QStringLiteral("--choices"))) {
        // The image each file's thumbnail is made from, for the baseline to extract the same one.
        for (const QString &path : paths) {
            const auto source = RawImageSource::open(path);
            const auto index = source ? Thumbnails::choose(Thumbnails::sizes(*source)) : std::nullopt;
            out << (index ? *index : -1) << '\t' << path << '\n';
        }
        return 0;
    }

    int pending = int(paths.size());
    int made = 0;
    QElapsedTimer timer;
    timer.start();
    auto ask = [&](QString path) -> QCoro::Task<> {
        QCoro::Task<QImage> task = Thumbnails::image(path);
        const QImage image = co_await task;
        made += image.isNull() ? 0 : 1;
        if (--pending == 0)
            app.quit();
    };
    for (const QString &path : paths)
        ask(path);
    if (pending > 0)
        app.exec();
    out << "files " << paths.size() << " thumbnails " << made << " seconds " << timer.nsecsElapsed() / 1e9 << '\n';
    return made == paths.size() ? 0 : 1;
}
