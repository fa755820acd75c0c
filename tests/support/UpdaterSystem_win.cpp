// What a program is on Windows, for the updater cases: a PE image for this machine.
#include "UpdaterCases.h"

#include "tests/support/TestFiles.h"

QString UpdaterSystem::programName() {
    return QStringLiteral("korvane.exe");
}

QByteArray UpdaterSystem::oldProgram() {
    return readAll(QStringLiteral(OLD_PROGRAM_BIN));
}

bool UpdaterSystem::isProgram(const QByteArray& bytes) {
    return bytes.startsWith("MZ");
}

QByteArray UpdaterSystem::foreignMachine(QByteArray program) {
    // The PE header's machine: x64 and x86 swapped.
    const int pe = int(quint8(program.at(0x3C))) | int(quint8(program.at(0x3D))) << 8;
    program[pe + 4] = program.at(pe + 4) == char(0x64) ? char(0x4C) : char(0x64);
    program[pe + 5] = program.at(pe + 5) == char(0x86) ? char(0x01) : char(0x86);
    return program;
}

QByteArray UpdaterSystem::notAProgram() {
    return "@echo hi\r\n";
}

QString UpdaterSystem::runningProgram() {
    return QStringLiteral(OLD_PROGRAM_BIN);
}

QStringList UpdaterSystem::keepRunningArguments() {
    return {QStringLiteral("--sleep"), QStringLiteral("120000")};
}

bool UpdaterSystem::waitUntilRunning(QProcess* process) {
    // Ended while Wine still starts it, a program can leave Wine's console host behind, which
    // keeps the whole prefix from ending; the program says when it is up.
    return process->waitForReadyRead(30000) && process->readLine().startsWith("running");
}

QFile::Permissions UpdaterSystem::installedPermissions() {
    return {};
}

void UpdaterSystem::checkInstalledPermissions(const QString&) {
    // Files take their folder's access rules here; nothing of the old file's to keep.
}
