// The platform layer on POSIX (Linux).
//
// Crash dump: a fatal signal leaves "CrashDump.dmp" in the current directory
// with the signal and a backtrace, then the signal is raised again so the
// usual crash handling (core file, exit status) still happens.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform.h"

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void write_text(int fd, const char* text) {
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls from here on.
void write_crash_dump(int signal_number) {
    int fd = open("CrashDump.dmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        char number[16];
        int n = signal_number, len = 0;
        char digits[16];
        do {
            digits[len++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0 && len < 15);
        for (int i = 0; i < len; ++i) number[i] = digits[len - 1 - i];
        number[len] = '\0';
        write_text(fd, "signal ");
        write_text(fd, number);
        write_text(fd, " (");
        write_text(fd, sigabbrev_np(signal_number) ? sigabbrev_np(signal_number) : "?");
        write_text(fd, ")\nbacktrace:\n");
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void install_crash_dump() {
    // backtrace() loads its unwinder lazily; do it now, not inside the handler.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = write_crash_dump;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int s : kFatalSignals) sigaction(s, &action, nullptr);
}

std::string program_directory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    std::string full(path);
    size_t cut = full.find_last_of('/');
    return cut == std::string::npos ? std::string() : full.substr(0, cut);
}

bool is_path_separator(char c) { return c == '/'; }

bool directory_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

FILE* open_regular_file(const std::string& path, bool& not_regular) {
    not_regular = false;
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        not_regular = true;
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

bool local_time(std::time_t seconds, std::tm& out) { return localtime_r(&seconds, &out) != nullptr; }

// Sleeps on POSIX are already finer than a millisecond.
TimerPeriod::TimerPeriod() = default;
TimerPeriod::~TimerPeriod() = default;

std::string system_error_text(int code) { return code ? strerror(code) : "-"; }
