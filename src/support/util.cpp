/*
 * Holds small helpers shared by the program: number parsing, string splitting and case folding,
 * checks and reads of files, parent-directory creation, CRC-32, hex and byte text, a reader for
 * INI-style text files, a reversible text scramble for stored keys, and two ways of waiting. The
 * INI readers load the whole file, detect its line ending and look up keys through ini_get, which
 * returns the string "0" when a section or key is absent; ini_read_list and ini_read_key_words
 * build on that. The only state kept is the CRC table, which is built on first use.
 */
#include "support/util.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// Reads an optional sign, an optional 0x or 0X prefix, then digits of that base, and stops at the
// first other character. "-0x1F" gives -31, "12ab" gives 12, and empty or digitless text gives 0.
int64_t parse_number(const std::string& input) {
    std::string text = input;
    // A caller put "0x" in front of user text that already had one.
    size_t first = text.find("0x");
    // For example, "0x0x10" becomes "0x10" and parses as 16.
    if (first != std::string::npos && text.find("0x", first + 1) != std::string::npos) text.erase(0, 2);

    int64_t sign = 1;
    size_t pos = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = -1;
        pos = 1;
    }
    int base = 10;
    if (text.size() >= pos + 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    uint64_t value = 0;  // unsigned: overlong input wraps instead of being undefined
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // Multiplying by the sign as unsigned and casting back makes the magnitude negative through
    // two's-complement wrap.
    return static_cast<int64_t>(value * static_cast<uint64_t>(sign));
}

std::string to_lower(const std::string& text) {
    std::string out = text;
    // Only ASCII A to Z change; every other byte is kept as it is.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Empty text gives no parts, and an empty or absent delimiter gives the text as the only part.
// Empty pieces between delimiters are kept, but a trailing empty piece is not: "a,,b," split on
// "," gives "a", "", "b".
std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (delimiter.empty() || text.find(delimiter) == std::string::npos) {
        parts.push_back(text);
        return parts;
    }
    std::string rest = text;
    size_t p;
    while ((p = rest.find(delimiter)) != std::string::npos) {
        parts.push_back(rest.substr(0, p));
        rest = rest.substr(p + delimiter.size());
    }
    if (!rest.empty()) parts.push_back(rest);
    return parts;
}

// A path counts as existing only when it opens for reading, so a present but unreadable file reads
// as absent.
bool file_exists(const std::string& path) {
#ifdef _WIN32
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
#else
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#endif
}

namespace {

// What kind of thing a path names, for messages; null for a regular file or
// a path that does not exist.
const char* not_a_file(const std::string& path) {
    struct stat st{};
    // A path that stat cannot reach also gives null, which leaves its reporting to the caller's
    // own open.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "a directory";
#ifndef _WIN32
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
#else
    if (S_ISCHR(st.st_mode)) return "a device";
#endif
    return "not a regular file";
}

}  // namespace

// An empty result means nothing was found against the path; otherwise the message reads like
// "\"x\" is a directory, not a regular file".
std::string input_file_problem(const std::string& path) {
    const char* kind = not_a_file(path);
    if (!kind) return "";
    return std::string("\"") + path + "\" is " + kind + ", not a regular file";
}

std::string output_file_problem(const std::string& path) {
    const char* kind = not_a_file(path);
    if (!kind) return "";
    return std::string("\"") + path + "\" is " + kind + "; name a regular file to read the flash into";
}

// length works both ways: zero on entry asks for the whole file and is set to its size, while a
// non-zero length asks for exactly that many bytes. A failed open or size lookup gives null with
// length 0.
std::unique_ptr<uint8_t[]> read_file(const std::string& path, size_t& length) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        length = 0;
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        length = 0;
        return nullptr;
    }
    // A 10-byte file read with length 16 gives a 16-byte buffer whose last 6 bytes are zero;
    // length stays 16.
    if (length == 0) length = static_cast<size_t>(size);
    // Bytes the file does not have read as zero rather than as leftovers.
    auto buffer = std::make_unique<uint8_t[]>(length ? length : 1);
    // An empty request allocates one byte, so an empty file still gives a non-null buffer, unlike
    // a failed open.
    size_t got = length ? std::fread(buffer.get(), 1, length, f) : 0;
    (void)got;
    std::fclose(f);
    return buffer;
}

// Finds the last separator and creates only that one level: for "out/a/b.bin" with "out" missing,
// making "out/a" fails.
bool create_parent_directory(const std::string& path) {
    size_t cut = std::string::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (is_path_separator(path[i])) {
            cut = i;
            break;
        }
    }
    // A bare file name lives in the current directory: there is nothing to
    // create, and making a directory of the file's own name would block it.
    if (cut == std::string::npos) return true;
    std::string dir = path.substr(0, cut);
    if (dir.empty()) return true;  // a path directly under the root
    if (directory_exists(dir)) return true;
    if (!make_directory(dir)) {
        // The failure is also printed to standard output with a CR LF ending.
        std::printf("%s : create directory fail\r\n", dir.c_str());
        return false;
    }
    return true;
}

namespace {

// Each entry is the reflected CRC-32 remainder of its byte index, using polynomial 0xEDB88320
// applied over eight shifts.
const std::array<uint32_t, 256>& crc_table() {
    // Built once, thread-safe by the language's static initialisation.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Upper-case pairs, each followed by a blank: {0x0A, 0xFF} gives "0A FF ", with the trailing blank
// kept.
std::string hex_bytes_text(const uint8_t* data, size_t length) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", data[i]);
        text += cell;
    }
    return text;
}

// No final XOR is applied, so the result is the bitwise complement of the common CRC-32 of the
// same bytes; zero length returns 0xFFFFFFFF.
uint32_t crc32(const uint8_t* data, size_t length) {
    const auto& table = crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

// Six upper-case pairs, each followed by a blank, make 18 characters; the terminator that snprintf
// puts at out[18] is left out of the string.
std::string mac_to_text(const uint8_t bytes[6]) {
    char out[6 * 3 + 1];
    for (int i = 0; i < 6; ++i) std::snprintf(out + i * 3, 4, "%02X ", bytes[i]);
    return std::string(out, 18);
}

// '(' and ')' stand for a line feed and a zero byte and are written as "0a" and "00"; other
// characters from 0x10 up become two lower-case hex digits, so "A(" gives "410a".
std::string text_to_hex(const std::string& text) {
    std::string out;
    char pair[8];
    for (char c : text) {
        if (c == '(') {
            out += "0a";
        } else if (c == ')') {
            out += "00";
        } else {
            std::snprintf(pair, sizeof pair, "%2hhx", static_cast<unsigned char>(c));
            out += pair;
        }
    }
    return out;
}

// Emits the value's bytes low byte first and stops at the first zero byte: 0x00434241 gives "ABC",
// and 0x41004242 gives "BB".
std::string int_to_bytes_text(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((value >> (8 * i)) & 0xFF);
        if (c == '\0') break;
        out += c;
    }
    return out;
}

namespace {

// True when only blanks stand between pos and the start of its line (or the
// start of the searched body).
bool starts_line(const std::string& text, size_t pos, size_t body_start) {
    while (pos > body_start && (text[pos - 1] == ' ' || text[pos - 1] == '\t')) --pos;
    // A key placed directly after the "]" of its section header counts as starting a line.
    return pos == body_start || text[pos - 1] == '\n' || text[pos - 1] == '\r';
}

}  // namespace

// Without a section, the whole text is searched. With one, the body runs from just after
// "[section]" up to the next '[' character. A missing section or key gives "0", so callers cannot
// tell a stored 0 from an absent key.
std::string ini_get(const std::string& text, const std::string& section, const std::string& key,
                    const std::string& line_end) {
    size_t body_start = 0;
    size_t body_end = text.size();
    if (!section.empty()) {
        size_t header = text.find("[" + section + "]");
        if (header == std::string::npos) return "0";
        // The +2 skips both brackets: for "[main]" found at 10, body_start is 10 + 4 + 2 = 16.
        body_start = header + section.size() + 2;
        size_t next = text.find('[', body_start);
        if (next != std::string::npos) body_end = next;
    }
    // The key must start its line: a plain substring search would let "UID="
    // match inside "disWriteUID=" and burn the flag's value as the UID.
    const std::string needle = key + "=";
    size_t at = text.find(needle, body_start);
    while (at != std::string::npos && at < body_end && !starts_line(text, at, body_start))
        at = text.find(needle, at + 1);
    if (at == std::string::npos || at >= body_end) return "0";
    // The value runs from after '=' to the next line_end, or to the end of text when line_end is
    // empty or not found; nothing is trimmed, so "K= 5" gives " 5".
    size_t value_start = at + key.size() + 1;
    size_t value_end = line_end.empty() ? std::string::npos : text.find(line_end, value_start);
    if (value_end == std::string::npos) value_end = text.size();
    return text.substr(value_start, value_end - value_start);
}

namespace {

bool read_text_file(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    text.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return true;
}

// "\r\n" is tried first, so a file holding any CR LF is read as CR LF throughout; text with no
// line break gives "".
std::string detect_line_end(const std::string& text) {
    for (const char* candidate : {"\r\n", "\n\r", "\n", "\r"})
        if (text.find(candidate) != std::string::npos) return candidate;
    return "";
}

}  // namespace

// The file is read again on each call; a missing file and a missing key both give "0".
std::string ini_read_value(const std::string& path, const std::string& section, const std::string& key) {
    std::string text;
    if (!read_text_file(path, text)) text.clear();  // an unreadable file reads as empty text
    return ini_get(text, section, key, detect_line_end(text));
}

// Retries the read up to 20 times, about 1 ms apart, until the text holds a line break, so a file
// that is still empty or being written is waited for briefly; false when none appears. Keys
// prefix0 to prefix23 are then looked up, and each value other than "0" is appended to values,
// which is not cleared first.
bool ini_read_list(const std::string& path, const std::string& section, const std::string& key_prefix,
                   std::vector<std::string>& values) {
    std::string text;
    std::string line_end;
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
        if (attempt) sleep_ms(1);
        if (read_text_file(path, text)) {
            line_end = detect_line_end(text);
            ready = !line_end.empty();
        }
    }
    if (!ready) return false;
    for (int n = 0; n <= 23; ++n) {
        std::string value = ini_get(text, section, key_prefix + std::to_string(n), line_end);
        if (value != "0") values.push_back(value);
    }
    return true;
}

// Each of at most 255 input bytes is XORed with the high byte of a running 16-bit key, which then
// grows by the result. Each result is written as two letters from 'a', e / 26 then e % 26, so 255
// becomes "jv" and the output is twice the input length.
std::string scramble_text(const std::string& text) {
    uint16_t k = 0x2E6B;
    std::string out;
    size_t count = std::min<size_t>(text.size(), 255);
    for (size_t i = 0; i < count; ++i) {
        uint8_t p = static_cast<uint8_t>(text[i]);
        uint8_t e = static_cast<uint8_t>(p ^ static_cast<uint8_t>(k >> 8));
        k = static_cast<uint16_t>(k + e);
        out += static_cast<char>('a' + e / 26);
        out += static_cast<char>('a' + e % 26);
    }
    return out;
}

// Reverses scramble_text pair by pair; a trailing odd letter is ignored. Pairs that decode to 0
// are skipped, and scramble_text's key does not move for a zero byte, so the bytes after one still
// decode. The output stops at 255 characters.
std::string unscramble_text(const std::string& text) {
    std::vector<uint8_t> values;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int e = ((text[i] - 'a') * 26 + (text[i + 1] - 'a')) & 0xFF;
        if (e != 0) values.push_back(static_cast<uint8_t>(e));
    }
    uint16_t k = 0x2E6B;
    std::string out;
    for (uint8_t e : values) {
        if (out.size() == 255) break;
        out += static_cast<char>(e ^ static_cast<uint8_t>(k >> 8));
        k = static_cast<uint16_t>(k + e);
    }
    return out;
}

namespace {

// The last word may be shorter: "abcdefghij" with size 4 gives "abcd", "efgh", "ij"; size 0 gives
// no words.
std::vector<std::string> cut_words(const std::string& s, size_t word_size) {
    std::vector<std::string> words;
    if (word_size == 0) return words;
    for (size_t i = 0; i < s.size(); i += word_size) words.push_back(s.substr(i, word_size));
    return words;
}

}  // namespace

// Always returns 1. A value longer than 6 that contains "aes_key" loses its first four characters,
// and decode 1 unscrambles it. Words are 4 characters for ota_key and ota_iv; otherwise they are 8
// when decoded and 4 when not.
int key_text_to_words(const std::string& name, std::string& text, int decode, std::vector<std::string>& words) {
    std::string s = text;
    if (!s.empty()) {
        if (s.size() > 6 && s.find("aes_key") != std::string::npos) s.erase(0, 4);
        if (decode == 1) s = unscramble_text(s);
    }
    size_t word_size = (name == "ota_key" || name == "ota_iv") ? 4 : (decode == 1 ? 8 : 4);
    // When s holds a literal backslash-n or backslash-0, text itself is rewritten with those
    // escapes as '(' and ')', and the words are cut from that rewritten text rather than from the
    // trimmed or unscrambled s.
    if (s.find("\\n") != std::string::npos || s.find("\\0") != std::string::npos) {
        // "(" and ")" stand for an escaped line feed and zero byte; text_to_hex turns them back.
        std::string resolved;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '0' || text[i + 1] == 'n')) {
                resolved += text[i + 1] == '0' ? ')' : '(';
                ++i;
            } else {
                resolved += text[i];
            }
        }
        text = resolved;
        s = text;
    }
    words = cut_words(s, word_size);
    return 1;
}

std::vector<std::string> ini_read_key_words(const std::string& path, const std::string& section,
                                            const std::string& key, size_t word_size) {
    // A value made of one repeated character, the empty value included, is taken as plain; any
    // other value is unscrambled first. A missing key therefore gives the single word "0".
    std::string value = ini_read_value(path, section, key);
    bool all_same = true;
    for (char c : value)
        if (c != value[0]) {
            all_same = false;
            break;
        }
    if (!all_same) {
        if (key.size() > 6 && key.find("aes_key") != std::string::npos && value.size() >= 4) value.erase(0, 4);
        value = unscramble_text(value);
    }
    return cut_words(value, word_size);
}

// Busy-waits on the steady clock and keeps the thread running for the whole delay; sleep_ms
// instead leaves the wait to the scheduler.
void delay_ms(unsigned milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
