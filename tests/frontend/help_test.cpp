// The short help texts of "<subcommand> -h" and the parser's generated help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

// Builds the padding that lines up the help columns. The tests pass counts such as 60 - 17, so
// that the padding plus a 17-character option text puts the description at column 60.
std::string sp(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// Each option text is right-aligned in 60 characters and starts with a line
// break, so its padding trails the previous line; descriptions are
// right-aligned in 20 characters. The last entry has no line break.
// clang-format off
const std::string kDownloadHelp =
    std::string("download flash Help\n") +
    "Usage: download [OPTIONS]\n" +
    "Options:" + sp(14) + "\n" +
    "  -p,--portinfo INT:INT in [0 - 255] REQUIRED" + "input a serialport number" + sp(19) + "\n" +
    "  -b,--baudrate INT:INT in [0 - 3000000]" + "input a serialport baudrate" + sp(31) + "\n" +
    "  -s,--startaddress TEXT [0]" + "input startaddress,Hex data" + sp(42) + "\n" +
    "  -c,--chip-erase" + sp(7) + "set erase all" + sp(12) + "\n" +
    "  -i,--infile TEXT:FILE Excludes: --safe-infile" + "input a bin file path";

// The expected text must match the output byte for byte, trailing spaces included. Erase shares
// its first two option lines with download, but its baud-rate line ends in 14 spaces rather than
// 31. It also adds the Needs clause on --startaddress and the --freedom-erase entry.
const std::string kEraseHelp =
    std::string("erase flash Help\n") +
    "Usage: erase [OPTIONS]\n" +
    "Options:" + sp(14) + "\n" +
    "  -p,--portinfo INT:INT in [0 - 255] REQUIRED" + "input a serialport number" + sp(19) + "\n" +
    "  -b,--baudrate INT:INT in [0 - 3000000]" + "input a serialport baudrate" + sp(14) + "\n" +
    "  -s,--startaddress TEXT [0]  Needs: --infile" + "input startaddress,Hex data,such as \"0\" or \"0-10000\"" + sp(42) + "\n" +
    "  -c,--chip-erase" + sp(7) + "set erase all" + sp(9) + "\n" +
    "  -f,--freedom-erase TEXT Excludes: --startaddress" + "input freedom address and file length,Hex data,such as  \"[-f 0-10000] | [-f x-1.bin@0-10000] | [-f D:\\all.bin@0x10000-0x1000, 20000-10000]\"" + sp(12) + "\n" +
    "  -i,--infile TEXT:FILE Excludes: --safe-infile" + "input a bin file path";

// Here the baud-rate description has no trailing padding at all. The bound shown here is 3000000,
// while the generated detail help for read shows 1500000, as DetailWorksForEraseAndRead checks.
const std::string kReadHelp =
    std::string("read flash Help\n") +
    "Usage: read [OPTIONS]\n" +
    "Options:" + sp(14) + "\n" +
    "  -p,--portinfo INT:INT in [0 - 255] REQUIRED" + "input a serialport number" + sp(19) + "\n" +
    "  -b,--baudrate INT:INT in [0 - 3000000]" + "input a serialport baudrate" + "\n" +
    "  -s,--startaddress TEXT [0]  Needs: --infile Excludes: --freedom-read" + "input startaddress,Hex data,such as \"0\" or \"0-10000\"" + sp(10) + "\n" +
    "  -f,--freedom-read TEXT Excludes: --startaddress" + "input freedom address and file length,Hex data,such as  \"[-f 0-10000] | [-f x-1.bin@0-10000] | [-f D:\\all.bin@0x10000-0x1000, 20000-10000]\"" + sp(12) + "\n" +
    "  -i,--infile TEXT:FILE Excludes: --safe-infile" + "input a bin file path";
// clang-format on

struct CustomHelpCase {
    // Becomes the test's name through the lambda at the instantiation, so gtest needs it to be
    // unique and made only of letters, digits and underscores.
    const char* name;
    // The arguments handed to run_loader, in the order a user would type them; the help flag may
    // come before or after other options.
    std::vector<std::string> args;
    // Points at one of the namespace-scope texts above, so several cases share one expected
    // string, and the string outlives every test.
    const std::string* expected;
};

// Has no state of its own; each test reads its whole case through GetParam().
class CustomHelp : public ::testing::TestWithParam<CustomHelpCase> {};

// Requires exit code 0, the exact fixed text on standard output and nothing on standard error. The
// cases with a bad port, a missing file or an out-of-range baud rate therefore fail if any option
// check runs before the help is printed.
TEST_P(CustomHelp, PrintsFixedTextWithoutCheckingOptions) {
    const ProgramResult result = run_loader(GetParam().args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, *GetParam().expected);
    EXPECT_EQ(result.err, "");
}

// DownloadUpperCaseFlag shows that -H is taken as well as -h and --help. ReadBadBaudNotChecked
// puts the flag before the bad option, so the order of the arguments does not matter either.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, CustomHelp,
    ::testing::Values(CustomHelpCase{"DownloadShortFlag", {"download", "-h"}, &kDownloadHelp},
                      CustomHelpCase{"DownloadLongFlag", {"download", "--help"}, &kDownloadHelp},
                      CustomHelpCase{"DownloadUpperCaseFlag", {"download", "-H"}, &kDownloadHelp},
                      // No option is checked on this path: a bad port is not reported.
                      CustomHelpCase{"DownloadBadPortNotChecked", {"download", "-p", "999", "-h"}, &kDownloadHelp},
                      CustomHelpCase{"Erase", {"erase", "-h"}, &kEraseHelp},
                      CustomHelpCase{
                          "EraseMissingFileNotChecked", {"erase", "-i", "/no/such/file", "--help"}, &kEraseHelp},
                      CustomHelpCase{"Read", {"read", "-h"}, &kReadHelp},
                      CustomHelpCase{"ReadBadBaudNotChecked", {"read", "-H", "-b", "2000000"}, &kReadHelp}),
    [](const ::testing::TestParamInfo<CustomHelpCase>& info) { return std::string(info.param.name); });

// Splits at each '\n' and drops the separators. For example, "a\n\nb\n" gives "a", "", "b": a
// trailing newline adds no empty last line, and an empty text gives no lines at all. A '\r' stays
// in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line has no newline after it, so it runs to the end of the text.
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        // When end is text.size(), start passes the end and the loop stops.
        start = end + 1;
    }
    return lines;
}

// Option names of the generated help, in the order shown.
std::vector<std::string> option_names(const std::string& help) {
    // Only lines that begin with two spaces and a dash count. The indented subcommand lines of the
    // application help, such as "  download", are therefore not taken as options.
    std::vector<std::string> names;
    for (const std::string& line : lines_of(help)) {
        // Calling rfind with position 0 tests for a prefix only, so a dash later in a line is not
        // matched.
        if (line.rfind("  -", 0) == 0) {
            // Takes the text from column 2 up to the next space. For example, "  --device PATH
            // open ..." gives "--device". A line with no space after column 2 makes find return
            // npos, and substr then keeps the rest of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

// --detail switches from the fixed short text to the parser's generated help, which lists every
// option.
TEST(GeneratedHelp, DetailShowsEveryDownloadOptionInOrderWithSixtyCharacterColumn) {
    const ProgramResult result = run_loader({"download", "-h", "--detail"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Checks the header as a prefix. The generated header is "download flash" without the word
    // "Help" that the short text has.
    EXPECT_EQ(result.out.rfind("download flash\n", 0), 0u) << result.out;

    // Any option added to the download command must be inserted here at the position where the
    // parser shows it, or this test fails.
    const std::vector<std::string> expected_order = {"-h,--help",
                                                     "-p,--portinfo",
                                                     "-b,--baudrate",
                                                     "-i,--infile",
                                                     "--safe-infile",
                                                     "-s,--startaddress",
                                                     "-d,--debug",
                                                     "--boot",
                                                     "-r,--reboot",
                                                     "--enable",
                                                     "-g,--getbus-timeout",
                                                     "--retrycnt",
                                                     "--stay-in-rom",
                                                     "--secureboot",
                                                     "--enable-Sec-boot",
                                                     "--efuse-key",
                                                     "--efuse-file",
                                                     "--publicKey",
                                                     "--publicKey-file",
                                                     "--deviceID",
                                                     "-c,--chip-erase",
                                                     "--disable-dco",
                                                     "--spi-clk-div",
                                                     "-m,--mac",
                                                     "--dev-name",
                                                     "--big-endian",
                                                     "--otp",
                                                     "--app_public_key",
                                                     "--aes_key",
                                                     "--schipmodel",
                                                     "--ota_key",
                                                     "--ota_iv",
                                                     "--mainBin-multi",
                                                     "--enable-Sec-boot-log",
                                                     "--efuse",
                                                     "-o,--output",
                                                     "--safe-json",
                                                     "--swrst",
                                                     "--sm-dl",
                                                     "--fast_link",
                                                     "--uart_type",
                                                     "--detail",
                                                     "--device",
                                                     "--skip-unchanged",
                                                     "--baud-fallback"};
    // Comparing whole vectors catches a missing option, an extra one and a change of order alike.
    EXPECT_EQ(option_names(result.out), expected_order);

    // Descriptions start in column 60.
    const std::vector<std::string> lines = lines_of(result.out);
    // "  -c,--chip-erase" is 17 characters, so 43 spaces start the description at column 60.
    const std::string chip_erase = "  -c,--chip-erase" + sp(60 - 17) + "set erase all";
    // "  --device PATH" is 15 characters, so 45 spaces are needed here.
    const std::string device =
        "  --device PATH" + sp(60 - 15) + "open this serial device instead of the port number's device";
    // Both are searched among whole lines, so each description must also end its line exactly.
    EXPECT_NE(std::find(lines.begin(), lines.end(), chip_erase), lines.end()) << result.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), device), lines.end()) << result.out;
    // The software-reboot description carries its CR LF pairs into the help.
    EXPECT_NE(result.out.find("input software_reboot_cli,such as \"\r\n"), std::string::npos);
}

TEST(GeneratedHelp, DetailWorksForEraseAndRead) {
    for (const char* sub : {"erase", "read"}) {
        // Labels any failure inside the loop with the subcommand it came from.
        SCOPED_TRACE(sub);
        const ProgramResult result = run_loader({sub, "--help", "--detail"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.rfind(std::string(sub) + " flash\n", 0), 0u) << result.out;
        // The option text is 45 characters, so 15 spaces bring the description to column 60. In
        // the short help the same text runs straight into its description with no space.
        EXPECT_NE(result.out.find("  -p,--portinfo INT:INT in [0 - 255] REQUIRED" + sp(60 - 45) +
                                  "input a serialport number\n"),
                  std::string::npos)
            << result.out;
    }
    // The read baud rate bound differs from the one in its short help.
    EXPECT_NE(run_loader({"read", "-h", "--detail"}).out.find("-b,--baudrate INT:INT in [0 - 1500000] "),
              std::string::npos);
}

// With no subcommand, the application's own help is shown, headed by the program name instead of a
// subcommand.
TEST(GeneratedHelp, LoneHelpFlagShowsApplicationHelp) {
    const ProgramResult result = run_loader({"-h"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("tesk_loader\n", 0), 0u) << result.out;
    // "  -v,--version" is 14 characters, which leaves 46 spaces of padding.
    EXPECT_NE(result.out.find("  -v,--version" + sp(60 - 14) + "tesk_loader version\n"), std::string::npos);
    // Each subcommand must appear somewhere in the text as an indented entry.
    for (const char* line : {"  download", "  erase", "  read"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
}

}  // namespace
