// Every boot command: the exact frame written, and the result for a correct
// answer, a wrong answer and silence.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/boot_intf.h"
#include "scripted_far_end.h"
#include "serial/comm_port.h"

namespace {

// Defaults act as sentinels, because WrongAnswer compares against a fresh Outputs to show that a
// failed command wrote nothing. The 0xEE fill in `data` also exposes writes past the expected
// length, as the checks on data[1] and data[16] do.
struct Outputs {
    uint32_t value = 0xDEADBEEF;
    uint8_t byte = 0xEE;
    Bytes data = Bytes(4096, 0xEE);
};

// One row per command. The same frame is sent in all three tests, and only the scripted far end's
// reply changes.
struct CommandCase {
    const char* name;
    std::function<int(CBootIntf&, Outputs&)> call;
    Bytes frame;          // what the host must write
    Bytes answer;         // a correct answer
    Bytes wrong;          // a wrong answer
    int wrong_result;     // -2, or -1 for commands that listen on after it
    double timeout;       // seconds the transaction is given
    std::function<void(const Outputs&)> check;  // results taken from `answer`
    // Only FlashEraseAll turns this off, because its 20-second time-out is too long to wait out;
    // CorrectAnswer still checks that value.
    bool test_silence = true;
};

// gtest calls this to name a failing parameter, so a case prints as its name rather than as raw
// bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Byte i is seed + 7·i mod 256. For seed 0x31 this gives 31 38 3F 46. Because 7 is odd the period
// is 256, so a shifted or truncated copy does not match.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// One full 4096-byte sector. It is the FlashWrite4K payload and the FlashRead4K answer data.
const Bytes kSector = pattern(4096, 0x31);
const Bytes kSmall = pattern(16, 0x90);

std::vector<CommandCase> command_cases() {
    std::vector<CommandCase> c;
    // The wrong answer differs only in the echoed value (08 instead of 09). WriteReg keeps
    // listening after it, so the result is -1 rather than -2.
    c.push_back({"WriteReg",
                 [](CBootIntf& b, Outputs&) { return b.WriteReg(0x00802100, 0x00000900, 0.1); },
                 hex("01 E0 FC 09 01 00 21 80 00 00 09 00 00"),
                 hex("04 0E 0C 01 E0 FC 01 00 21 80 00 00 09 00 00"),
                 hex("04 0E 0C 01 E0 FC 01 00 21 80 00 00 08 00 00"), -1, 0.1, nullptr});
    // The wrong answer echoes address byte 34 instead of 44. The value is the four bytes after the
    // address, little-endian: 10 58 00 00 gives 0x5810.
    c.push_back({"ReadReg",
                 [](CBootIntf& b, Outputs& o) { return b.ReadReg(0x44010004, o.value, 0.1); },
                 hex("01 E0 FC 05 03 04 00 01 44"),
                 hex("04 0E 0C 01 E0 FC 03 04 00 01 44 10 58 00 00"),
                 hex("04 0E 0C 01 E0 FC 03 04 00 01 34 10 58 00 00"), -1, 0.1,
                 [](const Outputs& o) { EXPECT_EQ(o.value, 0x5810u); }});
    // The frame carries start 0x00011000 and end 0x00011FFF, i.e. start + length - 1. The last
    // argument 1 becomes the 1.0 s time-out. The wrong answer has opcode echo 11, and 78 56 34 12
    // reads as 0x12345678.
    c.push_back({"CheckCRC",
                 [](CBootIntf& b, Outputs& o) { return b.CheckCRC(0x00011000, 0x1000, o.value, 1); },
                 hex("01 E0 FC 09 10 00 10 01 00 FF 1F 01 00"),
                 hex("04 0E 08 01 E0 FC 10 78 56 34 12"),
                 hex("04 0E 08 01 E0 FC 11 78 56 34 12"), -2, 1.0,
                 [](const Outputs& o) { EXPECT_EQ(o.value, 0x12345678u); }});
    // The last argument is the frame's length byte, not the data count: 8 = 1 opcode + 4 address +
    // 3 data bytes. The answer's byte after the address echoes the data count, 03, and the wrong
    // answer says 04.
    c.push_back({"MemoryWrite",
                 [](CBootIntf& b, Outputs&) {
                     const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
                     return b.MemoryWrite(0x21, 0x00400000, data, 8);
                 },
                 hex("01 E0 FC 08 21 00 00 40 00 AA BB CC"),
                 hex("04 0E 0A 01 E0 FC 21 00 00 40 00 03 00"),
                 hex("04 0E 0A 01 E0 FC 21 00 00 40 00 04 00"), -2, 0.5, nullptr});
    // Erase-all gets a 20 s time-out, which is why its silence test is skipped.
    c.push_back({"FlashEraseAll", [](CBootIntf& b, Outputs&) { return b.FlashEraseAll(); },
                 hex("01 E0 FC FF F4 02 00 0A 07"),
                 hex("04 0E FF 01 E0 FC F4 03 00 0A 00 07"),
                 hex("04 0E FF 01 E0 FC F4 03 00 0B 00 07"), -2, 20.0, nullptr,
                 /*test_silence=*/false});
    // The address is sent little-endian (00 20 01 00). The wrong answer echoes 0x00013000.
    c.push_back({"FlashErase4K", [](CBootIntf& b, Outputs&) { return b.FlashErase4K(0x00012000); },
                 hex("01 E0 FC FF F4 05 00 0B 00 20 01 00"),
                 hex("04 0E FF 01 E0 FC F4 06 00 0B 00 00 20 01 00"),
                 hex("04 0E FF 01 E0 FC F4 06 00 0B 00 00 30 01 00"), -2, 0.3, nullptr});
    // The wrong answer keeps every echo but carries status 01 instead of 00.
    c.push_back({"FlashErase", [](CBootIntf& b, Outputs&) { return b.FlashErase(0x52, 0x00018000); },
                 hex("01 E0 FC FF F4 06 00 0F 52 00 80 01 00"),
                 hex("04 0E FF 01 E0 FC F4 07 00 0F 00 52 00 80 01 00"),
                 hex("04 0E FF 01 E0 FC F4 07 00 0F 01 52 00 80 01 00"), -2, 0.1, nullptr});
    // The wrong answer echoes register command 05 instead of 35. The status read is the last byte,
    // 02.
    c.push_back({"FlashReadSR", [](CBootIntf& b, Outputs& o) { return b.FlashReadSR(0x35, o.byte); },
                 hex("01 E0 FC FF F4 02 00 0C 35"),
                 hex("04 0E FF 01 E0 FC F4 04 00 0C 00 35 02"),
                 hex("04 0E FF 01 E0 FC F4 04 00 0C 00 05 02"), -2, 0.1,
                 [](const Outputs& o) { EXPECT_EQ(o.byte, 0x02); }});
    // Width 1 sends only the low byte of the value (1C). The wrong answer echoes 00.
    c.push_back({"FlashWriteSR_1", [](CBootIntf& b, Outputs&) { return b.FlashWriteSR(1, 0x01, 0x1C); },
                 hex("01 E0 FC FF F4 03 00 0D 01 1C"),
                 hex("04 0E FF 01 E0 FC F4 04 00 0D 00 01 1C"),
                 hex("04 0E FF 01 E0 FC F4 04 00 0D 00 01 00"), -2, 0.1, nullptr});
    // Width 2 sends the value little-endian as 1C 02.
    c.push_back({"FlashWriteSR_2", [](CBootIntf& b, Outputs&) { return b.FlashWriteSR(2, 0x01, 0x021C); },
                 hex("01 E0 FC FF F4 04 00 0D 01 1C 02"),
                 hex("04 0E FF 01 E0 FC F4 05 00 0D 00 01 1C 02"),
                 hex("04 0E FF 01 E0 FC F4 05 00 0D 00 01 1C 00"), -2, 0.1, nullptr});
    // The frame pads 9F with three zero bytes. The ID is C8 40 15 little-endian, giving 0x1540C8.
    // The wrong answer differs only in its length field, 07 instead of 06.
    c.push_back({"GetFlashMid", [](CBootIntf& b, Outputs& o) { return b.GetFlashMid(o.value); },
                 hex("01 E0 FC FF F4 05 00 0E 9F 00 00 00"),
                 hex("04 0E FF 01 E0 FC F4 06 00 0E 00 9F C8 40 15"),
                 hex("04 0E FF 01 E0 FC F4 07 00 0E 00 9F C8 40 15"), -2, 0.1,
                 [](const Outputs& o) { EXPECT_EQ(o.value, 0x1540C8u); }});
    // data[1] staying 0xEE proves only one received byte is stored. The wrong answer carries
    // sub-op 0D instead of 0E.
    c.push_back({"FlashSpiCommand",
                 [](CBootIntf& b, Outputs& o) {
                     const uint8_t tx[1] = {0x06};
                     return b.FlashSpiCommand(tx, o.data.data(), 1);
                 },
                 hex("01 E0 FC FF F4 02 00 0E 06"),
                 hex("04 0E FF 01 E0 FC F4 03 00 0E 00 FF"),
                 hex("04 0E FF 01 E0 FC F4 03 00 0D 00 FF"), -2, 0.2,
                 [](const Outputs& o) {
                     EXPECT_EQ(o.data[0], 0xFF);
                     EXPECT_EQ(o.data[1], 0xEE);
                 }});
    // Answer length 0A is n + 2, the status form. The five header bytes of the read command are
    // dropped, leaving 11 22 33, and the wrong answer's length 0B fits neither form.
    c.push_back({"FlashSpiRead",
                 [](CBootIntf& b, Outputs& o) {
                     const uint8_t tx[8] = {0x48, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
                     return b.FlashSpiRead(tx, o.data.data(), 8);
                 },
                 hex("01 E0 FC FF F4 09 00 0E 48 00 10 00 00 00 00 00"),
                 hex("04 0E FF 01 E0 FC F4 0A 00 0E 00 FF FF FF FF FF 11 22 33"),
                 hex("04 0E FF 01 E0 FC F4 0B 00 0E 00 FF FF FF FF FF 11 22 33"), -2, 0.2,
                 [](const Outputs& o) {
                     EXPECT_EQ(Bytes(o.data.begin(), o.data.begin() + 4), hex("11 22 33 EE"));
                 }});
    // The two-byte length field 05 10 is 0x1005 = 4101 = 1 sub-op + 4 address + 4096 data bytes.
    c.push_back({"FlashWrite4K",
                 [](CBootIntf& b, Outputs&) { return b.FlashWrite4K(0x00011000, kSector.data()); },
                 cat(hex("01 E0 FC FF F4 05 10 07 00 10 01 00"), kSector),
                 hex("04 0E FF 01 E0 FC F4 06 00 07 00 00 10 01 00"),
                 hex("04 0E FF 01 E0 FC F4 06 00 07 00 00 20 01 00"), -2, 0.5, nullptr});
    // Length 09 = sub-op + 4 address + 4 data bytes. The answer ends with the written count 04,
    // and the wrong answer has sub-op 07.
    c.push_back({"FlashWrite",
                 [](CBootIntf& b, Outputs&) {
                     const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
                     return b.FlashWrite(0x00011000, data, 4);
                 },
                 hex("01 E0 FC FF F4 09 00 06 00 10 01 00 DE AD BE EF"),
                 hex("04 0E FF 01 E0 FC F4 07 00 06 00 00 10 01 00 04"),
                 hex("04 0E FF 01 E0 FC F4 07 00 07 00 00 10 01 00 04"), -2, 0.5, nullptr});
    // The answer's length 0x1006 = sub-op + status + address + 4096 bytes. The time-out is 1.3 ×
    // 4223 bytes at 11520 bytes/s (115200 baud, 10 bits a byte) plus the latency allowance, about
    // 0.4766 s plus the allowance.
    c.push_back({"FlashRead4K", [](CBootIntf& b, Outputs& o) { return b.FlashRead4K(0x00011000, o.data.data()); },
                 hex("01 E0 FC FF F4 05 00 09 00 10 01 00"),
                 cat(hex("04 0E FF 01 E0 FC F4 06 10 09 00 00 10 01 00"), kSector),
                 cat(hex("04 0E FF 01 E0 FC F4 06 10 09 00 00 10 02 00"), kSector), -2,
                 1.3 * 4223 / 11520.0 + CBootIntf::kReadLatencyAllowance,
                 [](const Outputs& o) { EXPECT_EQ(o.data, kSector); }});
    // The last frame byte 10 asks for 16 bytes. Answer length 0x16 = 22 = 16 + 6, and the wrong
    // answer's 0x15 is one short. The time-out is the 0.04 s floor plus the allowance, and
    // data[16] staying 0xEE shows nothing past 16 is written.
    c.push_back({"FlashRead",
                 [](CBootIntf& b, Outputs& o) { return b.FlashRead(0x00011000, o.data.data(), 16); },
                 hex("01 E0 FC FF F4 06 00 08 00 10 01 00 10"),
                 cat(hex("04 0E FF 01 E0 FC F4 16 00 08 00 00 10 01 00"), kSmall),
                 cat(hex("04 0E FF 01 E0 FC F4 15 00 08 00 00 10 01 00"), kSmall), -2,
                 0.04 + CBootIntf::kReadLatencyAllowance,
                 [](const Outputs& o) {
                     EXPECT_EQ(Bytes(o.data.begin(), o.data.begin() + 16), kSmall);
                     EXPECT_EQ(o.data[16], 0xEE);
                 }});
    return c;
}

// Each test gets a fresh in-process line opened at 115200. `intf` is declared after `port` so the
// pointer it takes refers to a constructed port.
class Command : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override { ASSERT_EQ(port.OpenInProcess(line, 115200, 0), 1); }
    std::shared_ptr<InProcessLine> line = std::make_shared<InProcessLine>();
    CQuarnUartPort port;
    CBootIntf intf{&port};
};

// The far end waits for frame.size() bytes and then replies. m_timeout matching the case's value
// shows the command set the port's time-out itself.
TEST_P(Command, CorrectAnswer) {
    const CommandCase& c = GetParam();
    ScriptedFarEnd far(line);
    far.answer(c.frame.size(), c.answer);
    Outputs out;
    EXPECT_EQ(c.call(intf, out), 1);
    EXPECT_EQ(far.received(c.frame.size()), c.frame);
    EXPECT_DOUBLE_EQ(port.m_timeout, c.timeout);
    if (c.check) c.check(out);
}

// A rejected answer must leave every output at its sentinel.
TEST_P(Command, WrongAnswer) {
    const CommandCase& c = GetParam();
    ScriptedFarEnd far(line);
    far.answer(c.frame.size(), c.wrong);
    Outputs out;
    const Outputs untouched;
    EXPECT_EQ(c.call(intf, out), c.wrong_result);
    EXPECT_EQ(far.received(c.frame.size()), c.frame);
    EXPECT_EQ(out.value, untouched.value);
    EXPECT_EQ(out.byte, untouched.byte);
    EXPECT_EQ(out.data, untouched.data);
}

// Nothing is scripted, so each command must wait at least its whole time-out and return -1, having
// still written the exact frame.
TEST_P(Command, Silence) {
    const CommandCase& c = GetParam();
    if (!c.test_silence) GTEST_SKIP() << "time-out too long for a test; its value is checked above";
    ScriptedFarEnd far(line);
    Outputs out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(intf, out), -1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, c.timeout);
    EXPECT_EQ(far.received(c.frame.size()), c.frame);
}

// Case names become test names, so they must be valid identifiers; hence FlashWriteSR_1 and
// FlashWriteSR_2.
INSTANTIATE_TEST_SUITE_P(All, Command, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

}  // namespace
