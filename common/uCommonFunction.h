// Small helpers both programs use: file versions, special folders, the program's own
// folder and the conversions to and from the system's ANSI code page.
#pragma once
#include <string>
#include <vector>

// The four numbers of a file's version resource as "%d.%d.%d.%d"; "0.0.0.0" without one.
std::wstring GetFileVersionString(const std::wstring& fileName);

// A shell special folder (CSIDL_*), trimmed; empty when the shell knows none.
std::wstring GetSpecialFolderPath(int csidl);

// The folder of the running executable, with its trailing backslash.
std::wstring GetAppFolder();
std::wstring GetAppExeName();

// The arguments of this program's command line after its own name, as the system splits them.
std::vector<std::wstring> CommandLineArguments();

// Whether this process is one of the engine's subprocesses (started with a --type= switch).
bool IsEngineSubprocess();

// Whether two paths name one file, however spelled (a subst or mapped drive, a junction, a
// short name): same volume and file index. False when either cannot be opened.
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether an address is a local file: address (the scheme in any case).
bool IsFileUrl(const std::wstring& url);

std::wstring Trim(const std::wstring& s);
// Adds a backslash unless there is one; an empty path stays empty.
std::wstring IncludeTrailingBackslash(const std::wstring& s);
std::wstring ExcludeTrailingBackslash(const std::wstring& s);

// Characters the ANSI code page cannot hold become its replacement character.
std::string WideToAnsi(const std::wstring& s);
std::wstring AnsiToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);
std::wstring Utf8ToWide(const std::string& s);

// Writes bytes to path whole or not at all: into temporary (flushed), then renamed over path,
// so that no reader ever sees the file half-written. On failure temporary is gone and path is
// as it was.
bool WriteFileReplacing(const std::wstring& path, const std::wstring& temporary, const std::string& bytes);
