// How the device-data engines reach the chip: register reads and writes with
// retries, the boot ROM's flash commands, and the flash's security registers
// through the SPI pass-through. The engines see only this interface, so they
// run the same against a chip family's link and against a test's chip.
#pragma once

#include <cstdint>

#include "protocol/boot_intf.h"

class Download;

class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;

    // Register read and write with the job's retries: 1, or -1.
    [[nodiscard]] virtual int read_register(uint32_t address, uint32_t& value) = 0;
    [[nodiscard]] virtual int write_register(uint32_t address, uint32_t value) = 0;

    // Byte read and write of 1 to kMaxByteTransfer bytes: 1, or below 1. The
    // boot ROM carries at most 255 bytes per command; longer transfers go as
    // several commands.
    static constexpr uint32_t kMaxByteTransfer = 512;
    [[nodiscard]] virtual int flash_read(uint32_t address, uint8_t* out, uint32_t length) = 0;
    [[nodiscard]] virtual int flash_write(uint32_t address, const uint8_t* data, uint32_t length) = 0;
    // One 4 KiB read or write at address: 1, or below 1.
    static constexpr uint32_t kSectorSize = 4096;
    [[nodiscard]] virtual int flash_read_4k(uint32_t address, uint8_t* out) = 0;
    [[nodiscard]] virtual int flash_write_4k(uint32_t address, const uint8_t* data) = 0;
    // Erase with a serial-flash erase opcode (0x20: 4 KiB): 1, or below 1.
    [[nodiscard]] virtual int flash_erase(uint8_t spi_opcode, uint32_t address) = 0;

    // The flash's security registers (SPI pass-through). True when every
    // exchange answered.
    [[nodiscard]] virtual bool spi_write_enable() = 0;
    [[nodiscard]] virtual bool security_register_erase(uint32_t address) = 0;
    [[nodiscard]] virtual bool security_register_program(uint32_t address, const uint8_t* data, uint32_t length) = 0;
    [[nodiscard]] virtual bool security_register_read(uint32_t address, uint8_t* out, uint32_t length) = 0;

    // The job's retry count (option --retrycnt).
    virtual int retry_count() const = 0;

    // Fixed pauses: a busy wait and a sleep of the given milliseconds.
    virtual void busy_wait_ms(unsigned ms) = 0;
    virtual void sleep_ms(unsigned ms) = 0;
};

// The device access of a job: its port, its register retries and its retry
// count; pauses really wait.
class JobDeviceAccess : public DeviceAccess {
public:
    explicit JobDeviceAccess(Download& job);

    [[nodiscard]] int read_register(uint32_t address, uint32_t& value) override;
    [[nodiscard]] int write_register(uint32_t address, uint32_t value) override;
    [[nodiscard]] int flash_read(uint32_t address, uint8_t* out, uint32_t length) override;
    [[nodiscard]] int flash_write(uint32_t address, const uint8_t* data, uint32_t length) override;
    [[nodiscard]] int flash_read_4k(uint32_t address, uint8_t* out) override;
    [[nodiscard]] int flash_write_4k(uint32_t address, const uint8_t* data) override;
    [[nodiscard]] int flash_erase(uint8_t spi_opcode, uint32_t address) override;
    [[nodiscard]] bool spi_write_enable() override;
    [[nodiscard]] bool security_register_erase(uint32_t address) override;
    [[nodiscard]] bool security_register_program(uint32_t address, const uint8_t* data, uint32_t length) override;
    [[nodiscard]] bool security_register_read(uint32_t address, uint8_t* out, uint32_t length) override;
    int retry_count() const override;
    void busy_wait_ms(unsigned ms) override;
    void sleep_ms(unsigned ms) override;

private:
    Download& m_job;
    CBootIntf m_link;
};
