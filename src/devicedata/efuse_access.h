// The chip's eFuse as the user-operate engine reaches it: the byte read, one
// pass over the array that reads every byte and burns the requested ones,
// and the engine's eFuse and security-control stages built on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DeviceAccess;
struct EngineContext;

// What is to be done with one eFuse byte.
struct EfuseCell {
    std::string mode;    // "read": log the byte; "write": burn value; empty: only read
    std::string status;  // "true" once a record or entry touched the cell
    uint8_t value = 0;   // the requested value
};

// eFuse byte address (0 to 255) to its cell.
using EfuseMap = std::map<uint32_t, EfuseCell>;

// One eFuse byte through the control register and the data register beside
// it (ctrl_reg + 4): 1; -3 command write failed; -5 busy for more than 1 s;
// -6 control register unreadable while waiting; -7 data register
// unreadable; -8 the data register's valid bit is clear.
[[nodiscard]] int efuse_byte_read(DeviceAccess& dev, uint32_t ctrl_reg, uint32_t address, uint8_t& value);

// Powers the array, reads every byte below efuse_size, logs the "read" cells
// and burns the "write" cells (each write command also carrying
// command_bits), verifying each, then powers the array down: 1; -1 power
// register unreadable; -2 power register or write command write failed; -3
// start write failed; -5 busy for more than 1 s; -6 control register
// unreadable while waiting; -7 byte read failed; -8 a burnt byte did not read
// back as requested; -9 a byte did not reach its new value after 11 tries.
[[nodiscard]] int operate_efuse(DeviceAccess& dev, uint32_t efuse_ctrl_reg, uint32_t efuse_power_reg,
                                uint32_t enable_bit, const std::vector<uint8_t>& buffer, uint32_t efuse_size,
                                EfuseMap& map, uint32_t command_bits);

// The eFuse buffer and map of one engine run, shared by its two stages.
struct EfuseRun {
    std::vector<uint8_t> buffer;
    EfuseMap map;
};

// The engine's eFuse stage (the document's "efuse" records) and its
// security-control stage (the "security_ctrl" bits and the enable writes):
// 1, or the engine's failure code.
[[nodiscard]] int efuse_stage(EngineContext& c, EfuseRun& run);
[[nodiscard]] int security_ctrl_stage(EngineContext& c, EfuseRun& run);

// The security-control value "address,bit,switch": false when it has fewer
// than three parts. set: the switch is exactly "1".
struct SecurityCtrlEntry {
    std::string address_text;  // decimal
    std::string bit_text;      // hexadecimal
    bool set = false;
};
bool parse_security_ctrl(const std::string& value, SecurityCtrlEntry& entry);
