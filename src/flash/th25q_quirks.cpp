/*
 * Routines for one family of SPI flash parts, run over the boot ROM link. A detection sends a
 * fixed test-mode command sequence and, when every exchange answers, writes a test pattern that
 * each sector must confirm by CRC. That write first lifts the protection, erases the range through
 * EraseFlashBySize, writes up to three 4 KiB sectors and then protects the flash again. A separate
 * patch checks one security-register byte, a refresh rewrites sector 0 when it matches the image
 * at address 0, and a dispatcher picks a scratch test by flash id and runs the refresh once that
 * test returns 1.
 */
#include "flash/th25q_quirks.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flash/erase_planner.h"
#include "flash/flash_protect.h"
#include "job/download.h"
#include "protocol/boot_intf.h"
#include "support/log.h"
#include "support/util.h"

namespace {

constexpr uint32_t kSector = 0x1000;
// The detection clocks its test-mode commands with a 21-byte payload; the
// bytes after the command carry nothing and go out as 0x00, the same as the
// dummy bytes of the flash's read commands.
constexpr size_t kDetectionPayload = 21;
constexpr uint8_t kFiller = 0x00;
constexpr int kCheckCrcSeconds = 10;
constexpr int kHighTempChecks = 11;

// tx is taken by value, so padding it to payload leaves the caller's list alone. rx, when given,
// is passed with the padded length and must hold that many bytes.
bool exchange(CBootIntf& link, std::vector<uint8_t> tx, uint8_t* rx = nullptr, size_t payload = 0) {
    if (tx.size() < payload) tx.resize(payload, kFiller);
    return link.FlashSpiCommand(tx.data(), rx, int(tx.size())) == BOOT_OK;
}

// The vendor sequence of the detection; false at the first failed exchange.
bool detection_sequence(CBootIntf& link) {
    // Each of these one-byte commands goes out padded to the 21-byte detection payload.
    for (uint8_t op : {0x33, 0xCC, 0xAA})
        if (!exchange(link, {op}, nullptr, kDetectionPayload)) return false;
    struct Step {
        uint8_t select_lo, select_hi, value_lo, value_hi;
        const char* label;
    };
    // Each step is a select exchange, then a read exchange whose first six received bytes are
    // logged in hex under the step's label. Both steps run in each of two rounds, giving four log
    // lines.
    static const Step kSteps[2] = {{0xC7, 0xFD, 0x38, 0x02, "STEP5 RX : %s"}, {0xF3, 0xFD, 0x0C, 0x02, "STEP7 RX : %s"}};
    for (int round = 0; round < 2; ++round) {
        for (const Step& s : kSteps) {
            if (!exchange(link, {0xFA, 0x03, 0x02, 0x00, s.select_lo, s.select_hi, 0x00, 0x00})) return false;
            uint8_t rx[8] = {};
            if (!exchange(link, {0xFA, 0x04, 0x02, 0x00, s.value_lo, s.value_hi, 0x00, 0x00}, rx)) return false;
            job_log(LOG_INFO, s.label, hex_bytes_text(rx, 6).c_str());
        }
    }
    // The closing commands must both answer for the detection to pass.
    return exchange(link, {0x55}) && exchange(link, {0x88});
}

// One pattern sector: true when its CRC came back right.
bool write_pattern_sector(Download* job, const JobRecord* record, CBootIntf& link, uint32_t address,
                          const uint8_t* data) {
    // A retry count of zero or less skips the loop, so the sector counts as failed.
    const int attempts = job->m_retry_count;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool last = attempt == attempts - 1;
        job_log(LOG_INFO, "writing flash 0x%x ....", address);
        const uint32_t expected = crc32(data, kSector);
        uint32_t crc = 0;
        if (link.FlashWrite4K(address, data) == BOOT_OK) {
            // An unanswered CRC check goes straight to the next attempt without the recovery
            // below.
            if (link.CheckCRC(address, kSector, crc, kCheckCrcSeconds) != BOOT_OK) continue;
            if (crc == expected) return true;
        }
        // Recovery at a rate every bridge carries.
        job->m_baudrate = job->SafeBaudRate();
        (void)job->SWDL_ConnectRetry(record);
        if (link.SetBaudRate(job->m_baudrate, job->m_fast_link) != BOOT_OK) {
            if (last) {
                job_log(LOG_INFO, "SWDL_SetBR5810N fail");
                return false;
            }
            continue;
        }
        // After recovery the sector is erased before it is written again, since the failed write
        // may have left bytes in it.
        if (link.FlashErase4K(address) != BOOT_OK || link.FlashWrite4K(address, data) != BOOT_OK ||
            link.CheckCRC(address, kSector, crc, kCheckCrcSeconds) != BOOT_OK)
            continue;
        if (crc == expected) return true;
    }
    // Attempts that ran out without a matching CRC leave a sector nobody
    // verified: the flash has not passed, whatever the other sectors did.
    job_log(LOG_INFO, "write 0x%x failed\n", address);
    return false;
}

}  // namespace

// Fills twelve 1024-byte segments, with segments 0 and 1 left at 0xFF. even32 flips every 32 bytes
// and shifted_even32 flips 16 bytes earlier. Segment 2 thus begins with 16 bytes of 0xAA, then 32
// of 0x55, and segment 9 flips every 16 bytes.
void th25q_test_pattern(uint8_t out[kTh25qPatternBytes]) {
    for (uint32_t segment = 0; segment < 12; ++segment) {
        uint8_t* s = out + segment * 1024;
        for (uint32_t x = 0; x < 1024; ++x) {
            const bool even32 = (x / 32) % 2 == 0;
            const bool shifted_even32 = ((x + 16) / 32) % 2 == 0;
            uint8_t b = 0xFF;
            switch (segment) {
            case 2: b = shifted_even32 ? 0xAA : 0x55; break;
            case 3: b = shifted_even32 ? 0x55 : 0xAA; break;
            case 4: b = even32 ? 0x55 : 0xAA; break;
            case 5: b = even32 ? 0xAA : 0x55; break;
            case 6: b = 0xAA; break;
            case 7: b = 0x55; break;
            case 8: b = even32 ? 0x3C : 0xC3; break;
            case 9: b = (x / 16) % 2 == 0 ? 0x3C : 0xC3; break;
            case 10: b = even32 ? 0x00 : 0xFF; break;
            case 11: b = even32 ? 0xFF : 0x00; break;
            default: break;
            }
            s[x] = b;
        }
    }
}

int th25q_pattern_write(Download* job, const JobRecord* record) {
    if (!job) return 0;
    // Only the first selected image is used; with none selected there is nothing to test and the
    // call passes.
    auto entry = std::find_if(job->m_images.begin(), job->m_images.end(), [](const ImageEntry& e) { return e.selected; });
    if (entry == job->m_images.end()) return 1;
    const uint32_t start = entry->start;
    // A negative length counts as 0, and a file shorter than the pattern is only logged.
    const uint32_t length = entry->length > 0 ? uint32_t(entry->length) : 0;
    if (length < kTh25qPatternBytes) job_log(LOG_INFO, "the file too small : %s", entry->path.c_str());

    // Results below 1 take in both an unknown flash and a protection timeout.
    if (FlashProtect(*job, job->m_flash_mid, 0) < 1) {
        job_log(LOG_INFO, "Unprotect fail");
        return -1;
    }
    job_log(LOG_INFO, "Unprotect pass");
    CBootIntf link(&job->m_uart);
    // The erase stops at the pattern's end or the file's end, whichever comes first: start 0x1000
    // with length 0x800 erases up to 0x1800.
    const uint32_t erase_end = start + std::min<uint32_t>(length, kTh25qPatternBytes);
    if (ErasePlanner::EraseFlashBySize(link, job, start, erase_end, 3, 0) != 1) {
        job_log(LOG_INFO, "EraseFlashBySize fail");
        return -1;
    }

    std::vector<uint8_t> pattern(kTh25qPatternBytes);
    th25q_test_pattern(pattern.data());
    // A shorter file gets its whole 4 KiB sectors only: 9000 bytes gives 9000 / 1024 = 8, then 8 /
    // 4 = 2 sectors. Under 4096 bytes nothing is written and the check passes.
    const uint32_t sectors = length >= kTh25qPatternBytes ? 3 : (length / 1024) / 4;
    for (uint32_t k = 0; k < sectors; ++k)
        if (!write_pattern_sector(job, record, link, start + k * kSector, pattern.data() + k * kSector)) return 0;

    job_log(LOG_INFO, "Verify Flash Pass");
    job_log(LOG_INFO, "Protecting Flash");
    if (FlashProtect(*job, job->m_flash_mid, 1) < 1) {
        job_log(LOG_INFO, "Enprotect fail");
        return -1;
    }
    job_log(LOG_INFO, "Protected Flash");
    return 1;
}

int th25q_16hb_detection(Download* job, const JobRecord* record) {
    if (!job) return 0;
    job_log(LOG_INFO, "Detecting Bad TH25Q_16HB");
    CBootIntf link(&job->m_uart);
    bool passed = detection_sequence(link);
    if (passed) {
        // The pattern write begins 5 ms after the detection sequence ends.
        sleep_ms(5);
        passed = th25q_pattern_write(job, record) == 1;
    }
    job_log(LOG_INFO, passed ? "Patch for TH25Q_16HB    Pass\n" : "Detecte Bad TH25Q_16HB Fail");
    return passed ? 1 : 0;
}

int th25q_hign_temperature_patch(Download* job) {
    if (!job) return 0;
    CBootIntf link(&job->m_uart);
    // These one-byte commands go out unpadded, and 0x06 is the same write enable as in the
    // security-register code.
    for (uint8_t op : {0x33, 0xCC, 0xAA, 0x06})
        if (!exchange(link, {op})) return 0;
    int result = 0;
    for (int failures = 0;;) {
        // The security-register program and read opcodes: the check passes once bits 0x70 of the
        // byte after the 5-byte read header are clear. It gives up after 11 reads, and each repeat
        // is preceded by a new write enable.
        if (!exchange(link, {0x42, 0x00, 0x05, 0x07, 0x8F})) return 0;
        delay_ms(1);
        uint8_t rx[6] = {};
        if (!exchange(link, {0x48, 0x00, 0x05, 0x07, 0x00, 0x00}, rx)) return 0;
        if ((rx[5] & 0x70) == 0) {
            result = 1;
            break;
        }
        if (++failures >= kHighTempChecks) break;
        if (!exchange(link, {0x06})) return 0;
    }
    // The check's result stands even when the closing commands fail, but the 5 ms pause is then
    // skipped.
    if (!exchange(link, {0x55}) || !exchange(link, {0x88})) return result;
    sleep_ms(5);
    return result;
}

int th25q_sector_refresh(Download* job) {
    auto entry = std::find_if(job->m_images.begin(), job->m_images.end(), [](const ImageEntry& e) { return e.start == 0; });
    // No image starts at 0: nothing to compare the sector with.
    if (entry == job->m_images.end()) return 1;
    const size_t index = size_t(entry - job->m_images.begin());
    // An image at address 0 whose index lies beyond the slots is treated like no image at 0.
    if (index >= size_t(Download::kImageSlots)) return 1;

    CBootIntf link(&job->m_uart);
    std::vector<uint8_t> sector(kSector), image(kSector);
    if (link.FlashRead4K(0, sector.data()) != BOOT_OK) {
        job_log(LOG_INFO, "ReadSector 4k data failed");
        return 0;
    }
    job->m_slots[index].read(0, image.data(), kSector);
    // A sector that differs from the image is left alone and the call passes; a matching one is
    // erased and the same bytes written back.
    if (sector != image) return 1;

    // The chips protect the flash before this step, and a protected sector 0
    // refuses the erase: lift the protection for the refresh only.
    if (FlashProtect(*job, job->m_flash_mid, 0) < 1) {
        job_log(LOG_INFO, "Unprotect fail");
        return 0;
    }
    int result = 1;
    if (link.FlashErase(0x20, 0) != BOOT_OK) {
        job_log(LOG_INFO, "EraseBlock 4k data failed");
        result = 0;
    } else if (link.FlashWrite4K(0, sector.data()) != BOOT_OK) {
        job_log(LOG_INFO, "WriteSector 4k data failed");
        result = 0;
    } else {
        job_log(LOG_INFO, "verify 4k data successfully");
    }
    // Protection is restored even after a failed erase or write, and either failure makes the
    // result 0.
    if (FlashProtect(*job, job->m_flash_mid, 1) < 1) {
        job_log(LOG_INFO, "Enprotect fail");
        result = 0;
    }
    return result;
}

int chip_scratch_test_th25q(Download* job, uint32_t flash_id, int retry_limit, const JobRecord* record) {
    if (!job) return 0;
    int (*variant)(Download*, int, const JobRecord*) = nullptr;
    switch (flash_id) {
    case kFlashIdTh25q16hb: variant = chip_scratch_test_16; break;
    case kFlashIdTh25q80: variant = chip_scratch_test_80; break;
    case kFlashIdTh25q40: variant = chip_scratch_test_40; break;
    case 0: {
        // No id known: the manufacturer byte of the discoverable parameters tells.
        CBootIntf link(&job->m_uart);
        uint8_t rx[8] = {};
        // The received byte rx[5] is printed as two lowercase hex digits and a space, so matching
        // "eb" means a byte of 0xEB gives "eb ".
        if (!exchange(link, {0x5A, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, rx)) return 0;
        char text[8];
        std::snprintf(text, sizeof text, "%02x ", rx[5]);
        if (std::strstr(text, "eb")) {
            variant = chip_scratch_test_16;
        } else if (std::strstr(text, "cd")) {
            variant = chip_scratch_test_80;
        } else {
            return kScratchNothingToDo;
        }
        break;
    }
    default: return kScratchNothingToDo;
    }
    // Any result other than 1 is returned as it is, skipping the sector refresh.
    const int result = variant(job, retry_limit, record);
    if (result != 1) return result;
    return th25q_sector_refresh(job);
}
