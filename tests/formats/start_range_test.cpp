/*
 * Tests three readers. parse_start_range reads "start[-second]" into first, second and has_second.
 * read_field reads one number in a given base and explains a refusal. uart_type_code maps a chip
 * name to a code. In parse_start_range both numbers are hexadecimal with an optional 0x or 0X
 * prefix and may have surrounding whitespace; error stays empty on success and names the problem
 * otherwise. read_field with as_written reads a prefixed number as hexadecimal and anything else
 * as decimal, with hex reads hexadecimal either way, and leaves the value untouched on refusal.
 * uart_type_code is case-sensitive, checks CH340, then CP210, then OTHER, and falls back to 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "frontend/arg_formats.h"

namespace {

// second is expected to be 0 when the text has no "-".
struct StartCase {
    const char* text;
    uint32_t first;
    uint32_t second;
    bool has_second;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StartRangeTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartRangeTest, Reads) {
    const StartCase& c = GetParam();
    StartRange r = parse_start_range(c.text);
    EXPECT_EQ(r.first, c.first) << '"' << c.text << '"';
    EXPECT_EQ(r.second, c.second) << '"' << c.text << '"';
    EXPECT_EQ(r.has_second, c.has_second) << '"' << c.text << '"';
    // An accepted text must leave error empty; refusals are covered by RefusedStartTest.
    EXPECT_EQ(r.error, "") << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartRangeTest,
    ::testing::Values(
        StartCase{"0", 0, 0, false},
        StartCase{"0-10000", 0, 0x10000, true},
        StartCase{"11000", 0x11000, 0, false},
        StartCase{"10000", 0x10000, 0, false},
        StartCase{"0x10000", 0x10000, 0, false},
        StartCase{"0x1000-0x100", 0x1000, 0x100, true},
        // End before start: the driver compares, the parser only reads.
        StartCase{"10000-100", 0x10000, 0x100, true},
        // An upper-case prefix must not read as address 0.
        StartCase{"0X1000", 0x1000, 0, false},
        StartCase{"0X1000-0X20", 0x1000, 0x20, true},
        // Spaces around the numbers are ignored.
        StartCase{" 20000 - 10000 ", 0x20000, 0x10000, true},
        StartCase{"\t11000", 0x11000, 0, false},
        StartCase{"1E000", 0x1E000, 0, false},
        StartCase{"FFFFFFFF", 0xFFFFFFFF, 0, false},
        StartCase{"000000011000", 0x11000, 0, false}));


// Texts that used to read as 0 or as an address cut to 32 bits: each is
// refused with a reason that names what is wrong.
struct RefusedStart {
    const char* text;
    const char* reason;
};

void PrintTo(const RefusedStart& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RefusedStartTest : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedStartTest, SaysWhy) {
    const StartRange r = parse_start_range(GetParam().text);
    // Only a substring of the reason is checked, so the message around it may change.
    EXPECT_NE(r.error.find(GetParam().reason), std::string::npos) << '"' << r.error << '"';
}

// Outer spaces are trimmed, but the inner space in "11 000" is refused. "100011000" is
// 0x100011000, above 0xFFFFFFFF, and "0-100000000" overflows in the second number.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedStartTest,
    ::testing::Values(RefusedStart{"", "start address is empty"}, RefusedStart{"  ", "start address is empty"},
                      RefusedStart{"-5", "negative or missing"}, RefusedStart{"-1000", "negative or missing"},
                      RefusedStart{"zz11000", "'z', which is not a hexadecimal digit"},
                      RefusedStart{"11000zz", "'z', which is not a hexadecimal digit"},
                      RefusedStart{"xyz", "'x'"}, RefusedStart{"0x", "no digits after \"0x\""},
                      RefusedStart{"100011000", "does not fit in 32 bits"},
                      RefusedStart{"1000-", "length is empty"}, RefusedStart{"1000-zz", "length \"zz\""},
                      RefusedStart{"1000--5", "length \"-5\" is negative"},
                      RefusedStart{"0-100000000", "does not fit in 32 bits"},
                      RefusedStart{"11 000", "' '"}));

struct FieldCase {
    const char* text;
    NumberBase base;
    bool ok;
    uint32_t value;
    // value is only checked when ok is true.
    const char* reason;  // part of the reason when refused
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReadFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReadFieldTest, ReadsOrRefuses) {
    const FieldCase& c = GetParam();
    // A sentinel that must survive any refusal.
    uint32_t value = 0x5A5A5A5A;
    std::string reason;
    // "address" is the field name passed in for use in messages.
    EXPECT_EQ(read_field(c.text, c.base, "address", value, reason), c.ok) << reason;
    if (c.ok) {
        EXPECT_EQ(value, c.value);
    } else {
        EXPECT_EQ(value, 0x5A5A5A5Au) << "a refused field leaves the value alone";
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// 4294967295 is 0xFFFFFFFF, the largest accepted value; one more is refused. Without a prefix,
// "1e000" gets a hint because its digits are all hexadecimal, while "1z000" is only told it is not
// decimal.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFieldTest,
    ::testing::Values(FieldCase{"0x1e000", NumberBase::as_written, true, 0x1E000, ""},
                      FieldCase{"0X1E000", NumberBase::as_written, true, 0x1E000, ""},
                      FieldCase{"122880", NumberBase::as_written, true, 122880, ""},
                      FieldCase{"4294967295", NumberBase::as_written, true, 0xFFFFFFFF, ""},
                      FieldCase{"4294967296", NumberBase::as_written, false, 0, "does not fit in 32 bits"},
                      // A hexadecimal address typed without its prefix gets a hint.
                      FieldCase{"1e000", NumberBase::as_written, false, 0, "write \"0x1e000\""},
                      FieldCase{"1z000", NumberBase::as_written, false, 0, "not a decimal digit"},
                      FieldCase{"-5", NumberBase::as_written, false, 0, "negative"},
                      FieldCase{"", NumberBase::as_written, false, 0, "empty"},
                      FieldCase{"abc", NumberBase::hex, true, 0xABC, ""},
                      FieldCase{"0xffffffff", NumberBase::hex, true, 0xFFFFFFFF, ""},
                      FieldCase{"1ffffffff", NumberBase::hex, false, 0, "does not fit in 32 bits"},
                      FieldCase{"@@", NumberBase::hex, false, 0, "'@'"}));

struct UartCase {
    const char* text;
    int code;
};

void PrintTo(const UartCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UartTypeTest : public ::testing::TestWithParam<UartCase> {};

// Each case is a separate instance, so one wrong code does not hide another.
TEST_P(UartTypeTest, Code) { EXPECT_EQ(uart_type_code(GetParam().text), GetParam().code) << GetParam().text; }

// "OTHER CP210" gives 2 although it starts with OTHER, and "CP210-CH340" gives 1, so a name
// anywhere in the text counts and the check order decides. Lower case and unknown names fall back
// to 1.
INSTANTIATE_TEST_SUITE_P(Texts, UartTypeTest,
                         ::testing::Values(UartCase{"CH340", 1}, UartCase{"CH340G", 1}, UartCase{"CP210", 2},
                                           UartCase{"CP2102", 2}, UartCase{"OTHER", 3}, UartCase{"", 1},
                                           UartCase{"cp210", 1}, UartCase{"other", 1}, UartCase{"FTDI", 1},
                                           // CH340 is tested before CP210, CP210 before OTHER.
                                           UartCase{"CP210-CH340", 1}, UartCase{"OTHER CP210", 2}));

}  // namespace
