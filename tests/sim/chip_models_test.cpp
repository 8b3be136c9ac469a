// eFuse paths per chip model (the 5820's latched power, byte 30 enable
// commands, set A powered by either bit), the 5870's layout and key
// registers, and OTP state across a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "chip_models.h"
#include "sim_options.h"
#include "sim_state.h"
#include "sim_test_util.h"

namespace {

// Only chip_id is set; every other SimConfig field keeps its default.
sim::SimConfig chip(uint32_t id) {
    sim::SimConfig c;
    c.chip_id = id;
    return c;
}

// Calls back() on the record list, so the chip must have logged at least one command before this
// is used.
std::string last_log(ChipDriver& d) { return d.chip->command_log().records().back().describe(); }

TEST(ChipModels, IdsSelectTheirModel) {
    // Besides exact ids, 0x58200001 maps to 5820 and 0x3D40 to 5850, and ids such as 0x12345678
    // that match no model end up at 5810N.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x5810, "5810"},     {0x5810C, "5810N"},    {0x5820, "5820"}, {0x58200001, "5820"}, {0x5830, "5830"},
        {0x5850, "5850"},     {0x3D40, "5850"},      {0x5870, "5870"}, {0x5811, "5810N"},    {0x5810A, "5810N"},
        {0x12345678, "5810N"}};
    // The id is printed in hex on failure, so a wrong mapping shows which case it was.
    for (const auto& [id, name] : cases) EXPECT_STREQ(sim::chip_model_for_id(id).name, name) << std::hex << id;
}

// The 5820 engine's eFuse sequence: power bit 31 set in 0x44880010, read
// commands with bit 31, burn commands without it, power bit cleared.
TEST(Efuse5820, TheEngineSequenceBurnsThoughItsBurnCommandsLackThePowerBit) {
    // A fresh 5820 with its eFuse unpowered and every byte zero.
    ChipDriver d(chip(0x5820));
    // A read command puts the byte address at bit 8 and sets bit 31 (power) and bit 0 (start). Bit
    // 0 must read back clear before the data register at 0x44880014 is read. That register shows
    // bit 8 set plus the byte, e.g. 0x100 unburned or 0x15A after burning 0x5A.
    auto read_byte = [&](unsigned a) {
        d.write_reg(0x44880010, (a << 8) | 0x80000001u);
        EXPECT_EQ(d.read_reg(0x44880010) & 1u, 0u);
        return d.read_reg(0x44880014);
    };
    // A burn puts the value at bit 16 and the address at bit 8, and writes command 2 then 3; both
    // words have bit 31 clear.
    auto burn = [&](unsigned a, uint8_t v) {
        d.write_reg(0x44880010, (uint32_t(v) << 16) | (a << 8) | 2);
        d.write_reg(0x44880010, (uint32_t(v) << 16) | (a << 8) | 3);
    };
    // Unpowered, a burn changes nothing and the log says so.
    burn(2, 0x5A);
    EXPECT_EQ(last_log(d), "WriteReg 0x44880010=0x005A0203 [eFuse 5820 burn of byte 2 with 0x5A refused: not powered]");
    // The refused burn left byte 2 at zero.
    EXPECT_EQ(read_byte(2), 0x100u);

    // The frame of the power-on write: 0x80000000 into 0x44880010.
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 09 01 10 00 88 44 00 00 00 80"))),
              "04 0E 0C 01 E0 FC 01 10 00 88 44 00 00 00 80");
    // Powering on by itself does not change the byte.
    EXPECT_EQ(read_byte(2), 0x100u);
    burn(2, 0x5A);
    EXPECT_EQ(last_log(d), "WriteReg 0x44880010=0x005A0203 [eFuse 5820 byte 2 |= 0x5A -> 0x5A]");
    // The burn words cleared bit 31 in what was written, yet it reads set, because the power bit
    // stays latched until it is cleared on purpose.
    EXPECT_EQ(d.read_reg(0x44880010) & 0x80000000u, 0x80000000u) << "the power bit reads as latched";
    EXPECT_EQ(read_byte(2), 0x15Au);
    // Power-off: read, clear bit 31, write back (the last word was a read command).
    d.write_reg(0x44880010, d.read_reg(0x44880010) & ~0x80000000u);
    // With the power bit cleared, this burn of byte 3 is refused, while byte 2 keeps the value
    // burned earlier.
    burn(3, 0x01);
    EXPECT_EQ(read_byte(3), 0x100u);
    EXPECT_EQ(d.chip->efuse().bytes()[2], 0x5A);
    // The chip burn's set A is there too.
    d.write_reg(0x00800008, d.read_reg(0x00800008) | 0x00800000u);
    d.write_reg(0x00800074, (0x81u << 16) | (4 << 8) | 2);
    d.write_reg(0x00800074, (0x81u << 16) | (4 << 8) | 3);
    EXPECT_EQ(d.chip->efuse().bytes()[4], 0x81);
}

// Set A on the 5810N: the chip burn powers with bit 23, the engine with bit 31.
TEST(EfuseSetA, EitherPowerBitPowersTheArray) {
    // A new driver per round, so a byte burned in the first round cannot make the second one pass.
    for (uint32_t power : {0x00800000u, 0x80000000u}) {
        ChipDriver d(chip(0x5810C));
        d.write_reg(0x00800008, d.read_reg(0x00800008) | power);
        d.write_reg(0x00800074, (0x24u << 16) | (9 << 8) | 2);
        d.write_reg(0x00800074, (0x24u << 16) | (9 << 8) | 3);
        EXPECT_EQ(d.chip->efuse().bytes()[9], 0x24) << std::hex << power;
    }
}

// The secure-boot enable: five writes of one command to 0x44880000, 50 ms apart, no busy polling.
struct EnableCase {
    // Becomes the test's name through the naming lambda below.
    const char* name;
    uint32_t chip_id;
    const char* frame;  // the enable command as a frame
    // Byte 30 as expected after the five writes, starting from zero.
    uint8_t byte30;
};

// Byte 30 of eFuse set B, written by the enable command.
class EfuseByte30 : public ::testing::TestWithParam<EnableCase> {};

TEST_P(EfuseByte30, EnableCommandBurnsByte30) {
    const EnableCase& c = GetParam();
    ChipDriver d(chip(c.chip_id));
    // Read-modify-write sets only bit 31 of 0x44880000 and bit 0 of 0x4B00800C and keeps the other
    // bits.
    d.write_reg(0x44880000, d.read_reg(0x44880000) | 0x80000000u, 50000);
    d.write_reg(0x4B00800C, d.read_reg(0x4B00800C) | 1u, 100000);
    const Bytes frame = B(c.frame);
    for (int i = 0; i < 5; ++i) {
        // The answer is a fixed header followed by the frame minus its first five bytes, which the
        // erase builds here.
        Bytes echo = frame;
        echo.erase(echo.begin(), echo.begin() + 5);
        EXPECT_EQ(hex(d.exchange(frame, 115200, 50000)), hex(concat(B("04 0E 0C 01 E0 FC 01"), echo)));
    }
    // Bits are only ORed in, so five writes of one command leave exactly that command's bits.
    EXPECT_EQ(d.chip->efuse().bytes()[30], c.byte30);
    char note[64];
    // Both numbers in the note are byte30, because the byte was zero before the burn.
    snprintf(note, sizeof note, "[eFuse B byte 30 |= 0x%02X -> 0x%02X]", c.byte30, c.byte30);
    EXPECT_NE(last_log(d).find(note), std::string::npos) << last_log(d);
    // Power-off, and the byte reads back through the data register.
    d.write_reg(0x44880000, d.read_reg(0x44880000) & ~0x80000000u);
    // A read command in the read_byte layout: 0x1E is byte 30 at bit 8, with power bit 31 and
    // start bit 0.
    d.write_reg(0x44880000, 0x80001E01);
    EXPECT_EQ(d.read_reg(0x44880004), 0x100u | c.byte30);
    // No other byte of the array may change.
    for (size_t i = 0; i < d.chip->efuse().size(); ++i) {
        if (i != 30) {
            EXPECT_EQ(d.chip->efuse().bytes()[i], 0) << i;
        }
    }
}

// The 0x3D40 case goes to the 5850 model, as the id table above shows.
INSTANTIATE_TEST_SUITE_P(
    Commands, EfuseByte30,
    ::testing::Values(EnableCase{"SecureBoot5850", 0x5850, "01 E0 FC 09 01 00 00 88 44 03 1E 01 80", 0x01},
                      EnableCase{"WithLog5850", 0x5850, "01 E0 FC 09 01 00 00 88 44 03 1E 03 80", 0x03},
                      EnableCase{"FastBoot5850", 0x5850, "01 E0 FC 09 01 00 00 88 44 03 1E 05 80", 0x05},
                      EnableCase{"AllThree5850", 0x3D40, "01 E0 FC 09 01 00 00 88 44 03 1E 07 80", 0x07},
                      EnableCase{"SecureBoot5870", 0x5870, "01 E0 FC 09 01 00 00 88 44 03 1E 01 80", 0x01},
                      EnableCase{"WithLog5870", 0x5870, "01 E0 FC 09 01 00 00 88 44 03 1E 03 80", 0x03}),
    [](const ::testing::TestParamInfo<EnableCase>& i) { return i.param.name; });

TEST(EfuseByte30, CommandWithoutThePowerBitBurnsNothing) {
    ChipDriver d(chip(0x5850));
    // Bit 31 is clear in this command word, so the burn is refused and byte 30 stays zero.
    d.write_reg(0x44880000, 0x00011E03);
    EXPECT_EQ(d.chip->efuse().bytes()[30], 0);
    EXPECT_NE(last_log(d).find("refused: not powered"), std::string::npos) << last_log(d);
}

// The 5870's layout register, device id and public-key words.
TEST(Chip5870, LayoutRegisterAndDeviceIdAreConfigurableAndReadOnly) {
    // With the default config, the layout register reads zero and the device id reads its built-in
    // value.
    ChipDriver restricted(chip(0x5870));
    EXPECT_EQ(hex(restricted.exchange(B("01 E0 FC 05 03 40 27 80 00"))), "04 0E 0C 01 E0 FC 03 40 27 80 00 00 00 00 00");
    EXPECT_EQ(hex(restricted.exchange(B("01 E0 FC 05 03 04 00 80 00"))), "04 0E 0C 01 E0 FC 03 04 00 80 00 20 08 65 21");

    sim::SimConfig c = chip(0x5870);
    c.layout_value = 0x1E00;
    c.device_id = 0x12345678;
    ChipDriver d(c);
    EXPECT_EQ(d.read_reg(0x802740), 0x1E00u);
    EXPECT_EQ(d.read_reg(0x800004), 0x12345678u);
    // Setting bit 31 keeps the configured low bits.
    d.write_reg(0x802740, 0x80001E00);
    EXPECT_EQ(d.read_reg(0x802740), 0x80001E00u);
    // Bits other than 31 ignore writes, so writing 0x80000000 does not clear the 0x1E00 bits.
    d.write_reg(0x802740, 0x80000000);
    EXPECT_EQ(d.read_reg(0x802740), 0x80001E00u) << "only bit 31 is writable";
    // The device id ignores writes.
    d.write_reg(0x800004, 0);
    EXPECT_EQ(d.read_reg(0x800004), 0x12345678u);
    d.chip->reset_to_rom(d.now);
    // A reset goes back to the configured value, so bit 31 drops.
    EXPECT_EQ(d.read_reg(0x802740), 0x1E00u) << "a reset clears the key access bit";
}

TEST(Chip5870, PublicKeyWordsNeedBothEnableBits) {
    ChipDriver d(chip(0x5870));
    const Bytes write_first = B("01 E0 FC 09 01 00 20 D0 00 EF BE AD DE");
    const Bytes read_first = B("01 E0 FC 05 03 00 20 D0 00");
    d.exchange(write_first);
    EXPECT_NE(last_log(d).find("refused"), std::string::npos) << last_log(d);
    // Bit 31 of 0x802740 alone still leaves key writes refused.
    d.write_reg(0x802740, d.read_reg(0x802740) | 0x80000000u);
    d.exchange(write_first);
    EXPECT_NE(last_log(d).find("refused"), std::string::npos) << "bit 27 of 0x802010 still clear";
    EXPECT_EQ(hex(d.exchange(read_first)), "04 0E 0C 01 E0 FC 03 00 20 D0 00 00 00 00 00");
    d.write_reg(0x802010, d.read_reg(0x802010) | 0x08000000u);
    // Fills 16 words from 0xD02000 up to 0xD0203C with 0xA0000000 plus the index, so the last one
    // is 0xA000000F.
    for (uint32_t k = 0; k < 16; ++k) d.write_reg(0xD02000 + 4 * k, 0xA0000000u + k);
    EXPECT_EQ(hex(d.exchange(read_first)), "04 0E 0C 01 E0 FC 03 00 20 D0 00 00 00 00 A0");
    EXPECT_EQ(d.read_reg(0xD0203C), 0xA000000Fu);
    // One-time: a later write only adds bits.
    d.exchange(write_first);
    // The refused value from before is now ORed into the word already there.
    EXPECT_EQ(d.read_reg(0xD02000), 0xDEADBEEFu | 0xA0000000u);
    // Key access closed again: nothing more lands; the key stays.
    d.write_reg(0x802740, d.read_reg(0x802740) & ~0x80000000u);
    // Word 1 keeps 0xA0000001 because key access is closed again.
    d.write_reg(0xD02004, 0xFFFFFFFF);
    EXPECT_EQ(d.read_reg(0xD02004), 0xA0000001u);
    // 0x802010 is plain memory: bit 27 stays set.
    EXPECT_EQ(d.read_reg(0x802010), 0x08000000u);
    // Elsewhere these addresses are plain memory.
    ChipDriver other(chip(0x5850));
    // On the 5850 the same address stores whatever is written.
    other.write_reg(0x802740, 0x1234);
    EXPECT_EQ(other.read_reg(0x802740), 0x1234u);
}

class OtpState : public ::testing::Test {
protected:
    void SetUp() override {
        // The name joins the process id and the test name, so every test has its own state
        // directory.
        dir = (std::filesystem::temp_directory_path() /
               ("tesk_sim_otp_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        // Only removed, not created, so leftovers from an earlier run cannot be loaded.
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(OtpState, WordsPermissionsAndKeysSurviveARestart) {
    std::string error;
    {
        ChipDriver d(chip(0x5870));
        // On the 5870, bit 31 of 0x44880000 alone powers the OTP.
        d.write_reg(0x44880000, 0x80000000);
        d.write_reg(0x4B100404, 0xCAFE0001);
        // 0x30 puts 3 in field 1, which guards the second word of the block.
        d.write_reg(0x4B100080, 0x00000030);  // word 0x4B100404 read-only
        d.write_reg(0x4B0057E0, 0x0BADF00D);
        // Opening key access and setting bit 27 of 0x802010 lets the key word at 0xD02000 take its
        // value.
        d.write_reg(0x802740, 0x80000000);
        d.write_reg(0x802010, 0x08000000);
        d.write_reg(0xD02000, 0x600D600D);
        ASSERT_TRUE(sim::save_state(dir, *d.chip, error)) << error;
    }
    // A new driver starts empty; everything it holds after the load comes from the saved files.
    ChipDriver e(chip(0x5870));
    ASSERT_TRUE(sim::load_state(dir, *e.chip, error)) << error;
    EXPECT_EQ(e.read_reg(0x4B100404), 0xCAFE0001u);
    EXPECT_EQ(e.read_reg(0x4B0057E0), 0x0BADF00Du);
    EXPECT_EQ(e.read_reg(0xD02000), 0x600D600Du);
    EXPECT_EQ(e.read_reg(0x4B100080), 0x30u);
    // The power is not part of the saved state, so it is turned on again before trying the write.
    e.write_reg(0x44880000, 0x80000000);
    e.write_reg(0x4B100404, 0x0000FFFF);
    EXPECT_EQ(e.read_reg(0x4B100404), 0xCAFE0001u) << "still read-only after the restart";
    // The key access bit is not restored, while the key word itself is.
    EXPECT_EQ(e.read_reg(0x802740), 0u) << "key access is not kept";
}

TEST_F(OtpState, ABadOtpFileIsRefusedWithoutChangingTheChip) {
    std::string error;
    std::filesystem::create_directories(dir);
    FILE* f = std::fopen((std::filesystem::path(dir) / "otp.txt").c_str(), "w");
    ASSERT_TRUE(f);
    // The first line is well formed and the second is not.
    std::fputs("0x4B100400 0x1\n0x4B100402 zz\n", f);
    std::fclose(f);
    ChipDriver d(chip(0x5810C));
    EXPECT_FALSE(sim::load_state(dir, *d.chip, error));
    EXPECT_NE(error.find("otp.txt"), std::string::npos) << error;
    // Even the good first line was not applied, so a failed load leaves the chip untouched.
    EXPECT_EQ(d.read_reg(0x4B100400), 0u);
}

// Puts the program name first as argv[0] and points argv into the vector's own strings. Anything
// the parser prints is captured and thrown away. The tests read -1 as accepted and a positive
// value as refused.
int parse(std::vector<std::string> args, sim::SimProgramOptions& o) {
    args.insert(args.begin(), "tesk_sim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    int rc = sim::parse_sim_options(int(argv.size()), argv.data(), o);
    testing::internal::GetCapturedStderr();
    return rc;
}

TEST(SimOptions, OtpAndLayoutSettings) {
    sim::SimProgramOptions o;
    // Several fault and setting flags in one call, with --fault-otp-bit given twice.
    ASSERT_EQ(parse({"--chip-id", "0x5870", "--layout", "0x1E00", "--device-id", "0x21650821", "--otp-busy-reads",
                     "7", "--fault-otp-stuck-busy", "--fault-otp-bit", "0x4B005000:31", "--fault-otp-bit",
                     "0x4B100400"},
                    o),
              -1);
    EXPECT_EQ(o.chip.layout_value, 0x1E00u);
    EXPECT_EQ(o.chip.device_id, 0x21650821u);
    EXPECT_EQ(o.chip.otp_busy_reads, 7);
    EXPECT_TRUE(o.chip.faults.otp_stuck_busy);
    ASSERT_EQ(o.chip.faults.otp_bit_errors.size(), 2u);
    EXPECT_EQ(o.chip.faults.otp_bit_errors[0], (std::pair<uint32_t, unsigned>{0x4B005000, 31}));
    // Without ":N" the bit index is 0.
    EXPECT_EQ(o.chip.faults.otp_bit_errors[1], (std::pair<uint32_t, unsigned>{0x4B100400, 0}));
    // Each is refused: an address that is not a multiple of four, bit index 32, and text that is
    // no number.
    for (const char* bad : {"0x4B100402", "0x4B100400:32", "x"}) {
        sim::SimProgramOptions p;
        EXPECT_GT(parse({"--fault-otp-bit", bad}, p), 0) << bad;
    }
    sim::SimProgramOptions q;
    EXPECT_GT(parse({"--otp-busy-reads", "-1"}, q), 0);
    // Registers of the OTP block take no power-on value; elsewhere the same address is plain memory.
    sim::SimProgramOptions r, t;
    // On the 5870, 0x802740 is in the OTP block, so --reg refuses it; on the 5850 the same option
    // is accepted.
    EXPECT_GT(parse({"--chip-id", "0x5870", "--reg", "0x802740=0x1E00"}, r), 0);
    EXPECT_EQ(parse({"--chip-id", "0x5850", "--reg", "0x802740=0x1E00"}, t), -1);
}

}  // namespace
