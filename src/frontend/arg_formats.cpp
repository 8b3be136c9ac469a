/*
 * Parses the values of command-line options into checked numbers and entries: address-and-length
 * lists for free erase and read, lists of images to write, "data@address-length" placements, MAC
 * and device-name data, and the UART type. Every number goes through read_field. It trims the
 * field, refuses a leading '-', reads hex when the caller asks for it or the text starts with 0x,
 * and refuses anything that does not fit in 32 bits. Each failure carries a reason that
 * bad_value_message joins with the option and the whole value typed. The parsers print their own
 * messages with printf and return a code or a result struct, stopping at the first bad item.
 */
#include "frontend/arg_formats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "support/util.h"

namespace {

#ifdef _WIN32
// Added after the program directory when it does not already end in a separator; '/' is accepted
// as an ending on both platforms.
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Printed as they stand when the list splits into no items; the *ItemBad texts are printed when an
// item has no '-'.
const char* const kEraseListEmpty =
    "--freedom-erase, at least need 2 parameters ,such as [-f 0-10000 or -f 0-10000,10000-1000],please check it! \n";
const char* const kReadListEmpty =
    "--freedom-read, at least need 2 parameters ,such as [-f 0-10000 or -f 0-10000,10000-1000],please check it! \n";
const char* const kEraseItemBad =
    "--freedom-erase, at least need 2 parameters ,such as  [-f 0-10000 or -f 0-10000,10000-1000],please check it! \n";
const char* const kReadItemBad =
    "--freedom-read, at least need 2 parameters ,such as  [-f 0-10000 or -f 0-10000,10000-1000],please check it! \n";

// A space typed after a comma or around "-" belongs to no number: it is
// dropped rather than refused.
std::string trim(const std::string& text) {
    const char* const blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // All blanks, or an empty field, give an empty string, which read_field reports as empty
    // rather than as a bad digit.
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

int digit_value(char c, int base) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A letter past the base is refused here: 'a' has the value 10, which is not below 10, so in
    // decimal it gives -1.
    return digit < base ? digit : -1;
}

bool has_hex_prefix(const std::string& text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Printable ASCII is quoted, and anything else is shown as its byte value so a control character
// cannot garble the message; 16 bytes hold the longest form, "byte 0xff", with its terminator.
std::string printable(char c) {
    char quoted[16];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(quoted, sizeof quoted, "'%c'", c);
    else
        std::snprintf(quoted, sizeof quoted, "byte 0x%02x", static_cast<unsigned char>(c));
    return quoted;
}

}  // namespace

std::string bad_value_message(const std::string& option, const std::string& text, const std::string& reason) {
    return "bad " + option + " value \"" + text + "\": " + reason + "\n";
}

// Parses one number. A 0x prefix always means hex; otherwise base decides. On failure it returns
// false with reason naming `what` and the trimmed text. value is written only on success.
bool read_field(const std::string& field, NumberBase base, const char* what, uint32_t& value, std::string& reason) {
    const std::string text = trim(field);
    const std::string named = std::string(what) + " \"" + text + "\"";
    if (text.empty()) {
        reason = std::string("the ") + what + " is empty";
        return false;
    }
    if (text[0] == '-') {
        reason = "the " + named + " is negative";
        return false;
    }
    // Example: with base hex, "1000" is 0x1000; with base as_written it is 1000; with either,
    // "0x1000" is 0x1000.
    const bool hex = base == NumberBase::hex || has_hex_prefix(text);
    const size_t begin = has_hex_prefix(text) ? 2 : 0;
    // "0x" alone leaves no digits to read, and is refused here rather than taken as 0.
    if (begin == text.size()) {
        reason = "the " + named + " has no digits after \"0x\"";
        return false;
    }
    const int radix = hex ? 16 : 10;
    uint64_t number = 0;
    // The number is built in 64 bits and checked after every digit, so long input stops at the
    // first digit that passes 0xFFFFFFFF, before the multiplication can overflow. Example: hex
    // "100000000" fails at its ninth digit.
    for (size_t i = begin; i < text.size(); ++i) {
        const int digit = digit_value(text[i], radix);
        if (digit < 0) {
            reason = "the " + named + " has " + printable(text[i]) + ", which is not a " +
                     (hex ? "hexadecimal" : "decimal") + " digit";
            // A hexadecimal number typed where the address is decimal.
            if (!hex && digit_value(text[i], 16) >= 0) {
                bool all_hex = true;
                for (size_t k = begin; k < text.size(); ++k) all_hex = all_hex && digit_value(text[k], 16) >= 0;
                if (all_hex) reason += "; write \"0x" + text + "\" for a hexadecimal number";
            }
            return false;
        }
        number = number * uint64_t(radix) + uint64_t(digit);
        if (number > std::numeric_limits<uint32_t>::max()) {
            reason = "the " + named + " does not fit in 32 bits";
            return false;
        }
    }
    value = static_cast<uint32_t>(number);
    return true;
}

namespace {

// Range files without a name of their own are kept beside the program.
std::string program_directory_prefix() {
    // An empty directory stays empty, so the names placed after it are used as they are.
    std::string dir = program_directory();
    if (!dir.empty() && dir.back() != '/' && dir.back() != kPathSeparator) {
        dir += kPathSeparator;
    }
    return dir;
}

// Size without reading the file; 0 when it cannot be determined.
uint64_t file_size_or_zero(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable file through error instead of
    // throwing, and the size then reads as 0.
    uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// Entry lengths are int32_t, so a larger size is capped: a 3 GiB file gives 2147483647 instead of
// wrapping negative.
int32_t clamp_length(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Parses "start" or "start-second", both read as hex even without 0x. has_second becomes true as
// soon as a '-' is found, even when the second field then fails, so error is the only sign of
// failure.
StartRange parse_start_range(const std::string& text, const char* second_what) {
    StartRange range;
    const std::string whole = trim(text);
    // Checked on the trimmed text because " -100" would otherwise split at its dash into an empty
    // start.
    if (!whole.empty() && whole[0] == '-') {
        range.error = "the start address is negative or missing";
        return range;
    }
    size_t dash = text.find('-');
    const std::string first = dash == std::string::npos ? text : text.substr(0, dash);
    if (!read_field(first, NumberBase::hex, "start address", range.first, range.error)) return range;
    if (dash == std::string::npos) return range;
    range.has_second = true;
    read_field(text.substr(dash + 1), NumberBase::hex, second_what, range.second, range.error);
    return range;
}

// Each comma-separated item is "[name@]start-length" for erase or "[name.bin@]start-length" for
// read, with both numbers hex. At the first bad item it returns with ok false. bad_number is set
// only when a number fails, not for a missing dash, an empty list or a parent directory that
// cannot be created.
RangeListResult parse_range_list(const std::string& text, RangeKind kind, const std::string& target_bin) {
    RangeListResult result;
    const bool is_read = kind == RangeKind::read;
    std::vector<std::string> items = split(text, ",");
    if (items.empty()) {
        printf("%s", is_read ? kReadListEmpty : kEraseListEmpty);
        return result;
    }
    const std::string program_dir = program_directory_prefix();

    for (size_t index = 0; index < items.size(); ++index) {
        const int k = static_cast<int>(index) + 1;
        const std::string item = trim(items[index]);
        ImageEntry entry;
        bool has_name = false;
        std::string rest = item;

        if (!is_read) {
            // An '@' with nothing before it only cuts off the '@'; the item still counts as
            // unnamed.
            size_t at = item.find('@');
            if (at != std::string::npos) {
                rest = item.substr(at + 1);
                if (at > 0) {
                    std::string name = trim(item.substr(0, at));
                    has_name = true;
                    // A name that is not an existing file is taken as a base name beside the
                    // program: "boot" becomes the program directory plus "boot.bin".
                    entry.path = file_exists(name) ? name : program_dir + name + ".bin";
                }
            }
        } else {
            size_t tag = item.find(".bin@");
            if (tag != std::string::npos && tag > 0) {
                std::string name = trim(item.substr(0, tag + 4));
                rest = item.substr(tag + 5);
                has_name = true;
                // An existing file is used as named. Otherwise target_bin, when given, receives
                // the data, and its parent directory is created first.
                if (file_exists(name)) {
                    if (!target_bin.empty() && !create_parent_directory(target_bin)) {
                        return result;
                    }
                    entry.path = name;
                } else if (target_bin.empty()) {
                    entry.path = program_dir + name + ".bin";
                } else {
                    if (!create_parent_directory(target_bin)) {
                        return result;
                    }
                    entry.path = target_bin;
                }
            }
        }

        size_t dash = rest.find('-');
        if (dash == std::string::npos) {
            printf("%s", is_read ? kReadItemBad : kEraseItemBad);
            return result;
        }
        uint32_t start = 0;
        uint32_t length = 0;
        std::string reason;
        const std::string where = trim(rest);
        // A leading '-' would make the first dash the split point with an empty start, so this
        // reason is set first and the fields are not parsed.
        if (!where.empty() && where[0] == '-') reason = "the start address is negative or missing";
        if (!reason.empty() || !read_field(rest.substr(0, dash), NumberBase::hex, "start address", start, reason) ||
            !read_field(rest.substr(dash + 1), NumberBase::hex, "length", length, reason)) {
            // The message shows the whole option value and the 1-based item number, e.g. item 2
            // "0x1000-zz" of "0-100,0x1000-zz".
            printf("%s", bad_value_message(is_read ? "-f,--freedom-read" : "-f,--freedom-erase", text,
                                           "item " + std::to_string(k) + " \"" + item + "\": " + reason)
                             .c_str());
            result.bad_number = true;
            return result;
        }
        entry.start = start;
        entry.length = static_cast<int32_t>(length);

        if (!has_name) {
            if (is_read && !target_bin.empty()) {
                if (!create_parent_directory(target_bin)) {
                    return result;
                }
                entry.path = target_bin;
            } else {
                // Unnamed items get one file per position: the third item becomes x3.bin in the
                // program directory.
                entry.path = program_dir + "x" + std::to_string(k) + ".bin";
            }
        }

        entry.selected = true;
        ++result.items;
        // items counts every accepted item, but entries gets only those with a nonzero length, so
        // "0-0" is accepted and queues nothing.
        if (entry.length != 0) {
            result.entries.push_back(entry);
        }
    }
    result.ok = true;
    return result;
}

// Each item is "path.bin@start" or "path.bin@start-length" (".BIN" is also accepted), with the
// numbers in hex. It returns -16 for format and add_image failures, -14 for a missing file and
// kBadAddressCode for a bad number, or 1 once every item has been added.
int parse_image_list(const std::string& text, const AddImageFn& add_image) {
    std::vector<std::string> items = split(text, ",");
    if (items.empty()) {
        printf("the format of bin file is invalid :%s \n", text.c_str());
        return -16;
    }
    for (size_t index = 0; index < items.size(); ++index) {
        const std::string item = trim(items[index]);
        size_t tag = item.find(".bin@");
        if (tag == std::string::npos) {
            tag = item.find(".BIN@");
        }
        if (tag == std::string::npos) {
            printf("the format of bin file is invalid :%s \n", item.c_str());
            return -16;
        }
        const std::string path = item.substr(0, tag + 4);
        const size_t address_begin = tag + 5;
        // There is a length only when the last '-' comes after the last '@', so a dash in the path
        // is not taken for one: in "my-fw.bin@0x1000" the dash comes before '@'.
        const size_t last_at = item.rfind('@');
        const size_t last_dash = item.rfind('-');
        const bool has_length = last_dash != std::string::npos && last_dash > last_at;

        // A missing file is reported as such, not first as a length mismatch.
        if (!file_exists(path)) {
            printf("the bin file isn`t exist :%s \n", path.c_str());
            return -14;
        }
        const uint64_t real_size = file_size_or_zero(path);

        ImageEntry entry;
        std::string address_text = has_length ? item.substr(address_begin, last_dash - address_begin)
                                              : item.substr(address_begin);
        uint32_t start = 0;
        uint32_t wanted = 0;
        std::string reason;
        if (!read_field(address_text, NumberBase::hex, "start address", start, reason) ||
            (has_length && !read_field(item.substr(last_dash + 1), NumberBase::hex, "length", wanted, reason))) {
            printf("%s", bad_value_message("--mainBin-multi", text, "item \"" + item + "\": " + reason).c_str());
            return kBadAddressCode;
        }
        if (has_length && wanted == 0) {
            printf("%s", bad_value_message("--mainBin-multi", text,
                                           "item \"" + item + "\": a length of 0 writes nothing; leave out \"-0\" "
                                           "to write the whole file")
                             .c_str());
            return kBadAddressCode;
        }
        if (has_length) {
            // A length past the end of the file is cut to the file's size after both numbers are
            // printed: length 0x2000 on a 0x1800-byte file writes 0x1800.
            if (real_size < wanted) {
                printf("iRealLength is %d,but input file length is %d", static_cast<int>(real_size),
                       static_cast<int>(wanted));
                entry.length = clamp_length(real_size);
            } else {
                entry.length = clamp_length(wanted);
            }
        } else {
            entry.length = clamp_length(real_size);
        }
        entry.selected = true;
        entry.start = start;

        // index is the item's 0-based position. A result below 1 stops the list, and the items
        // before it have already been added.
        if (add_image(path, static_cast<int>(index), entry) < 1) {
            printf("the size of bin file is invalid :%s \n", path.c_str());
            return -16;
        }
    }
    return 1;
}

// Returns false only when text has no '@', that is, when it is not a placement at all. With an '@'
// it returns true and reports problems in error, leaving has_range false, so callers must check
// error.
bool parse_placement(const std::string& text, Placement& placement) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    placement.data = text.substr(0, at);
    placement.has_range = false;
    placement.error.clear();
    std::string where = text.substr(at + 1);
    size_t dash = where.find('-');
    if (dash == std::string::npos) {
        // Without a length nothing would be written, and the run would
        // still report the data as placed.
        placement.error = "the place after \"@\" needs an address and a length, such as \"@0x1e000-6\"";
        return true;
    }
    const std::string address = trim(where.substr(0, dash));
    if (address.empty() || address[0] == '-') {
        placement.error = "the address is negative or missing";
        return true;
    }
    uint32_t start = 0;
    uint32_t length = 0;
    // The address is decimal unless written with 0x, while the length is always hex: "@1000-10"
    // gives address 1000 and length 16.
    if (!read_field(address, NumberBase::as_written, "address", start, placement.error) ||
        !read_field(where.substr(dash + 1), NumberBase::hex, "length", length, placement.error)) {
        return true;
    }
    if (length == 0) {
        placement.error = "a length of 0 writes nothing";
        return true;
    }
    // address and length are written only when everything parsed and the length is nonzero.
    placement.address = start;
    placement.length = length;
    placement.has_range = true;
    return true;
}

int check_mac_data(const std::string& data, const std::string& whole) {
    std::string digits = trim(data);
    // Length is checked before content, so an overlong value is reported as too long even when it
    // also holds bad characters.
    if (digits.size() > kMacMaxDigits) {
        printf("\nthe mac data is too long :%s (%zu hex digits, at most %zu)\n", digits.c_str(), digits.size(),
               kMacMaxDigits);
        return -16;
    }
    std::string reason;
    if (digits.empty()) reason = "the MAC address before \"@\" is empty";
    for (char c : digits) {
        // Only the first bad character is reported, because later ones are skipped once reason is
        // set.
        if (reason.empty() && digit_value(c, 16) < 0)
            reason = "the MAC address \"" + digits + "\" has " + printable(c) + ", which is not a hexadecimal digit";
    }
    if (reason.empty() && digits.size() % 2 != 0)
        reason = "the MAC address \"" + digits + "\" has an odd number of digits; write two per byte";
    if (!reason.empty()) {
        printf("%s", bad_value_message("--mac", whole, reason).c_str());
        return -16;
    }
    return 1;
}

int check_dev_name(const std::string& data, const std::string& whole) {
    // Unlike the MAC data, the name is not trimmed, so spaces count toward kDevNameMaxChars.
    if (data.empty()) {
        printf("%s", bad_value_message("--dev-name", whole, "the name before \"@\" is empty").c_str());
        return -16;
    }
    if (data.size() > kDevNameMaxChars) {
        printf("\nthe device name is too long :%s (%zu characters, at most %zu)\n", data.c_str(), data.size(),
               kDevNameMaxChars);
        return -16;
    }
    return 1;
}

// Converts up to six digit pairs and returns how many it converted; an odd last digit and anything
// past twelve digits are ignored. It expects text that has passed check_mac_data, since strtoul
// stops without error at a non-hex character.
int mac_data_to_bytes(const std::string& data, uint8_t mac[6]) {
    std::string digits = trim(data);
    size_t count = std::min<size_t>(digits.size() / 2, 6);
    for (size_t i = 0; i < count; ++i) {
        char pair[3] = {digits[2 * i], digits[2 * i + 1], '\0'};
        mac[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    }
    return static_cast<int>(count);
}

void dev_name_to_field(const std::string& data, char field[kDevNameMaxChars + 1]) {
    // The whole field is zeroed first, so the name always ends in a terminator, even when it is
    // cut to kDevNameMaxChars.
    memset(field, 0, kDevNameMaxChars + 1);
    memcpy(field, data.data(), std::min(data.size(), kDevNameMaxChars));
}

// The substrings are tried in this order. Text matching none of them, empty text included, gets 1,
// the same as CH340.
int uart_type_code(const std::string& text) {
    if (text.find("CH340") != std::string::npos) {
        return 1;
    }
    if (text.find("CP210") != std::string::npos) {
        return 2;
    }
    if (text.find("OTHER") != std::string::npos) {
        return 3;
    }
    return 1;
}
