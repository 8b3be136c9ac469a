// The OTP block behind the chip's registers: two areas of one-time words
// with their permission registers, the key area, the 5820's OTP status
// register and the 5870's layout and public-key registers.
//
// One-time words: a write ORs the value in (bits are set, never cleared) and
// takes only while the chip model's power conditions hold (chip_models.h)
// and the word's 4-bit permission field is 0. Fields: 0 read/write, 3 read
// only, 15 no access (the word reads 0); a field is only ever raised. Words,
// keys and permission fields are non-volatile: a reset keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "chip_models.h"
#include "sim_config.h"

namespace sim {

inline constexpr uint32_t kOtpAreaA = 0x4B100400, kOtpAreaAEnd = 0x4B1007FC;  // one field per word
inline constexpr uint32_t kOtpAreaB = 0x4B010000, kOtpAreaBEnd = 0x4B010BFC;  // one field per 128 bytes
inline constexpr uint32_t kOtpPermissionA = 0x4B100080, kOtpPermissionAEnd = 0x4B1000FC;
inline constexpr uint32_t kOtpPermissionB = 0x4B100010, kOtpPermissionBEnd = 0x4B100018;
inline constexpr uint32_t kOtpKeyArea = 0x4B004800, kOtpKeyAreaEnd = 0x4B0057FC;
inline constexpr uint32_t kOtpStatus = 0x4B1002C4;
inline constexpr uint32_t kLayoutReg = 0x00802740;
inline constexpr uint32_t kDeviceIdReg = 0x00800004;
inline constexpr uint32_t kKeyEnableReg = 0x00802010;
inline constexpr uint32_t kPublicKey = 0x00D02000, kPublicKeyEnd = 0x00D0203C;
inline constexpr uint32_t kLayoutUnrestricted = 0x1E00;

inline constexpr uint32_t kPermissionReadWrite = 0, kPermissionReadOnly = 3, kPermissionNoAccess = 15;

struct PermissionField {
    uint32_t reg;
    unsigned nibble;
};
// The permission register and field of an OTP word; false outside the two areas.
bool otp_permission_field(uint32_t address, PermissionField& out);

// Whether the model's OTP block (with its status, layout and key registers) owns the address.
bool otp_block_owns(const ChipModel& model, uint32_t address);

class OtpRegisters {
public:
    enum class Kind { None, Word, Key, Permission, Status, Layout, DeviceId, PublicKey };
    // What a word address is in the model's OTP block.
    static Kind kind_of(const ChipModel& model, uint32_t address);

    // `peek`: another register as the chip reads it, without side effects.
    using Peek = std::function<uint32_t(uint32_t)>;
    OtpRegisters(const ChipModel& model, const SimConfig& config, Peek peek);

    // The volatile parts after a reset: status busy count, key access bit.
    void power_on();
    // True when the address belongs to this block; `value` is what the chip reads.
    bool read(uint32_t address, uint32_t& value);
    // True when the address belongs to this block; `note` says what the write did.
    bool write(uint32_t address, uint32_t value, std::string& note);
    // Called after every register write: a change of the OTP power starts the status busy reads.
    void after_write();
    bool powered() const;
    bool owns(uint32_t address) const { return otp_block_owns(*m_model, address); }

    // Non-volatile cells (words, keys, permission registers, public key) by word address.
    std::map<uint32_t, uint32_t>& cells() { return m_cells; }
    uint64_t change_count() const { return m_changes; }

    // "0xADDRESS 0xVALUE" lines, and back.
    std::string save_text() const;
    static bool parse_text(const std::string& text, std::map<uint32_t, uint32_t>& out, std::string& error);

private:
    uint32_t cell(uint32_t address) const;
    uint32_t field_of(uint32_t address) const;
    bool key_access() const;
    void burn(uint32_t address, uint32_t value, const char* what, std::string& note);

    const ChipModel* m_model;
    const SimConfig* m_config;
    Peek m_peek;
    std::map<uint32_t, uint32_t> m_cells;
    bool m_was_powered = false;
    int m_busy_left = 0;
    bool m_layout_bit31 = false;
    uint64_t m_changes = 0;
};

}  // namespace sim
