// Runs one real host against the registered library:
//   host_runner <host command line...>
// registers DVR_DLL with regsvr32, runs the host with its output in a file,
// unregisters (always), then passes the output on. The host passes when it
// exits with 0 and its output holds the line "host checks passed" (or the
// line in DVR_HOST_PASS_LINE, for a host that prints its own): a script host
// that stops at a script error can still exit with 0.

#include <windows.h>
#include <cstdio>
#include <string>

#include "tests/hosts/ServerLibrary.h"

namespace {

const char kDefaultPassLine[] = "host checks passed";
const DWORD kHostTimeoutMs = 240000;

// The command line after our own program name, quoting kept as given.
std::wstring HostCommandLine()
{
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// Copies the file to our stdout; true when one of its lines is passLine.
bool EchoAndFindPassLine(const std::wstring& file, const std::string& passLine)
{
    FILE* in = _wfopen(file.c_str(), L"rb");
    if (!in) return false;
    bool passed = false;
    char line[4096];
    while (fgets(line, sizeof line, in)) {
        fputs(line, stdout);
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        passed = passed || text == passLine;
    }
    fclose(in);
    fflush(stdout);
    return passed;
}

}  // namespace

int main()
{
    std::wstring dll = EnvironmentText(L"DVR_DLL");
    std::wstring host = HostCommandLine();
    if (dll.empty() || host.empty()) {
        fprintf(stderr, "usage: DVR_DLL=<library> host_runner <host command line>\n");
        return 2;
    }
    if (DWORD code = Regsvr32(dll)) {
        fprintf(stderr, "regsvr32 failed with %lu\n", code);
        Regsvr32(dll, true);
        return 3;
    }
    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    const std::wstring file = std::wstring(directory) + L"\\host_runner_" + std::to_wstring(GetCurrentProcessId()) +
                              L".out";
    DWORD code = RunProgramWithOutput(host, file, std::wstring(), kHostTimeoutMs);
    DWORD unregistered = Regsvr32(dll, true);
    const std::wstring wantedLine = EnvironmentText(L"DVR_HOST_PASS_LINE");
    const std::string passText = wantedLine.empty() ? std::string(kDefaultPassLine)
                                                    : std::string(wantedLine.begin(), wantedLine.end());
    bool passLine = EchoAndFindPassLine(file, passText);
    DeleteFileW(file.c_str());

    if (code != 0) fprintf(stderr, "host exited with %ld\n", static_cast<long>(code));
    if (!passLine) fprintf(stderr, "host output lacks the line \"%s\" (stopped early?)\n", passText.c_str());
    if (unregistered != 0) fprintf(stderr, "regsvr32 /u failed with %lu\n", unregistered);
    return code == 0 && passLine && unregistered == 0 ? 0 : 1;
}
