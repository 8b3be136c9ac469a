// A job wired to an in-process virtual chip, the device access the engines
// use on it (pauses recorded, not waited), documents made of hand-written
// records, and the chip's state as the simulator holds it.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_capture.h"
#include "devicedata/device_access.h"
#include "devicedata/device_data_records.h"
#include "devicedata/user_operate.h"
#include "job/chip_table.h"
#include "job/download.h"
#include "protocol/boot_intf.h"
#include "serial/inproc_line.h"
#include "sim_harness.h"

// The job's device access; pauses are counted instead of waited.
class QuickDevice : public JobDeviceAccess {
public:
    using JobDeviceAccess::JobDeviceAccess;
    // The engine's busy waits and sleeps are appended here, one entry per call in call order, and
    // return at once, so a run goes at simulator speed and tests can still check which pauses were
    // asked for.
    void busy_wait_ms(unsigned ms) override { waits.push_back(ms); }
    void sleep_ms(unsigned ms) override { sleeps.push_back(ms); }
    std::vector<unsigned> waits;
    std::vector<unsigned> sleeps;
};

// What the chip holds: eFuse, registers written, flash and its security pages.
struct ChipState {
    // A copy of every eFuse byte, compared as a whole so that any byte a refused run touched shows
    // up.
    std::vector<uint8_t> efuse;
    // Plain register memory as the simulator stores it, keyed by address; OTP addresses are held
    // apart in otp.
    std::map<uint32_t, uint32_t> registers;
    std::map<uint32_t, uint32_t> otp;  // OTP words, keys and permission fields
    std::vector<uint8_t> flash;
    // Each security page of the flash, keyed by its address and copied into a vector so that the
    // defaulted equality can compare it.
    std::map<uint32_t, std::vector<uint8_t>> security;
    // Compares all five fields, which lets a test assert that a run left the chip exactly as it
    // found it.
    bool operator==(const ChipState&) const = default;
};

// Members are built in declaration order: the line before the harness, and job before device,
// which binds to it. Keep that order when adding members. row is bound last, but the constructor
// body reads it only after everything is built.
class ChipBench {
public:
    // tweak: changes to the chip's settings (faults, for example).
    explicit ChipBench(uint32_t chip_id, uint8_t kind, const std::function<void(sim::SimConfig&)>& tweak = {})
        : row(*chip_row_for_kind(kind)) {
        sim::SimConfig config;
        config.chip_id = chip_id;
        // The tweak runs after chip_id is set, so it sees that value and may also override it.
        if (tweak) tweak(config);
        // The harness takes the same in-process line that the job's UART is attached to below, so
        // commands from the engine reach this simulated chip.
        sim_chip = std::make_unique<SimHarness>(*line, config);
        EXPECT_TRUE(sim_chip->ok()) << sim_chip->error();
        job.m_retry_count = 4;
        job.m_stop = 0;
        job.m_chip_kind = kind;
        job.m_uart.set_in_process_line(line);
        // Open has to return 1; the UART must already be attached to the in-process line, or it
        // would not reach the simulator.
        EXPECT_EQ(job.m_uart.Open(job.m_port, 115200, 0), 1);
        // Drops whatever the chip logged while the port was opening, so that command counts and
        // command_total cover only what the test itself does afterwards.
        clear_commands();
    }
    ~ChipBench() {
        // The simulator stops before the UART closes its end of the shared line.
        sim_chip->stop();
        job.m_uart.Close();
    }

    // A document with the chip family's eFuse parameters and every stage off.
    SecurityConfig document() const {
        SecurityConfig s;
        // Every stage starts off, so a test enables only the stages it fills in.
        s.user_operate_enable = s.efuse_enable = s.security_ctrl_enable = s.security_data_enable = "false";
        const EfuseParamTexts& p = row.efuse_params;
        // Only a table row with eFuse parameters fills these fields. For a row without them, such
        // as the 5830's, the fields keep their defaults, and the engine refuses the stages that
        // need them.
        if (p.given()) {
            s.efuse_size = p.efuse_size;
            s.enable_bit = p.enable_bit;
            s.efuse_ctrl_reg = p.efuse_ctrl_reg;
            s.efuse_power_reg = p.efuse_power_reg;
            s.aux_ctrl_reg = p.aux_ctrl_reg;
        }
        return s;
    }

    // The row's engine and OTP power setting become the engine's rules. The return value is the
    // engine's own code, for example 1 on success and -1 or -9 on a refusal in these tests.
    int run(const SecurityConfig& s) { return run_user_operate(device, s, UserOperateRules{row.engine, row.otp_power}); }

    ChipState state() {
        // Settling first lets commands already sent finish before the chip is read.
        sim_chip->settle();
        return sim_chip->with_chip([](sim::VirtualChip& c) {
            ChipState out;
            out.efuse = c.efuse().bytes();
            out.registers = c.registers().memory();
            out.otp = c.registers().otp().cells();
            out.flash = c.flash().contents();
            for (const auto& [address, page] : c.flash().security_pages())
                out.security[address] = std::vector<uint8_t>(page.begin(), page.end());
            return out;
        });
    }

    // A register as stored: OTP cells (words, keys, permission fields) or plain memory.
    uint32_t reg(uint32_t address) {
        // An address the OTP owns is read from its cells, and a cell never written reads as 0
        // rather than going through peek.
        sim_chip->settle();
        return sim_chip->with_chip([&](sim::VirtualChip& c) {
            auto& otp = c.registers().otp();
            if (otp.owns(address)) {
                const auto it = otp.cells().find(address);
                return it == otp.cells().end() ? 0u : it->second;
            }
            return c.registers().peek(address);
        });
    }
    void set_reg(uint32_t address, uint32_t value) {
        // Writes straight into the simulator's storage: no command is sent, so nothing lands in
        // the command log.
        sim_chip->with_chip([&](sim::VirtualChip& c) {
            auto& otp = c.registers().otp();
            if (otp.owns(address))
                otp.cells()[address] = value;
            else
                c.registers().memory()[address] = value;
        });
    }
    std::vector<uint8_t> efuse() { return sim_chip->efuse_bytes(); }
    void set_efuse(uint32_t address, uint8_t value) {
        // The index is not checked here, so address has to lie within the chip's eFuse bytes.
        sim_chip->with_chip([&](sim::VirtualChip& c) { c.efuse().bytes()[address] = value; });
    }
    std::vector<uint8_t> flash(uint32_t address, size_t length) { return sim_chip->flash_bytes(address, length); }
    std::vector<uint8_t> security(uint32_t address, uint32_t length) {
        sim_chip->settle();
        return sim_chip->with_chip([&](sim::VirtualChip& c) {
            std::vector<uint8_t> out(length);
            // Reads length bytes one at a time, starting at address.
            for (uint32_t i = 0; i < length; ++i) out[i] = c.flash().security_byte(address + i);
            return out;
        });
    }

    void clear_commands() {
        sim_chip->settle();
        sim_chip->with_chip([](sim::VirtualChip& c) { c.command_log().clear(); });
    }
    // Register writes the chip saw, as (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> register_writes() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const sim::CommandRecord& r : sim_chip->commands())
            if (r.name() == "WriteReg") out.emplace_back(r.word(0), r.word(4));
        return out;
    }
    size_t count(const std::string& name) {
        size_t n = 0;
        // The bool adds 1 for each record with a matching name.
        for (const sim::CommandRecord& r : sim_chip->commands()) n += r.name() == name;
        return n;
    }
    // Counts everything since the last clear_commands, so 0 after a run shows the engine never
    // reached the chip.
    size_t command_total() { return sim_chip->commands().size(); }

    // A shared pointer, because both the harness and the job's UART hold the line.
    std::shared_ptr<InProcessLine> line = std::make_shared<InProcessLine>();
    std::unique_ptr<SimHarness> sim_chip;
    Download job;
    QuickDevice device{job};
    const ChipRow& row;
};

// The defaults, permission "ro", status "true" and last_valid_addr ffffffff, give a record that is
// on and whose range check passes unless the test passes its own last.
inline UserOperateRecord user_record(const std::string& name, const std::string& mode, const std::string& start,
                                     const std::string& len, const std::string& data, const std::string& type,
                                     const std::string& last = "ffffffff") {
    UserOperateRecord r;
    r.name = name;
    r.mode = mode;
    r.permission = "ro";
    r.start_addr = start;
    r.last_valid_addr = last;
    r.byte_len = len;
    r.data = data;
    r.data_type = type;
    r.status = "true";
    return r;
}

// Security data records get the same defaults as user_record.
inline SecurityDataRecord security_record(const std::string& name, const std::string& mode, const std::string& start,
                                          const std::string& len, const std::string& data, const std::string& type,
                                          const std::string& last = "ffffffff") {
    SecurityDataRecord r;
    r.name = name;
    r.mode = mode;
    r.permission = "ro";
    r.start_addr = start;
    r.last_valid_addr = last;
    r.byte_len = len;
    r.data = data;
    r.data_type = type;
    r.status = "true";
    return r;
}

// The eFuse default last_valid_addr is ff.
inline EfuseRecord efuse_record(const std::string& mode, const std::string& addr, const std::string& len,
                                const std::string& data, const std::string& last = "ff") {
    EfuseRecord r;
    r.mode = mode;
    r.byte_addr = addr;
    r.last_valid_addr = last;
    r.length = len;
    r.data = data;
    r.status = "true";
    return r;
}

// Chips of the table the tests run on.
constexpr uint32_t kId5850 = 0x5850;
// Passed as the simulator's chip_id together with the matching CHIP_KIND constant.
constexpr uint32_t kId5820 = 0x5820;
constexpr uint32_t kId5830 = 0x5830;
constexpr uint32_t kId5870 = 0x5870;
