// What a program is here, for the updater cases: an ELF file for this machine with its permissions.
#include "UpdaterCases.h"

#include "tests/support/TestFiles.h"

#include <QtTest>

#include <sys/stat.h>

QString UpdaterSystem::programName() {
    return QStringLiteral("korvane");
}

QByteArray UpdaterSystem::oldProgram() {
    return readAll(QStringLiteral("/bin/true"));
}

bool UpdaterSystem::isProgram(const QByteArray& bytes) {
    return bytes.startsWith("\x7f"
                            "ELF");
}

QByteArray UpdaterSystem::foreignMachine(QByteArray program) {
    // e_machine: x86-64 and AArch64 swapped.
    program[18] = program.at(18) == char(0xB7) ? char(0x3E) : char(0xB7);
    program[19] = 0;
    return program;
}

QByteArray UpdaterSystem::notAProgram() {
    return "#!/bin/sh\necho hi\n";
}

QString UpdaterSystem::runningProgram() {
    return QStringLiteral("/bin/sleep");
}

QStringList UpdaterSystem::keepRunningArguments() {
    return {QStringLiteral("120")};
}

bool UpdaterSystem::waitUntilRunning(QProcess*) {
    return true; // a started process has run its program here
}

QFile::Permissions UpdaterSystem::installedPermissions() {
    return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
}

void UpdaterSystem::checkInstalledPermissions(const QString& path) {
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0750));
}
