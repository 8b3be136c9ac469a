#include "job/flash_bounds.h"

#include <cstdio>

#include "job/job_record.h"

namespace {

std::string past_end(const char* what, const std::string& name, uint64_t start, uint64_t end, uint32_t capacity,
                     const char* flash_name, const char* nothing_done) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s%s%s 0x%llx-0x%llx runs past the end of the flash (%s, 0x%x bytes); nothing was %s", what,
                  name.empty() ? "" : " ", name.c_str(), static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(end), flash_name, capacity, nothing_done);
    return text;
}

}  // namespace

std::string flash_bounds_problem(const JobRecord& record, FlashUse use, uint32_t capacity, const char* flash_name) {
    if (use == FlashUse::erase && record.chip_erase) return "";
    const char* what = use == FlashUse::write ? "image" : use == FlashUse::erase ? "erase range" : "read range";
    const char* nothing = use == FlashUse::write ? "written" : use == FlashUse::erase ? "erased" : "read";
    for (const ImageEntry& entry : record.images) {
        if (!entry.selected) continue;
        const uint64_t end = uint64_t(entry.start) + uint32_t(entry.length);
        if (end > capacity) {
            return past_end(what, use == FlashUse::write ? entry.path : std::string(), entry.start, end, capacity,
                            flash_name, nothing);
        }
    }
    if (use != FlashUse::write) return "";
    if (record.mac_set && uint64_t(record.mac_addr) + record.mac_len > capacity) {
        return past_end("MAC address place", "", record.mac_addr, uint64_t(record.mac_addr) + record.mac_len, capacity,
                        flash_name, nothing);
    }
    if (record.dev_name_set && uint64_t(record.dev_name_addr) + record.dev_name_len > capacity) {
        return past_end("device name place", "", record.dev_name_addr,
                        uint64_t(record.dev_name_addr) + record.dev_name_len, capacity, flash_name, nothing);
    }
    return "";
}
