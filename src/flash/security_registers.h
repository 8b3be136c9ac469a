// The flash's security registers (its one-time programmable pages), reached
// through the boot ROM's SPI pass-through: the flash user data records and the
// TH25Q configuration repair both use them.
#pragma once

#include <cstdint>

class CBootIntf;

// Write Enable (06). True when the exchange answered.
[[nodiscard]] bool spi_write_enable(CBootIntf& link);

// Erase Security Register (44) of the page holding address, then 8 ms for the
// flash to finish. Sends no write enable itself: the caller does.
[[nodiscard]] bool security_register_erase(CBootIntf& link, uint32_t address);

// Program Security Register (42), each command preceded by a write enable and
// followed by 1 ms. Lengths above 32 go in whole 32-byte pieces.
[[nodiscard]] bool security_register_program(CBootIntf& link, uint32_t address, const uint8_t* data,
                                             uint32_t length);

// Read Security Register (48) with its dummy byte, in whole 32-byte pieces
// for lengths above 32.
[[nodiscard]] bool security_register_read(CBootIntf& link, uint32_t address, uint8_t* out, uint32_t length);
