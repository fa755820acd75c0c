#pragma once

#include <QString>

// Names that belong to one user (the single-instance locks, the message channel's socket, the
// updater's copy and its lock) live in a folder nobody else can write to: in a shared folder
// another local user could take such a name first, or plant a file under it. Everything that
// needs such a name asks here, so all of them agree on where.
namespace PrivateFolder {

// The session's runtime folder when it is this user's and private; otherwise the folder
// "KORVANE" below the user's data folder (~/.local/share/KORVANE), made private. Never a shared
// temporary folder. Empty, with a logged line, when neither can be had.
QString path();

// True when path is a folder of this user's, not a link, that nobody else may write to.
bool isPrivate(const QString& path);

// An entry at path that another user owns is never used: it is logged (what says whose name it
// is, for the log) and removed, which the private folder allows. True when path is free or this
// user's own afterwards.
bool refuseForeign(const QString& path, const char* what);

} // namespace PrivateFolder
