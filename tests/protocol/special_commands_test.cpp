// Commands with their own rules: LinkCheck's single poll, ReadRegChecked's
// attempts, SetBaudRate's switch, the listening rules after a wrong answer,
// the frames that expect no answer, and the argument limits.

#include <gtest/gtest.h>

#include "protocol/boot_intf.h"
#include "scripted_far_end.h"
#include "serial/comm_port.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shared fixture: the host side opens at 115200, while far_send and far_take act as the chip's end
// of the line.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(port.OpenInProcess(line, 115200, 0), 1); }
    void far_send(const Bytes& bytes, int baud = 115200) { line->far_write(bytes.data(), bytes.size(), baud); }
    // Drains everything the host has written so far, stopping at the first read that returns no
    // bytes.
    Bytes far_take() {
        Bytes out;
        uint8_t buf[8192];
        int baud = 0;
        while (size_t n = line->far_read(buf, sizeof buf, 0, &baud)) out.insert(out.end(), buf, buf + n);
        return out;
    }
    std::shared_ptr<InProcessLine> line = std::make_shared<InProcessLine>();
    CQuarnUartPort port;
    CBootIntf intf{&port};
};

// ---- LinkCheck ---------------------------------------------------------------

TEST_F(Commands, LinkCheckMatchesAQueuedAnswerAndPurges) {
    // The answer is already queued (from an earlier knock); LinkCheck polls once.
    far_send(hex("04 0E 05 01 E0 FC 01 00"));
    // A second copy stays queued only to show that LinkCheck purges after a match.
    far_send(hex("04 0E 05 01 E0 FC 01 00"));
    EXPECT_EQ(intf.LinkCheck(1.0), 1);
    EXPECT_EQ(far_take(), hex("01 E0 FC 01 00"));
    // The purge dropped the second queued answer.
    uint8_t buf[8];
    // A read returning 0 shows the second answer was discarded.
    EXPECT_EQ(port.Read(buf, 8), 0);
}

// Status byte 02 does not match 01. LinkCheck reports this as a time-out (-1), never -2, and keeps
// no partial match (m_link_tail_len 0), so the next check starts clean.
TEST_F(Commands, LinkCheckWrongAnswerIsATimeOutAndForgetsTheBytes) {
    far_send(hex("04 0E 05 01 E0 FC 02 00"));
    EXPECT_EQ(intf.LinkCheck(1.0), -1);
    EXPECT_EQ(port.m_link_tail_len, 0);
    far_send(hex("04 0E 05 01 E0 FC 01 00"));
    EXPECT_EQ(intf.LinkCheck(1.0), 1);
}

// Even a zero time-out writes the 5-byte knock frame before giving up, so two checks leave two
// frames.
TEST_F(Commands, LinkCheckOnAQuietLine) {
    EXPECT_EQ(intf.LinkCheck(0.005), -1);
    EXPECT_EQ(intf.LinkCheck(0.0), -1);
    EXPECT_EQ(far_take(), cat(hex("01 E0 FC 01 00"), hex("01 E0 FC 01 00")));
}

// The four bytes received before the purge must not join the four sent after it; Purge also
// discards the kept partial match.
TEST_F(Commands, LinkCheckAfterAPurgeDoesNotFinishAnOldStart) {
    far_send(hex("04 0E 05 01"));
    EXPECT_EQ(intf.LinkCheck(1.0), -1);
    port.Purge();
    far_send(hex("E0 FC 01 00"));
    EXPECT_EQ(intf.LinkCheck(1.0), -1);
}

// What the line holds before each of a row of link checks, and what each
// check must return: noise of any length, answers split across checks, a
// broken answer followed by a whole one.
struct LinkStreamCase {
    const char* name;
    // An empty entry sends nothing before that check.
    std::vector<Bytes> before_each;
    std::vector<int> results;
};

// Every third byte is 0x04, the answer's first byte; the others are 0x0E + 37·i mod 256. The
// sequence starts 04 33 58 04, so false starts are frequent.
Bytes noise(size_t n) {
    // Every byte value a noisy line can bring, starts of answers included.
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(i % 3 == 0 ? 0x04 : 0x0E + i * 37));
    return out;
}

// Eight bytes long; the test-name generator subtracts this length to recover the noise count.
const Bytes kAnswer = hex("04 0E 05 01 E0 FC 01 00");

// A -1 followed by 1 means a partial match survives between checks. BrokenThenWhole and
// RepeatedStartByte need the search to restart within one read after a mismatch.
std::vector<LinkStreamCase> link_stream_cases() {
    std::vector<LinkStreamCase> cases = {
        {"SplitAfterThreeBytes", {hex("55 04 0E 05"), hex("01 E0 FC 01 00")}, {-1, 1}},
        {"SplitAfterSevenBytes", {hex("04 0E 05 01 E0 FC 01"), hex("00")}, {-1, 1}},
        {"BrokenThenWhole", {cat(hex("04 0E 05 01 E0 FC 02 00"), kAnswer)}, {1}},
        {"RepeatedStartByte", {cat(hex("04 04 04 0E"), hex("05 01 E0 FC 01 00"))}, {1}},
        {"StartThenNoiseThenAnswer", {hex("04 0E 05"), cat(hex("11"), kAnswer)}, {-1, 1}},
        {"NoiseLongerThanOneRead", {cat(noise(300), kAnswer), {}}, {-1, 1}},
        {"NothingButNoise", {noise(40), noise(3)}, {-1, -1}},
    };
    // Noise of 1 to 16 bytes moves the answer's start across every offset near a read's beginning.
    // These rows have no name and are called NoiseN.
    for (size_t n = 1; n <= 16; ++n)
        cases.push_back({nullptr, {cat(noise(n), kAnswer)}, {1}});
    return cases;
}

// Reuses the Commands fixture, so each row gets a fresh line and port.
class LinkStream : public Commands, public ::testing::WithParamInterface<LinkStreamCase> {};

TEST_P(LinkStream, FindsTheAnswerWhereverItStarts) {
    const LinkStreamCase& c = GetParam();
    ASSERT_EQ(c.before_each.size(), c.results.size());
    for (size_t i = 0; i < c.results.size(); ++i) {
        // In NoiseLongerThanOneRead the second check sends nothing yet must return 1. The answer,
        // not reached by the first single poll, is still queued.
        if (!c.before_each[i].empty()) far_send(c.before_each[i]);
        // A generous time-out: the bytes are queued before the check, so a
        // late scheduler cannot turn a found answer into a time-out.
        EXPECT_EQ(intf.LinkCheck(1.0), c.results[i]) << "check " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkStream, ::testing::ValuesIn(link_stream_cases()),
                         [](const ::testing::TestParamInfo<LinkStreamCase>& info) {
                             if (info.param.name) return std::string(info.param.name);
                             // before_each[0] is noise(n) + kAnswer, so subtracting 8 gives n.
                             return "Noise" + std::to_string(info.param.before_each[0].size() - 8);
                         });

// ---- register commands: listening rules -------------------------------------

TEST_F(Commands, ReadRegListensOnAfterAWrongAnswer) {
    // The first reply echoes address byte 34 and is ignored. ReadReg keeps listening and takes the
    // delayed correct reply, whose value bytes 20 58 give 0x5820.
    ScriptedFarEnd far(line);
    far.on_frame(9, {{hex("04 0E 0C 01 E0 FC 03 04 00 01 34 10 58 00 00")},
                     {hex("04 0E 0C 01 E0 FC 03 04 00 01 44 20 58 00 00"), 10}});
    uint32_t value = 0;
    EXPECT_EQ(intf.ReadReg(0x44010004, value, 1.0), 1);
    EXPECT_EQ(value, 0x5820u);
}

TEST_F(Commands, WriteRegDoesNotTakeALaterCorrectAnswer) {
    ScriptedFarEnd far(line);
    far.on_frame(13, {{hex("04 0E 0C 01 E0 FC 01 00 21 80 00 00 08 00 00")},
                      {hex("04 0E 0C 01 E0 FC 01 00 21 80 00 00 09 00 00"), 5}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(intf.WriteReg(0x00802100, 0x900, 0.1), -1);
    EXPECT_GE(seconds_since(start), 0.1);
}

// 0x44010004 echoed as 04 01 01 44, i.e. 0x44010104, is accepted. The value comes from 00 58 00
// 00, which is 0x5800.
TEST_F(Commands, ReadRegCheckedAcceptsTheAddressEchoPlus0x100) {
    ScriptedFarEnd far(line);
    far.answer(9, hex("04 0E 0C 01 E0 FC 03 04 01 01 44 00 58 00 00"));
    uint32_t value = 0;
    EXPECT_EQ(intf.ReadRegChecked(0x44010004, value), 1);
    EXPECT_EQ(value, 0x5800u);
    EXPECT_EQ(far.received(9), hex("01 E0 FC 05 03 04 00 01 44"));
    EXPECT_DOUBLE_EQ(port.m_timeout, 0.1);
}

TEST_F(Commands, ReadRegCheckedEchoPlus0x100HasNoCarry) {
    ScriptedFarEnd far(line);
    // 0x0000FF00 + 0x100 without carry echoes 00 00 00 00, not 00 00 01 00.
    far.answer(9, hex("04 0E 0C 01 E0 FC 03 00 00 00 00 78 56 34 12"));
    uint32_t value = 0;
    EXPECT_EQ(intf.ReadRegChecked(0x0000FF00, value), 1);
    EXPECT_EQ(value, 0x12345678u);
}

// Each attempt resends the 9-byte frame, so five attempts are 45 bytes. The wrong answers echo
// address 0x44010008.
TEST_F(Commands, ReadRegCheckedTriesFiveTimes) {
    const Bytes frame = hex("01 E0 FC 05 03 04 00 01 44");
    {
        // Four wrong answers, then a right one.
        ScriptedFarEnd far(line);
        for (int i = 0; i < 4; ++i) far.answer(9, hex("04 0E 0C 01 E0 FC 03 08 00 01 44 00 00 00 00"));
        far.answer(9, hex("04 0E 0C 01 E0 FC 03 04 00 01 44 10 58 00 00"));
        uint32_t value = 0;
        EXPECT_EQ(intf.ReadRegChecked(0x44010004, value), 1);
        EXPECT_EQ(value, 0x5810u);
        EXPECT_EQ(far.received(45).size(), 45u);
    }
    {
        // Five wrong answers.
        ScriptedFarEnd far(line);
        for (int i = 0; i < 5; ++i) far.answer(9, hex("04 0E 0C 01 E0 FC 03 08 00 01 44 00 00 00 00"));
        uint32_t value = 7;
        // Five wrong echoes give -2, and `value` keeps its 7.
        EXPECT_EQ(intf.ReadRegChecked(0x44010004, value), -2);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(far.received(45).size(), 45u);
    }
    {
        // Silence: five attempts of 0.1 s.
        ScriptedFarEnd far(line);
        uint32_t value = 7;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(intf.ReadRegChecked(0x44010004, value), -1);
        // Five attempts at the 0.1 s per-attempt time-out make at least 0.5 s.
        EXPECT_GE(seconds_since(start), 0.5);
        Bytes five;
        for (int i = 0; i < 5; ++i) five = cat(five, frame);
        EXPECT_EQ(far.received(45), five);
    }
}

// ---- SetBaudRate -------------------------------------------------------------

TEST_F(Commands, SetBaudRateSwitchesBothEnds) {
    ScriptedFarEnd far(line);
    // The far end replies at 2000000 baud, so the host must have switched rates before listening.
    // 80 84 1E 00 is 0x001E8480 = 2000000.
    far.on_frame(10, {{hex("04 0E 09 01 E0 FC 0F 80 84 1E 00 0F"), 0, 2000000}});
    EXPECT_EQ(intf.SetBaudRate(2000000, 0), 1);
    EXPECT_EQ(far.received(10), hex("01 E0 FC 06 0F 80 84 1E 00 0F"));
    EXPECT_EQ(port.m_baud, 2000000);
    EXPECT_EQ(line->host_baud(), 2000000);
    EXPECT_DOUBLE_EQ(port.m_timeout, 0.035);
}

TEST_F(Commands, SetBaudRateWrongAnswerAndSilence) {
    {
        ScriptedFarEnd far(line);
        // The reply echoes 00 C2 01 00 (115200) where 00 10 0E 00 (921600) was sent, giving -2.
        far.on_frame(10, {{hex("04 0E 09 01 E0 FC 0F 00 C2 01 00 0F"), 0, 921600}});
        EXPECT_EQ(intf.SetBaudRate(921600, 0), -2);
        EXPECT_EQ(far.received(10), hex("01 E0 FC 06 0F 00 10 0E 00 0F"));
    }
    {
        ScriptedFarEnd far(line);
        // 1500000 is 0x0016E360, sent as 60 E3 16 00.
        EXPECT_EQ(intf.SetBaudRate(1500000, 0), -1);
        EXPECT_EQ(far.received(10), hex("01 E0 FC 06 0F 60 E3 16 00 0F"));
        EXPECT_EQ(port.m_baud, 1500000);  // the host switched; the chip did not answer
    }
}

// The host side refuses rates above 1500000. The command still writes its frame, returns -1
// without reading, and leaves both the port and the line at 115200.
TEST_F(Commands, SetBaudRateOnARateThePortRefusesDoesNotPoll) {
    line->set_host_baud_limit(1500000);
    ScriptedFarEnd far(line);
    // An answer at the old rate would match if the command listened for it.
    far.answer(10, hex("04 0E 09 01 E0 FC 0F 80 84 1E 00 0F"));
    EXPECT_EQ(intf.SetBaudRate(2000000, 0), -1);
    EXPECT_EQ(far.received(10), hex("01 E0 FC 06 0F 80 84 1E 00 0F"));
    EXPECT_EQ(port.m_baud, 115200);
    EXPECT_EQ(line->host_baud(), 115200);
    // The answer is still queued: nothing read it.
    uint8_t buf[12];
    int got = 0;
    // Up to 500 reads gather the 12 queued bytes, however they arrive.
    for (int i = 0; i < 500 && got < 12; ++i) got += port.Read(buf + got, 12 - got);
    EXPECT_EQ(Bytes(buf, buf + got), hex("04 0E 09 01 E0 FC 0F 80 84 1E 00 0F"));
}

// ---- frames without an answer -------------------------------------------------

TEST_F(Commands, RebootAndResetMagicExpectNoAnswer) {
    // Both commands return 1 with nobody answering.
    EXPECT_EQ(intf.RebootCommand(), 1);
    EXPECT_EQ(far_take(), hex("01 E0 FC 02 0E A5"));
    EXPECT_EQ(intf.ResetMagic(), 1);
    // ResetMagic writes the same 9-byte frame three times in a row.
    EXPECT_EQ(far_take(), hex("01 E0 FC 05 FE 95 27 95 27 01 E0 FC 05 FE 95 27 95 27 01 E0 FC 05 FE 95 27 95 27"));
}

// ---- frame details -------------------------------------------------------------

TEST_F(Commands, CheckCrcOfOneSectorSendsTheLastByteAsEnd) {
    // Length 4096 from 0x00200000 gives end address 0x00200FFF (FF 0F 20 00). The CRC bytes 01 02
    // 03 04 read as 0x04030201.
    ScriptedFarEnd far(line);
    far.answer(13, hex("04 0E 08 01 E0 FC 10 01 02 03 04"));
    uint32_t crc = 0;
    EXPECT_EQ(intf.CheckCRC(0x00200000, 4096, crc, 1), 1);
    EXPECT_EQ(far.received(13), hex("01 E0 FC 09 10 00 00 20 00 FF 0F 20 00"));
    EXPECT_EQ(crc, 0x04030201u);
}

// 249 = 1 opcode + 4 address + 244 data bytes. It is sent as length byte F9, and the four-byte
// header makes 253 bytes written.
TEST_F(Commands, MemoryWriteOf244DataBytes) {
    Bytes data(244);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    ScriptedFarEnd far(line);
    // The opcode echo (byte 6) and the last byte are not compared.
    far.answer(253, hex("04 0E 0A 01 E0 FC 99 00 10 40 00 F4 77"));
    EXPECT_EQ(intf.MemoryWrite(0x21, 0x00401000, data.data(), 249), 1);
    const Bytes sent = far.received(253);
    ASSERT_EQ(sent.size(), 253u);
    EXPECT_EQ(sent, cat(hex("01 E0 FC F9 21 00 10 40 00"), data));
}

// In both forms the ID is read from answer bytes 12 to 14, whatever the length field says. For the
// length-05 answer this gives 40 15 00, i.e. 0x001540.
TEST_F(Commands, GetFlashMidAcceptsBothLengths) {
    for (const char* answer : {"04 0E FF 01 E0 FC F4 05 00 0E 9F C8 40 15 00",
                               "04 0E FF 01 E0 FC F4 06 00 0E 00 9F EF 40 18"}) {
        SCOPED_TRACE(answer);
        ScriptedFarEnd far(line);
        far.answer(12, hex(answer));
        uint32_t mid = 0;
        EXPECT_EQ(intf.GetFlashMid(mid), 1);
        EXPECT_EQ(far.received(12), hex("01 E0 FC FF F4 05 00 0E 9F 00 00 00"));
        const Bytes a = hex(answer);
        EXPECT_EQ(mid, uint32_t(a[12]) | uint32_t(a[13]) << 8 | uint32_t(a[14]) << 16);
    }
}

TEST_F(Commands, FlashSpiReadWithoutStatusTakesAllBytes) {
    ScriptedFarEnd far(line);
    // Length n + 1: the n bytes from byte 11 on.
    far.answer(16, hex("04 0E FF 01 E0 FC F4 09 00 0E 00 A1 A2 A3 A4 A5 A6 A7 A8"));
    const uint8_t tx[8] = {0x48, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t rx[9];
    memset(rx, 0xEE, sizeof rx);
    // Starts true to prove the call clears it.
    bool skipped = true;
    EXPECT_EQ(intf.FlashSpiRead(tx, rx, 8, &skipped), 1);
    EXPECT_EQ(Bytes(rx, rx + 9), hex("A1 A2 A3 A4 A5 A6 A7 A8 EE"));
    EXPECT_FALSE(skipped);
}

TEST_F(Commands, FlashSpiReadWithStatusSkipsTheCommandHeader) {
    ScriptedFarEnd far(line);
    // Length n + 2: a status byte, then the n bytes clocked in; the five of
    // the read command's header are left out.
    far.answer(16, hex("04 0E FF 01 E0 FC F4 0A 00 0E 00 A1 A2 A3 A4 A5 A6 A7 A8"));
    const uint8_t tx[8] = {0x48, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t rx[8];
    memset(rx, 0xEE, sizeof rx);
    bool skipped = false;
    EXPECT_EQ(intf.FlashSpiRead(tx, rx, 8, &skipped), 1);
    EXPECT_EQ(Bytes(rx, rx + 4), hex("A6 A7 A8 EE"));
    EXPECT_TRUE(skipped);
}

// Width 3 is sent like width 2, yet the call returns -2 even against width 2's correct answer.
TEST_F(Commands, FlashWriteSRWithAnUnknownWidthSendsTwoBytesAndFails) {
    ScriptedFarEnd far(line);
    far.answer(11, hex("04 0E FF 01 E0 FC F4 05 00 0D 00 01 1C 02"));
    EXPECT_EQ(intf.FlashWriteSR(3, 0x01, 0x021C), -2);
    EXPECT_EQ(far.received(11), hex("01 E0 FC FF F4 04 00 0D 01 1C 02"));
}

TEST_F(Commands, FlashReadTimeOutsFollowTheBaudRate) {
    // The wire time's share (1.3 times 4223 bytes, twice n + 128 bytes, with
    // their floors) plus the allowance for bridge and host latency.
    const double extra = CBootIntf::kReadLatencyAllowance;
    // Worked values: 1.3 × 4223 / 11520 = 0.4766 at 115200; / 200000 = 0.02745 at 2 Mbaud; at 3
    // Mbaud 0.0183 rises to the 0.02 floor. For reads, 2 × (16 + 128) / 11520 = 0.025 rises to the
    // 0.04 floor, and 2 × 383 / 11520 for 255 bytes.
    EXPECT_GE(extra, 0.016);  // at least a common bridge's default latency timer
    EXPECT_NEAR(CBootIntf::flash_read4k_timeout(115200), 0.4766 + extra, 0.0001);
    EXPECT_NEAR(CBootIntf::flash_read4k_timeout(2000000), 0.02745 + extra, 0.00001);
    EXPECT_DOUBLE_EQ(CBootIntf::flash_read4k_timeout(3000000), 0.02 + extra);
    EXPECT_DOUBLE_EQ(CBootIntf::flash_read_timeout(115200, 16), 0.04 + extra);
    EXPECT_NEAR(CBootIntf::flash_read_timeout(115200, 255), 2.0 * 383 / 11520 + extra, 1e-9);
    EXPECT_DOUBLE_EQ(CBootIntf::flash_read_timeout(3000000, 255), 0.04 + extra);

    // And the transactions use them at the port's current rate.
    uint8_t out[4096];
    // With nothing answering, each call fails after setting m_timeout from the rate just
    // configured.
    ASSERT_EQ(port.Configure(3000000, 0), 1);
    EXPECT_EQ(intf.FlashRead4K(0, out), -1);
    EXPECT_DOUBLE_EQ(port.m_timeout, 0.02 + extra);
    ASSERT_EQ(port.Configure(115200, 0), 1);
    EXPECT_EQ(intf.FlashRead(0, out, 255), -1);
    EXPECT_NEAR(port.m_timeout, 2.0 * 383 / 11520 + extra, 1e-9);
}

// Lengths 4 and 256 leave MemoryWrite with no data or overflow its one-byte length. CheckCRC
// rejects a zero length and a range that runs past 0xFFFFFFFF. No bytes may reach the line for any
// of these.
TEST_F(Commands, ArgumentsTheFrameCannotCarrySendNothing) {
    uint8_t buf[300] = {};
    uint32_t v = 0;
    EXPECT_EQ(intf.MemoryWrite(0x21, 0, buf, 4), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.MemoryWrite(0x21, 0, buf, 256), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashWrite(0, buf, 0), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashWrite(0, buf, 256), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashRead(0, buf, 0), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashRead(0, buf, 256), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashSpiCommand(buf, buf, 0), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.FlashSpiRead(buf, nullptr, 4), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.CheckCRC(0, 0, v, 1), BOOT_BAD_ARGUMENT);
    EXPECT_EQ(intf.CheckCRC(0xFFFFF000, 0x2000, v, 1), BOOT_BAD_ARGUMENT);
    EXPECT_TRUE(far_take().empty());
}

// ---- dead ports -----------------------------------------------------------------

TEST_F(Commands, AClosedPortEndsAsTimeOut) {
    // After Close, a command that waits for an answer still waits its full time-out and returns
    // -1, while RebootCommand, which waits for nothing, returns 1.
    port.Close();
    uint32_t v = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(intf.ReadReg(0x44010004, v, 0.05), -1);
    EXPECT_GE(seconds_since(start), 0.05);
    EXPECT_EQ(intf.LinkCheck(0.005), -1);
    EXPECT_EQ(intf.RebootCommand(), 1);

    // A default-constructed interface has no port: ReadReg returns -1 and WaitEvent returns 0.
    CBootIntf unbound;
    EXPECT_EQ(unbound.ReadReg(0x44010004, v, 0.05), -1);
    EXPECT_EQ(unbound.WaitEvent(0x10, nullptr, 0), 0);
}

}  // namespace
