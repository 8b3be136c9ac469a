/*
 * Tests parse_placement, which splits "data@address-length" at the first "@", together with the
 * helpers that check and convert the data part: mac_data_to_bytes, check_mac_data, check_dev_name
 * and dev_name_to_field. The address is read as written, hexadecimal with a 0x or 0X prefix and
 * decimal otherwise, while the length is always hexadecimal. parse_placement returns false only
 * when the text has no "@". A malformed range still returns true but sets error and leaves address
 * and length as they were; the tests preset sentinel values to prove this. Whether the data is
 * valid is left to the field's own check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "frontend/arg_formats.h"

namespace {

// The expected outcome for one text: the data before "@", whether a range was found, and the two
// numbers.
struct PlacementCase {
    const char* text;
    const char* data;
    bool has_range;
    uint32_t address;
    uint32_t length;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, Splits) {
    const PlacementCase& c = GetParam();
    Placement p;
    // Values the caller had before; kept when no range is given.
    p.address = 0xAAAA;
    p.length = 0xBB;
    // ASSERT stops the case on a false return, before the fields are compared.
    ASSERT_TRUE(parse_placement(c.text, p)) << c.text;
    EXPECT_EQ(p.error, "") << c.text;
    EXPECT_EQ(p.data, c.data);
    // has_range is true in every accepted case here, so the "kept when no range" path is not
    // reached by these texts.
    EXPECT_EQ(p.has_range, c.has_range);
    EXPECT_EQ(p.address, c.address);
    EXPECT_EQ(p.length, c.length);
}

// "122880" has no prefix and so is decimal, equal to 0x1E000; its length "10" is hexadecimal,
// giving 16.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlacementTest,
    ::testing::Values(
        PlacementCase{"aabbccddeeff@0x1e000-6", "aabbccddeeff", true, 0x1E000, 6},
        // The address is read as written: decimal without a prefix.
        PlacementCase{"aabbccddeeff@122880-10", "aabbccddeeff", true, 122880, 0x10},
        PlacementCase{"aabbccddeeff@0X1E000-6", "aabbccddeeff", true, 0x1E000, 6},
        // The length is hexadecimal.
        PlacementCase{"mydev@0x1f000-20", "mydev", true, 0x1F000, 0x20},
        PlacementCase{"mydev@0x1f000-0x1F", "mydev", true, 0x1F000, 0x1F},
        // Spaces around the numbers are ignored.
        PlacementCase{"aabbccddeeff@ 0x1e000 - 6 ", "aabbccddeeff", true, 0x1E000, 6},
        // The data is checked by its own field's check.
        PlacementCase{"@0x10-2", "", true, 0x10, 2},
        // The first "@" splits; a device name keeps its inner text.
        PlacementCase{"my dev@0x10-2", "my dev", true, 0x10, 2}));

// Places that used to write somewhere the user did not ask (address 1 for
// "1e000", address 0 for "-5") or nothing at all while reporting success.
struct RefusedPlacement {
    const char* text;
    const char* reason;
};

void PrintTo(const RefusedPlacement& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RefusedPlacementTest : public ::testing::TestWithParam<RefusedPlacement> {};

TEST_P(RefusedPlacementTest, SaysWhy) {
    // The same sentinels as above; a refusal must leave both untouched.
    Placement p;
    p.address = 0xAAAA;
    p.length = 0xBB;
    ASSERT_TRUE(parse_placement(GetParam().text, p));
    EXPECT_NE(p.error.find(GetParam().reason), std::string::npos) << '"' << p.error << '"';
    EXPECT_EQ(p.address, 0xAAAAu);
    EXPECT_EQ(p.length, 0xBBu);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedPlacementTest,
    ::testing::Values(RefusedPlacement{"aabbccddeeff@1e000-6", "write \"0x1e000\""},
                      RefusedPlacement{"aabbccddeeff@-5-6", "negative or missing"},
                      RefusedPlacement{"aabbccddeeff@0x1e000", "needs an address and a length"},
                      RefusedPlacement{"aabbccddeeff@0x1e000-0", "a length of 0 writes nothing"},
                      RefusedPlacement{"aabbccddeeff@0x1e000-", "length is empty"},
                      RefusedPlacement{"aabbccddeeff@0x1e000-ffffffffff", "does not fit in 32 bits"},
                      RefusedPlacement{"aabbccddeeff@0x1zz-6", "not a hexadecimal digit"}));

// No "@" at all, including the empty text, is the only case that returns false.
TEST(Placement, WithoutAtFails) {
    Placement p;
    EXPECT_FALSE(parse_placement("aabbccddeeff", p));
    EXPECT_FALSE(parse_placement("", p));
}

// stored is the number of bytes written; bytes holds the expected array after the call.
struct MacCase {
    const char* data;
    int stored;
    uint8_t bytes[6];
};

void PrintTo(const MacCase& c, std::ostream* os) { *os << '"' << c.data << '"'; }

class MacBytesTest : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacBytesTest, Converts) {
    const MacCase& c = GetParam();
    // Zeroed first, so bytes the converter does not write stay visible as 0.
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(mac_data_to_bytes(c.data, mac), c.stored) << c.data;
    // All six bytes are compared, including those the converter should have left alone.
    EXPECT_EQ(0, memcmp(mac, c.bytes, 6)) << c.data;
}

// "1gzz": the pair "1g" gives 0x01 and "zz" gives 0x00, still counted, so stored is 2. Surrounding
// spaces are skipped.
INSTANTIATE_TEST_SUITE_P(
    Data, MacBytesTest,
    ::testing::Values(MacCase{"aabbccddeeff", 6, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                      MacCase{"001122334455", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      // Ten digits: five bytes, the sixth keeps its value.
                      MacCase{"0a0b0c0d0e", 5, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x00}},
                      // An odd last digit is ignored.
                      MacCase{"123", 1, {0x12, 0, 0, 0, 0, 0}},
                      // Unreadable pairs read as far as they go.
                      MacCase{"1gzz", 2, {0x01, 0x00, 0, 0, 0, 0}},
                      MacCase{" AABBCCDDEEFF ", 6, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                      MacCase{"", 0, {0, 0, 0, 0, 0, 0}}));

// code is 1 when accepted and -16 when refused; message is only checked on refusal.
struct MacDataCase {
    const char* data;
    int code;
    const char* message;  // part of the message when refused
};

void PrintTo(const MacDataCase& c, std::ostream* os) { *os << '"' << c.data << '"'; }

class MacDataTest : public ::testing::TestWithParam<MacDataCase> {};

TEST_P(MacDataTest, Checks) {
    const MacDataCase& c = GetParam();
    // The full option text is passed so messages can quote it, as the empty-data case shows with
    // "@0x1e000-6".
    const std::string whole = std::string(c.data) + "@0x1e000-6";
    testing::internal::CaptureStdout();
    const int code = check_mac_data(c.data, whole);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code);
    if (c.code == 1) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, MacDataTest,
    ::testing::Values(MacDataCase{"aabbccddeeff", 1, ""}, MacDataCase{"AABBCCDDEEFF", 1, ""},
                      MacDataCase{"aabbccddee", 1, ""},
                      MacDataCase{"aabbccddeeff0", -16, "the mac data is too long :aabbccddeeff0 (13 hex digits, at most 12)"},
                      MacDataCase{"0xaabbccddeeff", -16, "too long"},
                      MacDataCase{"", -16, "bad --mac value \"@0x1e000-6\": the MAC address before \"@\" is empty"},
                      MacDataCase{"zzzzzzzzzzzz", -16, "'z', which is not a hexadecimal digit"},
                      MacDataCase{"aabbccddeef", -16, "odd number of digits"}));

// 31 characters is the longest name accepted. 32 is refused, and the message quotes the name and
// the limit 31.
TEST(DevName, EmptyOrThirtyTwoOrMoreCharactersRefused) {
    const std::string longest(31, 'n');
    EXPECT_EQ(check_dev_name(longest, longest + "@0x10-2"), 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(check_dev_name("", "@0x10-2"), -16);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bad --dev-name value \"@0x10-2\": the name before \"@\" is empty"), std::string::npos) << out;

    const std::string too_long(32, 'n');
    testing::internal::CaptureStdout();
    int code = check_dev_name(too_long, too_long + "@0x10-2");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, -16);
    EXPECT_NE(out.find(too_long), std::string::npos) << out;
    EXPECT_NE(out.find("31"), std::string::npos) << out;
}

TEST(DevName, FieldIsZeroFilled) {
    // Filling with 'Z' means every byte after the name must be written as zero, not just the
    // terminator.
    char field[kDevNameMaxChars + 1];
    memset(field, 'Z', sizeof field);
    dev_name_to_field("dev", field);
    EXPECT_STREQ(field, "dev");
    for (size_t i = 3; i < sizeof field; ++i) {
        EXPECT_EQ(field[i], '\0') << i;
    }

    // A name of the longest allowed length still leaves field[31] as its terminator.
    const std::string longest(31, 'n');
    dev_name_to_field(longest, field);
    EXPECT_EQ(std::string(field), longest);
    EXPECT_EQ(field[31], '\0');
}

}  // namespace
