// Waiting for the flash to finish an erase.
//
// The boot ROM answers an erase as soon as the part has taken it; the part
// then stays busy (status register 1, bit 0) for up to its datasheet maximum
// and takes no other command meanwhile, so a ROM holds the next flash command
// until the part is done. A host that sent the next erase at once would wait
// for its answer longer than that command's time-out allows, count a healthy
// chip as failing and pile up repeats in it. Status reads are answered at
// once, so the host polls the busy bit instead, bounded by the slowest part's
// maximum for that erase size.
#pragma once

#include <cstdint>

class CBootIntf;

// Longest time a part of the supported kinds may stay busy after an erase
// with this SPI opcode (0x20 4 KiB, 0x52 32 KiB, 0xD8 64 KiB), in seconds.
double erase_busy_limit_seconds(uint8_t spi_opcode);

enum FlashIdleResult : int {
    FLASH_IDLE = 1,
    FLASH_STATUS_UNANSWERED = -1,  // several status reads in a row got no usable answer
    FLASH_STILL_BUSY = -2,         // busy beyond the bound
};

// Polls status register 1 until its busy bit is clear: at once, then about
// every `interval_ms` (at least 1 ms). One of FlashIdleResult.
[[nodiscard]] int wait_flash_idle(CBootIntf& link, double limit_seconds, uint32_t interval_ms = 1);

// One FlashErase, then the wait for the part to finish it. The erase's own
// result when it failed; BOOT_TIMEOUT when the part did not become idle
// within its bound (the erase counts as failed); else 1.
[[nodiscard]] int erase_and_wait(CBootIntf& link, uint8_t spi_opcode, uint32_t address);
