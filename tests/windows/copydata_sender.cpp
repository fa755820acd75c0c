// Plays a model application's side of the message channel: finds the window by its title and
// sends it WM_COPYDATA messages, as such an application does. Also stands in for a running
// model application in process-table tests.
//   copydata_sender TITLE zero TEXT...   each TEXT as UTF-8 with its zero byte
//   copydata_sender TITLE bare TEXT...   each TEXT without a zero byte (the byte count ends it)
//   copydata_sender TITLE big            one message longer than the channel takes, then "after"
//   copydata_sender --sleep MS           says "running", then just runs for MS milliseconds
// Exit code 0 when every message was delivered, 2 when no such window exists.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

void send(HWND window, const std::string& text, bool zero) {
    // Bytes after the count that the receiver must never read.
    std::vector<char> buffer(text.begin(), text.end());
    if (zero)
        buffer.push_back('\0');
    const DWORD count = DWORD(buffer.size());
    buffer.insert(buffer.end(), 16, 'X');
    COPYDATASTRUCT data{};
    data.dwData = 7;
    data.cbData = count;
    data.lpData = buffer.data();
    ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 1;
    if (std::wstring(argv[1]) == L"--sleep") {
        // Tells a waiting test that it is up.
        std::fputs("running\n", stdout);
        std::fflush(stdout);
        ::Sleep(DWORD(_wtoi(argv[2])));
        return 0;
    }
    const HWND window = ::FindWindowW(nullptr, argv[1]);
    if (!window)
        return 2;
    const std::wstring mode = argv[2];
    if (mode == L"big") {
        send(window, std::string(70000, 'a'), true);
        send(window, "after", true);
        return 0;
    }
    for (int i = 3; i < argc; ++i)
        send(window, utf8(argv[i]), mode == L"zero");
    return 0;
}
