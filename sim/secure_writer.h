// The secure writer: a program the host loads into RAM at 0x30020000 with
// memory writes (opcode 0x21) and starts with the run command
// 01 E0 FC 05 25 00 00 02 30 (no answer). The program is not interpreted;
// what was loaded (size, CRC) is recorded at every start.
//
// Once started, the writer takes the next rate frame (01 E0 FC 06 0F ...)
// without answering it and talks at 115200 from then on: it announces itself
// with the status event 04 0E 07 01 E0 FC FE 95 27 11 (ready) and then, by
// the configured script, FE 95 27 33 (ready for the images), 22 (restart) or
// nothing. While it runs it speaks the boot ROM's protocol, and it also takes
// the secure CRC request (short form 0x10 with three words: start, end and a
// CRC); when the third word is not 0 it marks the last sector of an image,
// and when the range's CRC equals it, the writer confirms the image with
// FE 95 27 44 after its answer. A reset ends the writer.
//
// Timing of the ready event: the host switches its port to 115200 right after
// the rate frame, which drops what it has received so far, and then looks
// 10 ms later. The event goes out 3 ms after the rate frame; where the driver
// reports the rate the host's side is set to (the pseudo-terminal shows it),
// it also waits until the host is at 115200 and then 3 ms more, so that the
// host's drop of its input is behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "boot_rom.h"
#include "frame_parser.h"
#include "sim_config.h"
#include "spi_flash.h"

namespace sim {

class SecureWriter {
public:
    static constexpr uint32_t kLoadAddress = 0x30020000;
    static constexpr uint32_t kRamSize = 0x40000;
    static constexpr int kBaud = 115200;
    static constexpr int64_t kReadyDelayUs = 3000;
    static constexpr int64_t kSettleUs = 3000;
    static constexpr int64_t kStatusGapUs = 2000;
    // A host that never comes to 115200 does not hear the events: they go out after this long.
    static constexpr int64_t kHostRateWaitUs = 1000000;

    static constexpr uint8_t kReady = 0x11;
    static constexpr uint8_t kRestart = 0x22;
    static constexpr uint8_t kDownload = 0x33;
    static constexpr uint8_t kImageDone = 0x44;

    struct Start {
        size_t size;   // bytes loaded: up to the highest byte written
        uint32_t crc;  // the ROM's CRC-32 of them
    };

    explicit SecureWriter(const SimConfig& config) : m_config(&config) {}

    // Takes the frames that belong to the writer (loads into its RAM, the run
    // command, the rate frame after a start, the secure CRC request while it
    // runs); false leaves the frame to the boot ROM.
    [[nodiscard]] bool handle(const RomFrame& frame, int64_t now, SpiFlash& flash, RomOutcome& outcome);

    // A reset: the writer stops, its RAM and events are gone.
    void reset();
    // The rate the host's side of the line is set to, as the driver sees it.
    void host_rate(int baud, int64_t now);

    bool running() const { return m_state == State::Running; }
    // When the next event is due (VirtualChip::kNever-like max when none).
    int64_t next_event_at() const;
    // The next event when it is due by `now`.
    [[nodiscard]] bool take_event(int64_t now, std::vector<uint8_t>& bytes);

    const std::vector<Start>& starts() const { return m_starts; }
    const std::vector<uint8_t>& ram() const { return m_ram; }

private:
    enum class State { Idle, Started, Running };
    struct Event {
        std::vector<uint8_t> bytes;
        int64_t at;       // not before this
        bool gated;       // waits for the host to be at 115200
        int64_t offset;   // after the host is seen there plus the settle time
    };
    int64_t due(const Event& e) const;
    void schedule_status(int64_t now);

    const SimConfig* m_config;
    State m_state = State::Idle;
    std::vector<uint8_t> m_ram;
    std::vector<Start> m_starts;
    std::deque<Event> m_events;
    bool m_host_rate_known = false;
    int m_host_rate = 0;
    int64_t m_host_at_rate_since = -1;
    int64_t m_last_report = 0;
};

}  // namespace sim
