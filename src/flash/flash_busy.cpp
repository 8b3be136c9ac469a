#include "flash/flash_busy.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocol/boot_intf.h"
#include "serial/timers.h"

namespace {

constexpr uint8_t kReadStatus1 = 0x05;
constexpr uint8_t kBusyBit = 0x01;
// A status read that is lost now and then must not end the wait; a run of
// them means the link is gone and the caller's recovery should take over.
constexpr int kUnansweredInARow = 3;

}  // namespace

double erase_busy_limit_seconds(uint8_t spi_opcode) {
    // The slowest maxima among the datasheets of the supported parts
    // (typical values are a fifth to an eighth of these).
    switch (spi_opcode) {
    case 0x20: return 0.5;
    case 0x52: return 2.0;
    case 0xD8: return 3.0;
    default: return 3.0;
    }
}

int wait_flash_idle(CBootIntf& link, double limit_seconds, uint32_t interval_ms) {
    CalcTimer timer(true);
    int unanswered = 0;
    const auto pause = std::chrono::milliseconds(std::max<uint32_t>(interval_ms, 1));
    for (;;) {
        uint8_t status = 0;
        if (link.FlashReadSR(kReadStatus1, status) == BOOT_OK) {
            unanswered = 0;
            if ((status & kBusyBit) == 0) return FLASH_IDLE;
        } else if (++unanswered >= kUnansweredInARow) {
            return FLASH_STATUS_UNANSWERED;
        }
        if (timer.elapsed() > limit_seconds) return FLASH_STILL_BUSY;
        std::this_thread::sleep_for(pause);
    }
}

int erase_and_wait(CBootIntf& link, uint8_t spi_opcode, uint32_t address) {
    const int r = link.FlashErase(spi_opcode, address);
    if (r < BOOT_OK) return r;
    return wait_flash_idle(link, erase_busy_limit_seconds(spi_opcode)) == FLASH_IDLE ? r : BOOT_TIMEOUT;
}
