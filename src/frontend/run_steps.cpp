/*
 * Turns the parsed arguments into a configured Download job and runs it. Each subcommand has an
 * entry step that checks its own inputs and records image ranges in job.m_images and
 * state.current_image. The entry step then hands off to run_common_tail, which sets the bridge
 * type and device path, opens the logs, builds the image list if none was taken, checks downloads
 * for overlap, checks the eFuse inputs and calls the matching run_*_job. Every check prints its
 * reason and returns an exit code: 1 means go on, and anything else goes back to the caller
 * unchanged. Paths and numbers are refused before directories are created or the chip is touched.
 */
#include "frontend/run_steps.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "frontend/arg_formats.h"
#include "frontend/security_config.h"
#include "job/download.h"
#include "job/run_operations.h"
#include "support/log.h"
#include "support/util.h"

namespace {

// Lower-case hex with no prefix, for example 0x1e000 gives "1e000". The 16-byte buffer holds any
// 32-bit value's 8 digits.
std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// -16 (after saying why) when an existing path given to `option` is not a
// regular file; opening a FIFO would block the run for good.
int check_input_path(const char* option, const std::string& path) {
    // An empty path means the option was not given, and it passes; any text from
    // input_file_problem becomes the quoted reason.
    const std::string problem = path.empty() ? std::string() : input_file_problem(path);
    if (problem.empty()) return 1;
    std::printf("%s", bad_value_message(option, path, problem).c_str());
    return kBadAddressCode;
}

int check_output_path(const char* option, const std::string& path) {
    // The same check for a path that will be written; an empty path passes.
    const std::string problem = path.empty() ? std::string() : output_file_problem(path);
    if (problem.empty()) return 1;
    std::printf("%s", bad_value_message(option, path, problem).c_str());
    return kBadAddressCode;
}

int add_image_of(Download& job, const std::string& path, int index, ImageEntry& entry) {
    // Adapter that lets the three-argument image callback reach Download::add_image, with 0 for
    // its last two parameters.
    return job.add_image(path, index, entry, 0, 0);
}

// "data@address-length" of --mac or --dev-name: the data, the address and
// the length. -16 when there is no "@", a number cannot be read, the data
// does not fit its field (`fits` prints why) or the length is more than the
// field holds, 1 otherwise. Everything is refused here, before the image is
// written, rather than after it.
int take_placement(const char* option, const std::string& text, int (*fits)(const std::string&, const std::string&),
                   uint32_t field_bytes, std::string& data, uint32_t& address, uint32_t& length) {
    Placement placement;
    // A text without "@" gets its own fixed line rather than bad_value_message.
    if (!parse_placement(text, placement)) {
        std::printf("\ncannot found @\n");
        return -16;
    }
    // fits prints its own reason, so nothing more is printed here.
    if (fits(placement.data, text) != 1) return -16;
    // Checked only when the numbers were read. With a field_bytes of 6,
    // --mac=aabbccddeeff@0x1e000-8 is refused as "the length 0x8 is more than the 6 bytes of the
    // field".
    if (placement.error.empty() && placement.length > field_bytes) {
        placement.error = "the length 0x" + hex_text(placement.length) + " is more than the " +
                          std::to_string(field_bytes) + " bytes of the field";
    }
    // The sum is widened to 64 bits so it cannot wrap. Address 0xfffffffe with length 4 ends at
    // 0x100000002 and is refused, while length 2 ends exactly at 0x100000000 and passes.
    if (placement.error.empty() && uint64_t(placement.address) + placement.length > 0x100000000ull)
        placement.error = "the place runs past the end of the 32-bit address space";
    if (!placement.error.empty()) {
        std::printf("%s", bad_value_message(option, text, placement.error).c_str());
        return -16;
    }
    // The outputs are assigned only on success, so a refused placement leaves the job's address
    // and length as they were.
    data = placement.data;
    address = placement.address;
    length = placement.length;
    return 1;
}

int take_mac(Download& job, const std::string& text) {
    // The set flag is raised before the text is checked, so it stays 1 even when the run then ends
    // with -16.
    job.m_mac_set = 1;
    job.m_mac_reserved = 0;
    std::string data;
    // sizeof job.m_mac bounds the length, so the placement never claims more bytes than the job
    // holds.
    if (take_placement("--mac", text, check_mac_data, sizeof job.m_mac, data, job.m_mac_addr, job.m_mac_len) != 1)
        return -16;
    // check_mac_data has already limited the data to whole hex bytes that fit in 6.
    mac_data_to_bytes(data, job.m_mac);
    return 1;
}

int take_dev_name(Download& job, const std::string& text) {
    job.m_dev_name_set = 1;
    std::string data;
    // The length is bounded by sizeof job.m_dev_name; check_dev_name has already refused an empty
    // or too long name.
    if (take_placement("--dev-name", text, check_dev_name, sizeof job.m_dev_name, data, job.m_dev_name_addr,
                       job.m_dev_name_len) != 1)
        return -16;
    dev_name_to_field(data, job.m_dev_name);
    return 1;
}

// Refuses a -s text that cannot be read; 1 when it can.
int check_start_text(const StartRange& range, const std::string& text) {
    if (range.error.empty()) return 1;
    std::printf("%s", bad_value_message("-s,--startaddress", text, range.error).c_str());
    return kBadAddressCode;
}

// -16 when a download's end address lies before its start.
int check_end_after_start(const StartRange& range) {
    // A second number of 0 passes, whether none was given or 0 was written. -s 11000-10000 puts
    // the end 0x10000 before the start 0x11000 and is refused.
    if (range.second != 0 && range.second < range.first) {
        std::printf("\nflashWriteEndAddr 0x%x, startAddr 0x%x\n", range.second, range.first);
        return -16;
    }
    return 1;
}

// The single file's range of an erase or read (-i with -s start-length); a
// range without a length is left to the image list step.
void take_single_range(Download& job, RunState& state, const std::string& path, const StartRange& range) {
    // state.current_image keeps the file even when its length is 0, so take_images can still see
    // it; only a non-zero length is pushed as a range.
    state.current_image.path = path;
    state.current_image.selected = true;
    state.current_image.start = range.first;
    state.current_image.length = static_cast<int32_t>(range.second);
    // Marks an explicit image spec even when no range was pushed.
    job.m_image_spec_set = 1;
    if (state.current_image.length != 0) job.m_images.push_back(state.current_image);
}

// Appends the ranges of -f. Returns 1, or the exit code when the list printed
// why it was refused (0 for a malformed list, -16 for a bad number).
int take_range_list(Download& job, RunState& state, RangeKind kind) {
    RangeListResult list = parse_range_list(state.args.range_text, kind, state.args.target_bin);
    // A bad number outranks everything else, including entries already parsed.
    if (list.bad_number) return kBadAddressCode;
    // Read targets are output files, so every named path is checked before any entry is taken into
    // the job.
    if (kind == RangeKind::read) {
        for (const ImageEntry& entry : list.entries)
            if (check_output_path("-f,--freedom-read", entry.path) != 1) return kBadAddressCode;
    }
    // items counts zero-length items too, so a list of only "0-0" still marks a spec without
    // adding a range.
    if (list.items > 0) job.m_image_spec_set = 1;
    for (const ImageEntry& entry : list.entries) job.m_images.push_back(entry);
    // Entries before a failing item are kept in the job even when 0 is returned.
    return list.ok ? 1 : 0;
}

// Opens the run log and, for -d 999, the traffic log. Returns 1, or the exit
// code when the program's own directory cannot be found.
int open_logs(Download& job, RunState& state) {
    const ParsedArgs& args = state.args;
    // Any positive -d opens the run log, named after the port: output directory D and port name X
    // give D/tesk_loader_X.log.
    if (args.debug_level > 0) {
        std::string path;
        if (!args.output_dir.empty()) {
            path = args.output_dir + "/tesk_loader_" + state.port_name + ".log";
        } else {
            std::string dir = program_directory();
            if (dir.empty()) {
                // errno may still be 0 after program_directory fails; ENOENT is reported in that
                // case.
                std::fprintf(stderr, "%s: %s\n", "获取路径失败", std::strerror(errno ? errno : ENOENT));
                return 1;
            }
            path = dir + "/tesk_loader_" + state.port_name + ".log";
        }
        log_open(path);
        log_printf("cmdline: |%s|\n", state.prescan.command_line_text.c_str());
        std::printf("cmdline: |%s|\n", state.prescan.command_line_text.c_str());
        print_version_line();
        std::printf("\n");
    }
    // -d 999 also opens the run log above, and adds the serial traffic log under a relative name,
    // so it lands in the process's current directory.
    if (args.debug_level == 999) {
        job.m_uart.open_debug_log("Debug_tesk_loader_" + state.port_name + "_.log");
        std::printf("Already open debug mode\n");
        log_printf("Already open debug mode\n");
    }
    return 1;
}

// The image list of the run when no range or entry was taken yet.
int take_images(Download& job, RunState& state) {
    const ParsedArgs& args = state.args;
    // A single-file read with a non-zero length has already pushed its range.
    const bool single_read = !args.infile.empty() && state.is_read && state.current_image.length != 0;
    // Returns early when -f was given or an entry was already pushed, so the image list is built
    // at most once.
    if (single_read || !args.range_text.empty() || !job.m_images.empty()) return 1;

    // -i wins over --mainBin-multi; a -i path that does not exist falls through to the later
    // branches.
    if (!args.infile.empty() && file_exists(args.infile)) {
        if (add_image_of(job, args.infile, 0, state.current_image) < 1) {
            std::printf("the size of bin file is invalid :%s \n", args.infile.c_str());
            return -16;
        }
    } else if (!args.main_bin_multi.empty()) {
        // Images go to the job in list order. On failure parse_image_list has already printed why,
        // and its -16 or -14 is returned.
        int result = parse_image_list(args.main_bin_multi, [&job](const std::string& path, int index,
                                                                  ImageEntry& entry) {
            return add_image_of(job, path, index, entry);
        });
        if (result < 1) return result;
    } else if (job.m_force_create != 1 && state.secure_ctrl_on && !args.safe_json.empty()) {
        std::printf("bin file not exist\n");
        std::printf("%s", args.infile.c_str());
        return -14;
    }
    return 1;
}

// The images of one download must not share flash: the later one would be
// written over the earlier, whose check then fails or, worse, passes on a
// chip that boots the wrong bytes. -16 after naming both.
int check_images_apart(const Download& job) {
    const std::vector<ImageEntry>& images = job.m_images;
    for (size_t i = 0; i < images.size(); ++i) {
        const ImageEntry& a = images[i];
        // length is cast to uint32_t before adding, so the end is exact in 64 bits. Start
        // 0xfff00000 with length 0x200000 ends at 0x100100000 and is refused.
        const uint64_t a_end = uint64_t(a.start) + uint32_t(a.length);
        if (a_end > 0x100000000ull) {
            std::printf("image %s at 0x%x (0x%x bytes) runs past the end of the 32-bit address space\n",
                        a.path.c_str(), a.start, uint32_t(a.length));
            return kBadAddressCode;
        }
        // Each pair is compared once, the later image against every earlier one.
        for (size_t k = i + 1; k < images.size(); ++k) {
            const ImageEntry& b = images[k];
            const uint64_t b_end = uint64_t(b.start) + uint32_t(b.length);
            // Ranges are half-open: [0,0x1000) and [0x1000,0x2000) touch but do not overlap, while
            // [0,0x1001) and [0x1000,0x2000) do.
            if (a.start < b_end && b.start < a_end) {
                std::printf("images overlap: %s at 0x%x-0x%llx and %s at 0x%x-0x%llx; one would be written over "
                            "the other\n",
                            a.path.c_str(), a.start, static_cast<unsigned long long>(a_end), b.path.c_str(), b.start,
                            static_cast<unsigned long long>(b_end));
                return kBadAddressCode;
            }
        }
    }
    return 1;
}

// Logs, image list, eFuse inputs, then the run itself.
int run_common_tail(Download& job, RunState& state) {
    const ParsedArgs& args = state.args;
    // Unrecognised text, empty text included, gives code 1.
    job.m_uart_type = uart_type_code(args.uart_type_text);
    if (!job.m_device_path.empty()) job.m_uart.set_device_path(job.m_device_path);

    int result = open_logs(job, state);
    if (result != 1) return result;

    result = take_images(job, state);
    if (result != 1) return result;

    // --safe-infile is added after the image list, at index 0 like -i; a missing file ends with
    // -14.
    if (!args.safe_infile.empty()) {
        if (file_exists(args.safe_infile)) {
            if (add_image_of(job, args.safe_infile, 0, state.current_image) < 1) {
                std::printf("the size of bin file is invalid :%s \n", args.safe_infile.c_str());
                return -16;
            }
        } else {
            std::printf("bin file not exist\n");
            std::printf("%s", args.safe_infile.c_str());
            return -14;
        }
    }

    // Only downloads are checked for overlap; erase and read ranges may overlap.
    if (!state.is_read && !state.is_erase) {
        result = check_images_apart(job);
        if (result != 1) return result;
    }

    // With --efuse, --otp or secure boot set, a missing eFuse file is only reported, and the run
    // goes on without one.
    if (job.m_efuse_enable || job.m_otp_enable || job.m_secure_boot) {
        if (args.efuse_file.empty() || !file_exists(args.efuse_file))
            std::printf("efuse file not found\n");
        else
            job.m_efuse_file = args.efuse_file;
    }
    // eFuse bits are one-time: a number that cannot be read is refused here,
    // before the chip is touched, rather than burnt as 0.
    if (!job.m_efuse_file.empty()) {
        if (std::string problem = efuse_config_problem(job.m_efuse_file); !problem.empty()) {
            std::printf("%s", bad_value_message("--efuse-file", job.m_efuse_file, problem).c_str());
            return kBadAddressCode;
        }
    }
    if (!args.efuse_key.empty()) {
        if (std::string problem = efuse_key_problem(args.efuse_key); !problem.empty()) {
            std::printf("%s", bad_value_message("--efuse-key", args.efuse_key, problem).c_str());
            return kBadAddressCode;
        }
    }
    // --secureboot given once sets m_secure_boot here, after the eFuse file step above has already
    // run.
    if (job.m_secureboot == 1) job.m_secure_boot = 1;
    if (!args.efuse_key.empty()) job.m_efuse_key = args.efuse_key;

    job_log(LOG_INFO, "start thread... \r");
    // Dispatches on the flags set by the entry step; a download is the default.
    if (state.is_read) return run_read_job(job);
    if (state.is_erase) return run_erase_job(job);
    return run_download_job(job);
}

}  // namespace

// Order: every input path, then --safe-json, then -s, then the placements, then the count flags. A
// bad path is therefore reported before any file is loaded.
int run_download_steps(Download& job, const CLI::App& sub, RunState& state) {
    const ParsedArgs& args = state.args;
    const std::pair<const char*, const std::string*> inputs[] = {
        {"-i,--infile", &args.infile},       {"--safe-infile", &args.safe_infile},
        {"--safe-json", &args.safe_json},    {"--efuse-file", &args.efuse_file},
        {"--sm-dl", &job.m_sm_dl_file},      {"--publicKey-file", &job.m_public_key_file},
    };
    for (const auto& [option, path] : inputs)
        if (check_input_path(option, *path) != 1) return kBadAddressCode;
    if (!args.safe_json.empty()) {
        // A safe-json that cannot be loaded ends the run with 0.
        if (!load_safe_json(args.safe_json, job.m_security)) return 0;
        if (std::string problem = safe_json_number_problem(job.m_security); !problem.empty()) {
            std::printf("%s", bad_value_message("--safe-json", args.safe_json, problem).c_str());
            return kBadAddressCode;
        }
        // Security control is on only for the exact text "true".
        state.secure_ctrl_on = job.m_security.security_ctrl_enable == "true";
    }
    if (args.infile.empty() && args.safe_infile.empty() && args.main_bin_multi.empty() && args.safe_json.empty() &&
        !state.secure_ctrl_on) {
        std::printf("--infile or --safe-infile is required,please check it! \n");
        return 0;
    }

    if (!args.infile.empty()) {
        // For a download the second number is an end address: -s 11000-20000 starts at 0x11000
        // with end 0x20000.
        StartRange range = parse_start_range(args.start_address, "end address");
        if (check_start_text(range, args.start_address) != 1) return kBadAddressCode;
        state.current_image.start = range.first;
        job.m_image_spec_set = 1;
        if (check_end_after_start(range) != 1) return -16;
    } else if (args.main_bin_multi.empty()) {
        job.m_image_spec_set = 1;
    } else if (args.safe_infile.empty()) {
        StartRange range = parse_start_range(args.start_address, "end address");
        if (check_start_text(range, args.start_address) != 1) return kBadAddressCode;
        if (check_end_after_start(range) != 1) return -16;
        job.m_image_spec_set = 1;
    }

    if (!args.mac_text.empty() && take_mac(job, args.mac_text) != 1) return -16;
    if (!args.dev_name_text.empty() && take_dev_name(job, args.dev_name_text) != 1) return -16;

    // Counts are copied as they are; the last three become booleans.
    job.m_disable_dco = flag_count(sub, "--disable-dco");
    job.m_chip_erase = flag_count(sub, "--chip-erase");
    job.m_secureboot = flag_count(sub, "--secureboot");
    job.m_enable_sec_boot = flag_count(sub, "--enable-Sec-boot");
    job.m_enable_sec_boot_log = flag_count(sub, "--enable-Sec-boot-log");
    job.m_big_endian = flag_count(sub, "--big-endian") != 0;
    job.m_efuse_enable = flag_count(sub, "--efuse") != 0;
    job.m_otp_enable = flag_count(sub, "--otp") != 0;
    return run_common_tail(job, state);
}

// Erase takes one source: -i with -s, else --mainBin-multi, else -c for the whole chip, else the
// -f list.
int run_erase_steps(Download& job, const CLI::App& sub, RunState& state) {
    state.is_erase = true;
    const ParsedArgs& args = state.args;
    if (!args.infile.empty()) {
        // The second number is a length: -s 20000-1000 erases 0x1000 bytes from 0x20000.
        StartRange range = parse_start_range(args.start_address);
        if (check_start_text(range, args.start_address) != 1) return kBadAddressCode;
        if (check_input_path("-i,--infile", args.infile) != 1) return kBadAddressCode;
        take_single_range(job, state, args.infile, range);
    } else if (!args.main_bin_multi.empty()) {
        // A length of 0 leaves the image list to take_images.
        state.current_image.length = 0;
    } else {
        // -c and --disable-dco are read only when neither -i nor --mainBin-multi was given.
        job.m_chip_erase = flag_count(sub, "--chip-erase");
        job.m_disable_dco = flag_count(sub, "--disable-dco");
        // A whole-chip erase is one entry at address 0 with length 1.
        if (job.m_chip_erase == 1) {
            ImageEntry whole;
            whole.selected = true;
            whole.start = 0;
            whole.length = 1;
            state.current_image = whole;
            job.m_image_spec_set = 1;
            job.m_images.push_back(whole);
        } else if (int code = take_range_list(job, state, RangeKind::erase); code != 1) {
            return code;
        }
    }
    return run_common_tail(job, state);
}

// Read takes one source: -i with -s, else --mainBin-multi, else the -f list.
int run_read_steps(Download& job, const CLI::App& sub, RunState& state) {
    state.is_read = true;
    const ParsedArgs& args = state.args;
    job.m_force_create = args.force_create;
    if (!args.infile.empty()) {
        // The range and the targets are checked before anything is created on disk.
        StartRange range = parse_start_range(args.start_address);
        if (check_start_text(range, args.start_address) != 1) return kBadAddressCode;
        // Both paths are checked before any directory is created on disk.
        if (check_output_path("-i,--infile", args.infile) != 1) return kBadAddressCode;
        if (check_output_path("-t,--target-bin", args.target_bin) != 1) return kBadAddressCode;
        const bool exists = file_exists(args.infile);
        if (!exists) {
            // A missing file without force_create ends with 0; any non-zero value goes on to
            // create its directory.
            if (args.force_create == 0) {
                std::printf("%s is not exist.", args.infile.c_str());
                return 0;
            }
            if (!create_parent_directory(args.infile)) return 0;
        }
        // The file written is -t when it is given, otherwise -i itself.
        std::string target = args.infile;
        if (!args.target_bin.empty()) {
            if (!create_parent_directory(args.target_bin)) return 0;
            target = args.target_bin;
        }
        // A file created on demand needs a length: -s 0 alone is refused, while -s 0-10000 reads
        // 0x10000 bytes.
        if (!range.has_second && !exists && args.force_create == 1) {
            std::printf("%s is not exist,but startaddress must be 2 args,such as '0-10000'.\r\n", args.infile.c_str());
            return 0;
        }
        take_single_range(job, state, target, range);
    } else if (!args.main_bin_multi.empty()) {
        state.current_image.length = 0;
    } else if (int code = take_range_list(job, state, RangeKind::read); code != 1) {
        return code;
    }
    // --disable-dco is read for every read source, unlike in erase.
    job.m_disable_dco = flag_count(sub, "--disable-dco");
    return run_common_tail(job, state);
}
