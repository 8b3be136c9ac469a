// A TH25Q_16HB flash through the real programs: the download runs the
// detection, the high-temperature patch and the configuration repair, then
// refreshes sector 0 of a protected flash; a second download finds the
// repair done and only enters and leaves the test mode.
#include "e2e_fixture.h"

namespace e2e {
namespace {

class Th25qDownload : public E2eTest {
protected:
    // A byte of the configuration area as the chip's state keeps it
    // (4-byte page index, 256 bytes, for every page that is not blank).
    int area_byte(uint32_t address) {
        const Bytes file = read_file(dir / "state" / "th25q_config.bin");
        for (size_t at = 0; at + 260 <= file.size(); at += 260) {
            const uint32_t page = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24);
            if (page == address >> 8) return file[at + 4 + (address & 0xFF)];
        }
        return 0xFF;
    }
    int security_byte(uint32_t address) {
        const Bytes file = read_file(dir / "state" / "flash_security.bin");
        for (size_t at = 0; at + 260 <= file.size(); at += 260) {
            const uint32_t page = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24);
            if (page == address >> 8) return file[at + 4 + (address & 0xFF)];
        }
        return 0xFF;
    }
};

TEST_F(Th25qDownload, RepairsOnceAndRefreshesSectorZeroOfAProtectedFlash) {
    prefill();
    Bytes expected = before;
    const Bytes app = random_bytes(0x5000, 11);
    ASSERT_TRUE(write_file(dir / "app.bin", app));
    put(expected, 0, app);
    const std::vector<std::string> chip = {"--chip-id", "0x5810C", "--flash", "0x1560EB", "--flash-sr", "0x1C"};

    ASSERT_TRUE(start_chip(chip));
    const ProgramResult first = loader("download", {"-i", "app.bin", "-s", "0", "-b", "921600"});
    Bytes flash = stop_chip();
    ASSERT_EQ(first.exit_code, 1) << describe(first);
    EXPECT_NE(first.out.find("Patch for TH25Q_16HB    Pass"), std::string::npos);
    EXPECT_NE(first.out.find("Patched for th25q_hign_temperature_patch ->pass"), std::string::npos);
    EXPECT_NE(first.out.find("chip_scratch_test_16 flag: 0xffffff"), std::string::npos);
    EXPECT_NE(first.out.find("verify 4k data successfully"), std::string::npos);
    EXPECT_TRUE(same_bytes(flash, expected));
    EXPECT_EQ(area_byte(0x50D), 0xFC);
    EXPECT_EQ(area_byte(0x509), 0x79);
    for (uint32_t f : {0x9EDu, 0x9EEu, 0x9EFu, 0xBEDu, 0xBEEu, 0xBEFu}) EXPECT_EQ(area_byte(f), 0x55) << f;
    for (uint32_t b : {0x000u, 0x100u, 0x200u, 0x300u}) {
        EXPECT_EQ(area_byte(b), 0xFF) << b;  // backups erased
        EXPECT_EQ(area_byte(b + 0x0D), 0xFF) << b;
    }
    EXPECT_EQ(security_byte(0x507), 0x8F);
    EXPECT_NE(read_text(dir / "state" / "flash.txt").find("sr1 0x1C"), std::string::npos);

    ASSERT_TRUE(start_chip(chip));
    const ProgramResult second = loader("download", {"-i", "app.bin", "-s", "0", "-b", "921600"});
    flash = stop_chip();
    ASSERT_EQ(second.exit_code, 1) << describe(second);
    EXPECT_NE(second.out.find("chip_scratch_test_16 flag: 0x555555"), std::string::npos);
    EXPECT_EQ(second.out.find("verify 4k data successfully"), std::string::npos);
    EXPECT_TRUE(same_bytes(flash, expected));
}

}  // namespace
}  // namespace e2e
