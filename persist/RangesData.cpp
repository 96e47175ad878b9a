// Data: the collection record as a byte array, saved into and loaded from
// this module's memory stream (persist/RangesStream.h) through Save and Load.

#include "range/DovraRanges.h"

#include "persist/RangesStream.h"
#include "com/SafeArrayData.h"

namespace {

// Byte count of a Data array: its first dimension, whatever its lower bound.
ULONGLONG DataByteCount(SAFEARRAY* array)
{
    LONG lower, upper;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        Raise(E_FAIL);
    LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
    if (count < 0) Raise(E_FAIL);
    return static_cast<ULONGLONG>(count);
}

}  // namespace

STDMETHODIMP CDovraRanges::get_Data(VARIANT* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); V_VT(pVal) = VT_EMPTY; }, [&] {
        ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
        RaiseIfFailed(Self()->Save(stream.Get()));
        LONG size = stream->Position();
        SafeArray bytes = SafeArray::Vector(VT_UI1, static_cast<ULONG>(size), E_FAIL);
        {
            SafeArrayData data(bytes.Get(), E_FAIL);
            stream->CopyPrefix(data.Data<BYTE>(), size);
        }
        V_ARRAY(pVal) = bytes.Detach();
        V_VT(pVal) = VT_ARRAY | VT_UI1;
    });
}

STDMETHODIMP CDovraRanges::put_Data(VARIANT value)
{
    return Method(*this, [&] { if (V_VT(&value) != (VT_ARRAY | VT_UI1)) Raise(E_INVALIDARG); }, [&] {
        ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
        ULONGLONG count = DataByteCount(V_ARRAY(&value));
        // What is loaded is what the array holds now. A load that releases
        // nothing (no ranges, no value that is an object) calls nothing
        // outside this module and reads the array in place, locked until it is
        // done. Any other gives host code the chance to run (a range's or a
        // value's release) and to change the array: the stream copies it first.
        SafeArrayData data(V_ARRAY(&value), E_FAIL);
        if (m_ranges.Count() == 0 && !Bag().HoldsObjects())
            stream->Lend(data.Data<BYTE>(), count);
        else
            stream->Fill(data.Data<BYTE>(), count);
        return Self()->Load(stream.Get());
    });
}
