// The engines' check of the whole document before their first device access.
//
// Every record the engine would run is checked in the engine's order for
// what the engine itself would refuse (with the same message and code), and
// for what it would otherwise do wrongly or only find later: data that does
// not hold what its length needs, digits that are not hexadecimal, eFuse
// bytes the chip does not have, and stages the chip lacks parameters for.
// Without this a bad record would stop the run only after the records before
// it had burnt their OTP words and eFuse bytes for good.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "devicedata/device_data_text.h"
#include "devicedata/efuse_access.h"
#include "devicedata/engine_context.h"
#include "devicedata/flash_user_data.h"
#include "devicedata/otp_permission.h"
#include "devicedata/user_operate.h"
#include "support/log.h"
#include "support/util.h"

namespace {

// A plain substring test that is case-sensitive: "OTP" does not contain "otp".
bool contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// The count of 4-byte words, rounded up and at least 1: len 5 gives 2, and len 0 gives 1.
uint32_t word_count(uint32_t len) { return std::max<uint32_t>(1, len / 4 + (len % 4 ? 1 : 0)); }

// Holds the document, whether the 5820 rules apply, and the eFuse parameters read once. Its
// methods only read these and log, and they never reach the device. They return 1 to pass, or the
// code below 1 that the engine would return.
struct Checker {
    const SecurityConfig& config;
    bool qn5820;
    EfuseParams params;

    // A refusal of this check: the record named by its list, position
    // (from 1) and name.
    int refuse(const char* list, size_t position, const std::string& name, const char* why) const {
        // The position counts from 1 in the list named, and every refusal returns -1.
        job_log(LOG_ERROR, "%s record %zu (name = %s): %s\n", list, position, name.c_str(), why);
        return -1;
    }

    bool range_ok(uint32_t start, uint32_t len, uint32_t last) const {
        // On the 5820, a last_valid_addr of 0 (the loader's default) sets no limit.
        if (qn5820 && last == 0) return true;
        // For example, start 0x100 with len 0x10 passes with last 0x10F and is refused with 0x10E.
        return !(last < start + len - 1);
    }

    // The 5820 checks the permission field of every word it touches; an
    // address without a field or an unknown permission text is known now.
    int permission_words(const std::string& name, const std::string& permission, uint32_t start,
                         size_t words) const {
        // Other engines check no permission fields, so nothing can fail here.
        if (!qn5820) return 1;
        for (size_t i = 0; i < words; ++i) {
            // The words lie 4 bytes apart from start, so the word count sets how far the check
            // reaches.
            const uint32_t address = start + uint32_t(4 * i);
            PermissionField field{};
            uint32_t value = 0;
            if (!find_permission_field(address, field)) {
                job_log(LOG_ERROR, "name : %s,Invalid address  : 0x%08x\n", name.c_str(), address);
            } else if (!permission_value(permission, value)) {
                job_log(LOG_ERROR, "name : %s,Invalid mode:%s ,address : 0x%08x\n", name.c_str(), permission.c_str(),
                        address);
            } else {
                continue;
            }
            // Both failures end with the same closing line and -9, as the engine's permission
            // check does.
            job_log(LOG_ERROR, "name : %s,check_otp_permission fail!\n", name.c_str());
            return -9;
        }
        return 1;
    }

    // The 5820's permission pass over a stage's list.
    template <class Record>
    int permission_pass(const std::vector<Record>& records) const {
        if (!qn5820) return 1;
        for (const Record& r : records) {
            // Only enabled writes with a permission text are checked. The first bad word makes the
            // whole pass return 0, after logging -3 for an unknown address or 0 for an unknown
            // permission text.
            if (r.status != "true" || r.mode != "write" || r.permission.empty()) continue;
            const uint32_t start = hex_value(r.start_addr);
            // For example, a byte_len of "6" gives 2 words, at start and at start + 4.
            const uint32_t n = word_count(hex_value(r.byte_len));
            for (uint32_t w = 0; w < n; ++w) {
                const uint32_t address = start + 4 * w;
                PermissionField field{};
                uint32_t value = 0;
                int code = 1;
                if (!find_permission_field(address, field)) {
                    job_log(LOG_ERROR, "Invalid address  : 0x%08x\n", address);
                    code = -3;
                } else if (!permission_value(r.permission, value)) {
                    job_log(LOG_ERROR, "Invalid mode:%s ,address : 0x%08x\n", r.permission.c_str(), address);
                    code = 0;
                } else {
                    continue;
                }
                job_log(LOG_ERROR, "set_otp_permission failed ,error = %d\n", code);
                return 0;
            }
        }
        return 1;
    }

    // Hex data of a register or key record: what is left after the "0x"
    // must be digits.
    static bool hex_data_ok(const std::string& data) {
        // Data without "0x" is checked whole. Data of "0x" alone leaves no digits and passes.
        const std::string digits = without_hex_prefix(data);
        return digits.empty() || is_hex_digits(digits);
    }

    int flash_record(const UserOperateRecord& r, size_t pos, uint32_t len, bool write) const {
        // Names holding "flash_otp" get the flash OTP rules on top of the flash length limit.
        const bool otp = contains(r.name, "flash_otp");
        if (!write) {
            // Reads need only a length inside the bounds, and their data is never looked at.
            if (len == 0) return refuse("user_operate", pos, r.name, "byte_len 0 reads nothing");
            if (otp && len > kFlashOtpImage)
                return refuse("user_operate", pos, r.name, "flash OTP records hold at most 256 bytes (byte_len 100)");
            if (!otp && len > kFlashRecordMax) {
                job_log(LOG_ERROR, "name = %s,max length is 4K\n", r.name.c_str());
                return -1;
            }
            return 1;
        }
        // Writes are checked in the engine's order, so the first fault gets the message the engine
        // would log.
        if (r.data.empty()) {
            job_log(LOG_ERROR, "name = %s,uos.data.length() == 0", r.name.c_str());
            return -1;
        }
        if (len > kFlashRecordMax) {
            job_log(LOG_ERROR, "name = %s,max length is 4K\n", r.name.c_str());
            return -1;
        }
        if (len == 0) return refuse("user_operate", pos, r.name, "byte_len 0 writes nothing");
        // Only the first 2 x len characters must be hexadecimal pairs; anything after them is not
        // looked at.
        if (!has_hex_pairs(r.data, len))
            return refuse("user_operate", pos, r.name,
                          "data must give byte_len bytes as pairs of hexadecimal digits");
        if (!otp) return 1;
        // A flash OTP write is limited both by its length and by how many digits its data holds.
        if (len > kFlashOtpImage || r.data.size() > 2 * kFlashOtpImage)
            return refuse("user_operate", pos, r.name, "flash OTP records hold at most 256 bytes (byte_len 100)");
        if (len < kFlashOtpCheckedBytes)
            return refuse("user_operate", pos, r.name,
                          "flash OTP records need at least the 127 header bytes (byte_len 7f)");
        const std::vector<uint8_t> bytes = hex_pairs_to_bytes(r.data, len);
        // Data that is not flash OTP data is skipped by the run, not refused.
        if (bytes[0] != kFlashOtpMagic) return 1;
        bool all_zero = true;
        // Bytes 3 up to the last checked header byte must not all be 0, and byte 3 must then hold
        // its fixed value.
        for (uint32_t i = 3; i < kFlashOtpCheckedBytes; ++i) all_zero = all_zero && bytes[i] == 0;
        if (all_zero) {
            job_log(LOG_ERROR, "name = %s,All values between byte3 and byte127 are empty", r.name.c_str());
            return -1;
        }
        if (bytes[3] != kFlashOtpByte3) {
            job_log(LOG_ERROR, "name = %s,uos.data byte[3] != 124", r.name.c_str());
            return -1;
        }
        return 1;
    }

    int register_record(const UserOperateRecord& r, size_t pos, uint32_t start, uint32_t len, bool write) const {
        // "hex" wins over "ascii". With neither, the word count stays 0 and the permission check
        // covers no word.
        const bool hex = contains(r.data_type, "hex");
        const bool ascii = !hex && contains(r.data_type, "ascii");
        // Reads check the permission of every word that byte_len covers.
        if (!write) return permission_words(r.name, r.permission, start, word_count(len));
        if (r.data.empty()) {
            job_log(LOG_ERROR, "name = %s,uos.data.length() == 0", r.name.c_str());
            return -1;
        }
        // This compares data characters with byte_len, not the bytes the digits stand for.
        if (r.data.size() < len) {
            job_log(LOG_ERROR, "name = %s,current mode is write,but data length is less than \"byte_len\"\n",
                    r.name.c_str());
            return -1;
        }
        size_t words = 0;
        if (hex) {
            if (!hex_data_ok(r.data))
                return refuse("user_operate", pos, r.name, "hex data holds characters that are not hexadecimal digits");
            // The words written are the 8-digit pieces: "0x123456789" gives 2.
            words = hex_pieces(without_hex_prefix(r.data)).size();
        } else if (ascii) {
            // The key text is turned into words on a copy so the record stays unchanged. Only the
            // number of pieces is used, not the call's result.
            std::string data = r.data;
            std::vector<std::string> pieces;
            (void)key_text_to_words(r.name, data, 0, pieces);
            words = pieces.size();
        }
        return permission_words(r.name, r.permission, start, words);
    }

    int user_operate_record(const UserOperateRecord& r, size_t pos) const {
        // Records that are not enabled pass without any check.
        if (r.status != "true") return 1;
        const uint32_t start = hex_value(r.start_addr);
        const uint32_t len = hex_value(r.byte_len);
        const uint32_t last = hex_value(r.last_valid_addr);
        // Names holding "otp" need eFuse parameters, and this is checked before every other rule.
        if (contains(r.name, "otp") && !params.given)
            return refuse("user_operate", pos, r.name,
                          "this chip has no eFuse parameters, so the OTP power sequence cannot run");
        if (!range_ok(start, len, last)) {
            job_log(LOG_ERROR, "name = %s,start_addr + byte_len > last_valid_addr\n", r.name.c_str());
            return -1;
        }
        // The sum is taken in 64 bits: start 0xFFFFFFF0 with len 0x20 gives 0x100000010 and is
        // refused.
        if (uint64_t(start) + len > 0x100000000ull)
            return refuse("user_operate", pos, r.name, "start_addr + byte_len runs past the 32-bit address space");
        const bool write = contains(r.mode, "write");
        // The word "flash" in the name chooses the path, so "flash_otp" records take the flash
        // rules.
        const int result = contains(r.name, "flash") ? flash_record(r, pos, len, write)
                                                     : register_record(r, pos, start, len, write);
        if (result < 1) return result;
        // Names holding "bank" need the parameters too, but this is checked only after the
        // record's own checks pass.
        if (contains(r.name, "bank") && !params.given)
            return refuse("user_operate", pos, r.name,
                          "this chip has no eFuse parameters, so the OTP power sequence cannot run");
        return 1;
    }

    int security_record(const SecurityDataRecord& r, size_t pos) const {
        if (r.status != "true") return 1;
        const uint32_t start = hex_value(r.start_addr);
        const uint32_t len = hex_value(r.byte_len);
        const uint32_t last = hex_value(r.last_valid_addr);
        // Every enabled security record needs the eFuse parameters, whatever its name.
        if (!params.given)
            return refuse("security_data", pos, r.name,
                          "this chip has no eFuse parameters, so the OTP power sequence cannot run");
        if (!range_ok(start, len, last)) {
            job_log(LOG_ERROR, "name = %s,start_addr + byte_len > last_valid_addr\n", r.name.c_str());
            return -1;
        }
        if (uint64_t(start) + len > 0x100000000ull)
            return refuse("security_data", pos, r.name, "start_addr + byte_len runs past the 32-bit address space");
        // Reads check the permission of every word that byte_len covers.
        if (!contains(r.mode, "write")) return permission_words(r.name, r.permission, start, word_count(len));
        if (r.data.size() < len) {
            job_log(LOG_ERROR, "current mode is write,but data length is less than \"byte_len\"\n");
            return -1;
        }
        const bool hex = contains(r.data_type, "hex");
        const bool ascii = !hex && contains(r.data_type, "ascii");
        const bool ota = contains(r.name, "ota_key") || contains(r.name, "ota_iv");
        const bool aes = contains(r.name, "aes_key");
        size_t words = 0;
        if (hex) {
            // OTA keys and IVs in hex are refused before their digits are looked at.
            if (ota)
                return refuse("security_data", pos, r.name,
                              "OTA keys and IVs are written from \"ascii\" data, not \"hex\"");
            if (!hex_data_ok(r.data))
                return refuse("security_data", pos, r.name,
                              "hex data holds characters that are not hexadecimal digits");
            words = hex_pieces(without_hex_prefix(r.data)).size();
        } else if (ascii) {
            // Other names with "ascii" data are refused, because only these three kinds have a
            // known decoding.
            if (!ota && !aes)
                return refuse("security_data", pos, r.name,
                              "\"ascii\" key data is only known for ota_key, ota_iv and aes_key records");
            std::string data = r.data;
            std::vector<std::string> pieces;
            (void)key_text_to_words(r.name, data, 1, pieces);
            // Unscrambling drops every pair that decodes to 0, so a key text
            // can come out shorter than it went in: a key that lost a
            // character must not be burnt.
            size_t plain = 0;
            // The characters are added up over all pieces. AES keys need two hex digits per byte,
            // the others one character per byte: an AES byte_len of 0x10 needs 32.
            for (const std::string& p : pieces) plain += p.size();
            if (plain < (aes ? 2ull * len : uint64_t(len))) {
                char why[160];
                std::snprintf(why, sizeof why, "the key text unscrambles to %zu characters, byte_len %x needs %llu",
                              plain, len, (unsigned long long)(aes ? 2ull * len : uint64_t(len)));
                return refuse("security_data", pos, r.name, why);
            }
            if (aes) {
                // Each AES piece must come out as nothing but hexadecimal digits.
                for (const std::string& p : pieces)
                    if (!is_hex_digits(p))
                        return refuse("security_data", pos, r.name,
                                      "the AES key text does not unscramble to hexadecimal digits");
            }
            words = pieces.size();
        }
        return permission_words(r.name, r.permission, start, words);
    }

    int efuse_stage() const {
        // The stage needs the parameters even when none of its records is enabled.
        if (!params.given) {
            job_log(LOG_ERROR, "efuse: this chip has no eFuse parameters, so the eFuse stage cannot run\n");
            return -1;
        }
        for (size_t i = 0; i < config.efuse.size(); ++i) {
            const EfuseRecord& r = config.efuse[i];
            if (r.status != "true") continue;
            const size_t pos = i + 1;
            const uint32_t length = hex_value(r.length);
            const std::string data = without_hex_prefix(r.data);
            // Only the low byte of byte_addr counts: "0x105" gives 5.
            const uint32_t first = hex_value(r.byte_addr) % 256;
            const uint32_t last = hex_value(r.last_valid_addr);
            // For example, first 5 with length 4 needs last to be at least 8.
            if (last < first + length - 1) {
                job_log(LOG_ERROR, "byte_addr + efuse_byte_size > last_valid_addr!\n");
                return -1;
            }
            char text[160];
            // For example, first 0x3e with length 4 on a chip of 64 bytes covers 0x3e to 0x41 and
            // is refused.
            if (uint64_t(first) + length > params.efuse_size) {
                std::snprintf(text, sizeof text, "eFuse bytes 0x%x to 0x%llx are beyond the chip's %u bytes", first,
                              (unsigned long long)(uint64_t(first) + length - 1), params.efuse_size);
                job_log(LOG_ERROR, "efuse record %zu (byte_addr = %s): %s\n", pos, r.byte_addr.c_str(), text);
                return -1;
            }
            // Only writes need data, checked after any "0x" is removed. Reads pass with any data.
            if (r.mode == "write" && !has_hex_pairs(data, length)) {
                job_log(LOG_ERROR,
                        "efuse record %zu (byte_addr = %s): data must give length bytes as pairs of hexadecimal "
                        "digits\n",
                        pos, r.byte_addr.c_str());
                return -1;
            }
        }
        return 1;
    }

    int security_ctrl_stage() const {
        if (!params.given) {
            job_log(LOG_ERROR,
                    "security_ctrl: this chip has no eFuse parameters, so the security-control stage cannot run\n");
            return -1;
        }
        size_t pos = 0;
        // The map is ordered by name, so positions count in name order, not in the order the
        // document gives.
        for (const auto& [name, value] : config.security_ctrl) {
            ++pos;
            SecurityCtrlEntry entry;
            const char* why = nullptr;
            if (!parse_security_ctrl(value, entry)) {
                why = "the value needs three parts: byte address (decimal), bit (hexadecimal), switch";
            } else if (entry.set) {
                const bool decimal =
                    !entry.address_text.empty() &&
                    entry.address_text.find_first_not_of("0123456789") == std::string::npos;
                if (!decimal) why = "the byte address is not a decimal number";
                else if (!is_hex_digits(without_hex_prefix(entry.bit_text)) || hex_value(entry.bit_text) > 7)
                    why = "the bit number must be 0 to 7";
                else if (entry.address_text.size() > 9 || std::stoul(entry.address_text) >= params.efuse_size)
                    why = "the byte address is beyond the chip's eFuse";
            }
            if (why) {
                job_log(LOG_ERROR, "security_ctrl entry %zu (%s = %s): %s\n", pos, name.c_str(), value.c_str(), why);
                return -1;
            }
        }
        return 1;
    }
};

}  // namespace

// Runs the enabled stages in the engine's order: the user_operate records and their permission
// pass, then the security_data records and their permission pass, then efuse, then security_ctrl.
// It returns the first result below 1, or 1 when every stage passes or none is enabled.
int check_device_document(const SecurityConfig& config, UserOperateEngine engine) {
    // The eFuse parameters are read from the document once and shared by every stage.
    const Checker check{config, engine == UserOperateEngine::Qn5820, read_efuse_params(config)};
    if (config.user_operate_enable == "true") {
        for (size_t i = 0; i < config.user_operate.size(); ++i) {
            const int r = check.user_operate_record(config.user_operate[i], i + 1);
            if (r < 1) return r;
        }
        const int r = check.permission_pass(config.user_operate);
        if (r < 1) return r;
    }
    if (config.security_data_enable == "true") {
        for (size_t i = 0; i < config.security_data.size(); ++i) {
            const int r = check.security_record(config.security_data[i], i + 1);
            if (r < 1) return r;
        }
        const int r = check.permission_pass(config.security_data);
        if (r < 1) return r;
    }
    if (config.efuse_enable == "true") {
        const int r = check.efuse_stage();
        if (r < 1) return r;
    }
    if (config.security_ctrl_enable == "true") {
        const int r = check.security_ctrl_stage();
        if (r < 1) return r;
    }
    return 1;
}
