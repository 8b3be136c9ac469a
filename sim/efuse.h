// The chip's eFuse: an array of one-time-programmable bytes behind a control
// register and a data register.
//
// Control register: bit 0 starts a command and reads 1 while it runs, bit 1
// selects a write (burn) instead of a read, bits 8-13 the byte address, bits
// 16-23 the value to burn. A read leaves the byte in bits 0-7 of the data
// register with bit 8 set as the valid flag. A burn can only set bits, and
// only while the power bit is set; without power it completes without effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct EfuseRegisterSet {
    const char* name;
    uint32_t power_reg;
    uint32_t power_mask;  // any of these bits powers the array
    uint32_t control_reg;
    uint32_t data_reg;
    // The power bit shares the control register but is latched: only a word
    // that is no command (bits 0 and 1 clear) sets or clears it, so burn
    // commands written without the power bit still burn.
    bool latched_power = false;
};

// Set A: most chips. The chip burn powers it with bit 23 of 0x00800008, the
// user-operate engine's parameters with bit 31 of the same register; which
// one a real part needs is not known, so either powers it.
inline constexpr EfuseRegisterSet kEfuseSetA{"A", 0x00800008, 0x80800000, 0x00800074, 0x00800078};
// Set B (5850, 5870): power bit 31 lives in the control register itself and
// every command carries it.
inline constexpr EfuseRegisterSet kEfuseSetB{"B", 0x44880000, 0x80000000, 0x44880000, 0x44880004};
// The 5820's engine set: power bit 31 of 0x44880010, latched (see above),
// because its burn commands are written without bit 31.
inline constexpr EfuseRegisterSet kEfuseSet5820{"5820", 0x44880010, 0x80000000, 0x44880010, 0x44880014, true};

// What a control-register write did, for the command log.
enum class EfuseWrite {
    Staged,    // no command started (or the power latch changed)
    Read,      // a read command started
    Burnt,     // a burn ran with power
    Unpowered, // a burn started without power: nothing changed
    Busy,      // a command was still running: the word was not taken
};

class EfuseArray {
public:
    explicit EfuseArray(size_t size) : m_bytes(size, 0) {}
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    void burn(unsigned address, uint8_t bits);
    uint64_t change_count() const { return m_changes; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_changes = 0;
};

// The control and data register of one register set.
class EfuseController {
public:
    EfuseController(EfuseArray& array, const EfuseRegisterSet& set) : m_array(&array), m_set(set) {}
    const EfuseRegisterSet& set() const { return m_set; }

    uint32_t read_control(int64_t now) const;
    uint32_t read_data(int64_t now) const;
    // `powered`: the power bit as it is while this word is written (a set
    // with a latched power bit decides that itself).
    EfuseWrite write_control(uint32_t value, bool powered, int64_t now, int64_t busy_us);
    void reset();
    bool power_latched() const { return m_power; }
    size_t array_size() const { return m_array->size(); }
    uint8_t array_byte(unsigned address) const { return m_array->bytes()[address]; }

    // Commands that ran, for tests: reads and burns (with or without power).
    unsigned commands_run() const { return m_commands; }

private:
    bool busy(int64_t now) const { return now < m_busy_until; }

    EfuseArray* m_array;
    EfuseRegisterSet m_set;
    uint32_t m_control = 0;
    uint32_t m_data = 0;
    int64_t m_busy_until = 0;
    unsigned m_commands = 0;
    bool m_power = false;  // latched power (sets with latched_power only)
};

}  // namespace sim
