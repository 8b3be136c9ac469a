/*
 * Turns the tesk_sim command line into a SimProgramOptions. CLI11 binds plain flags and integers
 * straight into the options. Numbers that may be hexadecimal, enumeration names, comma lists and
 * escaped text are first taken as strings, then converted by parse_u32, unescape_text and
 * split_numbers. parse_sim_options checks these strings one after another, stops at the first bad
 * one with a message and exit code 2, and finally passes the whole SimConfig to
 * VirtualChip::validate. kFooter and the chip models' help text form the long help shown after the
 * option list.
 */
#include "sim_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>

#include "chip_models.h"
#include "flash_models.h"
#include "virtual_chip.h"

namespace sim {

// Accepts the whole text as one unsigned number in strtoull's base 0. So "0x1540C8" is
// hexadecimal, "115200" is decimal, and a leading 0 makes the rest octal ("010" gives 8). The
// result must fit 32 bits: "4294967295" passes and "4294967296" fails. value is written only on
// success.
bool parse_u32(const std::string& text, uint32_t& value) {
    // strtoull itself would accept a leading sign or blanks and would turn "-1" into the largest
    // value, so these are refused before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+' || isspace((unsigned char)text[0])) return false;
    // errno is cleared first because strtoull sets it on overflow but never clears it.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // errno catches values beyond unsigned long long. An end pointer that is not at the terminator
    // means trailing text, such as "12k", which fails.
    if (errno || !end || *end || v > 0xFFFFFFFFull) return false;
    value = uint32_t(v);
    return true;
}

// Copies text into out byte by byte and turns each backslash pair into one byte. For example,
// "reboot\r\n" typed with literal backslashes becomes eight bytes ending in CR LF, and "\x41"
// becomes "A". out is cleared first; on false it holds what was converted before the bad escape.
bool unescape_text(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape and fails.
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Both hex digits must follow the x: with i at the x, text[i + 1] and text[i + 2] must
            // exist, so "\x4" at the end fails. "\x00" puts a zero byte into out, which the
            // std::string keeps as an ordinary byte.
            if (i + 2 >= text.size()) return false;
            std::string hex = text.substr(i + 1, 2);
            if (hex.size() != 2 || !isxdigit((unsigned char)hex[0]) || !isxdigit((unsigned char)hex[1])) return false;
            out += char(std::strtoul(hex.c_str(), nullptr, 16));
            // Skips the two digits; the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

namespace {

// Long help that --help prints after the option list; parse_sim_options appends the chip models'
// own help text to it.
const char* kFooter = R"(The chip:
  Boot ROM at 115200 baud 8N1 after start and after every reset. It answers
  every command of the boot protocol; unknown commands get no answer. After
  the reboot command (01 E0 FC 02 0E A5) the chip runs its firmware, which
  answers nothing until it receives the reboot text (at --app-baud). A
  pseudo-terminal has no modem lines, so the reset pulse of the in-process
  line does not exist here: the reboot text is the way back, or, with
  --reset-on-open, the next host that opens the line.
  The simulator follows the rate the host sets on the pseudo-terminal (custom
  rates included) and understands the host only while both ends use the same
  rate; bytes at another rate are lost, as on a real line.
  Registers: chip id at --chip-id-place; 0x0080005C system control, 0x00800040
  status (busy bits after control writes, see --status-busy-reads),
  0x00802000, 0x00802700, 0x00800008, 0x00802100 UART configuration (divider
  field 9 in bits 8-20 moves the UART to 2600000 baud); eFuse set A
  (control 0x00800074, data 0x00800078, power 0x00800008 bit 23 or 31) and
  set B (control and power bit 31 at 0x44880000, data 0x44880004); the chip
  model's OTP, key and layout registers (below). Every other address reads
  and writes as plain memory.
  Flash: NOR rules, write enable (06) before every program, erase and status
  write through the SPI pass-through, block protection by the status
  registers, security registers 44/42/48 in 256-byte pages. Status byte of
  flash answers: 0 done, 1 write-protected, 2 outside the flash, 3 bad
  argument, 4 status write without write enable. 5A reads the discoverable
  parameters (signature "SFDP"; the manufacturer byte at 0x10).
  TH25Q parts (0x1560EB, 0x1360CD, 0x1460CD): 33, CC, AA (three chip
  selects, filler bytes after the command byte allowed) enter the vendor
  test mode, 55 then 88 leave it (a chip reset does not: the flash has no
  reset line). In test mode FA 01 20 0D 03 selects the configuration area:
  44/42/48 then reach it instead of the security registers; 44 erases the
  1 KiB block around the address, 42 programs within a 256-byte page (bits
  only cleared), both after a write enable. Other FA commands are taken and
  change nothing.
  Configuration pages (16 Mbit part: 0x400 and 0x500, mirrors 0x600 and
  0x700, backups 0x000-0x300, flags 0x9ED-0x9EF and 0xBED-0xBEF, trim byte
  0x50D; 4 and 8 Mbit parts: 0x6000, mirror 0x6100 or 0x6200, backups 0x3000
  and 0x3100 or 0x3200, flags 0xED-0xEF and 0x1ED-0x1EF, or 0x1ED-0x1EF and
  0x3ED, 0x3EE, 0x3FF, trim byte 0x600D). --th25q-config needs-repair: trim
  byte 0xBC (low 7 bits 0x3C), flags blank, mirrors equal to the pages;
  repaired: byte 9 0x79 (16 Mbit) or 0x71, trim byte 0xFC, backups erased,
  flags 55 55 55 in both copies; unaffected: trim byte 0xFC, flags blank.
  The high-temperature byte is security address 0x000507 (blank, 0xFF, at
  first; the patch programs 0x8F).
  Secure writer: memory writes (21) to 0x30020000-0x3005FFFF load it; the
  run command 01 E0 FC 05 25 00 00 02 30 starts it (no answer; the size and
  CRC of what was loaded are printed at exit). It takes the next rate frame
  without answering, runs at 115200 and sends
  04 0E 07 01 E0 FC FE 95 27 11 (ready) 3 ms later (on the pseudo-terminal:
  3 ms after the host's side is at 115200), then 95 27 33 (or 22, or
  nothing, see --writer-status) 2 ms after that. While it runs it speaks the
  ROM's protocol and takes the secure CRC request 01 E0 FC 0D 10 start end
  crc; when crc is not 0 and equals the range's CRC it sends FE 95 27 44
  after its answer. A reset ends it.

Timing (--wire-timing, --flash-timing): without them every answer is ready
  at once. With --wire-timing every byte takes 10 bit times at the current
  rate, each way; an answer is handed over once its last byte is through.
  With --flash-timing the flash is busy after each erase (4 KiB 45 ms, 32 KiB
  150 ms, 64 KiB 250 ms, whole chip 4 s per MiB), page program (0.6 ms per
  started 256 bytes) and status write (5 ms). The ROM's own flash commands
  start only once the flash is no longer busy, as a real ROM must (the part
  ignores commands while its busy bit is set):
    erases (0A, 0B, 0F): answered when the part has taken the erase; the
      part stays busy after the answer;
    writes (06, 07): answered when the programming is done;
    reads (08, 09) and CRCs (10): answered once the part is free, the data
      following at wire speed.
  Status reads (0C) are answered at once, busy or not, so a host can poll the
  busy bit (bit 0 of status register 1) instead of sending its next command
  into a busy flash and timing out. Status writes (0D) and the SPI
  pass-through (0E) reach the part at once: while it is busy it ignores all
  but status reads. Registers and link checks answer at once; a baud-rate
  answer comes --baud-delay-us after the command, at the new rate.
  Accounting (printed on standard error at exit, and with --account FILE
  written there at exit and on SIGUSR1): bytes each way at each rate, the
  time they need on the wire, the time the flash was busy, the ROM's own
  waits, and the floor: the time during which the line (either way), the
  flash or the ROM was busy, each moment counted once. A host that sends
  only what it must and answers at once needs the floor; the ratio of a
  run's time to it is the host's overhead.

State (--state DIR): flash.bin, flash.txt, flash_security.bin, efuse.bin,
registers.txt, otp.txt and, with a TH25Q flash, th25q_config.bin (its
configuration area); loaded at start, saved when the chip changed and the line
was quiet for a moment, and at exit (SIGINT, SIGTERM, SIGHUP).

Faults are counted from the start of the program, leaving out link checks and
the reset magic (how many of those a host sends depends on timing); their
random choices come from --seed, so the same seed and the same traffic give
the same faults.

The first line on standard output is the pseudo-terminal's path; everything
else goes to standard error.)";

// Appends the comma-separated numbers in text to out, in order and without clearing out: "2,5"
// pushes 2 and then 5. Every piece must be a parse_u32 number of at least 1, because the fault
// lists count answers, programs and reads from 1.
bool split_numbers(const std::string& text, std::vector<uint32_t>& out) {
    size_t start = 0;
    // The loop runs while start <= size, so a comma at the end leaves an empty last piece that
    // parse_u32 rejects. Thus "3," and "1,,2" fail instead of being read as shorter lists.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t v;
        // On failure out may already hold the pieces before the bad one; every caller then stops
        // with an error.
        if (!parse_u32(piece, v) || v == 0) return false;
        out.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

// Registers every option with CLI11, parses argv, then converts and checks the string-typed
// options in a fixed order, so when several are bad only the first in that order is reported.
// Returns -1 when the simulator is to run. Otherwise it returns CLI11's exit code after --help or
// a parse error, or 2 after a conversion or validation failure.
int parse_sim_options(int argc, char** argv, SimProgramOptions& o) {
    CLI::App app{"tesk_sim: a virtual Quarn Wi-Fi chip (boot ROM, registers, SPI flash, eFuse) on a pseudo-terminal",
                 "tesk_sim"};
    // The footer and the width of the option column only shape the --help output.
    app.footer(std::string(kFooter) + "\n\n" + chip_models_help());
    app.get_formatter()->column_width(34);

    // These strings hold options whose text needs parse_u32 (to allow 0x values), an enumeration
    // name, a comma list or escapes; they are read first and converted later. Their defaults spell
    // out the SimConfig defaults, so an unset option converts to the same value. The reboot text
    // default is stored in escaped form and goes through unescape_text like user input.
    std::string chip_id = "0x5810", id_place = "0x44010004", flash, flash_sr, reboot_text = "reboot\\r\\n";
    std::string efuse_set = "auto", drop, corrupt, bit_errors;
    std::vector<std::string> regs, otp_bits;
    std::string layout, device_id;
    std::string th25q_condition = "needs-repair", writer_status = "download", th25q_reads;
    uint32_t seed = 1;
    int efuse_size = 32;

    // Plain strings, flags and integers are bound straight into o and o.chip. CLI11 stores them
    // during parse, before any of the checks below run.
    app.add_option("--link", o.link_path, "Place a symbolic link to the pseudo-terminal at PATH (removed at exit)")->type_name("PATH");
    app.add_option("--state", o.state_dir, "Keep flash, eFuse and registers in DIR between runs")->type_name("DIR");
    app.add_option("--command-log", o.command_log_path, "Append one line per received command to FILE")->type_name("FILE");
    app.add_option("--account", o.account_path,
                   "Write the run's bytes per rate, wire time, flash busy time and floor to FILE at exit and on SIGUSR1")
        ->type_name("FILE");
    app.add_flag("-v,--verbose", o.verbose, "Print every received command on standard error");
    app.add_flag("--list-flash", o.list_flash, "List the flash models and exit");
    app.add_flag("--reset-on-open", o.reset_on_open,
                 "A host opening the line resets the chip into its boot ROM (stands in for the reset pulse)");

    auto* g_chip = "Chip";
    app.add_option("--chip-id", chip_id, "Chip id, which selects the chip model (below; default 0x5810)")->type_name("ID")->group(g_chip);
    app.add_option("--chip-id-place", id_place,
                   "Register that holds the chip id: 0x44010004 (default), 0x34010004 or 0x00800000")
        ->type_name("ADDRESS")->group(g_chip);
    app.add_flag("--chip-id-echo-plus-100", o.chip.chip_id_echo_plus_100,
                 "Answer id reads with the address echo raised by 0x100")
        ->group(g_chip);
    app.add_option("--flash", flash, "Flash model by JEDEC id or name (default GD25Q16B 0x1540C8, or the state's)")
        ->type_name("ID|NAME")->group(g_chip);
    app.add_option("--flash-sr", flash_sr,
                   "Power-on status registers when no state holds them (register 1 in bits 0-7, 2 in 8-15, 3 in 16-23)")
        ->type_name("VALUE")->group(g_chip);
    app.add_option("--efuse-size", efuse_size, "eFuse bytes, 1 to 64 (default 32, or the state's)")->type_name("N")->group(g_chip);
    app.add_option("--efuse-set", efuse_set, "eFuse register sets: auto (the chip model's, below), A, B or both")
        ->type_name("SET")->group(g_chip);
    app.add_option("--efuse-busy-us", o.chip.efuse_busy_us, "Time an eFuse command keeps its busy bit (default 2000)")
        ->type_name("US")->group(g_chip);
    app.add_option("--status-busy-reads", o.chip.status_busy_reads,
                   "Reads of 0x00800040 showing busy after each write of 0x0080005C (default 0)")
        ->type_name("N")->group(g_chip);
    app.add_option("--reboot-text", reboot_text, "Text that brings the firmware back to the boot ROM (default reboot\\r\\n)")
        ->type_name("TEXT")->group(g_chip);
    app.add_option("--app-baud", o.chip.app_baud, "Rate the firmware listens at (default 115200)")->type_name("BAUD")->group(g_chip);
    app.add_option("--baud-delay-us", o.chip.baud_switch_delay_us,
                   "Delay before the answer to a baud-rate command, at the new rate (default 5000)")
        ->type_name("US")->group(g_chip);
    app.add_option("--otp-busy-reads", o.chip.otp_busy_reads,
                   "5820: reads of 0x4B1002C4 showing busy after each OTP power change (default 3)")
        ->type_name("N")->group(g_chip);
    app.add_option("--layout", layout, "5870: 0x802740 at power-on (default 0, restricted; 0x1E00 unrestricted)")
        ->type_name("VALUE")->group(g_chip);
    app.add_option("--device-id", device_id, "5870: device id at 0x800004 (default 0x21650820)")
        ->type_name("VALUE")->group(g_chip);
    app.add_option("--th25q-config", th25q_condition,
                   "TH25Q flash: configuration area when no state holds it: needs-repair (default), repaired, unaffected")
        ->type_name("CONDITION")->group(g_chip);
    app.add_option("--writer-status", writer_status,
                   "Secure writer: status after its ready event: download (0x33, default), restart (0x22 once), none")
        ->type_name("STATUS")->group(g_chip);
    app.add_option("--reg", regs, "Power-on value of a register, ADDRESS=VALUE (repeatable)")->type_name("ADDRESS=VALUE")->group(g_chip);

    auto* g_time = "Timing";
    app.add_flag("--wire-timing", o.chip.wire_timing, "10 bit times per byte at the current rate, both directions")
        ->group(g_time);
    app.add_flag("--flash-timing", o.chip.flash_timing, "Typical erase and program durations of serial NOR flash")
        ->group(g_time);

    auto* g_fault = "Faults";
    app.add_option("--seed", seed, "Seed of the faults' random choices (default 1)")->type_name("N")->group(g_fault);
    app.add_option("--fault-noise", o.chip.faults.noise_bytes, "Send N random bytes (never 0x04) before every answer")
        ->type_name("N")->group(g_fault);
    app.add_option("--fault-drop-answer", drop, "Do not send these answers (N or N,M,... counted from 1)")
        ->type_name("N[,M...]")->group(g_fault);
    app.add_option("--fault-corrupt-answer", corrupt, "Change one byte of these answers (N or N,M,...)")
        ->type_name("N[,M...]")->group(g_fault);
    app.add_option("--fault-silent-after", o.chip.faults.silent_after_frames,
                   "Stop listening after N frames until a reset or the reboot text")
        ->type_name("N")->group(g_fault);
    app.add_option("--fault-max-baud", o.chip.faults.max_baud, "The line carries no rate above N")->type_name("BAUD")->group(g_fault);
    app.add_flag("--fault-stuck-protect", o.chip.faults.stuck_protect,
                 "Block-protect bits BP0-BP2 are set and cannot be cleared")
        ->group(g_fault);
    app.add_option("--fault-program-bit-error", bit_errors,
                   "Flip one stored bit in these flash programs (N or N,M,... counted from 1)")
        ->type_name("N[,M...]")->group(g_fault);
    app.add_option("--fault-efuse-busy", o.chip.faults.efuse_busy_fault_ms,
                   "Every eFuse command stays busy for MS milliseconds (e.g. 1500)")
        ->type_name("MS")->group(g_fault);
    app.add_flag("--fault-otp-stuck-busy", o.chip.faults.otp_stuck_busy,
                 "5820: the OTP status register 0x4B1002C4 never leaves busy")
        ->group(g_fault);
    app.add_option("--fault-otp-bit", otp_bits,
                   "This OTP, key or public-key word reads back with bit BIT (default 0) wrong (repeatable)")
        ->type_name("ADDRESS[:BIT]")->group(g_fault);

    app.add_option("--fault-th25q-read", th25q_reads,
                   "TH25Q configuration-area reads (N or N,M,... counted from 1) come back with one byte changed")
        ->type_name("N[,M...]")->group(g_fault);
    app.add_flag("--fault-high-temp-stuck", o.chip.faults.high_temp_stuck,
                 "The TH25Q high-temperature byte (security 0x000507) keeps bits 4-6 set")
        ->group(g_fault);
    app.add_flag("--fault-writer-never-ready", o.chip.faults.writer_never_ready,
                 "The secure writer starts but sends no status event")
        ->group(g_fault);
    app.add_flag("--fault-writer-restart-always", o.chip.faults.writer_restart_always,
                 "The secure writer asks for a restart (0x22) after every start")
        ->group(g_fault);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the parse error itself and returns the exit code: 0 for
        // --help, non-zero for an error.
        return app.exit(e);
    }

    // Shared by every check below: adds the program name, prints to standard error and yields exit
    // code 2.
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "tesk_sim: %s\n", message.c_str());
        return 2;
    };
    SimConfig& c = o.chip;
    // The chip id string always goes through parse_u32, even when left at its default.
    if (!parse_u32(chip_id, c.chip_id)) return fail("--chip-id: not a number: " + chip_id);
    // Only these three addresses are accepted; any other address fails even when it parses as a
    // number.
    if (!parse_u32(id_place, c.chip_id_address) ||
        (c.chip_id_address != 0x44010004 && c.chip_id_address != 0x34010004 && c.chip_id_address != 0x00800000))
        return fail("--chip-id-place: must be 0x44010004, 0x34010004 or 0x00800000");
    if (!flash.empty()) {
        uint32_t mid = 0;
        // A text that parses as a number is looked up only as a JEDEC id, and any other text only
        // as a model name.
        const SimFlashModel* m = parse_u32(flash, mid) ? find_flash_model(mid) : find_flash_model_by_name(flash.c_str());
        if (!m) return fail("--flash: unknown flash model " + flash + " (see --list-flash)");
        c.flash_mid = m->mid;
        // flash_given tells the caller that the flash was chosen on the command line rather than
        // left at the SimConfig default.
        o.flash_given = true;
    }
    // Status registers 1 to 3 take one byte each, so the value must fit 24 bits: 0x000200 sets
    // register 2 to 0x02, while 0x1000000 fails.
    if (!flash_sr.empty() && (!parse_u32(flash_sr, c.flash_status) || c.flash_status > 0xFFFFFF))
        return fail("--flash-sr: not a 24-bit value: " + flash_sr);
    // The range is checked even for the default of 32.
    if (efuse_size < 1 || efuse_size > 64) return fail("--efuse-size: must be 1 to 64");
    c.efuse_size = size_t(efuse_size);
    // app.count is used because the value alone cannot show the choice: "--efuse-size 32" counts
    // as given, while leaving the option out does not.
    o.efuse_size_given = app.count("--efuse-size") > 0;
    // The set names A and B are accepted in either case; auto and both only in lower case.
    if (efuse_set == "auto") c.efuse_sets = EfuseSets::Auto;
    else if (efuse_set == "A" || efuse_set == "a") c.efuse_sets = EfuseSets::A;
    else if (efuse_set == "B" || efuse_set == "b") c.efuse_sets = EfuseSets::B;
    else if (efuse_set == "both") c.efuse_sets = EfuseSets::Both;
    else return fail("--efuse-set: must be auto, A, B or both");
    // An empty result is refused as well as a bad escape, so an empty --reboot-text fails too.
    if (!unescape_text(reboot_text, c.reboot_text) || c.reboot_text.empty())
        return fail("--reboot-text: empty or bad escape (use \\r \\n \\t \\\\ \\xHH)");
    // Each --reg is split at its first '=', and both sides must be parse_u32 numbers:
    // "0x00800040=0x1" gives the pair (0x00800040, 1). Pairs are appended in command-line order,
    // so a repeated address appears twice.
    for (const std::string& r : regs) {
        size_t eq = r.find('=');
        uint32_t a, v;
        if (eq == std::string::npos || !parse_u32(r.substr(0, eq), a) || !parse_u32(r.substr(eq + 1), v))
            return fail("--reg: expected ADDRESS=VALUE, got " + r);
        c.register_overrides.emplace_back(a, v);
    }
    // layout and device_id are converted only when given; otherwise the SimConfig defaults (0 and
    // 0x21650820) stay.
    if (!layout.empty() && !parse_u32(layout, c.layout_value)) return fail("--layout: not a number: " + layout);
    if (!device_id.empty() && !parse_u32(device_id, c.device_id))
        return fail("--device-id: not a number: " + device_id);
    // Each --fault-otp-bit is ADDRESS or ADDRESS:BIT. Without a colon, substr(0, npos) takes the
    // whole text and bit stays 0. The address must be word-aligned and the bit between 0 and 31:
    // "0x100:5" gives (0x100, 5), while "0x102" or "0x100:32" fail.
    for (const std::string& f : otp_bits) {
        size_t colon = f.find(':');
        uint32_t a = 0, bit = 0;
        if (!parse_u32(f.substr(0, colon), a) || (a & 3) ||
            (colon != std::string::npos && (!parse_u32(f.substr(colon + 1), bit) || bit > 31)))
            return fail("--fault-otp-bit: expected a word ADDRESS[:BIT 0-31], got " + f);
        c.faults.otp_bit_errors.emplace_back(a, bit);
    }
    // parse_th25q_condition turns the name into the enumeration and returns false for an unknown
    // name.
    if (!parse_th25q_condition(th25q_condition, c.th25q_condition))
        return fail("--th25q-config: must be needs-repair, repaired or unaffected");
    if (writer_status == "download") c.writer_status = WriterStatus::Download;
    else if (writer_status == "restart") c.writer_status = WriterStatus::Restart;
    else if (writer_status == "none") c.writer_status = WriterStatus::None;
    else return fail("--writer-status: must be download, restart or none");
    // The four list options are split only when non-empty, so a list that is not given stays
    // empty.
    if (!th25q_reads.empty() && !split_numbers(th25q_reads, c.faults.th25q_read_flips))
        return fail("--fault-th25q-read: expected N or N,M,... (from 1)");
    // CLI11 reads the seed as a 32-bit number; it is widened into the 64-bit FaultConfig field.
    c.faults.seed = seed;
    if (!drop.empty() && !split_numbers(drop, c.faults.drop_answers))
        return fail("--fault-drop-answer: expected N or N,M,... (from 1)");
    if (!corrupt.empty() && !split_numbers(corrupt, c.faults.corrupt_answers))
        return fail("--fault-corrupt-answer: expected N or N,M,... (from 1)");
    if (!bit_errors.empty() && !split_numbers(bit_errors, c.faults.program_bit_errors))
        return fail("--fault-program-bit-error: expected N or N,M,... (from 1)");
    std::string error;
    // The finished SimConfig is checked as a whole by VirtualChip::validate, and its message is
    // printed unchanged.
    if (!VirtualChip::validate(c, error)) return fail(error);
    // -1 means every check passed and the caller should start the simulator.
    return -1;
}

}  // namespace sim
