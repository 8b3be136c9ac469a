/*
 * Maps an OTP word address to the 4-bit permission field that guards it, then reads that field
 * through DeviceAccess to allow or refuse a read or write, or raises it after a write.
 * find_permission_field turns the address into a register and bit position, and permission_value
 * turns the record's text into a field value. check_otp_permission and set_otp_permission both
 * start from those two results and then read the register. Setting the field is a
 * read-modify-write of one nibble, confirmed by reading the register back.
 */
#include "devicedata/otp_permission.h"

#include "devicedata/device_access.h"
#include "support/log.h"

namespace {

// One field per OTP word of the first range, one per 128-byte block of the
// others; eight fields per register.
struct PermissionRange {
    // Inclusive bounds of the range; an address takes the first range that contains it.
    uint32_t first;
    uint32_t last;
    uint32_t reg;        // the register of the range (first range: of its first 32 bytes)
    uint32_t unit_shift; // address bits below the field index
    bool per_word;       // registers follow each other every 32 bytes of the range
};

// The first range spans 0x400 bytes at 4 bytes per field and 8 fields per register, so it uses 32
// registers, 0x4B100080 to 0x4B1000FC. Each other range is 0x400 bytes in 128-byte units, so a
// single register covers it.
constexpr PermissionRange kRanges[] = {
    {0x4B100400, 0x4B1007FC, 0x4B100080, 2, true},
    {0x4B010000, 0x4B0103FF, 0x4B100010, 7, false},
    {0x4B010400, 0x4B0107FF, 0x4B100014, 7, false},
    {0x4B010800, 0x4B010BFC, 0x4B100018, 7, false},
};

}  // namespace

bool find_permission_field(uint32_t address, PermissionField& field) {
    for (const PermissionRange& r : kRanges) {
        if (address < r.first || address > r.last) continue;
        // Example in the first range: 0x4B100424 is 0x24 past the start, and 0x24 >> 5 = 1, so the
        // register is 0x4B100084; (0x424 >> 2) & 7 = 1 gives shift 4.
        field.reg = r.per_word ? r.reg + 4 * ((address - r.first) >> 5) : r.reg;
        // In a 128-byte range, 0x4B010280 gives (0x280 >> 7) & 7 = 5, so its field is bits 20 to
        // 23 of 0x4B100010.
        field.shift = 4 * ((address >> r.unit_shift) & 7);
        return true;
    }
    return false;
}

bool permission_value(const std::string& permission, uint32_t& value) {
    // A text shorter than two characters gives a shorter head, so it falls through to false.
    const std::string head = permission.substr(0, 2);
    if (head == "wr") value = 0;
    else if (head == "ro") value = 3;
    else if (head == "na") value = 15;
    else return false;
    return true;
}

bool check_otp_permission(DeviceAccess& dev, const std::string& name, uint32_t address,
                          const std::string& permission, bool for_read) {
    PermissionField field{};
    if (!find_permission_field(address, field)) {
        job_log(LOG_ERROR, "name : %s,Invalid address  : 0x%08x\n", name.c_str(), address);
        return false;
    }
    uint32_t wanted = 0;
    if (!permission_value(permission, wanted)) {
        job_log(LOG_ERROR, "name : %s,Invalid mode:%s ,address : 0x%08x\n", name.c_str(), permission.c_str(),
                address);
        return false;
    }
    uint32_t reg = 0;
    // A failed register read returns false with no message of its own.
    if (dev.read_register(field.reg, reg) < 1) return false;
    const uint32_t current = (reg >> field.shift) & 0xF;
    if (for_read) {
        // A read passes when the asked value is at least the current one and the field is not 15.
        // Current 3 passes with "ro" (3) or "na" (15) but not with "wr" (0).
        if (wanted >= current && current != 15) return true;
        job_log(LOG_ERROR,
                "name = %s, permission_reg_address is 0x%08x,u32Permission is : 0x%08x,but u32CurrPermission is : "
                "0x%08x\n",
                name.c_str(), field.reg, wanted, current);
        return false;
    }
    // A write passes only while the field is still 0, whatever permission the record asks for.
    if (current == 0) return true;
    job_log(LOG_ERROR,
            "name = %s, addr = 0x%08x,mode = write,permission_reg_address = 0x%08x,u32Permission = 0x%08x,but "
            "u32CurrPermission = 0x%08x\n",
            name.c_str(), address, field.reg, wanted, current);
    return false;
}

int set_otp_permission(DeviceAccess& dev, const std::string& name, uint32_t address, const std::string& permission) {
    PermissionField field{};
    if (!find_permission_field(address, field)) {
        job_log(LOG_ERROR, "Invalid address  : 0x%08x\n", address);
        return -3;
    }
    uint32_t wanted = 0;
    if (!permission_value(permission, wanted)) {
        job_log(LOG_ERROR, "Invalid mode:%s ,address : 0x%08x\n", permission.c_str(), address);
        return 0;
    }
    uint32_t reg = 0;
    if (dev.read_register(field.reg, reg) < 1) return 0;
    const uint32_t current = (reg >> field.shift) & 0xF;
    // A field that is already nonzero is never changed here, even to the same value.
    if (current != 0) {
        job_log(LOG_ERROR,
                "name = %s, addr = 0x%08x,mode = write,permission_reg_address = 0x%08x,u32Permission = 0x%08x,but "
                "u32CurrPermission = 0x%08x\n",
                name.c_str(), address, field.reg, wanted, current);
        return 0;
    }
    // Only the four bits at the shift are replaced. With shift 4 and "ro", bits 4 to 7 become 3
    // and every other field of the register is kept.
    const uint32_t value = (reg & ~(0xFu << field.shift)) | (wanted << field.shift);
    if (dev.write_register(field.reg, value) < 1) return -10;
    uint32_t back = 0;
    if (dev.read_register(field.reg, back) < 1) return -11;
    if (back != value) {
        job_log(LOG_ERROR, "Write data is different with Read!Address : 0x%08x,Write data is 0x%08x,read data is 0x%08x\n",
                field.reg, value, back);
        return -12;
    }
    // Only a read-back equal to the written value reaches this 10 ms wait and the result 1.
    dev.busy_wait_ms(10);
    return 1;
}
