#pragma once
// Shared test support: COM started once per process, every test checked for
// leaked server objects, and small helpers for building arguments.

#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <string>

#include "DvrRange.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/ComObject.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Module.h"
#include "com/Variant.h"

// Every test of a fixture derived from this ends with no live object of the
// module: the lock count must be back at zero.
class ComTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(ServerModule::Instance().LockCount(), 0) << "server objects leaked";
    }
};

// A new collection and a new range of this server, made directly.
inline ComPtr<IDovraRanges5> NewRanges()
{
    ComPtr<IDovraRanges5> ranges;
    EXPECT_EQ(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), S_OK);
    return ranges;
}

inline ComPtr<IDovraRange> NewRange()
{
    ComPtr<IDovraRange> range;
    EXPECT_EQ(ComObject<CDovraRange>::CreateInstance(IID_IDovraRange, range.ReceiveVoid()), S_OK);
    return range;
}

// A BSTR for the length of one full expression (or longer if kept in a Bstr).
inline Bstr B(const wchar_t* text) { return Bstr::FromText(text); }
inline Bstr B(const std::wstring& text) { return Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())); }

inline std::wstring W(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }
inline std::wstring W(const Bstr& s) { return W(s.Get()); }

inline Variant VI4(LONG v) { Variant r; V_VT(&r) = VT_I4; V_I4(&r) = v; return r; }
inline Variant VI2(SHORT v) { Variant r; V_VT(&r) = VT_I2; V_I2(&r) = v; return r; }
inline Variant VR8(double v) { Variant r; V_VT(&r) = VT_R8; V_R8(&r) = v; return r; }
inline Variant VBool(bool v) { Variant r; V_VT(&r) = VT_BOOL; V_BOOL(&r) = v ? VARIANT_TRUE : VARIANT_FALSE; return r; }
inline Variant VStr(const wchar_t* v) { Variant r; V_VT(&r) = VT_BSTR; V_BSTR(&r) = B(v).Detach(); return r; }
// What a script host passes for an omitted optional argument.
inline Variant VMissing() { Variant r; V_VT(&r) = VT_ERROR; V_ERROR(&r) = DISP_E_PARAMNOTFOUND; return r; }

// Registers the build's type library for this user (idempotent), so that
// IDispatch by name works in the test prefix. Uses DVR_TLB from the environment.
HRESULT RegisterTestTypeLibrary();
HRESULT UnregisterTestTypeLibrary();
