/*
 * Turns a failed open of a serial device into console lines that give the reason and what to do
 * about it. describe_open_failure picks its text by SerialError. For a missing device it calls
 * list_serial_devices to show what is present. For a permission failure it calls device_group to
 * name the group that owns the device. list_serial_devices has two builds: on Windows it asks
 * QueryDosDeviceA for every DOS device name and keeps the COM ports in number order; elsewhere it
 * scans dev_dir for ttyUSB and ttyACM entries in path order.
 */
#include "serial/port_diagnostics.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/platform.h"

namespace {

// The group that may open the device; most distributions use "dialout".
std::string device_group(const std::string& device) {
#ifndef _WIN32
    struct stat st{};
    if (stat(device.c_str(), &st) == 0) {
        // A device owned by group 0, a failed stat or a failed group lookup all fall through to
        // the "dialout" name.
        if (const struct group* g = getgrgid(st.st_gid); g && g->gr_name && st.st_gid != 0) return g->gr_name;
    }
#else
    (void)device;
#endif
    return "dialout";
}

}  // namespace

#ifdef _WIN32
// The COM ports Windows knows of now (dev_dir is not used), in number order.
std::vector<std::string> list_serial_devices(const std::string& /*dev_dir*/) {
    std::vector<std::string> found;
    // QueryDosDeviceA fills this 64 KiB buffer with NUL-separated names and returns 0 on failure,
    // so a failed query leaves the loop unrun and the list empty.
    std::vector<char> names(1 << 16);
    const DWORD n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    // Each step skips one name and its NUL; an empty name ends the list early.
    for (size_t at = 0; at < n && names[at] != '\0'; at += std::strlen(&names[at]) + 1) {
        const std::string name(&names[at]);
        // Keeps "COM" in any case followed only by digits, so "com12" becomes "COM12", while "COM"
        // alone and "COM1X" are dropped.
        if (name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 &&
            name.find_first_not_of("0123456789", 3) == std::string::npos)
            found.push_back("COM" + name.substr(3));
    }
    // Compares the numbers, so "COM10" comes after "COM9"; a string sort would put it before
    // "COM2".
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
    });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}
#else
std::vector<std::string> list_serial_devices(const std::string& dev_dir) {
    std::vector<std::string> found;
    std::error_code error;
    // Built with an error_code, so a missing or unreadable dev_dir gives no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dev_dir, error)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 is a prefix test; the full path is kept.
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) found.push_back(entry.path().string());
    }
    // A plain string order puts ttyACM before ttyUSB, and ttyUSB10 before ttyUSB2.
    std::sort(found.begin(), found.end());
    return found;
}
#endif

// sys_errno is used only by the default branch.
std::vector<std::string> describe_open_failure(const std::string& device, SerialError error, int sys_errno,
                                               const std::string& dev_dir) {
    std::vector<std::string> lines;
    switch (error) {
#ifdef _WIN32
    case SerialError::NotFound: {
        lines.push_back(device + ": no such port.");
        const std::vector<std::string> present = list_serial_devices(dev_dir);
        if (present.empty()) {
            lines.push_back("No COM port is present: check that the board is plugged in and powered and that "
                            "the bridge's driver is installed.");
        } else {
            std::string list;
            // Joins the names with ", ", with no separator before the first.
            for (const std::string& name : present) list += (list.empty() ? "" : ", ") + name;
            lines.push_back("COM ports present: " + list + " (-p N opens COM<N>; --device takes a port name).");
        }
        break;
    }
#else
    case SerialError::NotFound: {
        lines.push_back(device + ": no such device.");
        const std::vector<std::string> present = list_serial_devices(dev_dir);
        if (present.empty()) {
            lines.push_back("No USB serial device (ttyUSB*, ttyACM*) is present in " + dev_dir +
                            ": check that the board is plugged in and powered.");
        } else {
            std::string list;
            for (const std::string& path : present) list += (list.empty() ? "" : ", ") + path;
            lines.push_back("Serial devices present: " + list + " (-p N opens ttyUSB<N> or ttyACM<N>; "
                            "--device PATH opens any other).");
        }
        break;
    }
#endif
    case SerialError::AccessDenied: {
        const std::string group = device_group(device);
        lines.push_back(device + ": permission denied.");
        lines.push_back("Add your user to the " + group + " group (sudo usermod -aG " + group +
                        " $USER), then log out and in again.");
        break;
    }
    case SerialError::Busy:
        lines.push_back(device + " is in use by another program; close it (a terminal, another flash run) and "
                                 "run again.");
        break;
    case SerialError::NotSerial:
        lines.push_back(device + " is not a serial device.");
        break;
    case SerialError::RateRefused:
        lines.push_back(device + " refused the line settings (8N1 at 115200 baud).");
        break;
    default:
        // Covers every other SerialError; with sys_errno 0 the parenthesis is left out, so Io with
        // errno 5 gives "<device> cannot be opened: <text> (<system text>).".
        lines.push_back(device + " cannot be opened: " + serial_error_text(error) +
                        (sys_errno ? " (" + system_error_text(sys_errno) + ")" : std::string()) + ".");
        break;
    }
    return lines;
}
