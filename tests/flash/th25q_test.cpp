// The TH25Q procedures against the in-process chip: the configuration repair
// (fresh, unaffected and repaired parts, interrupted runs resumed, readings
// that disagree), the sector refresh, the TH25Q_16HB detection and the
// high-temperature patch. What the flash holds is read from the chip's side.
#include <array>
#include <chrono>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/th25q_quirks.h"
#include "flash_bench.h"

namespace {

using Pages = std::map<uint32_t, std::array<uint8_t, 256>>;
using Condition = sim::Th25qCondition;

sim::SimConfig th25q_chip(uint32_t mid, Condition condition = Condition::NeedsRepair) {
    sim::SimConfig c;
    c.flash_mid = mid;
    c.th25q_condition = condition;
    return c;
}

struct Part {
    uint32_t mid;
    uint32_t trim_page;
    uint8_t new_byte9;
    std::vector<uint32_t> flags;
    std::vector<uint32_t> config_pages;  // pages and their mirrors
    std::vector<uint32_t> backup_pages;
};

const Part kParts[] = {
    {0x1560EB, 0x500, 0x79, {0x9ED, 0x9EE, 0x9EF, 0xBED, 0xBEE, 0xBEF}, {0x400, 0x500, 0x600, 0x700},
     {0x000, 0x100, 0x200, 0x300}},
    {0x1360CD, 0x6000, 0x71, {0xED, 0xEE, 0xEF, 0x1ED, 0x1EE, 0x1EF}, {0x6000, 0x6100}, {0x3000, 0x3100}},
    {0x1460CD, 0x6000, 0x71, {0x1ED, 0x1EE, 0x1EF, 0x3ED, 0x3EE, 0x3FF}, {0x6000, 0x6200}, {0x3000, 0x3200}},
};

// Waits until the chip has answered everything the host sent, drops what is
// waiting at the host and forgets the commands so far: on a loaded machine
// the set-up's rate switch may have been asked twice, and its second answer
// must not be taken for the first answer of the procedure under test.
void quiet_line(FlashBench& bench) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        bench.sim_chip->settle();
        const bool pending = bench.sim_chip->with_chip(
            [](sim::VirtualChip& c) { return c.next_output_at() != sim::VirtualChip::kNever; });
        if (!pending || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bench.sim_chip->settle();
    bench.job.m_uart.Purge();
    bench.sim_chip->with_chip([](sim::VirtualChip& c) { c.command_log().clear(); });
}

Pages area_pages(FlashBench& bench) {
    bench.sim_chip->settle();
    return bench.sim_chip->with_chip([](sim::VirtualChip& c) { return c.flash().th25q()->pages(); });
}

std::vector<uint8_t> area_bytes(FlashBench& bench, uint32_t address, size_t n) {
    bench.sim_chip->settle();
    return bench.sim_chip->with_chip([&](sim::VirtualChip& c) { return c.flash().th25q()->bytes(address, n); });
}

bool in_test_mode(FlashBench& bench) {
    bench.sim_chip->settle();
    return bench.sim_chip->with_chip([](sim::VirtualChip& c) { return c.flash().th25q()->test_mode(); });
}

// SPI commands the chip saw with their first byte.
size_t spi_commands(FlashBench& bench, uint8_t first) {
    size_t n = 0;
    for (const sim::CommandRecord& r : bench.sim_chip->commands())
        n += r.name() == std::string("FlashSpi") && !r.params.empty() && r.params[0] == first;
    return n;
}

int scratch(FlashBench& bench, uint32_t flash_id) {
    return chip_scratch_test_th25q(&bench.job, flash_id, bench.job.m_retry_count, &bench.record);
}

// The area as a repair leaves it: new trim values, backups erased, flags set.
void expect_repaired(FlashBench& bench, const Part& p, const std::vector<uint8_t>& shipped_trim_page) {
    for (uint32_t f : p.flags) EXPECT_EQ(area_bytes(bench, f, 1)[0], 0x55) << std::hex << f;
    std::vector<uint8_t> want = shipped_trim_page;
    want[9] = p.new_byte9;
    want[13] = 0xFC;
    EXPECT_EQ(area_bytes(bench, p.trim_page, 256), want);
    for (uint32_t page : p.backup_pages) EXPECT_EQ(area_bytes(bench, page, 256), std::vector<uint8_t>(256, 0xFF)) << page;
    EXPECT_FALSE(in_test_mode(bench));
}

TEST(Th25qRepair, FreshPartIsRepairedInOneRun) {
    for (const Part& p : kParts) {
        SCOPED_TRACE(testing::Message() << std::hex << p.mid);
        FlashBench bench(th25q_chip(p.mid));
        quiet_line(bench);
        const std::vector<uint8_t> shipped = area_bytes(bench, p.trim_page, 256);
        const Pages first_pages = area_pages(bench);
        ConsoleCapture console;
        EXPECT_EQ(scratch(bench, p.mid), 1);
        expect_repaired(bench, p, shipped);
        // Mirrors hold what their pages hold; the 16 Mbit part's first page is unchanged.
        const size_t half = p.config_pages.size() / 2;
        for (size_t k = 0; k < half; ++k)
            EXPECT_EQ(area_bytes(bench, p.config_pages[k], 256), area_bytes(bench, p.config_pages[k + half], 256));
        if (p.mid == 0x1560EB) {
            EXPECT_EQ(area_pages(bench).at(0x4), first_pages.at(0x4));
        }
        EXPECT_TRUE(console.has("flag: 0xffffff"));
        EXPECT_TRUE(console.has(" end"));
    }
}

TEST(Th25qRepair, FlashIdZeroChoosesTheVariantFromTheDiscoverableParameters) {
    FlashBench bench(th25q_chip(0x1560EB));
    quiet_line(bench);
    const std::vector<uint8_t> shipped = area_bytes(bench, 0x500, 256);
    EXPECT_EQ(scratch(bench, 0), 1);
    expect_repaired(bench, kParts[0], shipped);
    EXPECT_EQ(spi_commands(bench, 0x5A), 1u);
}

TEST(Th25qRepair, OtherFlashIdsGetNothingAtAll) {
    FlashBench bench(th25q_chip(0x1560EB));
    quiet_line(bench);
    EXPECT_EQ(scratch(bench, 0x1540C8), 999);
    EXPECT_TRUE(bench.command_lines().empty());
}

TEST(Th25qRepair, RepairedPartOnlyEntersAndLeavesTheTestMode) {
    FlashBench bench(th25q_chip(0x1360CD, Condition::Repaired));
    quiet_line(bench);
    ImageEntry image;
    image.start = 0;
    image.length = 0x1000;
    bench.job.m_images = {image};
    const Pages before = area_pages(bench);
    EXPECT_EQ(scratch(bench, 0x1360CD), 999);
    EXPECT_EQ(bench.command_lines(),
              (std::vector<std::string>{"FlashSpi 33", "FlashSpi CC", "FlashSpi AA", "FlashSpi FA 01 20 0D 03",
                                        "FlashSpi 48 00 00 ED 00 00 00 00", "FlashSpi 55", "FlashSpi 88"}));
    EXPECT_EQ(area_pages(bench), before);
}

// A part that needs no repair gets nothing programmed; the sector refresh
// then rewrites sector 0, also on a flash whose protection covers it.
TEST(Th25qRepair, UnaffectedPartGetsTheRefreshOnly) {
    sim::SimConfig config = th25q_chip(0x1460CD, Condition::Unaffected);
    config.flash_status = 0x1C;  // every block protected
    FlashBench bench(config);
    quiet_line(bench);
    std::vector<uint8_t> sector(4096);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i * 13);
    bench.sim_chip->set_flash_bytes(0, sector);
    ImageEntry other, at_zero;
    other.start = 0x10000;
    at_zero.start = 0;
    at_zero.selected = false;  // the refresh takes the entry whether selected or not
    bench.job.m_images = {other, at_zero};
    bench.job.m_slots[1].assign(sector.data(), sector.size(), sector.size());
    const Pages before = area_pages(bench);

    EXPECT_EQ(scratch(bench, 0x1460CD), 1);
    EXPECT_EQ(area_pages(bench), before);
    EXPECT_EQ(spi_commands(bench, 0x42) + spi_commands(bench, 0x44), 0u);
    EXPECT_EQ(bench.count_commands("FlashErase"), 1u);
    EXPECT_EQ(bench.count_commands("FlashWrite4K"), 1u);
    EXPECT_EQ(bench.sim_chip->flash_bytes(0, 4096), sector);
    const uint8_t sr1 = bench.sim_chip->with_chip([](sim::VirtualChip& c) { return c.flash().status_register(0); });
    EXPECT_NE(sr1 & 0x1C, 0);  // protected again
}

TEST(Th25qRepair, RefreshLeavesASectorThatDiffersFromTheImage) {
    FlashBench bench(th25q_chip(0x1460CD, Condition::Unaffected));
    quiet_line(bench);
    ImageEntry at_zero;
    at_zero.start = 0;
    bench.job.m_images = {at_zero};
    const std::vector<uint8_t> image(4096, 0x11);
    bench.job.m_slots[0].assign(image.data(), image.size(), image.size());
    EXPECT_EQ(scratch(bench, 0x1460CD), 1);
    EXPECT_EQ(bench.count_commands("FlashRead4K"), 1u);
    EXPECT_EQ(bench.count_commands("FlashErase") + bench.count_commands("FlashWrite4K"), 0u);
}

// The link lost during each stage, then a second download on the same chip:
// it resumes and leaves the area as an uninterrupted repair does.
TEST(Th25qRepair, InterruptedRepairResumesAtTheRightStage) {
    for (const Part& p : kParts) {
        SCOPED_TRACE(testing::Message() << std::hex << p.mid);
        // An uninterrupted repair: where its stages erase, and what it leaves.
        FlashBench reference(th25q_chip(p.mid));
        quiet_line(reference);
        const uint32_t base = reference.sim_chip->with_chip([](sim::VirtualChip& c) { return c.faults().frames(); });
        ASSERT_EQ(scratch(reference, p.mid), 1);
        const Pages repaired = area_pages(reference);
        std::vector<size_t> erases;
        const std::vector<sim::CommandRecord> records = reference.sim_chip->commands();
        for (size_t i = 0; i < records.size(); ++i)
            if (!records[i].params.empty() && records[i].params[0] == 0x44) erases.push_back(i);
        ASSERT_EQ(erases.size(), 3u);

        // Stage 1 while the backups are written, stage 2 right after the
        // configuration block was erased, stage 3 before its flags.
        const size_t cut[3] = {erases[0] + 4, erases[1] + 1, erases[2] + 1};
        const uint32_t flag_before_second_run[3] = {0xFF, 0x55, 0x55};
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE(stage + 1);
            sim::SimConfig config = th25q_chip(p.mid);
            config.faults.silent_after_frames = uint32_t(base + cut[stage]);
            FlashBench bench(config);
            quiet_line(bench);
            EXPECT_LT(scratch(bench, p.mid), 1);
            EXPECT_EQ(area_bytes(bench, p.flags[0], 1)[0], flag_before_second_run[stage]);

            // The next download: the chip reset into its ROM, the link up again.
            bench.sim_chip->with_chip([](sim::VirtualChip& c) { c.reset_to_rom(SimHarness::now_us()); });
            ASSERT_EQ(bench.job.m_uart.Configure(115200, 0), 1);
            CBootIntf link(&bench.job.m_uart);
            int r = 0;
            for (int attempt = 0; attempt < 5 && r != 1; ++attempt) r = link.SetBaudRate(921600, 0);
            ASSERT_EQ(r, 1);
            quiet_line(bench);
            ConsoleCapture console;
            EXPECT_EQ(scratch(bench, p.mid), 1);
            EXPECT_EQ(area_pages(bench), repaired);
            EXPECT_FALSE(console.has("flag: 0xffffff") && stage > 0);
            // A finished repair is never run again.
            EXPECT_EQ(scratch(bench, p.mid), 999);
        }
    }
}

// Reads that disagree stop the stage with its code; the configuration page stays.
TEST(Th25qRepair, DisagreeingReadsStopBeforeTheConfigurationIsErased) {
    {
        // Stage 1, second read of the configuration page (flag, trim byte, then 8 pieces per read).
        sim::SimConfig config = th25q_chip(0x1360CD);
        config.faults.th25q_read_flips = {11};
        FlashBench bench(config);
        quiet_line(bench);
        const Pages before = area_pages(bench);
        EXPECT_EQ(scratch(bench, 0x1360CD), -14);
        EXPECT_EQ(area_pages(bench), before);  // only the blank backup block was erased
        EXPECT_FALSE(in_test_mode(bench));
    }
    {
        // Stage 2 of the 16 Mbit part, second read of the backup of page 0x400.
        sim::SimConfig config = th25q_chip(0x1560EB);
        config.faults.th25q_read_flips = {10};
        FlashBench bench(config);
        quiet_line(bench);
        bench.sim_chip->with_chip([](sim::VirtualChip& c) {
            sim::Th25qConfig& area = *c.flash().th25q();
            area.set_bytes(0x000, area.bytes(0x400, 256));
            area.set_bytes(0x100, area.bytes(0x500, 256));
            area.set_bytes(0x9ED, {0x55});
            area.set_bytes(0xBED, {0x55});
        });
        const std::vector<uint8_t> config_block = area_bytes(bench, 0x400, 0x400);
        EXPECT_EQ(scratch(bench, 0x1560EB), -39);
        EXPECT_EQ(area_bytes(bench, 0x400, 0x400), config_block);
        EXPECT_EQ(spi_commands(bench, 0x44), 0u);
    }
}

TEST(Th25qDetection, SmallFirstImageGetsTwoPatternSectors) {
    FlashBench bench(th25q_chip(0x1560EB));
    quiet_line(bench);
    bench.prefill(0x30000);
    ImageEntry unselected, image;
    unselected.selected = false;
    unselected.start = 0x0;
    image.start = 0x20000;
    image.length = 0x2000;
    image.path = "small.bin";
    bench.job.m_images = {unselected, image};
    const std::vector<uint8_t> after = bench.sim_chip->flash_bytes(0x22000, 0x1000);
    ConsoleCapture console;

    EXPECT_EQ(th25q_16hb_detection(&bench.job, &bench.record), 1);
    EXPECT_TRUE(console.has("the file too small : small.bin"));
    EXPECT_TRUE(console.has("STEP5 RX : FA 04 02 00 38 02 "));
    EXPECT_TRUE(console.has("Patch for TH25Q_16HB    Pass"));
    EXPECT_EQ(bench.count_commands("FlashWrite4K"), 2u);
    EXPECT_EQ(spi_commands(bench, 0x33), 1u);
    EXPECT_EQ(spi_commands(bench, 0xFA), 8u);
    for (const sim::CommandRecord& r : bench.sim_chip->commands())
        if (r.name() == std::string("FlashSpi") && r.params[0] == 0x33) {
            EXPECT_EQ(r.param_length, 21u);
        }

    // The pattern as burnt: segments 0-1 blank, 2 from 0x800, 4 from 0x1000, 6 and 7.
    auto at = [&](uint32_t a, size_t n) { return bench.sim_chip->flash_bytes(0x20000 + a, n); };
    EXPECT_EQ(at(0x000, 0x800), std::vector<uint8_t>(0x800, 0xFF));
    EXPECT_EQ(at(0x80F, 2), (std::vector<uint8_t>{0xAA, 0x55}));
    EXPECT_EQ(at(0xC0F, 2), (std::vector<uint8_t>{0x55, 0xAA}));
    EXPECT_EQ(at(0x101F, 2), (std::vector<uint8_t>{0x55, 0xAA}));
    EXPECT_EQ(at(0x1800, 0x400), std::vector<uint8_t>(0x400, 0xAA));
    EXPECT_EQ(at(0x1C00, 0x400), std::vector<uint8_t>(0x400, 0x55));
    // Beyond the image the flash is as it was; the flash ends protected.
    EXPECT_EQ(bench.sim_chip->flash_bytes(0x22000, 0x1000), after);
    EXPECT_FALSE(in_test_mode(bench));
    const uint8_t sr1 = bench.sim_chip->with_chip([](sim::VirtualChip& c) { return c.flash().status_register(0); });
    EXPECT_NE(sr1 & 0x1C, 0);
}

// A sector whose attempts run out unverified fails the pattern write: the
// flash has not passed.
TEST(Th25qDetection, UnverifiedSectorIsNoPass) {
    FlashBench bench(th25q_chip(0x1560EB));
    quiet_line(bench);
    ImageEntry image;
    image.start = 0x20000;
    image.length = 0x3000;
    bench.job.m_images = {image};
    bench.job.m_retry_count = 0;
    ConsoleCapture console;
    EXPECT_EQ(th25q_pattern_write(&bench.job, &bench.record), 0);
    EXPECT_TRUE(console.has("write 0x20000 failed"));
    EXPECT_FALSE(console.has("Verify Flash Pass"));
    EXPECT_EQ(bench.count_commands("FlashWrite4K"), 0u);
}

TEST(Th25qHighTemperature, PatchesTheByteOrGivesUpAfterElevenChecks) {
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck);
        sim::SimConfig config = th25q_chip(0x1560EB);
        config.faults.high_temp_stuck = stuck;
        FlashBench bench(config);
        quiet_line(bench);
        EXPECT_EQ(th25q_hign_temperature_patch(&bench.job), stuck ? 0 : 1);
        EXPECT_EQ(spi_commands(bench, 0x42), stuck ? 11u : 1u);
        const uint8_t stored = bench.sim_chip->with_chip([](sim::VirtualChip& c) { return c.flash().security_byte(0x507); });
        EXPECT_EQ(stored, stuck ? 0xFF : 0x8F);
        EXPECT_EQ(spi_commands(bench, 0x88), 1u);
        EXPECT_FALSE(in_test_mode(bench));
    }
}

}  // namespace
