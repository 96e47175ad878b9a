#pragma once
// Shared by the range model suites: a host's own IDovraRange, a collection
// fixture, and a compact way to state and compare range positions.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "com/SafeArrayData.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "tests/support/ComTest.h"
#include "testkit/HostRange.h"

// One pair of a range's positions, as [start, length).
struct Span {
    LONG start;
    LONG length;
    bool operator==(const Span& o) const { return start == o.start && length == o.length; }
};
inline std::ostream& operator<<(std::ostream& out, const Span& s)
{
    return out << '[' << s.start << ", " << s.length << ')';
}

// A range as a host program writes its own: plain fields behind IDovraRange,
// no lock. Any accessor can be made to fail, and the writes it receives are
// logged ("Start=4", "OriginLength=0") so tests can check which fields an edit
// writes and in what order. It holds no module lock: it is not the server's.
class HostRange final : public HostRangeBase {
public:
    enum Accessor {
        GetStart, PutStart, GetLength, PutLength,
        GetOriginStart, PutOriginStart, GetOriginLength, PutOriginLength, AccessorCount
    };

    LONG start = 0, length = 0, originStart = 0, originLength = 0;
    bool fails[AccessorCount] = {};
    std::vector<std::string> writes;
    // Every accessor call, reads ("Start?") and writes ("Start=4"), failed ones too.
    std::vector<std::string> calls;
    // Called on the first read of Start (a host that calls back into a collection).
    std::function<void()> onGetStart;
    // Shared with other host ranges: the name of each range whose count drops to 1.
    std::shared_ptr<std::vector<std::string>> releases;
    std::string name;

    static ComPtr<HostRange> New(LONG s = 0, LONG l = 0, LONG os = 0, LONG ol = 0)
    {
        auto* range = new HostRange;
        range->start = s;
        range->length = l;
        range->originStart = os;
        range->originLength = ol;
        return ComPtr<HostRange>::Attach(range);
    }

    ULONG Refs() const { return References(); }
    Span Text() const { return {start, length}; }
    Span Origin() const { return {originStart, originLength}; }

    STDMETHODIMP get_Start(LONG* v) override
    {
        if (onGetStart) std::exchange(onGetStart, nullptr)();
        return Get(GetStart, "Start", start, v);
    }
    STDMETHODIMP put_Start(LONG v) override { return Put(PutStart, "Start", start, v); }
    STDMETHODIMP get_Length(LONG* v) override { return Get(GetLength, "Length", length, v); }
    STDMETHODIMP put_Length(LONG v) override { return Put(PutLength, "Length", length, v); }
    STDMETHODIMP get_OriginStart(LONG* v) override { return Get(GetOriginStart, "OriginStart", originStart, v); }
    STDMETHODIMP put_OriginStart(LONG v) override { return Put(PutOriginStart, "OriginStart", originStart, v); }
    STDMETHODIMP get_OriginLength(LONG* v) override { return Get(GetOriginLength, "OriginLength", originLength, v); }
    STDMETHODIMP put_OriginLength(LONG v) override { return Put(PutOriginLength, "OriginLength", originLength, v); }

private:
    HostRange() = default;
    ~HostRange() = default;

    HRESULT Get(Accessor a, const char* label, LONG field, LONG* out)
    {
        calls.push_back(std::string(label) + "?");
        if (fails[a]) return E_ACCESSDENIED;
        if (!out) return E_POINTER;
        *out = field;
        return S_OK;
    }
    HRESULT Put(Accessor a, const char* label, LONG& field, LONG value)
    {
        calls.push_back(std::string(label) + "=" + std::to_string(value));
        if (fails[a]) return E_ACCESSDENIED;
        writes.push_back(std::string(label) + "=" + std::to_string(value));
        field = value;
        return S_OK;
    }

    void OnRelease(ULONG remaining) override
    {
        if (remaining == 1 && releases) releases->push_back(name);
    }
};

inline Span TextSpan(IDovraRange* range)
{
    Span s{-999, -999};
    EXPECT_EQ(range->get_Start(&s.start), S_OK);
    EXPECT_EQ(range->get_Length(&s.length), S_OK);
    return s;
}

inline Span OriginSpan(IDovraRange* range)
{
    Span s{-999, -999};
    EXPECT_EQ(range->get_OriginStart(&s.start), S_OK);
    EXPECT_EQ(range->get_OriginLength(&s.length), S_OK);
    return s;
}

inline void SetSpans(IDovraRange* range, Span text, Span origin)
{
    ASSERT_EQ(range->put_Start(text.start), S_OK);
    ASSERT_EQ(range->put_Length(text.length), S_OK);
    ASSERT_EQ(range->put_OriginStart(origin.start), S_OK);
    ASSERT_EQ(range->put_OriginLength(origin.length), S_OK);
}

// A text as the collection holds it; "<null>" for an unset one.
// The position queries' two rules as the reference states them, sums in 64
// bits: the model the index and the own ranges' chunks are checked against.
inline bool Covers(LONG start, LONG length, LONG pos)
{
    if (length == 0) return start == pos;
    return start <= pos && static_cast<int64_t>(pos) < static_cast<int64_t>(start) + length;
}

inline bool Meets(LONG start, LONG length, LONG pos, LONG count)
{
    const int64_t rangeEnd = static_cast<int64_t>(start) + length;
    const int64_t stretchEnd = static_cast<int64_t>(pos) + count;
    if (length == 0) return pos <= start && start <= stretchEnd;
    if (count == 0) return start <= pos && pos <= rangeEnd;
    return start < stretchEnd && pos < rangeEnd;
}

// The objects of a list a member gave back (an array of VT_DISPATCH
// elements), in order; none for anything else.
inline std::vector<IDispatch*> DispatchesIn(const VARIANT& list)
{
    std::vector<IDispatch*> objects;
    if (V_VT(&list) != (VT_ARRAY | VT_VARIANT)) return objects;
    SafeArrayData data(V_ARRAY(&list), E_FAIL);
    const VARIANT* slots = data.Data<VARIANT>();
    for (ULONG i = 0; i < V_ARRAY(&list)->rgsabound[0].cElements; ++i) objects.push_back(V_DISPATCH(&slots[i]));
    return objects;
}

inline std::wstring Shown(BSTR text) { return text ? W(text) : L"<null>"; }

// A collection to work on, released before the lock count is checked.
class RangesTest : public ComTest {
protected:
    void TearDown() override
    {
        ranges.Reset();
        ComTest::TearDown();
    }

    std::wstring Text()
    {
        Bstr text;
        EXPECT_EQ(ranges->get_Text(text.Receive()), S_OK);
        return Shown(text.Get());
    }
    std::wstring OriginText()
    {
        Bstr text;
        EXPECT_EQ(ranges->get_OriginText(text.Receive()), S_OK);
        return Shown(text.Get());
    }
    LONG Count()
    {
        LONG count = -1;
        EXPECT_EQ(ranges->get_Count(&count), S_OK);
        return count;
    }
    ComPtr<IDovraRange> Item(LONG index)
    {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(index, range.Receive()), S_OK);
        return range;
    }
    // Appends a new range of this server with the given pairs.
    ComPtr<IDovraRange> Add(Span text, Span origin = {0, 0})
    {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        if (range) SetSpans(range.Get(), text, origin);
        return range;
    }
    void Append(IDovraRange* range) { ASSERT_EQ(ranges->put_item(Count(), range), S_OK); }

    std::vector<Span> TextSpans()
    {
        std::vector<Span> spans;
        for (LONG i = 0; i < Count(); ++i) spans.push_back(TextSpan(Item(i).Get()));
        return spans;
    }
    std::vector<Span> OriginSpans()
    {
        std::vector<Span> spans;
        for (LONG i = 0; i < Count(); ++i) spans.push_back(OriginSpan(Item(i).Get()));
        return spans;
    }

    ComPtr<IDovraRanges5> ranges = NewRanges();
};
