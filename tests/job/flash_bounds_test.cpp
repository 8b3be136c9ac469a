// What a job writes, erases or reads must lie inside the flash the chip
// reported; the first entry or place that does not is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/flash_bounds.h"
#include "job/job_record.h"

namespace {

// 2 MiB, so the last byte a range may touch is 0x1FFFFF.
constexpr uint32_t kFlash = 0x200000;

struct BoundsCase {
    const char* name;
    FlashUse use;
    std::vector<ImageEntry> images;
    bool chip_erase;
    // Looked for as a substring of the message, except that an empty value requires an empty
    // message.
    const char* problem;  // "" when inside
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

ImageEntry entry(uint32_t start, uint32_t length, bool selected = true) {
    ImageEntry e;
    e.path = "app.bin";
    e.start = start;
    // The length is stored as a signed 32-bit value, so 0xFFFFFFFF becomes -1.
    // NegativeLengthIsHuge checks that it is still reported as a range of 0xffffffff bytes.
    e.length = int32_t(length);
    e.selected = selected;
    return e;
}

class Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, NamesTheFirstRangeOutside) {
    const BoundsCase& c = GetParam();
    JobRecord record;
    record.images = c.images;
    record.chip_erase = c.chip_erase;
    // The flash size and the flash name given here reappear in the expected messages.
    const std::string problem = flash_bounds_problem(record, c.use, kFlash, "GD25Q16B");
    if (std::string(c.problem).empty())
        EXPECT_EQ(problem, "");
    else
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
}

// EndsAtTheLastByte: 0x1F0000 + 0x10000 = 0x200000, an end exactly at the flash size, is inside.
// OneBytePast: 0x1FF000 + 0x1001 = 0x200001 is outside. ImageNamed shows that the first image,
// which fits, is passed over and the second one is named. In WrapsAround the end 0x100001000 is
// printed with 33 bits, so it is not cut back to 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bounds,
    ::testing::Values(
        BoundsCase{"EndsAtTheLastByte", FlashUse::write, {entry(0x1F0000, 0x10000)}, false, ""},
        BoundsCase{"OneBytePast", FlashUse::read, {entry(0x1FF000, 0x1001)}, false,
                   "read range 0x1ff000-0x200001 runs past the end of the flash (GD25Q16B, 0x200000 bytes); nothing "
                   "was read"},
        BoundsCase{"ImageNamed", FlashUse::write, {entry(0, 0x1000), entry(0x1F8000, 0x10000)}, false,
                   "image app.bin 0x1f8000-0x208000"},
        // 32-bit wrap-around must not bring a range back inside.
        BoundsCase{"WrapsAround", FlashUse::erase, {entry(0xFFFFF000, 0x2000)}, false,
                   "erase range 0xfffff000-0x100001000"},
        BoundsCase{"NegativeLengthIsHuge", FlashUse::read, {entry(0, 0xFFFFFFFF)}, false, "0x0-0xffffffff"},
        BoundsCase{"UnselectedIsSkipped", FlashUse::erase, {entry(0x1FF000, 0x2000, false)}, false, ""},
        BoundsCase{"WholeChipErase", FlashUse::erase, {entry(0, 1)}, true, ""}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

// The MAC place 0x1FFFFA + 6 and the name place 0x1FFFF0 + 16 both end at 0x200000, so both fit.
// One more byte of name runs past the end.
TEST(BoundsOfPlaces, MacAndNameOfADownload) {
    JobRecord record;
    record.images = {entry(0x11000, 0x1000)};
    record.mac_set = true;
    record.mac_addr = 0x1FFFFA;
    record.mac_len = 6;
    record.dev_name_set = true;
    record.dev_name_addr = 0x1FFFF0;
    record.dev_name_len = 16;
    EXPECT_EQ(flash_bounds_problem(record, FlashUse::write, kFlash, "GD25Q16B"), "");
    record.dev_name_len = 17;
    EXPECT_NE(flash_bounds_problem(record, FlashUse::write, kFlash, "GD25Q16B").find("device name place 0x1ffff0"),
              std::string::npos);
    // A read takes no places.
    EXPECT_EQ(flash_bounds_problem(record, FlashUse::read, kFlash, "GD25Q16B"), "");
}

}  // namespace
