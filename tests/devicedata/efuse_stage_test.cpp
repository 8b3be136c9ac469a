// The engine's eFuse and security-control stages against the virtual chip:
// the bytes the eFuse holds afterwards, the enable writes of the 5850, and
// the log lines of read records and failed burns.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicedata_fixture.h"

namespace {

struct EfuseCase {
    const char* name;
    uint32_t chip_id;
    uint8_t kind;
    std::function<void(SecurityConfig&)> setup;
    std::map<uint32_t, uint8_t> burnt_before;
    int result;
    std::map<uint32_t, uint8_t> expected;  // bytes that differ from zero afterwards
    std::vector<std::string> log_lines;
};

class EfuseStages : public ::testing::TestWithParam<EfuseCase> {};

TEST_P(EfuseStages, ChipEfuseHoldsWhatWasAsked) {
    const EfuseCase& c = GetParam();
    ChipBench bench(c.chip_id, c.kind);
    for (const auto& [a, v] : c.burnt_before) bench.set_efuse(a, v);
    SecurityConfig s = bench.document();
    c.setup(s);
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), c.result);
    const std::vector<uint8_t> efuse = bench.efuse();
    for (uint32_t a = 0; a < efuse.size(); ++a) {
        const auto it = c.expected.find(a);
        EXPECT_EQ(efuse[a], it == c.expected.end() ? 0 : it->second) << "byte " << a;
    }
    for (const std::string& line : c.log_lines) EXPECT_TRUE(console.has(line)) << line << "\n" << console.text();
}

void efuse_records(SecurityConfig& s, std::vector<EfuseRecord> records) {
    s.efuse_enable = "true";
    s.efuse = std::move(records);
}

void ctrl_entries(SecurityConfig& s, std::map<std::string, std::string> entries) {
    s.security_ctrl_enable = "true";
    s.security_ctrl = std::move(entries);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EfuseStages,
    ::testing::Values(
        // Four bytes or more are little-endian words.
        EfuseCase{"WordLittleEndian", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "4", "4", "0x12345678")}); },
                  {}, 1, {{4, 0x78}, {5, 0x56}, {6, 0x34}, {7, 0x12}}, {"Operate EFuse OK\n"}},
        // Fewer bytes come in text order.
        EfuseCase{"BytesInTextOrder", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "8", "2", "abcd")}); }, {}, 1,
                  {{8, 0xAB}, {9, 0xCD}}, {}},
        // The 5820 reverses them.
        EfuseCase{"BytesReversedOn5820", kId5820, CHIP_KIND_5820,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "0", "2", "abcd")}); }, {}, 1,
                  {{0, 0xCD}, {1, 0xAB}}, {}},
        // The 5810N powers eFuse set A with bit 31 of 0x00800008.
        EfuseCase{"Set5810N", 0x5810C, CHIP_KIND_5810N,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "10", "4", "a1b2c3d4")}); }, {}, 1,
                  {{0x10, 0xD4}, {0x11, 0xC3}, {0x12, 0xB2}, {0x13, 0xA1}}, {}},
        EfuseCase{"ReadRecordLogsOnly", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("read", "2", "2", "")}); },
                  {{2, 0x5A}}, 1, {{2, 0x5A}},
                  {"read eFuse, addr = 0x02,read = 0x5a", "read eFuse, addr = 0x03,read = 0x00"}},
        EfuseCase{"NoRecordsStillOperates", kId5850, CHIP_KIND_5850, [](SecurityConfig& s) { efuse_records(s, {}); },
                  {{7, 0x01}}, 1, {{7, 0x01}}, {"Operate EFuse OK\n"}},
        // A byte already holding its value is commanded and verified all the same.
        EfuseCase{"AlreadyBurnt", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "5", "1", "11")}); }, {{5, 0x11}},
                  1, {{5, 0x11}}, {"written eFuse, addr = 0x05,write = 0x11,read = 0x11"}},
        // Extra bits already burnt cannot be taken back: the read-back fails.
        EfuseCase{"OtherBitsFail", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { efuse_records(s, {efuse_record("write", "5", "1", "01")}); }, {{5, 0x02}},
                  -1, {{5, 0x03}},
                  {"written eFuse, addr = 0x05,write = 0x01,read = 0x03", "write efuse data is different with Read!\n",
                   "Read & Write EFuse Fail! iRet = -8\n"}},
        EfuseCase{"CtrlSetsBit", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { ctrl_entries(s, {{"flag_a", "5,3,1"}, {"flag_b", "6,3,0"}}); }, {}, 1,
                  {{5, 0x08}}, {"key:flag_a -> value:5,3,1", "key:flag_b -> value:6,3,0", "Operate EFuse OK\n"}},
        // Byte 30's enable bit runs the enable writes of the 5850 after the burn.
        EfuseCase{"CtrlEnableSequence", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) { ctrl_entries(s, {{"secure_boot", "30,0,1"}}); }, {}, 1, {{30, 0x01}},
                  {"enable efuse : 1"}},
        // Both stages share the buffer; the eFuse stage burns first.
        EfuseCase{"BothStages", kId5850, CHIP_KIND_5850,
                  [](SecurityConfig& s) {
                      efuse_records(s, {efuse_record("write", "1", "1", "f0")});
                      ctrl_entries(s, {{"x", "2,7,1"}});
                  },
                  {}, 1, {{1, 0xF0}, {2, 0x80}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnableSequence, FiveWritesWithTheLogBits) {
    const std::pair<std::map<std::string, std::string>, uint32_t> cases[] = {
        {{{"a", "30,0,1"}}, 0x80011E03},
        // Bits 1 and 2 of byte 30 pick n: n = 1 here.
        {{{"a", "30,0,1"}, {"b", "30,1,1"}}, 0x80031E03},
    };
    for (const auto& [entries, word] : cases) {
        ChipBench bench(kId5850, CHIP_KIND_5850);
        SecurityConfig s = bench.document();
        s.security_ctrl_enable = "true";
        s.security_ctrl = entries;
        ConsoleCapture console;
        ASSERT_EQ(bench.run(s), 1);
        size_t enables = 0;
        for (const auto& [address, value] : bench.register_writes()) enables += address == 0x44880000 && value == word;
        // The burn's own start command of byte 30 is the same word, then the five enable writes.
        EXPECT_EQ(enables, 6u) << std::hex << word;
        // The OTP power goes off afterwards.
        EXPECT_EQ(bench.register_writes().back(), std::make_pair(0x4B00800Cu, 0u));
    }
}

TEST(EnableSequence, NotOn5820) {
    ChipBench bench(kId5820, CHIP_KIND_5820);
    SecurityConfig s = bench.document();
    s.security_ctrl_enable = "true";
    s.security_ctrl = {{"a", "3,0,1"}};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.efuse()[3], 0x01);
    EXPECT_FALSE(console.has("enable efuse"));
}

TEST(EfuseFailure, BusyEfuseEndsTheStage) {
    struct Case {
        uint32_t chip_id;
        uint8_t kind;
        std::string message;
    };
    const Case cases[] = {
        {kId5850, CHIP_KIND_5850, "Read & Write EFuse Fail! iRet = -7 -> CQN_WIFI_CHIPSET::user_operate : 3324\n"},
        {kId5820, CHIP_KIND_5820, "Read & Write EFuse Fail! iRet = -7 -> CQN_WIFI_5820::user_operate_qn5820 : 1698\n"},
    };
    for (const Case& c : cases) {
        // Busy longer than the second the engine waits for a command.
        ChipBench bench(c.chip_id, c.kind, [](sim::SimConfig& config) { config.faults.efuse_busy_fault_ms = 1500; });
        SecurityConfig s = bench.document();
        s.security_ctrl_enable = "true";
        s.security_ctrl = {{"a", "1,0,1"}};
        ConsoleCapture console;
        EXPECT_EQ(bench.run(s), -1);
        EXPECT_TRUE(console.has(c.message)) << console.text();
        EXPECT_EQ(bench.efuse()[1], 0);
    }
}

}  // namespace
