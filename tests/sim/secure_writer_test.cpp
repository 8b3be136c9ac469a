// The secure writer as the device: upload answers, the run command, status
// events and their timing, the writer's flash download and its confirmation.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace {

const Bytes kRun = B("01 E0 FC 05 25 00 00 02 30");
const Bytes kWriterBaud = B("01 E0 FC 06 0F 00 C2 01 00 0F");
const char* kReady = "04 0E 07 01 E0 FC FE 95 27 11";

Bytes memory_write(uint32_t address, const Bytes& data) {
    return concat(concat({0x01, 0xE0, 0xFC, uint8_t(data.size() + 5), 0x21}, le32(address)), data);
}

Bytes program_bytes(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 1);
    return p;
}

// Run command, two zero bytes and the rate frame, all at `baud`.
void start_writer(ChipDriver& d, int baud = 115200) {
    EXPECT_EQ(hex(d.exchange(kRun, baud, 100)), "");
    d.send(B("00"), baud);
    d.send(B("00"), baud);
    d.send(kWriterBaud, baud);
}

// Status bytes of the events that come within `span_us`.
Bytes statuses(ChipDriver& d, int64_t span_us = 100000) {
    Bytes all;
    for (const ChipOutput& o : d.collect(span_us)) {
        EXPECT_EQ(o.baud, 115200);
        all = concat(all, o.bytes);
    }
    Bytes out;
    for (size_t i = 0; i + 10 <= all.size(); i += 10) {
        EXPECT_EQ(hex(Bytes(all.begin() + long(i), all.begin() + long(i) + 9)), "04 0E 07 01 E0 FC FE 95 27");
        out.push_back(all[i + 9]);
    }
    EXPECT_EQ(all.size() % 10, 0u) << hex(all);
    return out;
}

TEST(SecureWriter, UploadIsAnsweredChunkByChunkAndRecordedAtTheStart) {
    ChipDriver d;
    const Bytes program = program_bytes(254);
    EXPECT_EQ(hex(d.exchange(memory_write(0x30020000, Bytes(program.begin(), program.begin() + 244)))),
              "04 0E 0A 01 E0 FC 21 00 00 02 30 F4 00");
    EXPECT_EQ(hex(d.exchange(memory_write(0x300200F4, Bytes(program.begin() + 244, program.end())))),
              "04 0E 0A 01 E0 FC 21 F4 00 02 30 0A 00");
    EXPECT_TRUE(d.chip->writer().starts().empty());
    start_writer(d);
    ASSERT_EQ(d.chip->writer().starts().size(), 1u);
    EXPECT_EQ(d.chip->writer().starts()[0].size, 254u);
    EXPECT_EQ(d.chip->writer().starts()[0].crc, sim::rom_crc32(program.data(), program.size()));
    // The program is no register: nothing of it lands in the register space.
    EXPECT_EQ(d.chip->registers().peek(0x30020000), 0u);
}

TEST(SecureWriter, ReadyThreeMillisecondsAfterTheRateFrameAtTheWriterRate) {
    ChipDriver d;
    // The host works at 921600 and sends the rate frame there.
    EXPECT_EQ(d.exchange(B("01 E0 FC 06 0F 00 10 0E 00 0F")).size(), 12u);
    d.exchange(memory_write(0x30020000, program_bytes(16)), 921600);
    start_writer(d, 921600);
    EXPECT_EQ(d.chip->uart_baud(), 115200);
    EXPECT_TRUE(d.collect(2900).empty());  // the rate frame gets no answer
    std::vector<ChipOutput> ready = d.collect(200);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(hex(ready[0].bytes), kReady);
    EXPECT_EQ(ready[0].baud, 115200);
    EXPECT_TRUE(d.collect(1700).empty());
    EXPECT_EQ(hex(statuses(d, 300)), "33");
}

TEST(SecureWriter, WhereTheHostRateIsSeenReadyWaitsForTheHostAt115200) {
    ChipDriver d;
    EXPECT_EQ(d.exchange(B("01 E0 FC 06 0F 00 10 0E 00 0F")).size(), 12u);
    d.chip->host_rate_seen(921600, d.now);
    start_writer(d, 921600);
    EXPECT_TRUE(d.collect(20000).empty());  // the host has not switched yet
    d.chip->host_rate_seen(115200, d.now);
    EXPECT_TRUE(d.collect(2900).empty());   // its drop of the input comes first
    EXPECT_EQ(hex(statuses(d, 200)), "11");
}

TEST(SecureWriter, StatusSequencesOverTwoStarts) {
    struct Case {
        sim::WriterStatus status;
        bool never_ready, restart_always;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {sim::WriterStatus::Download, false, false, "11 33", "11 33"},
        {sim::WriterStatus::Restart, false, false, "11 22", "11 33"},
        {sim::WriterStatus::None, false, false, "11", "11"},
        {sim::WriterStatus::Download, true, false, "", ""},
        {sim::WriterStatus::Download, false, true, "11 22", "11 22"},
    };
    for (const Case& c : cases) {
        sim::SimConfig config;
        config.writer_status = c.status;
        config.faults.writer_never_ready = c.never_ready;
        config.faults.writer_restart_always = c.restart_always;
        ChipDriver d(config);
        d.exchange(memory_write(0x30020000, program_bytes(8)));
        start_writer(d);
        EXPECT_EQ(hex(statuses(d)), c.first);
        start_writer(d);
        EXPECT_EQ(hex(statuses(d)), c.second);
        EXPECT_EQ(d.chip->writer().starts().size(), 2u);
    }
}

TEST(SecureWriter, TakesSectorsAndConfirmsTheImageAfterItsLastCrc) {
    ChipDriver d;
    const Bytes secure_crc = B("01 E0 FC 0D 10 00 10 00 00 FF 1F 00 00");
    // The boot ROM alone does not know the three-word request.
    EXPECT_EQ(hex(d.exchange(concat(secure_crc, le32(0)))), "");

    d.exchange(memory_write(0x30020000, program_bytes(8)));
    start_writer(d);
    EXPECT_EQ(hex(statuses(d)), "11 33");
    ASSERT_TRUE(d.chip->writer().running());

    Bytes sector(4096, 0xFF);  // a blank sector is written like any other
    Bytes answer = d.exchange(concat(B("01 E0 FC FF F4 05 10 07 00 10 00 00"), sector));
    EXPECT_EQ(hex(answer), "04 0E FF 01 E0 FC F4 06 00 07 00 00 10 00 00");
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i ^ (i >> 8));
    answer = d.exchange(concat(B("01 E0 FC FF F4 05 10 07 00 10 00 00"), sector));
    EXPECT_EQ(answer.size(), 15u);
    const uint32_t crc = sim::rom_crc32(sector.data(), sector.size());
    const std::string crc_answer = "04 0E 08 01 E0 FC 10 " + hex(le32(crc));

    EXPECT_EQ(hex(d.exchange(concat(secure_crc, le32(0)))), crc_answer);          // not the last sector
    EXPECT_EQ(hex(d.exchange(concat(secure_crc, le32(crc ^ 1)))), crc_answer);    // last, but not what it holds
    EXPECT_EQ(hex(d.exchange(concat(secure_crc, le32(crc)))), crc_answer + " 04 0E 07 01 E0 FC FE 95 27 44");

    // A reset ends the writer; the ROM is back.
    d.chip->reset_to_rom(d.now);
    EXPECT_FALSE(d.chip->writer().running());
    EXPECT_EQ(hex(d.exchange(concat(secure_crc, le32(crc)))), "");
    EXPECT_EQ(hex(d.exchange(kLinkCheck)), hex(kLinkCheckAnswer));
}

}  // namespace
