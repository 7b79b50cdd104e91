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

// The secret of this start, read back from the configuration file; empty when there is none.
std::wstring ReadRpcSecret();
