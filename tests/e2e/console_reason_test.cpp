// Every failure says why on the console: a port that cannot be opened (no
// such device, not a serial device, no permission, in use), a flash whose
// protection stays on, a chip that stops answering, and options the chip
// ignores. The run log keeps its own lines beside these.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class ConsoleReason : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(0x1000, 1)));
    }

    // A download through `device` that cannot get the port.
    ProgramResult download_through(const std::string& device) {
        return loader_raw({"download", "-p", "0", "--device", device, "-o", dir.string(), "-i", "app.bin", "-s",
                           "11000"});
    }

    static void expect_port_failure(const ProgramResult& run) {
        EXPECT_EQ(run.exit_code, 0) << describe(run);
        // The lines the run has always printed stay.
        EXPECT_NE(run.out.find("Current port : COM0 + BaudRate : 115200 connect failed"), std::string::npos);
        EXPECT_NE(run.out.find("Connect device fail!"), std::string::npos);
    }
};

TEST_F(ConsoleReason, MissingDevice) {
    const std::string device = (dir / "ttyUSB7").string();
    const ProgramResult run = download_through(device);
    expect_port_failure(run);
    EXPECT_NE(run.out.find(device + ": no such device."), std::string::npos) << describe(run);
    // Which serial devices there are, or that there are none.
    EXPECT_TRUE(run.out.find("Serial devices present: ") != std::string::npos ||
                run.out.find("No USB serial device (ttyUSB*, ttyACM*) is present in /dev") != std::string::npos)
        << describe(run);
    // Said once, although the closing sequence opens the port again.
    EXPECT_EQ(count_of(run.out, ": no such device."), 1u) << describe(run);
    // The run log keeps its own line.
    const std::string log = read_text(dir / "tesk_loader_COM0.log");
    EXPECT_NE(log.find("Current port : COM0 + BaudRate : 115200 connect failed"), std::string::npos);
}

TEST_F(ConsoleReason, NotASerialDevice) {
    const ProgramResult run = download_through((dir / "app.bin").string());
    expect_port_failure(run);
    EXPECT_NE(run.out.find((dir / "app.bin").string() + " is not a serial device."), std::string::npos)
        << describe(run);
}

TEST_F(ConsoleReason, PortInUse) {
    ASSERT_TRUE(start_chip());
    // Another program holds the port the way this one does.
    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const ProgramResult run = download_through(tty);
    ::close(fd);
    stop_chip();
    expect_port_failure(run);
    EXPECT_NE(run.out.find(tty + " is in use by another program"), std::string::npos) << describe(run);
}

// Run as an unprivileged user on a device of the dialout group that only
// its owner and group may open.
TEST_F(ConsoleReason, PermissionDenied) {
    const struct passwd* nobody = getpwnam("nobody");
    const struct group* dialout = getgrnam("dialout");
    if (geteuid() != 0 || !nobody || !dialout || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the nobody user, the dialout group and setpriv";
    // The program and its directory must be reachable for nobody.
    const std::string copy = program_copy();
    chmod(dir.c_str(), 0777);
    chmod((dir / "bin").c_str(), 0755);
    chmod((dir / "app.bin").c_str(), 0644);
    ASSERT_TRUE(start_chip());
    const std::string pts = fs::canonical(tty).string();
    ASSERT_EQ(chown(pts.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(pts.c_str(), 0660), 0);
    const ProgramResult probe = run_program("/usr/bin/setpriv",
                                            {"--reuid=" + std::to_string(nobody->pw_uid),
                                             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", copy,
                                             "-v"},
                                            RunOptions{.cwd = dir.string(), .timeout_ms = 30000});
    if (probe.exit_code != 0) {
        stop_chip();
        GTEST_SKIP() << "cannot run the program as nobody here: " << describe(probe);
    }
    const ProgramResult run = run_program(
        "/usr/bin/setpriv",
        {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
         copy, "download", "-p", "0", "--device", tty, "-d", "0", "-i", "app.bin", "-s", "11000"},
        RunOptions{.cwd = dir.string(), .timeout_ms = 30000});
    stop_chip();
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_NE(run.out.find(tty + ": permission denied."), std::string::npos) << describe(run);
    EXPECT_NE(run.out.find("Add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in "
                           "again."),
              std::string::npos)
        << describe(run);
}

// The 5820 takes the block protection off before it erases: a flash whose
// protection bits are stuck says so, and nothing is written.
TEST_F(ConsoleReason, ProtectionThatStaysOn) {
    prefill();
    ASSERT_TRUE(start_chip({"--chip-id", "0x5820", "--fault-stuck-protect"}));
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "11000", "-g", "2", "--retrycnt", "3"});
    const Bytes flash = stop_chip();
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_NE(run.out.find("Unprotected Flash fail"), std::string::npos) << describe(run);
    EXPECT_NE(run.out.find("The flash's write protection cannot be cleared, so nothing was erased or written."),
              std::string::npos)
        << describe(run);
    EXPECT_TRUE(same_bytes(flash, before));
}

// The 5810 never takes the protection off: a protected flash refuses its
// erases, and the run says what the flash reports.
TEST_F(ConsoleReason, ProtectedFlashOnThe5810) {
    prefill();
    ASSERT_TRUE(start_chip({"--fault-stuck-protect"}));
    const ProgramResult erase = loader("erase", {"-f", "20000-1000"});
    const ProgramResult download = loader("download", {"-i", "app.bin", "-s", "11000", "--retrycnt", "3"});
    const Bytes flash = stop_chip();
    for (const ProgramResult* run : {&erase, &download}) {
        EXPECT_EQ(run->exit_code, 0) << describe(*run);
        EXPECT_EQ(count_of(run->out, "The flash is write-protected (status registers 0x"), 1u) << describe(*run);
    }
    EXPECT_TRUE(same_bytes(flash, before));
}

// A chip that falls silent for good: the run says that the link was lost.
TEST_F(ConsoleReason, LinkLost) {
    // Ten sector writes: the chip falls silent in the middle of them.
    ASSERT_TRUE(write_file(dir / "long.bin", random_bytes(40000, 2)));
    ASSERT_TRUE(start_chip({"--fault-silent-after", "36"}, false));
    const ProgramResult run =
        loader("download", {"-i", "long.bin", "-s", "11000", "-b", "2000000", "-g", "1", "--retrycnt", "3"});
    stop_chip();
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_NE(run.out.find("The chip stopped answering during the run: the link was lost."), std::string::npos)
        << describe(run);
}

// The 5810 has no eFuse, OTP or key step: the options it would ignore are
// named on one warning line, and the image is still written.
TEST_F(ConsoleReason, OptionsTheChipIgnores) {
    ASSERT_TRUE(write_file(dir / "efuse.ini", {'[', 'e', 'f', 'u', 's', 'e', '_', 'c', 'f', 'g', ']', '\n'}));
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "11000", "--efuse", "--otp", "--secureboot",
                                                  "--efuse-file", "efuse.ini"});
    stop_chip();
    EXPECT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(count_of(run.out, "warning: the CQN_WIFI_5810 has no eFuse, OTP or key step: --efuse, --otp, "
                                "--secureboot, --efuse-file ignored"),
              1u)
        << describe(run);
}

TEST_F(ConsoleReason, NoWarningWithoutThoseOptions) {
    ASSERT_TRUE(start_chip());
    const ProgramResult run = loader("download", {"-i", "app.bin", "-s", "11000"});
    stop_chip();
    EXPECT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(run.out.find("warning: "), std::string::npos) << describe(run);
}

}  // namespace
}  // namespace e2e
