#pragma once
// The property bag: an ordered list of named values that every range,
// collection and standalone bag object owns. Guarded by its owner's lock.

#include <windows.h>
#include <oaidl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/Bstr.h"
#include "com/Variant.h"

// Reads through a by-reference value and folds the narrow integer and floating
// types into VT_I2 and VT_I4 with the platform's conversion. The caller's value
// is not changed. Returns the conversion's failure.
HRESULT NormaliseValue(const VARIANT& in, Variant& out) noexcept;

// True for the eleven value types a property may hold (after normalisation).
bool IsAcceptedValue(const VARIANT& value) noexcept;

// A name as the bag sees it: the BSTR's units up to the first zero unit.
std::wstring PropertyName(BSTR name);

class CProperty {
public:
    CProperty() = default;
    // Copies the name and sets the value through the normalisation; raises.
    CProperty(std::wstring name, const VARIANT& value);

    const std::wstring& Name() const noexcept { return m_name; }
    const VARIANT& Value() const noexcept { return m_value.Get(); }

    // Normalises a copy of value and stores it; raises the normalisation's
    // failure or E_INVALIDARG for a refused type, leaving the old value.
    void SetValue(const VARIANT& value);
    // Stores an already-built value as it is (loading).
    void AdoptValue(Variant value) noexcept { m_value = std::move(value); }
    // Stores an already-built value and hands back the old one, for the caller
    // to release once nothing refers into the bag any more.
    Variant ExchangeValue(Variant value) noexcept
    {
        m_value.Swap(value);
        return value;
    }
    void SetName(std::wstring name) noexcept { m_name = std::move(name); }
    // The value's string, taken out (the value is then empty), or null for
    // a value of another type (left as it is).
    Bstr TakeString() noexcept;

private:
    std::wstring m_name;
    Variant m_value;
};

// Most ranges never hold a property: the list is made on the first one, so an
// empty bag is one pointer.
class CPBag {
public:
    int Count() const noexcept { return m_items ? static_cast<int>(m_items->size()) : 0; }
    const CProperty& At(int index) const
    {
        if (!m_items) throw std::out_of_range("CPBag::At");
        return m_items->at(static_cast<size_t>(index));
    }

    // Index of the first property whose name equals name unit for unit, or -1.
    int Find(const std::wstring& name) const noexcept;

    // Member semantics of the bag interface. Put raises E_INVALIDARG for a
    // refused value; Get returns S_FALSE and the missing value for an unknown name.
    void Put(BSTR name, const VARIANT& value);
    HRESULT Get(BSTR name, VARIANT* out) const;
    HRESULT Delete(BSTR name);

    void Append(CProperty property) { Items().push_back(std::move(property)); }
    // The property leaves the list before its value is released: a value that
    // is an object may call back into the owner, and must find the list whole.
    void RemoveAt(int index)
    {
        CProperty removed = std::move((*m_items)[static_cast<size_t>(index)]);
        m_items->erase(m_items->begin() + index);
    }
    // The list goes first, then its values: a value's release sees an empty bag.
    void RemoveAll() noexcept { m_items.reset(); }
    // For a record read over this bag: the property at index to overwrite,
    // or null past the end; then the properties from count on are removed.
    CProperty* Slot(int index) noexcept
    {
        return m_items && index < static_cast<int>(m_items->size()) ? &(*m_items)[static_cast<size_t>(index)] : nullptr;
    }
    void Truncate(int count) noexcept
    {
        if (m_items && count < static_cast<int>(m_items->size())) m_items->erase(m_items->begin() + count, m_items->end());
    }

    // True when a value is an object, whose release calls out of this module.
    bool HoldsObjects() const noexcept;

    // A copy of every property, in order, for a writer that calls out of this
    // module (a host's stream, an object's stream) while it writes: what it
    // writes stays as it was when it began, whatever the host changes meanwhile.
    std::vector<CProperty> Copy() const { return m_items ? *m_items : std::vector<CProperty>(); }

private:
    std::vector<CProperty>& Items()
    {
        if (!m_items) m_items = std::make_unique<std::vector<CProperty>>();
        return *m_items;
    }

    std::unique_ptr<std::vector<CProperty>> m_items;
};

// VT_ERROR with DISP_E_PARAMNOTFOUND: what an unknown name reads as.
Variant MissingValue() noexcept;
