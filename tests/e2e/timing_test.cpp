// Runs against a chip with real line and flash timing (tesk_sim --wire-timing
// --flash-timing): an erase keeps the flash busy long after its answer, and
// the ROM starts the next flash command only when the flash is done. Every
// run must succeed without sending a flash command into a busy flash and
// without repeating one; the chip's command log shows both.
#include <map>

#include "e2e_fixture.h"

namespace e2e {
namespace {

const std::vector<std::string> kTimed = {"--wire-timing", "--flash-timing"};

// The smallest part: a whole-chip erase of it keeps the flash busy 2 s.
constexpr uint32_t kSmallFlashBytes = 0x80000;

// The command log's line without its time stamp.
std::string command_of(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

// Erases, writes, reads and CRCs that were sent more than once, and commands
// that had to wait for a busy flash.
::testing::AssertionResult each_flash_command_once(const std::vector<std::string>& lines) {
    std::map<std::string, int> seen;
    std::string problems;
    for (const std::string& line : lines) {
        const std::string command = command_of(line);
        if (command.find("waited") != std::string::npos) problems += "into a busy flash: " + command + "\n";
        // Commands on flash addresses: each has one job in a run.
        bool addressed = false;
        for (const char* name : {"FlashErase", "FlashWrite", "FlashRead ", "FlashRead4K", "CheckCRC"})
            addressed = addressed || command.rfind(name, 0) == 0;
        if (addressed && ++seen[command] == 2)
            problems += "repeated: " + command + "\n";
    }
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += command_of(line).rfind(prefix, 0) == 0;
    return n;
}

class Timed : public E2eTest {};

// 0x12000 bytes at 0x10000: one 64 KiB erase and two 4 KiB erases, each
// followed by writes that find the flash busy unless the host waited.
TEST_F(Timed, DownloadWaitsForEveryErase) {
    prefill();
    Bytes image = random_bytes(0x12000, 21);
    fill(image, 0x3000, 0x1000, 0xFF);  // skipped: the erase alone must leave it blank
    ASSERT_TRUE(write_file(dir / "app.bin", image));
    Bytes expected = before;
    put(expected, 0x10000, image);

    ASSERT_TRUE(start_chip(kTimed));
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "10000", "-b", "2000000"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, expected));
    const std::vector<std::string> log = commands();
    EXPECT_TRUE(each_flash_command_once(log));
    EXPECT_EQ(count_starting(log, "FlashErase"), 3u);
    EXPECT_EQ(count_starting(log, "FlashWrite4K"), 0x11u);
    // The host polled the busy bit while the flash erased.
    EXPECT_GE(count_starting(log, "FlashReadSR"), 3u);
}

TEST_F(Timed, ReadRightAfterAnErase) {
    prefill();
    ASSERT_TRUE(start_chip(kTimed));
    const ProgramResult erase = loader("erase", {"-f", "20000-10000", "-b", "2000000"});
    ASSERT_EQ(erase.exit_code, 1) << describe(erase);
    const ProgramResult read = loader("read", {"-i", "dump.bin", "-s", "18000-10000", "-b", "1500000", "-c", "1"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(read.exit_code, 1) << describe(read);
    Bytes expected = before;
    fill(expected, 0x20000, 0x10000, 0xFF);
    EXPECT_TRUE(same_bytes(flash, expected));
    EXPECT_TRUE(same_bytes(read_file(dir / "dump.bin"), Bytes(expected.begin() + 0x18000, expected.begin() + 0x28000)));
    const std::vector<std::string> log = commands();
    EXPECT_TRUE(each_flash_command_once(log));
    EXPECT_EQ(count_starting(log, "FlashErase"), 1u);
    EXPECT_EQ(count_starting(log, "FlashRead4K"), 16u);
}

TEST_F(Timed, RangeEraseAcrossBlocks) {
    prefill();
    ASSERT_TRUE(start_chip(kTimed));
    // Three 4 KiB erases up to 0x20000, one of 64 KiB, one of 4 KiB.
    const ProgramResult run = loader("erase", {"-f", "1D000-14000", "-b", "2000000"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    Bytes expected = before;
    fill(expected, 0x1D000, 0x14000, 0xFF);
    EXPECT_TRUE(same_bytes(flash, expected));
    const std::vector<std::string> log = commands();
    EXPECT_TRUE(each_flash_command_once(log));
    EXPECT_EQ(count_starting(log, "FlashErase"), 5u);
}

TEST_F(Timed, WholeChipErase) {
    ASSERT_TRUE(write_file(dir / "state" / "flash.bin", random_bytes(kSmallFlashBytes, 8)));
    std::vector<std::string> args = kTimed;
    args.insert(args.end(), {"--flash", "0x13311C"});
    ASSERT_TRUE(start_chip(args));
    const ProgramResult run = loader("erase", {"-c", "-b", "2000000"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, Bytes(kSmallFlashBytes, 0xFF)));
    const std::vector<std::string> log = commands();
    EXPECT_TRUE(each_flash_command_once(log));
    EXPECT_EQ(count_starting(log, "FlashEraseAll"), 1u);
}

}  // namespace
}  // namespace e2e
