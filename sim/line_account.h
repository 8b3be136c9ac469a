// What a run cost on the chip's side, so that a benchmark can tell how close
// a host came to the fastest run the line and the flash allow.
//
// Bytes are counted at the rate they were sent at, each way; the wire time is
// what they need at 10 bit times per byte. The flash's busy time is the sum
// of the erase, program and status-write durations (flash timing on). The
// floor is the time during which the line in either direction, the flash or
// the ROM itself (the pause before a baud-rate answer) was busy, each moment
// counted once: a status read sent while the flash erases costs the run
// nothing, and a host that does nothing else than what it must needs exactly
// this long. It is meaningful with wire and flash timing both on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sim {

class LineAccount {
public:
    struct Rate {
        uint64_t bytes_in = 0;   // host to chip
        uint64_t bytes_out = 0;  // chip to host
    };

    void count_in(int baud, size_t bytes) { m_rates[baud].bytes_in += bytes; }
    void count_out(int baud, size_t bytes) { m_rates[baud].bytes_out += bytes; }
    void count_command() { ++m_commands; }
    // The flash was busy over [from, to), or the ROM waited over it.
    void flash_busy(int64_t from, int64_t to);
    void rom_wait(int64_t from, int64_t to);
    // The line carried bytes over [from, to).
    void line_busy(int64_t from, int64_t to) { occupy(from, to); }

    const std::map<int, Rate>& rates() const { return m_rates; }
    uint64_t commands() const { return m_commands; }
    // Seconds the counted bytes need on the wire, at their rates.
    double wire_seconds() const;
    double flash_busy_seconds() const { return double(m_flash_busy_us) / 1e6; }
    double rom_wait_seconds() const { return double(m_rom_wait_us) / 1e6; }
    double floor_seconds() const;

    // Human-readable lines, each starting with `prefix`.
    std::string report(const char* prefix) const;
    // "key value" lines for programs: rate, in, out per rate, then the sums.
    std::string machine_report() const;

private:
    void occupy(int64_t from, int64_t to);

    std::map<int, Rate> m_rates;
    uint64_t m_commands = 0;
    int64_t m_flash_busy_us = 0;
    int64_t m_rom_wait_us = 0;
    // Union of the busy intervals: everything before m_until is counted in
    // m_occupied_us; intervals arrive in nearly increasing order, and one
    // that starts before m_until counts only its part after it.
    int64_t m_until = INT64_MIN;
    int64_t m_occupied_us = 0;
};

}  // namespace sim
