#pragma once
// The library's application object. One static instance (theApp): attaching
// the library starts the server module with the object map, detaching ends it.

#include <windows.h>

// Stands in for the platform framework's application class: the library's
// instance handle and the two overridables a library's application uses.
class CLibraryApp {
public:
    CLibraryApp() = default;
    virtual ~CLibraryApp() = default;
    CLibraryApp(const CLibraryApp&) = delete;
    CLibraryApp& operator=(const CLibraryApp&) = delete;

    // From the library's entry point.
    BOOL Attach(HINSTANCE instance) noexcept
    {
        m_hInstance = instance;
        return InitInstance();
    }
    int Detach() noexcept { return ExitInstance(); }

    virtual BOOL InitInstance() noexcept { return TRUE; }
    virtual int ExitInstance() noexcept { return 0; }

protected:
    HINSTANCE m_hInstance = nullptr;
};

class CDvrRangeApp final : public CLibraryApp {
public:
    BOOL InitInstance() noexcept override;
    int ExitInstance() noexcept override;
};

extern CDvrRangeApp theApp;
