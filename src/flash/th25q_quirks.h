// TH25Q flash parts: the TH25Q_16HB detection and its test pattern, the
// high-temperature patch, and the restartable repair of the parts'
// configuration pages followed by the refresh of flash sector 0.
//
// Everything reaches the flash through the boot ROM's SPI pass-through. The
// repair keeps its progress in flag bytes of the flash's configuration area,
// so an interrupted repair resumes at its next stage on the next download and
// a finished one is never run again.
#pragma once

#include <cstddef>
#include <cstdint>

class Download;
struct JobRecord;

inline constexpr uint32_t kFlashIdTh25q16hb = 0x1560EB;
inline constexpr uint32_t kFlashIdTh25q40 = 0x1360CD;
inline constexpr uint32_t kFlashIdTh25q80 = 0x1460CD;

// Result of a scratch test or of chip_scratch_test_th25q when there is nothing to do.
inline constexpr int kScratchNothingToDo = 999;

// The 12 KiB test pattern written by the detection.
inline constexpr size_t kTh25qPatternBytes = 0x3000;
void th25q_test_pattern(uint8_t out[kTh25qPatternBytes]);

// The vendor sequence, then the pattern write: 1 when the flash passed, 0
// otherwise. `record` is what a link re-establishment needs (may be null).
[[nodiscard]] int th25q_16hb_detection(Download* job, const JobRecord* record);

// Writes the test pattern at the start of the first selected image: 1
// success, 0 a sector could not be written, -1 the protection could not be
// changed or the range erase failed.
[[nodiscard]] int th25q_pattern_write(Download* job, const JobRecord* record);

// Programs the high-temperature byte (security address 0x000507): 1 patched, 0 not.
[[nodiscard]] int th25q_hign_temperature_patch(Download* job);

// The repair for the three TH25Q parts, then the sector-0 refresh. 1 or more
// is success (999 when nothing applies), 0 or less a failure code.
// retry_limit is the chip object's, for the link-speed switch.
[[nodiscard]] int chip_scratch_test_th25q(Download* job, uint32_t flash_id, int retry_limit,
                                          const JobRecord* record);

// The repair of one part: 1 done, 999 already done, 0 or a negative code.
[[nodiscard]] int chip_scratch_test_16(Download* job, int retry_limit, const JobRecord* record);
[[nodiscard]] int chip_scratch_test_40(Download* job, int retry_limit, const JobRecord* record);
[[nodiscard]] int chip_scratch_test_80(Download* job, int retry_limit, const JobRecord* record);

// Rewrites flash sector 0 with the image entry that starts there when the
// sector already holds that image's first 4 KiB: 1 done or nothing to do, 0
// failed. The write protection is cleared for it and set again afterwards.
[[nodiscard]] int th25q_sector_refresh(Download* job);
