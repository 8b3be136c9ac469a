/*
 * Sums bytes per baud rate, flash-busy time and ROM-wait time, and keeps the union of all busy
 * intervals for the floor. Flash and ROM intervals feed both their own sum and the union, while
 * line intervals feed only the union. report and machine_report print the same figures.
 */
#include "line_account.h"

#include <cstdio>

namespace sim {

void LineAccount::flash_busy(int64_t from, int64_t to) {
    // Empty or reversed intervals add nothing.
    if (to <= from) return;
    m_flash_busy_us += to - from;
    occupy(from, to);
}

void LineAccount::rom_wait(int64_t from, int64_t to) {
    if (to <= from) return;
    m_rom_wait_us += to - from;
    occupy(from, to);
}

// Only the part after m_until is added. With m_until at 100, [80,150) adds 50 and moves m_until to
// 150, while [90,120) adds nothing.
void LineAccount::occupy(int64_t from, int64_t to) {
    if (to <= from) return;
    if (from >= m_until) {
        m_occupied_us += to - from;
        m_until = to;
    } else if (to > m_until) {
        m_occupied_us += to - m_until;
        m_until = to;
    }
}

// Each byte costs 10 bit times: 11520 bytes at 115200 baud take 1.0 s. A zero rate is skipped so
// that nothing is divided by zero.
double LineAccount::wire_seconds() const {
    double s = 0;
    for (const auto& [baud, r] : m_rates)
        if (baud > 0) s += double(r.bytes_in + r.bytes_out) * 10.0 / baud;
    return s;
}

double LineAccount::floor_seconds() const { return double(m_occupied_us) / 1e6; }

std::string LineAccount::report(const char* prefix) const {
    std::string out;
    char line[256];
    for (const auto& [baud, r] : m_rates) {
        std::snprintf(line, sizeof line, "%sat %d baud: %llu bytes in, %llu bytes out, %.3f s on the wire\n", prefix,
                      baud, static_cast<unsigned long long>(r.bytes_in), static_cast<unsigned long long>(r.bytes_out),
                      baud > 0 ? double(r.bytes_in + r.bytes_out) * 10.0 / baud : 0.0);
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "%s%llu commands; wire %.3f s, flash busy %.3f s, ROM waits %.3f s; floor %.3f s\n", prefix,
                  static_cast<unsigned long long>(m_commands), wire_seconds(), flash_busy_seconds(),
                  rom_wait_seconds(), floor_seconds());
    out += line;
    return out;
}

std::string LineAccount::machine_report() const {
    std::string out;
    char line[160];
    for (const auto& [baud, r] : m_rates) {
        std::snprintf(line, sizeof line, "rate %d in %llu out %llu\n", baud,
                      static_cast<unsigned long long>(r.bytes_in), static_cast<unsigned long long>(r.bytes_out));
        out += line;
    }
    std::snprintf(line, sizeof line, "commands %llu\nwire_s %.6f\nflash_busy_s %.6f\nrom_wait_s %.6f\nfloor_s %.6f\n",
                  static_cast<unsigned long long>(m_commands), wire_seconds(), flash_busy_seconds(),
                  rom_wait_seconds(), floor_seconds());
    out += line;
    return out;
}

}  // namespace sim
