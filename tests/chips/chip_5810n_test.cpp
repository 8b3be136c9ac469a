// The 5810N's download when there is no image: with all four switches of
// the document "false" it fails quietly and still closes; with one switch
// on, the flash checks, the protection handling and the device-data steps
// run around an empty image download.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "chips/chip_5810n.h"
#include "job/current_chip.h"

namespace {

class Chip5810NTest : public ChipFixture {
protected:
    void SetUp() override {
        ChipFixture::SetUp();
        reset_current_chip();
    }
    void TearDown() override {
        reset_current_chip();
        ChipFixture::TearDown();
    }

    CQN_WIFI_CHIPSET* link_up() {
        if (job.Connect(0) != 1) return nullptr;
        if (job.GetBus(nullptr, 0) == 0) return nullptr;
        return dynamic_cast<CQN_WIFI_CHIPSET*>(current_chip());
    }
    void start_5810n() {
        sim::SimConfig config;
        config.chip_id = 0x5810C;
        start(config);
        job.m_uart.Close();
    }
    void switches(const char* user_operate) {
        job.m_security.user_operate_enable = user_operate;
        job.m_security.efuse_enable = "false";
        job.m_security.security_ctrl_enable = "false";
        job.m_security.security_data_enable = "false";
    }
};

TEST_F(Chip5810NTest, NothingToDoFailsQuietlyAndStillCloses) {
    start_5810n();
    switches("false");
    CQN_WIFI_CHIPSET* chip = link_up();
    ASSERT_NE(dynamic_cast<CQN_WIFI_5810N*>(chip), nullptr) << console_text();
    const std::string before = console_text();
    EXPECT_FALSE(chip->download());
    const std::string own = console_text().substr(before.size());
    // Only the closing sequence speaks.
    EXPECT_EQ(own.find("Unprotecting Flash"), std::string::npos) << own;
    EXPECT_EQ(own.find("ERR_CODE"), std::string::npos) << own;
    EXPECT_NE(own.find("Boot_Reboot"), std::string::npos) << own;
    EXPECT_FALSE(job.m_uart.is_open());
    EXPECT_EQ(count_commands("FlashWrite4K") + count_commands("FlashErase"), 0u);
}

TEST_F(Chip5810NTest, OneSwitchOnRunsTheStepsAroundNoImage) {
    start_5810n();
    switches("true");
    CQN_WIFI_CHIPSET* chip = link_up();
    ASSERT_NE(chip, nullptr) << console_text();
    EXPECT_TRUE(chip->download()) << console_text();
    const std::string text = console_text();
    EXPECT_NE(text.find("Unprotected Flash ->pass"), std::string::npos) << text;
    EXPECT_NE(text.find("Enprotect pass"), std::string::npos) << text;
    EXPECT_FALSE(job.m_uart.is_open());
    EXPECT_EQ(count_commands("FlashWrite4K") + count_commands("FlashErase"), 0u);
}

}  // namespace
