#pragma once
// For tests that act as hosts of the built library: DvrRange.dll from
// dist/<arch> (the path in DVR_DLL), loaded by path and reached only through
// its four exports, and the platform's regsvr32 for registration.

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

inline std::wstring EnvironmentText(const wchar_t* name)
{
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring text(size, L'\0');
    DWORD got = GetEnvironmentVariableW(name, &text[0], size);
    text.resize(got < size ? got : 0);
    return text;
}

// Waits at most timeoutMs for a started program and returns its exit code;
// ~0u when it did not end in time (it is then ended). Closes its handles.
inline DWORD WaitForProgram(PROCESS_INFORMATION& process, DWORD timeoutMs)
{
    DWORD code = ~0u;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// A program started, with a few tries: under a loaded Wine a start fails
// now and then, which a test of the program's own answers must not take for
// its answer. Each failed try is told on the test's standard error.
inline bool StartProgram(std::wstring& commandLine, BOOL inherit, STARTUPINFOW& startup, PROCESS_INFORMATION& process)
{
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup,
                           &process))
            return true;
        const DWORD error = GetLastError();
        fwprintf(stderr, L"starting %ls failed (error %lu), try %d\n", commandLine.c_str(), error, attempt);
        if (attempt == 3) return false;
        Sleep(100);
    }
}

// Runs a command line, waits at most timeoutMs and returns the exit code;
// ~0u when it could not start or did not end in time.
inline DWORD RunProgram(std::wstring commandLine, DWORD timeoutMs = 120000)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!StartProgram(commandLine, FALSE, startup, process)) return ~0u;
    return WaitForProgram(process, timeoutMs);
}

// The same, with the program's standard output in outputFile and its standard
// error in errorFile (in outputFile too when errorFile is empty).
inline DWORD RunProgramWithOutput(std::wstring commandLine, const std::wstring& outputFile,
                                  const std::wstring& errorFile = std::wstring(), DWORD timeoutMs = 120000)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto create = [&](const std::wstring& file) {
        return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE output = create(outputFile);
    HANDLE error = errorFile.empty() ? output : create(errorFile);
    DWORD code = ~0u;
    if (output != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = error;
        PROCESS_INFORMATION process{};
        if (StartProgram(commandLine, TRUE, startup, process)) code = WaitForProgram(process, timeoutMs);
    }
    if (error != output && error != INVALID_HANDLE_VALUE) CloseHandle(error);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return code;
}

// A program of this process's architecture from the system directory.
inline std::wstring SystemProgram(const wchar_t* name)
{
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return name;
    return std::wstring(directory, length) + L"\\" + name;
}

// regsvr32 /s [/u] [options] "dll"; its exit code (0 on success).
inline DWORD Regsvr32(const std::wstring& dll, bool unregister = false, const std::wstring& options = L"")
{
    return RunProgram(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s " + (unregister ? L"/u " : L"") +
                      (options.empty() ? L"" : options + L" ") + L"\"" + dll + L"\"");
}

class ServerLibrary {
public:
    // Loaded on first use and kept for the life of the process.
    static const ServerLibrary& Instance()
    {
        static ServerLibrary library(EnvironmentText(L"DVR_DLL"));
        return library;
    }

    HMODULE Module() const { return m_module; }
    const std::wstring& Path() const { return m_path; }

    HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** out) const
    {
        return m_getClassObject ? m_getClassObject(classId, iid, out) : E_FAIL;
    }
    HRESULT CanUnloadNow() const { return m_canUnloadNow ? m_canUnloadNow() : E_FAIL; }
    HRESULT Register() const { return m_register ? m_register() : E_FAIL; }
    HRESULT Unregister() const { return m_unregister ? m_unregister() : E_FAIL; }
    HRESULT Install(BOOL install, const wchar_t* commandLine) const
    {
        return m_install ? m_install(install, commandLine) : E_FAIL;
    }

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using PlainFn = HRESULT(STDAPICALLTYPE*)();
    using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

    explicit ServerLibrary(std::wstring path) : m_path(std::move(path))
    {
        m_module = m_path.empty() ? nullptr : LoadLibraryW(m_path.c_str());
        if (!m_module) return;
        m_getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
        m_canUnloadNow = Export<PlainFn>("DllCanUnloadNow");
        m_register = Export<PlainFn>("DllRegisterServer");
        m_unregister = Export<PlainFn>("DllUnregisterServer");
        m_install = Export<InstallFn>("DllInstall");
    }

    template <class Fn>
    Fn Export(const char* name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

    std::wstring m_path;
    HMODULE m_module = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    PlainFn m_canUnloadNow = nullptr;
    PlainFn m_register = nullptr;
    PlainFn m_unregister = nullptr;
    InstallFn m_install = nullptr;
};
