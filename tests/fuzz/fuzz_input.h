// Helpers shared by the fuzz targets: a text from the input, and a file
// holding the input for readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// The same file for every input of one process, rewritten each time.
inline const std::string& input_file(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tesk_fuzz_" + std::to_string(getpid()) + ".in";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzz
