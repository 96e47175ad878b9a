#pragma once
// Base of every server object: the object's own re-entrant critical section,
// set up in the final construction step so that a failure can be reported
// (and the half-built object destroyed) instead of being ignored.

#include <windows.h>

class ObjectRoot {
public:
    ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    HRESULT FinalConstruct() noexcept
    {
        // No debug info: it would cost a heap block per range under some loaders.
        if (!InitializeCriticalSectionEx(&m_section, 0, CRITICAL_SECTION_NO_DEBUG_INFO))
            return HRESULT_FROM_WIN32(GetLastError());
        m_sectionReady = true;
        return S_OK;
    }

    void Lock() noexcept { EnterCriticalSection(&m_section); }
    void Unlock() noexcept { LeaveCriticalSection(&m_section); }

protected:
    ~ObjectRoot()
    {
        if (m_sectionReady) DeleteCriticalSection(&m_section);
    }

private:
    CRITICAL_SECTION m_section;
    bool m_sectionReady = false;
};
