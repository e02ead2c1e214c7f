#pragma once

#include "library/PhotosModel.h"
#include "support/BuildTree.h"

#include <QStringList>
#include <QTest>
#include <QUrl>

namespace tondra::test {

// The three smallest camera raws: quick to convert, enough for a batch.
inline const QStringList smallRaws{"kodak-dc120-jpeg.kdc", "kodak-dc120.kdc", "kodak-dc50.kdc"};

// Opens the raws' folder through the engine and keeps only the small ones; false when nothing opened.
inline bool openSmallRaws(PhotosModel &photos)
{
    photos.openFolder(QUrl::fromLocalFile(rawFolder()));
    if (!QTest::qWaitFor([&] { return !photos.photos().isEmpty(); }, 30'000))
        return false;
    for (const Photo &p : photos.photos()) {
        if (!smallRaws.contains(p.name))
            photos.remove(p.id);
    }
    return true;
}

} // namespace tondra::test
