// What the console says when a port cannot be opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/port_diagnostics.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory under the temp path. It is passed to describe_open_failure as
// the device directory to scan, so the listing depends only on files the test creates.
class PortDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from sharing
        // one directory.
        dev = fs::temp_directory_path() / ("tesk_portdiag_" + std::to_string(getpid()));
        // Clearing first removes anything left by an earlier run under the same name, so the
        // listing sees only this test's files.
        fs::remove_all(dev);
        fs::create_directories(dev);
    }
    void TearDown() override { fs::remove_all(dev); }
    // One byte is written only so that the file exists; the listing goes by the file name alone.
    void touch(const std::string& name) { std::ofstream(dev / name).put('x'); }

    // Asks about the fixed port /dev/ttyUSB3 and ends every returned line with a newline, so a
    // test compares the whole message as one string. sys_errno defaults to 0 for cases, such as
    // NotFound, whose expected text carries no system error.
    std::string joined(SerialError error, int sys_errno = 0) {
        std::string text;
        for (const std::string& line : describe_open_failure("/dev/ttyUSB3", error, sys_errno, dev.string()))
            text += line + "\n";
        return text;
    }

    fs::path dev;
};

// ttyS0 and null are left out of the expected list, and ttyACM0 is expected before ttyUSB1; the
// port asked for, ttyUSB3, is not among the files.
TEST_F(PortDiagnostics, MissingDeviceListsTheSerialDevicesThere) {
    touch("ttyUSB1");
    touch("ttyACM0");
    touch("ttyS0");
    touch("null");
    EXPECT_EQ(joined(SerialError::NotFound),
              "/dev/ttyUSB3: no such device.\nSerial devices present: " + (dev / "ttyACM0").string() + ", " +
                  (dev / "ttyUSB1").string() +
                  " (-p N opens ttyUSB<N> or ttyACM<N>; --device PATH opens any other).\n");
}

// With nothing in the directory, the second line names that directory and gives plug-in advice
// instead of a list.
TEST_F(PortDiagnostics, MissingDeviceWithNoneThere) {
    EXPECT_EQ(joined(SerialError::NotFound), "/dev/ttyUSB3: no such device.\nNo USB serial device (ttyUSB*, ttyACM*) "
                                             "is present in " +
                                                 dev.string() + ": check that the board is plugged in and powered.\n");
}

// One error kind and its system error number fed in, with a piece of text the message must
// contain.
struct ReasonCase {
    SerialError error;
    int sys_errno;
    const char* text;
};

// Deriving from the fixture gives every parameter case its own empty directory and the joined
// helper.
class PortReasons : public PortDiagnostics, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(PortReasons, SaysWhyAndWhatToDo) {
    const std::string text = joined(GetParam().error, GetParam().sys_errno);
    // Only the given fragment must appear somewhere, and a failure prints the full message.
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
}

// The numbers paired with the errors are the usual Linux errno values (EACCES, EBUSY, ENOTTY,
// EINVAL, EIO); the Io case expects the system's text for errno 5 in parentheses.
INSTANTIATE_TEST_SUITE_P(
    Errors, PortReasons,
    ::testing::Values(
        // A device that does not exist has no group of its own: the usual one is named.
        ReasonCase{SerialError::AccessDenied, 13,
                   "/dev/ttyUSB3: permission denied.\nAdd your user to the dialout group (sudo usermod -aG dialout "
                   "$USER), then log out and in again.\n"},
        ReasonCase{SerialError::Busy, 16, "/dev/ttyUSB3 is in use by another program"},
        ReasonCase{SerialError::NotSerial, 25, "/dev/ttyUSB3 is not a serial device.\n"},
        ReasonCase{SerialError::RateRefused, 22, "/dev/ttyUSB3 refused the line settings"},
        ReasonCase{SerialError::Io, 5, "/dev/ttyUSB3 cannot be opened: I/O error (Input/output error).\n"}));

}  // namespace
