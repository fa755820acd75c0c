#pragma once

#include <QString>

// Telling a full disk from other write failures, so that the user hears there is no room instead
// of being sent to check the network or the package.

// The system's error code of the call that just failed: errno, or GetLastError() on Windows. Read
// it right after the call, before anything else can change it.
int lastSystemError();
// True when that code means the file system, or this user's share of it, is full.
bool isNoRoomError(int systemError);
// True when the file system holding path has (next to) no room left for this user: for failures
// whose code did not survive the layers between the system and us.
bool fileSystemFull(const QString& path);
