#pragma once
// Per-user registration: HKEY_CLASSES_ROOT redirected to the current user's
// classes for as long as an instance lives.

#include <windows.h>

// While it lives, HKEY_CLASSES_ROOT of this process stands for the current
// user's HKCU\Software\Classes, so that the registration scripts and the
// platform's type-library registration write there and nowhere else. The
// override is process-wide: registration is meant for a tool like regsvr32,
// not for a host with other threads using the registry at the same time.
class UserClassesRoot {
public:
    UserClassesRoot() noexcept;
    ~UserClassesRoot();
    UserClassesRoot(const UserClassesRoot&) = delete;
    UserClassesRoot& operator=(const UserClassesRoot&) = delete;

    // S_OK once the override is in place, else why it is not.
    HRESULT Status() const noexcept { return m_status; }

private:
    HKEY m_classes = nullptr;
    HRESULT m_status = E_FAIL;
};
