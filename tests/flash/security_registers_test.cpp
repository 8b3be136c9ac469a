// The flash security-register operations against the virtual chip: what they
// program is what the flash's pages hold afterwards, read back the same way,
// including lengths that do not fill whole 32-byte pieces.

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "flash/security_registers.h"
#include "flash_bench.h"

namespace {

// Settles the simulated chip so every command the host sent has been applied, then reads the
// security bytes straight from the chip's flash model, so the check does not rely on
// security_register_read.
std::vector<uint8_t> page_bytes(FlashBench& bench, uint32_t address, uint32_t length) {
    bench.sim_chip->settle();
    return bench.sim_chip->with_chip([&](sim::VirtualChip& c) {
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i) out[i] = c.flash().security_byte(address + i);
        return out;
    });
}

// One program-and-read case; program_commands follows from 32-byte pieces, e.g. length 40 is one
// whole piece plus an 8-byte tail, giving 2, and 256 gives 8.
struct PieceCase {
    const char* name;
    uint32_t address;
    uint32_t length;
    size_t program_commands;  // 42 commands the flash saw
};

class SecurityPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(SecurityPieces, ProgramThenReadBack) {
    const PieceCase& c = GetParam();
    FlashBench bench;
    std::vector<uint8_t> data(c.length);
    // Bytes count up from 0x11; as uint8_t they wrap past 0xFF to 0x00 in the 256-byte case.
    std::iota(data.begin(), data.end(), uint8_t(0x11));

    CBootIntf link(&bench.job.m_uart);
    // Write enable, then erase, then program: the page is blank before the data goes in, so the
    // 0xFF check just past the data is meaningful.
    ASSERT_TRUE(spi_write_enable(link));
    ASSERT_TRUE(security_register_erase(link, c.address));
    ASSERT_TRUE(security_register_program(link, c.address, data.data(), c.length));
    EXPECT_EQ(page_bytes(bench, c.address, c.length), data);
    // Nothing beyond the data was programmed.
    EXPECT_EQ(page_bytes(bench, c.address + c.length, 1), std::vector<uint8_t>{0xFF});

    std::vector<uint8_t> back(c.length, 0);
    // The same bytes read back over the link, checking that the read path agrees with the direct
    // view.
    ASSERT_TRUE(security_register_read(link, c.address, back.data(), c.length));
    EXPECT_EQ(back, data);

    // Counts FlashSpi commands whose first parameter byte is 0x42; everything else the chip saw is
    // ignored.
    size_t programs = 0;
    for (const sim::CommandRecord& r : bench.sim_chip->commands()) {
        programs += r.name() == std::string("FlashSpi") && !r.params.empty() && r.params[0] == 0x42;
    }
    EXPECT_EQ(programs, c.program_commands);
}

INSTANTIATE_TEST_SUITE_P(Flash, SecurityPieces,
                         ::testing::Values(PieceCase{"One", 0x001000, 1, 1}, PieceCase{"OnePiece", 0x002000, 32, 1},
                                           PieceCase{"TwoPieces", 0x003000, 64, 2},
                                           // A tail that is not a whole piece is programmed too.
                                           PieceCase{"PieceAndTail", 0x001000, 40, 2},
                                           PieceCase{"WholePage", 0x002000, 256, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecurityRegisters, EraseLeavesThePageBlank) {
    FlashBench bench;
    CBootIntf link(&bench.job.m_uart);
    const uint8_t data[4] = {1, 2, 3, 4};
    // Programs without a preceding write enable, then enables and erases; only the final blank
    // page is checked.
    ASSERT_TRUE(security_register_program(link, 0x001000, data, 4));
    ASSERT_TRUE(spi_write_enable(link));
    ASSERT_TRUE(security_register_erase(link, 0x001000));
    EXPECT_EQ(page_bytes(bench, 0x001000, 4), std::vector<uint8_t>(4, 0xFF));
}

TEST(SecurityRegisters, SilentChipFails) {
    // On this bench each of the four operations must return false.
    FlashBench bench(sim::SimConfig{}, 115200, false);
    CBootIntf link(&bench.job.m_uart);
    uint8_t out[4] = {};
    EXPECT_FALSE(spi_write_enable(link));
    EXPECT_FALSE(security_register_erase(link, 0x1000));
    EXPECT_FALSE(security_register_program(link, 0x1000, out, 4));
    EXPECT_FALSE(security_register_read(link, 0x1000, out, 4));
}

}  // namespace
