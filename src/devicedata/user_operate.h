// The user-operate engines: after the firmware images of a download they
// execute the safe-json document's records against the chip: OTP words and
// other chip registers, flash bytes and flash security registers, key words,
// eFuse bytes and the security-control bits.
//
// One-time bits cannot be taken back, so an engine first checks every record
// it will run for the errors a document can carry; a document with any such
// error fails before the first device access, nothing written.
//
// Results: 1 success; 0 (5820) setting an OTP permission failed; -1 a record
// check, flash command, flash read-back or eFuse stage failed; -2/-3 power-on
// read/write of the control register; -4/-5 the auxiliary register (and the
// 5820's power-off writes); -6/-7 the 5820's OTP status register unreadable /
// busy; -7 a data word write; -8 a data word read; -9 a read-back differed or
// (5820) a permission check failed; -26/-27 power-off of the control
// register; -28/-29 power-off of the auxiliary register; -60/-61 a key / data
// word could not be composed.
#pragma once

#include <cstdint>
#include <string>

#include "devicedata/device_data_records.h"
#include "job/chip_table.h"

class DeviceAccess;

// Which engine runs and how it drives the chip's OTP power (from the chip
// table's row of the connected chip).
struct UserOperateRules {
    UserOperateEngine engine = UserOperateEngine::Common;
    OtpPower power = OtpPower::KeepControl;
};

// The common engine (5810N, 5830, 5850, 5870) and the 5820's.
[[nodiscard]] int user_operate(DeviceAccess& dev, const SecurityConfig& config, OtpPower power);
[[nodiscard]] int user_operate_qn5820(DeviceAccess& dev, const SecurityConfig& config);
// The engine the rules name.
[[nodiscard]] int run_user_operate(DeviceAccess& dev, const SecurityConfig& config, const UserOperateRules& rules);

// The document check the engines make before their first device access,
// without touching the device: 1, or the code (after the message) the first
// bad record would have ended the engine with.
[[nodiscard]] int check_device_document(const SecurityConfig& config, UserOperateEngine engine);

// One piece of record data as the 32-bit word to write at address. Hex
// pieces of 2, 4 or 6 digits replace the low bytes of the register's current
// word; text pieces of 1 to 3 characters replace its high bytes (which the
// callers' byte reversal turns into the low ones). 1, or -1 when the
// register read failed.
[[nodiscard]] int compose_register_word(DeviceAccess& dev, uint32_t address, const std::string& piece, bool as_text,
                                        uint32_t& word);

// Key ranges: register words whose values the run log shows only scrambled.
bool in_key_range_a(uint32_t address);
bool in_key_range_b(uint32_t address);
