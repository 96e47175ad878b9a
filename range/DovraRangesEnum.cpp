#include "range/DovraRanges.h"

#include "range/DovraRange.h"

#include <vector>

#include "range/PropertyFilter.h"
#include "range/RangeEnumerator.h"

namespace {

Variant DispatchVariant(ComPtr<IDovraRange> range) noexcept
{
    Variant v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = range.Detach();
    return v;
}

}  // namespace

STDMETHODIMP CDovraRanges::get_EnumRanges(VARIANT varPropertyName, VARIANT varPropertyValue, IUnknown** pVal)
{
    PropertyFilter filter;
    // The ranges are chosen under the lock; the enumerator is built after it
    // is released, since building it never needs the collection.
    return MethodReleasingLock(*this,
        [&] {
            RequireOut(pVal);
            filter = PropertyFilter(varPropertyName, varPropertyValue);
        },
        [&] {
            std::vector<Variant> chosen;
            LONG count = m_ranges.Count();
            // Room for every range up front, as RangesWith makes it.
            chosen.reserve(static_cast<size_t>(count));
            for (LONG i = 0; i < count; ++i) {
                // A plain range of this module is read in place, as RangesWith
                // reads it; it calls nothing back, so the array keeps it alive.
                if (i < m_ranges.Count()) {
                    if (const CDovraRange* own = CDovraRange::FromInterface(m_ranges.Peek(i))) {
                        if (filter.Qualifies(*own)) chosen.push_back(DispatchVariant(ComPtr<IDovraRange>(m_ranges.Peek(i))));
                        continue;
                    }
                }
                ComPtr<IDovraRange> range = m_ranges.At(i);
                if (range && filter.Qualifies(range.Get()))
                    chosen.push_back(DispatchVariant(std::move(range)));
            }
            return chosen;
        },
        [&](std::vector<Variant> chosen) -> HRESULT {
            if (chosen.empty()) return S_FALSE;
            return CRangeEnumerator::Create(std::move(chosen), pVal);
        });
}
