#pragma once
// The small cycle a host runs per text segment: a new collection, a 12-unit
// text, 4 ranges, Data get, a second collection, Data put, EnumRanges, and
// everything released.

#include <windows.h>
#include <oleauto.h>

#include "bench/BenchSupport.h"
#include "range/DovraRanges.h"

namespace bench {

class SmallCycle {
public:
    SmallCycle() : m_text(SysAllocString(L"twelve units")) {}
    ~SmallCycle() { SysFreeString(m_text); }
    SmallCycle(const SmallCycle&) = delete;
    SmallCycle& operator=(const SmallCycle&) = delete;

    void Run() const
    {
        ComPtr<IDovraRanges5> first;
        Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, first.ReceiveVoid()), "create");
        Check(first->put_Text(m_text), "Text");
        for (LONG i = 0; i < 4; ++i) {
            ComPtr<IDovraRange> range;
            Check(first->AddRange(-1, range.Receive()), "AddRange");
            Check(range->put_Start(i * 3), "Start");
            Check(range->put_Length(2), "Length");
        }
        VARIANT data;
        VariantInit(&data);
        Check(first->get_Data(&data), "Data get");
        ComPtr<IDovraRanges5> second;
        Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, second.ReceiveVoid()), "create");
        Check(second->put_Data(data), "Data put");
        VariantClear(&data);
        VARIANT missing;
        V_VT(&missing) = VT_ERROR;
        V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
        ComPtr<IUnknown> all;
        Check(second->get_EnumRanges(missing, missing, all.Receive()), "EnumRanges");
    }

    // The platform's own allocations of a comparable cycle: kStrings strings
    // made and freed.
    static constexpr int kStrings = 8;
    static void Strings()
    {
        BSTR made[kStrings];
        for (BSTR& s : made) s = SysAllocString(L"twelve units");
        for (BSTR s : made) SysFreeString(s);
    }

private:
    BSTR m_text;
};

}  // namespace bench
