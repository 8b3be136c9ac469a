/*
 * Models the chip's side of the serial line: construction wires the flash, eFuse, registers, boot
 * ROM and secure writer together, and the public calls drive them. receive runs each byte through
 * the frame parser while in the boot ROM, or through the reboot-text matcher in any other mode.
 * handle_frame offers each frame to the secure writer first and to the ROM otherwise, logs it and
 * queues its answer. queue_answer shapes, times and appends answers to m_out, which take_output
 * drains in due order. m_baud, m_mode and the three line/ROM times are shared by all of these, so
 * a frame's effects (new rate, reboot) apply to the bytes that follow it.
 */
#include "virtual_chip.h"

#include <algorithm>
#include <cstdio>

namespace sim {

const char* chip_mode_name(ChipMode mode) {
    switch (mode) {
    case ChipMode::Rom: return "boot ROM";
    case ChipMode::Firmware: return "firmware";
    case ChipMode::Reset: return "reset";
    case ChipMode::Silent: return "silent";
    }
    // Reached only for a value outside the enum.
    return "?";
}

// Checks run in order and the first failure sets error and returns false; later settings are then
// not looked at.
bool VirtualChip::validate(const SimConfig& config, std::string& error) {
    char buf[160];
    if (!find_flash_model(config.flash_mid)) {
        snprintf(buf, sizeof buf, "unknown flash id 0x%06X", config.flash_mid);
        error = buf;
        return false;
    }
    if (config.efuse_size == 0 || config.efuse_size > 64) {
        error = "eFuse size must be 1 to 64 bytes";
        return false;
    }
    for (const auto& [address, value] : config.register_overrides) {
        (void)value;
        // An override is refused when the OTP block of the chip model for config.chip_id owns its
        // address; the value itself is never looked at.
        if (otp_block_owns(chip_model_for_id(config.chip_id), address)) {
            snprintf(buf, sizeof buf,
                     "register 0x%08X belongs to the chip's OTP block and takes no power-on value "
                     "(see --layout, --device-id, --state)",
                     address);
            error = buf;
            return false;
        }
    }
    if (config.app_baud <= 0) {
        error = "firmware baud rate must be positive";
        return false;
    }
    if (config.baud_switch_delay_us < 0 || config.efuse_busy_us < 0 || config.status_busy_reads < 0 ||
        config.otp_busy_reads < 0 ||
        config.faults.noise_bytes < 0 || config.faults.max_baud < 0 || config.faults.efuse_busy_fault_ms < 0) {
        error = "times and counts must not be negative";
        return false;
    }
    return true;
}

std::unique_ptr<VirtualChip> VirtualChip::create(const SimConfig& config, std::string& error) {
    if (!validate(config, error)) return nullptr;
    // validate has already found this flash model, so the dereference cannot be of null.
    return std::unique_ptr<VirtualChip>(new VirtualChip(config, *find_flash_model(config.flash_mid)));
}

VirtualChip::VirtualChip(const SimConfig& config, const SimFlashModel& model)
    : m_config(config),
      m_flash(std::make_unique<SpiFlash>(model)),
      m_efuse(config.efuse_size),
      m_faults(config.faults) {
    // m_registers is built from m_efuse, and m_rom from m_flash and m_registers, so these lines
    // must follow the member initialisers they use.
    m_registers = std::make_unique<ChipRegisters>(m_config, m_efuse);
    m_rom = std::make_unique<BootRom>(m_config, *m_flash, *m_registers);
    m_writer = std::make_unique<SecureWriter>(m_config);
    // Non-null only for a flash model with the TH25Q vendor side, which then gets the configured
    // condition and read faults.
    if (Th25qConfig* th25q = m_flash->th25q()) {
        th25q->set_condition(config.th25q_condition);
        th25q->set_read_faults(config.faults.th25q_read_flips, config.faults.seed);
    }
    m_flash->set_high_temp_stuck(config.faults.high_temp_stuck);
    m_flash->set_timing(config.flash_timing);
    // Byte i of flash_status goes to status register i; for example 0x000200 sets register 1 to
    // 0x02 and registers 0 and 2 to 0.
    for (int i = 0; i < 3; ++i) m_flash->set_status_register(i, uint8_t(config.flash_status >> (8 * i)));
    m_flash->set_stuck_protect(config.faults.stuck_protect);
    // Every flash program passes its stored bytes to the fault injector, which may alter them; the
    // lambda holds this, so the flash must not outlive the chip.
    m_flash->set_program_hook([this](uint8_t* stored, size_t length) { m_faults.on_program(stored, length); });
}

uint64_t VirtualChip::change_count() const {
    return m_flash->change_count() + m_efuse.change_count() + m_registers->change_count();
}

int64_t VirtualChip::byte_time_us(size_t count, int baud) const {
    if (!m_config.wire_timing || baud <= 0) return 0;
    // Ten bit times per byte, truncated: one byte at 115200 is 10,000,000 / 115200 = 86 µs. Zero
    // when wire timing is off or the rate is not positive.
    return int64_t(count) * 10'000'000 / baud;
}

void VirtualChip::reset_to_rom(int64_t now) {
    // A reset brings a silent chip back; a silence still to come stays armed,
    // so a host that resets the chip when it opens the line still meets it.
    if (m_mode == ChipMode::Silent) m_faults.end_silence();
    m_mode = ChipMode::Rom;
    m_baud = kRomBaud;
    m_parser.reset();
    m_text_tail.clear();
    m_out.clear();
    m_registers->power_on();
    m_flash->chip_reset();
    m_writer->reset();
    // All three times restart at now, so no earlier burst or answer delays the fresh ROM.
    m_rx_free = m_tx_free = m_rom_ready = now;
}

void VirtualChip::set_modem_lines(bool /*dtr*/, bool rts, int64_t now) {
    // Only an RTS edge acts; DTR is ignored and a repeated level changes nothing.
    if (rts == m_rts) return;
    m_rts = rts;
    if (rts) {
        // Held in reset: nothing pending survives, a silence included.
        if (m_mode == ChipMode::Silent) m_faults.end_silence();
        m_mode = ChipMode::Reset;
        m_out.clear();
        m_parser.reset();
    } else {
        // Releasing RTS starts the boot ROM at kRomBaud.
        reset_to_rom(now);
    }
}

bool VirtualChip::feed_reboot_text(uint8_t byte) {
    const std::string& text = m_config.reboot_text;
    if (text.empty()) return false;
    m_text_tail.push_back(char(byte));
    // Keeps only the last text.size() bytes, so the match is found however the text is split
    // across bursts.
    if (m_text_tail.size() > text.size()) m_text_tail.erase(0, m_text_tail.size() - text.size());
    return m_text_tail == text;
}

void VirtualChip::receive(const uint8_t* data, size_t length, int sender_baud, int64_t now) {
    if (length == 0) return;
    // Bytes on the line took their time there, whether the chip heard them or not.
    m_account.count_in(sender_baud, length);
    // Dropped bytes were still counted on the line above, since they took wire time whether heard
    // or not.
    if (m_mode == ChipMode::Reset || sender_baud != m_baud || !m_faults.rate_carried(sender_baud)) {
        m_dropped += length;
        return;
    }
    // A burst that arrives while the previous one is still on the wire starts after it.
    int64_t base = std::max(now, m_rx_free);
    // Counted before the frames in it run, so that the burst comes before
    // the flash work and the answers it starts.
    m_account.line_busy(base, base + byte_time_us(length, sender_baud));
    for (size_t i = 0; i < length; ++i) {
        // t is when byte i's last bit has arrived, e.g. at 115200 byte 0 lands at base + 86.
        int64_t t = base + byte_time_us(i + 1, sender_baud);
        // Firmware and Silent modes ignore frames and only watch for the reboot text.
        if (m_mode != ChipMode::Rom) {
            if (feed_reboot_text(data[i])) {
                // The firmware restarts into the boot ROM; the rest of this burst is lost meanwhile.
                reset_to_rom(t);
                m_dropped += length - i - 1;
                return;
            }
            continue;
        }
        std::optional<RomFrame> frame = m_parser.feed(data[i], t);
        if (frame) handle_frame(*frame, t);
        // A frame may have switched the rate or left the ROM: later bytes of
        // this burst were sent at the old rate.
        if (m_baud != sender_baud) {
            m_dropped += length - i - 1;
            m_rx_free = t;
            return;
        }
    }
    m_rx_free = base + byte_time_us(length, sender_baud);
}

void VirtualChip::handle_frame(const RomFrame& frame, int64_t at) {
    // Knocks are the short frames with opcode 0x00 or 0xFE; the fault counters see them as
    // uncounted frames.
    const bool knock = !frame.long_form && (frame.opcode == 0x00 || frame.opcode == 0xFE);
    if (m_faults.frame_silences(!knock)) {
        m_mode = ChipMode::Silent;
        m_parser.reset();
        m_text_tail.clear();
        return;
    }
    // The ROM takes a new frame only after its previous answer's time.
    int64_t start = std::max(at, m_rom_ready);
    const int64_t flash_ready_before = m_flash->ready_at();
    RomOutcome outcome;
    if (!m_writer->handle(frame, start, *m_flash, outcome)) outcome = m_rom->execute(frame, start);
    m_account.count_command();
    // Flash busy time is accounted only when this frame pushed the flash's ready time forward,
    // starting no earlier than the frame.
    if (m_flash->ready_at() > flash_ready_before)
        m_account.flash_busy(std::max({flash_ready_before, start, at}), m_flash->ready_at());
    if (outcome.answered && outcome.rate_switch) m_account.rom_wait(start, outcome.answer_at_us);

    CommandRecord record = make_command_record(frame, start);
    record.answered = outcome.answered;
    record.status = outcome.status;
    record.note = m_registers->take_note();
    // The ROM's commands that need the flash start only when it is free.
    const bool needs_flash = frame.long_form ? (frame.opcode != 0x0C && frame.opcode != 0x0D && frame.opcode != 0x0E)
                                             : frame.opcode == 0x10;
    // Example: flash ready at 500, ROM start at 300, so the record shows a 200 µs wait.
    if (needs_flash && flash_ready_before > start) record.flash_wait_us = flash_ready_before - start;
    m_log.add(record);

    // The rate changes before the answer is queued, so queue_answer sends a baud-switch answer at
    // the new rate.
    if (outcome.new_baud > 0) m_baud = outcome.new_baud;
    if (outcome.answered) {
        queue_answer(std::move(outcome.answer), std::max(start, outcome.answer_at_us), outcome.rate_switch, !knock);
        m_rom_ready = std::max(m_rom_ready, outcome.answer_at_us);
    }
    if (outcome.reboot) {
        m_mode = ChipMode::Firmware;
        m_baud = m_config.app_baud;
        m_parser.reset();
        m_text_tail.clear();
    }
}

// counted tells the fault injector whether this answer counts toward its answer faults; false from
// shape_answer drops the answer entirely.
void VirtualChip::queue_answer(std::vector<uint8_t> bytes, int64_t ready_at, bool rate_switch, bool counted) {
    if (!m_faults.shape_answer(bytes, counted)) return;
    if (!m_faults.rate_carried(m_baud)) {
        m_dropped += bytes.size();
        return;
    }
    int64_t due = ready_at;
    if (m_config.wire_timing) {
        // The whole answer is handed over once its last byte is through.
        int64_t start = std::max(ready_at, m_tx_free);
        m_tx_free = start + byte_time_us(bytes.size(), m_baud);
        due = m_tx_free;
        m_account.line_busy(start, m_tx_free);
    }
    m_account.count_out(m_baud, bytes.size());
    // An entry never falls due before the one ahead of it, so m_out stays sorted by due time.
    if (!m_out.empty()) due = std::max(due, m_out.back().due);
    m_out.push_back({std::move(bytes), m_baud, due, rate_switch});
}

int64_t VirtualChip::next_output_at() const {
    // Only the boot ROM (where the writer runs) sends events; a reset ends the writer.
    return std::min(m_out.empty() ? kNever : m_out.front().due, m_mode == ChipMode::Rom ? m_writer->next_event_at() : kNever);
}

bool VirtualChip::take_output(int64_t now, std::vector<uint8_t>& out, int& baud, bool* rate_switch) {
    // The secure writer's events are not answers: they leave the fault counts alone.
    std::vector<uint8_t> event;
    while (m_mode == ChipMode::Rom && m_writer->take_event(now, event)) queue_answer(std::move(event), now, false, false);
    if (m_out.empty() || m_out.front().due > now) return false;
    baud = m_out.front().baud;
    const bool switching = m_out.front().rate_switch;
    if (rate_switch) *rate_switch = switching;
    // Batches consecutive due entries sharing rate and rate_switch flag; a change stops the batch
    // so the driver can switch its side first. Bytes are appended to out, which is not cleared.
    while (!m_out.empty() && m_out.front().due <= now && m_out.front().baud == baud &&
           m_out.front().rate_switch == switching) {
        out.insert(out.end(), m_out.front().bytes.begin(), m_out.front().bytes.end());
        m_out.pop_front();
    }
    return true;
}

}  // namespace sim
