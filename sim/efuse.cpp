/*
 * Keeps the eFuse bytes and a register controller that runs reads and burns on them. A started
 * command keeps the controller busy for busy_us. During that time control reads show bit 0, the
 * data register reads 0, and new control words are refused. Burns can only set bits.
 */
#include "efuse.h"

namespace sim {

// Out-of-range addresses are ignored. Only a burn that changes a byte counts: burning 0x02 into
// 0x01 counts, burning 0x01 into 0x01 does not.
void EfuseArray::burn(unsigned address, uint8_t bits) {
    if (address >= m_bytes.size()) return;
    uint8_t before = m_bytes[address];
    m_bytes[address] = uint8_t(before | bits);
    if (m_bytes[address] != before) ++m_changes;
}

uint32_t EfuseController::read_control(int64_t now) const {
    // The stored bit 0 is dropped and replaced by the live busy state. Latched sets report the
    // latch in place of the written power bits.
    uint32_t v = m_control & ~1u;
    if (m_set.latched_power) v = (v & ~m_set.power_mask) | (m_power ? m_set.power_mask : 0u);
    return v | (busy(now) ? 1u : 0u);
}

// Until a command has finished the data register holds nothing valid.
uint32_t EfuseController::read_data(int64_t now) const { return busy(now) ? 0 : m_data; }

EfuseWrite EfuseController::write_control(uint32_t value, bool powered, int64_t now, int64_t busy_us) {
    if (busy(now)) return EfuseWrite::Busy;  // the block takes no new word while a command runs
    if (m_set.latched_power) {
        // Only a word with bits 0 and 1 clear moves the latch, so a burn word without the power
        // bit still uses the earlier latched power.
        if (!(value & 3u)) m_power = (value & m_set.power_mask) != 0;
        powered = m_power;
    }
    m_control = value;
    if (!(value & 1u)) return EfuseWrite::Staged;
    ++m_commands;
    m_busy_until = now + busy_us;
    unsigned address = (value >> 8) & 0x3F;
    if (value & 2u) {
        if (!powered) return EfuseWrite::Unpowered;
        m_array->burn(address, uint8_t(value >> 16));
        return EfuseWrite::Burnt;
    }
    // Bit 8 (0x100) is the valid flag. An address beyond the array yields 0, and so no valid flag.
    m_data = address < m_array->size() ? (0x100u | m_array->bytes()[address]) : 0;
    return EfuseWrite::Read;
}

void EfuseController::reset() {
    m_control = 0;
    m_data = 0;
    m_busy_until = 0;
    m_power = false;
}

}  // namespace sim
