// eFuse and device data on the 5810N, 5820 and 5830 through the real
// programs: --efuse from a key list and from an eFuse file, each chip's
// guard on the eFuse sources, a failing burn, and a safe-json document
// whose OTP, flash and eFuse records end as it says in the chip's state.
#include "e2e_fixture.h"

namespace e2e {
namespace {

struct Chip {
    const char* name;
    const char* id;
    // Burns the eFuse after the images, even with no source (an all-zero
    // image); the others burn first, and only from a file or a key list.
    bool burns_after_images;
};

const Chip kChips[] = {
    {"Chip5810N", "0x5810C", true},
    {"Chip5820", "0x5820", false},
    {"Chip5830", "0x5830", false},
};

const char kEfuseFile[] =
    "[efuse_cfg]\ncoef1=0x01020304\ncoef2=7\nUID=0102030405060708\nMAC=a1a2a3a4a5a6\nraw=5c\ndisJtag=1\n"
    "disWriteMAC=0x1\n";

class ChipEfuse : public E2eTest, public ::testing::WithParamInterface<Chip> {
protected:
    ProgramResult download(std::vector<std::string> extra, std::vector<std::string> chip = {}) {
        EXPECT_TRUE(write_file(dir / "app.bin", app));
        prefill();
        chip.insert(chip.begin(), {"--chip-id", GetParam().id});
        EXPECT_TRUE(start_chip(chip));
        std::vector<std::string> args{"-i", "app.bin", "-s", "30000", "-b", "921600"};
        args.insert(args.end(), extra.begin(), extra.end());
        return loader("download", args);
    }
    Bytes expected_flash() const {
        Bytes expected = before;
        put(expected, 0x30000, app);
        return expected;
    }
    Bytes efuse() const { return read_file(dir / "state" / "efuse.bin"); }

    Bytes app = random_bytes(0x1800, 31);
};

TEST_P(ChipEfuse, KeyListIsBurnt) {
    const ProgramResult run = download({"--efuse", "--efuse-key", "0x11223344,0x55667788"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Write EFuse OK"), std::string::npos);
    Bytes expected(32, 0);
    put(expected, 0, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55});
    expected[31] = 0x20;
    EXPECT_TRUE(same_bytes(efuse(), expected));
    EXPECT_TRUE(same_bytes(flash, expected_flash()));
}

TEST_P(ChipEfuse, EfuseFileIsBurnt) {
    ASSERT_TRUE(write_file(dir / "efuse.ini", Bytes(kEfuseFile, kEfuseFile + sizeof kEfuseFile - 1)));
    const ProgramResult run = download({"--efuse", "--efuse-file", "efuse.ini"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    const Bytes expected{0x04, 0x03, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                         0x02, 0x01, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0x5C, 0x82};
    EXPECT_TRUE(same_bytes(efuse(), expected));
    EXPECT_TRUE(same_bytes(flash, expected_flash()));
}

// --efuse with neither a file nor a key list: the 5810N burns (and reports)
// an all-zero image, the others say nothing and go on.
TEST_P(ChipEfuse, NoSourceBurnsNothing) {
    const ProgramResult run = download({"--efuse"});
    const Bytes flash = stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_EQ(run.out.find("Writing EFuse ....") != std::string::npos, GetParam().burns_after_images);
    for (uint8_t b : efuse()) EXPECT_EQ(b, 0);
    EXPECT_TRUE(same_bytes(flash, expected_flash()));
}

// A burn that never finishes ends the download; where the eFuse goes
// first, before the protection is touched and any image written.
TEST_P(ChipEfuse, FailedBurnEndsTheDownload) {
    const ProgramResult run = download({"--efuse", "--efuse-key", "0x11223344"}, {"--fault-efuse-busy", "1500"});
    const Bytes flash = stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Writing EFuse, ret -"), std::string::npos) << describe(run);
    if (GetParam().burns_after_images) {
        EXPECT_TRUE(same_bytes(flash, expected_flash()));
    } else {
        EXPECT_EQ(run.out.find("Unprotecting Flash"), std::string::npos);
        EXPECT_TRUE(same_bytes(flash, before));
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, ChipEfuse, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip>& info) { return info.param.name; });

// A document with an OTP word (read-only once written), a flash record (no
// permission: the 5820 sets permissions only on its OTP words) and an eFuse
// byte.
const char kDocument[] = R"({
  "user_operate_enable": "true",
  "efuse_enable": "true",
  "security_ctrl_enable": "false",
  "security_data_enable": "false",
  "user_operate": [
    {"name": "otp_word", "mode": "write", "permission": "ro", "start_addr": "4b100404",
     "last_valid_addr": "4b1007fc", "byte_len": "4", "data": "11223344", "data_type": "hex", "status": "true"},
    {"name": "flash_data", "mode": "write", "permission": "", "start_addr": "1f0000", "last_valid_addr": "1fffff",
     "byte_len": "8", "data": "0102030405060708", "data_type": "hex", "status": "true"}
  ],
  "efuse": [
    {"mode": "write", "byte_addr": "2", "last_valid_addr": "3", "length": "1", "data": "5a", "status": "true"}
  ],
  "security_ctrl": [{}]
})";

class ChipDocument : public E2eTest {
protected:
    ProgramResult download(const char* chip_id, std::vector<std::string> chip = {}) {
        const Bytes app = random_bytes(0x1000, 41);
        EXPECT_TRUE(write_file(dir / "app.bin", app));
        EXPECT_TRUE(write_file(dir / "doc.json", Bytes(kDocument, kDocument + sizeof kDocument - 1)));
        prefill();
        // The flash record writes without an erase: its bytes start blank.
        fill(before, 0x1F0000, 0x1000, 0xFF);
        EXPECT_TRUE(write_file(dir / "state" / "flash.bin", before));
        expected = before;
        put(expected, 0x20000, app);
        chip.insert(chip.begin(), {"--chip-id", chip_id});
        EXPECT_TRUE(start_chip(chip));
        return loader("download", {"-i", "app.bin", "-s", "20000", "-b", "921600", "--safe-json", "doc.json"});
    }
    // The OTP word, the flash bytes and the eFuse byte as the document says.
    void expect_document_done(const ProgramResult& run, const Bytes& flash) {
        ASSERT_EQ(run.exit_code, 1) << describe(run);
        const auto words = chip_words();
        ASSERT_TRUE(words.count(0x4B100404)) << describe(run);
        EXPECT_EQ(words.at(0x4B100404), 0x11223344u);
        put(expected, 0x1F0000, {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_TRUE(same_bytes(flash, expected));
        const Bytes fuses = read_file(dir / "state" / "efuse.bin");
        ASSERT_GT(fuses.size(), 2u);
        for (size_t i = 0; i < fuses.size(); ++i) EXPECT_EQ(fuses[i], i == 2 ? 0x5A : 0) << i;
    }
    Bytes expected;
};

// The common engine with each chip's eFuse parameters (the 5850's and the
// 5870's burn through register set B).
TEST_F(ChipDocument, CommonEngineChipsEndAsTheDocumentSays) {
    struct Case {
        const char* id;
        std::vector<std::string> chip;
    };
    const Case cases[] = {{"0x5810C", {}}, {"0x5850", {}}, {"0x5870", {"--layout", "0x1E00"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(dir / "state");
        const ProgramResult run = download(c.id, c.chip);
        const Bytes flash = stop_chip();
        expect_document_done(run, flash);
    }
}

TEST_F(ChipDocument, Chip5820EndsAsTheDocumentSays) {
    const ProgramResult run = download("0x5820");
    const Bytes flash = stop_chip();
    expect_document_done(run, flash);
    // The word's permission field (the second of its register) reads only.
    const auto words = chip_words();
    ASSERT_TRUE(words.count(0x4B100080));
    EXPECT_EQ(words.at(0x4B100080) >> 4 & 0xF, 3u);
}

// The 5830 has no eFuse parameters for the engine: a document that needs
// them is refused before anything is written.
TEST_F(ChipDocument, Chip5830RefusesADocumentThatNeedsEfuseParameters) {
    const ProgramResult run = download("0x5830");
    const Bytes flash = stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_TRUE(same_bytes(flash, before));
    EXPECT_FALSE(chip_words().count(0x4B100404));
    for (uint8_t b : read_file(dir / "state" / "efuse.bin")) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace e2e
