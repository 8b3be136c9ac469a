// The numbers of the eFuse inputs and of the safe-json records are read
// strictly before anything is burnt: a typo is refused with a reason instead
// of being burnt as 0 (eFuse bits are one-time).
#include <gtest/gtest.h>

#include <string>

#include "frontend/security_config.h"
#include "temp_files.h"

namespace {

struct EfuseFileCase {
    const char* name;
    const char* body;       // of section efuse_cfg
    const char* problem;    // "" when the file is sound; otherwise part of the reason
};

void PrintTo(const EfuseFileCase& c, std::ostream* os) { *os << c.name; }

class EfuseFileNumbers : public ::testing::TestWithParam<EfuseFileCase> {};

TEST_P(EfuseFileNumbers, CheckedBeforeTheBurn) {
    TempFiles files;
    ASSERT_TRUE(files.ok());
    const std::string path = files.write("efuse.ini", std::string("[efuse_cfg]\r\n") + GetParam().body);
    const std::string problem = efuse_config_problem(path);
    if (std::string(GetParam().problem).empty())
        EXPECT_EQ(problem, "");
    else
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << '"' << problem << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Files, EfuseFileNumbers,
    ::testing::Values(
        EfuseFileCase{"Sound",
                      "coef1=0x12345678\r\ncoef2=305419896\r\nUID=0011223344556677\r\nMAC=AABBCCDDEEFF\r\nraw=5a\r\n"
                      "disJtag=1\r\n",
                      ""},
        // Keys the file leaves out read as 0.
        EfuseFileCase{"Empty", "", ""},
        EfuseFileCase{"CoefLetters", "coef2=12g4\r\n", "the coef2 \"12g4\" has 'g'"},
        EfuseFileCase{"CoefTooLarge", "coef1=0x123456789\r\n", "does not fit in 32 bits"},
        EfuseFileCase{"UidNotHex", "UID=00112233445566zz\r\n", "UID=00112233445566zz has 'z'"},
        EfuseFileCase{"MacTooLong", "MAC=AABBCCDDEEFF00\r\n", "14 digits, at most 12 fit"},
        EfuseFileCase{"FlagNotANumber", "disJtag=yes\r\n", "the disJtag \"yes\" has 'y'"}),
    [](const ::testing::TestParamInfo<EfuseFileCase>& info) { return info.param.name; });

TEST(EfuseKeyNumbers, EveryWordIsA32BitNumber) {
    EXPECT_EQ(efuse_key_problem("0x12345678,305419896,0XABCDEF"), "");
    EXPECT_NE(efuse_key_problem("0x1234,12g4").find("the word 2 \"12g4\" has 'g'"), std::string::npos);
    EXPECT_NE(efuse_key_problem("0x1,,0x2").find("the word 2 is empty"), std::string::npos);
    EXPECT_NE(efuse_key_problem("0x100000000").find("does not fit in 32 bits"), std::string::npos);
}

TEST(SafeJsonNumbers, AddressAndLengthFieldsAreHexadecimal) {
    SecurityConfig config;
    config.user_operate.push_back({});
    config.user_operate[0].start_addr = "0x4B100400";
    config.user_operate[0].byte_len = "20";
    config.efuse.push_back({});
    config.efuse[0].byte_addr = "1E";
    EXPECT_EQ(safe_json_number_problem(config), "");

    config.efuse.push_back({});
    config.efuse[1].length = "2x";
    EXPECT_NE(safe_json_number_problem(config).find("efuse record 2: the length \"2x\" has 'x'"), std::string::npos)
        << safe_json_number_problem(config);

    config.user_operate[0].start_addr = "-4";
    EXPECT_NE(safe_json_number_problem(config).find("user_operate record 1: the start_addr \"-4\" is negative"),
              std::string::npos)
        << safe_json_number_problem(config);
}

}  // namespace
