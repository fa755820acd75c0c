// Stands in for the reference server in Windows test programs under Wine: started like the server
// (same arguments), it hands them to the Linux bridge named by KORVANE_REFSERVER_BRIDGE (a port on
// 127.0.0.1), then relays its standard input to the server and the server's output back.
// Windows paths in the arguments become the Linux paths the server understands, and the CA file
// the server reports becomes a Windows path again.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

std::string utf8(const std::wstring& text) {
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Wine's own path translation, found in its kernel32.
std::string unixPath(const std::wstring& path) {
    static const auto convert = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!convert)
        return utf8(path);
    char* unix = convert(path.c_str());
    if (!unix)
        return utf8(path);
    std::string result(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

std::string dosPath(const std::string& path) {
    static const auto convert = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
    if (!convert)
        return path;
    wchar_t* dos = convert(path.c_str());
    if (!dos)
        return path;
    std::string result = utf8(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return result;
}

bool isWindowsPath(const std::wstring& s) {
    return s.size() >= 3 && iswalpha(s[0]) && s[1] == L':' && (s[2] == L'/' || s[2] == L'\\');
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

SOCKET link = INVALID_SOCKET;

// Commands name files by the test's Windows paths ("load-firmware C:/..."): the last word of a
// line, when it is one, becomes the Linux path the server can open.
std::string forServer(const std::string& line) {
    const size_t space = line.rfind(' ');
    if (space == std::string::npos)
        return line;
    const std::string last = line.substr(space + 1);
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, last.data(), int(last.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, last.data(), int(last.size()), &wide[0], n);
    return isWindowsPath(wide) ? line.substr(0, space + 1) + unixPath(wide) : line;
}

bool sendAll(const std::string& bytes) {
    return bytes.empty() || ::send(link, bytes.data(), int(bytes.size()), 0) > 0;
}

DWORD WINAPI inputToServer(void*) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    std::string pending;
    DWORD n = 0;
    bool open = true;
    while (open && ::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        pending.append(buffer, n);
        size_t nl;
        while (open && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            open = sendAll(forServer(line) + "\n");
        }
    }
    if (open)
        sendAll(pending);
    ::shutdown(link, SD_SEND); // the server's input ends: it stops
    return 0;
}

void writeOut(const std::string& text) {
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &n, nullptr);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const char* port = std::getenv("KORVANE_REFSERVER_BRIDGE");
    if (!argv || !port) {
        std::fprintf(stderr, "refserver-link: KORVANE_REFSERVER_BRIDGE is not set\n");
        return 2;
    }
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    link = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "refserver-link: no bridge on port %s\n", port);
        return 1;
    }
    std::string line = "[";
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        line += (i > 1 ? "," : "") + jsonString(isWindowsPath(a) ? unixPath(a) : utf8(a));
    }
    line += "]\n";
    ::send(link, line.data(), int(line.size()), 0);
    ::CreateThread(nullptr, 0, inputToServer, nullptr, 0, nullptr);

    std::string pending;
    char buffer[4096];
    int n;
    while ((n = ::recv(link, buffer, sizeof buffer, 0)) > 0) {
        pending.append(buffer, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string out = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            const size_t ca = out.find(" ca=/");
            if (out.compare(0, 10, "listening ") == 0 && ca != std::string::npos) {
                const size_t end = out.find_first_of(" \r\n", ca + 4);
                out = out.substr(0, ca + 4) + dosPath(out.substr(ca + 4, end - ca - 4)) + out.substr(end);
            }
            writeOut(out);
        }
    }
    writeOut(pending);
    return 0;
}
