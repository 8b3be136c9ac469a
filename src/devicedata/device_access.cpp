/*
 * Gives a job's device access by passing each call to the job's register routines, to one boot
 * link built on the job's port, or to the security-register helpers that take that link. The byte
 * read and write cut a transfer of 1 to kMaxByteTransfer bytes into commands that each stay inside
 * one 256-byte flash page and carry at most 255 bytes. They stop at the first command that does
 * not answer BOOT_OK. The 4 KiB, erase and security-register calls pass straight through, and the
 * pauses call the platform's delay and sleep.
 */
#include "devicedata/device_access.h"

#include <algorithm>

#include "flash/security_registers.h"
#include "job/download.h"
#include "support/util.h"

namespace {

// The byte commands carry a one-byte length.
constexpr uint32_t kMaxPerCommand = 255;
constexpr uint32_t kPage = 256;

// Bytes of the next command at address: never across a flash page, so each
// command programs within one page, and a whole page (one byte more than a
// command carries) as two halves.
uint32_t piece_length(uint32_t address, uint32_t left) {
    // For example, address 0x1F0 with 0x40 bytes left: to_page_end is 256 - 0xF0 = 16, so 16 bytes
    // go now. A full page from its start gives n = 256, above 255, so 128 go now and the other 128
    // go next time.
    const uint32_t to_page_end = kPage - (address % kPage);
    const uint32_t n = std::min(left, to_page_end);
    return n > kMaxPerCommand ? kPage / 2 : n;
}

}  // namespace

// The link is built once on the job's port, and every call of this object reuses it.
JobDeviceAccess::JobDeviceAccess(Download& job) : m_job(job), m_link(&job.m_uart) {}

int JobDeviceAccess::read_register(uint32_t address, uint32_t& value) {
    return m_job.ReadRegister(m_link, address, value);
}

int JobDeviceAccess::write_register(uint32_t address, uint32_t value) {
    return m_job.WriteRegister(m_link, address, value);
}

int JobDeviceAccess::flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    // A length of zero or above 512 is refused before any command goes out. 512 bytes from a page
    // start go as four commands of 128.
    if (length == 0 || length > kMaxByteTransfer) return BOOT_BAD_ARGUMENT;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = piece_length(address + done, length - done);
        // A failing piece returns its code at once, and the bytes of the earlier pieces are
        // already in out.
        const int r = m_link.FlashRead(address + done, out + done, int(n));
        if (r != BOOT_OK) return r;
        done += n;
    }
    return BOOT_OK;
}

int JobDeviceAccess::flash_write(uint32_t address, const uint8_t* data, uint32_t length) {
    if (length == 0 || length > kMaxByteTransfer) return BOOT_BAD_ARGUMENT;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = piece_length(address + done, length - done);
        // When a later piece fails, the pieces before it have already been programmed.
        const int r = m_link.FlashWrite(address + done, data + done, int(n));
        if (r != BOOT_OK) return r;
        done += n;
    }
    return BOOT_OK;
}

int JobDeviceAccess::flash_read_4k(uint32_t address, uint8_t* out) { return m_link.FlashRead4K(address, out); }

int JobDeviceAccess::flash_write_4k(uint32_t address, const uint8_t* data) {
    return m_link.FlashWrite4K(address, data);
}

int JobDeviceAccess::flash_erase(uint8_t spi_opcode, uint32_t address) {
    return m_link.FlashErase(spi_opcode, address);
}

// The :: prefix calls the free helper of the same name rather than this member, which would
// otherwise call itself.
bool JobDeviceAccess::spi_write_enable() { return ::spi_write_enable(m_link); }

bool JobDeviceAccess::security_register_erase(uint32_t address) {
    return ::security_register_erase(m_link, address);
}

bool JobDeviceAccess::security_register_program(uint32_t address, const uint8_t* data, uint32_t length) {
    return ::security_register_program(m_link, address, data, length);
}

bool JobDeviceAccess::security_register_read(uint32_t address, uint8_t* out, uint32_t length) {
    return ::security_register_read(m_link, address, out, length);
}

int JobDeviceAccess::retry_count() const { return m_job.m_retry_count; }

void JobDeviceAccess::busy_wait_ms(unsigned ms) { delay_ms(ms); }

void JobDeviceAccess::sleep_ms(unsigned ms) { ::sleep_ms(ms); }
