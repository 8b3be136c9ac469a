// What a user is told when the serial port cannot be opened: the reason in
// words and what to do about it. The run log keeps its own line about the
// failed connect; these lines go beside it.
#pragma once

#include <string>
#include <vector>

#include "serial/serial_device.h"

// One or more console lines for a failed open of `device`.
[[nodiscard]] std::vector<std::string> describe_open_failure(const std::string& device, SerialError error,
                                                             int sys_errno, const std::string& dev_dir = "/dev");

// USB serial devices present in dev_dir (ttyUSB*, ttyACM*), sorted.
[[nodiscard]] std::vector<std::string> list_serial_devices(const std::string& dev_dir = "/dev");
