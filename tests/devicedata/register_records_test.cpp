// "user_operate" register records and "security_data" key records run by the
// common engine against the virtual chip: the words the chip holds
// afterwards, the OTP power framing it saw, and what the run log shows of
// words in the key ranges.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devicedata_fixture.h"
#include "devicedata/device_data_text.h"
#include "support/util.h"

namespace {

// kCtrl and kAux are the 5850's OTP power registers: the framing cases show kCtrl set to
// 0x80000000 and kAux to 1 at power-on, and both back to 0 at power-off.
constexpr uint32_t kRam = 0x20001000;  // plain registers, no OTP rules
constexpr uint32_t kCtrl = 0x44880000;
constexpr uint32_t kAux = 0x4B00800C;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// len is the record's byte_len text, data its data text and type "hex", "ascii" or anything else.
// before and after are the two words at kRam and kRam + 4.
struct WriteCase {
    const char* name;
    std::string len;
    std::string data;
    std::string type;
    uint32_t before[2];  // the two words at kRam before the run
    uint32_t after[2];
};

class RegisterWrite : public ::testing::TestWithParam<WriteCase> {};

// The record starts at kRam, so its first piece lands in the first word and any remainder in the
// second.
TEST_P(RegisterWrite, ChipHoldsTheComposedWords) {
    const WriteCase& c = GetParam();
    ChipBench bench(kId5850, CHIP_KIND_5850);
    bench.set_reg(kRam, c.before[0]);
    bench.set_reg(kRam + 4, c.before[1]);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = {user_record("key0", "write", "20001000", c.len, c.data, c.type)};
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.reg(kRam), c.after[0]);
    EXPECT_EQ(bench.reg(kRam + 4), c.after[1]);
}

// Hex data, after an optional 0x, is cut into 8-digit pieces, one per word. A piece of 2, 4 or 6
// digits replaces that many low bytes and keeps the chip's upper bytes. A piece of another length
// is written as a whole number with zero upper bytes ("123" gives 0x00000123). In "0x12345678AB"
// the piece "AB" becomes the low byte of 0xCCDDEEFF, giving 0xCCDDEEAB. In ascii the first
// character is the low byte: "ABCD" gives 0x44434241.
INSTANTIATE_TEST_SUITE_P(
    Engine, RegisterWrite,
    ::testing::Values(
        // The second word keeps its upper bytes: two digits replace the low byte.
        WriteCase{"HexTwoWords", "5", "0x12345678AB", "hex", {0, 0xCCDDEEFF}, {0x12345678, 0xCCDDEEAB}},
        // The words follow the data, not byte_len.
        WriteCase{"DataBeyondByteLen", "4", "1122334455667788", "hex", {0, 0}, {0x11223344, 0x55667788}},
        WriteCase{"FourDigits", "2", "1234", "hex", {0xAABBCCDD, 0}, {0xAABB1234, 0}},
        WriteCase{"SixDigits", "3", "123456", "hex", {0xAABBCCDD, 0}, {0xAA123456, 0}},
        WriteCase{"OddDigitsWholeWord", "3", "123", "hex", {0xAABBCCDD, 0}, {0x00000123, 0}},
        // The first character lands in bits 0 to 7; the upper bytes stay.
        WriteCase{"AsciiTwo", "2", "AB", "ascii", {0x11223344, 0}, {0x11224241, 0}},
        WriteCase{"AsciiFive", "5", "ABCDE", "ascii", {0, 0x11223344}, {0x44434241, 0x11223345}},
        // Neither hex nor ascii: nothing is written.
        WriteCase{"OtherType", "4", "11223344", "raw", {0x5A5A5A5A, 0}, {0x5A5A5A5A, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FramingCase {
    const char* name;
    uint32_t chip_id;
    uint8_t kind;
    Writes writes;
};

class PowerFraming : public ::testing::TestWithParam<FramingCase> {};

// The record name alone decides the framing. An "otp" name gets the full power-on and power-off
// writes, "bank1" gets only the power-off writes after the data, and "key0" gets none.
TEST_P(PowerFraming, RecordNameDecides) {
    const FramingCase& c = GetParam();
    ChipBench bench(c.chip_id, c.kind);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = {user_record(c.name, "write", "20001000", "4", "11223344", "hex")};
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.register_writes(), c.writes);
}

// The case name carries the chip kind because "otp_key0" appears for three chips.
INSTANTIATE_TEST_SUITE_P(
    Engine, PowerFraming,
    ::testing::Values(
        FramingCase{"otp_key0", kId5850, CHIP_KIND_5850,
                    {{kCtrl, 0x80000000}, {kAux, 1}, {kRam, 0x11223344}, {kCtrl, 0}, {kAux, 0}}},
        FramingCase{"bank1", kId5850, CHIP_KIND_5850, {{kRam, 0x11223344}, {kCtrl, 0}, {kAux, 0}}},
        FramingCase{"key0", kId5850, CHIP_KIND_5850, {{kRam, 0x11223344}}},
        // The 5810N writes its control register back as read.
        FramingCase{"otp_key0", 0x5810C, CHIP_KIND_5810N, {{0x00800074, 0}, {kRam, 0x11223344}, {0x00800074, 0}}},
        // The 5870 sets the enable bit but has no auxiliary bit.
        FramingCase{"otp_key0", kId5870, CHIP_KIND_5870, {{kCtrl, 0x80000000}, {kRam, 0x11223344}, {kCtrl, 0}}}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.param.kind); });

// OTP words take a write only while the chip's OTP power is on: a name with
// "otp" powers them, others do not.
TEST(OtpWords, NameDecidesWhetherTheWordIsBurnt) {
    struct Case {
        uint32_t chip_id;
        uint8_t kind;
        const char* name;
        int result;
        uint32_t held;
    };
    // On all three chips an "otp" name powers the OTP word so the write takes. Without power the
    // 5850's read-back differs, and the run stops with -9 leaving the word 0.
    const Case cases[] = {
        {kId5850, CHIP_KIND_5850, "otp_word", 1, 0x11223344}, {kId5870, CHIP_KIND_5870, "otp_word", 1, 0x11223344},
        {0x5810C, CHIP_KIND_5810N, "otp_word", 1, 0x11223344}, {kId5850, CHIP_KIND_5850, "word", -9, 0},
    };
    for (const Case& c : cases) {
        ChipBench bench(c.chip_id, c.kind);
        SecurityConfig s = bench.document();
        s.user_operate_enable = "true";
        s.user_operate = {user_record(c.name, "write", "4b100400", "4", "11223344", "hex")};
        ConsoleCapture console;
        EXPECT_EQ(bench.run(s), c.result) << c.name << " " << int(c.kind);
        EXPECT_EQ(bench.reg(0x4B100400), c.held) << c.name << " " << int(c.kind);
    }
}

TEST(RegisterRead, ByteLenIsHexadecimal) {
    // byte_len is read as hexadecimal and rounded up to whole words: "10" is 16 bytes, or 4 words,
    // and "6" is 6 bytes, or 2 words. "0" still reads one word. A read record makes no register
    // writes.
    const std::pair<const char*, size_t> cases[] = {{"10", 4}, {"6", 2}, {"0", 1}, {"4", 1}};
    for (const auto& [len, words] : cases) {
        ChipBench bench(kId5850, CHIP_KIND_5850);
        SecurityConfig s = bench.document();
        s.user_operate_enable = "true";
        s.user_operate = {user_record("key0", "read", "20001000", len, "", "hex")};
        ConsoleCapture console;
        ASSERT_EQ(bench.run(s), 1) << len;
        EXPECT_EQ(bench.count("ReadReg"), words) << len;
        EXPECT_EQ(bench.count("WriteReg"), 0u) << len;
    }
}

// The bytes are logged in memory order, low byte first: 0x64636261 gives "abcd" and 0x6665 gives
// "ef". The two zero bytes of the second word add nothing to the text.
TEST(RegisterRead, AsciiWordsLoggedAsText) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    bench.set_reg(kRam, 0x64636261);
    bench.set_reg(kRam + 4, 0x00006665);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    s.user_operate = {user_record("dev_name", "read", "20001000", "8", "", "ascii")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_TRUE(console.has("name = dev_name,Addr = 0x20001000,Read = abcdef\n")) << console.text();
}

// Two key ranges hide a read value in the log behind scramble_text; an address outside them shows
// the plain 0x form.
struct KeyLogCase {
    const char* name;
    uint32_t address;
    uint32_t value;
    std::string shown;  // what the log shows after "Read = "
};

class KeyRangeLog : public ::testing::TestWithParam<KeyLogCase> {};

TEST_P(KeyRangeLog, ReadShownScrambledOnlyInKeyRanges) {
    const KeyLogCase& c = GetParam();
    ChipBench bench(kId5850, CHIP_KIND_5850);
    bench.set_reg(c.address, c.value);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    // The start text is lowercase hexadecimal without a prefix, the form the records use.
    char start[16];
    std::snprintf(start, sizeof start, "%x", c.address);
    s.user_operate = {user_record("key0", "read", start, "4", "", "hex")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    char line[128];
    std::snprintf(line, sizeof line, "name = key0,Addr = 0x%x,Read = %s\n", c.address, c.shown.c_str());
    EXPECT_TRUE(console.has(line)) << console.text();
    // Where the expected text is scrambled, the raw digits must appear nowhere in the log, not
    // just on the matching line.
    if (c.shown.rfind("0x", 0) != 0) {
        EXPECT_FALSE(console.has("1234abcd"));
    }
}

// Range A scrambles the word's hex digits. Range B scrambles the word's bytes read as characters:
// 0x61626364 gives "abcd".
INSTANTIATE_TEST_SUITE_P(Engine, KeyRangeLog,
                         ::testing::Values(KeyLogCase{"A", 0x4B0057E4, 0x1234abcd, scramble_text("1234abcd")},
                                           // Range B: the bytes from the most significant down, as text.
                                           KeyLogCase{"B", 0x4B004838, 0x61626364, scramble_text("abcd")},
                                           KeyLogCase{"Outside", 0x4B005800, 0x1234abcd, "0x1234abcd"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In range A both the Write and Read values are logged scrambled, while the chip still holds the
// plain word.
TEST(KeyRangeLog, WriteInRangeAShowsBothWordsScrambled) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    // The AES key words are OTP: the record's name powers them.
    s.user_operate = {user_record("otp_aes", "write", "4b0057e0", "4", "1234abcd", "hex")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    const std::string scrambled = scramble_text("1234abcd");
    EXPECT_TRUE(console.has("name = otp_aes,Addr = 0x4b0057e0,Write = " + scrambled + " , Read = " + scrambled))
        << console.text();
    EXPECT_FALSE(console.has("1234abcd"));
    EXPECT_EQ(bench.reg(0x4B0057E0), 0x1234abcdu);
}

// byte_len "20" is 32 bytes, or eight words. Within each half of four words the order is reversed:
// pieces 0 to 3 land as 3, 2, 1, 0 and pieces 4 to 7 as 7, 6, 5, 4. The log still shows the data
// in the order given, for both write and read.
TEST(SecurityData, AesKeyWordsGoInHalfReversedOrder) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    std::string data;
    const char* pieces[] = {"a0a0a0a0", "a1a1a1a1", "a2a2a2a2", "a3a3a3a3",
                            "a4a4a4a4", "a5a5a5a5", "a6a6a6a6", "a7a7a7a7"};
    for (const char* p : pieces) data += p;
    SecurityConfig s = bench.document();
    s.security_data_enable = "true";
    s.security_data = {security_record("aes_key", "write", "4b0057e0", "20", data, "hex")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    const uint32_t expected[] = {0xa3a3a3a3, 0xa2a2a2a2, 0xa1a1a1a1, 0xa0a0a0a0,
                                 0xa7a7a7a7, 0xa6a6a6a6, 0xa5a5a5a5, 0xa4a4a4a4};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bench.reg(0x4B0057E0 + 4 * i), expected[i]) << i;
    EXPECT_TRUE(console.has("name = aes_key,addr = 0x4b0057e0,write = 0x" + data + " , read = 0x" + data));
    // Security data is framed by the OTP power whatever its name.
    const Writes writes = bench.register_writes();
    // Four writes is the least a framed write can make: control and aux on, data, then at least
    // one power-off write, which the two checks below pin at each end.
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes.front(), std::make_pair(kCtrl, 0x80000000u));
    EXPECT_EQ(writes.back(), std::make_pair(kAux, 0u));
}

// For an ascii aes_key the data is scrambled text. It is unscrambled back to hex digits, then
// placed as the hex case places them, with the half-reversed order.
TEST(SecurityData, AesKeyFromScrambledText) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    // Digits whose scrambled text unscrambles whole (no pair decodes to 0).
    const std::string digits = "88977e2ff7ad86bd0a347a97b793f8381433e947aa51ddc038c230a9e44b982d";
    // This guards the chosen digits; a text that did not unscramble whole would make the expected
    // words below meaningless.
    ASSERT_EQ(unscramble_text(scramble_text(digits)), digits);
    SecurityConfig s = bench.document();
    s.security_data_enable = "true";
    s.security_data = {security_record("aes_key", "write", "4b0057e0", "20", scramble_text(digits), "ascii")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1) << console.text();
    // Pieces 3, 2, 1, 0, 7, 6, 5, 4 of the unscrambled digits.
    const char* pieces[] = {"b793f838", "0a347a97", "f7ad86bd", "88977e2f",
                            "e44b982d", "38c230a9", "aa51ddc0", "1433e947"};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(bench.reg(0x4B0057E0 + 4 * i), uint32_t(std::stoul(pieces[i], nullptr, 16))) << i;
    EXPECT_FALSE(console.has(digits));
}

// An ascii ota_key is unscrambled to its characters and stored in memory order with no reversal,
// first character in the low byte: "abcd" gives 0x64636261.
TEST(SecurityData, OtaKeyTextInMemoryOrder) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    SecurityConfig s = bench.document();
    s.security_data_enable = "true";
    s.security_data = {security_record("ota_key", "write", "4b004810", "8", scramble_text("abcdefgh"), "ascii")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.reg(0x4B004810), 0x64636261u);
    EXPECT_EQ(bench.reg(0x4B004814), 0x68676665u);
    EXPECT_FALSE(console.has("abcdefgh"));
}

// Unlike a user_operate ascii read, a security_data ascii read logs the word's hex digits
// scrambled rather than its bytes as characters.
TEST(SecurityData, AsciiReadLoggedScrambled) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    bench.set_reg(kRam, 0x01020304);
    SecurityConfig s = bench.document();
    s.security_data_enable = "true";
    s.security_data = {security_record("device_id", "read", "20001000", "4", "", "ascii")};
    ConsoleCapture console;
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_TRUE(console.has("name = device_id,Addr = 0x20001000,Read = " + scramble_text("01020304")))
        << console.text();
}

// The enable text must be exactly "true": "True" runs no record and no command.
TEST(Stages, EnableTextsAreExact) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "True";
    s.user_operate = {user_record("key0", "write", "20001000", "4", "11223344", "hex")};
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.command_total(), 0u);
    // A record status other than "true" is skipped.
    s.user_operate_enable = "true";
    s.user_operate[0].status = "false";
    ASSERT_EQ(bench.run(s), 1);
    EXPECT_EQ(bench.command_total(), 0u);
    // After both skipped runs, the only wait the device has recorded is a single one of 50.
    EXPECT_EQ(bench.device.waits, std::vector<unsigned>{50});
}

// The first record's read-back differs, so the run stops with -9 and the second record never
// writes kRam.
TEST(Stages, FailedReadBackStopsTheRun) {
    ChipBench bench(kId5850, CHIP_KIND_5850);
    SecurityConfig s = bench.document();
    s.user_operate_enable = "true";
    // The chip id register does not keep what is written to it.
    s.user_operate = {user_record("key0", "write", "44010004", "4", "11223344", "hex"),
                      user_record("key1", "write", "20001000", "4", "55667788", "hex")};
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), -9);
    EXPECT_TRUE(console.has("Write Public_key data is different with Read!\n"));
    EXPECT_EQ(bench.reg(kRam), 0u);
}

// Empty text and a bare "0x" give 0. A leading space is skipped and the prefix may be either case.
// Parsing stops at the first non-hex character, so "12zz" gives 0x12. Anything past 32 bits clamps
// to 0xFFFFFFFF.
TEST(HexValue, RecordNumberTexts) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0}, {"0x", 0}, {"1f", 0x1F}, {" 0x1F", 0x1F}, {"0X4b100400", 0x4B100400},
        {"12zz", 0x12}, {"123456789", 0xFFFFFFFF}, {"ffffffffffffffff", 0xFFFFFFFF},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(hex_value(text), value) << text;
}

// A 5-digit hex piece is a whole number: 0x00012345. In text mode the first character goes in the
// top byte, with the kept bytes of the current word reversed below it. "AB" over 0x11223344 gives
// 0x41422211, which byte-swapped is the 0x11224241 that the AsciiTwo record leaves in the chip.
TEST(ComposeWord, HexAndTextPieces) {
    struct Case {
        std::string piece;
        bool as_text;
        uint32_t current;
        uint32_t word;
    };
    const Case cases[] = {
        {"12345678", false, 0xAABBCCDD, 0x12345678}, {"12", false, 0xAABBCCDD, 0xAABBCC12},
        {"1234", false, 0xAABBCCDD, 0xAABB1234},     {"123456", false, 0xAABBCCDD, 0xAA123456},
        {"12345", false, 0xAABBCCDD, 0x00012345},    {"ABCD", true, 0x11223344, 0x41424344},
        {"A", true, 0x11223344, 0x41332211},         {"AB", true, 0x11223344, 0x41422211},
        {"ABC", true, 0x11223344, 0x41424311},
    };
    ChipBench bench(kId5850, CHIP_KIND_5850);
    for (const Case& c : cases) {
        bench.set_reg(kRam, c.current);
        uint32_t word = 0;
        ASSERT_EQ(compose_register_word(bench.device, kRam, c.piece, c.as_text, word), 1) << c.piece;
        EXPECT_EQ(word, c.word) << c.piece;
    }
}

}  // namespace
