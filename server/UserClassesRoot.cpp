/*
 * Opens the current user's classes key and redirects HKEY_CLASSES_ROOT to it on construction; the
 * destructor lifts the redirection first and then closes the key.
 */
#include "server/UserClassesRoot.h"

UserClassesRoot::UserClassesRoot() noexcept
{
    LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &m_classes, nullptr);
    if (error != ERROR_SUCCESS) {
        m_classes = nullptr;
        m_status = HRESULT_FROM_WIN32(error);
        return;
    }
    error = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes);
    m_status = HRESULT_FROM_WIN32(error);
}

UserClassesRoot::~UserClassesRoot()
{
    // Only an override that took effect is undone.
    if (m_status == S_OK) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    if (m_classes) RegCloseKey(m_classes);
}
