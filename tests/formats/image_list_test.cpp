/*
 * Tests parse_image_list, which reads a comma-separated list of "file@start[-length]" items and
 * hands each image to a callback in order. The fixture's run() installs a callback that records
 * every call in calls_, captures stdout into out_, and returns the parser's code. The callback
 * returns 0 at position refuse_at_ and 1 everywhere else. expect_call then checks each recorded
 * call; the tests show the start read as hexadecimal and the length defaulting to the file size
 * and cut to it. A second, parameterised suite reuses the fixture to show that items with
 * malformed numbers end the run with -16 before any callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/arg_formats.h"
#include "temp_dir.h"

namespace {

// One recorded callback invocation, holding its own copy of the entry as it was when handed over.
struct Call {
    std::string path;
    int index;
    ImageEntry entry;
};

// Stands in for the job: records what it is handed and accepts it unless
// told to refuse at some position.
class ImageListTest : public ::testing::Test {
protected:
    int run(const std::string& text) {
        AddImageFn add = [this](const std::string& path, int index, ImageEntry& entry) {
            calls_.push_back({path, index, entry});
            // refuse_at_ defaults to -1, and positions start at 0, so nothing is refused unless a
            // test sets it.
            return index == refuse_at_ ? 0 : 1;
        };
        // Only the parse is captured, so out_ holds exactly the parser's messages; several tests
        // compare it for full equality.
        testing::internal::CaptureStdout();
        int code = parse_image_list(text, add);
        out_ = testing::internal::GetCapturedStdout();
        return code;
    }

    // ASSERT_LT leaves only this helper, but it still fails the test, and it keeps calls_[i] in
    // range. The index check requires images to be numbered from 0 in list order.
    void expect_call(size_t i, const std::string& path, uint32_t start, int32_t length) {
        ASSERT_LT(i, calls_.size());
        SCOPED_TRACE(i);
        EXPECT_EQ(calls_[i].path, path);
        EXPECT_EQ(calls_[i].index, static_cast<int>(i));
        EXPECT_TRUE(calls_[i].entry.selected);
        EXPECT_EQ(calls_[i].entry.start, start);
        EXPECT_EQ(calls_[i].entry.length, length);
    }

    TempDir tmp_;
    std::vector<Call> calls_;
    std::string out_;
    int refuse_at_ = -1;
};

// Addresses have no prefix yet read as hexadecimal: "11000" becomes 0x11000. With no length, the
// whole file (0x1234 bytes) is taken.
TEST_F(ImageListTest, EachImageAtItsAddressWithItsFullSize) {
    std::string boot = tmp_.write("bootloader.bin", 0x1234);
    std::string bsp = tmp_.write("bsp.bin", 0x800);
    EXPECT_EQ(run(boot + "@0," + bsp + "@11000"), 1);
    EXPECT_EQ(out_, "");
    ASSERT_EQ(calls_.size(), 2u);
    expect_call(0, boot, 0, 0x1234);
    expect_call(1, bsp, 0x11000, 0x800);
}

TEST_F(ImageListTest, LengthTakesThePrefixOfTheFile) {
    std::string app = tmp_.write("app.bin", 0x3000);
    EXPECT_EQ(run(app + "@0x11000-2000"), 1);
    EXPECT_EQ(out_, "");
    expect_call(0, app, 0x11000, 0x2000);
}

// The file holds 0x1000 = 4096 bytes but 0x2000 = 8192 are asked for; a notice without a newline
// is printed and 4096 is passed on.
TEST_F(ImageListTest, LengthBeyondTheFileIsCutToIt) {
    std::string app = tmp_.write("app.bin", 0x1000);
    EXPECT_EQ(run(app + "@11000-2000"), 1);
    EXPECT_EQ(out_, "iRealLength is 4096,but input file length is 8192");
    expect_call(0, app, 0x11000, 0x1000);
}

// Read into the signed 32-bit length, ffffffff would be -1; the entry still gets the file size
// 0x100.
TEST_F(ImageListTest, HugeLengthIsCutToTheFileNotNegative) {
    std::string app = tmp_.write("app.bin", 0x100);
    EXPECT_EQ(run(app + "@0-ffffffff"), 1);
    expect_call(0, app, 0, 0x100);
}

// Only a "-" after the "@" separates a length; one inside the path is part of the name.
TEST_F(ImageListTest, DashOnlyInTheFileName) {
    std::string fw = tmp_.write("fw-2.bin", 0x500);
    EXPECT_EQ(run(fw + "@0"), 1);
    expect_call(0, fw, 0, 0x500);
}

TEST_F(ImageListTest, UpperCaseExtension) {
    std::string fw = tmp_.write("FW.BIN", 0x40);
    EXPECT_EQ(run(fw + "@0X2000-20"), 1);
    expect_call(0, fw, 0x2000, 0x20);
}

TEST_F(ImageListTest, SpacesAroundItemsAndNumbersAreIgnored) {
    std::string a = tmp_.write("a.bin", 0x100);
    std::string b = tmp_.write("b.bin", 0x300);
    EXPECT_EQ(run(a + "@0, " + b + "@ 20000 - 200 "), 1);
    EXPECT_EQ(out_, "");
    ASSERT_EQ(calls_.size(), 2u);
    expect_call(0, a, 0, 0x100);
    expect_call(1, b, 0x20000, 0x200);
}

// An empty list gives -16, and the message has nothing between the colon and the newline.
TEST_F(ImageListTest, EmptyListIsAFormatError) {
    EXPECT_EQ(run(""), -16);
    EXPECT_EQ(out_, "the format of bin file is invalid : \n");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ImageListTest, ItemWithoutBinAtIsAFormatError) {
    std::string a = tmp_.write("a.bin", 0x100);
    EXPECT_EQ(run(a + "@0,image.hex@1000"), -16);
    EXPECT_EQ(out_, "the format of bin file is invalid :image.hex@1000 \n");
    // The image before the bad item stays with the job.
    ASSERT_EQ(calls_.size(), 1u);
    expect_call(0, a, 0, 0x100);
}

// A missing file gives -14; the first item was already handed over, so one call is recorded.
TEST_F(ImageListTest, MissingFile) {
    std::string a = tmp_.write("a.bin", 0x100);
    std::string missing = tmp_.file("missing.bin");
    EXPECT_EQ(run(a + "@0," + missing + "@1000-2000"), -14);
    // Only the missing file is reported, not a length mismatch first.
    EXPECT_EQ(out_, "the bin file isn`t exist :" + missing + " \n");
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ImageListTest, RefusedImage) {
    std::string a = tmp_.write("a.bin", 0x100);
    std::string b = tmp_.write("b.bin", 0x100);
    refuse_at_ = 1;
    // The refusal at position 1 ends the list, so the third item never reaches the callback.
    EXPECT_EQ(run(a + "@0," + b + "@1000," + a + "@2000"), -16);
    EXPECT_EQ(out_, "the size of bin file is invalid :" + b + " \n");
    EXPECT_EQ(calls_.size(), 2u);
}

}  // namespace

namespace {

// Addresses and lengths that used to read as 0 or were cut to 32 bits: the
// item is refused before it reaches the job.
struct BadItem {
    const char* item;  // "{f}" stands for the file
    const char* reason;
};

// gtest uses PrintTo to show a parameter in test names and failures; only the raw item text is
// printed.
void PrintTo(const BadItem& c, std::ostream* os) { *os << '"' << c.item << '"'; }

class ImageListBadNumbers : public ImageListTest, public ::testing::WithParamInterface<BadItem> {};

TEST_P(ImageListBadNumbers, RefusedBeforeTheJobSeesIt) {
    std::string item = GetParam().item;
    const std::string file = tmp_.write("app.bin", 0x100);
    // The path is substituted before parsing, so the expected message can quote the full item as
    // the parser saw it.
    item.replace(item.find("{f}"), 3, file);
    EXPECT_EQ(run(item), -16);
    EXPECT_TRUE(calls_.empty());
    // The message names the option and quotes the whole item; the reason is checked separately as
    // a substring.
    EXPECT_NE(out_.find("bad --mainBin-multi value \"" + item + "\""), std::string::npos) << out_;
    EXPECT_NE(out_.find(GetParam().reason), std::string::npos) << out_;
}

// "100011000" is nine hex digits, 0x100011000, above 0xFFFFFFFF; in "{f}@-5" nothing precedes the
// "-", so the start is empty.
INSTANTIATE_TEST_SUITE_P(Items, ImageListBadNumbers,
                         ::testing::Values(BadItem{"{f}@", "start address is empty"},
                                           BadItem{"{f}@zz11000", "'z', which is not a hexadecimal digit"},
                                           BadItem{"{f}@-5", "start address is empty"},
                                           BadItem{"{f}@100011000", "does not fit in 32 bits"},
                                           BadItem{"{f}@11000-", "length is empty"},
                                           BadItem{"{f}@11000-0", "a length of 0 writes nothing"},
                                           BadItem{"{f}@11000-1g", "length \"1g\""}));

}  // namespace
