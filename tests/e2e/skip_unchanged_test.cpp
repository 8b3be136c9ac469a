// download --skip-unchanged through the real program: whatever the flash
// held before, it ends byte for byte as a normal download leaves it, bytes
// outside the images included, while sectors that already held their image
// bytes see no erase and no write, and blank sectors are not erased again.
#include <cstring>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// What the flash holds before the run.
enum class Start {
    random,         // random bytes
    blank,          // all 0xFF
    same,           // random, with the image already in place
    one_changed,    // the image in place but one of its sectors different
    block_changed,  // the image in place but one whole 64 KiB block of it different
    shifted,        // random, with the image one sector further on
};

struct SkipCase {
    const char* name;
    Start start;
    uint32_t address;
    uint32_t size;
    std::vector<std::string> extra;
    // Erase and write commands the chip must have seen; -1: not checked.
    int erases_4k;
    int erases_64k;
    int writes;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

size_t count_with(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

class SkipUnchanged : public E2eTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipUnchanged, FlashEndsAsANormalDownloadLeavesIt) {
    const SkipCase& c = GetParam();
    prefill();
    Bytes image = random_bytes(c.size, 77);
    // A sector of 0xFF: never written, and must read blank afterwards.
    if (c.size > 0x5000) std::memset(image.data() + 0x4000, 0xFF, 0x1000);
    ASSERT_TRUE(write_file(dir / "app.bin", image));
    Bytes placed = image;
    placed.resize(padded(c.size), 0xFF);

    Bytes start = before;
    switch (c.start) {
    case Start::random: break;
    case Start::blank: start.assign(kFlashSize, 0xFF); break;
    case Start::same: put(start, c.address, placed); break;
    case Start::one_changed:
        put(start, c.address, placed);
        start[c.address + 0x2345] ^= 0x10;
        break;
    case Start::block_changed:
        put(start, c.address, placed);
        for (uint32_t a = 0x20000; a < 0x30000; a += 0x1000) start[a + 7] ^= 0x01;
        break;
    case Start::shifted: put(start, c.address + 0x1000, placed); break;
    }
    ASSERT_TRUE(write_file(dir / "state" / "flash.bin", start));
    Bytes expected = start;
    put(expected, c.address, placed);

    ASSERT_TRUE(start_chip());
    char address[16];
    std::snprintf(address, sizeof address, "%x", c.address);
    std::vector<std::string> args{"-i", "app.bin", "-s", address, "-b", "2000000", "--skip-unchanged"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramResult run = loader("download", args);
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find(kDone), std::string::npos);
    if (c.extra.empty()) {
        EXPECT_TRUE(same_bytes(flash, expected));
    } else {
        // The MAC lands at 0x1E000 as in a normal download.
        Bytes with_mac = expected;
        put(with_mac, 0x1E000, Bytes{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa});
        EXPECT_TRUE(same_bytes(flash, with_mac));
    }
    const std::vector<std::string> log = commands();
    if (c.erases_4k >= 0) {
        EXPECT_EQ(count_with(log, "FlashErase 20 "), size_t(c.erases_4k));
    }
    if (c.erases_64k >= 0) {
        EXPECT_EQ(count_with(log, "FlashErase D8 "), size_t(c.erases_64k));
    }
    if (c.writes >= 0) {
        EXPECT_EQ(count_with(log, "FlashWrite4K "), size_t(c.writes));
    }
}

// The image: 0x23000 bytes at 0x10000 (35 sectors over three 64 KiB blocks,
// the sector at 0x14000 all 0xFF).
const SkipCase kCases[] = {
    {"BlankFlashIsWrittenWithoutErases", Start::blank, 0x10000, 0x23000, {}, 0, 0, 34},
    {"SameImageTouchesNothing", Start::same, 0x10000, 0x23000, {}, 0, 0, 0},
    {"OneChangedSector", Start::one_changed, 0x10000, 0x23000, {}, 1, 0, 1},
    {"ChangedBlockTakesOne64KiBErase", Start::block_changed, 0x10000, 0x23000, {}, 0, 1, 16},
    {"ShiftedImage", Start::shifted, 0x10000, 0x23000, {}, -1, -1, -1},
    {"OverRandomBytes", Start::random, 0x10000, 0x23000, {}, -1, -1, 34},
    // Starts and ends inside sectors: the bytes beside it in those sectors stay.
    {"UnalignedOverRandomBytes", Start::random, 0x11800, 0x2345, {}, -1, -1, -1},
    {"UnalignedSameImage", Start::same, 0x11800, 0x2345, {}, 0, 0, 0},
    {"MacAsUsual", Start::same, 0x10000, 0x23000, {"--mac", "aabbccddeeff@0x1e000-6"}, -1, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(E2e, SkipUnchanged, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// Without the option nothing changes: a normal download of an image the
// flash already holds erases and writes it all again.
TEST_F(E2eTest, WithoutTheOptionEverySectorIsWritten) {
    prefill();
    const Bytes image = random_bytes(0x8000, 5);
    ASSERT_TRUE(write_file(dir / "app.bin", image));
    Bytes start = before;
    put(start, 0x10000, image);
    ASSERT_TRUE(write_file(dir / "state" / "flash.bin", start));
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "10000", "-b", "2000000"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, start));
    EXPECT_EQ(count_with(commands(), "FlashWrite4K "), 8u);
}

// A chip erase leaves nothing to keep: the option gives way, says so, and
// the flash ends erased with the image in it.
TEST_F(E2eTest, SkipUnchangedGivesWayToAChipErase) {
    prefill();
    const Bytes image = random_bytes(0x3000, 5);
    ASSERT_TRUE(write_file(dir / "app.bin", image));
    Bytes start = before;
    put(start, 0x10000, image);
    ASSERT_TRUE(write_file(dir / "state" / "flash.bin", start));
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "10000", "-c", "--skip-unchanged"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("--skip-unchanged has no effect with a chip erase"), std::string::npos) << describe(run);
    Bytes expected(kFlashSize, 0xFF);
    put(expected, 0x10000, image);
    EXPECT_TRUE(same_bytes(flash, expected));
    EXPECT_EQ(count_with(commands(), "FlashWrite4K "), 3u);
}

}  // namespace
}  // namespace e2e
