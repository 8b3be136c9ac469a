/*
 * Models the chip's memory-mapped registers: a sparse map of aligned words holds the plain
 * registers, and certain addresses are routed to the eFuse controllers and the OTP block that the
 * chip model selects. Reads and writes align the address to its word, then check in order the
 * chip-id register, the eFuse control and data registers, the OTP block, and finally the plain
 * map. The plain map also drives the status-busy countdown and the baud change. The OTP block
 * receives a callback, peek_as_read, so its power conditions see the eFuse control register as a
 * read would show it. Each write counts a change in m_changes and leaves a note on the eFuse or
 * OTP outcome, which callers collect with take_note.
 */
#include "chip_registers.h"

#include <cstdio>
#include <limits>

namespace sim {

namespace {

// Reset values of the clock and UART registers: peripheral clock mux bit 6
// set, SPI divider 10, clock select 1, UART divider for 115200 from the
// crystal. The system control word carries its calibration field at 1.
struct ResetValue {
    uint32_t address;
    uint32_t value;
};
// power_on loads these before the model's reset words and the configured overrides, so both of
// those can replace them.
constexpr ResetValue kResetValues[] = {
    {kRegSysCtrl, 0x0C000000},
    {kRegSysStatus, 0x00000000},
    {kRegPeriClkMux, 0x00000040},
    {kRegSpiCtrl, 0x00000A00},
    {kRegClkSet, 0x00000001},
    {kRegUartCfg, 0x0000E100},
};

// Clears the low two bits, so 0x4B100403 maps to 0x4B100400; every register is kept under its
// aligned address.
uint32_t word_of(uint32_t address) { return address & ~3u; }

}  // namespace

// EfuseSets::Auto takes the model's own sets and skips empty slots; A, B or Both force those sets
// whatever the model is. Every controller shares the one EfuseArray.
ChipRegisters::ChipRegisters(const SimConfig& config, EfuseArray& efuse)
    : m_config(&config), m_model(&chip_model_for_id(config.chip_id)), m_efuse_busy_us(config.efuse_busy_us) {
    const EfuseSets sets = config.efuse_sets;
    if (sets == EfuseSets::Auto) {
        for (const EfuseRegisterSet* set : m_model->efuse_sets)
            if (set) m_efuse.push_back(std::make_unique<EfuseController>(efuse, *set));
    }
    if (sets == EfuseSets::A || sets == EfuseSets::Both) m_efuse.push_back(std::make_unique<EfuseController>(efuse, kEfuseSetA));
    if (sets == EfuseSets::B || sets == EfuseSets::Both) m_efuse.push_back(std::make_unique<EfuseController>(efuse, kEfuseSetB));
    m_otp = std::make_unique<OtpRegisters>(*m_model, config, [this](uint32_t a) { return peek_as_read(a); });
    // A positive fault time replaces the configured busy time, converted from ms to us: 5 becomes
    // 5000.
    if (config.faults.efuse_busy_fault_ms > 0) m_efuse_busy_us = int64_t(config.faults.efuse_busy_fault_ms) * 1000;
    // Comes last because power_on resets the eFuse controllers and the OTP block, so both have to
    // exist already.
    power_on();
}

// Later steps win: chip reset values, then model words (the 5820 sets 0x44010040 to 8), then
// overrides, which are aligned with word_of.
void ChipRegisters::power_on() {
    m_memory.clear();
    for (const ResetValue& r : kResetValues) m_memory[r.address] = r.value;
    for (size_t i = 0; i < m_model->reset_word_count; ++i)
        m_memory[m_model->reset_words[i].address] = m_model->reset_words[i].value;
    for (const auto& [address, value] : m_config->register_overrides) m_memory[word_of(address)] = value;
    m_status_busy_left = 0;
    for (auto& c : m_efuse) c->reset();
    m_otp->power_on();
    ++m_changes;
}

EfuseController* ChipRegisters::efuse_for_control(uint32_t address) const {
    for (const auto& c : m_efuse)
        if (c->set().control_reg == address) return c.get();
    return nullptr;
}

EfuseController* ChipRegisters::efuse_for_data(uint32_t address) const {
    for (const auto& c : m_efuse)
        if (c->set().data_reg == address) return c.get();
    return nullptr;
}

// A word that was never written reads 0.
uint32_t ChipRegisters::peek(uint32_t address) const {
    auto it = m_memory.find(word_of(address));
    return it == m_memory.end() ? 0 : it->second;
}

// Unlike read, this skips the chip-id, OTP and status handling and changes no countdown; the eFuse
// control word is read with the largest possible time.
uint32_t ChipRegisters::peek_as_read(uint32_t address) const {
    address = word_of(address);
    if (EfuseController* c = efuse_for_control(address)) return c->read_control(std::numeric_limits<int64_t>::max());
    return peek(address);
}

uint32_t ChipRegisters::read(uint32_t address, int64_t now) {
    address = word_of(address);
    // The chip-id word always returns the configured id; write ignores it and returns 0.
    if (address == word_of(m_config->chip_id_address)) return m_config->chip_id;
    if (EfuseController* c = efuse_for_control(address)) return c->read_control(now);
    if (EfuseController* c = efuse_for_data(address)) return c->read_data(now);
    uint32_t value = 0;
    if (m_otp->read(address, value)) return value;
    if (address == kRegSysStatus) {
        uint32_t v = peek(address);
        // After a write to kRegSysCtrl, the next status_busy_reads reads add the busy bits: with
        // 3, the first three reads show busy and the fourth does not.
        if (m_status_busy_left > 0) {
            --m_status_busy_left;
            return v | m_config->status_busy_bits;
        }
        return v;
    }
    return peek(address);
}

// Returns a new baud rate only when the UART divider becomes 9, otherwise 0.
int ChipRegisters::write(uint32_t address, uint32_t value, int64_t now) {
    address = word_of(address);
    if (address == word_of(m_config->chip_id_address)) return 0;  // read-only
    ++m_changes;
    m_note.clear();
    int new_baud = 0;
    if (EfuseController* c = efuse_for_control(address)) {
        const EfuseRegisterSet& set = c->set();
        // When the power bit lives in the control register itself, the value being written
        // decides; otherwise the stored power register decides.
        bool powered = set.power_reg == set.control_reg ? (value & set.power_mask) != 0
                                                         : (peek(set.power_reg) & set.power_mask) != 0;
        note_efuse(*c, value, c->write_control(value, powered, now, m_efuse_busy_us));
    } else if (efuse_for_data(address)) {
        m_note = "eFuse data register is read-only";
    } else if (!m_otp->write(address, value, m_note)) {
        m_memory[address] = value;
        if (address == kRegSysCtrl) m_status_busy_left = m_config->status_busy_reads;
        // The divider is bits 8-20: 0x900 gives 9, while the reset value 0xE100 gives 225 and
        // changes nothing.
        if (address == kRegUartCfg && ((value >> 8) & 0x1FFF) == 9) new_baud = kDividerNineBaud;
    }
    // Runs on every write path, so the OTP block sees every change, including changes to power
    // registers held in the plain map.
    m_otp->after_write();
    return new_baud;
}

void ChipRegisters::note_efuse(const EfuseController& c, uint32_t value, EfuseWrite what) {
    char buf[120];
    // Decodes the command word: 0x00051E02 gives byte 30 and bits 0x05. Staged and Read results
    // leave the note cleared by write.
    unsigned address = (value >> 8) & 0x3F;
    uint8_t bits = uint8_t(value >> 16);
    switch (what) {
    case EfuseWrite::Staged:
    case EfuseWrite::Read: return;
    case EfuseWrite::Burnt:
        snprintf(buf, sizeof buf, "eFuse %s byte %u |= 0x%02X -> 0x%02X", c.set().name, address, bits,
                 address < c.array_size() ? c.array_byte(address) : 0);
        break;
    case EfuseWrite::Unpowered:
        snprintf(buf, sizeof buf, "eFuse %s burn of byte %u with 0x%02X refused: not powered", c.set().name, address,
                 bits);
        break;
    case EfuseWrite::Busy: snprintf(buf, sizeof buf, "eFuse %s busy: word not taken", c.set().name); break;
    }
    m_note = buf;
}

// Bytes the OTP block owns are grouped per word and sent through write() so the one-time rules
// apply; any other byte is patched straight into the map, without the eFuse, status or baud
// handling. The byte at offset 2 of its word lands in bits 16-23.
void ChipRegisters::write_bytes(uint32_t address, const uint8_t* data, size_t length) {
    std::string notes;
    for (size_t i = 0; i < length; ++i) {
        uint32_t a = address + uint32_t(i);
        if (m_otp->owns(a)) {
            // Bytes into the OTP block go in as one word write per word, the
            // bytes outside the range zero: ORing zero into a one-time word
            // changes nothing.
            uint32_t word = 0;
            for (; i < length && word_of(address + uint32_t(i)) == word_of(a); ++i)
                word |= uint32_t(data[i]) << (((address + uint32_t(i)) & 3u) * 8);
            // The inner loop has already moved past the word, so this undoes the outer loop's
            // increment.
            --i;
            write(word_of(a), word, 0);
            std::string note = take_note();
            if (!note.empty()) notes += (notes.empty() ? "" : "; ") + note;
            continue;
        }
        uint32_t shift = (a & 3u) * 8;
        uint32_t& word = m_memory[word_of(a)];
        word = (word & ~(0xFFu << shift)) | (uint32_t(data[i]) << shift);
    }
    // Counts the plain bytes as one change, added to the increments each OTP word write makes.
    if (length) ++m_changes;
    m_otp->after_write();
    // Joins the notes of the OTP words with "; ", replacing whatever note the last write left.
    m_note = std::move(notes);
}

}  // namespace sim
