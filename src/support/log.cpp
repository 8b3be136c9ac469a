/*
 * Keeps two append-only log files and an optional console stream as process-wide state. log_open
 * and traffic_log_open each fill their LogFile. log_printf writes formatted text to the run log.
 * job_log stamps a message with local time, sends it to the console unless it is LOG_DETAIL, and
 * passes the same line to log_printf. log_hex_dump writes a stamped hex line to the traffic log.
 * Each writer returns quietly while its stream is null, so lines written before the open are
 * dropped, and every write is flushed.
 */
#include "support/log.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "support/platform.h"

namespace {

// Written at the head of each newly opened file so that runs appended to the same file stay apart.
const char kSeparator[] = "\n\n\n=====================================================================\n";

struct LogFile {
    FILE* stream = nullptr;
    bool tried = false;
};

LogFile g_run_log;
LogFile g_traffic_log;
// Null means standard output; only log_set_console changes it.
FILE* g_console = nullptr;

FILE* console() { return g_console ? g_console : stdout; }

// A failed open leaves stream null, so a later call can try again with the same or another path;
// the failure message goes to standard output, not to the redirected console.
void open_once(LogFile& log, const std::string& path) {
    if (log.stream) return;
    log.stream = std::fopen(path.c_str(), "a");
    if (!log.stream) {
        std::printf("open file %s failed\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    std::fputs(kSeparator, log.stream);
    std::fflush(log.stream);
}

// Local wall-clock time with milliseconds, as "YYYY-MM-DD hh:mm:ss.mmm".
void format_now(char* out, size_t size) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the second, 0 to 999, taken from the same time point as the seconds so
    // that both agree.
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    local_time(seconds, local);
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
}

// One write per line keeps lines of different threads whole.
void write_line(FILE* stream, const char* text, size_t length) {
    std::fwrite(text, 1, length, stream);
    std::fflush(stream);
}

}  // namespace

void log_open(const std::string& path) { open_once(g_run_log, path); }
bool log_is_open() { return g_run_log.stream != nullptr; }

void traffic_log_open(const std::string& path) { open_once(g_traffic_log, path); }
bool traffic_log_is_open() { return g_traffic_log.stream != nullptr; }

void log_set_console(FILE* stream) { g_console = stream; }

void log_printf(const char* format, ...) {
    if (!g_run_log.stream) return;
    // One leading blank, up to 1024 formatted characters and the terminator: 1 + 1025 bytes.
    char text[1026];
    text[0] = ' ';
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + 1, 1025, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the untruncated length, so it is clamped: a 2000-character result writes 1
    // + 1024 = 1025 bytes, ending at text[1024].
    size_t length = 1 + std::min<size_t>(static_cast<size_t>(n), 1024);
    write_line(g_run_log.stream, text, length);
}

void job_log(int level, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';

    char stamp[64];
    format_now(stamp, sizeof stamp);
    char line[1024];
    // snprintf gets 1023 bytes, so at most 1022 characters are kept and used is clamped to 1022;
    // line[1022] then takes the newline and line[1023] the terminator.
    int length = std::snprintf(line, sizeof line - 1, "%s    %s", stamp, message);
    if (length < 0) return;
    size_t used = std::min<size_t>(static_cast<size_t>(length), sizeof line - 2);
    line[used++] = '\n';
    line[used] = '\0';

    // LOG_DETAIL lines skip the console; every level reaches the run log when it is open.
    if (level != LOG_DETAIL) write_line(console(), line, used);
    // Through "%s" so a percent sign in the message stays text.
    log_printf("%s", line);
}

void log_hex_dump(const uint8_t* data, const char* tag, size_t length) {
    if (!g_traffic_log.stream) return;
    // Bytes after the first 128 are dropped; 128 bytes give 384 hex characters, which fit the
    // 700-byte line with the stamp and tag.
    size_t count = std::min<size_t>(length, 128);
    char hex[128 * 3 + 1];
    for (size_t i = 0; i < count; ++i) std::snprintf(hex + i * 3, 4, "%02x ", data[i]);
    hex[count * 3] = '\0';
    char stamp[64];
    format_now(stamp, sizeof stamp);
    char line[700];
    int length_out = std::snprintf(line, sizeof line, "%s [%3s]    %s\n", stamp, tag, hex);
    // The write length is clamped so that a cut line is written only up to its terminator.
    if (length_out > 0) write_line(g_traffic_log.stream, line, std::min<size_t>(length_out, sizeof line - 1));
}

void show_progress(const char* text, int percent) {
    FILE* out = console();
    // A carriage return with no line feed lets the next call overwrite this line.
    std::fprintf(out, "%s ... %d%%\r", text, percent);
    std::fflush(out);
}

void show_erase_progress(int percent) { show_progress("Erasing Flash", percent); }
