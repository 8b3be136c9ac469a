#include <memory>

#include "frontend/run_driver.h"
#include "job/download.h"
#include "support/platform.h"

int main(int argc, char** argv) {
    install_crash_dump();
    int result = 0;
    {
        // The serial port's 1 ms read waits and the job's short sleeps are
        // only that fine while the period is asked for.
        TimerPeriod period;
        auto job = std::make_unique<Download>();
        result = run_command_line(*job, argc, argv);
        job.reset();
    }
    return result;
}
