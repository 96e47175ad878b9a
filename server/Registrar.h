#pragma once
// Our registrar: runs the registration scripts embedded in the library as
// resources of type "REGISTRY", written in the platform registrar's script
// syntax (the part of it our scripts use), and registers the library's own
// type library.
//
//   HKCR
//   {
//       Name = s 'default value'
//       NoRemove Kept { ... }             never deleted on unregistration
//       ForceRemove Owned = s 'text'      deleted with its subkeys before it is written
//       {
//           val Named = s 'text'
//       }
//   }
//
// Names may be quoted ('...', with '' for a quote). %NAME% inside names and
// strings is replaced by the value given for NAME, "%%" by "%"; replaced text
// is never read as script.
//
// A script is parsed whole before the registry is touched: a malformed one
// changes nothing and fails with HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
// Unregistration removes what the script writes: the named values, and each
// key it names unless marked NoRemove. A ForceRemove key goes with all its
// subkeys (registration replaced it whole); any other key is deleted only when
// no subkeys are left in it, so keys that others put beneath it survive.

#include <windows.h>
#include <string>
#include <utility>
#include <vector>

class CRegistrar {
public:
    // Raises E_OUTOFMEMORY.
    void AddReplacement(std::wstring name, std::wstring value);

    HRESULT RunScript(const std::wstring& script, bool install) const noexcept;
    HRESULT RunResource(HINSTANCE module, UINT resource, bool install) const noexcept;

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

// The full path of the module's file; raises the platform's failure.
std::wstring ModulePath(HINSTANCE module);

// Machine-wide registration goes under HKEY_CLASSES_ROOT as the platform maps
// it (HKLM\Software\Classes); a user's under HKCU\Software\Classes only.
enum class RegistrationScope { Machine, User };

// The type library embedded in the module, or failing that the ".tlb" file
// beside it, registered under the full path of the file it was loaded from.
HRESULT RegisterTypeLibrary(HINSTANCE module, RegistrationScope scope = RegistrationScope::Machine) noexcept;
// Loads the type library the same way and removes the registration of its
// identifier, version, locale and system kind.
HRESULT UnregisterTypeLibrary(HINSTANCE module, RegistrationScope scope = RegistrationScope::Machine) noexcept;
