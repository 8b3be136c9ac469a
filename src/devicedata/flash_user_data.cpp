/*
 * Reads and writes user-data records in SPI flash and logs each one in the record's data type.
 * Records whose name contains flash_otp go to the flash security registers. A write to them first
 * checks the data's marker bytes, then marks sector 0, erases the register and programs up to
 * kFlashOtpImage bytes. Other records use the byte command up to kMaxByteTransfer bytes and one 4
 * KiB sector command above that, and are refused beyond kFlashRecordMax. Each write is read back
 * and compared with its data before it counts as done.
 */
#include "devicedata/flash_user_data.h"

#include <algorithm>
#include <string>
#include <vector>

#include "devicedata/device_access.h"
#include "devicedata/device_data_text.h"
#include "support/log.h"

namespace {

constexpr uint32_t kSectorMarkOffset = 0x116;
constexpr uint8_t kSectorMark = 0xE1;
constexpr uint8_t kErase4kOpcode = 0x20;

// The match may be anywhere in the name, and both reading and writing follow it to the security
// registers.
bool is_flash_otp(const UserOperateRecord& r) { return r.name.find("flash_otp") != std::string::npos; }

// Reads len bytes at start into out (4 KiB): the byte command up to 512
// bytes, one 4 KiB read above. 1, or -1 after its message.
int read_plain(DeviceAccess& dev, const std::string& name, uint32_t start, uint32_t len, uint8_t* out) {
    // Above the byte limit a whole sector is read from start whatever len is, so out must hold 4
    // KiB. Callers refuse len above kFlashRecordMax before calling.
    if (len <= DeviceAccess::kMaxByteTransfer) {
        if (dev.flash_read(start, out, len) < 1) {
            job_log(LOG_ERROR, "name = %s,ReadByte failed\n", name.c_str());
            return -1;
        }
    } else if (dev.flash_read_4k(start, out) < 1) {
        job_log(LOG_ERROR, "name = %s,ReadSector failed\n", name.c_str());
        return -1;
    }
    return 1;
}

// The mark in sector 0 that tells the firmware the security registers hold
// data: the sector is read, erased and written back with the mark set.
int mark_sector0(DeviceAccess& dev, const std::string& name, const FlashRecordStyle& style) {
    std::vector<uint8_t> sector(DeviceAccess::kSectorSize, 0);
    bool read = false;
    // A zero or negative attempt count still reads once.
    const int attempts = std::max(1, style.sector0_read_attempts);
    for (int i = 0; i < attempts && !read; ++i) read = dev.flash_read_4k(0, sector.data()) >= 1;
    if (!read) {
        job_log(LOG_ERROR, "name = %s,ReadSector failed\n", name.c_str());
        return -1;
    }
    if (dev.flash_erase(kErase4kOpcode, 0) < 1) {
        job_log(LOG_ERROR, "name = %s,EraseBlock failed\n", name.c_str());
        return -1;
    }
    // Only the byte at 0x116 changes; the rest of the sector is written back as it was read.
    sector[kSectorMarkOffset] = kSectorMark;
    if (dev.flash_write_4k(0, sector.data()) < 1) {
        job_log(LOG_ERROR, "name = %s,WriteSector failed\n", name.c_str());
        return -1;
    }
    return 1;
}

int write_flash_otp(DeviceAccess& dev, const UserOperateRecord& r, uint32_t start, uint32_t len,
                    const std::vector<uint8_t>& bytes, const FlashRecordStyle& style) {
    const char* name = r.name.c_str();
    // A wrong first byte skips the record with kFlashRecordSkipped instead of failing it.
    // flash_record_write passes that code on without a read-back.
    if (bytes.empty() || bytes[0] != kFlashOtpMagic) {
        job_log(LOG_ERROR, "name = %s,uos.data byte[0] != 0xA5,skip write process", name);
        return kFlashRecordSkipped;
    }
    const auto checked_end = bytes.begin() + std::min<size_t>(bytes.size(), kFlashOtpCheckedBytes);
    // Bytes from index 3 up to kFlashOtpCheckedBytes must not all be zero. Data of three bytes or
    // fewer fails here too.
    if (bytes.size() <= 3 || std::all_of(bytes.begin() + 3, checked_end, [](uint8_t b) { return b == 0; })) {
        job_log(LOG_ERROR, "name = %s,All values between byte3 and byte127 are empty", name);
        return -1;
    }
    if (bytes[3] != kFlashOtpByte3) {
        job_log(LOG_ERROR, "name = %s,uos.data byte[3] != 124", name);
        return -1;
    }
    // Sector 0 is marked before the security register is touched, so a failed mark leaves the
    // register unerased.
    if (mark_sector0(dev, r.name, style) < 1) return -1;
    // Every pair of the data text, as far as the image reaches.
    const std::vector<uint8_t> image =
        hex_pairs_to_bytes(r.data, std::min<size_t>(r.data.size() / 2, kFlashOtpImage));
    // The image comes from the whole data text, not from len, and is zero-padded to
    // kFlashOtpImage. Only min(len, kFlashOtpImage) bytes of it are programmed.
    std::vector<uint8_t> full(kFlashOtpImage, 0);
    std::copy(image.begin(), image.end(), full.begin());
    // Their results are not checked: the read-back decides.
    (void)dev.spi_write_enable();
    (void)dev.security_register_erase(start);
    dev.sleep_ms(10);
    (void)dev.security_register_program(start, full.data(), std::min(len, kFlashOtpImage));
    return 1;
}

}  // namespace

int flash_record_read(DeviceAccess& dev, const UserOperateRecord& r, uint32_t start, uint32_t len) {
    std::vector<uint8_t> buffer(kFlashRecordMax, 0);
    if (is_flash_otp(r)) {
        (void)dev.security_register_read(start, buffer.data(), std::min(len, kFlashOtpImage));
        len = std::min(len, kFlashOtpImage);
    } else {
        if (len > kFlashRecordMax) {
            job_log(LOG_ERROR, "name = %s,max length is 4K\n", r.name.c_str());
            return -1;
        }
        if (read_plain(dev, r.name, start, len, buffer.data()) < 1) return -1;
    }
    job_log(LOG_INFO, "name = %s,Addr = 0x%x,Read = %s", r.name.c_str(), start,
            dump_text(buffer.data(), len, r.data_type).c_str());
    return 1;
}

int flash_record_write(DeviceAccess& dev, const UserOperateRecord& r, uint32_t start, uint32_t len,
                       const FlashRecordStyle& style) {
    const char* name = r.name.c_str();
    if (r.data.empty()) {
        job_log(LOG_ERROR, "name = %s,uos.data.length() == 0", name);
        return -1;
    }
    if (len > kFlashRecordMax) {
        job_log(LOG_ERROR, "name = %s,max length is 4K\n", name);
        return -1;
    }
    const std::vector<uint8_t> bytes = hex_pairs_to_bytes(r.data, len);
    const std::string dump = dump_text(bytes.data(), bytes.size(), r.data_type);
    if (style.qn5820)
        job_log(LOG_INFO, "name = %s,addr = 0x%x,write = 0x%s", name, start, dump.c_str());
    else
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Write = %s", name, start, dump.c_str());

    const bool otp = is_flash_otp(r);
    if (otp) {
        const int w = write_flash_otp(dev, r, start, len, bytes, style);
        // Both a failure and a skip of the OTP write return here, before the read-back.
        if (w != 1) return w;
    } else if (len <= DeviceAccess::kMaxByteTransfer) {
        if (dev.flash_write(start, bytes.data(), len) < 1) {
            job_log(LOG_ERROR, "name = %s,ReadByte failed\n", name);
            return -1;
        }
    } else {
        // The 4 KiB command carries a whole sector: beyond the data it sends
        // 0xFF, which leaves erased flash as it is.
        std::vector<uint8_t> sector(DeviceAccess::kSectorSize, 0xFF);
        std::copy(bytes.begin(), bytes.end(), sector.begin());
        if (dev.flash_write_4k(start, sector.data()) < 1) {
            job_log(LOG_ERROR, "name = %s,ReadSector failed\n", name);
            return -1;
        }
    }

    std::vector<uint8_t> back(kFlashRecordMax, 0);
    if (otp) {
        dev.sleep_ms(10);
        (void)dev.security_register_read(start, back.data(), std::min(len, kFlashOtpImage));
    } else if (read_plain(dev, r.name, start, len, back.data()) < 1) {
        return -1;
    }
    job_log(LOG_INFO, "name = %s,Addr = 0x%x,Read = %s", name, start, dump_text(back.data(), len, r.data_type).c_str());
    // Every data byte must match its read-back. For a flash_otp record, bytes beyond what the
    // security read filled are compared against the buffer's zeros.
    if (!std::equal(bytes.begin(), bytes.end(), back.begin())) {
        job_log(LOG_ERROR, "name = %s,Write data is different with read data", name);
        return -1;
    }
    return 1;
}
