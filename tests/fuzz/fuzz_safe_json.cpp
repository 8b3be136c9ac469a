// The safe-json document loader: any file must load or be refused with a
// reason, and a refused document leaves the configuration as it was.
#include "frontend/security_config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SecurityConfig config;
    const SecurityConfig untouched = config;
    if (!load_safe_json(fuzz::input_file(data, size), config) && !(config == untouched)) __builtin_trap();
    return 0;
}
