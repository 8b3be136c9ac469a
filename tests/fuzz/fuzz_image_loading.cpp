// The image loader: plain images and packaged files with their record
// tables. Any file is loaded or refused; a refused file leaves the job's
// image list as it was.
#include "fuzz_input.h"
#include "job/download.h"
#include "support/log.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Download* job = [] {
        static FILE* quiet = std::fopen("/dev/null", "w");
        log_set_console(quiet);
        return new Download;
    }();
    job->m_images.clear();
    ImageEntry entry;
    entry.start = 0x11000;
    const int accepted = job->add_image(fuzz::input_file(data, size), 0, entry);
    if (accepted != 1 && !job->m_images.empty()) __builtin_trap();
    return 0;
}
