#pragma once
// The six bag members that head all three object interfaces, written once.
// Self is the object class (it provides Lock/Unlock through ObjectRoot);
// Interface is its most derived interface.

#include "range/PBag.h"
#include "com/Bstr.h"
#include "range/DvrTypeLibrary.h"
#include "com/HResultError.h"
#include "com/MethodWrapper.h"

template <class Interface, class Self>
class PropertyBagMembers : public DvrDispatch<Interface> {
public:
    STDMETHODIMP get_PropCount(LONG* pVal) override
    {
        return Method(self(), [&] { RequirePointer(pVal); }, [&] { *pVal = m_bag.Count(); });
    }

    STDMETHODIMP get_PropName(LONG Index, BSTR* pVal) override
    {
        return Method(self(), [&] { RequireOut(pVal); }, [&] {
            if (Index < 0 || Index >= m_bag.Count()) Raise(E_INVALIDARG);
            const std::wstring& name = m_bag.At(Index).Name();
            *pVal = Bstr::FromUnits(name.data(), static_cast<UINT>(name.size())).Detach();
        });
    }

    STDMETHODIMP get_Property(BSTR Name, VARIANT* pVal) override
    {
        return Method(self(), [&] { RequirePointer(Name); RequirePointer(pVal); },
                      [&] { return m_bag.Get(Name, pVal); });
    }

    STDMETHODIMP put_Property(BSTR Name, VARIANT value) override
    {
        return Method(self(), [&] { RequirePointer(Name); }, [&] { m_bag.Put(Name, value); });
    }

    STDMETHODIMP DeleteProperty(BSTR Name) override
    {
        return Method(self(), [&] { RequirePointer(Name); }, [&] { return m_bag.Delete(Name); });
    }

    STDMETHODIMP DeleteAll() override
    {
        return Method(self(), [&] { m_bag.RemoveAll(); });
    }

    // The value at Index itself, not the first of its name: a loaded bag may
    // hold one name twice. Not part of the interface.
    HRESULT PropertyAt(LONG Index, VARIANT* pVal)
    {
        return Method(self(), [&] { RequirePointer(pVal); }, [&] {
            if (Index < 0 || Index >= m_bag.Count()) Raise(E_INVALIDARG);
            Variant::CopyOf(m_bag.At(Index).Value()).DetachTo(pVal);
        });
    }

protected:
    // Only under the owner's lock.
    CPBag& Bag() noexcept { return m_bag; }
    const CPBag& Bag() const noexcept { return m_bag; }

private:
    Self& self() noexcept { return static_cast<Self&>(*this); }

    CPBag m_bag;
};
