/*
 * Reads and writes the texts of device-data records with one digit reader that takes both cases of
 * hexadecimal digits. hex_value, is_hex_digits and has_hex_pairs read or check numbers and byte
 * pairs. hex_pairs_to_bytes, without_hex_prefix and hex_pieces turn record data into bytes or
 * 8-digit register pieces. dump_text and byte_swapped serve the log and the word order.
 */
#include "devicedata/device_data_text.h"

#include <cctype>

namespace {

// Every character that is not a hexadecimal digit gives -1, and callers test for d < 0.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t hex_value(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // "0x" counts as a prefix only when a digit follows it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit_value(text[i + 2]) >= 0) {
        i += 2;
    }
    // The value is kept in 64 bits so that passing 32 bits can be seen: "1FFFFFFFF" passes
    // 0xFFFFFFFF at its ninth digit and reads 0xFFFFFFFF.
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = digit_value(text[i]);
        // Reading ends at the first character that is not a digit: "12g4" reads 0x12, and "0x"
        // alone reads 0 from its leading '0'.
        if (d < 0) break;
        value = value * 16 + uint64_t(d);
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return uint32_t(value);
}

bool is_hex_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (digit_value(c) < 0) return false;
    return true;
}

bool has_hex_pairs(const std::string& text, size_t count) {
    // Characters after the first 2 x count are not looked at, so "abcdzz" passes with count 2.
    if (text.size() < 2 * count) return false;
    for (size_t i = 0; i < 2 * count; ++i)
        if (digit_value(text[i]) < 0) return false;
    return true;
}

std::vector<uint8_t> hex_pairs_to_bytes(const std::string& text, size_t count) {
    std::vector<uint8_t> bytes(count, 0);
    // A pair that falls past the end of text, or that holds a non-digit, leaves its byte at 0.
    for (size_t i = 0; i < count && 2 * i + 1 < text.size(); ++i) {
        const int high = digit_value(text[2 * i]);
        const int low = digit_value(text[2 * i + 1]);
        if (high >= 0 && low >= 0) bytes[i] = uint8_t(high * 16 + low);
    }
    return bytes;
}

std::string without_hex_prefix(const std::string& data) {
    // "0x1234" gives "1234", "0x" alone gives an empty text, and text without "0x" comes back
    // unchanged.
    if (data.find("0x") == std::string::npos) return data;
    return data.size() > 2 ? data.substr(2) : std::string();
}

std::vector<std::string> hex_pieces(const std::string& digits) {
    std::vector<std::string> pieces;
    if (digits.empty()) return pieces;
    // "12345" stays one piece, and "123456789" gives "12345678" and "9".
    if (digits.size() < 8) {
        pieces.push_back(digits);
        return pieces;
    }
    for (size_t o = 0; o < digits.size(); o += 8) pieces.push_back(digits.substr(o, 8));
    return pieces;
}

std::string dump_text(const uint8_t* bytes, size_t count, const std::string& data_type) {
    const bool hex = data_type.find("hex") != std::string::npos;
    // When the type names both, "hex" wins.
    const bool ascii = !hex && data_type.find("ascii") != std::string::npos;
    if (!hex && !ascii) return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (hex) {
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        } else {
            out += (b >= 32 && b <= 126) ? char(b) : '.';
        }
        out += ' ';
        // The break comes after the space of every 16th byte, so each full line holds 16 entries.
        if ((i + 1) % 16 == 0) out += '\n';
    }
    return out;
}

uint32_t byte_swapped(uint32_t v) {
    // For example, 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
