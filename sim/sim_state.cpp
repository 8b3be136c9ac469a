/*
 * Keeps a VirtualChip's lasting state as files in one directory: flash contents and status
 * registers, security pages, eFuse bytes, register words, OTP cells and, with a TH25Q flash, its
 * configuration area. read_state_info looks only at flash.txt and efuse.bin, so the caller can
 * learn the stored flash id and eFuse size before building the chip. load_state checks every file
 * against the built chip before changing any of it. save_state writes each file through a
 * temporary copy and a rename. StateDirLock holds an exclusive lock on the directory's lock file
 * while it lives, so a second simulator cannot acquire the same directory.
 */
#include "sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace sim {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& dir, const char* name) { return (fs::path(dir) / name).string(); }

// A missing file is not an error: present is false and out is left as it was. An error from
// fs::exists counts as missing. A file that exists but cannot be opened fails with a message.
bool read_all(const std::string& path, std::vector<uint8_t>& out, bool& present, std::string& error) {
    std::error_code ec;
    present = fs::exists(path, ec);
    if (!present) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes to path.tmp, flushes, fsyncs and closes it, then renames it over path, so a reader sees
// either the old file or the complete new one. On any failure the temporary file is removed and
// path keeps its old contents.
bool write_atomic(const std::string& path, const void* data, size_t length, std::string& error) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // A zero length skips fwrite, because an empty vector may hand over a null pointer.
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    // Each step runs before ok is tested, so the file is still closed after a failed write.
    ok = (std::fflush(f) == 0) && ok;
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text, std::string& error) {
    return write_atomic(path, text.data(), text.size(), error);
}

// "key value" lines with hexadecimal or decimal values.
bool parse_key_values(const std::string& text, std::map<std::string, uint32_t>& out) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blank and '#' lines are skipped. A line needs a key and a value; words after them are
        // ignored, and a repeated key keeps its last value.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string key, value;
        if (!(ls >> key >> value)) return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 0);
        if (!end || *end) return false;
        out[key] = uint32_t(v);
    }
    return true;
}

}  // namespace

// Works before a chip exists: it takes the flash id from flash.txt and the eFuse size from the
// length of efuse.bin. A missing file leaves its has_ flag false, and a flash.txt without a mid
// line fails.
bool read_state_info(const std::string& dir, StateInfo& info, std::string& error) {
    info = StateInfo{};
    std::vector<uint8_t> text;
    bool present = false;
    if (!read_all(join(dir, "flash.txt"), text, present, error)) return false;
    if (present) {
        std::map<std::string, uint32_t> kv;
        if (!parse_key_values(std::string(text.begin(), text.end()), kv) || !kv.count("mid")) {
            error = join(dir, "flash.txt") + ": not a flash description";
            return false;
        }
        info.has_flash = true;
        info.flash_mid = kv["mid"];
    }
    std::error_code ec;
    std::string efuse = join(dir, "efuse.bin");
    if (fs::exists(efuse, ec)) {
        info.has_efuse = true;
        info.efuse_size = size_t(fs::file_size(efuse, ec));
    }
    return true;
}

// On any unreadable or ill-fitting file it returns false with error set and the chip untouched. A
// missing file leaves that part of the chip at its current values.
bool load_state(const std::string& dir, VirtualChip& chip, std::string& error) {
    SpiFlash& flash = chip.flash();
    char buf[200];

    // Read and check everything first; change the chip only when all of it fits.
    std::vector<uint8_t> flash_text, flash_bin, security, efuse, registers, otp_text, th25q;
    bool has_text = false, has_bin = false, has_security = false, has_efuse = false, has_registers = false;
    bool has_otp = false, has_th25q = false;
    if (!read_all(join(dir, "otp.txt"), otp_text, has_otp, error) ||
        !read_all(join(dir, "flash.txt"), flash_text, has_text, error) ||
        !read_all(join(dir, "flash.bin"), flash_bin, has_bin, error) ||
        !read_all(join(dir, "flash_security.bin"), security, has_security, error) ||
        !read_all(join(dir, "efuse.bin"), efuse, has_efuse, error) ||
        !read_all(join(dir, "registers.txt"), registers, has_registers, error) ||
        !read_all(join(dir, "th25q_config.bin"), th25q, has_th25q, error))
        return false;
    // The configuration area is loaded into a copy first, so that a bad file changes nothing.
    std::unique_ptr<Th25qConfig> th25q_area;
    // A saved configuration area is used only when the chip carries a TH25Q flash; otherwise
    // th25q_config.bin is read and ignored. The copy is built with the flash's own layout.
    if (has_th25q && flash.th25q()) {
        th25q_area = std::make_unique<Th25qConfig>(flash.th25q()->layout());
        if (!th25q_area->deserialize(th25q, error)) {
            error = join(dir, "th25q_config.bin") + ": " + error;
            return false;
        }
    }

    std::map<std::string, uint32_t> kv;
    if (has_text) {
        if (!parse_key_values(std::string(flash_text.begin(), flash_text.end()), kv) || !kv.count("mid")) {
            error = join(dir, "flash.txt") + ": not a flash description";
            return false;
        }
        // The stored flash id must match the model the chip was built with.
        if (kv["mid"] != flash.model().mid) {
            snprintf(buf, sizeof buf, "%s holds flash 0x%06X, but the chip carries 0x%06X (%s)", dir.c_str(),
                     kv["mid"], flash.model().mid, flash.model().name);
            error = buf;
            return false;
        }
    }
    if (has_bin && flash_bin.size() != flash.capacity()) {
        snprintf(buf, sizeof buf, "%s is %zu bytes, the flash holds %u", join(dir, "flash.bin").c_str(),
                 flash_bin.size(), flash.capacity());
        error = buf;
        return false;
    }
    // flash_security.bin is a run of records, each a 4-byte little-endian page number followed by
    // one security page. Its size must therefore be a whole multiple of the record size.
    if (has_security && security.size() % (4 + SpiFlash::kSecurityPageSize) != 0) {
        error = join(dir, "flash_security.bin") + ": truncated";
        return false;
    }
    if (has_efuse && efuse.size() != chip.efuse().size()) {
        snprintf(buf, sizeof buf, "%s is %zu bytes, the eFuse holds %zu", join(dir, "efuse.bin").c_str(), efuse.size(),
                 chip.efuse().size());
        error = buf;
        return false;
    }
    std::map<uint32_t, uint32_t> words;
    if (has_registers) {
        std::istringstream in(std::string(registers.begin(), registers.end()));
        std::string a, v;
        // registers.txt is read as whitespace-separated pairs of address and value in strtoul base
        // 0. Each address is rounded down to its word, so 0x1006 is stored under 0x1004, and a
        // later pair for the same word wins.
        while (in >> a >> v) {
            char *ea = nullptr, *ev = nullptr;
            unsigned long address = std::strtoul(a.c_str(), &ea, 0);
            unsigned long value = std::strtoul(v.c_str(), &ev, 0);
            if (*ea || *ev) {
                error = join(dir, "registers.txt") + ": bad line near \"" + a + " " + v + "\"";
                return false;
            }
            words[uint32_t(address) & ~3u] = uint32_t(value);
        }
    }

    std::map<uint32_t, uint32_t> otp_cells;
    if (has_otp && !OtpRegisters::parse_text(std::string(otp_text.begin(), otp_text.end()), otp_cells, error)) {
        error = join(dir, "otp.txt") + ": " + error;
        return false;
    }

    if (has_bin) flash.contents() = flash_bin;
    if (has_text) {
        // Keys sr1 to sr3 go to status registers 0 to 2; a key missing from flash.txt keeps that
        // register's current value.
        const char* keys[3] = {"sr1", "sr2", "sr3"};
        for (int i = 0; i < 3; ++i)
            if (kv.count(keys[i])) flash.set_status_register(i, uint8_t(kv[keys[i]]));
    }
    if (has_security) {
        // The pages are cleared first, so a page absent from the file does not survive from the
        // power-on state.
        flash.security_pages().clear();
        for (size_t at = 0; at < security.size(); at += 4 + SpiFlash::kSecurityPageSize) {
            uint32_t page = uint32_t(security[at]) | (uint32_t(security[at + 1]) << 8) |
                            (uint32_t(security[at + 2]) << 16) | (uint32_t(security[at + 3]) << 24);
            SpiFlash::SecurityPage bytes;
            std::memcpy(bytes.data(), &security[at + 4], bytes.size());
            flash.security_pages()[page] = bytes;
        }
    }
    if (has_efuse) chip.efuse().bytes() = efuse;
    // The register and OTP maps are replaced whole, not merged with the power-on values.
    if (has_registers) chip.registers().memory() = words;
    if (has_otp) chip.registers().otp().cells() = otp_cells;
    // The real area is filled from the same bytes that already deserialized into the copy, so the
    // result is ignored here.
    if (th25q_area) {
        std::string ignored;
        (void)flash.th25q()->deserialize(th25q, ignored);
    }
    return true;
}

bool save_state(const std::string& dir, VirtualChip& chip, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    SpiFlash& flash = chip.flash();
    char buf[64];
    std::string text;
    snprintf(buf, sizeof buf, "mid 0x%06X\n", flash.model().mid);
    text += buf;
    for (int i = 0; i < flash.model().status_regs; ++i) {
        snprintf(buf, sizeof buf, "sr%d 0x%02X\n", i + 1, flash.status_register(i));
        text += buf;
    }
    std::vector<uint8_t> security;
    for (const auto& [page, bytes] : flash.security_pages()) {
        for (int i = 0; i < 4; ++i) security.push_back(uint8_t(page >> (8 * i)));
        security.insert(security.end(), bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> th25q = flash.th25q() ? flash.th25q()->serialize() : std::vector<uint8_t>{};
    std::string registers;
    for (const auto& [address, value] : chip.registers().memory()) {
        snprintf(buf, sizeof buf, "0x%08X 0x%08X\n", address, value);
        registers += buf;
    }
    // Files are written one by one, and the chain stops at the first failure; files written before
    // it already hold the new state. th25q_config.bin is written only for a TH25Q flash.
    return write_atomic(join(dir, "flash.bin"), flash.contents().data(), flash.contents().size(), error) &&
           write_text(join(dir, "flash.txt"), text, error) &&
           write_atomic(join(dir, "flash_security.bin"), security.data(), security.size(), error) &&
           write_atomic(join(dir, "efuse.bin"), chip.efuse().bytes().data(), chip.efuse().size(), error) &&
           write_text(join(dir, "registers.txt"), registers, error) &&
           write_text(join(dir, "otp.txt"), chip.registers().otp().save_text(), error) &&
           (!flash.th25q() || write_atomic(join(dir, "th25q_config.bin"), th25q.data(), th25q.size(), error));
}

// Closing the descriptor releases the flock lock.
StateDirLock::~StateDirLock() {
    if (m_fd >= 0) close(m_fd);
}

bool StateDirLock::acquire(const std::string& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    std::string path = join(dir, "lock");
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process executes.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a second simulator fail at once instead of waiting. m_fd is reset to -1 so the
    // destructor does not close it a second time.
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        error = dir + " is in use by another simulator";
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

}  // namespace sim
