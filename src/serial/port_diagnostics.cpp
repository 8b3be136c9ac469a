#include "serial/port_diagnostics.h"

#ifndef _WIN32
#include <grp.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The group that may open the device; most distributions use "dialout".
std::string device_group(const std::string& device) {
#ifndef _WIN32
    struct stat st{};
    if (stat(device.c_str(), &st) == 0) {
        if (const struct group* g = getgrgid(st.st_gid); g && g->gr_name && st.st_gid != 0) return g->gr_name;
    }
#else
    (void)device;
#endif
    return "dialout";
}

}  // namespace

std::vector<std::string> list_serial_devices(const std::string& dev_dir) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dev_dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> describe_open_failure(const std::string& device, SerialError error, int sys_errno,
                                               const std::string& dev_dir) {
    std::vector<std::string> lines;
    switch (error) {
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
        lines.push_back(device + " cannot be opened: " + serial_error_text(error) +
                        (sys_errno ? std::string(" (") + std::strerror(sys_errno) + ")" : std::string()) + ".");
        break;
    }
    return lines;
}
