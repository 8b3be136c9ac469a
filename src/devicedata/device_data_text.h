// Reading the texts of device-data records: hexadecimal numbers, pairs of
// hexadecimal digits as bytes, and the byte dumps of the run log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The record number texts: optional blanks and "0x", then hexadecimal digits
// up to the first other character; an empty text reads 0 and a value beyond
// 32 bits reads 0xFFFFFFFF.
uint32_t hex_value(const std::string& text);

// True when text is not empty and holds only hexadecimal digits.
bool is_hex_digits(const std::string& text);

// True when the first 2 x count characters of text are count pairs of
// hexadecimal digits.
bool has_hex_pairs(const std::string& text, size_t count);

// Byte i is the value of characters 2i and 2i + 1 of text; a byte whose pair
// is missing reads 0 (callers check the text first).
std::vector<uint8_t> hex_pairs_to_bytes(const std::string& text, size_t count);

// The data of a hex record without a "0x" anywhere in it: its first two
// characters go when one is there.
std::string without_hex_prefix(const std::string& data);

// Hex record data cut into register pieces: fewer than 8 characters are one
// piece, otherwise consecutive 8-character pieces (the last may be shorter).
std::vector<std::string> hex_pieces(const std::string& digits);

// Bytes as the run log shows them: "hex" data types as two lower-case digits
// and a space, "ascii" ones as the printable character (or a dot) and a
// space, with a line break after every 16th byte; empty for other types.
std::string dump_text(const uint8_t* bytes, size_t count, const std::string& data_type);

// The four bytes of a word in the opposite order.
uint32_t byte_swapped(uint32_t value);
