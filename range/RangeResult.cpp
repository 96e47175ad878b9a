/*
 * Packs ranges into a VARIANT array for the caller. RequireResult comes first, because GiveRanges
 * overwrites the out-value without clearing it.
 */
#include "range/RangeResult.h"

#include "com/HResultError.h"
#include "com/SafeArrayData.h"

void RequireResult(VARIANT* out)
{
    RequirePointer(out);
    VariantInit(out);
}

void GiveRanges(std::vector<ComPtr<IDovraRange>> ranges, VARIANT* out)
{
    // A collection holds at most LONG_MAX ranges; Vector checks the byte size.
    SafeArray array = SafeArray::Vector(VT_VARIANT, static_cast<ULONG>(ranges.size()), E_OUTOFMEMORY);
    // No ranges still gives an array, one of zero elements.
    if (!ranges.empty()) {
        SafeArrayData data(array.Get(), E_OUTOFMEMORY);
        VARIANT* slots = data.Data<VARIANT>();
        for (size_t i = 0; i < ranges.size(); ++i) {
            V_VT(&slots[i]) = VT_DISPATCH;
            // The reference moves into the slot, so no AddRef is needed.
            V_DISPATCH(&slots[i]) = ranges[i].Detach();
        }
    }
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array.Detach();
}
