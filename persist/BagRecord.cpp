#include "persist/BagRecord.h"

#include <climits>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "persist/BlockCopy.h"
#include "persist/CountedString.h"
#include "persist/FieldCodec.h"
#include "persist/NameString.h"
#include "com/ComPtr.h"
#include "com/HResultError.h"
#include "com/SafeArrayData.h"
#include "com/Variant.h"

namespace {

// Element type and size of the three numeric array types.
struct NumericArray {
    VARTYPE element;
    ULONG size;
};

std::optional<NumericArray> NumericArrayOf(VARTYPE type) noexcept
{
    switch (type) {
    case VT_ARRAY | VT_I2: return NumericArray{VT_I2, 2};
    case VT_ARRAY | VT_UI1: return NumericArray{VT_UI1, 1};
    case VT_ARRAY | VT_UI2: return NumericArray{VT_UI2, 2};
    default: return std::nullopt;
    }
}

// Element count of the first dimension. The elements are read straight from
// the array's data, so an array whose elements are not of the size its value
// type claims is refused rather than read past its end.
ULONG SavedElementCount(SAFEARRAY* array, ULONG elementSize)
{
    LONG lower, upper;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        Raise(E_UNEXPECTED);
    if (SafeArrayGetElemsize(array) != elementSize) Raise(E_UNEXPECTED);
    LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
    if (count < 0 || count * elementSize > ULONG_MAX) Raise(E_UNEXPECTED);
    return static_cast<ULONG>(count);
}

void WriteNumericArray(StreamAdapter& carrier, SAFEARRAY* array, NumericArray kind)
{
    ULONG count = SavedElementCount(array, kind.size);
    WriteInt32(carrier, count, E_UNEXPECTED);
    if (count == 0) return;
    SafeArrayData data(array, E_UNEXPECTED);
    carrier.Write(data.Data(), count * kind.size, E_UNEXPECTED);
}

void WriteStringArray(StreamAdapter& carrier, SAFEARRAY* array)
{
    ULONG count = SavedElementCount(array, sizeof(BSTR));
    VARTYPE element;
    if (FAILED(SafeArrayGetVartype(array, &element)) || element != VT_BSTR) Raise(E_UNEXPECTED);
    WriteInt32(carrier, count, E_UNEXPECTED);
    if (count == 0) return;
    SafeArrayData data(array, E_UNEXPECTED);
    const BSTR* elements = data.Data<BSTR>();
    for (ULONG i = 0; i < count; ++i) WriteCountedString(carrier, elements[i], true, E_UNEXPECTED);
}

// Puts a stream back where it stood, on every way out.
class PositionKeeper {
public:
    PositionKeeper(StreamAdapter& stream, ULONGLONG position) noexcept : m_stream(stream), m_position(position) {}
    ~PositionKeeper()
    {
        if (m_armed) m_stream.TrySeekFromBeginning(m_position);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

    void RestoreNow(HRESULT failure)
    {
        m_armed = false;
        m_stream.SeekFromBeginning(m_position, failure);
    }

private:
    StreamAdapter& m_stream;
    ULONGLONG m_position;
    bool m_armed = true;
};

// The object's content from its current position to its end, by value only.
void WriteStreamObject(StreamAdapter& carrier, IUnknown* object)
{
    ComPtr<IStream> stream;
    if (FAILED(object->QueryInterface(IID_IStream, stream.ReceiveVoid())) || !stream) Raise(E_UNEXPECTED);
    StreamAdapter source(stream.Get());
    ULONGLONG position = source.Position(E_UNEXPECTED);
    ULONGLONG length = source.Length(E_UNEXPECTED);
    ULONG count = static_cast<ULONG>(length - position);
    WriteInt32(carrier, count, E_UNEXPECTED);
    if (count == 0) return;
    PositionKeeper keeper(source, position);
    CopyBlock(source, carrier, count);
    keeper.RestoreNow(E_UNEXPECTED);
}

void WriteValue(StreamAdapter& carrier, const VARIANT& value, bool compact)
{
    VARTYPE type = V_VT(&value);
    switch (type) {
    case VT_EMPTY: return;
    case VT_I2: WriteInt16(carrier, static_cast<USHORT>(V_I2(&value)), E_FAIL); return;
    case VT_BOOL: WriteInt16(carrier, static_cast<USHORT>(V_BOOL(&value)), E_FAIL); return;
    case VT_I4: WriteInt32(carrier, static_cast<ULONG>(V_I4(&value)), E_FAIL); return;
    case VT_ERROR: WriteInt32(carrier, static_cast<ULONG>(V_ERROR(&value)), E_FAIL); return;
    case VT_BSTR: WriteCountedString(carrier, V_BSTR(&value), compact); return;
    case VT_UNKNOWN: WriteStreamObject(carrier, V_UNKNOWN(&value)); return;
    case VT_ARRAY | VT_BSTR: WriteStringArray(carrier, V_ARRAY(&value)); return;
    default:
        if (auto numeric = NumericArrayOf(type)) {
            WriteNumericArray(carrier, V_ARRAY(&value), *numeric);
            return;
        }
        Raise(E_UNEXPECTED);
    }
}

Variant ReadNumericArray(StreamAdapter& carrier, NumericArray kind)
{
    ULONG count = ReadInt32(carrier, {E_FAIL, E_UNEXPECTED});
    Variant value;
    if (count == 0) return value;
    // Refused before any element is read: no array of this size can be made.
    if (!VectorFits(count, kind.size)) Raise(E_UNEXPECTED);
    std::optional<SafeArray> array;
    {
        std::optional<SafeArrayData> data;
        ReadCountedBytes(carrier, ULONGLONG{count} * kind.size, {E_UNEXPECTED, E_UNEXPECTED}, E_UNEXPECTED,
                         [&](size_t) {
                             array.emplace(SafeArray::Vector(kind.element, count, E_UNEXPECTED));
                             data.emplace(array->Get(), E_UNEXPECTED);
                             return data->Data();
                         });
    }
    V_VT(&value) = VT_ARRAY | kind.element;
    V_ARRAY(&value) = array->Detach();
    return value;
}

Variant ReadStringArray(StreamAdapter& carrier)
{
    ULONG count = ReadInt32(carrier, {E_FAIL, E_UNEXPECTED});
    Variant value;
    if (count == 0) return value;
    if (!VectorFits(count, sizeof(BSTR))) Raise(E_UNEXPECTED);
    // The elements are gathered as they arrive; the array is made once all are there.
    std::deque<Bstr> elements;
    for (ULONG i = 0; i < count; ++i) {
        Bstr element = ReadCountedString(carrier, true, {E_UNEXPECTED, E_UNEXPECTED});
        try {
            elements.push_back(std::move(element));
        } catch (const std::bad_alloc&) {
            Raise(E_UNEXPECTED);
        }
    }
    SafeArray array = SafeArray::Vector(VT_BSTR, count, E_UNEXPECTED);
    {
        SafeArrayData data(array.Get(), E_UNEXPECTED);
        BSTR* slots = data.Data<BSTR>();
        for (ULONG i = 0; i < count; ++i) slots[i] = elements[i].Detach();
    }
    V_VT(&value) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&value) = array.Detach();
    return value;
}

Variant ReadStreamObject(StreamAdapter& carrier)
{
    ULONG count = ReadInt32(carrier, {E_FAIL, E_UNEXPECTED});
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive())) || !stream) Raise(E_OUTOFMEMORY);
    CopyBlockToNewStream(carrier, stream.Get(), count);
    StreamAdapter target(stream.Get());
    target.SeekFromBeginning(0, E_UNEXPECTED);
    Variant value;
    V_VT(&value) = VT_UNKNOWN;
    V_UNKNOWN(&value) = stream.Detach();
    return value;
}

Variant ReadValue(StreamAdapter& carrier, VARTYPE type, bool compact, Bstr* spare)
{
    constexpr ReadFailures field{E_FAIL, E_FAIL};
    Variant value;
    switch (type) {
    case VT_EMPTY: return MissingValue();
    case VT_I2:
        V_VT(&value) = VT_I2;
        V_I2(&value) = static_cast<SHORT>(ReadInt16(carrier, field));
        return value;
    case VT_BOOL:
        V_VT(&value) = VT_BOOL;
        V_BOOL(&value) = ReadInt16(carrier, field) ? VARIANT_TRUE : VARIANT_FALSE;
        return value;
    case VT_I4:
        V_VT(&value) = VT_I4;
        V_I4(&value) = static_cast<LONG>(ReadInt32(carrier, field));
        return value;
    case VT_ERROR:
        V_VT(&value) = VT_ERROR;
        V_ERROR(&value) = static_cast<SCODE>(ReadInt32(carrier, field));
        return value;
    case VT_BSTR:
        V_VT(&value) = VT_BSTR;
        V_BSTR(&value) = ReadCountedString(carrier, compact, {}, spare).Detach();
        return value;
    case VT_UNKNOWN: return ReadStreamObject(carrier);
    case VT_ARRAY | VT_BSTR: return ReadStringArray(carrier);
    default:
        if (auto numeric = NumericArrayOf(type)) return ReadNumericArray(carrier, *numeric);
        Raise(E_UNEXPECTED);
    }
}

void WriteProperties(StreamAdapter& carrier, const CProperty* properties, int count, bool compact)
{
    // A larger bag cannot be described by the count field: it is refused before
    // anything is written rather than saved without some of its properties.
    if (count > kMaxSavedProperties) Raise(E_FAIL);
    WriteInt16(carrier, static_cast<USHORT>(count), E_FAIL);
    for (int i = 0; i < count; ++i) {
        const CProperty& property = properties[i];
        WriteNameString(carrier, property.Name());
        WriteInt16(carrier, V_VT(&property.Value()), E_FAIL);
        WriteValue(carrier, property.Value(), compact);
    }
}

Variant ReadPropertyValue(StreamAdapter& carrier, bool compact, Bstr* spare, std::wstring& name)
{
    name = ReadNameString(carrier);
    VARTYPE type = ReadInt16(carrier, {E_FAIL, E_FAIL});
    return ReadValue(carrier, type, compact, spare);
}

// The record read over the bag's entries: a bag being filled again (a range
// loaded anew) keeps its list, and a string of the same length as the one it
// had keeps its memory. Only what was read whole stays, as if the bag had been
// emptied first. Nothing here calls out of this module, so nothing can
// change the bag between a slot being taken and filled.
void ReadOverEntries(StreamAdapter& memory, CPBag& bag, bool compact)
{
    int read = 0;
    try {
        SHORT count = static_cast<SHORT>(ReadInt16(memory, {E_FAIL, E_FAIL}));
        for (SHORT i = 0; i < count; ++i) {
            CProperty* slot = bag.Slot(i);
            Bstr spare = slot ? slot->TakeString() : Bstr();
            std::wstring name;
            Variant value = ReadPropertyValue(memory, compact, &spare, name);
            if (slot) {
                slot->SetName(std::move(name));
                slot->AdoptValue(std::move(value));
            } else {
                CProperty property;
                property.SetName(std::move(name));
                property.AdoptValue(std::move(value));
                bag.Append(std::move(property));
            }
            read = i + 1;
        }
    } catch (...) {
        bag.Truncate(read);
        throw;
    }
    bag.Truncate(read);
}

}  // namespace

// A host's stream is called for every field, and a value that is an object
// is asked for its bytes: either may call back into the bag's owner. Then the
// record is written from a copy of the bag, so that it holds exactly the
// properties its count announces. The server's memory stream and plain values
// call nothing, and the bag is written in place; both give the same bytes.
void WriteBag(StreamAdapter& carrier, const CPBag& bag, bool compact)
{
    if (carrier.OwnMemoryStream() && !bag.HoldsObjects()) {
        const int count = bag.Count();
        WriteProperties(carrier, count ? &bag.At(0) : nullptr, count, compact);
        return;
    }
    const std::vector<CProperty> properties = bag.Copy();
    WriteProperties(carrier, properties.data(), static_cast<int>(properties.size()), compact);
}

// From the server's memory stream into a bag of plain values nothing calls
// out, and the record is read over the bag's entries. Otherwise the bag is
// emptied first (an object's release may call back into the owner, and finds
// the bag empty) and each property is appended once it is read whole: a
// host's stream may call back between any two fields, and no entry of the
// bag is held across its calls.
void ReadBag(StreamAdapter& carrier, CPBag& bag, bool compact)
{
    if (carrier.OwnMemoryStream() && !bag.HoldsObjects()) return ReadOverEntries(carrier, bag, compact);
    bag.RemoveAll();
    SHORT count = static_cast<SHORT>(ReadInt16(carrier, {E_FAIL, E_FAIL}));
    for (SHORT i = 0; i < count; ++i) {
        CProperty property;
        std::wstring name;
        Variant value = ReadPropertyValue(carrier, compact, nullptr, name);
        property.SetName(std::move(name));
        property.AdoptValue(std::move(value));
        bag.Append(std::move(property));
    }
}
