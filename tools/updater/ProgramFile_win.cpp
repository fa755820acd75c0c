#include "ProgramFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <windows.h>

#include <shellapi.h>

namespace {
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemError(DWORD code = ::GetLastError()) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString why = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        ::LocalFree(text);
    return why;
}

quint16 le16(const QByteArray& b, int at) {
    return quint16(quint8(b.at(at)) | quint8(b.at(at + 1)) << 8);
}

quint32 le32(const QByteArray& b, int at) {
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

// Machine and optional-header kind (PE32 or PE32+) of an executable image, not a DLL; empty when
// the file is no such image.
QByteArray peIdentity(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray dos = file.read(64);
    if (dos.size() < 64 || !dos.startsWith("MZ"))
        return QByteArray();
    const quint32 offset = le32(dos, 0x3C);
    if (offset > 1 << 20 || !file.seek(offset))
        return QByteArray();
    const QByteArray pe = file.read(26);
    if (pe.size() < 26 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return QByteArray();
    const quint16 characteristics = le16(pe, 22);
    const bool executable = characteristics & 0x0002;
    const bool dll = characteristics & 0x2000;
    if (!executable || dll)
        return QByteArray();
    return pe.mid(4, 2) + pe.mid(24, 2);
}

QString runningProgram() {
    wchar_t path[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, DWORD(sizeof path / sizeof path[0]));
    return n ? QString::fromWCharArray(path, int(n)) : QString();
}
} // namespace

QString ProgramFile::checkReplaceable(const QString& folder) {
    // Access rights on Windows are best learnt by trying: a file that goes when it is closed.
    const QString probe =
        folder + QStringLiteral("/.korvane-probe-") + QUuid::createUuid().toString(QUuid::Id128);
    const HANDLE h = ::CreateFileW(native(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return QStringLiteral("%1: %2").arg(folder, systemError());
    ::CloseHandle(h);
    return QString();
}

bool ProgramFile::isProgramForThisMachine(const QString& path) {
    const QByteArray theirs = peIdentity(path);
    return !theirs.isEmpty() && theirs == peIdentity(runningProgram());
}

bool ProgramFile::replace(const QString& from, const QString& to, QString* error) {
    // On disk before it takes the program's name, so a power cut cannot leave an empty program.
    const HANDLE h = ::CreateFileW(native(from).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h);
    const DWORD flushError = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    if (!flushed) {
        *error = QStringLiteral("%1: %2").arg(from, systemError(flushError));
        return false;
    }
    // ReplaceFileW keeps the old file's attributes and access rights; when there is no old file,
    // or the system will not replace it that way, a plain replacing move does the same step.
    if (QFile::exists(to) && ::ReplaceFileW(native(to).c_str(), native(from).c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    if (::MoveFileExW(native(from).c_str(), native(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QStringLiteral("%1: %2").arg(to, systemError());
    return false;
}

QString ProgramFile::userTag() {
    wchar_t name[256];
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    return ::GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QStringLiteral("user");
}

void ProgramFile::prepareRuntime() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments)
        return;
    if (count > 2) {
        const QString program = QDir::fromNativeSeparators(QString::fromWCharArray(arguments[2]));
        const int slash = program.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            QCoreApplication::addLibraryPath(program.left(slash));
    }
    ::LocalFree(arguments);
}
