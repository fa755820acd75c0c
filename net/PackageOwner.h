#pragma once

#include <QString>

// Whether a file belongs to an installed package of the system's package manager. A program
// installed that way is updated by the package manager: replacing it behind the manager's back
// would leave the package database describing a file that is no longer there, and the next
// package upgrade would overwrite the update.
//
// Asks dpkg (honouring DPKG_ADMINDIR, as dpkg itself does). Returns the name of the package that
// owns the file, after symbolic links are resolved, or an empty string when no package does or
// there is no package database to ask.
QString owningPackage(const QString& filePath);
