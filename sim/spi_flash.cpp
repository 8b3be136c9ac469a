/*
 * Simulates a NOR flash part: a byte array that starts erased, up to three status registers, the
 * write-enable latch, sparse security pages and a busy deadline. Raw SPI frames arrive through
 * transfer, and the boot ROM's commands arrive through the rom_* calls. Both paths share
 * is_protected, erase_range and busy_for, so protection, busy time and the change counter behave
 * the same on each. transfer checks the latch and the busy deadline before it acts; rom_program,
 * rom_erase and rom_erase_all do not. On a TH25Q part every frame goes to the Th25qConfig first,
 * and only frames it does not consume reach the normal decoder.
 */
#include "spi_flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kPage = 256;
// While stuck protect is on, these bits are ORed into register 1 on every write, so no status
// write can lower the block-protect level.
constexpr uint8_t kStuckBits = 0x1C;  // BP0..BP2
constexpr uint32_t kHighTempByte = 0x000507;  // TH25Q high-temperature setting in the security area

// Reads the three address bytes after an opcode as big-endian: 12 34 56 gives 0x123456.
uint32_t addr24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// The intervals are half-open: [0x1000,0x2000) and [0x2000,0x3000) do not overlap, but
// [0x1FFF,0x2000) and [0x1000,0x2000) do.
bool overlaps(uint32_t a_lo, uint32_t a_hi, uint32_t b_lo, uint32_t b_hi) { return a_lo < b_hi && b_lo < a_hi; }

}  // namespace

// Only a manufacturer id listed in the TH25Q layouts gets a configuration area.
SpiFlash::SpiFlash(const SimFlashModel& model) : m_model(&model), m_data(model.size_bytes, 0xFF) {
    if (const Th25qLayout* layout = find_th25q_layout(model.mid)) m_th25q = std::make_unique<Th25qConfig>(*layout);
}

// Discoverable parameters: signature, revision 1.6, two headers (the basic
// table, then the manufacturer's own one, whose id is the manufacturer byte).
uint8_t SpiFlash::sfdp_byte(uint32_t address) const {
    static const uint8_t kHead[0x18] = {0x53, 0x46, 0x44, 0x50, 0x06, 0x01, 0x01, 0xFF, 0x00, 0x06, 0x01, 0x10,
                                        0x30, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x03, 0x90, 0x00, 0x00, 0xFF};
    // Offset 0x10 comes from the low byte of the model id, not from the table, and offsets past
    // the table read 0xFF.
    if (address == 0x10) return uint8_t(m_model->mid);
    return address < sizeof kHead ? kHead[address] : 0xFF;
}

void SpiFlash::set_status_register(int index, uint8_t value) {
    // Writes to a register the model does not have are dropped.
    if (index < 0 || index >= m_model->status_regs) return;
    // combined_status derives the busy and write-enable bits from m_ready_at and m_wel, so their
    // stored copies are masked off.
    if (index == 0) value &= 0xFC;
    if (index == 0 && m_stuck_protect) value |= kStuckBits;
    // Only a real change counts, so writing the same value again does not show up in change_count.
    if (m_sr[index] != value) ++m_changes;
    m_sr[index] = value;
}

void SpiFlash::set_stuck_protect(bool on) {
    m_stuck_protect = on;
    // Reapplying register 1 makes the stuck bits visible at once. Turning the fault off leaves
    // them set until a later write clears them.
    if (on) set_status_register(0, m_sr[0]);
}

uint32_t SpiFlash::combined_status(int64_t now) const {
    // Example: with 0x1C stored, the latch set and the part busy, register 1 reads 0x1F.
    uint32_t sr1 = m_sr[0] | (m_wel ? 0x02 : 0) | (busy(now) ? 0x01 : 0);
    return sr1 | (uint32_t(m_sr[1]) << 8) | (uint32_t(m_sr[2]) << 16);
}

uint8_t SpiFlash::security_byte(uint32_t address) const {
    auto it = m_security.find(address >> 8);
    return it == m_security.end() ? 0xFF : it->second[address & 0xFF];
}

// Generic block-protect layout: BP0..BP2 (bits 2-4) choose the protected
// share (none, 1/32 up to 1/2 of the part, or all of it); where the part has
// them, bit 5 moves the share from the top to the bottom, bit 6 makes it 4 KiB
// sectors instead, and bit 14 (CMP) protects everything but that share.
bool SpiFlash::protected_interval(uint32_t& lo, uint32_t& hi, bool& inverted) const {
    // Only bits 2 and up matter here, so time 0 is good enough; the model's protect_mask limits
    // which bits take part.
    uint32_t s = combined_status(0) & m_model->protect_mask;
    uint32_t cap = capacity();
    uint32_t level = (s >> 2) & 7;
    bool bottom = (s & 0x20) != 0;
    bool sectors = (s & 0x40) != 0;
    inverted = (s & 0x4000) != 0;
    uint32_t size;
    if (level == 0) {
        size = 0;
    } else if (level >= 6) {
        size = cap;
    } else if (sectors) {
        // Sector mode: level 1 protects 4 KiB, level 2 8 KiB, level 3 16 KiB, and levels 4 and 5
        // both stop at 32 KiB.
        size = std::min<uint32_t>(0x1000u << (level - 1), 0x8000u);
    } else {
        // Example: a 2 MiB part at level 3 gives 0x200000 >> 3 = 0x40000, so the top share is
        // [0x1C0000, 0x200000).
        size = cap >> (6 - level);
    }
    lo = bottom ? 0 : cap - size;
    hi = bottom ? size : cap;
    // With CMP set and a size of zero, lo equals hi, so is_protected treats every byte as
    // protected.
    return size != 0 || inverted;
}

bool SpiFlash::is_protected(uint32_t address, uint32_t length) const {
    if (length == 0) return false;
    uint32_t lo, hi;
    bool inverted;
    if (!protected_interval(lo, hi, inverted)) return false;
    uint64_t end64 = uint64_t(address) + length;
    // The range is clamped to the capacity, so only its part inside the flash is judged.
    uint32_t end = end64 > capacity() ? capacity() : uint32_t(end64);
    if (!inverted) return overlaps(address, end, lo, hi);
    // Everything outside [lo, hi) is protected.
    return address < lo || end > hi;
}

void SpiFlash::busy_for(int64_t now, int64_t duration_us) {
    // With timing off, m_ready_at never moves.
    if (!m_timing_on) return;
    // Operations queue one after another: if the part is ready at 1000, a 600 µs job started at
    // 400 ends at 1600.
    m_ready_at = std::max(m_ready_at, now) + duration_us;
}

void SpiFlash::erase_range(uint32_t address, uint32_t length) {
    std::memset(&m_data[address], 0xFF, length);
    ++m_changes;
}

// A page program latches at most one page; the address wraps inside the page.
void SpiFlash::page_program(uint32_t address, const uint8_t* data, size_t length) {
    uint32_t base = address & ~(kPage - 1);
    uint8_t page[kPage];
    std::memcpy(page, &m_data[base], kPage);
    uint8_t latch[kPage];
    std::memset(latch, 0xFF, kPage);
    // The latch starts at 0xFF and the AND below only clears bits, so bytes the program does not
    // latch keep their value. With more than a page of data, later bytes overwrite earlier ones in
    // the latch.
    for (size_t i = 0; i < length; ++i) latch[(address + i) & (kPage - 1)] = data[i];
    for (uint32_t i = 0; i < kPage; ++i) page[i] &= latch[i];
    std::memcpy(&m_data[base], page, kPage);
    // The hook sees the bytes of the page that the program touched.
    uint32_t first = address & (kPage - 1);
    size_t touched = std::min<size_t>(length, kPage);
    if (m_program_hook) {
        // Example: 32 bytes at 0x1F0 wrap from offset 0xF0 past 0xFF, so the hook gets the whole
        // page rather than two pieces.
        if (first + touched <= kPage) {
            m_program_hook(&m_data[base + first], touched);
        } else {
            m_program_hook(&m_data[base], kPage);
        }
    }
    ++m_changes;
}

FlashStatus SpiFlash::rom_read(uint32_t address, uint8_t* out, size_t length) const {
    uint64_t end = uint64_t(address) + length;
    if (end > capacity()) {
        // Bytes inside the flash are still copied and the rest read 0xFF, even though the status
        // reports the overrun.
        for (size_t i = 0; i < length; ++i) out[i] = uint64_t(address) + i < capacity() ? m_data[address + i] : 0xFF;
        return FLASH_OUT_OF_RANGE;
    }
    if (length) std::memcpy(out, &m_data[address], length);
    return FLASH_OK;
}

FlashStatus SpiFlash::rom_program(uint32_t address, const uint8_t* data, size_t length, int64_t now) {
    // The range check and the empty check both come before the latch is cleared, so these cases
    // leave write enable as it was.
    if (uint64_t(address) + length > capacity()) return FLASH_OUT_OF_RANGE;
    if (length == 0) return FLASH_OK;
    m_wel = false;
    // The ROM programs page by page; the part skips a protected page.
    bool refused = false;
    size_t done = 0;
    int pages = 0;
    uint32_t first_programmed = 0;
    size_t programmed = 0;  // bytes of the first run of programmed pages
    // Example: 0x220 bytes at 0xF0 split into 0x10, 0x100, 0x100 and 0x10 bytes, which is four
    // pages charged at 4 × page_program_us.
    while (done < length) {
        uint32_t a = address + uint32_t(done);
        size_t n = std::min<size_t>(kPage - (a & (kPage - 1)), length - done);
        // A protected page is skipped, not the whole request: the later pages still program, and
        // the result is FLASH_PROTECTED.
        if (is_protected(a, uint32_t(n))) {
            refused = true;
        } else {
            for (size_t i = 0; i < n; ++i) m_data[a + i] &= data[done + i];
            if (programmed == 0) first_programmed = a;
            // Once a page has been skipped the run stops growing, so the hook reports only the
            // first contiguous stretch that was stored.
            if (first_programmed + programmed == a) programmed += n;
        }
        ++pages;
        done += n;
    }
    if (programmed) {
        // One program operation as far as faults are concerned.
        if (m_program_hook) m_program_hook(&m_data[first_programmed], programmed);
        ++m_changes;
    }
    // Refused pages count toward the busy time as well.
    busy_for(now, pages * m_timing.page_program_us);
    return refused ? FLASH_PROTECTED : FLASH_OK;
}

FlashStatus SpiFlash::rom_erase(uint8_t spi_opcode, uint32_t address, int64_t now) {
    uint32_t size;
    int64_t duration;
    switch (spi_opcode) {
    case 0x20: size = 0x1000; duration = m_timing.erase_4k_us; break;
    case 0x52: size = 0x8000; duration = m_timing.erase_32k_us; break;
    case 0xD8: size = 0x10000; duration = m_timing.erase_64k_us; break;
    default: return FLASH_BAD_ARGUMENT;
    }
    // Unknown opcodes and out-of-range addresses return before the latch is cleared.
    if (address >= capacity()) return FLASH_OUT_OF_RANGE;
    // The address is aligned down: opcode 52 at 0x12345 erases 0x10000 to 0x17FFF.
    uint32_t base = address & ~(size - 1);
    m_wel = false;
    if (is_protected(base, size)) return FLASH_PROTECTED;
    erase_range(base, size);
    busy_for(now, duration);
    return FLASH_OK;
}

FlashStatus SpiFlash::rom_erase_all(int64_t now) {
    m_wel = false;
    // A single protected byte refuses the whole chip erase.
    if (is_protected(0, capacity())) return FLASH_PROTECTED;
    erase_range(0, capacity());
    busy_for(now, m_timing.erase_chip_us_per_mib * int64_t(capacity()) / (1024 * 1024));
    return FLASH_OK;
}

int SpiFlash::status_index_for_read(uint8_t opcode) const {
    // The model's read opcodes are indexed by register, so the position of the match is the
    // register number.
    for (int i = 0; i < m_model->status_regs; ++i)
        if (m_model->read_ops[i] == opcode) return i;
    return -1;
}

uint8_t SpiFlash::rom_read_status(uint8_t spi_opcode, int64_t now) const {
    int i = status_index_for_read(spi_opcode);
    if (i < 0) return 0xFF;
    return uint8_t(combined_status(now) >> (8 * i));
}

FlashStatus SpiFlash::rom_write_status(uint8_t spi_opcode, const uint8_t* values, size_t count, int64_t now) {
    std::vector<uint8_t> tx(1 + count);
    tx[0] = spi_opcode;
    std::memcpy(tx.data() + 1, values, count);
    // The result comes from the latch and busy state before the frame. transfer then applies the
    // raw status-write rules, stuck bits included.
    bool was_enabled = m_wel && !busy(now);
    transfer(tx.data(), tx.size(), now);
    return was_enabled ? FLASH_OK : FLASH_NOT_WRITE_ENABLED;
}

std::vector<uint8_t> SpiFlash::transfer(const uint8_t* tx, size_t length, int64_t now) {
    // The reply starts as a copy of the request, so any byte the part does not drive echoes back.
    std::vector<uint8_t> rx(tx, tx + length);
    if (length == 0) return rx;
    const uint8_t op = tx[0];
    const uint32_t cap = capacity();

    // Every command counts in a TH25Q's entry and exit sequences, status reads included.
    if (m_th25q && m_th25q->transfer(tx, length, rx, m_wel)) return rx;

    // While a program or erase runs the part answers status reads only.
    int sr_index = status_index_for_read(op);
    if (sr_index >= 0) {
        uint8_t v = uint8_t(combined_status(now) >> (8 * sr_index));
        // Every byte after the opcode repeats the same register.
        for (size_t i = 1; i < length; ++i) rx[i] = v;
        return rx;
    }
    // A busy part ignores every other command, write enable included.
    if (busy(now)) return rx;

    switch (op) {
    case 0x06:
        m_wel = true;
        break;
    case 0x04:
        m_wel = false;
        break;
    case 0x9F: {
        const uint8_t id[3] = {uint8_t(m_model->mid), uint8_t(m_model->mid >> 8), uint8_t(m_model->mid >> 16)};
        // The id goes out low byte first: a mid of 0x123456 answers 56 34 12, and any further
        // bytes read 0xFF.
        for (size_t i = 1; i < length; ++i) rx[i] = i <= 3 ? id[i - 1] : 0xFF;
        break;
    }
    case 0x03:
    case 0x0B: {
        // Opcode 0B has one dummy byte before the data, so its data starts at index 5 instead of
        // 4.
        size_t data_at = op == 0x03 ? 4 : 5;
        if (length <= data_at) break;
        uint32_t a = addr24(tx + 1);
        // The read address wraps at the capacity.
        for (size_t i = data_at; i < length; ++i) rx[i] = m_data[(a + (i - data_at)) % cap];
        break;
    }
    case 0x01:
    case 0x31:
    case 0x11: {
        if (length < 2) break;  // the part acts when chip select rises after a value byte
        // Without the latch the value is ignored and no busy time is charged.
        if (!m_wel) break;
        m_wel = false;
        if (op == 0x01) {
            set_status_register(0, tx[1]);
            if (length >= 3 && m_model->status_regs >= 2) set_status_register(1, tx[2]);
        } else if (op == 0x31) {
            if (m_model->status_regs >= 2) set_status_register(1, tx[1]);
        } else {
            if (m_model->status_regs >= 3) set_status_register(2, tx[1]);
        }
        busy_for(now, m_timing.status_write_us);
        break;
    }
    case 0x02: {
        // The frame needs at least one data byte. The latch is used up even if protection then
        // refuses the program.
        if (length < 5 || !m_wel) break;
        m_wel = false;
        uint32_t a = addr24(tx + 1) % cap;
        size_t n = length - 4;
        // Only the last page's worth of data stays in the latch.
        const uint8_t* d = tx + 4;
        if (n > kPage) {
            d += n - kPage;
            // Example: 300 bytes at 0x1000 keep their last 256, with d moved on by 44, and the
            // start becomes 0x102C, where those bytes would land in order.
            a = (a & ~(kPage - 1)) | ((a + uint32_t(n - kPage)) & (kPage - 1));
            n = kPage;
        }
        // Protection is checked for the whole page the latch targets.
        if (is_protected(a & ~(kPage - 1), kPage)) break;
        page_program(a, d, n);
        busy_for(now, m_timing.page_program_us);
        break;
    }
    case 0x20:
    case 0x52:
    case 0xD8: {
        if (length < 4 || !m_wel) break;
        m_wel = false;
        uint32_t size = op == 0x20 ? 0x1000 : op == 0x52 ? 0x8000 : 0x10000;
        // The address wraps at the capacity before it is aligned down to the erase size.
        uint32_t base = (addr24(tx + 1) % cap) & ~(size - 1);
        if (is_protected(base, size)) break;
        erase_range(base, size);
        busy_for(now, op == 0x20 ? m_timing.erase_4k_us : op == 0x52 ? m_timing.erase_32k_us : m_timing.erase_64k_us);
        break;
    }
    case 0x60:
    case 0xC7: {
        if (!m_wel) break;
        m_wel = false;
        // The command byte alone is enough for a chip erase.
        if (is_protected(0, cap)) break;
        erase_range(0, cap);
        busy_for(now, m_timing.erase_chip_us_per_mib * int64_t(cap) / (1024 * 1024));
        break;
    }
    case 0x44: {
        if (length < 4 || !m_wel) break;
        m_wel = false;
        uint32_t page = addr24(tx + 1) >> 8;
        // Erasing a page removes it from the map, since an absent page reads 0xFF. A page that was
        // already blank adds no change.
        if (m_security.erase(page)) ++m_changes;
        busy_for(now, m_timing.erase_4k_us);
        break;
    }
    case 0x42: {
        // Security pages have no block protection, and their addresses wrap inside the page just
        // as main-array programs do.
        if (length < 5 || !m_wel) break;
        m_wel = false;
        uint32_t a = addr24(tx + 1);
        auto it = m_security.find(a >> 8);
        SecurityPage page;
        if (it == m_security.end()) {
            page.fill(0xFF);
        } else {
            page = it->second;
        }
        uint8_t latch[kPage];
        std::memset(latch, 0xFF, kPage);
        for (size_t i = 4; i < length; ++i) latch[(a + (i - 4)) & (kPage - 1)] = tx[i];
        // Forcing latch bits 4-6 high means the AND below cannot clear them, so those bits keep
        // what they held before.
        if (m_high_temp_stuck && (a >> 8) == kHighTempByte >> 8) latch[kHighTempByte & 0xFF] |= 0x70;
        bool blank = true;
        for (uint32_t i = 0; i < kPage; ++i) {
            page[i] &= latch[i];
            if (page[i] != 0xFF) blank = false;
        }
        // Only pages that are not blank are stored, which keeps the map consistent with absent
        // pages reading 0xFF.
        if (!blank) m_security[a >> 8] = page;
        ++m_changes;
        busy_for(now, m_timing.page_program_us);
        break;
    }
    case 0x48: {
        // Bytes 0-4 are the opcode, the address and the dummy byte, so returning data needs at
        // least six bytes.
        if (length <= 5) break;
        uint32_t a = addr24(tx + 1);
        for (size_t i = 5; i < length; ++i) {
            // The read wraps inside its page: 4 bytes from 0x1FE read 0x1FE, 0x1FF, 0x100 and
            // 0x101.
            uint32_t at = (a & ~(kPage - 1)) | ((a + uint32_t(i - 5)) & (kPage - 1));
            rx[i] = security_byte(at);
        }
        break;
    }
    case 0x5A: {
        if (length <= 5) break;
        uint32_t a = addr24(tx + 1);
        // Unlike 48, the SFDP address runs on without wrapping.
        for (size_t i = 5; i < length; ++i) rx[i] = sfdp_byte(uint32_t(a + (i - 5)));
        break;
    }
    case 0x66:
    case 0x99:
        // These two opcodes only drop the latch; registers and contents stay as they are.
        m_wel = false;
        break;
    default:
        break;
    }
    return rx;
}

}  // namespace sim
