#include "range/EditList.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "com/Bstr.h"

namespace {

// A value through the references a script may put around it; a reference
// chain longer than any host makes is refused rather than followed forever.
const VARIANT& Plain(const VARIANT& value)
{
    const VARIANT* v = &value;
    for (int depth = 0; V_VT(v) == (VT_BYREF | VT_VARIANT); ++depth) {
        v = V_VARIANTREF(v);
        if (!v || depth == 8) Raise(E_INVALIDARG);
    }
    return *v;
}

template <class T>
T Read(const void* data) noexcept
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// A count or position: an integer of any width, or a whole number held as a
// floating value (a script's arithmetic makes those), from 0 to INT_MAX.
UINT Position(const VARIANT& element)
{
    // Most hosts pass longs: those are taken without the general reading.
    if (V_VT(&element) == VT_I4 && V_I4(&element) >= 0) return static_cast<UINT>(V_I4(&element));
    const VARIANT& v = Plain(element);
    if ((V_VT(&v) & VT_BYREF) && !V_BYREF(&v)) Raise(E_INVALIDARG);
    const void* data = (V_VT(&v) & VT_BYREF) ? V_BYREF(&v) : static_cast<const void*>(&V_I1(&v));
    long long value = -1;
    switch (V_VT(&v) & ~VT_BYREF) {
    case VT_I1: value = Read<signed char>(data); break;
    case VT_UI1: value = Read<unsigned char>(data); break;
    case VT_I2: value = Read<SHORT>(data); break;
    case VT_UI2: value = Read<USHORT>(data); break;
    case VT_I4: case VT_INT: value = Read<LONG>(data); break;
    case VT_UI4: case VT_UINT: value = Read<ULONG>(data); break;
    case VT_I8: value = Read<LONGLONG>(data); break;
    case VT_UI8: {
        const ULONGLONG u = Read<ULONGLONG>(data);
        value = u > ULONGLONG{INT_MAX} ? -1 : static_cast<long long>(u);
        break;
    }
    case VT_R4: case VT_R8: {
        const double d = (V_VT(&v) & ~VT_BYREF) == VT_R4 ? Read<float>(data) : Read<double>(data);
        if (d >= 0 && d <= INT_MAX && d == std::floor(d)) value = static_cast<long long>(d);
        break;
    }
    default:
        Raise(E_INVALIDARG);
    }
    if (value < 0 || value > INT_MAX) Raise(E_INVALIDARG);
    return static_cast<UINT>(value);
}

// The text to insert: a string, possibly empty or null.
BSTR Text(const VARIANT& element)
{
    const VARIANT& v = Plain(element);
    if (V_VT(&v) == VT_BSTR) return V_BSTR(&v);
    if (V_VT(&v) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&v)) return *V_BSTRREF(&v);
    Raise(E_INVALIDARG);
}

// A property of a script's object, read by name; any failure refuses the edits.
Variant PropertyOf(IDispatch* object, const std::wstring& name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) Raise(E_INVALIDARG);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    Variant value;
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                              nullptr)))
        Raise(E_INVALIDARG);
    return value;
}

// The edits sorted by position: a radix sort, 11 bits of the positions a pass
// and only as many passes as the largest position needs (two for a text below
// 4,194,304 units). For edits listed in no order, std::sort was a visible
// part of the whole batch and this is well below it, as measured by
// bench/editor_bench, whose batch lists its edits so.
void SortByPosition(std::vector<TextEdit>& edits)
{
    auto byPosition = [](const TextEdit& a, const TextEdit& b) { return a.pos < b.pos; };
    // A host that lists its edits in the order of the text, or from the
    // highest position down (the order they take effect in), pays a pass or
    // two and no second buffer.
    if (std::is_sorted(edits.begin(), edits.end(), byPosition)) return;
    if (std::is_sorted(edits.rbegin(), edits.rend(), byPosition)) {
        std::reverse(edits.begin(), edits.end());
        return;
    }
    constexpr unsigned kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    UINT largest = 0;
    for (const TextEdit& edit : edits) largest = std::max(largest, edit.pos);
    std::vector<TextEdit> other(edits.size());
    for (unsigned shift = 0; shift < 31 && (shift == 0 || (largest >> shift) != 0); shift += kBits) {
        std::vector<size_t> starts(kBuckets + 1, 0);
        for (const TextEdit& edit : edits) ++starts[((edit.pos >> shift) & (kBuckets - 1)) + 1];
        for (size_t b = 0; b < kBuckets; ++b) starts[b + 1] += starts[b];
        for (const TextEdit& edit : edits) other[starts[(edit.pos >> shift) & (kBuckets - 1)]++] = edit;
        edits.swap(other);
    }
}

}  // namespace

EditList::EditList(const VARIANT& edits)
{
    const VARIANT& v = Plain(edits);
    SAFEARRAY* array = nullptr;
    IDispatch* object = nullptr;
    switch (V_VT(&v)) {
    case VT_ARRAY | VT_VARIANT: array = V_ARRAY(&v); break;
    case VT_BYREF | VT_ARRAY | VT_VARIANT: array = V_ARRAYREF(&v) ? *V_ARRAYREF(&v) : nullptr; break;
    case VT_DISPATCH: object = V_DISPATCH(&v); break;
    case VT_BYREF | VT_DISPATCH: object = V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v) : nullptr; break;
    default: Raise(E_INVALIDARG);
    }

    if (object) {
        // The length is only the object's word: the elements are fetched as
        // the edits are read, and the room grows with what arrives, so that
        // a length that no elements back costs no more than the elements
        // that are there, and the first one missing or out of shape refuses
        // the edits.
        const UINT count = Position(PropertyOf(object, L"length").Get());
        if (count % 3 != 0) Raise(E_INVALIDARG);
        constexpr UINT kElementsUpFront = 3 * 1024;
        m_copies.reserve(std::min(count, kElementsUpFront));
        m_edits.reserve(std::min(count, kElementsUpFront) / 3);
        Read(count, [&](size_t i) -> const VARIANT& {
            while (m_copies.size() <= i) m_copies.push_back(PropertyOf(object, std::to_wstring(m_copies.size())));
            return m_copies[i].Get();
        });
        return;
    }

    // The element size is checked too: a host's array that claims VARIANTs
    // with smaller elements would otherwise be read past its end.
    if (!array || SafeArrayGetDim(array) != 1 || array->cbElements != sizeof(VARIANT)) Raise(E_INVALIDARG);
    const ULONG count = array->rgsabound[0].cElements;
    if (count % 3 != 0) Raise(E_INVALIDARG);
    m_access = std::make_unique<SafeArrayData>(array, E_INVALIDARG);
    const VARIANT* elements = m_access->Data<VARIANT>();
    m_edits.reserve(count / 3);
    Read(count, [elements](size_t i) -> const VARIANT& { return elements[i]; });
}

// Element by element in order: a script's object is asked for each one only
// once those before it were taken.
template <class Element>
void EditList::Read(size_t count, Element&& element)
{
    for (size_t i = 0; i < count; i += 3) {
        const UINT pos = Position(element(i));
        const UINT removed = Position(element(i + 1));
        const BSTR text = Text(element(i + 2));
        // Field by field, as EditBatch fills its tables.
        TextEdit& edit = m_edits.emplace_back();
        edit.pos = pos;
        edit.removed = removed;
        edit.inserted = text;
        edit.count = BstrLength(text);
    }
    SortByPosition(m_edits);
    for (size_t i = 1; i < m_edits.size(); ++i) {
        const TextEdit& below = m_edits[i - 1];
        if (below.pos == m_edits[i].pos || static_cast<unsigned long long>(below.pos) + below.removed > m_edits[i].pos)
            Raise(E_INVALIDARG);
    }
}
