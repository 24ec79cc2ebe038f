// Windows stand-in: the named-pipe and handle calls both deliverables make,
// under their Windows names, implemented over Unix SEQPACKET sockets.
//
// Contract:
// - "\\.\pipe\NAME" is the socket $XDG_RUNTIME_DIR/pipe/NAME, or
//   /tmp/pipe-<uid>/NAME when XDG_RUNTIME_DIR is unset (or empty, or not an
//   absolute path); the directory is created with mode 0700. A directory in
//   its place that is a symlink or belongs to another user is refused with
//   ERROR_ACCESS_DENIED. A path longer than a socket allows fails with
//   ERROR_FILENAME_EXCED_RANGE; it is never cut.
// - One write is one read (SEQPACKET), which is what the pipe's framing needs.
// - The server end (CreateNamedPipeA) is non-blocking and accepts one client,
//   only one whose peer uid is the server's own.
// - The client end (CreateFileA on a pipe name) is blocking. Before each write
//   the client drops whatever is already waiting to be read, so an idle
//   message that arrived while it was not reading is never taken for an
//   answer.
// - Every call is synchronous and sets the thread's last error on failure.
//   Handles are owned by the caller and released with CloseHandle.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPDWORD = DWORD*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// CreateNamedPipeA
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_NOWAIT = 0x00000001;

// CreateFileA
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Last-error codes used by the stand-in.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;

DWORD GetLastError();
void SetLastError(DWORD code);

// Server: create the listening end. Fails with ERROR_PIPE_BUSY when a live
// server already holds the name; a socket file left by a dead one is
// replaced, anything else at the path is left alone (ERROR_ACCESS_DENIED).
// ERROR_INVALID_PARAMETER when `name` is no pipe name.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);

// Server: accept the waiting client without blocking. TRUE when a client was
// accepted now; FALSE with ERROR_PIPE_LISTENING when none waits,
// ERROR_PIPE_CONNECTED when a client is already attached, ERROR_ACCESS_DENIED
// when the waiting client belongs to another user (it is dropped). A client
// that left again without writing anything is skipped. Once a client is
// accepted the name is given up: nobody else can open the pipe.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Client: open an existing pipe by name. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when no server listens (or the name is no pipe name),
// ERROR_PIPE_BUSY when the one instance is taken (another client opened it
// and has not closed its handle, accepted or not), ERROR_ACCESS_DENIED when
// the server belongs to another user. Never waits for the server.
HANDLE CreateFileA(LPCSTR name, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Read one message (at most `toRead` bytes; the rest of a longer message is
// lost). Server end: FALSE with ERROR_NO_DATA when nothing waits,
// ERROR_PIPE_LISTENING before a client is attached. Both ends: FALSE with
// ERROR_BROKEN_PIPE once the peer has gone and what it wrote before going
// has been read.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);

// Write one message. FALSE with ERROR_NO_DATA (server) or ERROR_BROKEN_PIPE
// (client) when the peer has gone; the server end, which never waits, also
// fails with ERROR_NO_DATA while the client's end is full, and with
// ERROR_PIPE_LISTENING before a client is attached.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);

BOOL CloseHandle(HANDLE handle);

// Our own addition, for a message loop that waits on the pipe as
// MsgWaitForMultipleObjects waits on a handle: the descriptor that becomes
// readable when the pipe has something to serve. For a server end, the
// listening socket until ConnectNamedPipe has taken a client (readable: a
// client waits), the connection afterwards (readable: a message waits, or the
// peer has gone); for a client end, its connection. The descriptor stays the
// pipe's: never read, write or close it. -1 for an invalid handle.
int PipeWaitDescriptor(HANDLE pipe);

// Where "\\.\pipe\NAME" lives on this machine (for tests and diagnostics);
// empty when `name` is not a pipe name.
#include <string>
std::string PipeSocketPath(LPCSTR name);

// Why the pipe folder cannot be used, as one line with what to do (a folder
// another user made, a link or file in its place); empty when it can or
// does not exist yet. For the diagnostics of a program whose pipe failed.
std::string PipeFolderProblem();
