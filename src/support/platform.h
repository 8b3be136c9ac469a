// The little the program needs from the operating system beyond standard
// C++: crash dump, the program's own directory, directory creation, local
// time, the system timer period and the text of a system error number. One
// source file per system implements it (posix_platform.cpp, win32_platform.cpp).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// Installs the handler that writes "CrashDump.dmp" in the current directory
// when the program crashes, after which the system's own crash handling
// proceeds.
void install_crash_dump();

// Directory of the running executable, without a trailing separator ("" when
// it cannot be found).
std::string program_directory();

// True for a character that separates directories in a path on this system
// ("/"; on Windows also "\").
bool is_path_separator(char c);

// Whether path names an existing directory.
bool directory_exists(const std::string& path);

// Creates one directory level; false when it cannot be created.
bool make_directory(const std::string& path);

// Opens path for binary reading when it is a regular file. Null otherwise,
// with `not_regular` set when the path exists but is something else (a FIFO
// would hold the open or the reads, a device would be read without end).
FILE* open_regular_file(const std::string& path, bool& not_regular);

// Local wall-clock time of `seconds` since the epoch.
bool local_time(std::time_t seconds, std::tm& out);

// Asks for a 1 ms system timer period while the object lives, so that short
// sleeps are as fine as that (nothing to ask for where they already are).
class TimerPeriod {
public:
    TimerPeriod();
    ~TimerPeriod();
    TimerPeriod(const TimerPeriod&) = delete;
    TimerPeriod& operator=(const TimerPeriod&) = delete;

private:
    bool m_requested = false;
};

// Text of a system error number (errno on POSIX, GetLastError on Windows).
std::string system_error_text(int code);
