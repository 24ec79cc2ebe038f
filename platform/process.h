// Windows stand-in: starting a program and reading the environment.
//
// Contract:
// - WinExec takes a program path, not a command line: '\' becomes '/', one
//   pair of enclosing double quotes is removed (callers quote paths with
//   spaces), and the file is started directly with posix_spawn and the
//   caller's environment. No shell, no argument splitting: the program gets
//   only its own path as argv[0].
// - WinExec does not wait for the program. The child is reaped in the
//   background, so it never lingers as a zombie; its exit status is not kept.
// - The environment calls read and write this process's environment and are
//   as thread-safe as getenv/setenv, which is to say not against each other.
#pragma once

#include "platform/win32.h"

#include <string>

inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// Above 31 when the program was started. Otherwise ERROR_FILE_NOT_FOUND (2)
// for a missing file, ERROR_ACCESS_DENIED (5) for one that is not executable
// (or a directory), ERROR_BAD_FORMAT (11) for one the system cannot run, and
// 0 when no process could be made.
UINT WinExec(LPCSTR program, UINT showCommand);

// The path WinExec would start for `program`.
std::string WinExecPath(LPCSTR program);

// The value's length when it fits in `size` bytes with its terminator (it is
// copied); otherwise the size needed including the terminator (nothing is
// copied). 0 with ERROR_ENVVAR_NOT_FOUND when the variable is unset; 0 with
// ERROR_SUCCESS when it is set but empty.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
