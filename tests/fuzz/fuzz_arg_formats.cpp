// The argument formats of the command line: start ranges, range lists,
// image lists, placements, MAC and device-name data, single fields. The
// first byte picks the reader, the rest is the text.
#include <cstring>

#include "frontend/arg_formats.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: {
            StartRange r = parse_start_range(text, "end address");
            if (r.error.empty() && !r.has_second && r.second != 0) __builtin_trap();
            break;
        }
        case 1: {
            RangeListResult r = parse_range_list(text, RangeKind::erase, "");
            for (const ImageEntry& e : r.entries)
                if (e.length == 0) __builtin_trap();  // zero-length items are not entries
            break;
        }
        case 2: {
            int calls = 0;
            (void)parse_image_list(text, [&](const std::string&, int index, ImageEntry&) {
                if (index != calls++) __builtin_trap();  // list order, no gaps
                return 1;
            });
            break;
        }
        case 3: {
            Placement p;
            (void)parse_placement(text, p);
            break;
        }
        case 4: {
            uint8_t mac[6] = {};
            if (check_mac_data(text, text) == 1 && mac_data_to_bytes(text, mac) > 6) __builtin_trap();
            break;
        }
        case 5: {
            char field[kDevNameMaxChars + 1];
            std::memset(field, 0x55, sizeof field);
            (void)check_dev_name(text, text);
            dev_name_to_field(text, field);
            if (field[kDevNameMaxChars] != 0) __builtin_trap();  // always terminated
            break;
        }
        case 6:
        case 7: {
            uint32_t value = 0;
            std::string reason;
            const bool ok = read_field(text, data[0] % 8 == 6 ? NumberBase::hex : NumberBase::as_written, "field",
                                       value, reason);
            if (ok != reason.empty()) __builtin_trap();  // a refusal always says why
            (void)uart_type_code(text);
            break;
        }
    }
    return 0;
}
