// The 5870 through the real programs: the address rules of a restricted
// part (no flash byte touched by a refused download) and the public-key
// step with its device-id check, from the options and from an eFuse file.
#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kKeyReg = 0xD02000;

std::string key_option(size_t words) {
    std::string out;
    for (size_t k = 0; k < words; ++k) {
        char word[16];
        std::snprintf(word, sizeof word, "%s%08zx", k ? "," : "", 0xC0DE0000 + k * 0x111);
        out += word;
    }
    return out;
}

// A flash that holds every length the rules name.
constexpr char kLargeFlash[] = "0x1840EF";
constexpr uint32_t kLargeFlashSize = 0x1000000;

class Chip5870 : public E2eTest {
protected:
    void prefill_large() {
        before = random_bytes(kLargeFlashSize, 77);
        ASSERT_TRUE(write_file(dir / "state" / "flash.bin", before));
    }
    ProgramResult download(const std::string& images, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--mainBin-multi", images, "-b", "921600"};
        args.insert(args.end(), extra.begin(), extra.end());
        return loader("download", args);
    }
    // The public-key words the chip holds, in register order.
    std::vector<uint32_t> key_words() const {
        const auto words = chip_words();
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < 16; ++k) {
            auto it = words.find(kKeyReg + 4 * k);
            out.push_back(it == words.end() ? 0 : it->second);
        }
        return out;
    }
    static std::vector<uint32_t> expected_key() {
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < 16; ++k) out.push_back(0xC0DE0000 + k * 0x111);
        return out;
    }
};

// Lengths at the edges of the rules, on a 16 MiB flash so that only the
// rules stop them: no byte of the flash changes.
TEST_F(Chip5870, RestrictedPartStopsImagesOutsideTheRules) {
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t length;
        const char* message;
    };
    const Case cases[] = {
        {"at zero", 0x0, 0x1000, "Current Start address : 0 , not '0x11000'"},
        {"reaches the RF region", 0x11000, 0x6F8000, "the Bin file will be overwrite the RF region"},
        {"padded into the RF region", 0x11000, 0x6F7FFF, "the Bin file will be overwrite the RF region"},
        {"longer than the part", 0x11000, 0x7EF001, "Current Start address : 11000  can`t be wrote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(c.length, 3)));
        prefill_large();
        ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--flash", kLargeFlash}));
        char images[64];
        std::snprintf(images, sizeof images, "app.bin@%x", c.start);
        const ProgramResult run = download(images);
        const Bytes flash = stop_chip();

        EXPECT_NE(run.exit_code, 1) << describe(run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << describe(run);
        EXPECT_EQ(count_of(run.out, "0x802740 value : 0x0 "), 1u);
        // The download's closing sequence, then the run's own after a failure.
        EXPECT_EQ(count_of(run.out, "Boot_Reboot"), 2u);
        EXPECT_TRUE(same_bytes(flash, before));
    }
}

// A layout register that cannot be read ends the download at once, without
// its closing sequence: only the run's own reboot after a failure follows.
TEST_F(Chip5870, UnreadableLayoutRegisterEndsWithoutTheClosing) {
    ASSERT_TRUE(write_file(dir / "app.bin", random_bytes(0x1000, 8)));
    prefill();
    // Silent from the register read on: the link check, the chip id and the flash id are answered.
    ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--fault-silent-after", "3"}));
    const ProgramResult run = download("app.bin@11000");
    const Bytes flash = stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_EQ(run.out.find("0x802740 value"), std::string::npos) << describe(run);
    EXPECT_EQ(count_of(run.out, "Boot_Reboot"), 1u) << describe(run);
    EXPECT_TRUE(same_bytes(flash, before));
}

// The longest image a restricted part takes ends before the RF region; the
// loader pads images to 256 bytes, so a file of 0x6F7F01 to 0x6F7FFF bytes
// is already one of 0x6F8000 bytes. Its sectors are blank but for the first,
// so only that one is written.
TEST_F(Chip5870, RestrictedPartTakesAnImageAt0x11000UpToTheRfRegion) {
    Bytes app(0x6F7F00, 0xFF);
    put(app, 0, random_bytes(0x1234, 4));
    ASSERT_TRUE(write_file(dir / "app.bin", app));
    prefill_large();
    Bytes expected = before;
    fill(expected, 0x11000, 0x6F7F00, 0xFF);
    put(expected, 0x11000, app);
    ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--flash", kLargeFlash}));
    const ProgramResult run = download("app.bin@11000");
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, expected));
}

TEST_F(Chip5870, UnrestrictedPartTakesAnImageAtZero) {
    const Bytes app = random_bytes(0x1000, 5);
    ASSERT_TRUE(write_file(dir / "app.bin", app));
    prefill();
    Bytes expected = before;
    put(expected, 0, app);
    ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--layout", "0x1E00"}));
    const ProgramResult run = download("app.bin@0");
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("0x802740 value : 0x1e00 "), std::string::npos);
    EXPECT_TRUE(same_bytes(flash, expected));
}

// The public key goes in only when the chip's device id is the one
// expected; a refused key does not stop the download.
TEST_F(Chip5870, PublicKeyStepChecksTheDeviceId) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* efuse_file;  // nullptr: none
        bool written;
        const char* message;
    };
    const Case cases[] = {
        {"options, matching id", {"--deviceID", "0x21650820", "--publicKey", key_option(16)}, nullptr, true,
         "Write PublicKey OK"},
        {"options, other id", {"--deviceID", "0x21650821", "--publicKey", key_option(16)}, nullptr, false,
         "Write Device_ID data is different with Read!"},
        {"options, no id", {"--publicKey", key_option(16)}, nullptr, false, "Defalut = 0x0 , Read = 0x21650820"},
        {"options, 15 words", {"--deviceID", "0x21650820", "--publicKey", key_option(15)}, nullptr, false,
         "The public key needs 16 words, 15 are given"},
        {"file with its id", {}, "[security_boot]\nDeviceID=0x21650820\n", true, "Write PublicKey OK"},
        {"file with an empty id", {}, "[security_boot]\nDeviceID=\n", true, "Write PublicKey OK"},
        {"file without an id", {}, "[security_boot]\nsecurity_boot=0\n", false, "Defalut = 0x0 , Read = 0x21650820"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        const Bytes app = random_bytes(0x1000, 6);
        ASSERT_TRUE(write_file(dir / "app.bin", app));
        prefill();
        Bytes expected = before;
        put(expected, 0x11000, app);
        std::vector<std::string> options = c.options;
        options.insert(options.begin(), "--secureboot");
        if (c.efuse_file) {
            std::string file = c.efuse_file;
            file += "[boot_key]\n";
            for (size_t k = 0; k < 16; ++k) {
                char line[48];
                std::snprintf(line, sizeof line, "public_key%zu=%08zx\n", k, 0xC0DE0000 + k * 0x111);
                file += line;
            }
            ASSERT_TRUE(write_file(dir / "keys.ini", Bytes(file.begin(), file.end())));
            // The file is taken only with --efuse or --otp beside --secureboot.
            options.insert(options.end(), {"--efuse", "--efuse-file", "keys.ini"});
        }
        ASSERT_TRUE(start_chip({"--chip-id", "0x5870", "--device-id", "0x21650820"}));
        const ProgramResult run = download("app.bin@11000", options);
        const Bytes flash = stop_chip();

        ASSERT_EQ(run.exit_code, 1) << describe(run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << describe(run);
        EXPECT_EQ(run.out.find("Write PublicKey Fail!") == std::string::npos, c.written);
        EXPECT_EQ(key_words(), c.written ? expected_key() : std::vector<uint32_t>(16, 0));
        EXPECT_TRUE(same_bytes(flash, expected));
    }
}

}  // namespace
}  // namespace e2e
