// The platform layer on Windows.
//
// Crash dump: the top-level unhandled-exception filter writes "CrashDump.dmp"
// in the current directory, a minidump where dbghelp.dll can be loaded (a
// short text with the exception code and address where it cannot), and lets
// the system's crash handling go on.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>

#include "support/platform.h"

namespace {

typedef BOOL(WINAPI* MiniDumpWriter)(HANDLE process, DWORD process_id, HANDLE file, int dump_type,
                                     void* exception_param, void* user_stream_param, void* callback_param);

// MINIDUMP_EXCEPTION_INFORMATION, declared here so that only the DLL, not
// its import library, is needed.
#pragma pack(push, 4)
struct DumpExceptionInfo {
    DWORD thread_id;
    EXCEPTION_POINTERS* exception_pointers;
    BOOL client_pointers;
};
#pragma pack(pop)

constexpr int kMiniDumpNormal = 0;

// Loaded before any crash: loading a library inside a crashed process may
// itself fail.
MiniDumpWriter g_write_dump = nullptr;

void write_text_dump(HANDLE file, const EXCEPTION_POINTERS* info) {
    char text[160];
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    int length = std::snprintf(text, sizeof text, "exception 0x%08lX at %p\r\n",
                               record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
                               record ? record->ExceptionAddress : nullptr);
    DWORD written = 0;
    if (length > 0) WriteFile(file, text, DWORD(length), &written, nullptr);
}

LONG WINAPI write_crash_dump(EXCEPTION_POINTERS* info) {
    HANDLE file = CreateFileA("CrashDump.dmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return EXCEPTION_CONTINUE_SEARCH;
    DumpExceptionInfo exception{GetCurrentThreadId(), info, FALSE};
    bool dumped = g_write_dump && g_write_dump(GetCurrentProcess(), GetCurrentProcessId(), file, kMiniDumpNormal,
                                               &exception, nullptr, nullptr);
    if (!dumped) write_text_dump(file, info);
    CloseHandle(file);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void install_crash_dump() {
    if (HMODULE dbghelp = LoadLibraryA("dbghelp.dll")) {
        g_write_dump = reinterpret_cast<MiniDumpWriter>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
    SetUnhandledExceptionFilter(write_crash_dump);
}

std::string program_directory() {
    // Long paths: grow the buffer until the name fits.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return "";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return "";
        path.resize(path.size() * 2);
    }
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

bool directory_exists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_directory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

FILE* open_regular_file(const std::string& path, bool& not_regular) {
    not_regular = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        not_regular = true;
        return nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    // "NUL", "COM3" and the like name devices, whatever folder they seem to
    // be in; pipes are no files either.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
        not_regular = true;
        std::fclose(f);
        return nullptr;
    }
    return f;
}

bool local_time(std::time_t seconds, std::tm& out) { return localtime_s(&out, &seconds) == 0; }

TimerPeriod::TimerPeriod() : m_requested(timeBeginPeriod(1) == TIMERR_NOERROR) {}

TimerPeriod::~TimerPeriod() {
    if (m_requested) timeEndPeriod(1);
}

std::string system_error_text(int code) {
    if (code == 0) return "-";
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, DWORD(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        out.assign(text, n);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    if (text) LocalFree(text);
    char number[32];
    std::snprintf(number, sizeof number, "error %d", code);
    return out.empty() ? std::string(number) : out + " (" + number + ")";
}
