// What one run of a user-operate engine works with, shared by its stages:
// the device, the document, the chip's eFuse parameters read as numbers, and
// the rules that differ between the common and the 5820 engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devicedata/device_access.h"
#include "devicedata/device_data_records.h"
#include "job/chip_table.h"

struct EfuseParams {
    bool given = false;  // false: the chip family left all five texts empty
    uint32_t efuse_size = 0;
    uint32_t enable_bit = 0;
    uint32_t efuse_ctrl_reg = 0;
    uint32_t efuse_power_reg = 0;
    uint32_t aux_ctrl_reg = 0;

    uint32_t enable_mask() const { return 1u << (enable_bit & 31); }
};

EfuseParams read_efuse_params(const SecurityConfig& config);

struct EngineContext {
    DeviceAccess& dev;
    const SecurityConfig& config;
    EfuseParams params;
    bool qn5820 = false;  // the 5820 engine
    OtpPower power = OtpPower::KeepControl;

    // Set while the OTP area is powered (the enable bit is set and the eFuse
    // write commands carry it).
    bool enable_bit_used() const { return power != OtpPower::KeepControl; }
};

// The OTP power sequences of the engine in use: 1, or the engine's code.
[[nodiscard]] int otp_power_on(EngineContext& c);
[[nodiscard]] int otp_power_off(EngineContext& c);

// An 8-digit text zero-padded on the left, as the engines' "%08s" shows it.
std::string zero_padded8(const std::string& text);
