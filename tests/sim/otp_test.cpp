// The chip models' OTP block: one-time words, permission fields, power rules
// per chip, the 5820's status register, the key area, faults, and what the
// command log says about each write. Frames are typed out where the bytes are
// the point; power sequences use the register helpers.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace {

constexpr uint32_t kWord = 0x4B100400;
constexpr uint32_t kPermission = 0x4B100080;  // fields of 0x4B100400-0x4B10041C

sim::SimConfig chip(uint32_t id) {
    sim::SimConfig c;
    c.chip_id = id;
    return c;
}

std::string last_log(ChipDriver& d) { return d.chip->command_log().records().back().describe(); }

TEST(OtpWords, WriteAndReadBackAsFramesBitsOnlySet) {
    ChipDriver d(chip(0x5810C));  // a 5810N: its OTP takes writes at any time
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 09 01 00 04 10 4B 78 56 34 12"))),
              "04 0E 0C 01 E0 FC 01 00 04 10 4B 78 56 34 12");
    EXPECT_EQ(last_log(d), "WriteReg 0x4B100400=0x12345678 [OTP word 0x4B100400 |= 0x12345678 -> 0x12345678]");
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 05 03 00 04 10 4B"))), "04 0E 0C 01 E0 FC 03 00 04 10 4B 78 56 34 12");
    // A second write can only add bits: the answer echoes the value, the word keeps its ones.
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 09 01 00 04 10 4B 00 FF 00 00"))),
              "04 0E 0C 01 E0 FC 01 00 04 10 4B 00 FF 00 00");
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 05 03 00 04 10 4B"))), "04 0E 0C 01 E0 FC 03 00 04 10 4B 78 FF 34 12");
    // The second area and the key area behave the same; plain memory next to them does not.
    for (uint32_t a : {0x4B010BFCu, 0x4B0057E0u, 0x4B005000u}) {
        d.write_reg(a, 0xF0);
        d.write_reg(a, 0x0F);
        EXPECT_EQ(d.read_reg(a), 0xFFu) << std::hex << a;
    }
    d.write_reg(0x4B010C00, 0xF0);
    d.write_reg(0x4B010C00, 0x0F);
    EXPECT_EQ(d.read_reg(0x4B010C00), 0x0Fu);
}

TEST(OtpWords, The5810HasNoOtpBlock) {
    ChipDriver d(chip(0x5810));
    d.write_reg(kWord, 0xF0);
    d.write_reg(kWord, 0x0F);
    EXPECT_EQ(d.read_reg(kWord), 0x0Fu);
    EXPECT_EQ(last_log(d), "ReadReg 0x4B100400");
}

TEST(OtpWords, KeepTheirBitsOverAResetUnlikeRegisters) {
    ChipDriver d(chip(0x5830));
    d.write_reg(kWord, 0xA5);
    d.write_reg(0x20000000, 7);
    d.chip->reset_to_rom(d.now);
    EXPECT_EQ(d.read_reg(kWord), 0xA5u);
    EXPECT_EQ(d.read_reg(0x20000000), 0u);
}

// Permission fields: 0 read/write, 3 read-only, 15 no access; only raised.
struct PermissionCase {
    const char* name;
    uint32_t word;        // the OTP word
    uint32_t reg;         // its permission register
    unsigned nibble;      // its field
};

class OtpPermission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(OtpPermission, ReadOnlyRefusesWritesNoAccessReadsZeroFieldsOnlyRise) {
    const PermissionCase& c = GetParam();
    ChipDriver d(chip(0x5810C));
    d.write_reg(c.word, 0x11);
    d.write_reg(c.reg, 3u << (4 * c.nibble));
    d.write_reg(c.word, 0x22);
    EXPECT_NE(last_log(d).find("refused: permission 3"), std::string::npos) << last_log(d);
    EXPECT_EQ(d.read_reg(c.word), 0x11u);
    // Lowering the field back to 0 does nothing.
    d.write_reg(c.reg, 0);
    EXPECT_EQ(d.read_reg(c.reg), 3u << (4 * c.nibble));
    d.write_reg(c.word, 0x22);
    EXPECT_EQ(d.read_reg(c.word), 0x11u);
    // No access: the word reads 0 and still takes no write.
    d.write_reg(c.reg, 15u << (4 * c.nibble));
    EXPECT_EQ(d.read_reg(c.word), 0u);
    d.write_reg(c.reg, 3u << (4 * c.nibble));
    EXPECT_EQ(d.read_reg(c.reg), 15u << (4 * c.nibble));
    EXPECT_EQ(d.chip->registers().otp().cells()[c.word], 0x11u);
}

TEST_P(OtpPermission, AFieldGuardsItsOwnWordsOnly) {
    const PermissionCase& c = GetParam();
    ChipDriver d(chip(0x5810C));
    d.write_reg(c.reg, 15u << (4 * c.nibble));
    // The neighbour that another field guards takes writes and reads them.
    const uint32_t neighbour = c.reg == kPermission ? c.word + 4 : c.word + 0x80;
    d.write_reg(neighbour, 0x5A);
    EXPECT_EQ(d.read_reg(neighbour), 0x5Au);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, OtpPermission,
    ::testing::Values(PermissionCase{"FirstWord", 0x4B100400, 0x4B100080, 0},
                      PermissionCase{"WordFiveOfASecondRegister", 0x4B100434, 0x4B100084, 5},
                      PermissionCase{"LastWord", 0x4B1007FC, 0x4B1000FC, 7},
                      PermissionCase{"BlockOfTheSecondArea", 0x4B010184, 0x4B100010, 3},
                      PermissionCase{"BlockOfItsThirdKiB", 0x4B010B80, 0x4B100018, 7}),
    [](const ::testing::TestParamInfo<PermissionCase>& i) { return i.param.name; });

// Power: each chip's OTP takes writes only in the state its own power-on
// sequence leaves; the sequence is applied register by register.
struct PowerStep {
    uint32_t address;
    uint32_t set;
    uint32_t clear;
};

struct PowerCase {
    const char* name;
    uint32_t chip_id;
    std::vector<PowerStep> steps;  // after the last one the OTP is powered, not before
};

void apply(ChipDriver& d, const PowerStep& s) { d.write_reg(s.address, (d.read_reg(s.address) | s.set) & ~s.clear); }

class OtpPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(OtpPower, WritesTakeOnlyWhenTheSequenceIsComplete) {
    const PowerCase& c = GetParam();
    ChipDriver d(chip(c.chip_id));
    uint32_t bit = 1;
    for (const PowerStep& s : c.steps) {
        d.write_reg(kWord, bit);
        EXPECT_NE(last_log(d).find("refused: OTP not powered"), std::string::npos) << last_log(d);
        d.write_reg(0x4B005000, bit);
        apply(d, s);
        bit <<= 1;
    }
    EXPECT_EQ(d.read_reg(kWord), 0u);
    EXPECT_EQ(d.read_reg(0x4B005000), 0u);
    d.write_reg(kWord, 0x80000000);
    d.write_reg(kPermission, 0x30);
    EXPECT_EQ(d.read_reg(kWord), 0x80000000u);
    EXPECT_EQ(d.read_reg(kPermission), 0x30u);
    // Undoing the first step powers the block down again.
    apply(d, {c.steps[0].address, c.steps[0].clear, c.steps[0].set});
    d.write_reg(kWord, 1);
    EXPECT_EQ(d.read_reg(kWord), 0x80000000u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, OtpPower,
    ::testing::Values(PowerCase{"Chip5820", 0x5820, {{0x44880010, 0x80000000, 0}, {0x44010040, 0, 0x8}}},
                      PowerCase{"Chip5850", 0x5850, {{0x44880000, 0x80000000, 0}, {0x4B00800C, 1, 0}}},
                      PowerCase{"Chip3D40", 0x3D40, {{0x4B00800C, 1, 0}, {0x44880000, 0x80000000, 0}}},
                      PowerCase{"Chip5870", 0x5870, {{0x44880000, 0x80000000, 0}}}),
    [](const ::testing::TestParamInfo<PowerCase>& i) { return i.param.name; });

void power_5820(ChipDriver& d, bool on) {
    uint32_t v = d.read_reg(0x44880010);
    d.write_reg(0x44880010, on ? v | 0x80000000u : v & ~0x80000000u);
    uint32_t aux = d.read_reg(0x44010040);
    d.write_reg(0x44010040, on ? aux & ~8u : aux | 8u);
}

TEST(Otp5820Status, BusyForTheConfiguredReadsAfterEachPowerChange) {
    sim::SimConfig c = chip(0x5820);
    c.otp_busy_reads = 2;
    ChipDriver d(c);
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 05 03 C4 02 10 4B"))), "04 0E 0C 01 E0 FC 03 C4 02 10 4B 00 00 00 00");
    power_5820(d, true);
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 05 03 C4 02 10 4B"))), "04 0E 0C 01 E0 FC 03 C4 02 10 4B 01 00 00 00");
    EXPECT_EQ(d.read_reg(0x4B1002C4), 1u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 0u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 0u);
    // Power-off: the host clears the power bit, polls, writes 0 to 0x4B1002C8, isolates.
    d.write_reg(0x44880010, d.read_reg(0x44880010) & ~0x80000000u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 1u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 1u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 0u);
    d.write_reg(0x4B1002C8, 0);
    d.write_reg(0x44010040, d.read_reg(0x44010040) | 8u);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 0u) << "no change of power, no busy";
    // The status register is read-only.
    d.write_reg(0x4B1002C4, 1);
    EXPECT_EQ(d.read_reg(0x4B1002C4), 0u);
}

TEST(Otp5820Status, StuckBusyFaultNeverClears) {
    sim::SimConfig c = chip(0x5820);
    c.faults.otp_stuck_busy = true;
    ChipDriver d(c);
    power_5820(d, true);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(d.read_reg(0x4B1002C4), 1u) << i;
}

TEST(OtpFaults, AWordReadsBackWithOneBitWrong) {
    sim::SimConfig c = chip(0x5810C);
    c.faults.otp_bit_errors = {{0x4B0057E4, 9}};
    ChipDriver d(c);
    d.write_reg(0x4B0057E0, 0x11111111);
    d.write_reg(0x4B0057E4, 0x22222222);
    EXPECT_EQ(d.read_reg(0x4B0057E0), 0x11111111u);
    EXPECT_EQ(d.read_reg(0x4B0057E4), 0x22222222u ^ 0x200u);
    // What the word holds is what was written.
    EXPECT_EQ(d.chip->registers().otp().cells()[0x4B0057E4], 0x22222222u);
}

TEST(OtpLog, MemoryWriteIntoTheOtpBlockFollowsTheSameRules) {
    ChipDriver d(chip(0x5850));
    // Unpowered: the bytes do not land, the log says why.
    EXPECT_EQ(hex(d.exchange(B("01 E0 FC 09 21 10 48 00 4B 61 62 63 64"))), "04 0E 0A 01 E0 FC 21 10 48 00 4B 04 00");
    EXPECT_EQ(last_log(d), "MemoryWrite 0x4B004810 len 4 [OTP key 0x4B004810 refused: OTP not powered]");
    EXPECT_EQ(d.read_reg(0x4B004810), 0u);
    d.write_reg(0x44880000, 0x80000000);
    d.write_reg(0x4B00800C, 1);
    d.exchange(B("01 E0 FC 09 21 10 48 00 4B 61 62 63 64"));
    EXPECT_EQ(d.read_reg(0x4B004810), 0x64636261u);
    // Bytes across a word boundary: one write per word.
    d.exchange(B("01 E0 FC 09 21 1A 48 00 4B 31 32 33 34"));
    EXPECT_EQ(last_log(d),
              "MemoryWrite 0x4B00481A len 4 [OTP key 0x4B004818 |= 0x32310000 -> 0x32310000; "
              "OTP key 0x4B00481C |= 0x00003433 -> 0x00003433]");
}

}  // namespace
