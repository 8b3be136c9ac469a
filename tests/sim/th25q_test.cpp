// The TH25Q parts as the device: vendor test mode, configuration area with
// its layouts, flag and trim bytes, 1 KiB erases, the high-temperature byte,
// the discoverable-parameter read, the unstable-read fault and saved state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "sim_state.h"
#include "sim_test_util.h"

namespace {

// Builds a config whose flash reports the given manufacturer and device ID and whose configuration
// area starts in the given condition; the tests default to NeedsRepair.
sim::SimConfig th25q(uint32_t mid, sim::Th25qCondition condition = sim::Th25qCondition::NeedsRepair) {
    sim::SimConfig c;
    c.flash_mid = mid;
    c.th25q_condition = condition;
    return c;
}

// One chip select through the boot ROM's SPI pass-through; the bytes clocked in.
Bytes spi(ChipDriver& d, const Bytes& tx) {
    // The length field counts the 0x0E sub-command byte plus the payload and is little-endian; for
    // tx "33", n is 2 and the frame is "01 E0 FC FF F4 02 00 0E 33".
    uint16_t n = uint16_t(tx.size() + 1);
    Bytes frame = concat(B("01 E0 FC FF F4"), {uint8_t(n), uint8_t(n >> 8), 0x0E});
    Bytes answer = d.exchange(concat(frame, tx));
    // A good answer is an 11-byte header followed by one clocked-in byte per sent byte; for a
    // 4-byte tx, that is 15 bytes.
    if (answer.size() != tx.size() + 11) {
        ADD_FAILURE() << "pass-through answer " << hex(answer);
        // On a malformed answer, it records the failure but still returns tx.size() zeros, so
        // callers that index rx[5] or slice past the command bytes stay in range.
        return Bytes(tx.size(), 0);
    }
    return Bytes(answer.begin() + 11, answer.end());
}

void enter_test_mode(ChipDriver& d) {
    // Each opcode goes in its own chip select, in this order; the first test shows that any other
    // command between them stops the mode from being entered.
    for (const char* op : {"33", "CC", "AA"}) spi(d, B(op));
}
void leave_test_mode(ChipDriver& d) {
    spi(d, B("55"));
    spi(d, B("88"));
}
// The selection frame only takes effect once test mode is on, so the order of these two steps
// matters.
void select_area(ChipDriver& d) {
    enter_test_mode(d);
    spi(d, B("FA 01 20 0D 03"));
}

// Security-register read (48, address, dummy) of n bytes.
Bytes read48(ChipDriver& d, uint32_t a, size_t n) {
    // The opcode is followed by a big-endian 24-bit address and one dummy byte, then n zeros to
    // clock the data out; for a=0x50D and n=1, tx is "48 00 05 0D 00 00".
    Bytes tx = {0x48, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00};
    tx.resize(5 + n, 0x00);
    Bytes rx = spi(d, tx);
    return Bytes(rx.begin() + 5, rx.end());
}
Bytes read_page(ChipDriver& d, uint32_t a) {
    Bytes out;
    // Eight 32-byte reads cover the 256 bytes from a; callers pass page-aligned addresses.
    for (uint32_t k = 0; k < 256; k += 32) out = concat(out, read48(d, a + k, 32));
    return out;
}
// The write enable is sent as its own chip select before each program, because a program without
// one is ignored.
void program42(ChipDriver& d, uint32_t a, const Bytes& data) {
    spi(d, B("06"));
    spi(d, concat({0x42, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, data));
}
void erase44(ChipDriver& d, uint32_t a, bool write_enable = true) {
    // Passing false skips the write enable, so the test can show that the erase is refused.
    if (write_enable) spi(d, B("06"));
    spi(d, {0x44, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
}

TEST(Th25qTestMode, ThreeExchangesEnterTwoLeaveAndTheAreaNeedsTheSelection) {
    ChipDriver d(th25q(0x1560EB));
    // Outside the test mode the selection is ignored: the security registers answer.
    spi(d, B("FA 01 20 0D 03"));
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "FF");

    // The detection's 21-byte payloads enter the mode like single bytes.
    for (uint8_t op : {0x33, 0xCC, 0xAA}) {
        Bytes tx(21, 0x00);
        tx[0] = op;
        // The bytes clocked in during these payloads must equal the bytes sent.
        EXPECT_EQ(spi(d, tx), tx);
    }
    EXPECT_TRUE(d.chip->flash().th25q()->test_mode());
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "FF");  // test mode alone: still the security registers
    EXPECT_EQ(hex(spi(d, B("FA 01 20 0D 03"))), "FA 01 20 0D 03");
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "BC");

    leave_test_mode(d);
    EXPECT_FALSE(d.chip->flash().th25q()->test_mode());
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "FF");

    // A command in between breaks the entry; a chip reset does not reach the flash.
    for (const char* op : {"33", "05 00", "CC", "AA"}) spi(d, B(op));
    EXPECT_FALSE(d.chip->flash().th25q()->test_mode());
    select_area(d);
    EXPECT_TRUE(d.chip->flash().th25q()->area_selected());
    // The area stays selected after a reset to the ROM, because the reset does not reach the flash
    // model.
    d.chip->reset_to_rom(d.now);
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "BC");
}

TEST(Th25qTestMode, OtherPartsHaveNoTestMode) {
    ChipDriver d;  // GD25Q16B
    // For a non-TH25Q part, there is no TH25Q model, so the selection frame has no effect and the
    // address reads blank.
    EXPECT_EQ(d.chip->flash().th25q(), nullptr);
    select_area(d);
    EXPECT_EQ(hex(read48(d, 0x600D, 1)), "FF");
}

// What the repair's checks read on each part, in each condition.
TEST(Th25qConfigArea, PagesFlagsAndTrimBytePerPartAndCondition) {
    using C = sim::Th25qCondition;
    struct Case {
        uint32_t mid;
        C condition;
        uint32_t trim;
        const char* trim_value;
        const char* byte9;
        uint32_t flags[6];
        const char* flag_value;
    };
    const Case cases[] = {
        {0x1560EB, C::NeedsRepair, 0x50D, "BC", "3B", {0x9ED, 0x9EE, 0x9EF, 0xBED, 0xBEE, 0xBEF}, "FF"},
        {0x1560EB, C::Repaired, 0x50D, "FC", "79", {0x9ED, 0x9EE, 0x9EF, 0xBED, 0xBEE, 0xBEF}, "55"},
        {0x1560EB, C::Unaffected, 0x50D, "FC", "3B", {0x9ED, 0x9EE, 0x9EF, 0xBED, 0xBEE, 0xBEF}, "FF"},
        {0x1360CD, C::NeedsRepair, 0x600D, "BC", "3B", {0xED, 0xEE, 0xEF, 0x1ED, 0x1EE, 0x1EF}, "FF"},
        {0x1360CD, C::Repaired, 0x600D, "FC", "71", {0xED, 0xEE, 0xEF, 0x1ED, 0x1EE, 0x1EF}, "55"},
        {0x1460CD, C::NeedsRepair, 0x600D, "BC", "3B", {0x1ED, 0x1EE, 0x1EF, 0x3ED, 0x3EE, 0x3FF}, "FF"},
        {0x1460CD, C::Repaired, 0x600D, "FC", "71", {0x1ED, 0x1EE, 0x1EF, 0x3ED, 0x3EE, 0x3FF}, "55"},
        {0x1460CD, C::Unaffected, 0x600D, "FC", "3B", {0x1ED, 0x1EE, 0x1EF, 0x3ED, 0x3EE, 0x3FF}, "FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mid << " " << sim::th25q_condition_name(c.condition));
        ChipDriver d(th25q(c.mid, c.condition));
        select_area(d);
        // Clearing the low eight bits gives the page of the trim byte: 0x50D gives 0x500, and
        // 0x600D gives 0x6000.
        const uint32_t page = c.trim & ~0xFFu;
        EXPECT_EQ(hex(read48(d, c.trim, 1)), c.trim_value);
        EXPECT_EQ(hex(read48(d, page + 9, 1)), c.byte9);
        EXPECT_EQ(hex(read48(d, page + 0x40, 2)), "00 FF");
        for (uint32_t f : c.flags) EXPECT_EQ(hex(read48(d, f, 1)), c.flag_value) << f;
        const Bytes config = read_page(d, page);
        // Each part keeps a copy of the configuration page at its own address, and its backup page
        // is expected to be blank in every condition.
        const uint32_t mirror = c.mid == 0x1560EB ? 0x700 : c.mid == 0x1360CD ? 0x6100 : 0x6200;
        EXPECT_EQ(read_page(d, mirror), config);
        const uint32_t backup = c.mid == 0x1560EB ? 0x100 : 0x3000;
        EXPECT_EQ(read_page(d, backup), Bytes(256, 0xFF));
        if (c.mid == 0x1560EB) {
            EXPECT_EQ(hex(read48(d, 0x400, 1)), "13");
            EXPECT_EQ(hex(read48(d, 0x423, 1)), "14");
            EXPECT_EQ(read_page(d, 0x600), read_page(d, 0x400));
        }
    }
}

TEST(Th25qConfigArea, ErasesWholeKibBlocksAndProgramsOnlyClearBits) {
    ChipDriver d(th25q(0x1560EB));
    select_area(d);
    // Page 0x300 lies below the erased block 0x400-0x7FF. This snapshot shows that its bytes after
    // the first four survive the erase.
    const Bytes below = read_page(d, 0x300);
    program42(d, 0x300, Bytes(4, 0x00));

    // Raising the trim byte from 0xBC to 0xFC takes an erase first.
    program42(d, 0x50D, B("FC"));
    // A program only clears bits, so 0xBC written with 0xFC stays 0xBC.
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "BC");
    erase44(d, 0x50D, false);  // no write enable: refused
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "BC");

    // The erase covers the whole 1 KiB block around 0x400, not just the addressed byte.
    erase44(d, 0x400);  // the block 0x400-0x7FF: pages, mirrors
    for (uint32_t p : {0x400u, 0x500u, 0x600u, 0x700u}) EXPECT_EQ(read_page(d, p), Bytes(256, 0xFF)) << p;
    EXPECT_EQ(hex(read48(d, 0x300, 4)), "00 00 00 00");
    EXPECT_EQ(hex(read48(d, 0x304, 4)), hex(Bytes(below.begin() + 4, below.begin() + 8)));
    program42(d, 0x50D, B("FC"));
    EXPECT_EQ(hex(read48(d, 0x50D, 1)), "FC");

    // A program clears bits only and needs its own write enable.
    spi(d, B("42 00 05 20 00"));
    EXPECT_EQ(hex(read48(d, 0x520, 1)), "FF");
    // The third byte wraps from 0x5FF to 0x500 instead of crossing into the next page.
    program42(d, 0x5FE, B("0F F0 3C"));  // wraps inside the page
    EXPECT_EQ(hex(read48(d, 0x5FE, 2)), "0F F0");
    EXPECT_EQ(hex(read48(d, 0x500, 1)), "3C");
    // The area is not the security registers.
    EXPECT_EQ(d.chip->flash().security_pages().size(), 0u);
}

TEST(Th25qConfigArea, UnstableReadFaultChangesOneReadOnly) {
    sim::SimConfig c = th25q(0x1360CD);
    // With {2} as the fault list, only the second of the three reads comes back changed. The
    // stored bytes still match the first read.
    c.faults.th25q_read_flips = {2};
    ChipDriver d(c);
    select_area(d);
    const Bytes first = read48(d, 0x6000, 32);
    const Bytes second = read48(d, 0x6000, 32);
    const Bytes third = read48(d, 0x6000, 32);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(d.chip->flash().th25q()->bytes(0x6000, 32), first);
}

TEST(Th25qHighTemperature, ByteAtSecurity0507TakesThePatchUnlessStuck) {
    for (bool stuck : {false, true}) {
        sim::SimConfig c = th25q(0x1560EB);
        c.faults.high_temp_stuck = stuck;
        ChipDriver d(c);
        // The program goes out in test mode without the area selection, so it reaches the security
        // register byte 0x507.
        for (const char* op : {"33", "CC", "AA", "06", "42 00 05 07 8F"}) spi(d, B(op));
        Bytes rx = spi(d, B("48 00 05 07 00 00"));
        // A stuck byte keeps its 0xFF even though the program was accepted.
        EXPECT_EQ(rx[5], stuck ? 0xFF : 0x8F) << stuck;
        EXPECT_EQ(d.chip->flash().security_byte(0x507), stuck ? 0xFF : 0x8F);
    }
}

TEST(Th25qDiscoverable, ReadAt10AnswersTheManufacturer) {
    for (uint32_t mid : {0x1560EBu, 0x1360CDu, 0x1540C8u}) {
        ChipDriver d(th25q(mid));
        // The 0x5A read sends the address 0x000010 and a dummy byte. Its first data byte, rx[5],
        // must be the low byte of the configured ID.
        Bytes rx = spi(d, B("5A 00 00 10 00 00 00 00"));
        EXPECT_EQ(rx[5], uint8_t(mid)) << std::hex << mid;
        const Bytes head = spi(d, B("5A 00 00 00 00 00 00 00 00"));
        // The first four bytes at address 0 are checked against a fixed signature that does not
        // depend on the part.
        EXPECT_EQ(hex(Bytes(head.begin() + 5, head.end())), "53 46 44 50");
    }
}

TEST(Th25qState, ConfigurationAreaSurvivesARestartAndWinsOverTheOption) {
    namespace fs = std::filesystem;
    // Using the process ID in the directory name keeps parallel runs from sharing a state
    // directory.
    const std::string dir = (fs::temp_directory_path() / ("tesk_sim_th25q_" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    std::string error;
    {
        ChipDriver d(th25q(0x1560EB));
        select_area(d);
        // The erase clears block 0x000-0x3FF, so 0x120 can then take 12 34. 0x9ED lies outside
        // that block, and programming 0x55 over its 0xFF only clears bits.
        erase44(d, 0x000);
        program42(d, 0x9ED, B("55"));
        program42(d, 0x120, B("12 34"));
        ASSERT_TRUE(sim::save_state(dir, *d.chip, error)) << error;
    }
    // This chip is set up as Repaired. The reads below still show the saved NeedsRepair content
    // (0x50D reads BC, with only one flag set), so the loaded state wins over the configured
    // condition.
    ChipDriver e(th25q(0x1560EB, sim::Th25qCondition::Repaired));
    ASSERT_TRUE(sim::load_state(dir, *e.chip, error)) << error;
    select_area(e);
    EXPECT_EQ(hex(read48(e, 0x9ED, 3)), "55 FF FF");
    EXPECT_EQ(hex(read48(e, 0x120, 2)), "12 34");
    EXPECT_EQ(hex(read48(e, 0x50D, 1)), "BC");

    // A truncated file is refused and changes nothing.
    std::FILE* f = std::fopen((fs::path(dir) / "th25q_config.bin").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc(0, f);
    std::fclose(f);
    ChipDriver g(th25q(0x1560EB, sim::Th25qCondition::Repaired));
    EXPECT_FALSE(sim::load_state(dir, *g.chip, error));
    EXPECT_EQ(g.chip->flash().th25q()->byte(0x50D), 0xFC);
    fs::remove_all(dir);
}

}  // namespace
