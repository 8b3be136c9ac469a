// How close a download, read or erase through the real tesk_loader comes to
// the fastest run the line and the flash allow. Runs the built tesk_loader
// against a tesk_sim with wire and flash timing, and for each run prints the
// elapsed time, the floor from the simulator's own accounting (the time the
// line or the flash was busy), the pauses the protocol itself prescribes to
// the host, and the ratio
//
//     (elapsed - prescribed pauses) / floor
//
// where 1.00 is a host that adds nothing. Also the peak memory and the CPU
// time of the loader. A report, never a pass or fail.
//
//   line_bench [--runs N] [--baud B] [--size BYTES] MODE
//
// MODE: download   BYTES of random image with every other 4 KiB sector 0xFF, at 0
//       read       BYTES from 0
//       erase      BYTES from 0 (range erase)
//       skip-blank --skip-unchanged onto a blank flash
//       skip-same  --skip-unchanged of the image the flash already holds
//       skip-one   --skip-unchanged of the image with one sector changed
//       full-same  the same image again without --skip-unchanged (the comparison)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#if !defined(TESK_SIM_PATH) || !defined(TESK_LOADER_PATH)
#define TESK_SIM_PATH ""
#define TESK_LOADER_PATH ""
#endif

namespace {

namespace fs = std::filesystem;

struct Account {
    double floor = 0, wire = 0, busy = 0;
    long commands = 0;
};

bool read_account(const fs::path& path, Account& a) {
    std::ifstream in(path);
    if (!in) return false;
    std::string key;
    while (in >> key) {
        if (key == "rate") {
            std::string rest;
            std::getline(in, rest);
        } else if (key == "floor_s") {
            in >> a.floor;
        } else if (key == "wire_s") {
            in >> a.wire;
        } else if (key == "flash_busy_s") {
            in >> a.busy;
        } else if (key == "commands") {
            in >> a.commands;
        } else {
            std::string value;
            in >> value;
        }
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out_path) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The simulator's figures so far: it writes them on SIGUSR1.
bool snapshot(pid_t sim, const fs::path& account, Account& a) {
    std::error_code ec;
    fs::remove(account, ec);
    kill(sim, SIGUSR1);
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fs::exists(account) && read_account(account, a)) return true;
    }
    return false;
}

std::vector<uint8_t> make_image(size_t size, unsigned seed) {
    std::vector<uint8_t> image(size);
    std::mt19937 gen(seed);
    for (auto& b : image) b = uint8_t(gen());
    for (size_t s = 0x1000; s < size; s += 0x2000) std::memset(&image[s], 0xFF, std::min<size_t>(0x1000, size - s));
    return image;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Run {
    double elapsed = 0, cpu = 0;
    long max_rss_kib = 0;
    int exit_code = -1;
    Account cost;
};

bool run_loader(const std::vector<std::string>& args, const fs::path& log, pid_t sim, const fs::path& account,
                Run& run) {
    Account before, after;
    if (!snapshot(sim, account, before)) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, log.string());
    if (pid < 0) return false;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    run.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.max_rss_kib = usage.ru_maxrss;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!snapshot(sim, account, after)) return false;
    run.cost.floor = after.floor - before.floor;
    run.cost.wire = after.wire - before.wire;
    run.cost.busy = after.busy - before.busy;
    run.cost.commands = after.commands - before.commands;
    return true;
}

// Pauses the protocol prescribes to the host in one run, in seconds: the
// 200 ms reset pulse, 2 ms after the baud-rate command, three reboot
// commands 10 ms apart, 10 ms at the end of the run, and for a download
// 2 ms before and after each image's erase.
double prescribed_pauses(const std::string& mode) {
    double s = 0.200 + 0.002 + 0.030 + 0.010;
    if (mode != "read" && mode != "erase") s += 0.004;
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int baud = 2000000;
    size_t size = 0x200000;
    std::string mode;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--baud" && i + 1 < argc) baud = std::atoi(argv[++i]);
        else if (a == "--size" && i + 1 < argc) size = std::strtoul(argv[++i], nullptr, 0);
        else if (mode.empty() && a[0] != '-') mode = a;
        else {
            std::fprintf(stderr, "usage: line_bench [--runs N] [--baud B] [--size BYTES] MODE\n");
            return 2;
        }
    }
    static const char* kModes[] = {"download", "read", "erase", "skip-blank", "skip-same", "skip-one", "full-same"};
    if (std::find_if(std::begin(kModes), std::end(kModes), [&](const char* m) { return mode == m; }) == std::end(kModes)) {
        std::fprintf(stderr, "line_bench: MODE is one of download, read, erase, skip-blank, skip-same, skip-one, full-same\n");
        return 2;
    }
    size = (size + 0xFFF) & ~size_t(0xFFF);

    const fs::path dir = fs::temp_directory_path() / ("tesk_line_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path tty = dir / "tty", account = dir / "account.txt", log = dir / "runs.log";
    const std::vector<uint8_t> image = make_image(size, 1);
    write_file(dir / "image.bin", image);
    std::vector<uint8_t> changed = image;
    changed[size / 2 + 17] ^= 0x5A;
    write_file(dir / "changed.bin", changed);

    const pid_t sim = spawn({TESK_SIM_PATH, "--link", tty.string(), "--wire-timing", "--flash-timing",
                             "--reset-on-open", "--account", account.string()},
                            (dir / "sim.log").string());
    for (int i = 0; i < 200 && !fs::exists(tty); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sim < 0 || !fs::exists(tty)) {
        std::fprintf(stderr, "line_bench: tesk_sim did not start\n");
        return 1;
    }

    const std::string b = std::to_string(baud);
    char range[64];
    std::snprintf(range, sizeof range, "0-%zx", size);
    auto loader = [&](const std::string& sub, std::vector<std::string> extra) {
        std::vector<std::string> args{TESK_LOADER_PATH, sub, "-p", "0", "--device", tty.string(), "-b", b,
                                      "-o", dir.string(), "-d", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::string img = (dir / "image.bin").string();
    std::vector<std::string> prepare, measured;
    bool erase_before_each = false;
    if (mode == "download") {
        measured = loader("download", {"-i", img, "-s", "0"});
    } else if (mode == "read") {
        prepare = loader("download", {"-i", img, "-s", "0"});
        measured = loader("read", {"-i", (dir / "dump.bin").string(), "-s", range, "-c", "1"});
    } else if (mode == "erase") {
        measured = loader("erase", {"-f", range});
    } else if (mode == "skip-blank") {
        erase_before_each = true;
        measured = loader("download", {"-i", img, "-s", "0", "--skip-unchanged"});
    } else if (mode == "skip-same") {
        prepare = loader("download", {"-i", img, "-s", "0"});
        measured = loader("download", {"-i", img, "-s", "0", "--skip-unchanged"});
    } else if (mode == "full-same") {
        prepare = loader("download", {"-i", img, "-s", "0"});
        measured = loader("download", {"-i", img, "-s", "0"});
    } else {  // skip-one: each run changes one sector against the last
        prepare = loader("download", {"-i", img, "-s", "0"});
        measured = loader("download", {"-i", (dir / "changed.bin").string(), "-s", "0", "--skip-unchanged"});
    }

    Run r;
    if (!prepare.empty() && (!run_loader(prepare, log, sim, account, r) || r.exit_code != 1)) {
        std::fprintf(stderr, "line_bench: preparing download failed (see %s)\n", log.c_str());
        return 1;
    }
    std::printf("%s of %zu KiB at %d baud, %d runs (prescribed host pauses %.3f s)\n", mode.c_str(), size / 1024,
                baud, runs, prescribed_pauses(mode));
    std::printf("%4s %9s %9s %9s %9s %7s %9s %9s %6s\n", "run", "elapsed", "floor", "wire", "flash", "ratio",
                "cmds", "cpu", "MiB");
    std::vector<double> elapsed, ratios;
    for (int i = 0; i < runs; ++i) {
        if (erase_before_each && (!run_loader(loader("erase", {"-f", range}), log, sim, account, r) || r.exit_code != 1)) {
            std::fprintf(stderr, "line_bench: erase before the run failed\n");
            return 1;
        }
        if (mode == "skip-one" && i > 0) {
            // Back to the original so that the measured run changes one sector again.
            Run back;
            if (!run_loader(loader("download", {"-i", img, "-s", "0", "--skip-unchanged"}), log, sim, account, back)) return 1;
        }
        if (!run_loader(measured, log, sim, account, r)) {
            std::fprintf(stderr, "line_bench: run %d could not be measured\n", i + 1);
            return 1;
        }
        const double ratio = r.cost.floor > 0 ? (r.elapsed - prescribed_pauses(mode)) / r.cost.floor : 0;
        std::printf("%4d %8.3fs %8.3fs %8.3fs %8.3fs %7.3f %9ld %8.3fs %6.1f%s\n", i + 1, r.elapsed, r.cost.floor,
                    r.cost.wire, r.cost.busy, ratio, r.cost.commands, r.cpu, double(r.max_rss_kib) / 1024.0,
                    r.exit_code == 1 ? "" : "  FAILED RUN");
        elapsed.push_back(r.elapsed);
        ratios.push_back(ratio);
    }
    std::printf("median: elapsed %.3f s, ratio %.3f\n", median(elapsed), median(ratios));

    kill(sim, SIGTERM);
    int status = 0;
    waitpid(sim, &status, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
