// The vendor side of the TH25Q flash parts (JEDEC ids 0x1560EB, 0x1360CD,
// 0x1460CD): a test mode, configuration commands and the configuration area
// that holds the part's internal trim data.
//
// Test mode: the single-byte commands 33, CC, AA in three consecutive chip
// selects enter it; 55 then 88 leave it. Any other command in between breaks
// an entry or exit sequence. The flash has no reset line: a reset of the chip
// leaves it in the test mode (a host that reconnects in the middle of a
// repair carries on where it was); only 55 88, or power, end it.
//
// In test mode, FA 01 20 0D 03 selects the configuration area: from then on
// until the test mode ends, the security-register commands reach it instead
// of the security registers. Erase (44) clears the 1 KiB block around the
// address; program (42) clears bits inside one 256-byte page (the address
// wraps inside the page); read (48, one dummy byte) runs on across pages.
// Erase and program need the write-enable latch and clear it. Other FA
// commands (FA 03 / FA 04 register access) are taken and change nothing.
//
// Where the area's pages lie and how a part looks before and after the
// repair of its configuration comes from one table per part (Th25qLayout).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// What the configuration area holds when no saved state says otherwise.
enum class Th25qCondition {
    NeedsRepair,  // trim byte with its low 7 bits 0x3C, flags blank (as shipped)
    Repaired,     // the repair has run: new values, backups erased, flags 55 55 55
    Unaffected,   // a part that never needed the repair: trim byte 0xFC, flags blank
};

const char* th25q_condition_name(Th25qCondition condition);
[[nodiscard]] bool parse_th25q_condition(const std::string& text, Th25qCondition& out);

struct Th25qLayout {
    uint32_t mid;
    uint32_t config_pages[2];  // 0 = none
    uint32_t mirror_pages[2];
    uint32_t backup_pages[4];  // 0xFFFFFFFF = none; page 0x000 is a real backup page
    uint32_t flag_bytes[6];    // first copy, then second copy
    uint32_t trim_byte;        // address in the area
    uint8_t new_byte9;         // byte 9 of the page holding the trim byte after the repair
};

// The layout of a TH25Q part, or null for any other flash.
const Th25qLayout* find_th25q_layout(uint32_t mid);

class Th25qConfig {
public:
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint32_t kBlockSize = 1024;
    using Page = std::array<uint8_t, kPageSize>;

    explicit Th25qConfig(const Th25qLayout& layout);

    const Th25qLayout& layout() const { return *m_layout; }
    // Fills the area as a part in this condition holds it.
    void set_condition(Th25qCondition condition);

    // One chip-select cycle. True when the vendor side took it (rx filled);
    // false leaves the command to the ordinary flash. `wel` is the part's
    // write-enable latch.
    [[nodiscard]] bool transfer(const uint8_t* tx, size_t length, std::vector<uint8_t>& rx, bool& wel);

    bool test_mode() const { return m_test_mode; }
    bool area_selected() const { return m_selected; }

    // A byte of the area as stored (0xFF where nothing is programmed).
    uint8_t byte(uint32_t address) const;
    std::vector<uint8_t> bytes(uint32_t address, size_t length) const;
    void set_bytes(uint32_t address, const std::vector<uint8_t>& data);
    // Non-blank pages, keyed by page index (address >> 8).
    const std::map<uint32_t, Page>& pages() const { return m_pages; }

    // Fault: these reads of the area (counted from 1, each 48 command in the
    // area one read) come back with one byte changed; the stored data stays.
    void set_read_faults(const std::vector<uint32_t>& reads, uint64_t seed);
    uint32_t reads() const { return m_reads; }

    // State file: every non-blank page as a 4-byte little-endian page index
    // and its 256 bytes. An empty file is a blank area.
    std::vector<uint8_t> serialize() const;
    [[nodiscard]] bool deserialize(const std::vector<uint8_t>& data, std::string& error);

    uint64_t change_count() const { return m_changes; }

private:
    void erase_block(uint32_t address);
    void program(uint32_t address, const uint8_t* data, size_t length);
    void read(uint32_t address, uint8_t* out, size_t length);
    void store(uint32_t page, const Page& bytes);

    const Th25qLayout* m_layout;
    std::map<uint32_t, Page> m_pages;
    bool m_test_mode = false;
    bool m_selected = false;
    int m_enter_step = 0;  // 33 seen = 1, CC seen = 2
    bool m_exit_armed = false;
    std::vector<uint32_t> m_read_faults;
    uint64_t m_rng = 0;
    uint32_t m_reads = 0;
    uint64_t m_changes = 0;
};

}  // namespace sim
