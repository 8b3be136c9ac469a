/*
 * Drives the chip's eFuse array through a control register and the data register four bytes above
 * it. Both engine stages first fill an EfuseRun: each touched address gets a cell in the map and,
 * for write records, its value in the buffer. run_operation then hands both to operate_efuse,
 * which powers the array, reads every byte, burns the write cells through burn_byte and powers
 * down. On success the eFuse stage clears the map, so the security-control stage starts with fresh
 * cells but the same buffer. That stage may finish with enable_sequence, which reads byte 30 of
 * the buffer.
 */
#include "devicedata/efuse_access.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "devicedata/device_access.h"
#include "devicedata/device_data_text.h"
#include "devicedata/engine_context.h"
#include "support/log.h"
#include "support/util.h"

namespace {

constexpr auto kBusyLimit = std::chrono::milliseconds(1000);
constexpr unsigned kBusyPollMs = 10;
// Attempts after the first before a byte that does not take its value fails.
constexpr int kMoreAttempts = 10;
// The byte-30 enable writes: the burn command of byte 30 with the value 1 +
// 2n, bit 31 and the start bit set.
constexpr uint32_t kEnableWord = 0x80011E03;
constexpr uint32_t kEnableStep = 0x20000;
constexpr int kEnableWrites = 5;
constexpr uint32_t kEnableByte = 30;

// Waits until bit 0 of the control register clears: 1, -5 or -6.
int wait_not_busy(DeviceAccess& dev, uint32_t ctrl_reg) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        dev.sleep_ms(kBusyPollMs);
        // The time is checked after each sleep and before the read, so a bit that never clears
        // ends in -5.
        if (std::chrono::steady_clock::now() - started > kBusyLimit) return -5;
        uint32_t value = 0;
        if (dev.read_register(ctrl_reg, value) < 1) return -6;
        if ((value & 1) == 0) return 1;
    }
}

int set_power(DeviceAccess& dev, uint32_t power_reg, uint32_t mask, bool on) {
    uint32_t value = 0;
    if (dev.read_register(power_reg, value) < 1) return -1;
    value = on ? (value | mask) : (value & ~mask);
    if (dev.write_register(power_reg, value) < 1) return -2;
    return 1;
}

// Burns one "write" cell: 1 when it holds its value, else the failure code.
// old: the byte as the pass read it.
int burn_byte(DeviceAccess& dev, uint32_t ctrl_reg, uint32_t i, const EfuseCell& cell, uint8_t requested,
              uint8_t old, uint32_t command_bits) {
    // Attempt 0 uses the byte the pass already read, and each retry rereads it. Attempts run from
    // 0 to 10, so there are eleven tries in all before -9.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && efuse_byte_read(dev, ctrl_reg, i, old) < 1) return -7;
        // Burning only adds set bits, so the requested bits are ORed onto the old ones: old 0x02
        // with requested 0x05 gives 0x07.
        const uint8_t wanted = uint8_t(old | requested);
        // The value goes in bits 16 to 23 and the low six address bits in bits 8 to 13. Bit 1
        // marks a burn, and the caller's command_bits are added. The start bit follows in a second
        // write, so it lands on a register that already holds the full command.
        const uint32_t command = uint32_t(wanted) << 16 | (i & 0x3F) << 8 | 2 | command_bits;
        if (dev.write_register(ctrl_reg, command) < 1) return -2;
        if (dev.write_register(ctrl_reg, command | 1) < 1) return -3;
        const int busy = wait_not_busy(dev, ctrl_reg);
        if (busy < 1) return busy;
        uint8_t now = 0;
        if (efuse_byte_read(dev, ctrl_reg, i, now) < 1) return -7;
        job_log(LOG_ERROR, "written eFuse, addr = 0x%.2x,write = 0x%.2x,read = 0x%.2x", i, cell.value, now);
        // The read-back is checked against the cell's value, not against wanted. A mismatch ends
        // the burn with -8 at once, with no retry.
        if (now != cell.value) {
            job_log(LOG_ERROR, "write efuse data is different with Read!\n");
            return -8;
        }
        if (now == wanted) return 1;
        if (attempt + 1 > kMoreAttempts) return -9;
    }
}

// The text of eFuse bytes a "write" record asks for, two digits a byte.
std::string efuse_byte_text(const std::string& data, uint32_t length, bool qn5820) {
    std::string text;
    // The text is built eight hex digits (four bytes) at a time until it covers 2 * length digits,
    // and pieces past the end of data are empty. Length 6 takes pieces at offsets 0 and 8 and
    // gives 16 digits, of which the caller uses 12.
    for (uint64_t o = 0; o < 2ull * length; o += 8) {
        const std::string piece = o < data.size() ? data.substr(size_t(o), 8) : std::string();
        const uint32_t v = hex_value(piece);
        char digits[16];
        if (qn5820) {
            std::snprintf(digits, sizeof digits, "%08x", byte_swapped(v));
        } else {
            // Below length 4 a piece prints 2 * length digits unchanged, so length 2 with data
            // 1234 gives 1234. From length 4 on, and at every length for the 5820 engine, each
            // piece passes through byte_swapped and prints 8 digits.
            const int width = length * 2 < 8 ? int(length * 2) : 8;
            std::snprintf(digits, sizeof digits, "%0*x", width, length < 4 ? v : byte_swapped(v));
        }
        text += digits;
    }
    return text;
}

int run_operation(EngineContext& c, EfuseRun& run) {
    const EfuseParams& p = c.params;
    return operate_efuse(c.dev, p.efuse_ctrl_reg, p.efuse_power_reg, p.enable_bit, run.buffer, p.efuse_size, run.map,
                         c.enable_bit_used() ? p.enable_mask() : 0);
}

// Sets or clears bit `mask` of a register: 1, or read_code / write_code.
int change_bits(DeviceAccess& dev, uint32_t reg, uint32_t mask, bool set, int read_code, int write_code) {
    uint32_t value = 0;
    if (dev.read_register(reg, value) < 1) return read_code;
    value = set ? (value | mask) : (value & ~mask);
    if (dev.write_register(reg, value) < 1) return write_code;
    return 1;
}

int enable_sequence(EngineContext& c, const EfuseRun& run) {
    const EfuseParams& p = c.params;
    DeviceAccess& dev = c.dev;
    const int up = change_bits(dev, p.efuse_ctrl_reg, c.enable_bit_used() ? p.enable_mask() : 0, true, -2, -3);
    if (up < 1) return up;
    dev.busy_wait_ms(50);
    if (c.power == OtpPower::EnableBitAux) {
        const int aux = change_bits(dev, p.aux_ctrl_reg, 1, true, -4, -5);
        if (aux < 1) return aux;
        dev.busy_wait_ms(100);
    }
    if (c.enable_bit_used()) {
        // n is bits 1 and 2 of byte 30, and each step adds 2 to the value field. With byte 30 =
        // 0x05, n = 2 and the word is 0x80011E03 + 0x40000 = 0x80051E03.
        const uint32_t n = (run.buffer[kEnableByte] >> 1) & 3;
        for (int i = 0; i < kEnableWrites; ++i) {
            if (dev.write_register(p.efuse_ctrl_reg, kEnableWord + n * kEnableStep) < 1) {
                job_log(LOG_INFO, "enable efuse fail!");
                return -1;
            }
            dev.busy_wait_ms(50);
        }
        job_log(LOG_INFO, "enable efuse : 1");
    }
    const int down = otp_power_off(c);
    if (down < 1) return down;
    return 1;
}

}  // namespace

int efuse_byte_read(DeviceAccess& dev, uint32_t ctrl_reg, uint32_t address, uint8_t& value) {
    // Bit 31 and the start bit, with the burn bit clear, ask for a read. Only six address bits are
    // sent, so address 64 reads the same byte as 0.
    if (dev.write_register(ctrl_reg, (address & 0x3F) << 8 | 0x80000001u) < 1) return -3;
    const int busy = wait_not_busy(dev, ctrl_reg);
    if (busy < 1) return busy;
    uint32_t data = 0;
    if (dev.read_register(ctrl_reg + 4, data) < 1) return -7;
    if ((data & 0x100) == 0) return -8;
    value = uint8_t(data);
    return 1;
}

int operate_efuse(DeviceAccess& dev, uint32_t efuse_ctrl_reg, uint32_t efuse_power_reg, uint32_t enable_bit,
                  const std::vector<uint8_t>& buffer, uint32_t efuse_size, EfuseMap& map, uint32_t command_bits) {
    const uint32_t mask = 1u << (enable_bit & 31);
    const int up = set_power(dev, efuse_power_reg, mask, true);
    if (up < 1) return up;
    for (uint32_t i = 0; i < efuse_size; ++i) {
        uint8_t old = 0;
        if (efuse_byte_read(dev, efuse_ctrl_reg, i, old) < 1) return -7;
        // operator[] adds an empty cell for each address visited, so after the pass the map holds
        // every address below efuse_size. An empty mode means the byte is only read.
        EfuseCell& cell = map[i];
        if (cell.mode == "read") job_log(LOG_ERROR, "read eFuse, addr = 0x%.2x,read = 0x%.2x", i, old);
        if (cell.mode != "write") continue;
        const uint8_t requested = i < buffer.size() ? buffer[i] : 0;
        const int r = burn_byte(dev, efuse_ctrl_reg, i, cell, requested, old, command_bits);
        if (r < 1) return r;
    }
    return set_power(dev, efuse_power_reg, mask, false);
}

bool parse_security_ctrl(const std::string& value, SecurityCtrlEntry& entry) {
    const std::vector<std::string> parts = split(value, ",");
    if (parts.size() < 3) return false;
    entry.address_text = parts[0];
    entry.bit_text = parts[1];
    entry.set = parts[2] == "1";
    return true;
}

int efuse_stage(EngineContext& c, EfuseRun& run) {
    for (const EfuseRecord& r : c.config.efuse) {
        if (r.status != "true") continue;
        const uint32_t length = hex_value(r.length);
        const std::string data = without_hex_prefix(r.data);
        // Start and cell addresses wrap at 256, so first 254 with length 4 touches 254, 255, 0 and
        // 1.
        const uint32_t first = hex_value(r.byte_addr) % 256;
        const uint32_t last_valid = hex_value(r.last_valid_addr);
        if (last_valid < first + length - 1) {
            job_log(LOG_ERROR, "byte_addr + efuse_byte_size > last_valid_addr!\n");
            return -1;
        }
        const bool write = r.mode == "write";
        const std::string text = write ? efuse_byte_text(data, length, c.qn5820) : std::string();
        for (uint32_t i = 0; i < length; ++i) {
            EfuseCell& cell = run.map[(first + i) % 256];
            // A write record makes a cell a write cell even after an earlier read record, and a
            // later read record leaves it as a write cell.
            if (cell.mode.empty()) cell.mode = r.mode;
            if (write) cell.mode = "write";
            cell.status = "true";
            if (write) cell.value = uint8_t(hex_value(text.substr(std::min<size_t>(2 * i, text.size()), 2)));
        }
        if (write) {
            // Every cell's value, from this and earlier records, goes into the buffer that
            // operate_efuse takes its requested bits from.
            for (const auto& [address, cell] : run.map)
                if (address < run.buffer.size()) run.buffer[address] = cell.value;
        }
    }
    const int r = run_operation(c, run);
    if (r != 1) {
        job_log(LOG_ERROR, "Read & Write EFuse Fail! iRet = %d\n", r);
        return -1;
    }
    job_log(LOG_INFO, "Operate EFuse OK\n");
    run.map.clear();
    return 1;
}

int security_ctrl_stage(EngineContext& c, EfuseRun& run) {
    for (const auto& [name, value] : c.config.security_ctrl) {
        job_log(LOG_INFO, "key:%s -> value:%s", name.c_str(), value.c_str());
        SecurityCtrlEntry entry;
        if (!parse_security_ctrl(value, entry) || !entry.set) continue;
        // The address is decimal and the bit is hexadecimal: "30,0,1" ORs 0x01 into cell 30 and
        // buffer byte 30. Bits of 8 or more add nothing, but the cell still becomes a write cell.
        const uint32_t address = uint32_t(std::strtoul(entry.address_text.c_str(), nullptr, 10)) % 256;
        const uint32_t bit = hex_value(entry.bit_text);
        EfuseCell& cell = run.map[address];
        cell.value = uint8_t(cell.value | (bit < 8 ? 1u << bit : 0u));
        cell.mode = "write";
        cell.status = "true";
        if (address < run.buffer.size()) run.buffer[address] = cell.value;
    }
    const int r = run_operation(c, run);
    if (r != 1) {
        job_log(LOG_ERROR, "Read & Write EFuse Fail! iRet = %d -> %s : %d\n", r,
                c.qn5820 ? "CQN_WIFI_5820::user_operate_qn5820" : "CQN_WIFI_CHIPSET::user_operate",
                c.qn5820 ? 1698 : 3324);
        return -1;
    }
    job_log(LOG_INFO, "Operate EFuse OK\n");
    if (c.qn5820) return 1;
    // Byte 30 was in the pass only when efuse_size is at least 31. Bit 0 of that buffer byte
    // starts the enable writes.
    if (c.params.efuse_size >= 31 && run.buffer.size() > kEnableByte && (run.buffer[kEnableByte] & 1))
        return enable_sequence(c, run);
    return 1;
}
