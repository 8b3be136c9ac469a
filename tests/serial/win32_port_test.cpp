// The COM port on Windows. The port names need nothing; the rest runs on the
// COM port named by TESK_TEST_COM, wired to a running tesk_sim (under wine
// scripts/wine_com_link sets that up), and is skipped without one.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "serial/comm_port.h"
#include "serial/port_diagnostics.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kLinkCheck = {0x01, 0xE0, 0xFC, 0x01, 0x00};
const Bytes kLinkCheckAnswer = {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x01, 0x00};
// Baud-rate command to 2000000 (0x001E8480) with a 15 ms delay, and its
// answer, which comes at the new rate.
const Bytes kBaud2000000 = {0x01, 0xE0, 0xFC, 0x06, 0x0F, 0x80, 0x84, 0x1E, 0x00, 0x0F};
const Bytes kBaud2000000Answer = {0x04, 0x0E, 0x09, 0x01, 0xE0, 0xFC, 0x0F, 0x80, 0x84, 0x1E, 0x00, 0x0F};
const Bytes kBaud115200 = {0x01, 0xE0, 0xFC, 0x06, 0x0F, 0x00, 0xC2, 0x01, 0x00, 0x0F};
const Bytes kBaud115200Answer = {0x04, 0x0E, 0x09, 0x01, 0xE0, 0xFC, 0x0F, 0x00, 0xC2, 0x01, 0x00, 0x0F};

TEST(Win32PortNames, PlainNamesBelowTenDeviceNamespaceFromTen) {
    const struct {
        int port;
        const char* name;
    } cases[] = {{1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {42, "\\\\.\\COM42"}, {255, "\\\\.\\COM255"}};
    for (const auto& c : cases) EXPECT_EQ(CCommPort::device_path_for_port(c.port), c.name) << c.port;
}

TEST(Win32PortNames, AMissingPortFailsToOpen) {
    CCommPort port;
    EXPECT_EQ(port.OpenPath("COM249", 115200, 0), 0);
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.last_error(), SerialError::NotFound) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
    EXPECT_EQ(port.Close(), 0);

    const std::vector<std::string> lines = describe_open_failure("COM249", port.last_error(), port.last_errno());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "COM249: no such port.");
    // Which ports are listed is the system's matter (wine lists the ports
    // it set up itself, not the links the tests add).
    EXPECT_TRUE(lines[1].rfind("COM ports present: ", 0) == 0 || lines[1].rfind("No COM port is present", 0) == 0)
        << lines[1];
}

class Win32Port : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("TESK_TEST_COM");
        if (!name || !*name) GTEST_SKIP() << "TESK_TEST_COM names no COM port wired to tesk_sim";
        m_name = name;
    }

    // Reads until `count` bytes came or timeout_ms passed.
    Bytes read(CCommPort& port, size_t count, int timeout_ms) {
        Bytes out;
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        uint8_t buffer[64];
        while (out.size() < count && Clock::now() < end) {
            const int n = port.Read(buffer, int(std::min(sizeof buffer, count - out.size())));
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    void expect_link_check(CCommPort& port) {
        ASSERT_TRUE(port.write_frame(kLinkCheck.data(), kLinkCheck.size()));
        EXPECT_EQ(read(port, kLinkCheckAnswer.size(), 5000), kLinkCheckAnswer);
    }

    std::string m_name;
};

TEST_F(Win32Port, OpenTalkCloseAndOpenAgain) {
    CCommPort port;
    ASSERT_EQ(port.OpenPath(m_name, 115200, 0), 1) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
    EXPECT_EQ(port.m_baud, 115200);
    expect_link_check(port);
    // Ports without modem lines (wine's) take the pulse without failing.
    port.do_reset_signal();
    expect_link_check(port);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 0);
    ASSERT_EQ(port.OpenPath(m_name, 115200, 1), 1) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
    expect_link_check(port);
}

// wine takes rates it has no setting for and runs the line at 38400: only
// reading the rate back tells, and the port must stay as it was.
TEST_F(Win32Port, ARateTheDriverDidNotTakeIsRefused) {
    CCommPort port;
    ASSERT_EQ(port.OpenPath(m_name, 115200, 0), 1) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
    EXPECT_EQ(port.Configure(2600000, 0), 0);
    EXPECT_EQ(port.m_baud, 115200);
    expect_link_check(port);
    EXPECT_EQ(port.Configure(921600, 0), 1);
    EXPECT_EQ(port.m_baud, 921600);
    EXPECT_EQ(port.Configure(115200, 0), 1);
    expect_link_check(port);
}

// A command written just before the host's own rate change still leaves at
// the old rate; the chip's answer comes at the new one.
TEST_F(Win32Port, AFrameWrittenBeforeARateChangeLeavesAtTheOldRate) {
    CCommPort port;
    ASSERT_EQ(port.OpenPath(m_name, 115200, 0), 1) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
    ASSERT_TRUE(port.write_frame(kBaud2000000.data(), kBaud2000000.size()));
    ASSERT_EQ(port.Configure(2000000, 0), 1);
    EXPECT_EQ(read(port, kBaud2000000Answer.size(), 5000), kBaud2000000Answer);
    // Back to the rate the other tests expect the chip at.
    ASSERT_TRUE(port.write_frame(kBaud115200.data(), kBaud115200.size()));
    ASSERT_EQ(port.Configure(115200, 0), 1);
    EXPECT_EQ(read(port, kBaud115200Answer.size(), 5000), kBaud115200Answer);
    expect_link_check(port);
}

// On an empty line a read ends with nothing in both modes (wine lets a read
// that should return at once wait for data), and clears the caller's buffer.
TEST_F(Win32Port, AReadOnAQuietLineEndsEmptyInBothModes) {
    for (int fast_link : {1, 0}) {
        CCommPort port;
        ASSERT_EQ(port.OpenPath(m_name, 115200, fast_link), 1) << serial_error_text(port.last_error()) << " (system error " << port.last_errno() << ")";
        uint8_t buffer[15];
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(port.Read(buffer, int(sizeof buffer)), 0) << "fast link " << fast_link;
        for (uint8_t b : buffer) EXPECT_EQ(b, 0) << "fast link " << fast_link;
        // Still in step with the chip afterwards.
        expect_link_check(port);
    }
}

}  // namespace
