// The virtual chip's side of the line: its frame parser and the boot ROM's
// handling of whatever frames the bytes make, as a host could send them.
#include <memory>
#include <string>

#include "frame_parser.h"
#include "virtual_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int64_t now = 0;
    sim::RomFrameParser parser;
    for (size_t i = 0; i < size; ++i) {
        if (auto frame = parser.feed(data[i], now + int64_t(i))) {
            if (frame->params.size() > sim::RomFrameParser::kMaxBody) __builtin_trap();
        }
    }

    static std::unique_ptr<sim::VirtualChip> chip = [] {
        std::string error;
        return sim::VirtualChip::create(sim::SimConfig{}, error);
    }();
    if (!chip) return 0;
    now += 1000;
    // Every input meets the boot ROM, not firmware an earlier input started.
    if (chip->mode() != sim::ChipMode::Rom) chip->reset_to_rom(now);
    chip->receive(data, size, chip->uart_baud(), now);
    std::vector<uint8_t> out;
    int baud = 0;
    now += 10000000;  // everything due by now
    while (chip->take_output(now, out, baud)) out.clear();
    return 0;
}
