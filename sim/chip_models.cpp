#include "chip_models.h"

#include <iterator>

namespace sim {

namespace {

// OTP power of each chip, as the chip's own power-on sequence leaves it:
// the 5820 sets bit 31 of 0x44880010 (latched, see efuse.h) and clears the
// isolation bit 3 of 0x44010040; the 5850 sets bit 31 of 0x44880000 and the
// write enable bit 0 of 0x4B00800C; the 5870 sets bit 31 of 0x44880000.
// The 5810N's and 5830's sequences change no bit, so their OTP takes writes
// at any time.
constexpr ChipModel kModels[] = {
    {"5810", {0x5810, 0}, "eFuse set A; no OTP block", {&kEfuseSetA, nullptr}, false, {}, 0, false, false, {}, 0},
    {"5810N",
     {0x5810C, 0},
     "eFuse set A; OTP words and keys take writes at any time (also every id no other row names)",
     {&kEfuseSetA, nullptr},
     true,
     {},
     0,
     false,
     false,
     {},
     0},
    {"5820",
     {0x5820, 0},
     "eFuse set A and the engine's set at 0x44880010; OTP powered by 0x44880010 bit 31 with 0x44010040 bit 3 "
     "clear; OTP status 0x4B1002C4",
     {&kEfuseSetA, &kEfuseSet5820},
     true,
     {{0x44880010, 0x80000000, true}, {0x44010040, 0x00000008, false}},
     2,
     true,
     false,
     {{0x44010040, 0x00000008}},
     1},
    {"5830", {0x5830, 0}, "eFuse set A; OTP takes writes at any time", {&kEfuseSetA, nullptr}, true, {}, 0, false,
     false, {}, 0},
    {"5850",
     {0x5850, 0x3D40},
     "eFuse set B; OTP powered by 0x44880000 bit 31 with 0x4B00800C bit 0 set",
     {&kEfuseSetB, nullptr},
     true,
     {{0x44880000, 0x80000000, true}, {0x4B00800C, 0x00000001, true}},
     2,
     false,
     false,
     {},
     0},
    {"5870",
     {0x5870, 0},
     "eFuse sets A and B; OTP powered by 0x44880000 bit 31; layout 0x802740, device id 0x800004, public key "
     "0xD02000-0xD0203C",
     {&kEfuseSetA, &kEfuseSetB},
     true,
     {{0x44880000, 0x80000000, true}},
     1,
     false,
     true,
     {},
     0},
};

constexpr size_t k5810N = 1;

const ChipModel* find_id(uint32_t id) {
    for (const ChipModel& m : kModels)
        for (uint32_t candidate : m.ids)
            if (candidate != 0 && candidate == id) return &m;
    return nullptr;
}

}  // namespace

const ChipModel& chip_model_for_id(uint32_t chip_id) {
    if (const ChipModel* m = find_id(chip_id)) return *m;
    if (chip_id > 0xFFFF)
        if (const ChipModel* m = find_id(chip_id >> 16)) return *m;
    return kModels[k5810N];
}

const ChipModel* chip_models_begin() { return std::begin(kModels); }
const ChipModel* chip_models_end() { return std::end(kModels); }

}  // namespace sim
