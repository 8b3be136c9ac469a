// The 4-bit access fields that guard the chip's OTP words (5820): where a
// word's field lives, checking it before an access and raising it after a
// write.
#pragma once

#include <cstdint>
#include <string>

class DeviceAccess;

struct PermissionField {
    uint32_t reg;    // the permission register
    uint32_t shift;  // the field's lowest bit
};

// False for an address no permission field guards.
bool find_permission_field(uint32_t address, PermissionField& field);

// The field value a permission text asks for: "wr" 0 (read and write), "ro"
// 3 (read only), "na" 15 (no access), by its first two characters. False for
// any other text.
bool permission_value(const std::string& permission, uint32_t& value);

// True when the word at address may be read (for_read) or written with the
// record's permission; false after its message.
[[nodiscard]] bool check_otp_permission(DeviceAccess& dev, const std::string& name, uint32_t address,
                                        const std::string& permission, bool for_read);

// Sets the word's field to the permission: 1; -3 address without a field; 0
// unknown permission text, unreadable register or a field already set; -10
// write failed; -11 read-back failed; -12 the register did not take it.
[[nodiscard]] int set_otp_permission(DeviceAccess& dev, const std::string& name, uint32_t address,
                                     const std::string& permission);
