// One row per chip model: which eFuse register sets it has, whether it has
// the OTP block and what powers it, and which registers of its own it adds.
// Every difference between the chips lives in this table; the register code
// reads it and never asks which chip it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "efuse.h"

namespace sim {

// One condition on a register as the chip reads it: the OTP block is powered
// while every condition of the model holds.
struct PowerCondition {
    uint32_t address;
    uint32_t mask;
    bool set;  // true: the bits must be set; false: they must be clear
};

struct ResetWord {
    uint32_t address;
    uint32_t value;
};

struct ChipModel {
    const char* name;     // "5810N"
    uint32_t ids[2];      // chip ids that select it (0 = unused)
    const char* summary;  // one line for --help

    // eFuse register sets (all share the one array).
    const EfuseRegisterSet* efuse_sets[2];

    // The OTP word areas, the key area and the permission registers.
    bool has_otp;
    // Conditions that must all hold for OTP writes; none: writes at any time.
    PowerCondition otp_power[2];
    size_t otp_power_count;
    // The OTP status register 0x4B1002C4 (busy after each power change) and 0x4B1002C8.
    bool has_otp_status;
    // Layout register 0x802740, device id 0x800004, key enable 0x802010 and
    // the public-key words 0xD02000-0xD0203C.
    bool has_layout_keys;

    // Power-on values of registers of this model.
    ResetWord reset_words[2];
    size_t reset_word_count;
};

// The model a chip id selects: an exact id first, then the id's upper 16
// bits (chips that put a revision in the low half), else the 5810N.
const ChipModel& chip_model_for_id(uint32_t chip_id);

const ChipModel* chip_models_begin();
const ChipModel* chip_models_end();

// The models and their registers as `tesk_sim --help` shows them.
std::string chip_models_help();

}  // namespace sim
