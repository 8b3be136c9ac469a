// Keys and enable bits through the real program, checked on the chip's side:
// what the OTP block and the eFuse hold after the run, and what its command
// log says about each write.
#include "e2e_fixture.h"

namespace e2e {
namespace {

class OtpKeys : public E2eTest {
protected:
    // "0xADDRESS 0xVALUE" lines of the chip's OTP block after the run.
    std::string otp() { return read_text(dir / "state" / "otp.txt"); }
};

TEST_F(OtpKeys, The5850WritesItsKeysAndBurnsTheSecureBootBit) {
    ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(0x1000, 3)));
    ASSERT_TRUE(start_chip({"--chip-id", "0x5850"}));
    const ProgramResult run =
        loader("download", {"-i", "app.bin", "-s", "11000", "--otp", "--publicKey", "11111111,22222222",
                            "--app_public_key", "33333333", "--aes_key", "1,2,3,4,5,6,7,8", "--schipmodel", "5850",
                            "--ota_key", "abcd", "--ota_iv", "efgh", "--efuse", "--enable-Sec-boot"});
    stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(otp(),
              "0x4B004800 0x00005850\n0x4B004810 0x64636261\n0x4B004838 0x68676665\n0x4B0048B0 0x33333333\n"
              "0x4B005000 0x11111111\n0x4B005004 0x22222222\n0x4B0057E0 0x00000004\n0x4B0057E4 0x00000003\n"
              "0x4B0057E8 0x00000002\n0x4B0057EC 0x00000001\n0x4B0057F0 0x00000008\n0x4B0057F4 0x00000007\n"
              "0x4B0057F8 0x00000006\n0x4B0057FC 0x00000005\n");
    const Bytes efuse = read_file(dir / "state" / "efuse.bin");
    ASSERT_EQ(efuse.size(), 32u);
    EXPECT_EQ(efuse[30], 0x01);
    size_t refused = 0;
    for (const std::string& line : commands()) refused += line.find("refused") != std::string::npos;
    EXPECT_EQ(refused, 0u);
}

TEST_F(OtpKeys, The5870WritesItsPublicKeyOnlyToTheRightDevice) {
    ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(0x1000, 4)));
    std::string key;
    char word[16];
    for (int k = 0; k < 16; ++k) {
        snprintf(word, sizeof word, "%s%08x", k ? "," : "", 0x10000000 + k);
        key += word;
    }
    ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--device-id", "0x21650821"}));
    // A key of all ones would show in every word had any of it landed.
    std::string ones = "ffffffff";
    for (int k = 1; k < 16; ++k) ones += ",ffffffff";
    const ProgramResult wrong = loader("download", {"-i", "app.bin", "-s", "11000", "--secureboot", "--deviceID",
                                                    "0x21650820", "--publicKey", ones});
    const ProgramResult right = loader("download", {"-i", "app.bin", "-s", "11000", "--secureboot", "--deviceID",
                                                    "0x21650821", "--publicKey", key});
    stop_chip();
    EXPECT_NE(wrong.out.find("Write PublicKey Fail!"), std::string::npos) << describe(wrong);
    ASSERT_EQ(right.exit_code, 1) << describe(right);
    EXPECT_NE(right.out.find("Write PublicKey OK"), std::string::npos) << describe(right);
    std::string expected;
    char line[40];
    for (int k = 0; k < 16; ++k) {
        snprintf(line, sizeof line, "0x%08X 0x%08X\n", 0xD02000 + 4 * k, 0x10000000 + k);
        expected += line;
    }
    EXPECT_EQ(otp(), expected);
}

}  // namespace
}  // namespace e2e
