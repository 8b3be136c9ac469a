// The host's secure writer upload and start against the virtual chip's
// writer: the ready event reaches a host that switches its port to 115200
// right after the rate frame, the program arrives whole, and the status that
// follows is the one the chip was set up to send.
#include "chip_fixture.h"

#include <chrono>
#include <thread>

#include "chips/secure_writer.h"
#include "protocol/boot_intf.h"

namespace {

class SecureWriterOnChip : public ChipFixture {
protected:
    void start_fast(const sim::SimConfig& config) {
        start(config);
        CBootIntf link(&job.m_uart);
        int r = 0;
        for (int attempt = 0; attempt < 5 && r != 1; ++attempt) r = link.SetBaudRate(921600, 0);
        ASSERT_EQ(r, 1);
        // A rate switch asked twice on a loaded machine is answered twice:
        // the second answer must not be taken for the first upload answer.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            sim->settle();
            const bool pending =
                sim->with_chip([](sim::VirtualChip& c) { return c.next_output_at() != sim::VirtualChip::kNever; });
            if (!pending || std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sim->settle();
        job.m_uart.Purge();
    }
};

TEST_F(SecureWriterOnChip, UploadStartAndStatusAsTheChipSendsThem) {
    struct Case {
        sim::WriterStatus status;
        bool never_ready;
        int upload;
        uint8_t status_byte;
    };
    const Case cases[] = {
        {sim::WriterStatus::Download, false, 1, 0x33},
        {sim::WriterStatus::Restart, false, 1, 0x22},
        {sim::WriterStatus::Download, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status) * 10 + c.never_ready);
        sim::SimConfig config;
        config.writer_status = c.status;
        config.faults.writer_never_ready = c.never_ready;
        start_fast(config);
        const Bytes program = random_bytes(1000, 5);  // four full chunks and one short one
        JobRecord record = record_of_job();
        EXPECT_EQ(secure_writer_upload(&job, &record, program), c.upload);
        if (c.upload == 1) {
            EXPECT_EQ(secure_writer_status(&job), c.status_byte);
        }
        sim->settle();
        const std::vector<sim::SecureWriter::Start> starts =
            sim->with_chip([](sim::VirtualChip& chip) { return chip.writer().starts(); });
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].size, program.size());
        EXPECT_EQ(starts[0].crc, sim::rom_crc32(program.data(), program.size()));
        job.m_uart.Close();
        sim.reset();
    }
}

}  // namespace
