// The tesk_sim program keeps OTP words and keys in its state directory and
// its command log says which OTP writes took and which were refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_process.h"
#include "sim_test_util.h"

#ifdef TESK_SIM_PATH

namespace {

namespace fs = std::filesystem;

TEST(SimProgramOtp, KeysSurviveARestartAndTheLogShowsRefusals) {
    const fs::path dir = fs::temp_directory_path() / ("tesk_sim_otp_prog_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string state = (dir / "state").string(), log = (dir / "commands.log").string();
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(TESK_SIM_PATH, {"--chip-id", "0x5850", "--state", state})) << sim.error();
        PtyHost host;
        ASSERT_TRUE(host.open(sim.pty_path(), 115200));
        // Power: 0x44880000 bit 31, 0x4B00800C bit 0; then AES key word 0x4B0057E0 = 0x0BADF00D.
        for (const char* frame : {"01 E0 FC 09 01 00 00 88 44 00 00 00 80", "01 E0 FC 09 01 0C 80 00 4B 01 00 00 00",
                                  "01 E0 FC 09 01 E0 57 00 4B 0D F0 AD 0B"}) {
            ASSERT_TRUE(host.write(B(frame)));
            EXPECT_EQ(host.read(15, 3000).size(), 15u) << frame;
        }
        host.close();
        EXPECT_EQ(sim.stop(), 0);
    }
    SimProcess again;
    ASSERT_TRUE(again.start(TESK_SIM_PATH, {"--chip-id", "0x5850", "--state", state, "--command-log", log}))
        << again.error();
    PtyHost host;
    ASSERT_TRUE(host.open(again.pty_path(), 115200));
    ASSERT_TRUE(host.write(B("01 E0 FC 05 03 E0 57 00 4B")));
    EXPECT_EQ(hex(host.read(15, 3000)), "04 0E 0C 01 E0 FC 03 E0 57 00 4B 0D F0 AD 0B");
    // A fresh start has the block unpowered: this write does not take.
    ASSERT_TRUE(host.write(B("01 E0 FC 09 01 E4 57 00 4B 01 00 00 00")));
    EXPECT_EQ(host.read(15, 3000).size(), 15u);
    host.close();
    EXPECT_EQ(again.stop(), 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("WriteReg 0x4B0057E4=0x00000001 [OTP key 0x4B0057E4 refused: OTP not powered]"),
              std::string::npos)
        << text.str();
    fs::remove_all(dir);
}

}  // namespace

#endif
