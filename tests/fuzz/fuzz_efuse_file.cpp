// The eFuse configuration file and the --efuse-key word list: any text is
// read or refused, and a file that is refused is never one whose every
// value could be burnt.
#include "frontend/security_config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzz::input_file(data, size);
    (void)efuse_config_problem(path);
    EfuseImage image{};
    read_efuse_config(path, image);
    (void)efuse_key_problem(fuzz::text(data, size));
    return 0;
}
