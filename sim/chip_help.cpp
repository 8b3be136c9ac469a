// The chip-model part of `tesk_sim --help`: the models from the table, then
// what each OTP, key and eFuse register does, so a user can check a
// configuration on the virtual chip before burning a real one.
#include <cstdio>
#include <string>

#include "chip_models.h"
#include "otp.h"

namespace sim {

// Builds the help text in two parts: a list generated from the model table, giving each model's
// name, its nonzero ids and its summary wrapped under it, followed by a fixed description of how
// the OTP, key and eFuse registers behave.
std::string chip_models_help() {
    std::string out = "Chip models (--chip-id; an id not listed, or whose upper 16 bits name none, is a 5810N):\n";
    // One buffer serves both the single formatted id and the name-and-ids line; snprintf cuts
    // anything longer than 399 characters instead of writing past the end.
    char buf[400];
    for (const ChipModel* m = chip_models_begin(); m != chip_models_end(); ++m) {
        std::string ids;
        for (uint32_t id : m->ids) {
            // Zero marks an unused slot in ChipModel::ids, so the 5810 row lists only "0x5810"
            // while the 5850 row lists "0x5850, 0x3D40".
            if (!id) continue;
            // The ", " separator is added only when an id is already listed, so the first id has
            // none.
            snprintf(buf, sizeof buf, "%s0x%X", ids.empty() ? "" : ", ", id);
            ids += buf;
        }
        // %-6s pads the name to six columns so the id lists line up, e.g. "  5810N  0x5810C" and "
        // 5820   0x5820".
        snprintf(buf, sizeof buf, "  %-6s %s\n", m->name, ids.c_str());
        out += buf;
        // The summary, wrapped under the name.
        std::string line = "        ";
        std::string text = m->summary;
        size_t at = 0;
        while (at < text.size()) {
            size_t space = text.find(' ', at);
            std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
            // The size > 8 test stops a word from flushing a line that holds only the indent, so a
            // single word wider than the limit goes on a line of its own instead of producing an
            // empty one.
            if (line.size() + word.size() > 78 && line.size() > 8) {
                out += line + "\n";
                line = "        ";
            }
            // A space is added only after a word already on the line, so each wrapped line starts
            // with exactly the indent; two spaces in a row give an empty word and an extra space.
            line += (line.size() > 8 ? " " : "") + word;
            // With no space left, the rest of the text was the last word and the loop ends.
            at = space == std::string::npos ? text.size() : space + 1;
        }
        // The last partial line is always added; an empty summary leaves a line holding only the
        // indent.
        out += line + "\n";
    }
    // This section is fixed text, not read from the table, so changes to the register code or to
    // the model rows do not show up here.
    out += R"(
OTP block (every model but the 5810):
  0x4B100400-0x4B1007FC and 0x4B010000-0x4B010BFC: one-time words. A write
    ORs the value in (bits are set, never cleared), and takes only while the
    model's OTP power holds (table above) and the word's permission field is
    0; otherwise the word stays as it was. The register write is answered
    either way; the command log says "refused" and why.
  Permission registers, one 4-bit field per word (n = bits 2-4 of the
    address) at 0x4B100080 + 4 * ((address - 0x4B100400) >> 5), and one per
    128-byte block (n = bits 7-9) at 0x4B100010, 0x4B100014, 0x4B100018 for
    each KiB of 0x4B010000-0x4B010BFF. Field 0 read/write, 3 (or any of
    1-14) read-only, 15 no access: the word reads 0. A write keeps the
    higher of each field's old and new value: fields are only raised. They
    follow the same power rule as the words.
  0x4B004800-0x4B0057FC: key area, one-time words under the power rule,
    without permission fields: chip model 0x4B004800, OTA key 0x4B004810,
    OTA IV 0x4B004838, application public key 0x4B0048B0, boot public key
    0x4B005000, AES key 0x4B0057E0-0x4B0057FC.
  Words, keys and permission fields survive resets and, with --state, runs
  (otp.txt).
5820: 0x4B1002C4 OTP status, bit 0 busy for --otp-busy-reads reads after
  each change of the OTP power (on and off), read-only. 0x4B1002C8 is plain
  memory (the power-off writes 0 there). 0x44010040 powers on as 0x00000008
  (OTP isolated). The engine's eFuse set: control 0x44880010, data
  0x44880014, power bit 31 of 0x44880010; the power bit is latched: a word
  with bits 0 and 1 clear sets or clears it, a command word (read 0x80000001
  | a << 8, burn v << 16 | a << 8 | 2, then | 1) leaves it, so burn commands
  written without bit 31 burn while the block is powered, and a read of
  0x44880010 shows the latched bit 31.
5850, 5870: eFuse set B, every command with bit 31; the enable commands
  0x80011E03 + n * 0x20000 (n 0-3, and | 0x40000 for fast boot) burn eFuse
  byte 30 with 1 + 2n (bit 0 secure boot, bit 1 its log, bit 2 fast boot);
  a command written while the previous one is busy is not taken.
5870: 0x802740 layout and key access: bits 0-30 read --layout (default 0, a
  restricted part; 0x1E00 an unrestricted one) and are read-only; bit 31 is
  writable and clears at reset. 0x800004 device id (--device-id, default
  0x21650820), read-only. 0x802010 plain memory; its bit 27 enables key
  writes. 0xD02000-0xD0203C: 16 public-key words, one-time, taking writes
  only while 0x802740 bit 31 and 0x802010 bit 27 are set.
eFuse set A (every model but the 5850): power is bit 23 or bit 31 of
  0x00800008 (the chip burn sets bit 23, the engine's parameters bit 31;
  either powers the array).
The command log shows every eFuse burn, OTP, key and permission write with
  address and value and the result, e.g. "WriteReg 0x4B100400=0x00000001
  [OTP word 0x4B100400 |= 0x00000001 -> 0x00000001]".
)";
    return out;
}

}  // namespace sim
