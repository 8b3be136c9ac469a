// The Windows platform layer: a crash leaves "CrashDump.dmp" in the current
// directory and the crash still ends the process as it would have.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kCrashCode = 0xE0001234;

// Runs in a child process started by the test below; does nothing otherwise.
TEST(Win32CrashDump, Child) {
    const char* dir = std::getenv("TESK_CRASH_DIR");
    if (!dir) GTEST_SKIP() << "runs only as the crashing child";
    ASSERT_TRUE(SetCurrentDirectoryA(dir));
    // No error box: the crash ends the process at once.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    install_crash_dump();
    RaiseException(kCrashCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

TEST(Win32CrashDump, AnUnhandledExceptionLeavesTheDumpAndStillEndsTheProcess) {
    if (std::getenv("TESK_CRASH_DIR")) GTEST_SKIP();
    const fs::path dir = fs::temp_directory_path() / ("tesk_crash_" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    char self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    std::string command = std::string("\"") + self + "\" --gtest_filter=Win32CrashDump.Child";
    ASSERT_TRUE(SetEnvironmentVariableA("TESK_CRASH_DIR", dir.string().c_str()));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA("TESK_CRASH_DIR", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the crashed child did not end";

    EXPECT_EQ(exit_code, kCrashCode);
    std::ifstream in(dir / "CrashDump.dmp", std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(dump.empty()) << "no CrashDump.dmp";
    // A minidump where dbghelp.dll is there; the exception's text otherwise.
    EXPECT_TRUE(dump.rfind("MDMP", 0) == 0 || dump.find("exception 0xE0001234") != std::string::npos) << dump.substr(0, 64);
    in.close();
    fs::remove_all(dir, ec);
}

}  // namespace
