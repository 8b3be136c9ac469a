// The two user files that describe the device data a download writes besides
// the firmware images: the safe-json document (--safe-json) and the eFuse
// configuration file (--efuse-file).
//
// Every record field stays text here; the consumers read the numbers inside
// (addresses and lengths are hexadecimal texts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devicedata/device_data_records.h"

// Loads the safe-json document at path into config. On failure prints the
// reason on standard output and returns false; config is then left as it was.
bool load_safe_json(const std::string& path, SecurityConfig& config);

// The 32 bytes burnt into the chip's eFuse.
constexpr size_t kEfuseImageSize = 32;
using EfuseImage = std::array<uint8_t, kEfuseImageSize>;

// Fills all 32 bytes of image from section "efuse_cfg" of the eFuse
// configuration file. Missing keys read as 0; the file has no failure of its
// own (callers check that it exists).
void read_efuse_config(const std::string& path, EfuseImage& image);

// Why the "efuse_cfg" section of the eFuse configuration file cannot be
// burnt as written ("" when it can): a number that is not a number, a hex
// text with other characters or more digits than its bytes hold. eFuse
// bits are one-time, so a typo must be found before the first one is set.
[[nodiscard]] std::string efuse_config_problem(const std::string& path);

// Why the --efuse-key word list cannot be burnt as written ("" when it can):
// every word is a 32-bit number, decimal or hexadecimal after "0x".
[[nodiscard]] std::string efuse_key_problem(const std::string& words);

// Why a number field of the document's records cannot be read ("" when all
// can): addresses and lengths are hexadecimal texts, with or without "0x".
// Fields the document leaves out are not checked.
[[nodiscard]] std::string safe_json_number_problem(const SecurityConfig& config);
