/*
 * Models the OTP block's registers for one chip model: kind_of sorts each word address into a
 * kind, and read and write dispatch on it. Non-volatile cells share one address-to-value map.
 * Writes to words and keys only OR bits in, permission registers only raise their 4-bit fields,
 * and a word's field gates its reads and writes. Power is judged by peeking the model's conditions
 * in other registers, and after_write turns a power change into a run of busy status reads.
 */
#include "otp.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

bool within(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

bool otp_permission_field(uint32_t address, PermissionField& out) {
    // The byte within the word is ignored. In area A, eight consecutive words share one register,
    // one nibble each: 0x4B100424 is offset 0x24, so register kOtpPermissionA + 4, nibble 1. In
    // area B, a register covers 1 KiB and a nibble covers 128 bytes: 0x4B010480 gives register
    // kOtpPermissionB + 4, nibble 1.
    address &= ~3u;
    if (within(address, kOtpAreaA, kOtpAreaAEnd)) {
        out = {kOtpPermissionA + 4 * ((address - kOtpAreaA) >> 5), (address >> 2) & 7};
        return true;
    }
    if (within(address, kOtpAreaB, kOtpAreaBEnd)) {
        out = {kOtpPermissionB + 4 * ((address - kOtpAreaB) >> 10), (address >> 7) & 7};
        return true;
    }
    return false;
}

OtpRegisters::OtpRegisters(const ChipModel& model, const SimConfig& config, Peek peek)
    : m_model(&model), m_config(&config), m_peek(std::move(peek)) {}

void OtpRegisters::power_on() {
    m_layout_bit31 = false;
    m_busy_left = 0;
    // Taking the present power state as the baseline keeps the reset itself from counting as a
    // power change on the next after_write.
    m_was_powered = powered();
}

bool otp_block_owns(const ChipModel& model, uint32_t address) {
    return OtpRegisters::kind_of(model, address & ~3u) != OtpRegisters::Kind::None;
}

OtpRegisters::Kind OtpRegisters::kind_of(const ChipModel& model, uint32_t a) {
    if (model.has_otp) {
        if (within(a, kOtpAreaA, kOtpAreaAEnd) || within(a, kOtpAreaB, kOtpAreaBEnd)) return Kind::Word;
        if (within(a, kOtpKeyArea, kOtpKeyAreaEnd)) return Kind::Key;
        if (within(a, kOtpPermissionA, kOtpPermissionAEnd) || within(a, kOtpPermissionB, kOtpPermissionBEnd))
            return Kind::Permission;
    }
    if (model.has_otp_status && a == kOtpStatus) return Kind::Status;
    if (model.has_layout_keys) {
        if (a == kLayoutReg) return Kind::Layout;
        if (a == kDeviceIdReg) return Kind::DeviceId;
        if (within(a, kPublicKey, kPublicKeyEnd)) return Kind::PublicKey;
    }
    return Kind::None;
}

bool OtpRegisters::powered() const {
    // Each condition needs all its mask bits set when c.set, and all of them clear otherwise. One
    // failing condition means unpowered, and a model with no conditions counts as powered.
    for (size_t i = 0; i < m_model->otp_power_count; ++i) {
        const PowerCondition& c = m_model->otp_power[i];
        uint32_t v = m_peek(c.address) & c.mask;
        if (c.set ? v != c.mask : v != 0) return false;
    }
    return true;
}

void OtpRegisters::after_write() {
    bool now = powered();
    // The block settles after its power changes, both ways; a host polls the
    // status register until it is ready.
    if (now != m_was_powered && m_model->has_otp_status) m_busy_left = m_config->otp_busy_reads;
    m_was_powered = now;
}

uint32_t OtpRegisters::cell(uint32_t address) const {
    auto it = m_cells.find(address);
    return it == m_cells.end() ? 0 : it->second;
}

uint32_t OtpRegisters::field_of(uint32_t address) const {
    PermissionField f;
    if (!otp_permission_field(address, f)) return kPermissionReadWrite;
    return (cell(f.reg) >> (4 * f.nibble)) & 0xF;
}

bool OtpRegisters::key_access() const {
    // Needs both bit 31 of the layout register, as last written here, and bit 27 of the peeked
    // key-enable register.
    return m_layout_bit31 && (m_peek(kKeyEnableReg) & 0x08000000u) != 0;
}

bool OtpRegisters::read(uint32_t address, uint32_t& value) {
    address &= ~3u;
    switch (kind_of(*m_model, address)) {
    case Kind::None: return false;
    case Kind::Status:
        // Each status read while busy counts one off, so after a power change the host sees
        // otp_busy_reads reads of 1 before a 0. The stuck-busy fault keeps it at 1.
        value = (m_config->faults.otp_stuck_busy || m_busy_left > 0) ? 1u : 0u;
        if (m_busy_left > 0) --m_busy_left;
        return true;
    case Kind::Layout:
        value = (m_config->layout_value & 0x7FFFFFFFu) | (m_layout_bit31 ? 0x80000000u : 0u);
        return true;
    case Kind::DeviceId: value = m_config->device_id; return true;
    case Kind::Word:
        // A no-access word reads 0 and skips the configured bit errors. Read-only and read/write
        // words fall through to the stored cell.
        if (field_of(address) == kPermissionNoAccess) {
            value = 0;
            return true;
        }
        [[fallthrough]];
    case Kind::Key:
    case Kind::Permission:
    case Kind::PublicKey:
        value = cell(address);
        // Each configured error aimed at this word flips one bit, with the index taken modulo 32.
        // Two entries on the same bit cancel out.
        for (const auto& [at, bit] : m_config->faults.otp_bit_errors)
            if ((at & ~3u) == address) value ^= 1u << (bit & 31);
        return true;
    }
    return false;
}

void OtpRegisters::burn(uint32_t address, uint32_t value, const char* what, std::string& note) {
    // Creates the cell at 0 if absent and then ORs, so bits are set but never cleared. The change
    // count rises even when no bit changed.
    uint32_t& c = m_cells[address];
    c |= value;
    ++m_changes;
    char buf[120];
    snprintf(buf, sizeof buf, "%s 0x%08X |= 0x%08X -> 0x%08X", what, address, value, c);
    note = buf;
}

bool OtpRegisters::write(uint32_t address, uint32_t value, std::string& note) {
    address &= ~3u;
    char buf[160];
    const Kind kind = kind_of(*m_model, address);
    switch (kind) {
    case Kind::None: return false;
    case Kind::Status:
    case Kind::DeviceId:
        note = "read-only register, unchanged";
        return true;
    case Kind::Layout: {
        m_layout_bit31 = (value & 0x80000000u) != 0;
        snprintf(buf, sizeof buf, "key access %s", m_layout_bit31 ? "on" : "off");
        note = buf;
        // Only bit 31 is kept. The note flags an attempt to change the other bits, which always
        // read from the configuration.
        if ((value & 0x7FFFFFFFu) != (m_config->layout_value & 0x7FFFFFFFu)) note += "; bits 0-30 are read-only";
        return true;
    }
    case Kind::PublicKey:
        // Public key cells are gated by key access alone, not by OTP power.
        if (!key_access()) {
            snprintf(buf, sizeof buf, "public key 0x%08X refused: needs 0x802740 bit 31 and 0x802010 bit 27", address);
            note = buf;
            return true;
        }
        burn(address, value, "public key", note);
        return true;
    default: break;
    }
    // Only words, keys and permission registers reach this point. Each returns true even when
    // refused, since the address still belongs to this block.
    const char* what = kind == Kind::Word ? "OTP word" : kind == Kind::Key ? "OTP key" : "OTP permission";
    if (!powered()) {
        snprintf(buf, sizeof buf, "%s 0x%08X refused: OTP not powered", what, address);
        note = buf;
        return true;
    }
    if (kind == Kind::Word) {
        uint32_t field = field_of(address);
        // Both read-only and no-access fields refuse the write; only field 0 lets it burn.
        if (field != kPermissionReadWrite) {
            PermissionField f{};
            otp_permission_field(address, f);
            snprintf(buf, sizeof buf, "OTP word 0x%08X refused: permission %u in 0x%08X", address, field, f.reg);
            note = buf;
            return true;
        }
        burn(address, value, what, note);
        return true;
    }
    if (kind == Kind::Key) {
        burn(address, value, what, note);
        return true;
    }
    // Permission register: every field takes the higher of its value and the one written.
    uint32_t& c = m_cells[address];
    uint32_t result = 0;
    bool lowered = false;
    // A nibble-by-nibble maximum. With 0x00000030 stored and 0x0000000F written, nibble 0 becomes
    // F and nibble 1 stays 3, giving 0x0000003F with the lowered note.
    for (unsigned n = 0; n < 8; ++n) {
        uint32_t have = (c >> (4 * n)) & 0xF, want = (value >> (4 * n)) & 0xF;
        if (want < have) lowered = true;
        result |= (want > have ? want : have) << (4 * n);
    }
    c = result;
    ++m_changes;
    snprintf(buf, sizeof buf, "OTP permission 0x%08X <- 0x%08X -> 0x%08X%s", address, value, result,
             lowered ? " (a field is never lowered)" : "");
    note = buf;
    return true;
}

std::string OtpRegisters::save_text() const {
    std::string out;
    char buf[40];
    for (const auto& [address, value] : m_cells) {
        snprintf(buf, sizeof buf, "0x%08X 0x%08X\n", address, value);
        out += buf;
    }
    return out;
}

bool OtpRegisters::parse_text(const std::string& text, std::map<uint32_t, uint32_t>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string a, v, rest;
        char *ea = nullptr, *ev = nullptr;
        // A line needs exactly two tokens; a third one fails it just as a missing one does.
        if (!(ls >> a >> v) || (ls >> rest)) {
            error = "bad line \"" + line + "\"";
            return false;
        }
        // Base 0 accepts 0x hex, leading-0 octal or decimal. Trailing characters, a value above 32
        // bits or an address off a word boundary stop the parse at that line.
        unsigned long long address = std::strtoull(a.c_str(), &ea, 0), value = std::strtoull(v.c_str(), &ev, 0);
        if (*ea || *ev || address > 0xFFFFFFFFull || value > 0xFFFFFFFFull || (address & 3)) {
            error = "bad line \"" + line + "\"";
            return false;
        }
        // Entries are added to whatever out already holds, and a repeated address keeps its last
        // value. On failure, earlier lines are already in out.
        out[uint32_t(address)] = uint32_t(value);
    }
    return true;
}

}  // namespace sim
