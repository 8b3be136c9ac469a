// Mistyped values and unusable files through the real program against a chip
// with a random pre-fill: each is refused with a message that names what is
// wrong, with its exit code, and the flash stays byte for byte as it was.
// The valid spellings of the same fields still write exactly what they did.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// app.bin's size; ValidForms expects these 0x2000 bytes at 0x11000.
constexpr uint32_t kAppBytes = 0x2000;

struct BadCase {
    const char* name;
    const char* sub;
    std::vector<std::string> args;  // after -p, --device and -o; "{dir}" is the test directory
    int exit_code;                  // as the shell sees it: 240 is -16
    std::vector<std::string> out;   // texts that must be on standard output
};

// Lets gtest name a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Packaged file with the given records (length, address); each record's data
// lies at its address in the file.
Bytes package(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
    // The file is a 32-byte header plus one 32-byte entry per record, grown so every record's data
    // fits. For hollow.pkg that is max(96, 0x2000, 0x3000) = 0x3000 bytes.
    uint32_t size = 32 + 32 * uint32_t(records.size());
    for (const auto& [length, address] : records) size = std::max(size, address + length);
    Bytes file = random_bytes(size, 9);
    // The header and entries are zeroed over the random fill, so every byte not set below is 0.
    std::memset(file.data(), 0, 32 + 32 * records.size());
    std::memcpy(file.data(), "quarn...", 8);
    // The record count sits in one byte, so a list longer than 255 records would wrap.
    file[19] = uint8_t(records.size());
    auto be32 = [&file](size_t at, uint32_t v) {
        // Big-endian: the most significant byte goes first.
        for (int k = 0; k < 4; ++k) file[at + k] = uint8_t(v >> (24 - 8 * k));
    };
    for (size_t k = 0; k < records.size(); ++k) {
        // Each entry holds the record's length at offset 0 and its address at offset 8.
        be32(32 + 32 * k, records[k].first);
        be32(32 + 32 * k + 8, records[k].second);
    }
    return file;
}

// The list has 4999 ranges of 0x100 bytes at 0x0, 0x100, ..., 0x4E0600, then "1ff000-2000", which
// ends at 0x201000, past the 2 MiB flash. The refusal must still come with nothing erased, even
// though thousands of ranges come first.
std::string many_ranges() {
    std::string list;
    for (int k = 0; k < 4999; ++k) {
        char item[32];
        std::snprintf(item, sizeof item, "%x-100,", 0x100 * k);
        list += item;
    }
    return list + "1ff000-2000";
}

class BadInput : public E2eTest, public ::testing::WithParamInterface<BadCase> {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        // A skipped fixture must not touch the chip or write files.
        if (IsSkipped()) return;
        prefill();
        ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(kAppBytes, 1)));
        ASSERT_TRUE(write_file(dir / "b.bin", random_bytes(0x1000, 2)));
        ASSERT_TRUE(write_file(dir / "big.bin", random_bytes(0x300000, 3)));
        ASSERT_TRUE(write_file(dir / "block.bin", random_bytes(0x10000, 4)));
        // Seeds 1 to 4 make the image files differ from each other and from the chip's pre-fill.
        ASSERT_TRUE(write_file(dir / "empty.bin", {}));
        ASSERT_TRUE(write_file(dir / "none.pkg", package({})));
        // hollow.pkg's second record has length 0. overlap.pkg's records cover 0x1000-0x2000 and
        // 0x1800-0x2800.
        ASSERT_TRUE(write_file(dir / "hollow.pkg", package({{0x1000, 0x1000}, {0, 0x3000}})));
        ASSERT_TRUE(write_file(dir / "overlap.pkg", package({{0x1000, 0x1000}, {0x1000, 0x1800}})));
        ASSERT_TRUE(write_file(dir / "doc.json", {}));
        fs::create_directories(dir / "dumps");
        // The FIFOs have no writer, so a program that opened one to read would block, which the
        // 30-second timeout bounds.
        ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    }
};

TEST_P(BadInput, RefusedAndFlashUntouched) {
    const BadCase& c = GetParam();
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        // Only the first "{dir}" in an argument is replaced.
        if (const size_t at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir.string());
        if (arg == "{many}") arg = many_ranges();
        args.push_back(arg);
    }
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader(c.sub, args, RunOptions{.cwd = "", .timeout_ms = 30000});
    const Bytes flash = stop_chip();

    // Every case must also leave no done banner, no " OK " line, the flash equal to the pre-fill,
    // and no dump file anywhere in the test directory.
    EXPECT_EQ(run.exit_code, c.exit_code) << describe(run);
    for (const std::string& text : c.out)
        EXPECT_NE(run.out.find(text), std::string::npos) << "missing: " << text << "\n" << describe(run);
    EXPECT_EQ(run.out.find(kDone), std::string::npos) << "done banner";
    EXPECT_EQ(run.out.find(" OK "), std::string::npos) << describe(run);
    EXPECT_TRUE(same_bytes(flash, before));
    // Nothing was read into a file either.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("_dump"), std::string::npos) << entry.path();
    for (const auto& entry : fs::directory_iterator(dir / "dumps")) ADD_FAILURE() << entry.path();
}

// Worked numbers behind the messages. ListImagesOverlap: app.bin's 0x2000 bytes at 0 run into
// b.bin at 0x1000. ImageEndsPastFlash: 0x1f8000 + 0x10000 = 0x208000. MacPastFlash: 0x1ffffc + 6 =
// 0x200002. NameLengthTooLong: 0x21 = 33 exceeds 32. PackagedEmptyRecord counts records from 0, so
// record 1 is the second.
const BadCase kBadCases[] = {
    // -s of a download.
    {"StartNegative", "download", {"-i", "app.bin", "-s", "-5"}, 240,
     {"bad -s,--startaddress value \"-5\": the start address is negative or missing\n"}},
    {"StartLetters", "download", {"-i", "app.bin", "-s", "zz11000"}, 240,
     {"bad -s,--startaddress value \"zz11000\": the start address \"zz11000\" has 'z', which is not a hexadecimal "
      "digit\n"}},
    {"StartEmpty", "download", {"-i", "app.bin", "-s", ""}, 240,
     {"bad -s,--startaddress value \"\": the start address is empty\n"}},
    {"StartBeyond32Bits", "download", {"-i", "app.bin", "-s", "100011000"}, 240,
     {"the start address \"100011000\" does not fit in 32 bits"}},
    {"StartTrailingGarbage", "download", {"-i", "app.bin", "-s", "11000zz"}, 240, {"\"11000zz\" has 'z'"}},
    {"EndGarbage", "download", {"-i", "app.bin", "-s", "11000-2z000"}, 240, {"the end address \"2z000\" has 'z'"}},
    // --mac and --dev-name: refused before the image is written.
    {"MacNegativeAddress", "download", {"-i", "app.bin", "-s", "11000", "--mac", "aabbccddeeff@-5-6"}, 240,
     {"bad --mac value \"aabbccddeeff@-5-6\": the address is negative or missing\n"}},
    {"MacHexAddressWithoutPrefix", "download", {"-i", "app.bin", "-s", "11000", "--mac", "aabbccddeeff@1e000-6"},
     240, {"bad --mac value \"aabbccddeeff@1e000-6\": the address \"1e000\" has 'e', which is not a decimal digit; "
           "write \"0x1e000\" for a hexadecimal number\n"}},
    {"MacNotHex", "download", {"-i", "app.bin", "-s", "11000", "--mac", "zzzzzzzzzzzz@0x1e000-6"}, 240,
     {"the MAC address \"zzzzzzzzzzzz\" has 'z', which is not a hexadecimal digit"}},
    {"MacEmpty", "download", {"-i", "app.bin", "-s", "11000", "--mac", "@0x1e000-6"}, 240,
     {"the MAC address before \"@\" is empty"}},
    {"MacLengthTooLong", "download", {"-i", "app.bin", "-s", "11000", "--mac", "aabbccddeeff@0x1e000-ffffffff"},
     240, {"the length 0xffffffff is more than the 6 bytes of the field"}},
    {"MacWithoutLength", "download", {"-i", "app.bin", "-s", "11000", "--mac", "aabbccddeeff@0x1e000"}, 240,
     {"needs an address and a length"}},
    {"NameHexAddressWithoutPrefix", "download", {"-i", "app.bin", "-s", "11000", "--dev-name", "TeskOS@2e000-6"},
     240, {"bad --dev-name value \"TeskOS@2e000-6\": the address \"2e000\"", "write \"0x2e000\""}},
    {"NameLengthTooLong", "download", {"-i", "app.bin", "-s", "11000", "--dev-name", "TeskOS@0x2e000-21"}, 240,
     {"the length 0x21 is more than the 32 bytes of the field"}},
    // eFuse words: one-time bits are never burnt from a typo.
    {"EfuseKeyWord", "download", {"-i", "app.bin", "-s", "11000", "--efuse", "--efuse-key", "0x1234,12g4"}, 240,
     {"bad --efuse-key value \"0x1234,12g4\": the word 2 \"12g4\" has 'g', which is not a decimal digit"}},
    // --mainBin-multi.
    {"ListAddressLetters", "download", {"--mainBin-multi", "app.bin@zz11000"}, 240,
     {"bad --mainBin-multi value \"app.bin@zz11000\": item \"app.bin@zz11000\": the start address"}},
    {"ListImagesOverlap", "download", {"--mainBin-multi", "app.bin@0,b.bin@1000"}, 240,
     {"images overlap: app.bin at 0x0-0x2000 and b.bin at 0x1000-0x2000"}},
    {"PackagedRecordsOverlap", "download", {"-i", "overlap.pkg"}, 240, {"images overlap: overlap.pkg"}},
    // Images that are empty or not files.
    {"EmptyImage", "download", {"-i", "empty.bin", "-s", "11000"}, 240,
     {"image empty.bin refused: the file is empty", "the size of bin file is invalid :empty.bin \n"}},
    {"PackageWithoutRecords", "download", {"-i", "none.pkg", "-s", "11000"}, 240,
     {"packaged image none.pkg refused: it holds no image"}},
    {"PackagedEmptyRecord", "download", {"-i", "hollow.pkg"}, 240,
     {"packaged image hollow.pkg refused: record 1 is empty"}},
    {"DevZero", "download", {"-i", "/dev/zero", "-s", "11000"}, 240,
     {"bad -i,--infile value \"/dev/zero\": \"/dev/zero\" is a device, not a regular file\n"}},
    {"FifoImage", "download", {"-i", "fifo.bin", "-s", "11000"}, 240, {"\"fifo.bin\" is a FIFO, not a regular file"}},
    {"FifoDocument", "download", {"-i", "app.bin", "--safe-json", "fifo.json"}, 240,
     {"bad --safe-json value \"fifo.json\": \"fifo.json\" is a FIFO"}},
    // Ranges past the end of the 2 MiB flash, refused once its id is known
    // and before the first erase.
    {"ImageLargerThanFlash", "download", {"-i", "big.bin", "-s", "0"}, 240,
     {"image big.bin 0x0-0x300000 runs past the end of the flash (GD25Q16B, 0x200000 bytes); nothing was written",
      kWarning}},
    {"ImageEndsPastFlash", "download", {"-i", "block.bin", "-s", "1f8000"}, 240,
     {"image block.bin 0x1f8000-0x208000 runs past the end of the flash"}},
    {"MacPastFlash", "download", {"-i", "app.bin", "-s", "11000", "--mac", "aabbccddeeff@0x1ffffc-6"}, 240,
     {"MAC address place 0x1ffffc-0x200002 runs past the end of the flash"}},
    // erase -f.
    {"EraseLetters", "erase", {"-f", "xyz-abc"}, 240,
     {"bad -f,--freedom-erase value \"xyz-abc\": item 1 \"xyz-abc\": the start address \"xyz\" has 'x'"}},
    {"EraseNegative", "erase", {"-f", "-1-1000"}, 240, {"the start address is negative or missing"}},
    {"EraseAtSigns", "erase", {"-f", "@@@-1000"}, 240, {"the start address \"@@\" has '@'"}},
    {"EraseRangePastFlash", "erase", {"-f", "0-1000,1ff000-2000"}, 240,
     {"erase range 0x1ff000-0x201000 runs past the end of the flash (GD25Q16B, 0x200000 bytes); nothing was erased"}},
    {"FiveThousandRanges", "erase", {"-f", "{many}"}, 240, {"erase range 0x1ff000-0x201000 runs past the end"}},
    {"EraseFileRangeLetters", "erase", {"-i", "app.bin", "-s", "0-1q00"}, 240, {"the length \"1q00\" has 'q'"}},
    // read.
    {"ReadHalfTheAddressSpace", "read", {"-i", "dumps/out.bin", "-s", "0-7fffffff", "-c", "1"}, 240,
     {"read range 0x0-0x7fffffff runs past the end of the flash (GD25Q16B, 0x200000 bytes); nothing was read"}},
    {"ReadPastTheEnd", "read", {"-f", "1ff000-2000", "-t", "{dir}/dumps/out.bin"}, 240,
     {"read range 0x1ff000-0x201000 runs past the end"}},
    {"ReadIntoDirectory", "read", {"-i", "dumps", "-s", "0-1000"}, 240,
     {"bad -i,--infile value \"dumps\": \"dumps\" is a directory; name a regular file to read the flash into\n"}},
    {"ReadIntoFifo", "read", {"-i", "fifo.bin", "-s", "0-1000", "-c", "1"}, 240, {"\"fifo.bin\" is a FIFO"}},
    {"ReadLengthLetters", "read", {"-f", "0-10g00"}, 240,
     {"bad -f,--freedom-read value \"0-10g00\": item 1 \"0-10g00\": the length \"10g00\" has 'g'"}},
};

INSTANTIATE_TEST_SUITE_P(E2e, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// The valid spellings of -s and --mac: each writes exactly what the plain
// form writes, with the same final line.
struct ValidForm {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ValidForm& c, std::ostream* os) { *os << c.name; }

class ValidForms : public E2eTest, public ::testing::WithParamInterface<ValidForm> {};

// The MAC's six bytes aabbccddeeff land at 0x1e000 in reverse order, ff first. Each form must
// produce exactly this flash.
TEST_P(ValidForms, WriteWhatThePlainFormWrites) {
    prefill();
    const Bytes app = random_bytes(kAppBytes, 1);
    ASSERT_TRUE(write_file(dir / "app.bin", app));
    Bytes expected = before;
    put(expected, 0x11000, app);
    put(expected, 0x1e000, {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa});

    std::vector<std::string> args{"-i", "app.bin"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader("download", args);
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Writing Flash OK"), std::string::npos);
    EXPECT_EQ(run.out.find("bad "), std::string::npos) << describe(run);
    EXPECT_TRUE(same_bytes(flash, expected));
}

// 122880 is 0x1E000 in decimal, and the end address 0x13000 is 0x11000 + 0x2000, so every form
// names the same image place and MAC place. Spaces around numbers and the dash are trimmed.
const ValidForm kValidForms[] = {
    {"Plain", {"-s", "11000", "--mac", "aabbccddeeff@0x1e000-6"}},
    {"Prefixed", {"-s", "0x11000", "--mac", "aabbccddeeff@0x1e000-0x6"}},
    {"UpperCase", {"-s", "0X11000", "--mac", "AABBCCDDEEFF@0X1E000-6"}},
    {"LeadingZeros", {"-s", "00011000", "--mac", "aabbccddeeff@0x0001e000-06"}},
    {"DecimalMacAddress", {"-s", "11000", "--mac", "aabbccddeeff@122880-6"}},
    {"WithEndAddress", {"-s", "11000-13000", "--mac", "aabbccddeeff@0x1e000-6"}},
    {"Spaces", {"-s", " 11000 ", "--mac", "aabbccddeeff@ 0x1e000 - 6"}},
};

INSTANTIATE_TEST_SUITE_P(E2e, ValidForms, ::testing::ValuesIn(kValidForms),
                         [](const ::testing::TestParamInfo<ValidForm>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
