#pragma once

#include <QString>

// What copies of the program that ended mid-work (a crash, kill -9) left in a folder, and its
// removal. Call these only while holding the folder's FolderLock exclusively: then nothing found
// is in use by a running copy.
namespace Leftovers {

// True for the names of our temporary files in a folder we share with other files: the
// extractor's staged and set-aside files and package downloads under their own names
// (".korvane-<letters and digits>." followed by "part", "old" or "zip", with a saved file's
// temporary ending after it).
bool isLeftoverName(const QString& fileName);

// Removes this user's files of such names anywhere below folder, links never followed. Returns
// how many bytes were freed.
qint64 removeFiles(const QString& folder);

// Removes this user's folders whose name starts with prefix directly in parent, with everything
// in them, once each folder's own lock can be taken exclusively (a copy at work holds it).
// Returns how many folders went.
int removeFolders(const QString& parent, const QString& prefix);

} // namespace Leftovers
