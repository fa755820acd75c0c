// Programs this one starts from elsewhere, above all the updater it writes to the temporary folder,
// load Qt and the C++ runtime from this program's folder: it goes first on their DLL search path,
// which they inherit through PATH. A program that carries its own DLLs still finds its own first.

#include <windows.h>

#include <string>

namespace {

bool putProgramFolderOnPath() {
    wchar_t program[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, program, DWORD(sizeof program / sizeof program[0]));
    if (n == 0 || n >= sizeof program / sizeof program[0])
        return false;
    std::wstring folder(program, n);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return false;
    folder.resize(slash);
    std::wstring path = folder;
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        std::wstring old(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"PATH", &old[0], size);
        old.resize(got);
        path += L";" + old;
    }
    return ::SetEnvironmentVariableW(L"PATH", path.c_str());
}

// Before main: nothing the program starts can come earlier.
const bool programFolderOnPath = putProgramFolderOnPath();

} // namespace
