/*
 * Simulates a TH25Q part's configuration area: a sparse map of 256-byte pages in which a missing
 * page reads 0xFF, reachable over SPI only after an entry sequence and a select frame. SpiFlash
 * hands every frame to transfer first, and frames consumed here never reach its own decoder. Erase
 * and program here use and clear the flash's own write-enable latch. set_condition fills the pages
 * from the part's layout, read can corrupt chosen reads, and serialize and deserialize carry the
 * map to and from state files.
 */
#include "th25q_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Marks a page slot that a part's layout lacks; set_condition skips such slots.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Addresses in the area of the three parts. The 16 Mbit part keeps two
// configuration pages (0x400, 0x500) with their mirrors in one 1 KiB block
// and four backup pages in the block below; the 4 and 8 Mbit parts keep one
// page at 0x6000 and its mirror in the same block, backups at 0x3000. The
// progress flags sit in blocks that the repair never erases.
const Th25qLayout kLayouts[] = {
    {0x1560EB, {0x400, 0x500}, {0x600, 0x700}, {0x000, 0x100, 0x200, 0x300},
     {0x9ED, 0x9EE, 0x9EF, 0xBED, 0xBEE, 0xBEF}, 0x50D, 0x79},
    {0x1360CD, {0x6000, kNone}, {0x6100, kNone}, {0x3000, 0x3100, kNone, kNone},
     {0xED, 0xEE, 0xEF, 0x1ED, 0x1EE, 0x1EF}, 0x600D, 0x71},
    {0x1460CD, {0x6000, kNone}, {0x6200, kNone}, {0x3000, 0x3200, kNone, kNone},
     {0x1ED, 0x1EE, 0x1EF, 0x3ED, 0x3EE, 0x3FF}, 0x600D, 0x71},
};

// Reads the three address bytes after an opcode as big-endian.
uint32_t addr24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// Trim data as shipped: no two pages alike, nothing blank, and the bytes the
// repair checks as a part that passes its checks has them.
Th25qConfig::Page shipped_page(uint32_t address, const Th25qLayout& layout) {
    Th25qConfig::Page page;
    // Example: on page 0x400, byte 0 is (4*71 + 0x5A) = 0x176, which XOR 0x33 gives 0x145, stored
    // as 0x45.
    for (uint32_t i = 0; i < page.size(); ++i) page[i] = uint8_t((i * 29u + (address >> 8) * 71u + 0x5A) ^ 0x33);
    // This matches the page holding trim_byte: a trim byte at 0x1234 would put it on page 0x1200.
    if (address == (layout.trim_byte & ~0xFFu)) {
        page[9] = 0x3B;
        page[13] = 0xBC;  // low 7 bits 0x3C: needs the repair
        page[0x40] = 0x00;
        page[0x41] = 0xFF;
    }
    // Only layouts that have a second configuration page get these bytes, and only in their first
    // page.
    if (layout.config_pages[1] != kNone && address == layout.config_pages[0]) {
        page[0x00] = 0x13;
        page[0x23] = 0x14;
    }
    return page;
}

}  // namespace

const char* th25q_condition_name(Th25qCondition condition) {
    switch (condition) {
    case Th25qCondition::NeedsRepair: return "needs-repair";
    case Th25qCondition::Repaired: return "repaired";
    case Th25qCondition::Unaffected: return "unaffected";
    }
    // Reached only for a value outside the enum.
    return "?";
}

bool parse_th25q_condition(const std::string& text, Th25qCondition& out) {
    // A name must match exactly as th25q_condition_name spells it.
    for (Th25qCondition c : {Th25qCondition::NeedsRepair, Th25qCondition::Repaired, Th25qCondition::Unaffected}) {
        if (text == th25q_condition_name(c)) {
            out = c;
            return true;
        }
    }
    return false;
}

const Th25qLayout* find_th25q_layout(uint32_t mid) {
    for (const Th25qLayout& l : kLayouts)
        if (l.mid == mid) return &l;
    // A null result means the part has no configuration area, so SpiFlash does no test-mode
    // decoding.
    return nullptr;
}

Th25qConfig::Th25qConfig(const Th25qLayout& layout) : m_layout(&layout) { set_condition(Th25qCondition::NeedsRepair); }

void Th25qConfig::store(uint32_t page, const Page& bytes) {
    // Blank pages are dropped, so the map and serialize's output hold only pages that differ from
    // erased.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; })) {
        m_pages.erase(page);
    } else {
        m_pages[page] = bytes;
    }
    ++m_changes;
}

void Th25qConfig::set_condition(Th25qCondition condition) {
    // Everything written before, flag bytes included, is discarded.
    m_pages.clear();
    const Th25qLayout& l = *m_layout;
    for (int k = 0; k < 2; ++k) {
        if (l.config_pages[k] == kNone) continue;
        Page page = shipped_page(l.config_pages[k], l);
        const bool trim_page = l.config_pages[k] == (l.trim_byte & ~0xFFu);
        if (trim_page && condition == Th25qCondition::Repaired) {
            // Repaired sets byte 9 to the layout's value and byte 13 to 0xFC. Unaffected changes
            // byte 13 only, so byte 9 keeps its shipped 0x3B.
            page[9] = l.new_byte9;
            page[13] = 0xFC;
        }
        if (trim_page && condition == Th25qCondition::Unaffected) page[13] = 0xFC;
        store(l.config_pages[k] >> 8, page);
        // The mirror gets the same bytes as its configuration page.
        store(l.mirror_pages[k] >> 8, page);
    }
    if (condition == Th25qCondition::Repaired)
        for (uint32_t a : l.flag_bytes) set_bytes(a, {0x55});
    ++m_changes;
}

uint8_t Th25qConfig::byte(uint32_t address) const {
    auto it = m_pages.find(address >> 8);
    return it == m_pages.end() ? 0xFF : it->second[address & 0xFF];
}

std::vector<uint8_t> Th25qConfig::bytes(uint32_t address, size_t length) const {
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i) out[i] = byte(uint32_t(address + i));
    return out;
}

void Th25qConfig::set_bytes(uint32_t address, const std::vector<uint8_t>& data) {
    // These writes ignore NOR rules, so bits can be set as well as cleared; each byte is stored on
    // its own.
    for (size_t i = 0; i < data.size(); ++i) {
        uint32_t a = uint32_t(address + i);
        Page page;
        auto it = m_pages.find(a >> 8);
        if (it == m_pages.end()) {
            page.fill(0xFF);
        } else {
            page = it->second;
        }
        page[a & 0xFF] = data[i];
        store(a >> 8, page);
    }
}

void Th25qConfig::set_read_faults(const std::vector<uint32_t>& reads, uint64_t seed) {
    // Entries are compared with the running read count, which this call does not reset: with 3
    // listed and two reads already made, the next read is hit.
    m_read_faults = reads;
    m_rng = seed ^ 0x7448325155ull;
}

void Th25qConfig::erase_block(uint32_t address) {
    uint32_t first = (address & ~(kBlockSize - 1)) >> 8;
    // Every page of the aligned block is removed, so the whole block reads 0xFF.
    for (uint32_t p = first; p < first + kBlockSize / kPageSize; ++p) m_pages.erase(p);
    ++m_changes;
}

void Th25qConfig::program(uint32_t address, const uint8_t* data, size_t length) {
    Page page;
    auto it = m_pages.find(address >> 8);
    if (it == m_pages.end()) {
        page.fill(0xFF);
    } else {
        page = it->second;
    }
    // Only the last page's worth of data stays in the latch.
    size_t skip = length > kPageSize ? length - kPageSize : 0;
    // With more than a page of data only the last kPageSize bytes apply, each at the offset it
    // would reach in order, wrapping inside the page. The AND can only clear bits.
    for (size_t i = skip; i < length; ++i) page[(address + i) & (kPageSize - 1)] &= data[i];
    store(address >> 8, page);
}

void Th25qConfig::read(uint32_t address, uint8_t* out, size_t length) {
    ++m_reads;
    // Each address is masked to 24 bits, so a read past 0xFFFFFF wraps to 0.
    for (size_t i = 0; i < length; ++i) out[i] = byte(uint32_t(address + i) & 0xFFFFFF);
    // An empty read still counts toward m_reads but is never corrupted.
    if (length == 0 || std::find(m_read_faults.begin(), m_read_faults.end(), m_reads) == m_read_faults.end()) return;
    // splitmix64 step, seeded like the other faults.
    uint64_t z = (m_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The XOR value lies between 1 and 255, so the chosen byte always differs from what is stored.
    out[size_t(z % length)] ^= uint8_t(1 + (z >> 32) % 255);
}

bool Th25qConfig::transfer(const uint8_t* tx, size_t length, std::vector<uint8_t>& rx, bool& wel) {
    if (length == 0) return false;
    const uint8_t op = tx[0];

    // Entry and exit sequences: every chip select counts, whatever follows
    // the command byte (a host may clock filler bytes after it).
    const int enter_step = m_enter_step;
    const bool exit_armed = m_exit_armed;
    // Saving and clearing the step first means any frame that is not the next step breaks the
    // sequence, and a fresh 33 restarts it at step 1.
    m_enter_step = 0;
    m_exit_armed = false;
    if (op == 0x33) {
        m_enter_step = 1;
        return true;
    }
    // CC and AA are consumed only as the next step of the sequence; otherwise they go on to the
    // tests below.
    if (op == 0xCC && enter_step == 1) {
        m_enter_step = 2;
        return true;
    }
    if (op == 0xAA && enter_step == 2) {
        m_test_mode = true;
        return true;
    }
    // Outside test mode every other frame goes to the normal flash.
    if (!m_test_mode) return false;
    if (op == 0x55) {
        m_exit_armed = true;
        return true;
    }
    // Leaving test mode needs 55 immediately before 88, and it also drops the selection.
    if (op == 0x88 && exit_armed) {
        m_test_mode = false;
        m_selected = false;
        return true;
    }
    if (op == 0xFA) {
        static const uint8_t kSelect[5] = {0xFA, 0x01, 0x20, 0x0D, 0x03};
        // Only a frame that begins with these five bytes selects; other FA frames are consumed and
        // leave the selection as it was.
        if (length >= 5 && std::memcmp(tx, kSelect, 5) == 0) m_selected = true;
        return true;
    }
    if (!m_selected) return false;
    switch (op) {
    case 0x44:
        // The latch is the flash's own, passed by reference. A frame with a full address clears it
        // whether or not it was set; a shorter frame leaves it alone.
        if (length >= 4 && wel) erase_block(addr24(tx + 1));
        if (length >= 4) wel = false;
        return true;
    case 0x42:
        if (length >= 5 && wel) program(addr24(tx + 1), tx + 4, length - 4);
        if (length >= 5) wel = false;
        return true;
    case 0x48:
        // Data starts at index 5, after the address and one dummy byte.
        if (length > 5) read(addr24(tx + 1), rx.data() + 5, length - 5);
        return true;
    default:
        // Other opcodes, 06 among them, fall through to the normal flash even while the area is
        // selected.
        return false;
    }
}

std::vector<uint8_t> Th25qConfig::serialize() const {
    std::vector<uint8_t> out;
    for (const auto& [page, bytes] : m_pages) {
        // Each record is the page index as 4 bytes, low byte first, then the page itself; records
        // come in ascending page order.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(page >> (8 * i)));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

bool Th25qConfig::deserialize(const std::vector<uint8_t>& data, std::string& error) {
    // A bad size is refused before the map is cleared, so the current pages survive.
    if (data.size() % (4 + kPageSize) != 0) {
        error = "configuration area file truncated";
        return false;
    }
    m_pages.clear();
    for (size_t at = 0; at < data.size(); at += 4 + kPageSize) {
        uint32_t page = uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) | (uint32_t(data[at + 2]) << 16) |
                        (uint32_t(data[at + 3]) << 24);
        Page bytes;
        std::memcpy(bytes.data(), &data[at + 4], kPageSize);
        // store drops blank records, so a page saved as all 0xFF is not kept.
        store(page, bytes);
    }
    ++m_changes;
    return true;
}

}  // namespace sim
