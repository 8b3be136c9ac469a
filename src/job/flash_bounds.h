// Whether what a job will write, erase or read lies inside the flash the
// chip reported. Checked once the flash id is known and before the first
// erase, so that a range past the end is refused instead of rewriting or
// erasing the flash up to the point where it fails.
#pragma once

#include <cstdint>
#include <string>

struct JobRecord;

enum class FlashUse { write, erase, read };

// Empty when every selected entry (and, for a write, the MAC and device-name
// places) lies inside a flash of `capacity` bytes; otherwise the message that
// names the first that does not. A whole-chip erase is always inside.
std::string flash_bounds_problem(const JobRecord& record, FlashUse use, uint32_t capacity, const char* flash_name);
