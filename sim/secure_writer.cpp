/*
 * Models the secure writer's part of the boot-ROM protocol. handle claims its frames, and the
 * status events it schedules wait in a queue until take_event hands them out. Gated events are
 * timed from when the host's reported rate reaches 115200, which host_rate tracks and due turns
 * into a send time.
 */
#include "secure_writer.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

uint32_t le32(const std::vector<uint8_t>& p, size_t at) {
    return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) | (uint32_t(p[at + 3]) << 24);
}

std::vector<uint8_t> status_event(uint8_t status) { return short_answer(0xFE, {0x95, 0x27, status}); }

}  // namespace

void SecureWriter::reset() {
    m_state = State::Idle;
    m_ram.clear();
    m_events.clear();
}

void SecureWriter::host_rate(int baud, int64_t now) {
    m_host_rate_known = true;
    m_last_report = now;
    if (baud != kBaud) {
        // Leaving 115200 forgets the arrival time. Only a move to 115200, or the first report
        // there, sets it, so repeated reports at 115200 keep the original time.
        m_host_at_rate_since = -1;
    } else if (m_host_rate != kBaud || m_host_at_rate_since < 0) {
        m_host_at_rate_since = now;
    }
    m_host_rate = baud;
}

int64_t SecureWriter::due(const Event& e) const {
    if (!e.gated || !m_host_rate_known) return e.at;
    if (m_host_at_rate_since < 0) return e.at + kHostRateWaitUs;
    // Example: a rate frame at 0 puts ready at 3000. With the host at 115200 from 5000, ready
    // falls due at max(3000, 8000) = 8000, and the status event with offset 2000 at 10000.
    return std::max(e.at, m_host_at_rate_since + kSettleUs + e.offset);
}

int64_t SecureWriter::next_event_at() const {
    if (m_events.empty()) return std::numeric_limits<int64_t>::max();
    const Event& e = m_events.front();
    int64_t at = due(e);
    // Waiting for the host to come to 115200: look again every millisecond.
    if (e.gated && m_host_rate_known && m_host_at_rate_since < 0) at = std::min(at, std::max(e.at, m_last_report + 1000));
    return at;
}

bool SecureWriter::take_event(int64_t now, std::vector<uint8_t>& bytes) {
    if (m_events.empty() || due(m_events.front()) > now) return false;
    bytes = std::move(m_events.front().bytes);
    m_events.pop_front();
    return true;
}

void SecureWriter::schedule_status(int64_t now) {
    // Replaces any pending events; the never-ready fault leaves the queue empty.
    m_events.clear();
    if (m_config->faults.writer_never_ready) return;
    const int64_t ready_at = now + kReadyDelayUs;
    m_events.push_back({status_event(kReady), ready_at, true, 0});
    uint8_t status = 0;
    if (m_config->faults.writer_restart_always) {
        status = kRestart;
    } else {
        switch (m_config->writer_status) {
        case WriterStatus::Download: status = kDownload; break;
        // Restart on the first start only; each later start gets download.
        case WriterStatus::Restart: status = m_starts.size() <= 1 ? kRestart : kDownload; break;
        case WriterStatus::None: break;
        }
    }
    if (status) m_events.push_back({status_event(status), ready_at + kStatusGapUs, true, kStatusGapUs});
}

bool SecureWriter::handle(const RomFrame& frame, int64_t now, SpiFlash& flash, RomOutcome& outcome) {
    if (frame.long_form) return false;
    const std::vector<uint8_t>& p = frame.params;
    switch (frame.opcode) {
    case 0x21: {
        if (p.size() < 4) return false;
        const uint32_t address = le32(p, 0);
        const size_t n = p.size() - 4;
        // Compared in 64 bits so address plus length cannot wrap; the whole write must land inside
        // the RAM window.
        if (address < kLoadAddress || uint64_t(address) + n > uint64_t(kLoadAddress) + kRamSize) return false;
        const size_t offset = address - kLoadAddress;
        // RAM grows, zero-filled, up to the highest byte written, which is the size a start
        // records.
        if (m_ram.size() < offset + n) m_ram.resize(offset + n, 0x00);
        std::copy(p.begin() + 4, p.end(), m_ram.begin() + long(offset));
        std::vector<uint8_t> payload(p.begin(), p.begin() + 4);
        // The answer echoes the address words, then the low byte of the count and a 0.
        payload.push_back(uint8_t(n));
        payload.push_back(0x00);
        outcome.answered = true;
        outcome.answer = short_answer(0x21, payload);
        outcome.answer_at_us = now;
        return true;
    }
    case 0x25:
        if (p.size() != 4 || le32(p, 0) != kLoadAddress) return false;
        m_starts.push_back({m_ram.size(), rom_crc32(m_ram.data(), m_ram.size())});
        m_state = State::Started;
        m_events.clear();
        return true;  // the program runs; it answers with its events
    case 0x0F:
        if (m_state != State::Started || p.size() != 5) return false;
        m_state = State::Running;
        outcome.new_baud = kBaud;
        schedule_status(now);
        return true;
    case 0x10: {
        if (m_state != State::Running || p.size() != 12) return false;
        const uint32_t start = le32(p, 0), end = le32(p, 4), expected = le32(p, 8);
        // end is inclusive, so the length is end - start + 1. A range past the flash gets no
        // answer at all.
        if (end < start || end >= flash.capacity()) return true;  // no CRC rather than a made-up one
        const int64_t at = std::max(now, flash.ready_at());
        const uint32_t crc = rom_crc32(flash.contents().data() + start, size_t(end - start) + 1);
        std::vector<uint8_t> payload = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        outcome.answered = true;
        outcome.answer = short_answer(0x10, payload);
        outcome.answer_at_us = at;
        // The image-done event is ungated and goes out 1 ms after the answer, only when a nonzero
        // expected CRC matches.
        if (expected != 0 && crc == expected) m_events.push_back({status_event(kImageDone), at + 1000, false, 0});
        return true;
    }
    default:
        return false;
    }
}

}  // namespace sim
