/*
 * Runs a document's stages against the chip in a fixed order: user_operate records, then
 * security_data records, then the eFuse and security-control stages. Each stage runs only when its
 * enable text is exactly "true". Every record parses its hex start, length and last address,
 * powers the OTP on where needed, checks its range, reads or writes 32-bit words with a read-back
 * compare, and powers off. The first result below 1 ends the whole run with that code. The 5820
 * engine also checks a permission before each word and, after each of the first two stages, makes
 * a pass that sets the written words' permissions.
 */
#include "devicedata/user_operate.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "devicedata/device_access.h"
#include "devicedata/device_data_text.h"
#include "devicedata/efuse_access.h"
#include "devicedata/engine_context.h"
#include "devicedata/flash_user_data.h"
#include "devicedata/otp_permission.h"
#include "support/log.h"
#include "support/util.h"

namespace {

// The 5820's OTP status register (bit 0 busy) and the register its power-off clears.
constexpr uint32_t kOtpStatusReg = 0x4B1002C4;
// power_off_5820 writes 0 here once the status is no longer busy.
constexpr uint32_t kOtpClearReg = 0x4B1002C8;
// Bit 3 of the auxiliary register: power_on_5820 clears it and power_off_5820 sets it again.
constexpr uint32_t kAux5820Bit = 1u << 3;
// Wait after each data word is written and confirmed; kStageWaitMs follows each stage's record
// list.
constexpr unsigned kWordWaitMs = 50;
constexpr unsigned kStageWaitMs = 50;

// A plain substring test, so a name containing both "flash" and "otp" takes every path that tests
// either piece.
bool contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// Lowercase hex without padding, so 0x0A gives "a"; hex8_text pads the same value to "0000000a".
std::string hex_text(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

std::string hex8_text(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.8x", v);
    return text;
}

// The number of words that cover len bytes, rounded up and never below one: len 0 gives 1, 5 gives
// 2, 8 gives 2.
uint32_t word_count(uint32_t len) { return std::max<uint32_t>(1, len / 4 + (len % 4 ? 1 : 0)); }

// ---- logging of register words ------------------------------------------------

// One word read by a "hex" record: scrambled in the key ranges (unless the
// 5820 logs it plainly).
void log_hex_read(const EngineContext& c, const std::string& name, uint32_t address, uint32_t value) {
    // Range a logs the hex text scrambled and range b logs the byte text of the swapped word
    // scrambled. The 5820 and all other addresses log the plain 8-digit value.
    if (!c.qn5820 && in_key_range_a(address)) {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Read = %s", name.c_str(), address,
                scramble_text(hex_text(value)).c_str());
    } else if (!c.qn5820 && in_key_range_b(address)) {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Read = %s", name.c_str(), address,
                scramble_text(int_to_bytes_text(byte_swapped(value))).c_str());
    } else {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Read = 0x%.8x", name.c_str(), address, value);
    }
}

void log_register_write(const EngineContext& c, const std::string& name, uint32_t address, uint32_t written,
                        uint32_t read) {
    const char* n = name.c_str();
    // The 5820 logs every write plainly, key ranges included.
    if (c.qn5820) {
        job_log(LOG_INFO, "name = %s,addr = 0x%x,write = 0x%.8x , read = 0x%.8x", n, address, written, read);
    } else if (in_key_range_a(address)) {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Write = %s , Read = %s", n, address,
                scramble_text(hex_text(written)).c_str(), scramble_text(hex_text(read)).c_str());
    } else if (in_key_range_b(address)) {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Write = %s , Read = %s", n, address,
                scramble_text(int_to_bytes_text(byte_swapped(written))).c_str(),
                scramble_text(int_to_bytes_text(byte_swapped(read))).c_str());
    } else {
        job_log(LOG_INFO, "name = %s,Addr = 0x%x,Write = 0x%.8x , Read = 0x%.8x", n, address, written, read);
    }
}

// The 5820 checks a word's permission field before every access.
bool permission_allows(EngineContext& c, const std::string& name, uint32_t address, const std::string& permission,
                       bool for_read) {
    // The common engine never checks permissions.
    if (!c.qn5820) return true;
    if (check_otp_permission(c.dev, name, address, permission, for_read)) return true;
    job_log(LOG_ERROR, "name : %s,check_otp_permission fail!\n", name.c_str());
    return false;
}

// ---- register target of "user_operate" records ---------------------------------

int register_read(EngineContext& c, const UserOperateRecord& r, uint32_t start, uint32_t len) {
    const bool hex = contains(r.data_type, "hex");
    // A data_type containing both "hex" and "ascii" counts as hex; one containing neither still
    // reads the words but logs nothing.
    const bool ascii = !hex && contains(r.data_type, "ascii");
    const uint32_t n = word_count(len);
    std::string text;
    // Only the last word decides whether the joined text is logged. Key-range words are logged one
    // by one, scrambled, and left out of the text.
    bool last_in_key_range = false;
    for (uint32_t w = 0; w < n; ++w) {
        const uint32_t address = start + 4 * w;
        // A refused permission ends the record with -9 before that word is read.
        if (!permission_allows(c, r.name, address, r.permission, true)) return -9;
        uint32_t value = 0;
        if (c.dev.read_register(address, value) < 1) return -8;
        const bool key = !c.qn5820 && (in_key_range_a(address) || in_key_range_b(address));
        last_in_key_range = key;
        if (hex || (ascii && key)) {
            log_hex_read(c, r.name, address, value);
        } else if (ascii) {
            text += int_to_bytes_text(value);
        }
    }
    if (ascii && !last_in_key_range)
        job_log(LOG_INFO, "name = %s,Addr = 0x%.8x,Read = %s", r.name.c_str(), start, text.c_str());
    return 1;
}

int register_write(EngineContext& c, const UserOperateRecord& r, uint32_t start, uint32_t len) {
    const char* name = r.name.c_str();
    // data.size() counts characters of text while len is a byte count; the test only requires at
    // least len characters.
    if (r.data.empty()) {
        job_log(LOG_ERROR, "name = %s,uos.data.length() == 0", name);
        return -1;
    }
    if (r.data.size() < len) {
        job_log(LOG_ERROR, "name = %s,current mode is write,but data length is less than \"byte_len\"\n", name);
        return -1;
    }
    const bool hex = contains(r.data_type, "hex");
    const bool ascii = !hex && contains(r.data_type, "ascii");
    // The number of words comes from the split pieces, not from len. With neither hex nor ascii no
    // pieces are made and nothing is written.
    std::vector<std::string> pieces;
    if (hex) {
        pieces = hex_pieces(without_hex_prefix(r.data));
    } else if (ascii) {
        // key_text_to_words is given a copy of the data and its return value is ignored; only the
        // pieces it fills are used.
        std::string data = r.data;
        (void)key_text_to_words(r.name, data, 0, pieces);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint32_t address = start + uint32_t(4 * i);
        if (!permission_allows(c, r.name, address, r.permission, false)) return -9;
        uint32_t word = 0;
        // Short pieces are merged with the register's current word; a failed read during that
        // merge gives -61.
        if (compose_register_word(c.dev, address, pieces[i], ascii, word) < 1) return -61;
        // Text words are composed with their characters in the high bytes. Swapping puts them in
        // address order, so a short text piece lands in the low bytes and the register's current
        // upper bytes stay.
        if (ascii) word = byte_swapped(word);
        if (c.dev.write_register(address, word) < 1) return -7;
        uint32_t back = 0;
        if (c.dev.read_register(address, back) < 1) return -8;
        log_register_write(c, r.name, address, word, back);
        // A mismatch is logged after the write line and ends the record with -9; no later word is
        // written.
        if (back != word) {
            job_log(LOG_ERROR, "Write Public_key data is different with Read!\n");
            return -9;
        }
        c.dev.busy_wait_ms(kWordWaitMs);
    }
    return 1;
}

// The range check of a record: start + len - 1 must not pass last_valid_addr
// (the 5820 lets a record without one through).
bool range_ok(const EngineContext& c, uint32_t start, uint32_t len, uint32_t last) {
    // The last byte written must not pass last: start 0x100 with len 0x10 ends at 0x10F, so last
    // must be at least 0x10F. The common engine applies this even when last is 0.
    if (c.qn5820 && last == 0) return true;
    return !(last < start + len - 1);
}

// Stage A: one "user_operate" record. 1 to go on, or the engine's code.
int run_user_operate_record(EngineContext& c, const UserOperateRecord& r) {
    // Any status other than exactly "true" skips the record as a success.
    if (r.status != "true") return 1;
    const uint32_t start = hex_value(r.start_addr);
    const uint32_t len = hex_value(r.byte_len);
    const uint32_t last = hex_value(r.last_valid_addr);
    // Only names containing "otp" power on here, and this happens before the range check.
    if (contains(r.name, "otp")) {
        const int on = otp_power_on(c);
        if (on < 1) return on;
    }
    if (!range_ok(c, start, len, last)) {
        job_log(LOG_ERROR, "name = %s,start_addr + byte_len > last_valid_addr\n", r.name.c_str());
        return -1;
    }
    // Mode is matched by substring here, while the 5820 permission pass requires mode to equal
    // "write".
    const bool write = contains(r.mode, "write");
    int result = 1;
    if (contains(r.name, "flash")) {
        FlashRecordStyle style;
        style.qn5820 = c.qn5820;
        // The 5820 tries the sector 0 read up to the device's retry count; the common engine tries
        // it once.
        style.sector0_read_attempts = c.qn5820 ? c.dev.retry_count() : 1;
        result = write ? flash_record_write(c.dev, r, start, len, style) : flash_record_read(c.dev, r, start, len);
        // A skipped flash record returns at once, so the power-off below is not reached.
        if (result == kFlashRecordSkipped) return 1;
    } else {
        result = write ? register_write(c, r, start, len) : register_read(c, r, start, len);
    }
    if (result < 1) return result;
    // Power-off runs for names containing "otp" or "bank", so a "bank" record without "otp" powers
    // off without having powered on here.
    if (contains(r.name, "otp") || contains(r.name, "bank")) {
        const int off = otp_power_off(c);
        if (off < 1) return off;
    }
    return 1;
}

// ---- "security_data" records --------------------------------------------------------

int security_read(EngineContext& c, const SecurityDataRecord& r, uint32_t start, uint32_t len) {
    const bool hex = contains(r.data_type, "hex");
    const bool ascii = !hex && contains(r.data_type, "ascii");
    const uint32_t n = word_count(len);
    std::string text;
    for (uint32_t w = 0; w < n; ++w) {
        const uint32_t address = start + 4 * w;
        if (!permission_allows(c, r.name, address, r.permission, true)) return -9;
        uint32_t value = 0;
        if (c.dev.read_register(address, value) < 1) return -8;
        if (hex) {
            log_hex_read(c, r.name, address, value);
        } else if (ascii) {
            // For ascii, range-b words are joined as byte text and all others as 8-digit hex. The
            // whole text is logged scrambled, on the 5820 as well.
            text += (!c.qn5820 && in_key_range_b(address)) ? int_to_bytes_text(value) : hex8_text(value);
        }
    }
    if (ascii)
        job_log(LOG_INFO, "name = %s,Addr = 0x%.8x,Read = %s", r.name.c_str(), start, scramble_text(text).c_str());
    return 1;
}

int security_write(EngineContext& c, const SecurityDataRecord& r, uint32_t start, uint32_t len) {
    // There is no empty-data check here; len is compared with the text's character count.
    if (r.data.size() < len) {
        job_log(LOG_ERROR, "current mode is write,but data length is less than \"byte_len\"\n");
        return -1;
    }
    const bool hex = contains(r.data_type, "hex");
    const bool ascii = !hex && contains(r.data_type, "ascii");
    // The key kind comes from the record name. ota_key and ota_iv words are converted directly,
    // and aes_key words are composed as hex whatever data_type says.
    const bool ota = contains(r.name, "ota_key") || contains(r.name, "ota_iv");
    const bool aes = contains(r.name, "aes_key");
    std::string shown = r.data;
    std::vector<std::string> pieces;
    if (hex) {
        shown = without_hex_prefix(r.data);
        pieces = hex_pieces(shown);
    } else if (ascii) {
        std::string data = r.data;
        (void)key_text_to_words(r.name, data, 1, pieces);
    }
    // An aes key of eight pieces has each half reversed, so p0..p7 become p3 p2 p1 p0 p7 p6 p5 p4.
    if (pieces.size() == 8 && aes) {
        std::reverse(pieces.begin(), pieces.begin() + 4);
        std::reverse(pieces.begin() + 4, pieces.end());
    }
    std::string read_text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint32_t address = start + uint32_t(4 * i);
        if (!permission_allows(c, r.name, address, r.permission, false)) return -9;
        uint32_t word = 0;
        if (ota) {
            // Ota words bypass compose_register_word, so no register read merges short pieces; the
            // converted value is byte-swapped before it is written.
            word = byte_swapped(hex_value(text_to_hex(pieces[i])));
        } else if (aes) {
            if (compose_register_word(c.dev, address, pieces[i], false, word) < 1) return -60;
        } else if (compose_register_word(c.dev, address, pieces[i], ascii, word) < 1) {
            return -61;
        }
        if (c.dev.write_register(address, word) < 1) return -7;
        uint32_t back = 0;
        if (c.dev.read_register(address, back) < 1) return -8;
        // The read-back text is built before the compare, so a mismatch returns -9 without the
        // summary line.
        read_text += (!c.qn5820 && in_key_range_b(address)) ? int_to_bytes_text(back) : hex_text(back);
        if (back != word) {
            if (c.qn5820)
                job_log(LOG_ERROR, "Write data is different with Read!\n");
            else
                job_log(LOG_ERROR, "StarAddr is %08x,Write data is different with Read!\n", address);
            return -9;
        }
        c.dev.busy_wait_ms(kWordWaitMs);
    }
    // The read column of the summary: the scrambled read text for ota, the written text again for
    // aes, and the plain read text otherwise.
    std::string second = read_text;
    if (ota) second = scramble_text(read_text);
    else if (aes) second = shown;
    job_log(LOG_INFO, "name = %s,addr = 0x%x,write = 0x%s , read = 0x%s", r.name.c_str(), start,
            zero_padded8(shown).c_str(), zero_padded8(second).c_str());
    return 1;
}

// Stage B: one "security_data" record.
int run_security_record(EngineContext& c, const SecurityDataRecord& r) {
    if (r.status != "true") return 1;
    const uint32_t start = hex_value(r.start_addr);
    const uint32_t len = hex_value(r.byte_len);
    const uint32_t last = hex_value(r.last_valid_addr);
    // Every security record powers the OTP on, whatever its name, and the record's final result is
    // the power-off's.
    const int on = otp_power_on(c);
    if (on < 1) return on;
    if (!range_ok(c, start, len, last)) {
        job_log(LOG_ERROR, "name = %s,start_addr + byte_len > last_valid_addr\n", r.name.c_str());
        return -1;
    }
    const int result = contains(r.mode, "write") ? security_write(c, r, start, len) : security_read(c, r, start, len);
    if (result < 1) return result;
    return otp_power_off(c);
}

// The 5820's second walk of a stage's list: the written words take the
// record's permission.
template <class Record>
int permission_pass(EngineContext& c, const std::vector<Record>& records) {
    for (const Record& r : records) {
        // Only enabled records whose mode is exactly "write" and that carry a permission are
        // raised here.
        if (r.status != "true" || r.mode != "write" || r.permission.empty()) continue;
        if (contains(r.name, "otp")) {
            const int on = otp_power_on(c);
            if (on < 1) return on;
        }
        const uint32_t start = hex_value(r.start_addr);
        // Each word of byte_len from the record's start gets its field set. Any failure ends the
        // pass with 0, whatever code set_otp_permission returned.
        const uint32_t n = word_count(hex_value(r.byte_len));
        for (uint32_t w = 0; w < n; ++w) {
            const int set = set_otp_permission(c.dev, r.name, start + 4 * w, r.permission);
            if (set < 1) {
                job_log(LOG_ERROR, "set_otp_permission failed ,error = %d\n", set);
                return 0;
            }
        }
        if (contains(r.name, "otp") || contains(r.name, "bank")) {
            const int off = otp_power_off(c);
            if (off < 1) return off;
        }
    }
    return 1;
}

template <class Record, class Run>
int run_stage(EngineContext& c, const std::vector<Record>& records, Run run_record) {
    // The first record result below 1 ends the stage with that code. Permissions are set only
    // after every record of the stage has run.
    for (const Record& r : records) {
        const int result = run_record(c, r);
        if (result < 1) return result;
    }
    c.dev.busy_wait_ms(kStageWaitMs);
    if (c.qn5820) return permission_pass(c, records);
    return 1;
}

// ---- power sequences ------------------------------------------------------------------

int change_bits(DeviceAccess& dev, uint32_t reg, uint32_t mask, bool set, int read_code, int write_code) {
    // A read-modify-write of one register that returns the caller's error codes; a mask of 0
    // writes the read value back unchanged.
    uint32_t value = 0;
    if (dev.read_register(reg, value) < 1) return read_code;
    value = set ? (value | mask) : (value & ~mask);
    if (dev.write_register(reg, value) < 1) return write_code;
    return 1;
}

// Reads the 5820's OTP status until it is no longer busy: 1, -6 or -7.
int wait_otp_status(EngineContext& c, bool powering_on) {
    // Polls bit 0 up to retry_count times; power-off waits 5 ms between polls, while power-on
    // polls back to back. A retry count of 0 or less returns 1 without reading.
    const int tries = c.dev.retry_count();
    for (int i = 0; i < tries; ++i) {
        uint32_t status = 0;
        if (c.dev.read_register(kOtpStatusReg, status) < 1) return -6;
        if ((status & 1) == 0) return 1;
        // If the status is still busy on the final try, it is logged and -7 returned.
        if (i + 1 == tries) {
            job_log(LOG_INFO, powering_on ? "Power on , Addr = 0x4b1002c4,value = 0x%08x"
                                          : "Power off , Addr = 0x4b1002c4,value = 0x%08x",
                    status);
            return -7;
        }
        if (!powering_on) c.dev.busy_wait_ms(5);
    }
    return 1;
}

int power_on_5820(EngineContext& c) {
    const EfuseParams& p = c.params;
    // The order is: set the enable bits, wait 50 ms, clear aux bit 3, wait until the status is not
    // busy, then allow 100 ms before the first access.
    int r = change_bits(c.dev, p.efuse_ctrl_reg, p.enable_mask(), true, -2, -3);
    if (r < 1) return r;
    c.dev.busy_wait_ms(50);
    r = change_bits(c.dev, p.aux_ctrl_reg, kAux5820Bit, false, -4, -5);
    if (r < 1) return r;
    r = wait_otp_status(c, true);
    if (r < 1) return r;
    c.dev.busy_wait_ms(100);
    return 1;
}

int power_off_5820(EngineContext& c) {
    const EfuseParams& p = c.params;
    // The reverse of power-on: clear the enable bits, wait until not busy, write 0 to
    // kOtpClearReg, wait 10 ms, and set aux bit 3 again.
    int r = change_bits(c.dev, p.efuse_ctrl_reg, p.enable_mask(), false, -26, -27);
    if (r < 1) return r;
    r = wait_otp_status(c, false);
    if (r < 1) return r;
    if (c.dev.write_register(kOtpClearReg, 0) < 1) return -5;
    c.dev.busy_wait_ms(10);
    return change_bits(c.dev, p.aux_ctrl_reg, kAux5820Bit, true, -4, -5);
}

int run_engine(DeviceAccess& dev, const SecurityConfig& config, bool qn5820, OtpPower power) {
    // The whole document is checked before any device access, so a bad record fails with nothing
    // written.
    const int checked = check_device_document(config, qn5820 ? UserOperateEngine::Qn5820 : UserOperateEngine::Common);
    if (checked < 1) return checked;
    EngineContext c{dev, config, read_efuse_params(config), qn5820, power};
    // The stages run in this fixed order, each only when its enable text equals "true".
    if (config.user_operate_enable == "true") {
        const int r = run_stage(c, config.user_operate, run_user_operate_record);
        if (r < 1) return r;
    }
    if (config.security_data_enable == "true") {
        const int r = run_stage(c, config.security_data, run_security_record);
        if (r < 1) return r;
    }
    EfuseRun run;
    // One zero-filled buffer of efuse_size bytes is shared by the eFuse and security-control
    // stages, and it reaches the latter even when the eFuse stage is off.
    run.buffer.assign(c.params.efuse_size, 0);
    if (config.efuse_enable == "true") {
        const int r = efuse_stage(c, run);
        if (r < 1) return r;
    }
    if (config.security_ctrl_enable == "true") {
        const int r = security_ctrl_stage(c, run);
        if (r < 1) return r;
    }
    return 1;
}

}  // namespace

// ---- shared with the other stages -----------------------------------------------------

EfuseParams read_efuse_params(const SecurityConfig& s) {
    EfuseParams p;
    // given is false only when all five texts are empty.
    p.given = !(s.efuse_size.empty() && s.enable_bit.empty() && s.efuse_ctrl_reg.empty() &&
                s.efuse_power_reg.empty() && s.aux_ctrl_reg.empty());
    p.efuse_size = hex_value(s.efuse_size);
    p.enable_bit = hex_value(s.enable_bit);
    p.efuse_ctrl_reg = hex_value(s.efuse_ctrl_reg);
    p.efuse_power_reg = hex_value(s.efuse_power_reg);
    p.aux_ctrl_reg = hex_value(s.aux_ctrl_reg);
    return p;
}

int otp_power_on(EngineContext& c) {
    if (c.qn5820) return power_on_5820(c);
    const EfuseParams& p = c.params;
    // The enable mask is set only when enable_bit_used says so; otherwise the register is
    // rewritten unchanged and the 50 ms wait still follows.
    const int r = change_bits(c.dev, p.efuse_ctrl_reg, c.enable_bit_used() ? p.enable_mask() : 0, true, -2, -3);
    if (r < 1) return r;
    c.dev.busy_wait_ms(50);
    // With EnableBitAux, bit 0 of the auxiliary register is also set and 100 ms allowed before
    // access.
    if (c.power == OtpPower::EnableBitAux) {
        const int aux = change_bits(c.dev, p.aux_ctrl_reg, 1, true, -4, -5);
        if (aux < 1) return aux;
        c.dev.busy_wait_ms(100);
    }
    return 1;
}

int otp_power_off(EngineContext& c) {
    if (c.qn5820) return power_off_5820(c);
    const EfuseParams& p = c.params;
    const int r = change_bits(c.dev, p.efuse_ctrl_reg, c.enable_bit_used() ? p.enable_mask() : 0, false, -26, -27);
    if (r < 1) return r;
    // Aux bit 0 is cleared last, with its own codes -28 and -29.
    if (c.power == OtpPower::EnableBitAux) return change_bits(c.dev, p.aux_ctrl_reg, 1, false, -28, -29);
    return 1;
}

std::string zero_padded8(const std::string& text) {
    // Pads on the left to eight characters, so "abc" gives "00000abc"; longer text is returned as
    // it is.
    return text.size() >= 8 ? text : std::string(8 - text.size(), '0') + text;
}

// ---- public ---------------------------------------------------------------------------

bool in_key_range_a(uint32_t a) { return a >= 0x4B0057E0 && a <= 0x4B0057FC; }

bool in_key_range_b(uint32_t a) {
    // Two spans, 0x4B004810 to 0x4B00482C and 0x4B004838 to 0x4B004844; the words at 0x4B004830
    // and 0x4B004834 lie outside both.
    return (a >= 0x4B004810 && a <= 0x4B00482C) || (a >= 0x4B004838 && a <= 0x4B004844);
}

int compose_register_word(DeviceAccess& dev, uint32_t address, const std::string& piece, bool as_text,
                          uint32_t& word) {
    if (!as_text) {
        const uint32_t v = hex_value(piece);
        // k is the digit count modulo 8, so 8 digits give a whole word. "AB" on a current
        // 0x11223344 gives 0x112233AB, and 6 digits keep only the current top byte.
        const size_t k = piece.size() & 7;
        if (k == 0) {
            word = v;
            return 1;
        }
        uint32_t current = 0;
        // The register is read for every length that is not a multiple of 8, including odd
        // lengths, whose parsed value is then written without merging.
        if (dev.read_register(address, current) < 1) return -1;
        switch (k) {
            case 2: word = (current & 0xFFFFFF00u) | (v & 0xFF); break;
            case 4: word = (current & 0xFFFF0000u) | (v & 0xFFFF); break;
            case 6: word = (current & 0xFF000000u) | v; break;
            default: word = v; break;
        }
        return 1;
    }
    const uint32_t v = hex_value(text_to_hex(piece));
    // Text pieces use their length modulo 4, so four characters give a whole word.
    const size_t k = piece.size() & 3;
    if (k == 0) {
        word = v;
        return 1;
    }
    uint32_t c = 0;
    if (dev.read_register(address, c) < 1) return -1;
    // c1, c2 and c3 are the current upper three bytes in reverse order, so register_write's byte
    // swap puts them back. With current 0x44332211 and one character v, the word is 0xvv223344,
    // which the swap turns into 0x443322vv.
    const uint32_t c1 = (c >> 8) & 0xFF, c2 = (c >> 16) & 0xFF, c3 = c >> 24;
    switch (k) {
        case 1: word = ((v & 0xFF) << 24) | (c1 << 16) | (c2 << 8) | c3; break;
        case 2: word = ((v & 0xFFFF) << 16) | (c2 << 8) | c3; break;
        // With three characters, v moves up one byte and only c3 is kept.
        default: word = (v << 8) | c3; break;
    }
    return 1;
}

int user_operate(DeviceAccess& dev, const SecurityConfig& config, OtpPower power) {
    return run_engine(dev, config, false, power);
}

int user_operate_qn5820(DeviceAccess& dev, const SecurityConfig& config) {
    // The 5820 always passes KeepControl; its power-on and power-off run their own sequence
    // regardless of the power style.
    return run_engine(dev, config, true, OtpPower::KeepControl);
}

int run_user_operate(DeviceAccess& dev, const SecurityConfig& config, const UserOperateRules& rules) {
    // Any engine other than Qn5820 runs the common engine with the rules' power style.
    if (rules.engine == UserOperateEngine::Qn5820) return user_operate_qn5820(dev, config);
    return user_operate(dev, config, rules.power);
}
