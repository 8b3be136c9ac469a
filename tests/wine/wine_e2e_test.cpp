// The Windows program end to end: tesk_loader.exe under wine against tesk_sim,
// reached as a COM port through a link in the wine prefix's dosdevices.
// Download, read and erase of the default chip (a 5810) must leave the
// simulator's flash, and the files read, byte for byte as the Linux program
// does.
//
// Run by the Windows build's ctest, which names the program in
// TESK_WINDOWS_LOADER, the prefix in WINEPREFIX and wine in TESK_WINE;
// without them every test is skipped.
#include <cstdlib>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// 10 and above: the program opens the port by its device-namespace name.
constexpr int kPort = 42;

std::string without_text_mode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

class WineE2e : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped()) return;
        const char* exe = std::getenv("TESK_WINDOWS_LOADER");
        const char* prefix = std::getenv("WINEPREFIX");
        const char* wine = std::getenv("TESK_WINE");
        if (!exe || !*exe || !prefix || !*prefix) GTEST_SKIP() << "no Windows program (TESK_WINDOWS_LOADER, WINEPREFIX)";
        m_exe = exe;
        m_wine = wine && *wine ? wine : "/usr/bin/wine";
        m_link = fs::path(prefix) / "dosdevices" / ("com" + std::to_string(kPort));
    }

    void TearDown() override {
        std::error_code ec;
        if (!m_link.empty()) fs::remove(m_link, ec);
        E2eTest::TearDown();
    }

    // Starts the chip and wires COM<kPort> to its pseudo-terminal.
    ::testing::AssertionResult start_com() {
        ::testing::AssertionResult started = start_chip();
        if (!started) return started;
        std::error_code ec;
        fs::create_directories(m_link.parent_path(), ec);
        fs::remove(m_link, ec);
        fs::create_symlink(tty, m_link, ec);
        if (ec) return ::testing::AssertionFailure() << "link " << m_link << ": " << ec.message();
        return ::testing::AssertionSuccess();
    }

    // tesk_loader.exe `sub` -p kPort -o dir `args`, in dir.
    ProgramResult run_exe(const std::string& sub, const std::vector<std::string>& args) {
        std::vector<std::string> all{m_exe, sub, "-p", std::to_string(kPort), "-o", dir.string()};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir.string();
        options.timeout_ms = 120000;
        ProgramResult result = run_program(m_wine, all, options);
        EXPECT_FALSE(result.timed_out) << "tesk_loader.exe was killed after " << options.timeout_ms << " ms";
        // Standard output of a Windows program is in text mode: every "\n"
        // leaves as "\r\n". Taken back, the texts read as on Linux.
        result.out = without_text_mode(result.out);
        return result;
    }

    std::string m_exe;
    std::string m_wine;
    fs::path m_link;
};

TEST_F(WineE2e, DownloadWritesExactlyTheImage) {
    prefill();
    const Bytes image = random_bytes(0x9A10, 11);
    ASSERT_TRUE(write_file(dir / "app.bin", image));
    Bytes expected = before;
    Bytes written = image;
    written.resize(padded(uint32_t(written.size())), 0xFF);
    put(expected, 0x11000, written);

    ASSERT_TRUE(start_com());
    const ProgramResult run = run_exe("download", {"-i", "app.bin", "-s", "11000", "-b", "2000000"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Writing Flash OK"), std::string::npos);
    EXPECT_NE(run.out.find(kDone), std::string::npos) << "done banner";
    EXPECT_TRUE(same_bytes(flash, expected));
    // The run log goes where -o says, named after the port.
    EXPECT_TRUE(fs::exists(dir / ("tesk_loader_COM" + std::to_string(kPort) + ".log")));
}

TEST_F(WineE2e, ReadFilesHoldTheFlashBytes) {
    prefill();
    // Named files that exist are written where they are.
    ASSERT_TRUE(write_file(dir / "one.bin", random_bytes(0x100, 5)));
    ASSERT_TRUE(write_file(dir / "two.bin", random_bytes(0x100, 6)));
    const std::string list = (dir / "one.bin").string() + "@11800-1a00," + (dir / "two.bin").string() + "@1ff800-800";
    ASSERT_TRUE(start_com());
    const ProgramResult run = run_exe("read", {"-f", list, "-c", "1", "-b", "921600"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find(kDone), std::string::npos) << "done banner";
    EXPECT_TRUE(same_bytes(read_file(dir / "one.bin"), Bytes(before.begin() + 0x11800, before.begin() + 0x13200)));
    EXPECT_TRUE(same_bytes(read_file(dir / "two.bin"), Bytes(before.begin() + 0x1ff800, before.end())));
    EXPECT_TRUE(same_bytes(flash, before)) << "a read changed the flash";
}

// Fast link 1: every read returns at once with what is queued (under wine
// the program ends such a read itself).
TEST_F(WineE2e, EraseClearsExactlyTheRanges) {
    prefill();
    Bytes expected = before;
    fill(expected, 0x11800, 0x1000, 0xFF);
    fill(expected, 0x3f0f0, 0x20f20, 0xFF);

    ASSERT_TRUE(start_com());
    const ProgramResult run = run_exe("erase", {"-f", "11800-1000,3f0f0-20f20", "--fast_link", "1"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find(kDone), std::string::npos) << "done banner";
    EXPECT_TRUE(same_bytes(flash, expected));
}

// A port name for --device: "COM42" opens \\.\COM42.
TEST_F(WineE2e, DevicePortNameAndAPortThatIsNotThere) {
    prefill();
    ASSERT_TRUE(start_com());
    const ProgramResult run = run_exe("erase", {"--device", "COM" + std::to_string(kPort), "-f", "1000-1000"});
    Bytes expected = before;
    fill(expected, 0x1000, 0x1000, 0xFF);
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, expected));

    const ProgramResult missing = run_exe("erase", {"--device", "COM243", "-f", "1000-1000"});
    EXPECT_NE(missing.exit_code, 1) << describe(missing);
    EXPECT_NE(missing.out.find("connect failed"), std::string::npos) << describe(missing);
}

}  // namespace
}  // namespace e2e
