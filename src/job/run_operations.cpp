/*
 * Runs one download, erase or read job from start to finish. It first takes a JobRecord snapshot
 * of the job; for a download the image files are loaded again. It then opens the port, checks that
 * there is work to do, gets the bus and the current chip, and refuses ranges that lie past the end
 * of the flash before running the chip's operation. Every run ends with its elapsed time and a
 * banner. A failed run that had opened the port reboots the chip and leaves the port closed.
 */
#include "job/run_operations.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "job/chip_operations.h"
#include "flash/flash_models.h"
#include "job/current_chip.h"
#include "job/download.h"
#include "job/flash_bounds.h"
#include "job/job_record.h"
#include "job/link_counters.h"
#include "support/log.h"
#include "support/util.h"

namespace {

// The banners that end every run.
const char kDoneBanner[] =
    "\r\n==============================================================\r\n     _             (done)\n"
    "    | |                 \n  __| | ___  _ __   ___ \n / _  |/ _ \\|  _ \\ / _ \\\n"
    "| (_| | (_) | | | |  __/\n \\__,_|\\___/|_| |_|\\___|\n{All Finished Successfully}\n";

const char kWarningBanner[] =
    "\r\n==============================================================\r\n\t\t\t\t   (warning)\n"
    "\t                         (_)            \n\t__      ____ _ _ __ _ __  _ _ __   __ _ \n"
    "\t\\ \\ /\\ / / _` | '__| '_ \\| | '_ \\ / _` |\n\t \\ V  V / (_| | |  | | | | | | | | (_| |\n"
    "\t  \\_/\\_/ \\__,_|_|  |_| |_|_|_| |_|\\__, |\n\t                                   __/ |\n"
    "\t                                  |___/ \n";

// Picks which ChipOperations method runs and how its result is reported.
enum class Operation { download, erase, read };

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The final return false is reached only for a value outside the three enumerators.
bool run_chip_operation(ChipOperations& chip, Operation op) {
    switch (op) {
        case Operation::download:
            return chip.download();
        case Operation::erase:
            return chip.erase();
        case Operation::read:
            return chip.read();
    }
    return false;
}

// A download reports through job_log, while erase and read print straight to stdout; the flush
// puts the text out before any later output.
void report_success(Operation op) {
    switch (op) {
        case Operation::download:
            job_log(LOG_INFO, "Writing Flash OK                             \n");
            break;
        case Operation::erase:
            std::printf("Erasing Flash OK                             \n");
            break;
        case Operation::read:
            std::printf("Read Flash OK                             \n");
            break;
    }
    std::fflush(stdout);
}

void report_failure(Operation op) {
    switch (op) {
        case Operation::download:
            job_log(LOG_INFO, "Writing Flash Failed, code %d                \n", 0);
            break;
        case Operation::erase:
            std::printf("Erasing Flash Failed, code %d                \n", 0);
            break;
        case Operation::read:
            std::printf("Read Flash Failed, code %d                \n", 0);
            break;
    }
    std::fflush(stdout);
}

// Three address bytes reach 16 MiB; no flash the table knows is larger.
constexpr uint32_t kLargestFlashBytes = 0x1000000;

// Empty when the job's ranges lie inside the flash the chip reported. A
// flash missing from the table (which the chip's own steps report where
// they check the model) is taken to be at most 16 MiB.
std::string bounds_problem(const Download& job, const JobRecord& record, Operation op) {
    // m_flash_mid is the id read by read_flash_id while getting the bus, so this lookup is only
    // meaningful after GetBusOrRetry succeeded.
    const FlashModel* model = find_flash_model(job.m_flash_mid);
    const FlashUse use = op == Operation::download ? FlashUse::write
                         : op == Operation::erase  ? FlashUse::erase
                                                   : FlashUse::read;
    if (!model) return flash_bounds_problem(record, use, kLargestFlashBytes, "unknown flash, at most 16 MiB");
    return flash_bounds_problem(record, use, flash_size_bytes(*model), model->name);
}

// Returns 1 on success, -16 when a range was refused against the flash size, and 0 for every other
// failure.
int run_job_body(Download& job, JobRecord& record, Operation op) {
    if (op == Operation::erase) job_log(LOG_INFO, "start download thread. ");
    if (op == Operation::read) job_log(LOG_INFO, "start Read thread.");

    bool result = false;
    bool connected = false;
    bool refused = false;  // a range past the end of the flash
    int64_t start_ms = -1;
    if (!job.Connect(job.m_port)) {
        job_log(LOG_INFO, "Connect device fail!");
    } else {
        connected = true;
        bool has_work = true;
        // The list is checked only when images were given, so a read or erase without images goes
        // straight on to the bus.
        if (record.images_given) {
            if (record.images.empty()) {
                job_log(LOG_INFO, "No file is added!");
                has_work = false;
            } else {
                bool any_selected = false;
                for (const ImageEntry& entry : record.images) any_selected = any_selected || entry.selected;
                if (!any_selected) {
                    job_log(LOG_INFO, "No file is selected!");
                    has_work = false;
                }
            }
        }
        if (has_work) {
            bool bus = job.GetBusOrRetry(&record);
            // Timing starts only once the bus attempt is over, so connect and get-bus time are not
            // counted; when Connect fails, start_ms stays -1.
            start_ms = now_ms();
            ChipOperations* chip = current_chip();
            // A chip kind without a family (or none chosen) cannot run a job.
            if (!bus || chip == nullptr) {
                job_log(LOG_INFO, "GetBus fail!");
            } else if (std::string problem = bounds_problem(job, record, op); !problem.empty()) {
                job_log(LOG_ERROR, "%s", problem.c_str());
                refused = true;
            } else {
                // A reconnect that finds no answer counts a get-bus time-out.
                const int32_t timeouts = link_counters().getbus_timeouts;
                result = run_chip_operation(*chip, op);
                if (!result && link_counters().getbus_timeouts > timeouts) {
                    job_log(LOG_ERROR,
                            "The chip stopped answering during the run: the link was lost. Check the cable, the "
                            "chip's power and its reset wiring, then run again.");
                }
            }
        }
    }

    job.m_stop = 1;
    sleep_ms(10);
    int64_t end_ms = now_ms();
    // For example, start 10000 and end 12345 give 2.345 s; a missing start, or a wall clock that
    // stepped back, gives 0.
    double seconds = start_ms >= 0 && end_ms > start_ms ? (end_ms - start_ms) / 1000.0 : 0.0;
    job_log(LOG_INFO, "Total Test Time : %.3f s", seconds);

    if (result) {
        report_success(op);
        // m_asked_baudrate is set only by note_rate_not_carried under --baud-fallback, so this
        // line appears only when the rate was actually lowered.
        if (job.m_asked_baudrate != 0 && job.m_baudrate != job.m_asked_baudrate)
            job_log(LOG_INFO, "Working baud rate : %d (stepped down from %d by --baud-fallback)", job.m_baudrate,
                    job.m_asked_baudrate);
        job_log(LOG_INFO, "%s", kDoneBanner);
        return 1;
    }
    report_failure(op);
    // The closing sequence runs only if the first Connect succeeded: reboot, close, reopen, reboot
    // again, close. A failed reopen is only logged, and either way the port ends closed.
    if (connected) {
        job.Boot_Reboot();
        job_log(LOG_INFO, "Boot_Reboot\n");
        job.m_uart.Close();
        if (!job.Connect(job.m_port)) job_log(LOG_INFO, "Connect device fail!");
        job.Boot_Reboot();
        job.m_uart.Close();
    }
    job_log(LOG_ERROR, "%s", kWarningBanner);
    // A range past the end is a bad address, like one the command line refuses.
    return refused ? -16 : 0;
}

// m_stop is cleared here and set again at the end of run_job_body, so each run starts with it at
// 0.
int run_operation(Download& job, Operation op) {
    job.m_stop = 0;
    JobRecord record;
    if (op == Operation::download)
        build_download_record(&job, &record);
    else
        build_job_record(&job, &record);
    return run_job_body(job, record, op);
}

}  // namespace

// These are the only entry points; each returns run_job_body's code (1, 0 or -16).
int run_download_job(Download& job) { return run_operation(job, Operation::download); }
int run_erase_job(Download& job) { return run_operation(job, Operation::erase); }
int run_read_job(Download& job) { return run_operation(job, Operation::read); }
