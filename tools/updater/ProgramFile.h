#pragma once

#include <QString>

// What the updater needs from the system to put a new program file in place. One implementation
// per platform, chosen by the build.
namespace ProgramFile {

// Empty when this user may create and replace files in folder; otherwise why not.
QString checkReplaceable(const QString& folder);

// True when the file at path is a program of the same kind and machine as the one running now.
bool isProgramForThisMachine(const QString& path);

// Puts from in the place of to in one step, written to disk first, so the program file is always
// either the old or the new one; from is gone afterwards. False with the reason on failure.
bool replace(const QString& from, const QString& to, QString* error);

// Before the application object exists: lets an updater started from the temporary folder load
// the plugins installed beside the program it updates (argument 2). Nothing to do where the
// plugins have a fixed place.
void prepareRuntime();

// A short name for this user, for files in folders that other users share.
QString userTag();

} // namespace ProgramFile
