// Stands in for aria2c.exe under Wine: a Windows process the launcher can find by name and
// terminate, with Debian's aria2c behind it. Wine starts a Linux program for us but gives it
// Windows paths and no Windows process, so this maps the paths, and aria2c ends by itself
// (--stop-with-process) once this process is gone.
#include <windows.h>
#include <shellapi.h>

#include <fstream>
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

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string OwnUnixPid() {
    std::ifstream stat("Z:\\proc\\self\\stat");
    std::string pid;
    stat >> pid;
    return pid;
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
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        std::string key = line.substr(0, eq);
        if (eq != std::string::npos && (key == "dir" || key == "save-session")) {
            std::wstring dos = Widen(line.substr(eq + 1));
            for (auto& c : dos)
                if (c == L'/') c = L'\\';
            line = key + "=" + UnixPath(dos);
        }
        out << line << "\n";
    }
    const std::wstring unixConf = conf + L".unix";
    std::ofstream(unixConf.c_str(), std::ios::binary) << out.str();

    std::wstring cmd = L"Z:\\usr\\bin\\aria2c --conf-path=" + Widen(UnixPath(unixConf)) +
                       L" --stop-with-process=" + Widen(OwnUnixPid()) + L" --quiet=true";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    Sleep(INFINITE);
    return 0;
}
