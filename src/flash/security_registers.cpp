/*
 * Builds raw SPI frames for the flash's security-register erase, program and read commands and
 * sends them through the link's SPI pass-through. Every frame starts with the opcode and a 24-bit
 * address, high byte first. Program and read split lengths above 32 bytes into 32-byte pieces,
 * each at the address plus its offset, wrapped to 24 bits. Program sends its own write enable
 * before every piece, while erase expects the caller to have sent one through spi_write_enable
 * first.
 */
#include "flash/security_registers.h"

#include <cstring>
#include <vector>

#include "protocol/boot_intf.h"
#include "support/util.h"

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kEraseSecurity = 0x44;
constexpr uint8_t kProgramSecurity = 0x42;
constexpr uint8_t kReadSecurity = 0x48;
constexpr uint32_t kPiece = 32;
// Opcode and three address bytes; a read adds one dummy byte.
constexpr int kCommandBytes = 4;
constexpr int kReadHeaderBytes = 5;

// Only the low 24 bits of address go out; the uint8_t casts drop the rest, so 0x01ABCDEF is sent
// as AB CD EF.
void put_command(std::vector<uint8_t>& tx, uint8_t opcode, uint32_t address) {
    tx.push_back(opcode);
    tx.push_back(uint8_t(address >> 16));
    tx.push_back(uint8_t(address >> 8));
    tx.push_back(uint8_t(address));
}

// The write enable is sent again for every piece rather than once per call, so each program
// command finds writes enabled.
bool program_piece(CBootIntf& link, uint32_t address, const uint8_t* data, uint32_t length) {
    if (!spi_write_enable(link)) return false;
    std::vector<uint8_t> tx;
    tx.reserve(kCommandBytes + length);
    put_command(tx, kProgramSecurity, address);
    tx.insert(tx.end(), data, data + length);
    if (link.FlashSpiCommand(tx.data(), nullptr, int(tx.size())) != BOOT_OK) return false;
    // A fixed 1 ms wait stands in for polling the busy bit before the next piece's write enable.
    delay_ms(1);
    return true;
}

// tx is the 5-byte header followed by length filler bytes that clock the data in, and rx has the
// same size; for 32 bytes that is 37 bytes each way.
bool read_piece(CBootIntf& link, uint32_t address, uint8_t* out, uint32_t length) {
    std::vector<uint8_t> tx;
    put_command(tx, kReadSecurity, address);
    tx.push_back(0x00);
    tx.resize(kReadHeaderBytes + length, 0x00);
    std::vector<uint8_t> rx(tx.size(), 0x00);
    bool header_skipped = false;
    // header_skipped tells whether the link already left the header out of rx: the data then
    // starts at offset 0, otherwise at offset 5.
    if (link.FlashSpiRead(tx.data(), rx.data(), int(tx.size()), &header_skipped) != BOOT_OK) return false;
    // The bytes clocked in while the command header went out carry nothing.
    memcpy(out, rx.data() + (header_skipped ? 0 : kReadHeaderBytes), length);
    return true;
}

}  // namespace

bool spi_write_enable(CBootIntf& link) {
    const uint8_t command = kWriteEnable;
    return link.FlashSpiCommand(&command, nullptr, 1) == BOOT_OK;
}

bool security_register_erase(CBootIntf& link, uint32_t address) {
    std::vector<uint8_t> tx;
    put_command(tx, kEraseSecurity, address);
    if (link.FlashSpiCommand(tx.data(), nullptr, int(tx.size())) != BOOT_OK) return false;
    // A fixed 8 ms wait, not a status poll, is all that lies between the erase and the caller's
    // next command.
    delay_ms(8);
    return true;
}

bool security_register_program(CBootIntf& link, uint32_t address, const uint8_t* data, uint32_t length) {
    // A tail shorter than a piece goes as a last, shorter command: leaving it
    // out would lose the end of the data without a word.
    if (length <= kPiece) return program_piece(link, address, data, length);
    // The last piece takes what is left: 70 bytes go as 32, 32 and 6 at address, address + 32 and
    // address + 64.
    for (uint32_t done = 0; done < length; done += kPiece) {
        const uint32_t n = length - done < kPiece ? length - done : kPiece;
        if (!program_piece(link, (address + done) & 0xFFFFFF, data + done, n)) return false;
    }
    return true;
}

bool security_register_read(CBootIntf& link, uint32_t address, uint8_t* out, uint32_t length) {
    // The split and address wrap match those of security_register_program.
    if (length <= kPiece) return read_piece(link, address, out, length);
    for (uint32_t done = 0; done < length; done += kPiece) {
        const uint32_t n = length - done < kPiece ? length - done : kPiece;
        if (!read_piece(link, (address + done) & 0xFFFFFF, out + done, n)) return false;
    }
    return true;
}
