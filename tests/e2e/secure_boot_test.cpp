// The 5850's secure boot through the real programs: the OTP key writer's
// words as the chip's key registers hold them afterwards (from the options
// and from an eFuse file), the eFuse burn with the secure-boot enable bits,
// a bad key input refused before the block is powered, and the secure
// writer stage with its status events and restarts.
#include <map>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kBootKey = 0x4B005000;
constexpr uint32_t kAppKey = 0x4B0048B0;
constexpr uint32_t kAesKey = 0x4B0057E0;
constexpr uint32_t kChipModel = 0x4B004800;
constexpr uint32_t kOtaKey = 0x4B004810;
constexpr uint32_t kOtaIv = 0x4B004838;
// The key area as one range: nothing in it is written by a refused run.
constexpr uint32_t kKeyAreaFirst = 0x4B004800;
constexpr uint32_t kKeyAreaLast = 0x4B0057FC;

const char* const kAesWords[] = {"a0000000", "a1111111", "a2222222", "a3333333",
                                 "a4444444", "a5555555", "a6666666", "a7777777"};

std::string aes_option() {
    std::string out;
    for (const char* w : kAesWords) out += (out.empty() ? "" : ",") + std::string(w);
    return out;
}

// How an eFuse file hides a key text: each byte XORed with a running key,
// then written as two letters.
std::string scrambled(const std::string& text) {
    uint16_t k = 0x2E6B;
    std::string out;
    for (unsigned char p : text) {
        const uint8_t e = uint8_t(p ^ uint8_t(k >> 8));
        k = uint16_t(k + e);
        out += char('a' + e / 26);
        out += char('a' + e % 26);
    }
    return out;
}

// The words the key writer leaves for the options of `key_options()`.
std::map<uint32_t, uint32_t> expected_key_words() {
    std::map<uint32_t, uint32_t> w;
    w[kBootKey] = 0x11111111;
    w[kBootKey + 4] = 0x22222222;
    w[kAppKey] = 0x33333333;
    w[kAppKey + 4] = 0x44444444;
    w[kAppKey + 8] = 0x55555555;
    // Each half of the AES key reversed.
    const uint32_t aes[] = {0xa3333333, 0xa2222222, 0xa1111111, 0xa0000000,
                            0xa7777777, 0xa6666666, 0xa5555555, 0xa4444444};
    for (uint32_t i = 0; i < 8; ++i) w[kAesKey + 4 * i] = aes[i];
    w[kChipModel] = 0x5850;
    // Four characters land in text order from the lowest byte; a short word in the upper bytes.
    w[kOtaKey] = 0x64636261;
    w[kOtaKey + 4] = 0x62610000;
    w[kOtaIv] = 0x7A797877;
    return w;
}

std::vector<std::string> key_options() {
    return {"--publicKey", "11111111,22222222", "--app_public_key", "33333333,44444444,55555555",
            "--aes_key",   aes_option(),        "--schipmodel",      "5850",
            "--ota_key",   "abcd,ab",           "--ota_iv",          "wxyz"};
}

class SecureBoot : public E2eTest {
protected:
    ProgramResult download(std::vector<std::string> extra, const char* baud = "921600") {
        EXPECT_TRUE(write_file(dir / "app.bin", app));
        std::vector<std::string> args{"-i", "app.bin", "-s", "10000", "-b", baud};
        args.insert(args.end(), extra.begin(), extra.end());
        return loader("download", args);
    }
    // With a secure writer the range erased for the image is the writer's
    // stored form of it, 34 bytes for every started 32; the bytes after it,
    // in the image's last sector too, are kept.
    void expect_app_written(const Bytes& flash, bool secure_writer = false) {
        Bytes expected = before;
        if (secure_writer) fill(expected, 0x10000, uint32_t((app.size() + 31) / 32 * 34), 0xFF);
        put(expected, 0x10000, app);
        EXPECT_TRUE(same_bytes(flash, expected));
    }
    std::map<uint32_t, uint32_t> key_area() const {
        std::map<uint32_t, uint32_t> out;
        for (const auto& [a, v] : chip_words())
            if (a >= kKeyAreaFirst && a <= kKeyAreaLast && v != 0) out[a] = v;
        return out;
    }
    Bytes efuse() const { return read_file(dir / "state" / "efuse.bin"); }
    bool efuse_blank() const {
        for (uint8_t b : efuse())
            if (b) return false;
        return true;
    }

    Bytes app = random_bytes(0x2800, 21);
};

TEST_F(SecureBoot, KeysFromTheOptionsLandInTheirRegisters) {
    prefill();
    ASSERT_TRUE(start_chip({"--chip-id", "0x5850"}));
    std::vector<std::string> args = key_options();
    args.insert(args.begin(), "--otp");
    const ProgramResult run = download(args);
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Write OTP Key OK"), std::string::npos);
    EXPECT_EQ(key_area(), expected_key_words());
    expect_app_written(flash);
    // The block is powered down again.
    const auto words = chip_words();
    EXPECT_EQ(words.count(0x44880000) ? words.at(0x44880000) & 0x80000000u : 0u, 0u);
    EXPECT_EQ(words.count(0x4B00800C) ? words.at(0x4B00800C) & 1u : 0u, 0u);
}

TEST_F(SecureBoot, KeysFromAnEfuseFileLandInTheirRegisters) {
    std::string aes_text;
    for (const char* w : kAesWords) aes_text += w;
    const std::string file = "[boot_key]\npublic_key0=11111111\npublic_key1=22222222\n"
                             "[boot_app_key]\napp_public_key0=33333333\napp_public_key1=44444444\n"
                             "app_public_key2=55555555\n"
                             "[aes_key]\naes_key=zzzz" + scrambled(aes_text) + "\n"
                             "[chip_model]\nchipmodel=5850\n"
                             "[OTA_key]\nOTA_key=" + scrambled("abcdab") + "\n"
                             "[OTA_IV]\nOTA_IV=" + scrambled("wxyz") + "\n";
    ASSERT_TRUE(write_file(dir / "keys.ini", Bytes(file.begin(), file.end())));
    prefill();
    ASSERT_TRUE(start_chip({"--chip-id", "0x3D40"}));
    const ProgramResult run = download({"--otp", "--efuse-file", "keys.ini"});
    const Bytes flash = stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(key_area(), expected_key_words());
    expect_app_written(flash);
}

// Every item is checked before the block is powered: a bad one fails with
// the writer's own message and code, and no key word and no eFuse bit is
// burnt, although --efuse is given too.
TEST_F(SecureBoot, BadKeyInputIsRefusedBeforeAnythingIsBurnt) {
    struct Case {
        const char* option;
        std::string value;
        const char* message;
    };
    const Case cases[] = {
        // Found by the writer only after both public keys were burnt.
        {"--aes_key", "1,2,3,4,5,6,7", "m_aes_key isn`t equal with 8!"},
        // Eleven OTA key words would run into the initialisation vector.
        {"--ota_key", "aaaa,bbbb,cccc,dddd,eeee,ffff,gggg,hhhh,iiii,jjjj,kkkk", "OTA key has 11 words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        prefill();
        ASSERT_TRUE(start_chip({"--chip-id", "0x5850"}));
        std::vector<std::string> args = key_options();
        for (size_t i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == c.option) args[i + 1] = c.value;
        args.insert(args.begin(), {"--otp", "--efuse", "--efuse-key", "0x12345678", "--enable-Sec-boot"});
        const ProgramResult run = download(args);
        const Bytes flash = stop_chip();

        EXPECT_NE(run.exit_code, 1) << describe(run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << describe(run);
        EXPECT_NE(run.out.find("Write OTP Key Fail!"), std::string::npos) << describe(run);
        EXPECT_TRUE(key_area().empty());
        EXPECT_TRUE(efuse_blank());
        EXPECT_TRUE(same_bytes(flash, before));
    }
}

// The eFuse is burnt through register set B; byte 30 carries the
// secure-boot enable bits only when secure boot is asked for.
TEST_F(SecureBoot, EfuseBurnSetsTheEnableBitsAsAsked) {
    struct Case {
        std::vector<std::string> options;
        int byte30;  // -1: untouched
    };
    const Case cases[] = {
        {{}, -1},
        {{"--enable-Sec-boot-log"}, -1},
        {{"--enable-Sec-boot"}, 0x01},
        {{"--enable-Sec-boot", "--enable-Sec-boot-log"}, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? std::string("none") : c.options.back());
        prefill();
        ASSERT_TRUE(start_chip({"--chip-id", "0x5850"}));
        std::vector<std::string> args{"--efuse", "--efuse-key", "0x11223344,0x55667788"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult run = download(args);
        const Bytes flash = stop_chip();

        ASSERT_EQ(run.exit_code, 1) << describe(run);
        const Bytes fuses = efuse();
        ASSERT_EQ(fuses.size(), 32u);
        const Bytes words{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
        EXPECT_TRUE(same_bytes(Bytes(fuses.begin(), fuses.begin() + 8), words));
        EXPECT_EQ(fuses[31], 0x20);
        EXPECT_EQ(fuses[30], c.byte30 < 0 ? 0 : c.byte30);
        EXPECT_EQ(run.out.find("enable efuse : 1") != std::string::npos, c.byte30 >= 0);
        expect_app_written(flash);
    }
}

// The secure-boot settings of an eFuse file win over the options.
TEST_F(SecureBoot, EfuseFileGivesTheSecureBootSettings) {
    const std::string file = "[efuse_cfg]\ncoef1=0x01020304\nMAC=a1a2a3a4a5a6\n"
                             "[security_boot]\nsecurity_boot=1\nsecurity_boot_log=0\nsecurity_boot_fastboot=1\n";
    ASSERT_TRUE(write_file(dir / "efuse.ini", Bytes(file.begin(), file.end())));
    prefill();
    ASSERT_TRUE(start_chip({"--chip-id", "0x5850"}));
    const ProgramResult run = download({"--efuse", "--efuse-file", "efuse.ini", "--enable-Sec-boot-log"});
    stop_chip();

    ASSERT_EQ(run.exit_code, 1) << describe(run);
    const Bytes fuses = efuse();
    ASSERT_EQ(fuses.size(), 32u);
    EXPECT_EQ(fuses[0], 0x04);
    EXPECT_EQ(fuses[3], 0x01);
    EXPECT_EQ(fuses[29], 0xA1);
    EXPECT_EQ(fuses[24], 0xA6);
    EXPECT_EQ(fuses[30], 0x05);
}

// The secure writer stage: the writer program is uploaded and started, and
// its status events steer the download.
class SecureWriterDownload : public SecureBoot {
protected:
    ProgramResult writer_download(std::vector<std::string> chip, std::vector<std::string> extra = {}) {
        EXPECT_TRUE(write_file(dir / "writer.bin", random_bytes(700, 5)));
        prefill();
        chip.insert(chip.begin(), {"--chip-id", "0x5850"});
        EXPECT_TRUE(start_chip(chip));
        extra.insert(extra.begin(), {"--sm-dl", "writer.bin"});
        return download(extra);
    }
};

TEST_F(SecureWriterDownload, ReadyWriterTakesTheImages) {
    const ProgramResult run = writer_download({});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    // (A start whose ready event a loaded machine misses is tried once more.)
    EXPECT_EQ(run.out.find("SECURE_WRITER_RESTART"), std::string::npos);
    // The writer owns the flash: the protection is not touched.
    EXPECT_EQ(run.out.find("Enprotect pass"), std::string::npos);
    EXPECT_EQ(run.out.find("Unprotecting Flash"), std::string::npos);
    expect_app_written(flash, true);
}

TEST_F(SecureWriterDownload, OneRestartStartsTheAttemptOver) {
    const ProgramResult run = writer_download({"--writer-status", "restart"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(count_of(run.out, "StartState is SECURE_WRITER_RESTART"), 1u);
    EXPECT_GE(count_of(run.out, "End StartSecureCode"), 2u);
    expect_app_written(flash, true);
}

TEST_F(SecureWriterDownload, WriterThatNeverAnswersFails) {
    const ProgramResult run = writer_download({"--writer-status", "none"});
    const Bytes flash = stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("StartState isn`t SECURE_WRITER_DOWNLOAD"), std::string::npos) << describe(run);
    EXPECT_NE(run.out.find("StartSecureCode failed,33"), std::string::npos);
}

TEST_F(SecureWriterDownload, EndlessRestartsAreBounded) {
    const ProgramResult run = writer_download({"--fault-writer-restart-always"});
    stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    // A start whose ready event a loaded machine misses ends the attempts
    // earlier; otherwise the eleventh restart request is refused.
    if (run.out.find("StartSecureCode failed") == std::string::npos) {
        EXPECT_EQ(count_of(run.out, "StartState is SECURE_WRITER_RESTART"), 11u) << describe(run);
        EXPECT_NE(run.out.find("giving up"), std::string::npos);
    }
    EXPECT_LE(count_of(run.out, "StartState is SECURE_WRITER_RESTART"), 11u);
}

// The chip falls silent once the writer is started (the 21 frames up to
// its start are answered: link, chip id, rate, flash id, the erase of the
// image's range with its kept tail, the upload and the run command), so the
// link cannot be re-established for the restart: the download ends there,
// without its closing sequence; only the run's own reboot after a failure
// follows.
TEST_F(SecureWriterDownload, LostLinkAtARestartEndsWithoutTheClosing) {
    const ProgramResult run = writer_download({"--writer-status", "restart", "--fault-silent-after", "21"},
                                              {"-g", "1", "--retrycnt", "1"});
    stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("SWDL_ConnectRetry fail!"), std::string::npos) << describe(run);
    EXPECT_EQ(count_of(run.out, "Boot_Reboot"), 1u) << describe(run);
}

}  // namespace
}  // namespace e2e
