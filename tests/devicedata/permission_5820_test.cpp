// The 5820's OTP permission fields: where a word's field lives, the checks
// before a read or write, raising a field after a write, and the 5820
// engine's runs with its power sequence and permission passes. Fields are
// read back from the simulator.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devicedata/otp_permission.h"
#include "devicedata_fixture.h"

namespace {

// Two address ranges map to 4-bit fields, eight fields to a 32-bit register. In 0x4B100400 to
// 0x4B1007FF each word has its own field, starting at register 0x4B100080: 0x4B10041C is word 7,
// so its shift is 7 * 4 = 28. In 0x4B010000 to 0x4B010BFF each 0x80-byte block has one field,
// starting at 0x4B100010: 0x4B010BFC is block 23, so register 0x4B100010 + (23 / 8) * 4 =
// 0x4B100018 and shift (23 % 8) * 4 = 28.
TEST(PermissionField, Locations) {
    struct Case {
        uint32_t address;
        bool found;
        uint32_t reg;
        uint32_t shift;
    };
    const Case cases[] = {
        {0x4B100400, true, 0x4B100080, 0},  {0x4B10041C, true, 0x4B100080, 28}, {0x4B100420, true, 0x4B100084, 0},
        {0x4B1007FC, true, 0x4B1000FC, 28}, {0x4B010000, true, 0x4B100010, 0},  {0x4B010080, true, 0x4B100010, 4},
        {0x4B0103FC, true, 0x4B100010, 28}, {0x4B010400, true, 0x4B100014, 0},  {0x4B010BFC, true, 0x4B100018, 28},
        {0x4B100800, false, 0, 0},          {0x4B010C00, false, 0, 0},          {0x4B1003FC, false, 0, 0},
    };
    for (const Case& c : cases) {
        PermissionField f{};
        ASSERT_EQ(find_permission_field(c.address, f), c.found) << std::hex << c.address;
        // A refused address leaves f as it was, so for those cases only the return value is
        // compared.
        if (!c.found) continue;
        EXPECT_EQ(f.reg, c.reg) << std::hex << c.address;
        EXPECT_EQ(f.shift, c.shift) << std::hex << c.address;
    }
}

// The table bears out these rules. A field of 0 lets "ro" through for both read and write. Any
// non-zero field refuses a write. For a read, field 3 passes "ro" and "na" but not "wr", and field
// 15 refuses "ro". A permission text the code does not know is refused even when the field is
// free.
TEST(CheckOtpPermission, ReadAndWriteRules) {
    struct Case {
        const char* permission;
        uint32_t field;
        bool for_read;
        bool allowed;
    };
    const Case cases[] = {
        {"ro", 3, true, true},  {"ro", 15, true, false}, {"wr", 3, true, false}, {"na", 3, true, true},
        {"ro", 0, true, true},  {"ro", 0, false, true},  {"ro", 3, false, false}, {"wr", 3, false, false},
        {"xx", 0, true, false},
    };
    ChipBench bench(kId5820, CHIP_KIND_5820);
    for (const Case& c : cases) {
        // Word 0x4B100404 is field 1 of 0x4B100080.
        bench.set_reg(0x4B100080, 0xF0F0F00F | (c.field << 4));
        ConsoleCapture console;
        EXPECT_EQ(check_otp_permission(bench.device, "otp_w1", 0x4B100404, c.permission, c.for_read), c.allowed)
            << c.permission << " " << c.field << " " << c.for_read;
    }
}

// Field 1 of 0x4B100080 goes from 0 to 3 when "ro" is set. The field being non-zero is what makes
// the later "na" request refuse.
TEST(SetOtpPermission, RaisesAFreeFieldOnly) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    bench.set_reg(0x4B100080, 0xF0F0F00F);
    // The fields are OTP too: they take writes while the OTP power is on.
    ASSERT_EQ(bench.device.write_register(0x44880010, 0x80000000), 1);
    // Clearing 0x44010040 also clears its bit 3, which is the auxiliary power-on step the engine
    // test below expects.
    ASSERT_EQ(bench.device.write_register(0x44010040, 0), 1);
    ConsoleCapture console;
    EXPECT_EQ(set_otp_permission(bench.device, "otp_w1", 0x4B100404, "ro"), 1);
    EXPECT_EQ(bench.reg(0x4B100080), 0xF0F0F03Fu);
    // Already read-only: refused, the register stays.
    EXPECT_EQ(set_otp_permission(bench.device, "otp_w1", 0x4B100404, "na"), 0);
    EXPECT_EQ(bench.reg(0x4B100080), 0xF0F0F03Fu);
    EXPECT_TRUE(console.has("name = otp_w1, addr = 0x4b100404,mode = write,permission_reg_address = 0x4b100080,"
                            "u32Permission = 0x0000000f,but u32CurrPermission = 0x00000003\n"));
    // An address with no permission field gives -3, distinct from the 0 of a refusal.
    EXPECT_EQ(set_otp_permission(bench.device, "x", 0x20000000, "ro"), -3);
    // 0x4B100408 is word 2, whose field (bits 8 to 11) is still 0, so the 0 here comes from the
    // unknown "zz" text and not from a set field.
    EXPECT_EQ(set_otp_permission(bench.device, "x", 0x4B100408, "zz"), 0);
}

constexpr uint32_t kCtrl5820 = 0x44880010;
constexpr uint32_t kAux5820 = 0x44010040;

// The record's 8 bytes cover words 1 and 2. The permission pass sets both of their fields to 3: (3
// << 4) | (3 << 8) = 0x330 in a register that started at 0.
TEST(Engine5820, OtpWriteThenPermissionPass) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    // Presetting the auxiliary register to 0xF makes the power-on clear of bit 3 visible as 0x7,
    // and its restore at power-off visible as 0xF again.
    bench.set_reg(kAux5820, 0x0000000F);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    // No last_valid_addr: the 5820 lets the record through.
    s.user_operate = {user_record("otp_w", "write", "4b100404", "8", "1122334455667788", "hex", "0")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1) << console.text();
    EXPECT_EQ(bench.reg(0x4B100404), 0x11223344u);
    EXPECT_EQ(bench.reg(0x4B100408), 0x55667788u);
    // Both words became read-only.
    EXPECT_EQ(bench.reg(0x4B100080), 0x00000330u);
    EXPECT_TRUE(console.has("name = otp_w,addr = 0x4b100404,write = 0x11223344 , read = 0x11223344"));
    // Power-on: enable bit, aux bit 3 cleared; power-off: enable bit cleared,
    // 0x4B1002C8 cleared, aux bit 3 set again. Once for the record, once for its pass.
    const std::vector<std::pair<uint32_t, uint32_t>> power = {
        {kCtrl5820, 0x80000000}, {kAux5820, 0x00000007}, {kCtrl5820, 0}, {0x4B1002C8, 0}, {kAux5820, 0x0000000F}};
    // Only the power registers are kept, so the data-word and permission-field writes between the
    // frames do not enter the comparison.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& w : bench.register_writes())
        if (w.first == kCtrl5820 || w.first == kAux5820 || w.first == 0x4B1002C8) seen.push_back(w);
    std::vector<std::pair<uint32_t, uint32_t>> twice = power;
    twice.insert(twice.end(), power.begin(), power.end());
    EXPECT_EQ(seen, twice);
}

// 0x30 sets field 1 to 3. The write is refused with -9 before it is burnt, so the word stays 0.
TEST(Engine5820, WriteToReadOnlyWordRefused) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    bench.set_reg(0x4B100080, 0x00000030);  // word 0x4B100404 read-only
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = {user_record("key_w", "write", "4b100404", "4", "11223344", "hex")};
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -9);
    EXPECT_TRUE(console.has("name : key_w,check_otp_permission fail!\n"));
    EXPECT_EQ(bench.reg(0x4B100404), 0u);
}

// 0x4B010000 is block 0 of the block range. A field of 0xF refuses a read, and security_data
// records face the same permission check as user records.
TEST(Engine5820, ReadOfNoAccessWordRefused) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    bench.set_reg(0x4B100010, 0x0000000F);  // first block of 0x4B010000: no access
    SecurityConfig s = bench.document();
    s.security_data_enable = "true";
    s.security_data = {security_record("key", "read", "4b010000", "4", "", "hex")};
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -9);
    EXPECT_TRUE(console.has("name : key,check_otp_permission fail!\n"));
}

// The simulator's OTP status never leaves busy, so the engine gives up with -7 and the data word
// is never written.
TEST(Engine5820, StatusStaysBusy) {
    ChipBench bench(kId5820, CHIP_KIND_5820, [](sim::SimConfig& config) { config.faults.otp_stuck_busy = true; });
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = {user_record("otp_w", "write", "4b100404", "4", "11223344", "hex")};
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -7);
    EXPECT_TRUE(console.has("Power on , Addr = 0x4b1002c4,value = 0x00000001"));
    // Per the expected count, the run makes two register reads plus exactly one more for each
    // retry of the job's m_retry_count.
    EXPECT_EQ(bench.count("ReadReg"), 1u + 1u + size_t(bench.job.m_retry_count));
    EXPECT_EQ(bench.reg(0x4B100404), 0u);
}

}  // namespace
