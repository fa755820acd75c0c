#include "ProcessTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <windows.h>

#include <tlhelp32.h>

// The process list comes from a Toolhelp snapshot rather than the "tasklist" command: the same
// image names without starting a console program every two seconds, and it also works where
// "tasklist" prints nothing (Wine's is a stub).

namespace {

template <typename Visit> void forEachProcess(Visit visit) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        visit(entry);
    ::CloseHandle(snapshot);
}

QString imagePath(DWORD pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return QString();
    wchar_t path[32768];
    DWORD size = DWORD(sizeof path / sizeof path[0]);
    QString result;
    if (::QueryFullProcessImageNameW(process, 0, path, &size))
        result = QDir::fromNativeSeparators(QString::fromWCharArray(path, int(size)));
    ::CloseHandle(process);
    return result;
}

// The user a process runs as; empty when the process cannot be asked (another user's, or gone).
QByteArray processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return QByteArray();
    QByteArray buffer(512, Qt::Uninitialized);
    DWORD size = 0;
    QByteArray sid;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        if (::IsValidSid(user))
            sid = QByteArray(static_cast<const char*>(user), int(::GetLengthSid(user)));
    }
    ::CloseHandle(token);
    return sid;
}

// True for a process of this user in this session: a copy another user, or this user in another
// session, started is not ours.
class OwnProcesses {
public:
    OwnProcesses() {
        if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
            session = DWORD(-1);
        user = processUser(::GetCurrentProcess());
    }
    bool owns(DWORD pid) const {
        DWORD theirs = 0;
        if (user.isEmpty() || !::ProcessIdToSessionId(pid, &theirs) || theirs != session)
            return false;
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process)
            return false;
        const bool same = processUser(process) == user;
        ::CloseHandle(process);
        return same;
    }

private:
    DWORD session = 0;
    QByteArray user;
};

} // namespace

QString ProcessTable::snapshot() {
    QStringList names;
    const OwnProcesses own;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        const QString name = QString::fromWCharArray(entry.szExeFile);
        if (!name.isEmpty() && own.owns(entry.th32ProcessID))
            names << name;
    });
    return names.join(QLatin1Char('\n'));
}

bool ProcessTable::isRunning(const QString& executablePath) {
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    const QString wanted = QDir::fromNativeSeparators(canonical.isEmpty() ? executablePath : canonical);
    const QString wantedName = QFileInfo(wanted).fileName();
    const DWORD self = ::GetCurrentProcessId();
    bool found = false;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        if (found || entry.th32ProcessID == self)
            return;
        // Only processes of the same image name are opened; file names are not case-sensitive.
        if (QString::fromWCharArray(entry.szExeFile).compare(wantedName, Qt::CaseInsensitive) != 0)
            return;
        const QString path = imagePath(entry.th32ProcessID);
        if (!path.isEmpty() && QFileInfo(path).canonicalFilePath().compare(wanted, Qt::CaseInsensitive) == 0)
            found = true;
        else if (!path.isEmpty() && path.compare(wanted, Qt::CaseInsensitive) == 0)
            found = true;
    });
    return found;
}
