// "user_operate" records whose name contains "flash": bytes of the external
// flash, or with "flash_otp" the flash's security registers (its one-time
// programmable pages) together with the mark in flash sector 0.
#pragma once

#include <cstdint>

#include "devicedata/device_data_records.h"

class DeviceAccess;

// flash_record_write's outcome for a flash OTP record whose data does not
// start with 0xA5: the record ends at once, without power-off, and the engine
// goes on with the next one.
constexpr int kFlashRecordSkipped = 2;

// Flash OTP data: the header's first byte, its fourth, and the bytes the
// header check reads (bytes 3 to 126).
constexpr uint8_t kFlashOtpMagic = 0xA5;
constexpr uint8_t kFlashOtpByte3 = 124;
constexpr uint32_t kFlashOtpCheckedBytes = 127;
// The register image the security registers are programmed from.
constexpr uint32_t kFlashOtpImage = 256;
// Largest record the handlers take.
constexpr uint32_t kFlashRecordMax = 4096;

// Style of the handlers: the 5820 engine logs the write line differently and
// retries the read of sector 0.
struct FlashRecordStyle {
    bool qn5820 = false;
    int sector0_read_attempts = 1;
};

// Logs len bytes at start (or of the security registers): 1, or -1.
[[nodiscard]] int flash_record_read(DeviceAccess& dev, const UserOperateRecord& record, uint32_t start,
                                    uint32_t len);
// Writes the record's bytes at start and compares the read-back: 1, -1, or
// kFlashRecordSkipped. The target bytes must be erased already.
[[nodiscard]] int flash_record_write(DeviceAccess& dev, const UserOperateRecord& record, uint32_t start,
                                     uint32_t len, const FlashRecordStyle& style);
