// "user_operate" records on the external flash: plain bytes at the byte and
// 4 KiB command boundaries, the dumps of the run log, and flash OTP data in
// the security registers with the mark in sector 0. What the flash holds is
// read from the simulator.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicedata_fixture.h"

namespace {

// Two lowercase digits per byte, high nibble first, with no separators: {0xA1, 0x0F} gives "a10f".
std::string hex_of(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> out(n);
    // Adds 7 per byte and wraps at 256: with seed 1 the bytes are 1, 8, 15, and so on, and i = 37
    // gives 260, stored as 4.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 7);
    return out;
}

// Only the user_operate stage is on; document() leaves every other stage off.
SecurityConfig flash_document(ChipBench& bench, std::vector<UserOperateRecord> records) {
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = std::move(records);
    return s;
}

// Lowercase hex with no prefix, as the records' addresses and lengths are written: 0x201 gives
// "201".
std::string hex_len(size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

struct SizeCase {
    const char* name;
    uint32_t start;
    size_t length;
    size_t byte_writes;    // FlashWrite commands
    size_t sector_writes;  // FlashWrite4K commands
};

class FlashWriteSizes : public ::testing::TestWithParam<SizeCase> {};

// Each case builds a fresh bench, so the command counts start from zero.
TEST_P(FlashWriteSizes, FlashHoldsTheDataAndNothingElse) {
    const SizeCase& c = GetParam();
    ChipBench bench(kId5850, CHIP_KIND_5850);
    const std::vector<uint8_t> data = pattern(c.length);
    const SecurityConfig s =
        flash_document(bench, {user_record("flash_data", "write", hex_len(c.start), hex_len(c.length), hex_of(data), "hex")});
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1) << console.text();
    EXPECT_EQ(bench.flash(c.start, c.length), data);
    // The bytes just past the end and just before the start must still read 0xFF. The check before
    // the start needs start to be at least 1.
    EXPECT_EQ(bench.flash(c.start + uint32_t(c.length), 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(bench.flash(c.start - 1, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(bench.count("FlashWrite"), c.byte_writes);
    EXPECT_EQ(bench.count("FlashWrite4K"), c.sector_writes);
    // Writes go to flash that is already erased, and the engine sends no erase command for them.
    EXPECT_EQ(bench.count("FlashErase") + bench.count("FlashErase4K"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, FlashWriteSizes,
    ::testing::Values(SizeCase{"ThreeBytes", 0x10001, 3, 1, 0},
                      // More than one command carries: split at flash pages.
                      SizeCase{"ByteCommandsUpTo512", 0x10000, 0x200, 4, 0},
                      SizeCase{"Unaligned300", 0x10080, 300, 2, 0},
                      SizeCase{"SectorCommandFrom513", 0x10000, 0x201, 0, 1},
                      SizeCase{"WholeSector", 0x10000, 0x1000, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashRecords, TooLongIsRefusedBeforeAnything) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    const ChipState before = bench.state();
    const SecurityConfig s =
        flash_document(bench, {user_record("flash_data", "write", "10000", "1001", hex_of(pattern(0x1001)), "hex")});
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -1);
    EXPECT_TRUE(console.has("name = flash_data,max length is 4K\n"));
    EXPECT_EQ(bench.command_total(), 0u);
    EXPECT_EQ(bench.state(), before);
}

TEST(FlashRecords, ReadDumps) {
    struct Case {
        const char* type;
        std::vector<uint8_t> bytes;
        std::string dump;
    };
    std::vector<uint8_t> seventeen = pattern(17, 0x10);
    std::string seventeen_dump;
    // The expected hex dump is "%02x " for each byte, with a line break after the 16th byte, so 17
    // bytes run onto a second line.
    for (size_t i = 0; i < 17; ++i) {
        char pair[8];
        std::snprintf(pair, sizeof pair, "%02x ", seventeen[i]);
        seventeen_dump += pair;
        if (i == 15) seventeen_dump += "\n";
    }
    const Case cases[] = {
        {"ascii", {0x41, 0x42, 0x0a}, "A B . "},
        {"hex", seventeen, seventeen_dump},
        {"raw", {1, 2, 3}, ""},
    };
    for (const Case& c : cases) {
        ChipBench bench(kId5850, CHIP_KIND_5850);
        // The bytes are seeded in the simulator before the run, so no command is logged for them,
        // and the count of 1 is the record's own read.
        bench.sim_chip->set_flash_bytes(0x2000, c.bytes);
        const SecurityConfig s =
            flash_document(bench, {user_record("flash_name", "read", "2000", hex_len(c.bytes.size()), "", c.type)});
        ConsoleCapture console;
        ASSERT_EQ(bench.run(s), 1);
        EXPECT_TRUE(console.has("name = flash_name,Addr = 0x2000,Read = " + c.dump + "\n")) << c.type << console.text();
        EXPECT_EQ(bench.count("FlashRead"), 1u);
    }
}

TEST(FlashRecords, ReadBackDifferenceFails) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    // Programming cannot set bits that are already clear.
    bench.sim_chip->set_flash_bytes(0x3000, {0x00, 0x00});
    const SecurityConfig s = flash_document(bench, {user_record("flash_data", "write", "3000", "2", "ffff", "hex")});
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -1);
    EXPECT_TRUE(console.has("name = flash_data,Write data is different with read data"));
}

TEST(FlashRecords, Write5820LogLine) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    SecurityConfig s = flash_document(bench, {user_record("flash_data", "write", "3000", "2", "a1b2", "hex")});
    // With an empty permission, the 5820 run succeeds, and the write line shows the data as "0xa1
    // b2 ".
    s.user_operate[0].permission = "";  // no permission pass for a flash record
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1) << console.text();
    EXPECT_TRUE(console.has("name = flash_data,addr = 0x3000,write = 0xa1 b2 \n"));
    EXPECT_EQ(bench.flash(0x3000, 2), (std::vector<uint8_t>{0xA1, 0xB2}));
}

// Flash OTP data: 0xA5, two bytes, 124, then the rest of the header.
std::vector<uint8_t> otp_data(size_t n) {
    // Byte 0 becomes 0xA5 and byte 3 becomes 124, the two header values the engine checks; the
    // pattern makes the bytes after byte 3 not all zero.
    std::vector<uint8_t> d = pattern(n, 3);
    d[0] = 0xA5;
    d[3] = 124;
    return d;
}

TEST(FlashOtp, ProgramsTheSecurityRegisterAndMarksSector0) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    const std::vector<uint8_t> sector0 = pattern(0x1000, 9);
    // Sector 0 is filled with a known pattern, so that the test can show only one byte changes.
    bench.sim_chip->set_flash_bytes(0, sector0);
    const std::vector<uint8_t> data = otp_data(0x90);
    const SecurityConfig s =
        flash_document(bench, {user_record("flash_otp_cfg", "write", "1000", "90", hex_of(data), "hex")});
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1) << console.text();
    EXPECT_EQ(bench.security(0x1000, 0x90), data);
    std::vector<uint8_t> marked = sector0;
    // Apart from this one byte, set to 0xE1, sector 0 keeps the pattern.
    marked[0x116] = 0xE1;
    EXPECT_EQ(bench.flash(0, 0x1000), marked);
    // "otp" in the name frames the record with the OTP power.
    const auto writes = bench.register_writes();
    ASSERT_FALSE(writes.empty());
    // The first and last register writes of the run bracket the OTP record.
    EXPECT_EQ(writes.front(), std::make_pair(0x44880000u, 0x80000000u));
    EXPECT_EQ(writes.back(), std::make_pair(0x4B00800Cu, 0u));
}

TEST(FlashOtp, DataWithoutMagicIsSkippedWithoutPowerOff) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    std::vector<uint8_t> data = otp_data(0x80);
    // Byte 0 is no longer 0xA5, so the engine skips this record rather than refusing the document,
    // and the next record still runs.
    data[0] = 0x00;
    const SecurityConfig s =
        flash_document(bench, {user_record("flash_otp_cfg", "write", "1000", "80", hex_of(data), "hex"),
                               user_record("key0", "write", "20001000", "4", "11223344", "hex")});
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_TRUE(console.has("name = flash_otp_cfg,uos.data byte[0] != 0xA5,skip write process"));
    // The skipped OTP record leaves only the two writes before it, with no closing write of 0 to
    // 0x4B00800C, followed by key0's write.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x44880000, 0x80000000}, {0x4B00800C, 1}, {0x20001000, 0x11223344}};
    EXPECT_EQ(bench.register_writes(), expected);
    // The security register still holds four 0xFF bytes, as the read test below finds on a fresh
    // chip.
    EXPECT_EQ(bench.security(0x1000, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(bench.count("FlashErase"), 0u);
}

TEST(FlashOtp, HeaderRefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string message;
    };
    std::vector<uint8_t> empty(0x80, 0);
    empty[0] = 0xA5;
    std::vector<uint8_t> bad3 = otp_data(0x80);
    // 0x7B is 123, one below the 124 the engine wants in byte 3.
    bad3[3] = 0x7B;
    const Case cases[] = {
        {"AllZero", empty, "name = flash_otp_cfg,All values between byte3 and byte127 are empty"},
        {"Byte3", bad3, "name = flash_otp_cfg,uos.data byte[3] != 124"},
    };
    for (const Case& c : cases) {
        ChipBench bench(kId5850, CHIP_KIND_5850);
        const ChipState before = bench.state();
        const SecurityConfig s =
            flash_document(bench, {user_record("key0", "write", "20001000", "4", "11223344", "hex"),
                                   user_record("flash_otp_cfg", "write", "1000", "80", hex_of(c.data), "hex")});
        ConsoleCapture console;
        EXPECT_EQ(bench.run(s), -1) << c.name;
        EXPECT_TRUE(console.has(c.message)) << c.name << console.text();
        EXPECT_EQ(bench.command_total(), 0u) << c.name;
        EXPECT_EQ(bench.state(), before) << c.name;
    }
}

TEST(FlashOtp, ReadLogsTheSecurityRegister) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    const SecurityConfig s = flash_document(bench, {user_record("flash_otp_cfg", "read", "1000", "4", "", "hex")});
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    // Nothing has been programmed, so the four security-register bytes read ff.
    EXPECT_TRUE(console.has("name = flash_otp_cfg,Addr = 0x1000,Read = ff ff ff ff \n")) << console.text();
}

}  // namespace
