// tesk_sim: a virtual chip served on a pseudo-terminal.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "flash_models.h"
#include "pty_server.h"
#include "sim_options.h"
#include "sim_state.h"
#include "virtual_chip.h"

namespace {

// Set by SIGINT, SIGTERM and SIGHUP. serve() watches it and returns once it is set.
std::atomic<bool> g_stop{false};

// Set by SIGUSR1. tick clears it with exchange, so each signal writes the account file once.
std::atomic<bool> g_report{false};

// The handlers only store to atomics; all real work happens in tick.
void on_signal(int) { g_stop.store(true); }
void on_report_signal(int) { g_report.store(true); }

void install_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: poll returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_report_signal;
    sigaction(SIGUSR1, &sa, nullptr);
    // Ignoring SIGPIPE makes a write to a closed peer fail with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

void list_flash() {
    size_t count = 0;
    const sim::SimFlashModel* models = sim::flash_models(&count);
    std::printf("%-10s %-15s %-6s %9s  %s\n", "id", "name", "vendor", "KiB", "status registers");
    for (size_t i = 0; i < count; ++i)
        std::printf("0x%06X   %-15s %-6s %9u  %u\n", models[i].mid, models[i].name, models[i].vendor,
                    models[i].size_bytes / 1024, models[i].status_regs);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimProgramOptions options;
    int rc = sim::parse_sim_options(argc, argv, options);
    // A non-negative result means option parsing already finished the run, and that result is the
    // exit code. A negative result means continue.
    if (rc >= 0) return rc;
    if (options.list_flash) {
        list_flash();
        return 0;
    }

    std::string error;
    sim::StateDirLock lock;
    if (!options.state_dir.empty()) {
        sim::StateInfo info;
        // The lock is taken before the state is read and is held until main returns.
        if (!lock.acquire(options.state_dir, error) || !sim::read_state_info(options.state_dir, info, error)) {
            std::fprintf(stderr, "tesk_sim: %s\n", error.c_str());
            return 1;
        }
        // The state decides what was not asked for explicitly.
        if (info.has_flash && !options.flash_given) options.chip.flash_mid = info.flash_mid;
        if (info.has_efuse && !options.efuse_size_given) options.chip.efuse_size = info.efuse_size;
    }
    std::unique_ptr<sim::VirtualChip> chip = sim::VirtualChip::create(options.chip, error);
    // The state is loaded only after the chip has been built with the flash and eFuse size the
    // state may have chosen.
    if (!chip || (!options.state_dir.empty() && !sim::load_state(options.state_dir, *chip, error))) {
        std::fprintf(stderr, "tesk_sim: %s\n", error.c_str());
        return 1;
    }

    FILE* command_log = nullptr;
    if (!options.command_log_path.empty()) {
        // Append mode lets successive runs add to the same log.
        command_log = std::fopen(options.command_log_path.c_str(), "a");
        if (!command_log) {
            std::fprintf(stderr, "tesk_sim: cannot open %s\n", options.command_log_path.c_str());
            return 1;
        }
    }
    const int64_t t0 = sim::PtyServer::now_us();
    bool verbose = options.verbose;
    chip->command_log().set_keep_records(false);
    // Records are not kept in memory; each one is written as a line timed in seconds from t0.
    chip->command_log().set_observer([command_log, verbose, t0](const sim::CommandRecord& r) {
        std::string line = r.describe();
        double t = double(r.time_us - t0) / 1e6;
        if (command_log) {
            std::fprintf(command_log, "%.6f %s\n", t, line.c_str());
            // Flushing each line keeps the file current if the process is killed.
            std::fflush(command_log);
        }
        if (verbose) std::fprintf(stderr, "%10.6f %s\n", t, line.c_str());
    });

    install_signals();
    sim::PtyServer server;
    server.set_reset_on_open(options.reset_on_open);
    if (!server.open(options.link_path, error)) {
        std::fprintf(stderr, "tesk_sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.slave_path().c_str());
    std::fflush(stdout);
    const sim::SimFlashModel& model = chip->flash().model();
    std::fprintf(stderr, "tesk_sim: chip 0x%X on %s%s%s, flash %s 0x%06X (%u KiB), eFuse %zu bytes\n",
                 options.chip.chip_id, server.slave_path().c_str(), options.link_path.empty() ? "" : " linked at ",
                 options.link_path.c_str(), model.name, model.mid, model.size_bytes / 1024, chip->efuse().size());

    // Save once the chip changed and the line was quiet for half a second,
    // and at least every five seconds while it keeps changing.
    uint64_t saved_changes = chip->change_count();
    // seen_changes and last_change record when the change count last moved, which measures the
    // quiet time since the last change.
    uint64_t seen_changes = saved_changes;
    int64_t last_change = 0, last_save = t0;
    bool save_failed = false;
    // A failed save is reported once until a save succeeds. saved_changes stays old, so the next
    // tick tries again.
    auto save = [&](int64_t now) {
        if (options.state_dir.empty()) return;
        if (!sim::save_state(options.state_dir, *chip, error)) {
            if (!save_failed) std::fprintf(stderr, "tesk_sim: %s\n", error.c_str());
            save_failed = true;
            return;
        }
        save_failed = false;
        saved_changes = chip->change_count();
        last_save = now;
    };
    // The figures so far, replacing what the file held.
    auto write_account = [&]() {
        if (options.account_path.empty()) return;
        // Writing to a .tmp file and renaming it means a reader sees either the old figures or the
        // new ones, never a partial file.
        std::string tmp = options.account_path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "tesk_sim: cannot write %s\n", tmp.c_str());
            return;
        }
        std::string text = chip->account().machine_report();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), options.account_path.c_str());
    };
    auto tick = [&](int64_t now) {
        if (g_report.exchange(false)) write_account();
        uint64_t changes = chip->change_count();
        if (changes != seen_changes) {
            seen_changes = changes;
            last_change = now;
        }
        // If changes stop at time t, the save happens at the first tick after t plus 0.5 s. If
        // changes keep coming, a save happens once 5 s have passed since the last one.
        if (changes != saved_changes && (now - last_change > 500000 || now - last_save > 5000000)) save(now);
    };

    // serve() calls tick as it runs and returns when g_stop is set or an error occurs.
    bool ok = server.serve(*chip, g_stop, tick, error);
    if (!ok) std::fprintf(stderr, "tesk_sim: %s\n", error.c_str());
    // A final save runs whether or not serve() succeeded.
    save(sim::PtyServer::now_us());
    server.close();
    write_account();
    std::fputs(chip->account().report("tesk_sim: ").c_str(), stderr);
    for (const sim::SecureWriter::Start& start : chip->writer().starts())
        std::fprintf(stderr, "tesk_sim: secure writer started: %zu bytes loaded, CRC 0x%08X\n", start.size, start.crc);
    if (command_log) std::fclose(command_log);
    // The exit status is 1 if serving failed or the latest save failed.
    return ok && !save_failed ? 0 : 1;
}
