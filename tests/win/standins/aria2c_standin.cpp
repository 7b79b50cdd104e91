// Stands in for aria2c.exe under Wine: a Windows process the launcher can find by name and
// terminate, with Debian's aria2c behind it. Wine starts a Linux program for us but gives it
// Windows paths and no Windows process, so this maps the paths, and aria2c ends by itself
// (--stop-with-process) once this process is gone.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);

std::string UnixPath(const std::wstring& dos) {
    static auto fn = reinterpret_cast<UnixNameFn>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn) return {};
    char* p = fn(dos.c_str());
    if (!p) return {};
    std::string s = p;
    HeapFree(GetProcessHeap(), 0, p);
    return s;
}

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

// Our own Unix process id: /proc/self is no help (Wine resolves it in its server), so find
// the newest process whose command line is ours.
std::string OwnUnixPid(const std::string& confArgument) {
    std::string best;
    unsigned long long bestStart = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
    if (h == INVALID_HANDLE_VALUE) return best;
    do {
        std::string pid = fd.cFileName;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline("Z:\\proc\\" + pid + "\\cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (cmd.find("aria2c") == std::string::npos || cmd.find(confArgument) == std::string::npos) continue;
        std::ifstream stat("Z:\\proc\\" + pid + "\\stat");
        std::string statLine;
        std::getline(stat, statLine);
        // Field 22, the start time, counted after the parenthesised name.
        std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
        std::string field;
        unsigned long long start = 0;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22) start = std::stoull(field);
        if (best.empty() || start >= bestStart) {
            best = pid;
            bestStart = start;
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return best;
}

bool PortAnswers(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return answers;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring conf;
    const std::wstring prefix = L"--conf-path=";
    for (int i = 1; i < argc; ++i)
        if (std::wstring(argv[i]).rfind(prefix, 0) == 0) conf = std::wstring(argv[i]).substr(prefix.size());
    if (conf.empty()) return 2;

    // Rewrite the configuration with Unix paths for the real daemon.
    std::ifstream in(conf.c_str(), std::ios::binary);
    std::stringstream out;
    std::string line;
    int port = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        std::string key = line.substr(0, eq);
        if (eq != std::string::npos && key == "rpc-listen-port") port = std::atoi(line.c_str() + eq + 1);
        if (eq != std::string::npos && (key == "dir" || key == "save-session")) {
            std::wstring dos = Widen(line.substr(eq + 1));
            for (auto& c : dos)
                if (c == L'/') c = L'\\';
            line = key + "=" + UnixPath(dos);
        }
        out << line << "\n";
    }
    const std::wstring unixConf = conf + L".unix";

    // A daemon killed on Windows lets go of its port as it ends; the Debian aria2c behind a
    // killed stand-in goes only at its next check (up to a second, more on a loaded machine),
    // and the daemon started meanwhile would fail to listen. Wait for it, as Windows would not
    // make us; a port held by another program is the launcher's to notice, so not for long.
    WSADATA wsa;
    if (port > 0 && WSAStartup(MAKEWORD(2, 2), &wsa) == 0) {
        for (int i = 0; i < 100 && PortAnswers(port); ++i) Sleep(100);
        WSACleanup();
    }
    std::ofstream(unixConf.c_str(), std::ios::binary) << out.str();

    std::wstring cmd = L"Z:\\usr\\bin\\aria2c --conf-path=" + Widen(UnixPath(unixConf)) +
                       L" --stop-with-process=" + Widen(OwnUnixPid(Narrow(conf))) + L" --quiet=true";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    Sleep(INFINITE);
    return 0;
}
