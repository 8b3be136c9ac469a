// The repair of the TH25Q configuration pages, in three stages that each mark
// themselves done in two copies of a flag:
//   stage 1 backs the configuration page(s) up and checks the backups,
//   stage 2 rewrites the configuration page(s) from the backups with the new
//           trim values, and checks them,
//   stage 3 erases the backups.
// A configuration page is erased only once the backup it is rewritten from
// has been read three times alike and looks like a configuration page: a
// stage that cannot trust its data stops with its code before the erase.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "flash/security_registers.h"
#include "flash/th25q_quirks.h"
#include "job/download.h"
#include "protocol/boot_intf.h"
#include "support/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every page that is read, backed up or rewritten is 256 bytes; stable_page and both
// looks_like_*_page checks rely on this size.
constexpr uint32_t kPage = 256;
constexpr uint8_t kFlagDone = 0x55;
// The three flag bytes at a variant's flag_address, read big-endian: stage 1 first, then stage 2,
// then stage 3. An erased byte reads 0xFF and a done stage 0x55, so 0x55FFFF means stage 1 is done
// and the repair resumes at stage 2.
constexpr uint32_t kAllDone = 0x555555;
constexpr uint32_t kStage1Done = 0x55FFFF;
constexpr uint32_t kStage2Done = 0x5555FF;
constexpr uint32_t kNothingDone = 0xFFFFFF;
// Written as byte 13 of the trim page by stage 2; its low seven bits, 0x7C, replace the 0x3C that
// stage 1 looks for.
constexpr uint8_t kNewTrim = 0xFC;

// Results of a stage: it completed; stage 1 found nothing to repair; or a
// failure code (0 or below).
constexpr int kStageDone = 1;
// Like any result other than kStageDone, it stops the stage loop; run_scratch_test then reports it
// as 1. No flag is written, so the trim byte is checked again on the next download.
constexpr int kNoRepairNeeded = 2;

// ---- security-area access -------------------------------------------------------

struct Area {
    CBootIntf& link;

    bool read(uint32_t address, uint32_t n, Bytes& out) {
        // The buffer is sized to n before the read, so callers can index out[0] after a 1-byte
        // read.
        out.assign(n, 0x00);
        return security_register_read(link, address, out.data(), n);
    }
    // Three reads of the same bytes.
    bool read3(uint32_t address, uint32_t n, std::array<Bytes, 3>& out) {
        // Stops at the first failed read; callers return as soon as this gives false and never
        // look at the partial results.
        for (Bytes& r : out)
            if (!read(address, n, r)) return false;
        return true;
    }
    bool program(uint32_t address, const Bytes& data) {
        return security_register_program(link, address, data.data(), uint32_t(data.size()));
    }
    // An erase needs write-enable first. && skips the erase when write-enable fails, so either
    // failure comes back as false.
    bool erase(uint32_t address) { return spi_write_enable(link) && security_register_erase(link, address); }

    // Three reads of `want.size()` bytes (or `read_bytes`), the first
    // want.size() of each equal to want: 0, else read_code or compare_code.
    int expect3(uint32_t address, const Bytes& want, int read_code, int compare_code, uint32_t read_bytes = 0) {
        std::array<Bytes, 3> r;
        // read_bytes lets a caller read a full page but compare only a prefix, as single_stage1
        // does with 32 bytes of the backup copy. It must be at least want.size() for the
        // comparison to stay inside each read.
        if (!read3(address, read_bytes ? read_bytes : uint32_t(want.size()), r)) return read_code;
        for (const Bytes& b : r)
            if (!std::equal(want.begin(), want.end(), b.begin())) return compare_code;
        return 0;
    }
    // A page read three times alike: 0 and the page, else read_code or compare_code.
    int stable_page(uint32_t address, Bytes& page, int read_code, int compare_code) {
        std::array<Bytes, 3> r;
        if (!read3(address, kPage, r)) return read_code;
        // If the three reads disagree, the data cannot serve as the source of a later rewrite, so
        // the compare code comes back and page is left untouched.
        if (r[0] != r[1] || r[1] != r[2]) return compare_code;
        page = r[0];
        return 0;
    }
    // Marks a stage done in both flag copies and checks them.
    int mark(uint32_t first, uint32_t second, int program_first, int program_second, int read_code, int compare_code) {
        // Both copies are programmed before either is verified, and the first step that fails
        // decides the code.
        if (!program(first, {kFlagDone})) return program_first;
        if (!program(second, {kFlagDone})) return program_second;
        if (int c = expect3(first, {kFlagDone}, read_code, compare_code)) return c;
        return expect3(second, {kFlagDone}, read_code, compare_code);
    }
};

// Bytes 0x40 and 0x41 serve as the trim page's signature; stage 1 checks them in the backup, and
// stage 2 checks them in the backup and in the rewritten page.
bool looks_like_trim_page(const Bytes& page) { return page.size() == kPage && page[0x40] == 0x00 && page[0x41] == 0xFF; }

// ---- the 4 and 8 Mbit parts -------------------------------------------------------

struct SinglePageLayout {
    // Flag addresses indexed by stage: index i is written when stage i+1 completes.
    uint32_t flags_first[3];
    uint32_t flags_second[3];
    // config is the page that gets repaired, and mirror is programmed with the same data in stage
    // 2. trim is config's byte 13, the byte kNewTrim replaces (0x6000 + 0x0D = 0x600D in both
    // layouts).
    uint32_t config;
    uint32_t mirror;
    // Stage 1 copies config to both; stage 2 rebuilds only from backup; stage 3 erases backup.
    uint32_t backup;
    uint32_t backup_copy;
    uint32_t trim;
    uint8_t new_byte9;
};

// The two layouts differ only in flag addresses and in where mirror and backup_copy sit.
const SinglePageLayout kLayout40 = {{0xED, 0xEE, 0xEF}, {0x1ED, 0x1EE, 0x1EF},
                                    0x6000, 0x6100, 0x3000, 0x3100, 0x600D, 0x71};
const SinglePageLayout kLayout80 = {{0x1ED, 0x1EE, 0x1EF}, {0x3ED, 0x3EE, 0x3FF},
                                    0x6000, 0x6200, 0x3000, 0x3200, 0x600D, 0x71};

// Bit 7 of the trim byte is masked, so 0xBC still counts as 0x3C and is repaired, while 0x7C from
// an earlier repair returns kNoRepairNeeded.
int single_stage1(Area& a, const SinglePageLayout& v) {
    Bytes trim;
    if (!a.read(v.trim, 1, trim)) return -8;
    if ((trim[0] & 0x7F) != 0x3C) return kNoRepairNeeded;
    // The backup area is erased before config is read, so a failure from here on can lose only the
    // backup, never the config page.
    if (!a.erase(v.backup)) return -10;
    Bytes d;
    if (int c = a.stable_page(v.config, d, -12, -14)) return c;
    if (!a.program(v.backup, d)) return -14;
    if (!a.program(v.backup_copy, d)) return -16;
    if (int c = a.expect3(v.backup, d, -17, -17)) return c;
    if (int c = a.expect3(v.backup_copy, Bytes(d.begin(), d.begin() + 32), -18, -18, kPage)) return c;
    if (int c = a.expect3(v.backup + 0x40, {0x00, 0xFF}, -19, -22)) return c;
    if (int c = a.mark(v.flags_first[0], v.flags_second[0], -22, -23, -25, -26)) return c;
    return kStageDone;
}

// Rebuilds from the backup, not from config, so a rerun after an interruption between the erase
// and the programming still has its source data.
int single_stage2(Area& a, const SinglePageLayout& v) {
    Bytes d;
    if (int c = a.stable_page(v.backup, d, -30, -32)) return c;
    if (!looks_like_trim_page(d)) return -32;
    d[9] = v.new_byte9;
    d[13] = kNewTrim;
    // The erase comes only after the backup has been read alike three times and passed the
    // signature check. If it is interrupted after this point, the stage-2 flag stays unset and the
    // next download repeats this stage from the backup.
    if (!a.erase(v.config)) return -28;
    if (!a.program(v.config, d)) return -32;
    if (!a.program(v.mirror, d)) return -34;
    if (int c = a.expect3(v.config, d, -35, -35)) return c;
    if (int c = a.expect3(v.mirror, d, -36, -36)) return c;
    if (int c = a.expect3(v.config + 0x40, {0x00, 0xFF}, -37, -38)) return c;
    std::array<Bytes, 3> t;
    // The trim byte is read back three times at its own address. The reads must agree and have
    // 0x7C in the low seven bits, the value stage 1 would no longer repair.
    if (!a.read3(v.trim, 1, t)) return -38;
    if (t[0] != t[1] || t[1] != t[2] || (t[0][0] & 0x7F) != 0x7C) return -40;
    if (int c = a.mark(v.flags_first[1], v.flags_second[1], -40, -42, -44, -45)) return c;
    return kStageDone;
}

// Runs only once stage 2's flags are set and the backups are no longer needed; if it is
// interrupted, resuming just erases them again.
int single_stage3(Area& a, const SinglePageLayout& v) {
    if (!a.erase(v.backup)) return -46;
    if (!a.program(v.flags_first[2], {kFlagDone})) return -48;
    if (!a.program(v.flags_second[2], {kFlagDone})) return -51;
    if (a.expect3(v.flags_first[2], {kFlagDone}, -1, -1) || a.expect3(v.flags_second[2], {kFlagDone}, -1, -1))
        return 0;
    return kStageDone;
}

// ---- the 16 Mbit part -------------------------------------------------------------

constexpr uint32_t k16Flags1[3] = {0x9ED, 0x9EE, 0x9EF};
// Second flag copies; run_scratch_test reads this part's three flags starting at 0xBED.
constexpr uint32_t k16Flags2[3] = {0xBED, 0xBEE, 0xBEF};

// 0x13 at byte 0 and 0x14 at byte 0x23 are taken as the signature of the page at 0x400.
bool looks_like_first_page(const Bytes& page) { return page.size() == kPage && page[0x00] == 0x13 && page[0x23] == 0x14; }

// The 16 Mbit part has two configuration pages, 0x400 and 0x500, with mirrors at 0x600 and 0x700.
// They are backed up to 0x000 and 0x200, and to 0x100 and 0x300. One erase at 0x000 comes before
// all four backups are programmed.
int sixteen_stage1(Area& a) {
    Bytes trim;
    if (!a.read(0x50D, 1, trim)) return -8;
    if ((trim[0] & 0x7F) != 0x3C) return kNoRepairNeeded;
    if (!a.erase(0x000)) return -10;

    Bytes d1;
    if (int c = a.stable_page(0x400, d1, -12, -14)) return c;
    if (!a.program(0x000, d1)) return -14;
    if (!a.program(0x200, d1)) return -16;
    if (int c = a.expect3(0x000, d1, -17, -17)) return c;
    if (int c = a.expect3(0x200, d1, -18, -18)) return c;

    std::array<Bytes, 3> r;
    if (!a.read3(0x500, kPage, r)) return -19;
    // The first two reads must match fully, and the third must match only in its first 156 bytes.
    if (r[0] != r[1] || !std::equal(r[1].begin(), r[1].begin() + 156, r[2].begin())) return -20;
    const Bytes& d2 = r[0];
    if (!a.program(0x100, d2)) return -21;
    if (!a.program(0x300, d2)) return -23;
    if (int c = a.expect3(0x100, d2, -24, -24)) return c;
    if (int c = a.expect3(0x300, d2, -25, -25)) return c;

    // Before the flag is set, the backups must carry the signatures that stage 2 will require:
    // 0x13 and 0x14 in the first page, and 0x00, 0xFF at 0x140.
    if (int c = a.expect3(0x000, {0x13}, -26, -27)) return c;
    if (int c = a.expect3(0x023, {0x14}, -27, -28)) return c;
    if (int c = a.expect3(0x140, {0x00, 0xFF}, -28, -29)) return c;

    if (!a.program(k16Flags1[0], {kFlagDone})) return -30;
    if (!a.program(k16Flags2[0], {kFlagDone})) return -32;
    if (int c = a.expect3(k16Flags1[0], {kFlagDone}, -33, -34)) return c;
    if (int c = a.expect3(k16Flags2[0], {kFlagDone}, -33, -35)) return c;
    return kStageDone;
}

int sixteen_stage2(Area& a) {
    // Both backups are read and checked before the configuration block goes.
    Bytes d1, d2;
    if (int c = a.stable_page(0x000, d1, -38, -39)) return c;
    if (!looks_like_first_page(d1)) return -39;
    if (int c = a.stable_page(0x100, d2, -45, -46)) return c;
    if (!looks_like_trim_page(d2)) return -46;
    // The same patch as the single-page parts, with 0x79 as byte 9; byte 13 lands at 0x50D, the
    // address stage 1 tests.
    d2[9] = 0x79;
    d2[13] = kNewTrim;

    // From this erase until the programming that follows, both configuration pages are empty. If
    // it is interrupted, the stage-2 flag stays unset, so the next run restarts here from the
    // backups, which are untouched.
    if (!a.erase(0x400)) return -36;
    if (!a.program(0x400, d1)) return -40;
    if (!a.program(0x600, d1)) return -42;
    if (int c = a.expect3(0x400, d1, -43, -43)) return c;
    if (int c = a.expect3(0x600, d1, -44, -44)) return c;
    if (!a.program(0x500, d2)) return -47;
    if (!a.program(0x700, d2)) return -49;
    if (int c = a.expect3(0x500, d2, -50, -50)) return c;
    if (int c = a.expect3(0x700, d2, -51, -51)) return c;

    if (int c = a.expect3(0x400, {0x13}, -52, -53)) return c;
    if (int c = a.expect3(0x423, {0x14}, -53, -54)) return c;
    if (int c = a.expect3(0x540, {0x00, 0xFF}, -54, -55)) return c;
    // An exact compare, while the single-page parts mask bit 7 of the trim byte.
    if (int c = a.expect3(0x50D, {kNewTrim}, -56, -56)) return c;

    if (!a.program(k16Flags1[1], {kFlagDone})) return -57;
    if (!a.program(k16Flags2[1], {kFlagDone})) return -59;
    if (int c = a.expect3(k16Flags1[1], {kFlagDone}, -60, -60)) return c;
    if (int c = a.expect3(k16Flags2[1], {kFlagDone}, -61, -61)) return c;
    return kStageDone;
}

int sixteen_stage3(Area& a) {
    if (!a.erase(0x000)) return -63;
    if (!a.program(k16Flags1[2], {kFlagDone})) return -66;
    if (!a.program(k16Flags2[2], {kFlagDone})) return -68;
    if (int c = a.expect3(k16Flags1[2], {kFlagDone}, -69, -69)) return c;
    if (int c = a.expect3(k16Flags2[2], {kFlagDone}, -70, -70)) return c;
    return kStageDone;
}

// ---- the frame shared by the three parts -----------------------------------------------

struct Variant {
    const char* name;
    // Start of the three flag bytes, read as one big-endian value.
    uint32_t flag_address;
    int exit_codes[2];  // failed 55, failed 88
    // Stage functions indexed 0 to 2, each called with layout: the single-page wrappers cast it
    // back to SinglePageLayout, and the 16 Mbit ones ignore it.
    int (*stages[3])(Area&, const void*);
    const void* layout;
};

int single1(Area& a, const void* v) { return single_stage1(a, *static_cast<const SinglePageLayout*>(v)); }
int single2(Area& a, const void* v) { return single_stage2(a, *static_cast<const SinglePageLayout*>(v)); }
int single3(Area& a, const void* v) { return single_stage3(a, *static_cast<const SinglePageLayout*>(v)); }
int sixteen1(Area& a, const void*) { return sixteen_stage1(a); }
int sixteen2(Area& a, const void*) { return sixteen_stage2(a); }
int sixteen3(Area& a, const void*) { return sixteen_stage3(a); }

// The 16 Mbit part reads its flags from the second copies at 0xBED, and the others from the first
// copies.
const Variant kVariant16 = {"chip_scratch_test_16", 0xBED, {-71, -72}, {sixteen1, sixteen2, sixteen3}, nullptr};
const Variant kVariant40 = {"chip_scratch_test_40", 0xED, {-54, -55}, {single1, single2, single3}, &kLayout40};
const Variant kVariant80 = {"chip_scratch_test_80", 0x1ED, {-54, -55}, {single1, single2, single3}, &kLayout80};

// Sends the bytes as one SPI transfer with no receive buffer; the result is true only on BOOT_OK.
bool spi(CBootIntf& link, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> tx(bytes);
    return link.FlashSpiCommand(tx.data(), nullptr, int(tx.size())) == BOOT_OK;
}

// The link at the rate every bridge carries; false (after the message) when it cannot be had.
bool safe_link_speed(Download* job, CBootIntf& link, int retry_limit, const JobRecord* record) {
    const int safe = job->SafeBaudRate();
    for (int attempt = 0; attempt < job->m_retry_count; ++attempt) {
        if (link.SetBaudRate(safe, job->m_fast_link) == BOOT_OK) return true;
        if (attempt == retry_limit - 1) {
            job_log(LOG_INFO, "SetBR5810N fail!");
            return false;
        }
        job->m_baudrate = safe;
        (void)job->SWDL_ConnectRetry(record);
    }
    return true;
}

int run_scratch_test(Download* job, const Variant& v, int retry_limit, const JobRecord* record) {
    // A null job returns 0, the plain failure code.
    if (!job) return 0;
    job_log(LOG_INFO, "%s begin", v.name);
    CBootIntf link(&job->m_uart);
    // These four commands, in this order, come before any access to the security area. Each
    // failing step has its own code, from -2 to -5, and returns without sending the exit commands.
    if (!spi(link, {0x33})) return -2;
    if (!spi(link, {0xCC})) return -3;
    if (!spi(link, {0xAA})) return -4;
    if (!spi(link, {0xFA, 0x01, 0x20, 0x0D, 0x03})) return -5;
    Area area{link};
    Bytes f;
    if (!area.read(v.flag_address, 3, f)) return -7;
    const uint32_t flag = (uint32_t(f[0]) << 16) | (uint32_t(f[1]) << 8) | f[2];
    job_log(LOG_ERROR, "%s flag: 0x%.6x", v.name, flag);

    // result stays 1 when the flag matches none of the known patterns: first is then 3, no stage
    // runs, and the part is reported as repaired.
    int result = 1;
    if (flag == kAllDone) {
        result = kScratchNothingToDo;
    } else {
        // The link speed is changed only when a stage may run; an all-done flag skips it.
        if (!safe_link_speed(job, link, retry_limit, record)) return -1;
        int first = 3;
        if (flag == kNothingDone) first = 0;
        if (flag == kStage1Done) first = 1;
        if (flag == kStage2Done) first = 2;
        // Stages run in order, starting from the first one not done. Any result other than
        // kStageDone stops the loop and becomes the return value.
        for (int stage = first; stage < 3; ++stage) {
            result = v.stages[stage](area, v.layout);
            if (result != kStageDone) break;
        }
        if (result == kNoRepairNeeded) result = 1;
    }
    // The flash goes back to normal operation also after a failed stage; the
    // stage's code says more than a failed exit would.
    if (!spi(link, {0x55})) return result < 1 ? result : v.exit_codes[0];
    if (!spi(link, {0x88})) return result < 1 ? result : v.exit_codes[1];
    job_log(LOG_INFO, "%s end", v.name);
    return result;
}

}  // namespace

// The three entry points differ only in the Variant they pass on.
int chip_scratch_test_16(Download* job, int retry_limit, const JobRecord* record) {
    return run_scratch_test(job, kVariant16, retry_limit, record);
}

int chip_scratch_test_40(Download* job, int retry_limit, const JobRecord* record) {
    return run_scratch_test(job, kVariant40, retry_limit, record);
}

int chip_scratch_test_80(Download* job, int retry_limit, const JobRecord* record) {
    return run_scratch_test(job, kVariant80, retry_limit, record);
}
