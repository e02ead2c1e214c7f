#pragma once

#include <QString>

namespace tondra::platform {

// Whether `folder` is this user's alone: a folder itself (not a link to one), owned by the effective
// user, with mode 0700.
bool isPrivateFolder(const QString &folder);

// The folder whose path the file `record` holds, while it is still a private folder; empty otherwise.
// Never made here: a name freed (a cleaned temporary folder) may have been taken by someone else since.
QString recordedFolder(const QString &record);

// The folder `record` names while it is private, or else a new one named "<prefix>-XXXXXX" (mkdtemp: a
// name nobody can foresee, mode 0700), whose path is then written to `record` (0600, in a folder made
// 0700). Two callers at once agree on one: the record is locked while it is read and written. Empty
// with `problem` set when neither can be had.
QString keptPrivateFolder(const QString &record, const QString &prefix, QString &problem);

// A short name that stands for `folder` (from a digest of its path), for things kept one per data folder.
QString folderDigest(const QString &folder);

} // namespace tondra::platform
