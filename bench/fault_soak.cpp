// Fault soak: many downloads, reads and erases against the virtual chip,
// each with a random pre-filled flash and a random seeded fault, and each
// run classified from the simulator's saved flash:
//   exact      the run succeeded and the flash (and a read's file) is right
//   clean      the run failed and nothing outside the asked range changed
//   false      the run reported success but the result is wrong
//   damage     the run failed and changed flash outside the asked range
//   hang       the run did not end within its time limit
// Prints the counts, and the seed of every run that is not exact or clean,
// so it can be run again alone: fault_soak --seed S --runs 1 --keep DIR.
// Exit code 1 when any run was false, damage or hang.
//
//   fault_soak [--runs N] [--seed S] [--keep DIR] [--verbose]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_process.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kFlashSize = 0x200000;  // the simulator's default GD25Q16B

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

struct Run {
    std::string op;
    std::vector<std::string> sim_args;
    std::vector<std::string> loader_args;
    uint32_t start = 0;   // the range the run may change
    uint32_t length = 0;
    Bytes image;          // download: what lands at start (padded)
};

// A fault the simulator injects, chosen by the run's seed.
std::vector<std::string> pick_fault(std::mt19937& rng, uint32_t seed) {
    std::vector<std::string> f = {"--seed", std::to_string(seed)};
    auto n = [&](int lo, int hi) { return std::to_string(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
        case 0: break;  // none
        case 1: f.insert(f.end(), {"--fault-noise", n(1, 16)}); break;
        case 2: f.insert(f.end(), {"--fault-drop-answer", n(2, 6) + "," + n(8, 20) + "," + n(22, 40)}); break;
        case 3: f.insert(f.end(), {"--fault-corrupt-answer", n(2, 10) + "," + n(12, 40)}); break;
        case 4: f.insert(f.end(), {"--fault-silent-after", n(3, 60)}); break;
        case 5: f.insert(f.end(), {"--fault-program-bit-error", n(1, 6)}); break;
        case 6: f.insert(f.end(), {"--fault-max-baud", "921600"}); break;
        case 7: f.push_back("--fault-stuck-protect"); break;
    }
    return f;
}

Run plan(std::mt19937& rng, uint32_t seed, const fs::path& dir) {
    Run r;
    r.sim_args = pick_fault(rng, seed);
    const char* rates[] = {"115200", "921600", "2000000"};
    const std::string baud = rates[std::uniform_int_distribution<int>(0, 2)(rng)];
    // Mostly sector-aligned starts, some not, all within the flash.
    auto address = [&](uint32_t room) {
        uint32_t a = std::uniform_int_distribution<uint32_t>(0, (kFlashSize - room) / 0x100)(rng) * 0x100;
        if (rng() % 2) a &= ~0xFFFu;
        return a;
    };
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: {
            r.op = "download";
            const uint32_t size = std::uniform_int_distribution<uint32_t>(1, 0x30000)(rng);
            r.start = address((size + 0xFF) & ~0xFFu);
            r.image.resize(size);
            for (auto& b : r.image) b = uint8_t(rng());
            write_file(dir / "app.bin", r.image);
            r.image.resize((size + 0xFF) & ~0xFFu, 0xFF);
            r.length = uint32_t(r.image.size());
            r.loader_args = {"-i", "app.bin", "-s", hex(r.start)};
            break;
        }
        case 1: {
            r.op = "read";
            r.length = std::uniform_int_distribution<uint32_t>(1, 0x20000)(rng);
            r.start = address(r.length);
            r.loader_args = {"-i", "dump.bin", "-s", hex(r.start) + "-" + hex(r.length), "-c", "1"};
            break;
        }
        case 2: {
            r.op = "erase";
            r.length = std::uniform_int_distribution<uint32_t>(1, 0x40000)(rng);
            r.start = address(r.length);
            r.loader_args = {"-f", hex(r.start) + "-" + hex(r.length)};
            break;
        }
    }
    r.loader_args.insert(r.loader_args.end(), {"-b", baud, "-g", "3", "--retrycnt", "5"});
    return r;
}

std::string classify(const Run& r, const ProgramResult& result, const Bytes& before, const Bytes& after,
                     const fs::path& dir) {
    if (result.timed_out) return "hang";
    Bytes expected = before;
    if (r.op == "download") std::copy(r.image.begin(), r.image.end(), expected.begin() + r.start);
    if (r.op == "erase") std::fill(expected.begin() + r.start, expected.begin() + r.start + r.length, 0xFF);
    if (result.exit_code == 1) {
        if (after != expected) return "false";
        if (r.op == "read") {
            const Bytes dump = read_file(dir / "dump.bin");
            if (dump != Bytes(before.begin() + r.start, before.begin() + r.start + r.length)) return "false";
        }
        return "exact";
    }
    if (after.size() != before.size()) return "damage";
    for (uint32_t a = 0; a < kFlashSize; ++a) {
        const bool inside = r.op != "read" && a >= r.start && a < r.start + r.length;
        if (!inside && after[a] != before[a]) return "damage";
    }
    return "clean";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    uint32_t first_seed = 1;
    std::string keep;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) first_seed = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--verbose") verbose = true;
        else {
            std::fprintf(stderr, "usage: fault_soak [--runs N] [--seed S] [--keep DIR] [--verbose]\n");
            return 2;
        }
    }
    const fs::path base = keep.empty() ? fs::temp_directory_path() / ("tesk_soak_" + std::to_string(getpid()))
                                       : fs::path(keep);
    std::map<std::string, int> counts;
    std::vector<std::string> bad;
    for (int i = 0; i < runs; ++i) {
        const uint32_t seed = first_seed + uint32_t(i);
        const fs::path dir = base / ("run" + std::to_string(seed));
        fs::remove_all(dir);
        fs::create_directories(dir / "state");
        std::mt19937 rng(seed);
        Bytes before(kFlashSize);
        for (auto& b : before) b = uint8_t(rng());
        write_file(dir / "state" / "flash.bin", before);
        const Run r = plan(rng, seed, dir);

        SimProcess sim;
        std::vector<std::string> sim_args = {"--link", (dir / "tty").string(), "--state", (dir / "state").string(),
                                             "--reset-on-open", "--command-log", (dir / "commands.log").string()};
        sim_args.insert(sim_args.end(), r.sim_args.begin(), r.sim_args.end());
        if (!sim.start(TESK_SIM_PATH, sim_args)) {
            std::fprintf(stderr, "seed %u: tesk_sim did not start: %s\n", seed, sim.error().c_str());
            return 1;
        }
        std::vector<std::string> args = {r.op, "-p", "0", "--device", (dir / "tty").string(), "-o", dir.string()};
        args.insert(args.end(), r.loader_args.begin(), r.loader_args.end());
        RunOptions options;
        options.cwd = dir.string();
        options.timeout_ms = 180000;
        const ProgramResult result = run_program(TESK_LOADER_PATH, args, options);
        sim.stop();
        const std::string verdict = classify(r, result, before, read_file(dir / "state" / "flash.bin"), dir);
        ++counts[verdict];

        std::string line = "seed " + std::to_string(seed) + ": " + verdict + " (" + r.op;
        for (const auto& s : r.loader_args) line += " " + s;
        line += " |";
        for (const auto& s : r.sim_args) line += " " + s;
        line += ")";
        if (verdict != "exact" && verdict != "clean") bad.push_back(line);
        if (verbose) std::printf("%s\n", line.c_str());
        if (keep.empty() && (verdict == "exact" || verdict == "clean")) fs::remove_all(dir);
    }
    if (keep.empty() && bad.empty()) fs::remove_all(base);
    std::printf("%d runs:", runs);
    for (const char* k : {"exact", "clean", "false", "damage", "hang"}) std::printf(" %s %d", k, counts[k]);
    std::printf("\n");
    for (const auto& b : bad) std::printf("%s\n", b.c_str());
    if (!bad.empty() && keep.empty()) std::printf("their files are in %s\n", base.c_str());
    return bad.empty() ? 0 : 1;
}
