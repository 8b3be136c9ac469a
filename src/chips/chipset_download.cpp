// The download flow every chip family shares: per image erase, 4 KiB sector
// writes with retries and recovery, CRC verification; then the MAC address
// and the device name.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chips/chipset.h"
#include "job/download.h"
#include "protocol/boot_intf.h"
#include "serial/comm_port.h"
#include "support/log.h"
#include "support/util.h"

namespace {

constexpr uint32_t kSectorBytes = 0x1000;
// Write commands of a full sector's main attempt, and CRC requests per check.
constexpr int kSectorWriteTries = 5;
constexpr int kCrcRequestTries = 5;
// A sector is given up after this many cycles of main attempt plus recovery.
constexpr int kSectorCycles = 6;
constexpr int kMacAttempts = 20;
constexpr int kDevNameAttempts = 20;
constexpr uint32_t kMacBytes = 6;
constexpr uint32_t kDevNameBytes = 32;

bool all_ff(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (data[i] != 0xFF) return false;
    return true;
}

// CRC-32 of the first `length` bytes of a slot (0xFF beyond what it holds).
uint32_t slot_crc(const ImageSlot& slot, uint32_t length) {
    if (slot.size() >= length) return crc32(slot.data(), length);
    std::vector<uint8_t> bytes(length);
    slot.read(0, bytes.data(), length);
    return crc32(bytes.data(), length);
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The secure writer's CRC command: the CRC command's short form with a third
// word, answered like the CRC command.
int secure_check_crc(CBootIntf& link, uint32_t start, uint32_t end, uint32_t third, uint32_t& crc, int timeout) {
    if (!link.port()) return BOOT_TIMEOUT;
    uint8_t frame[17] = {0x01, 0xE0, 0xFC, 0x0D, 0x10};
    put_le32(frame + 5, start);
    put_le32(frame + 9, end);
    put_le32(frame + 13, third);
    uint8_t response[11] = {};
    link.SendCommand(frame, sizeof frame, response, sizeof response, double(timeout));
    int r;
    while ((r = link.PollResponse()) == 0) {
    }
    link.port()->m_resp_buf = nullptr;
    if (r < 0) return BOOT_TIMEOUT;
    static const uint8_t head[7] = {0x04, 0x0E, 0x08, 0x01, 0xE0, 0xFC, 0x10};
    if (std::memcmp(response, head, sizeof head) != 0) return BOOT_WRONG_ANSWER;
    crc = uint32_t(response[7]) | uint32_t(response[8]) << 8 | uint32_t(response[9]) << 16 |
          uint32_t(response[10]) << 24;
    return BOOT_OK;
}

// One 4 KiB step of an image: flash address, the image bytes that belong
// there and the 4096 bytes written (the image bytes, then 0xFF).
struct Sector {
    uint32_t address;     // start + offset
    uint32_t offset;      // offset inside the image
    uint32_t image_bytes; // bytes of the image in this step (4096 except maybe the last)
    bool last;            // the image ends within this step
    uint8_t data[kSectorBytes];
};

void load_sector(const ImageSlot& slot, const ImageEntry& entry, uint32_t offset, Sector& s) {
    const uint32_t length = uint32_t(entry.length);
    s.address = entry.start + offset;
    s.offset = offset;
    s.image_bytes = std::min(kSectorBytes, length - offset);
    s.last = length - offset <= kSectorBytes;
    std::memset(s.data, 0xFF, kSectorBytes);
    slot.read(offset, s.data, s.image_bytes);
}

// Gets a lost link back; false (with its message) when it cannot.
using Relink = std::function<bool()>;

// Writes and checks one sector. The check covers the image's own bytes of
// the step: where the image ends inside a flash sector, or does not start on
// a sector boundary, the bytes beside it belong to someone else, and the
// recovery merges the image into the sector instead of erasing it whole.
//
// A sector gets the link re-established once: as soon as a whole cycle hears
// nothing from the chip (more cycles on a dead link only cost time), or else
// when its cycles run out, before it is given up.
class SectorWriter {
public:
    SectorWriter(Download* job, int verify_mode, int crc_timeout, Relink relink)
        : m_job(job),
          m_verify_mode(verify_mode),
          m_timeout(crc_timeout),
          m_secure(!job->m_sm_dl_file.empty()),
          m_relink(std::move(relink)) {}

    bool write(const Sector& s) {
        const bool whole = (s.address & (kSectorBytes - 1)) == 0 && s.image_bytes == kSectorBytes;
        // The secure writer checks whole 4 KiB steps against the CRC it is given.
        const uint32_t check_bytes = m_secure ? kSectorBytes : s.image_bytes;
        const uint32_t want = crc32(s.data, check_bytes);
        bool mismatch_logged = false;
        auto note_mismatch = [&](int level) {
            if (!mismatch_logged) job_log(level, "CheckCRC ->fail ,Address = 0x%08x", s.address);
            mismatch_logged = true;
        };

        bool relinked = false;
        for (int cycle = 0;; ++cycle) {
            if (cycle >= kSectorCycles) {
                if (relinked) {
                    job_log(LOG_INFO, "retry failed,RetryCounts = %d ,File address = 0x%08x", cycle, s.offset);
                    return false;
                }
                if (!m_relink()) return false;
                relinked = true;
                cycle = 0;
            }
            m_heard = false;
            // Main attempt.
            bool wrote = false;
            const int tries = s.last ? 1 : kSectorWriteTries;
            for (int t = 0; t < tries && !wrote; ++t)
                wrote = heard(CQN_WIFI_CHIPSET::flash_write_4k(m_job, s.data, s.address)) >= 1;
            if (wrote) {
                if (m_verify_mode == 1) return true;
                if (m_secure && !s.last && all_ff(s.data, kSectorBytes)) return true;
                if (check(s, check_bytes, want, s.last ? 1 : kCrcRequestTries)) return true;
                note_mismatch(s.last ? LOG_INFO : LOG_DETAIL);
            }
            // Recovery.
            if (recover(s, whole)) {
                if (m_verify_mode == 1) return true;
                if (check(s, check_bytes, want, 1)) return true;
                note_mismatch(LOG_INFO);
            }
            if (!m_heard && !relinked) {
                if (!m_relink()) return false;
                relinked = true;
            }
        }
    }

    // True when the flash holds the step's image bytes. A request that got
    // no answer is not repeated: after its time-out the recovery is the
    // better next step.
    bool check(const Sector& s, uint32_t bytes, uint32_t want, int tries) {
        CBootIntf link(&m_job->m_uart);
        for (int t = 0; t < tries; ++t) {
            uint32_t value = 0;
            const int r = heard(m_secure ? secure_check_crc(link, s.address, s.address + 0xFFF, s.last ? want : 0,
                                                            value, m_timeout)
                                         : link.CheckCRC(s.address, bytes, value, m_timeout));
            if (r >= 1) return value == want;
            if (r == BOOT_TIMEOUT) break;
        }
        return false;
    }

private:
    int heard(int result) {
        if (result != BOOT_TIMEOUT) m_heard = true;
        return result;
    }

    bool recover(const Sector& s, bool whole) {
        if (whole || m_secure) {
            if (heard(CQN_WIFI_CHIPSET::flash_erase_block(m_job, s.address, 0)) < 1) return false;
            return heard(CQN_WIFI_CHIPSET::flash_write_4k(m_job, s.data, s.address)) >= 1;
        }
        // -1: not even the sector could be read.
        const int32_t r = CQN_WIFI_CHIPSET::write_flash_patch(m_job, s.address, s.data, s.image_bytes);
        if (r != -1) m_heard = true;
        return r >= 1;
    }

    Download* m_job;
    int m_verify_mode;
    int m_timeout;
    bool m_secure;
    Relink m_relink;
    bool m_heard = false;
};

// Requests the chip's CRC of [start, start + length); false when no request
// is answered (a time-out is not repeated).
bool request_crc(Download* job, uint32_t start, uint32_t length, int timeout, uint32_t& value) {
    CBootIntf link(&job->m_uart);
    for (int t = 0; t < kCrcRequestTries; ++t) {
        const int r = link.CheckCRC(start, length, value, timeout);
        if (r >= 1) return true;
        if (r == BOOT_TIMEOUT) break;
    }
    return false;
}

// After a whole-image CRC mismatch: finds the sectors that differ and writes
// them again with per-sector checks.
bool repair_image(Download* job, const ImageSlot& slot, const ImageEntry& entry, int timeout, const Relink& relink) {
    SectorWriter writer(job, 0, timeout, relink);
    const uint32_t length = uint32_t(entry.length);
    Sector s;
    for (uint32_t off = 0; off < length; off += kSectorBytes) {
        if (job->m_stop) return false;
        load_sector(slot, entry, off, s);
        const uint32_t want = crc32(s.data, s.image_bytes);
        uint32_t value = 0;
        if (!request_crc(job, s.address, s.image_bytes, timeout, value)) return false;
        if (value == want) continue;
        job_log(LOG_INFO, "CheckCRC ->fail ,Address = 0x%08x", s.address);
        if (!writer.write(s)) return false;
    }
    return true;
}

// The secure writer writes and checks whole 4 KiB steps. Where an image
// ends inside a sector, the erase has put the sector's other bytes back;
// the step carries them, so that neither the write, the check nor the
// recovery's erase loses them. A writer that does not answer the read gets
// the step padded with 0xFF, as before, and the log says which bytes that
// may cost.
void keep_bytes_after_image(Download* job, Sector& s) {
    if (s.image_bytes >= kSectorBytes) return;
    uint8_t block[kSectorBytes];
    const int attempts = std::clamp(job->m_retry_count, 1, 3);
    for (int a = 0; a < attempts; ++a) {
        if (CQN_WIFI_CHIPSET::flash_read_4k(job, block, s.address) >= 1) {
            std::memcpy(s.data + s.image_bytes, block + s.image_bytes, kSectorBytes - s.image_bytes);
            return;
        }
    }
    job_log(LOG_ERROR,
            "warning: the secure writer did not read back 0x%08x-0x%08x after the image; those bytes are written "
            "as 0xFF",
            s.address + s.image_bytes, s.address + kSectorBytes - 1);
}

bool verify_image(Download* job, const ImageSlot& slot, const ImageEntry& entry, int timeout, const Relink& relink) {
    job_log(LOG_INFO, "Begin Read CRC Value");
    const uint32_t length = uint32_t(entry.length);
    if (length == 0) {
        job_log(LOG_INFO, "CRC_Verify ->pass");
        return true;
    }
    const uint32_t want = slot_crc(slot, length);
    uint32_t value = 0;
    // An unanswered request gets the link back once and is asked again.
    bool answered = request_crc(job, entry.start, length, timeout, value) ||
                    (relink() && request_crc(job, entry.start, length, timeout, value));
    if (answered && value != want) {
        // A sector that took a bit error is found and written again rather
        // than failing the whole download.
        job_log(LOG_INFO, "CRC_Verify ->fail (0x%08x, expected 0x%08x), checking every sector", value, want);
        answered = repair_image(job, slot, entry, timeout, relink) &&
                   request_crc(job, entry.start, length, timeout, value);
    }
    if (!answered || value != want) {
        job_log(LOG_INFO, "ERR_CODE_Verify");
        return false;
    }
    job_log(LOG_INFO, "CRC_Verify ->pass");
    return true;
}

// ---- --skip-unchanged -------------------------------------------------------
//
// Before anything is erased the chip is asked for CRCs of what it holds:
// the whole image first, then each 64 KiB block of it, and 4 KiB sectors
// only inside blocks that differ. Sectors that already hold their image
// bytes are left alone, blank sectors are not erased again, a 64 KiB block
// in which every sector must be erased takes one 64 KiB erase, and only
// sectors with bytes other than 0xFF are written. Where the image covers a
// sector only in part, the rest of the sector is kept as a normal download
// keeps it (read, merge, erase, write, read back).

constexpr uint32_t kBlockBytes = 0x10000;
constexpr int kSectorsPerBlock = int(kBlockBytes / kSectorBytes);

// The image's bytes for flash [address, address + length) (0xFF past the file).
uint32_t image_crc(const ImageSlot& slot, const ImageEntry& entry, uint32_t address, uint32_t length,
                   std::vector<uint8_t>& scratch) {
    scratch.resize(length);
    slot.read(address - entry.start, scratch.data(), length);
    return crc32(scratch.data(), length);
}

uint32_t blank_sector_crc() {
    static const uint32_t crc = [] {
        std::vector<uint8_t> ff(kSectorBytes, 0xFF);
        return crc32(ff.data(), ff.size());
    }();
    return crc;
}

// What one 4 KiB flash sector needs.
struct SectorNeed {
    uint32_t sector = 0;  // flash address of the sector
    uint32_t from = 0;    // the image's part of it: [from, to)
    uint32_t to = 0;
    bool change = false;  // the flash does not hold the image bytes there
    bool blank = false;   // the whole sector reads as 0xFF (known only for whole sectors)
    bool whole() const { return from == sector && to == sector + kSectorBytes; }
};

// Compares the flash with the image and says, sector by sector, what differs.
// False when the chip does not answer a CRC request.
bool find_changes(Download* job, const ImageSlot& slot, const ImageEntry& entry, int timeout,
                  std::vector<SectorNeed>& needs, uint32_t& crc_requests) {
    needs.clear();
    // An empty image has nothing to compare (and a CRC range needs a byte).
    if (entry.length <= 0) return true;
    const uint64_t start = entry.start;
    const uint64_t end = start + uint32_t(entry.length);
    std::vector<uint8_t> scratch;
    auto differs = [&](uint64_t from, uint64_t to, bool& differ, uint32_t* chip_crc) {
        uint32_t value = 0;
        ++crc_requests;
        if (!request_crc(job, uint32_t(from), uint32_t(to - from), timeout, value)) return false;
        differ = value != image_crc(slot, entry, uint32_t(from), uint32_t(to - from), scratch);
        if (chip_crc) *chip_crc = value;
        return true;
    };
    std::vector<uint8_t> ff;
    auto blank_crc = [&](uint64_t from, uint64_t to) {
        ff.assign(size_t(to - from), 0xFF);
        return crc32(ff.data(), ff.size());
    };
    for (uint64_t sector = start & ~uint64_t(kSectorBytes - 1); sector < end; sector += kSectorBytes) {
        SectorNeed n;
        n.sector = uint32_t(sector);
        n.from = uint32_t(std::max(sector, start));
        n.to = uint32_t(std::min(sector + kSectorBytes, end));
        needs.push_back(n);
    }
    bool differ = false;
    if (!differs(start, end, differ, nullptr)) return false;
    if (!differ) return true;
    for (size_t i = 0; i < needs.size();) {
        if (job->m_stop) return false;
        // The sectors of one 64 KiB block.
        const uint32_t block = needs[i].sector & ~(kBlockBytes - 1);
        size_t j = i;
        while (j < needs.size() && (needs[j].sector & ~(kBlockBytes - 1)) == block) ++j;
        uint32_t block_crc = 0;
        if (!differs(needs[i].from, needs[j - 1].to, differ, &block_crc)) return false;
        if (differ && block_crc == blank_crc(needs[i].from, needs[j - 1].to)) {
            // The flash is blank there: the image's sectors of 0xFF already
            // hold what they must, the others only need writing.
            for (size_t k = i; k < j; ++k) {
                scratch.resize(needs[k].to - needs[k].from);
                slot.read(needs[k].from - entry.start, scratch.data(), scratch.size());
                needs[k].change = !all_ff(scratch.data(), scratch.size());
                needs[k].blank = needs[k].whole();
            }
        } else if (differ) {
            for (size_t k = i; k < j; ++k) {
                uint32_t chip = 0;
                if (!differs(needs[k].from, needs[k].to, needs[k].change, &chip)) return false;
                needs[k].blank = needs[k].whole() && chip == blank_sector_crc();
            }
        }
        i = j;
    }
    return true;
}

// Erases with the chip's erase commands, each repeated up to `limit` times.
bool erase_with_retries(Download* job, uint32_t address, int kind, int limit) {
    for (int attempt = 0; attempt <= limit; ++attempt) {
        if (job->m_stop) return false;
        if (CQN_WIFI_CHIPSET::flash_erase_block(job, address, kind) >= 1) return true;
    }
    return false;
}

bool wait_writer_confirmation(Download* job) {
    CBootIntf link(&job->m_uart);
    uint8_t event[4] = {};
    const int r = link.WaitEvent(0xFE, event, sizeof event);
    if (r >= 1 && event[3] == 0x44) return true;
    job_log(LOG_INFO, "check crc and reboot failed!");
    return false;
}

// The MAC address and the device name are written at 115200 baud.
bool link_to_115200(Download* job, JobRecord* record, int retry_limit) {
    job->m_baudrate = 115200;
    const int attempts = std::max(1, std::min(job->m_retry_count, std::max(1, retry_limit)));
    for (int k = 0; k < attempts; ++k) {
        CBootIntf link(&job->m_uart);
        if (link.SetBaudRate(115200, job->m_fast_link) == 1) return true;
        if (k == attempts - 1) break;
        job->SWDL_ConnectRetry(record);
    }
    job_log(LOG_INFO, "SetBR5810N fail!");
    return false;
}

// Writes a small patch into flash; a failed attempt rebuilds the link at
// 115200 (pausing pause_ms after it) before the next one.
bool patch_with_reconnects(Download* job, JobRecord* record, uint32_t address, const uint8_t* bytes,
                           uint32_t length, int attempts, const char* what, uint32_t pause_ms) {
    for (int a = 0; a < attempts; ++a) {
        const int32_t r = CQN_WIFI_CHIPSET::write_flash_patch(job, address, bytes, length);
        if (r > 0) {
            job_log(LOG_INFO, "Write %s -> pass", what);
            return true;
        }
        if (a == attempts - 1) {
            job_log(LOG_INFO, "Write %s -> fail ,errCode : %d", what, r);
            return false;
        }
        job->m_baudrate = 115200;
        if (job->SWDL_ConnectRetry(record) == 0) {
            job_log(LOG_INFO, "SWDL_ConnectRetry fail!");
            return false;
        }
        if (pause_ms) sleep_ms(pause_ms);
    }
    return false;
}

bool write_mac(Download* job, JobRecord* record) {
    job_log(LOG_INFO, "Begin Write DeviceID ===> MAC");
    if (record->mac_len > kMacBytes) {
        job_log(LOG_ERROR, "MAC length %u is more than %u bytes", record->mac_len, kMacBytes);
        return false;
    }
    uint8_t bytes[kMacBytes] = {};
    for (uint32_t k = 0; k < record->mac_len; ++k)
        bytes[k] = record->big_endian ? record->mac[k] : record->mac[kMacBytes - 1 - k];
    job_log(LOG_INFO, "MAC StartAddr : 0x%08x", record->mac_addr);
    std::string info;
    char cell[8];
    for (uint32_t k = 0; k < kMacBytes; ++k) {
        std::snprintf(cell, sizeof cell, "%02x ", bytes[k]);
        info += cell;
    }
    job_log(LOG_INFO, "MAC Info : %s", info.c_str());

    return patch_with_reconnects(job, record, record->mac_addr, bytes, record->mac_len,
                                 std::clamp(job->m_retry_count, 1, kMacAttempts), "DeviceID", 0);
}

bool write_device_name(Download* job, JobRecord* record) {
    job_log(LOG_INFO, "Begin Write DeviceName");
    job_log(LOG_INFO, "DeviceName StartAddr : 0x%08x", record->dev_name_addr);
    job_log(LOG_INFO, "DeviceName Info : %.*s", int(kDevNameBytes), record->dev_name);
    if (record->dev_name_len > kDevNameBytes) {
        job_log(LOG_ERROR, "Device name length %u is more than %u bytes", record->dev_name_len, kDevNameBytes);
        return false;
    }
    uint8_t bytes[kDevNameBytes] = {};
    std::memcpy(bytes, record->dev_name, record->dev_name_len);

    return patch_with_reconnects(job, record, record->dev_name_addr, bytes, record->dev_name_len, kDevNameAttempts,
                                 "DeviceName", 5);
}

}  // namespace

bool CQN_WIFI_CHIPSET::download_changed_sectors(Download* job, JobRecord* record, const ImageEntry& entry, int index,
                                               int verify_mode, int crc_timeout) {
    const ImageSlot& slot = job->m_slots[index];
    const Relink relink = [this, job, record] {
        CBootIntf link(&job->m_uart);
        return reestablish_link(link, job, record);
    };
    std::vector<SectorNeed> needs;
    uint32_t requests = 0;
    job->m_stop = 0;
    if (!find_changes(job, slot, entry, crc_timeout, needs, requests)) {
        job_log(LOG_INFO, "Comparing the flash with the image failed: CRC request unanswered");
        job_log(LOG_INFO, "ERR_CODE_EraseFlash");
        return false;
    }
    Sector sector;
    std::vector<bool> erase(needs.size(), false), write(needs.size(), false);
    uint32_t changed = 0, erases = 0, big_erases = 0, writes = 0, patches = 0;
    for (size_t k = 0; k < needs.size(); ++k) {
        if (!needs[k].change) continue;
        ++changed;
        if (!needs[k].whole()) continue;  // merged into its sector below
        load_sector(slot, entry, needs[k].sector - entry.start, sector);
        erase[k] = !needs[k].blank;
        write[k] = !all_ff(sector.data, kSectorBytes);
    }

    // Erases: one 64 KiB erase where every sector of a block must be erased.
    const int limit = std::max(retry_limit, 1);
    for (size_t k = 0; k < needs.size();) {
        const uint32_t block = needs[k].sector & ~(kBlockBytes - 1);
        size_t j = k;
        while (j < needs.size() && (needs[j].sector & ~(kBlockBytes - 1)) == block) ++j;
        bool all = needs[k].sector == block && j - k == size_t(kSectorsPerBlock);
        for (size_t m = k; m < j && all; ++m) all = erase[m];
        if (all) {
            if (!erase_with_retries(job, block, 1, limit)) {
                job_log(LOG_INFO, "ERR_CODE_EraseFlash");
                return false;
            }
            ++big_erases;
        } else {
            for (size_t m = k; m < j; ++m) {
                if (!erase[m]) continue;
                if (!erase_with_retries(job, needs[m].sector, 0, limit)) {
                    job_log(LOG_INFO, "ERR_CODE_EraseFlash");
                    return false;
                }
                ++erases;
            }
        }
        k = j;
    }
    job_log(LOG_INFO, "EraseFlash ->pass");
    job->m_uart.Purge();
    job->m_uart.ClearError();
    job_log(LOG_INFO, "Begin WriteFlash...");

    SectorWriter writer(job, verify_mode, crc_timeout, relink);
    for (size_t k = 0; k < needs.size(); ++k) {
        if (job->m_stop) break;
        const SectorNeed& n = needs[k];
        if (!n.change) continue;
        show_progress("Writing Flash", int(uint64_t(k) * 100 / needs.size()));
        if (!n.whole()) {
            // The rest of this sector is someone else's: merge into it.
            load_sector(slot, entry, n.from - entry.start, sector);
            const int32_t r = write_flash_patch(job, n.from, sector.data, n.to - n.from);
            if (r < 1) {
                job_log(LOG_INFO, "retry failed,RetryCounts = %d ,File address = 0x%08x", r, n.from - entry.start);
                return false;
            }
            ++patches;
            continue;
        }
        if (!write[k]) continue;
        load_sector(slot, entry, n.sector - entry.start, sector);
        if (!writer.write(sector)) return false;
        ++writes;
    }
    if (job->m_stop) {
        job_log(LOG_INFO, "ERR_CODE_WriteFlash");
        return false;
    }
    job_log(LOG_INFO, "WriteFlash ->pass");
    job_log(LOG_INFO,
            "Unchanged sectors skipped: %u of %u already held the image (%u CRC requests); erased %u 64 KiB blocks and "
            "%u sectors, wrote %u sectors and merged %u",
            uint32_t(needs.size()) - changed, uint32_t(needs.size()), requests, big_erases, erases, writes, patches);
    if (verify_mode == 1 && !verify_image(job, slot, entry, crc_timeout, relink)) return false;
    return true;
}

bool CQN_WIFI_CHIPSET::download_images(Download* job, JobRecord* record, int verify_mode) {
    if (!job || !record) return false;
    const bool secure = !job->m_sm_dl_file.empty();
    const Relink relink = [this, job, record] {
        CBootIntf link(&job->m_uart);
        return reestablish_link(link, job, record);
    };

    // The secure writer stores its own form of the image, and a chip erase
    // leaves nothing to keep: both download every image in full.
    if (record->skip_unchanged && (secure || record->chip_erase))
        job_log(LOG_INFO, "--skip-unchanged has no effect with %s: every image is written in full",
                secure ? "the secure writer" : "a chip erase");

    for (size_t i = 0; i < record->images.size(); ++i) {
        const ImageEntry entry = record->images[i];
        if (!entry.selected || !record->images_given) continue;
        const int index = int(i);
        if (index >= Download::kImageSlots) {
            job_log(LOG_ERROR, "[ %d ] %s : only %d images fit in one download", index, entry.path.c_str(),
                    Download::kImageSlots);
            return false;
        }
        const ImageSlot& slot = job->m_slots[index];
        const uint32_t length = uint32_t(entry.length);

        job_log(LOG_INFO, "[ %d ] file_path : %s", index, entry.path.c_str());
        job_log(LOG_INFO, "[ %d ] file_length : 0x%x (%d KB)", index, length, int(std::max(length / 1024, 1u)));
        job_log(LOG_INFO, "[ %d ] file_crc : 0x%x", index, entry.crc);
        job_log(LOG_INFO, "Begin EraseFlash");
        sleep_ms(2);

        const int crc_timeout = int(std::max<uint64_t>(uint64_t(length) * 5 / 1048576, 10));
        if (record->skip_unchanged && !secure && !record->chip_erase) {
            if (!download_changed_sectors(job, record, entry, index, verify_mode, crc_timeout)) return false;
            continue;
        }

        if (!secure) {
            bool erased;
            if (record->chip_erase && index == 0) {
                erased = erase_image_range(job, record, &entry, index, 1) && job->m_stop == 0 &&
                         job->m_chip_erase_done == 1;
            } else {
                job->m_stop = 0;
                erased = erase_image_range(job, record, &entry, index, 0);
            }
            if (!erased) {
                job_log(LOG_INFO, "ERR_CODE_EraseFlash");
                return false;
            }
            job_log(LOG_INFO, "EraseFlash ->pass");
        }

        sleep_ms(2);
        job->m_uart.Purge();
        job->m_uart.ClearError();
        job_log(LOG_INFO, "Begin WriteFlash...");

        SectorWriter writer(job, verify_mode, crc_timeout, relink);
        Sector sector;
        int shown = -1;
        for (uint32_t off = 0; off < length; off += kSectorBytes) {
            if (job->m_stop) break;
            const int percent = int(uint64_t(off) * 100 / length);
            if (off == 0 || percent != shown) {
                show_progress("Writing Flash", percent);
                shown = percent;
            }
            load_sector(slot, entry, off, sector);
            if (!secure && all_ff(sector.data, kSectorBytes)) continue;
            if (secure) keep_bytes_after_image(job, sector);
            if (!writer.write(sector)) return false;
        }
        if (job->m_stop) {
            job_log(LOG_INFO, "ERR_CODE_WriteFlash");
            return false;
        }
        job_log(LOG_INFO, "WriteFlash ->pass");

        if (verify_mode == 1 && !verify_image(job, slot, entry, crc_timeout, relink)) return false;
        if (secure && !wait_writer_confirmation(job)) return false;
    }

    if (record->mac_set || record->dev_name_set) {
        if (!link_to_115200(job, record, retry_limit)) return false;
    }
    if (record->mac_set && !write_mac(job, record)) return false;
    if (record->dev_name_set && !write_device_name(job, record)) return false;
    return true;
}
