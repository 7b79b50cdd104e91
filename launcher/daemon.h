// The download daemon's files. The browser process writes them at every start; the render
// process reads the RPC secret back for the page.
#pragma once
#include <string>

// Documents\nuvra\, with its trailing backslash (relative when the shell names no Documents).
std::wstring DaemonDataFolder();
std::wstring DaemonConfigFile();

// A fresh RPC secret: 128 bits from the system's generator, as 32 hexadecimal digits.
// Throws when the generator fails, so that no daemon ever runs without one.
std::wstring NewRpcSecret();

// The secret of the running daemon, read back from the configuration file (written afresh at
// every start of the daemon); empty when there is none.
std::wstring ReadRpcSecret();

// What the launcher knows of its daemon, for the page: "running" (started and not ended),
// "port-busy" (another program holds the RPC port, so none was started), "restarting" (it ended
// too often; started again shortly) or "failed" (aria2c.exe could not be started). Empty when
// the launcher has said nothing.
std::wstring ReadDaemonState();
void WriteDaemonState(const std::wstring& state);

// Whether something accepts connections on the daemon's RPC port of the loopback interface.
bool DaemonPortAnswers();
