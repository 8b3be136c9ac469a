// Device data through the real program: a download with a safe-json
// document burns the OTP word and eFuse byte it asks for, read from the
// simulator's saved state; a document with a bad record fails before the
// images are written, and nothing is burnt.
#include "e2e_fixture.h"

namespace e2e {
namespace {

const char kDocument[] = R"({
  "user_operate_enable": "true",
  "efuse_enable": "true",
  "security_ctrl_enable": "false",
  "security_data_enable": "false",
  "user_operate": [
    {"name": "otp_word", "mode": "write", "start_addr": "4b100400", "last_valid_addr": "4b1007fc",
     "byte_len": "4", "data": "11223344", "data_type": "hex", "status": "true"}
  ],
  "efuse": [
    {"mode": "write", "byte_addr": "4", "last_valid_addr": "1f", "length": "1", "data": "5a", "status": "true"}
  ],
  "security_ctrl": [{}]
})";

class DeviceData : public E2eTest {
protected:
    ProgramResult download(const std::string& document) {
        EXPECT_TRUE(write_file(dir / "app.bin", random_bytes(0x1800, 3)));
        EXPECT_TRUE(write_file(dir / "doc.json", Bytes(document.begin(), document.end())));
        return loader("download", {"--mainBin-multi", "app.bin@10000", "-b", "2000000", "--safe-json", "doc.json"});
    }
    Bytes efuse() { return read_file(dir / "state" / "efuse.bin"); }
    std::string otp() { return read_text(dir / "state" / "otp.txt"); }
};

TEST_F(DeviceData, DownloadBurnsWhatTheDocumentAsks) {
    prefill();
    ASSERT_TRUE(start_chip({"--chip-id", "0x5810C"}));
    const ProgramResult run = download(kDocument);
    stop_chip();
    ASSERT_EQ(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("Operate EFuse OK"), std::string::npos);
    EXPECT_NE(otp().find("0x4B100400 0x11223344"), std::string::npos) << otp();
    const Bytes fuses = efuse();
    ASSERT_GT(fuses.size(), 4u);
    for (size_t i = 0; i < fuses.size(); ++i) EXPECT_EQ(fuses[i], i == 4 ? 0x5A : 0) << i;
}

TEST_F(DeviceData, BadRecordStopsTheDownloadBeforeAnyWrite) {
    prefill();
    std::string document = kDocument;
    // The eFuse record asks for a byte the chip does not have.
    document.replace(document.find("\"byte_addr\": \"4\""), 16, "\"byte_addr\": \"1f\"");
    document.replace(document.find("\"length\": \"1\""), 13, "\"length\": \"2\"");
    document.replace(document.find("\"data\": \"5a\""), 12, "\"data\": \"5a5a\"");
    document.replace(document.find("\"last_valid_addr\": \"1f\""), 23, "\"last_valid_addr\": \"ff\"");
    ASSERT_TRUE(start_chip({"--chip-id", "0x5810C"}));
    const ProgramResult run = download(document);
    const Bytes flash = stop_chip();
    EXPECT_NE(run.exit_code, 1) << describe(run);
    EXPECT_NE(run.out.find("efuse record 1 (byte_addr = 1f)"), std::string::npos) << describe(run);
    EXPECT_TRUE(same_bytes(flash, before));
    EXPECT_EQ(otp().find("0x4B100400"), std::string::npos) << otp();
    for (uint8_t b : efuse()) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace e2e
