// A document with a bad record or entry anywhere fails before the engine's
// first device access: the run ends with the record's message and code, and
// the chip's OTP words, eFuse and flash are as they were, although a good
// record that would burn comes first.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicedata_fixture.h"
#include "support/util.h"

namespace {

// add_bad appends the faulty record after good_first's record; code is the expected return of both
// run and check_device_document, and message is a text the console must contain.
struct RefusalCase {
    const char* name;
    uint32_t chip_id;
    uint8_t kind;
    std::function<void(SecurityConfig&)> add_bad;
    int code;
    std::string message;
};

// A good first record: on the 5820 a word its permission fields guard.
void good_first(SecurityConfig& s, uint8_t kind) {
    // Only the user_operate stage is switched on here; the add_* helpers turn on their own stages.
    s.user_operate_enable = "true";
    // On the 5820 the address 4b010000 is used, so that the good record also passes that chip's
    // permission-field checks; the other chips write to 20001000.
    if (kind == CHIP_KIND_5820)
        s.user_operate = {user_record("key0", "write", "4b010000", "4", "11223344", "hex")};
    else
        s.user_operate = {user_record("key0", "write", "20001000", "4", "11223344", "hex")};
}

// The stage is already enabled by good_first, so only the record is appended.
void add_user(SecurityConfig& s, UserOperateRecord r) { s.user_operate.push_back(std::move(r)); }

void add_security(SecurityConfig& s, SecurityDataRecord r) {
    s.security_data_enable = "true";
    s.security_data.push_back(std::move(r));
}

void add_efuse(SecurityConfig& s, EfuseRecord r) {
    s.efuse_enable = "true";
    s.efuse.push_back(std::move(r));
}

// Each call sets the one entry "flag" and overwrites any earlier value.
void add_ctrl(SecurityConfig& s, const std::string& value) {
    s.security_ctrl_enable = "true";
    s.security_ctrl["flag"] = value;
}

// Starts with the bytes a5 00 00 7c (byte 3 is 124) and pads with "11" up to two hex digits per
// byte. For example, bytes 0x80 gives 256 digits. A value below 4 still returns the 8-digit
// header.
std::string otp_header_hex(size_t bytes) {
    std::string out = "a500007c";
    while (out.size() < 2 * bytes) out += "11";
    return out;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, NothingTouched) {
    const RefusalCase& c = GetParam();
    ChipBench bench(c.chip_id, c.kind);
    // The snapshot is taken after the constructor cleared the command log, so both it and the
    // later command_total reflect only the run.
    const ChipState before = bench.state();
    SecurityConfig s = bench.document();
    good_first(s, c.kind);
    c.add_bad(s);
    ConsoleCapture console;
    EXPECT_EQ(bench.run(s), c.code);
    EXPECT_TRUE(console.has(c.message)) << console.text();
    // Zero commands proves that the refusal came before any device access, even though the good
    // record stands first.
    EXPECT_EQ(bench.command_total(), 0u);
    EXPECT_EQ(bench.state(), before);
    // The same check runs without a device.
    ConsoleCapture again;
    // The same document is checked with no device at all and must give the same code; again
    // catches that output, which is not inspected.
    EXPECT_EQ(check_device_document(s, bench.row.engine), c.code);
}

// Cases with code -1 or -9 refuse the whole document. The last case expects 0 and a
// set_otp_permission failure message, so it is the one case where not refusing is what the test
// checks for.
const RefusalCase kRefusals[] = {
    // What the engine itself refuses, found before the good record burns.
    {"ShortRegisterData", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("key1", "write", "20001004", "8", "1234", "hex")); }, -1,
     "name = key1,current mode is write,but data length is less than \"byte_len\"\n"},
    {"EmptyRegisterData", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("key1", "write", "20001004", "4", "", "hex")); }, -1,
     "name = key1,uos.data.length() == 0"},
    {"RangeWithoutLastValid", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("key1", "write", "20001004", "4", "11223344", "hex", "0")); },
     -1, "name = key1,start_addr + byte_len > last_valid_addr\n"},
    {"ShortKeyData", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_security(s, security_record("aes_key", "write", "4b0057e0", "20", "1234", "hex")); },
     -1, "current mode is write,but data length is less than \"byte_len\"\n"},
    {"EfuseRange", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_efuse(s, efuse_record("write", "4", "4", "11223344", "6")); }, -1,
     "byte_addr + efuse_byte_size > last_valid_addr!\n"},
    {"FlashOtpByte3", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) {
         // Digits 6 and 7 form byte 3, so changing digit 7 turns 7c (124) into 7d (125), and the
         // byte 3 check fails.
         std::string data = otp_header_hex(0x80);
         data[7] = 'd';
         add_user(s, user_record("flash_otp_cfg", "write", "1000", "80", data, "hex"));
     },
     -1, "name = flash_otp_cfg,uos.data byte[3] != 124"},
    // The cases the engine leaves open.
    {"RegisterNotHex", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("key1", "write", "20001004", "4", "12zz5678", "hex")); }, -1,
     "user_operate record 2 (name = key1): hex data holds characters that are not hexadecimal digits\n"},
    {"FlashDataShort", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("flash_data", "write", "3000", "4", "a1b2c3", "hex")); }, -1,
     "user_operate record 2 (name = flash_data): data must give byte_len bytes as pairs of hexadecimal digits\n"},
    {"FlashDataNotHex", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_user(s, user_record("flash_data", "write", "3000", "2", "a1g2", "hex")); }, -1,
     "user_operate record 2 (name = flash_data): data must give byte_len bytes as pairs of hexadecimal digits\n"},
    {"FlashOtpTooLong", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) {
         // byte_len 101 hex is 257 bytes, one more than the 256 limit that the message quotes as
         // 100.
         add_user(s, user_record("flash_otp_cfg", "write", "1000", "101", otp_header_hex(0x101), "hex"));
     },
     -1, "user_operate record 2 (name = flash_otp_cfg): flash OTP records hold at most 256 bytes (byte_len 100)\n"},
    {"FlashOtpTooShort", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) {
         // byte_len 7e hex is 126 bytes, one short of the 127 header bytes (7f).
         add_user(s, user_record("flash_otp_cfg", "write", "1000", "7e", otp_header_hex(0x7e), "hex"));
     },
     -1,
     "user_operate record 2 (name = flash_otp_cfg): flash OTP records need at least the 127 header bytes (byte_len "
     "7f)\n"},
    {"EfuseBeyondSize", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_efuse(s, efuse_record("write", "1f", "2", "1122")); }, -1,
     "efuse record 1 (byte_addr = 1f): eFuse bytes 0x1f to 0x20 are beyond the chip's 32 bytes\n"},
    {"EfuseDataShort", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_efuse(s, efuse_record("write", "0", "4", "123456")); }, -1,
     "efuse record 1 (byte_addr = 0): data must give length bytes as pairs of hexadecimal digits\n"},
    {"EfuseDataNotHex", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_efuse(s, efuse_record("write", "0", "4", "0x12345g78")); }, -1,
     "efuse record 1 (byte_addr = 0): data must give length bytes as pairs of hexadecimal digits\n"},
    {"CtrlTwoParts", kId5850, CHIP_KIND_5850, [](SecurityConfig& s) { add_ctrl(s, "5,3"); }, -1,
     "security_ctrl entry 1 (flag = 5,3): the value needs three parts"},
    {"CtrlBitAbove7", kId5850, CHIP_KIND_5850, [](SecurityConfig& s) { add_ctrl(s, "5,8,1"); }, -1,
     "security_ctrl entry 1 (flag = 5,8,1): the bit number must be 0 to 7\n"},
    {"CtrlAddressBeyondSize", kId5850, CHIP_KIND_5850, [](SecurityConfig& s) { add_ctrl(s, "32,0,1"); }, -1,
     "security_ctrl entry 1 (flag = 32,0,1): the byte address is beyond the chip's eFuse\n"},
    {"AsciiKeyOfOtherName", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) {
         // The record is "ascii" but has a name outside ota_key, ota_iv and aes_key.
         add_security(s, security_record("device_key", "write", "4b0057e0", "8", "abcdefgh", "ascii"));
     },
     -1,
     "security_data record 1 (name = device_key): \"ascii\" key data is only known for ota_key, ota_iv and aes_key "
     "records\n"},
    // These digits scramble into a pair that unscrambles to nothing: the key
    // would lose its 40th digit.
    {"AesKeyLosesADigit", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) {
         // Four groups of 16 digits make 64 characters, which is what byte_len 20 hex (32 bytes)
         // needs; the expected message says the scrambled text unscrambles to one character fewer.
         add_security(s, security_record("aes_key", "write", "4b0057e0", "20",
                                         scramble_text("0011223344556677" "8899aabbccddeeff"
                                                       "0102030405060708" "090a0b0c0d0e0f10"),
                                         "ascii"));
     },
     -1, "security_data record 1 (name = aes_key): the key text unscrambles to 63 characters, byte_len 20 needs 64\n"},
    {"HexOtaKey", kId5850, CHIP_KIND_5850,
     [](SecurityConfig& s) { add_security(s, security_record("ota_key", "write", "4b004810", "4", "61626364", "hex")); },
     -1, "security_data record 1 (name = ota_key): OTA keys and IVs are written from \"ascii\" data, not \"hex\"\n"},
    // The 5830 has no eFuse parameters: every stage that needs them is refused.
    {"NoParamsOtpRecord", kId5830, CHIP_KIND_5830,
     [](SecurityConfig& s) { add_user(s, user_record("otp_key0", "write", "4b100400", "4", "11223344", "hex")); }, -1,
     "user_operate record 2 (name = otp_key0): this chip has no eFuse parameters"},
    {"NoParamsBankRecord", kId5830, CHIP_KIND_5830,
     [](SecurityConfig& s) { add_user(s, user_record("bank1", "read", "4b100400", "4", "", "hex")); }, -1,
     "user_operate record 2 (name = bank1): this chip has no eFuse parameters"},
    {"NoParamsSecurityData", kId5830, CHIP_KIND_5830,
     [](SecurityConfig& s) { add_security(s, security_record("key", "read", "4b0057e0", "4", "", "hex")); }, -1,
     "security_data record 1 (name = key): this chip has no eFuse parameters"},
    {"NoParamsEfuse", kId5830, CHIP_KIND_5830, [](SecurityConfig& s) { s.efuse_enable = "true"; }, -1,
     "efuse: this chip has no eFuse parameters"},
    {"NoParamsCtrl", kId5830, CHIP_KIND_5830, [](SecurityConfig& s) { add_ctrl(s, "5,3,0"); }, -1,
     "security_ctrl: this chip has no eFuse parameters"},
    // The 5820 checks and sets permission fields: addresses without one are known now.
    {"PermissionAddress5820", kId5820, CHIP_KIND_5820,
     [](SecurityConfig& s) { add_user(s, user_record("key1", "write", "20001000", "4", "11223344", "hex")); }, -9,
     "name : key1,Invalid address  : 0x20001000\n"},
    {"PermissionText5820", kId5820, CHIP_KIND_5820,
     [](SecurityConfig& s) {
         UserOperateRecord r = user_record("key1", "write", "4b010004", "4", "11223344", "hex");
         // The 5820 accepts only the default "ro"; "rw" is refused with -9 before anything runs.
         r.permission = "rw";
         add_user(s, r);
     },
     -9, "name : key1,Invalid mode:rw ,address : 0x4b010004\n"},
    // A flash record's words have no permission field to set.
    {"PermissionPassFlash5820", kId5820, CHIP_KIND_5820,
     [](SecurityConfig& s) { add_user(s, user_record("flash_data", "write", "3000", "2", "a1b2", "hex")); }, 0,
     "set_otp_permission failed ,error = -3\n"},
};

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Engine, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentCheck, GoodDocumentsPass) {
    ChipBench bench(kId5830, CHIP_KIND_5830);
    // Without eFuse parameters, plain register and flash records still run.
    SecurityConfig s = bench.document();
    // The 5830 is not the 5820, so good_first writes to 20001000, an address with no permission
    // field.
    good_first(s, CHIP_KIND_5830);
    s.user_operate.push_back(user_record("flash_data", "write", "3000", "2", "a1b2", "hex"));
    ASSERT_EQ(bench.run(s), 1);
    // The run returned 1, and the register and flash now hold the record's data.
    EXPECT_EQ(bench.reg(0x20001000), 0x11223344u);
    EXPECT_EQ(bench.flash(0x3000, 2), (std::vector<uint8_t>{0xA1, 0xB2}));
    // Records that are off are not checked.
    s.user_operate.push_back(user_record("key1", "write", "20001004", "4", "zz", "hex"));
    s.user_operate.back().status = "false";
    // The eFuse stage is still "false" from document(), so this record, with its empty data and
    // address ff, is not checked either.
    s.efuse = {efuse_record("write", "ff", "2", "")};
    EXPECT_EQ(check_device_document(s, UserOperateEngine::Common), 1);
}

}  // namespace
