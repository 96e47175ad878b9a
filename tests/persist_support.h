#pragma once
// Shared by the persistence suites: hex images, a host's own stream over a
// buffer that can be made to fail at a given byte, a host's own range with a
// Save of its own, and a readable dump of a collection's whole state.

#include <windows.h>
#include <objidl.h>
#include <psapi.h>
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "persist/RangesStream.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/SafeArrayData.h"
#include "tests/support/ComTest.h"
#include "testkit/HostRange.h"
#include "testkit/HostUnknown.h"

using ByteVector = std::vector<BYTE>;

// The memory the process has committed now (its commit charge; under Wine,
// which leaves PrivateUsage at 0, the pages it has touched).
inline SIZE_T CommitNow()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

// The most memory the process has had committed so far.
inline SIZE_T PeakCommit()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakPagefileUsage;
}

inline ByteVector Hex(const char* hex)
{
    ByteVector bytes;
    int high = -1;
    for (const char* p = hex; *p; ++p) {
        int digit = (*p >= '0' && *p <= '9') ? *p - '0'
                    : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                    : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                                               : -1;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<BYTE>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

inline std::string HexOf(const ByteVector& bytes)
{
    std::string text;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(cell, sizeof(cell), i ? " %02X" : "%02X", bytes[i]);
        text += cell;
    }
    return text;
}

inline ByteVector operator+(ByteVector a, const ByteVector& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A host's stream over a plain buffer. failAt makes every read or write that
// reaches that byte fail after moving the bytes before it, as a medium with a
// bad spot does. It is not the server's and holds no module lock.
class HostStream final : public HostUnknown<IStream, ISequentialStream> {
public:
    ByteVector data;
    ULONGLONG position = 0;
    LONGLONG failAt = -1;
    bool failCommit = false;
    bool failSeek = false;
    LONGLONG statExtra = 0;      // Stat claims this many bytes more (less, when negative) than are held
    bool failStat = false;
    HRESULT statResult = STG_E_ACCESSDENIED;  // what Stat returns when failStat is set
    // A read that reaches the end of the data and delivers less than it was
    // asked for returns this (S_FALSE, as some streams do).
    HRESULT endResult = S_OK;
    ULONG acceptAtMost = ULONG_MAX;  // a Write takes no more than this, reports it and succeeds
    bool answersMarker = false;  // poses as the server's memory stream
    std::vector<ULONG> writeSizes;
    std::vector<ULONGLONG> writeOffsets;
    int commits = 0;
    // Streams that do not keep the rules of a read. Read calls are counted
    // from 0 in reads. lieFromRead: that call and every later one report one
    // byte more than they were asked for. failOnRead: that call moves nothing and fails. A read cut
    // short by deliverAtMost (bytes per call) returns cutResult: S_FALSE or
    // E_PENDING as a stream that has more to come may.
    int reads = 0;
    int lieFromRead = -1;
    int failOnRead = -1;
    ULONG deliverAtMost = ULONG_MAX;
    HRESULT cutResult = S_OK;
    // A read asked for more than writeAtMost bytes copies only writeAtMost
    // into the caller's buffer, yet moves on and reports as if it had copied
    // them all.
    ULONG writeAtMost = ULONG_MAX;
    // Runs at the start of every read: a host calling back into the server.
    std::function<void()> onRead;
    // Runs at the start of every Read, Write, Seek and Stat, with the method's
    // name, and on the last Release before the stream goes: a host calling
    // back into the server from anywhere it can.
    std::function<void(const char* method)> onCall;
    std::function<void()> onFinalRelease;

    static ComPtr<HostStream> New(ByteVector bytes = {})
    {
        auto* stream = new HostStream;
        stream->data = std::move(bytes);
        return ComPtr<HostStream>::Attach(stream);
    }
    ULONG Refs() const { return References(); }
    ByteVector Rest() const { return ByteVector(data.begin() + static_cast<ptrdiff_t>(position), data.end()); }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (onCall) onCall("Read");
        if (onRead) onRead();
        const int call = reads++;
        if (call == failOnRead) {
            if (pcbRead) *pcbRead = 0;
            return STG_E_READFAULT;
        }
        const ULONG asked = cb;
        const bool cut = cb > deliverAtMost;
        if (cut) cb = deliverAtMost;
        ULONGLONG end = position + cb;
        if (end > data.size()) end = position < data.size() ? data.size() : position;
        bool fails = failAt >= 0 && static_cast<ULONGLONG>(failAt) < end;
        if (fails) end = static_cast<ULONGLONG>(failAt) > position ? static_cast<ULONGLONG>(failAt) : position;
        ULONG count = static_cast<ULONG>(end - position);
        const ULONG copied = count > writeAtMost ? writeAtMost : count;
        if (copied) memcpy(pv, data.data() + position, copied);
        position += count;
        if (pcbRead) *pcbRead = lieFromRead >= 0 && call >= lieFromRead ? asked + 1 : count;
        return fails ? STG_E_READFAULT : cut ? cutResult : count < cb ? endResult : S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (onCall) onCall("Write");
        writeSizes.push_back(cb);
        writeOffsets.push_back(position);
        if (cb > acceptAtMost) cb = acceptAtMost;
        ULONGLONG end = position + cb;
        bool fails = failAt >= 0 && static_cast<ULONGLONG>(failAt) < end;
        if (fails) end = static_cast<ULONGLONG>(failAt) > position ? static_cast<ULONGLONG>(failAt) : position;
        ULONG count = static_cast<ULONG>(end - position);
        if (end > data.size()) data.resize(end);
        if (count) memcpy(data.data() + position, pv, count);
        position += count;
        if (pcbWritten) *pcbWritten = count;
        return fails ? STG_E_WRITEFAULT : S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        if (onCall) onCall("Seek");
        if (failSeek) return STG_E_INVALIDFUNCTION;
        LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position)
                                                    : static_cast<LONGLONG>(data.size());
        if (origin > STREAM_SEEK_END || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        position = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override
    {
        ++commits;
        return failCommit ? STG_E_MEDIUMFULL : S_OK;
    }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD) override
    {
        if (onCall) onCall("Stat");
        if (failStat) return statResult;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = data.size() + statExtra;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    HostStream() = default;
    ~HostStream() = default;
    void OnRelease(ULONG remaining) override
    {
        if (remaining == 0 && onFinalRelease) onFinalRelease();
    }

    HRESULT QueryOther(REFIID iid, void** out) override
    {
        if (!answersMarker || !InlineIsEqualGUID(iid, __uuidof(IDvrRangesStreamMarker))) return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
};

// A host's own storage that holds at most the one stream "RANGES", a
// HostStream: CreateStream makes a new one (each time onStream may make it
// misbehave), OpenStream hands out the one it holds from offset 0. createResult
// and openResult make them fail; commits counts the storage's commits, each
// answered with commitResult.
class HostStorage final : public HostUnknown<IStorage> {
public:
    ComPtr<HostStream> ranges;
    HRESULT createResult = S_OK;
    HRESULT openResult = S_OK;
    HRESULT commitResult = S_OK;
    int commits = 0;
    std::function<void(HostStream&)> onStream;

    static ComPtr<HostStorage> New() { return ComPtr<HostStorage>::Attach(new HostStorage); }
    static ComPtr<HostStorage> Holding(ComPtr<HostStream> stream)
    {
        ComPtr<HostStorage> storage = New();
        storage->ranges = std::move(stream);
        return storage;
    }
    ULONG Refs() const { return References(); }

    STDMETHODIMP CreateStream(const OLECHAR* name, DWORD, DWORD, DWORD, IStream** out) override
    {
        *out = nullptr;
        if (FAILED(createResult)) return createResult;
        if (wcscmp(name, L"RANGES") != 0) return STG_E_INVALIDNAME;
        ranges = HostStream::New();
        if (onStream) onStream(*ranges.Get());
        return HandOut(out);
    }
    STDMETHODIMP OpenStream(const OLECHAR* name, void*, DWORD, DWORD, IStream** out) override
    {
        *out = nullptr;
        if (FAILED(openResult)) return openResult;
        if (!ranges || wcscmp(name, L"RANGES") != 0) return STG_E_FILENOTFOUND;
        ranges->position = 0;
        if (onStream) onStream(*ranges.Get());
        return HandOut(out);
    }
    STDMETHODIMP CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override { return E_NOTIMPL; }
    STDMETHODIMP OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
    STDMETHODIMP MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override
    {
        ++commits;
        return commitResult;
    }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
    STDMETHODIMP DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
    STDMETHODIMP RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP SetClass(REFCLSID) override { return E_NOTIMPL; }
    STDMETHODIMP SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

private:
    HostStorage() = default;
    ~HostStorage() = default;
    HRESULT HandOut(IStream** out)
    {
        *out = ranges.Get();
        (*out)->AddRef();
        return S_OK;
    }
};

// A host's own range whose Save writes its record by hand: a bag holding
// "host" = 42 and its four positions. It cannot be loaded. onCall runs at the
// start of every accessor and of Save, with the member's name, and
// onFinalRelease on the last Release: a host calling back into the server.
class HostSavingRange final : public HostRangeBase {
public:
    LONG start = 0, length = 0, originStart = 0, originLength = 0;
    int saves = 0;
    std::function<void(const char* member)> onCall;
    std::function<void()> onFinalRelease;

    static ComPtr<HostSavingRange> New(LONG s, LONG l, LONG os, LONG ol)
    {
        auto* range = new HostSavingRange;
        range->start = s;
        range->length = l;
        range->originStart = os;
        range->originLength = ol;
        return ComPtr<HostSavingRange>::Attach(range);
    }
    ULONG Refs() const { return References(); }

    STDMETHODIMP get_Start(LONG* v) override { Called("get_Start"); *v = start; return S_OK; }
    STDMETHODIMP put_Start(LONG v) override { Called("put_Start"); start = v; return S_OK; }
    STDMETHODIMP get_Length(LONG* v) override { Called("get_Length"); *v = length; return S_OK; }
    STDMETHODIMP put_Length(LONG v) override { Called("put_Length"); length = v; return S_OK; }
    STDMETHODIMP get_OriginStart(LONG* v) override { Called("get_OriginStart"); *v = originStart; return S_OK; }
    STDMETHODIMP put_OriginStart(LONG v) override { Called("put_OriginStart"); originStart = v; return S_OK; }
    STDMETHODIMP get_OriginLength(LONG* v) override { Called("get_OriginLength"); *v = originLength; return S_OK; }
    STDMETHODIMP put_OriginLength(LONG v) override { Called("put_OriginLength"); originLength = v; return S_OK; }
    STDMETHODIMP Save(IUnknown* target) override
    {
        Called("Save");
        ++saves;
        ComPtr<IStream> stream;
        HRESULT hr = target->QueryInterface(IID_IStream, stream.ReceiveVoid());
        if (FAILED(hr)) return hr;
        ByteVector record = Hex("01 00  04 00 00 00 68 6F 73 74  03 00  2A 00 00 00");
        for (LONG v : {start, length, originStart, originLength})
            for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<BYTE>(v >> shift));
        return stream->Write(record.data(), static_cast<ULONG>(record.size()), nullptr);
    }

private:
    HostSavingRange() = default;
    ~HostSavingRange() = default;
    void Called(const char* member)
    {
        if (onCall) onCall(member);
    }
    void OnRelease(ULONG remaining) override
    {
        if (remaining == 0 && onFinalRelease) onFinalRelease();
    }
};

inline void SetPositions(IDovraRange* range, LONG start, LONG length, LONG originStart, LONG originLength)
{
    EXPECT_EQ(range->put_Start(start), S_OK);
    EXPECT_EQ(range->put_Length(length), S_OK);
    EXPECT_EQ(range->put_OriginStart(originStart), S_OK);
    EXPECT_EQ(range->put_OriginLength(originLength), S_OK);
}

inline Variant VArray(VARTYPE element, const std::vector<LONG>& values, LONG lowerBound = 0)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), lowerBound};
    SAFEARRAY* array = SafeArrayCreate(element, 1, &bound);
    if (!values.empty()) {
        SafeArrayData data(array, E_FAIL);
        for (size_t i = 0; i < values.size(); ++i) {
            switch (element) {
            case VT_UI1: data.Data<BYTE>()[i] = static_cast<BYTE>(values[i]); break;
            case VT_I2: data.Data<SHORT>()[i] = static_cast<SHORT>(values[i]); break;
            case VT_UI2: data.Data<USHORT>()[i] = static_cast<USHORT>(values[i]); break;
            case VT_I4: data.Data<LONG>()[i] = values[i]; break;
            default: break;
            }
        }
    }
    Variant v;
    V_VT(&v) = VT_ARRAY | element;
    V_ARRAY(&v) = array;
    return v;
}

inline Variant VStrings(const std::vector<std::wstring>& values)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
    if (!values.empty()) {
        SafeArrayData data(array, E_FAIL);
        for (size_t i = 0; i < values.size(); ++i) data.Data<BSTR>()[i] = B(values[i]).Detach();
    }
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = array;
    return v;
}

inline Variant VStream(IStream* stream)
{
    Variant v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = stream;
    stream->AddRef();
    return v;
}

inline Variant VError(SCODE code)
{
    Variant v;
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = code;
    return v;
}

inline Variant VRawBool(SHORT raw)
{
    Variant v;
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = raw;
    return v;
}

// Every value type in a bag; a stream value among them.
inline void PutEveryValueType(IDovraPropertyBag* bag, IStream* content)
{
    auto put = [&](const wchar_t* name, const Variant& value) {
        EXPECT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
    };
    put(L"empty", Variant());
    put(L"i2", VI2(-32768));
    put(L"i4", VI4(0x7FFFFFFF));
    put(L"str", VStr(L"c\u00E4t \u0416\u4E2D"));
    put(L"err", VError(E_UNEXPECTED));
    put(L"bool", VBool(true));
    put(L"stream", VStream(content));
    put(L"i2s", VArray(VT_I2, {1, -2, 3}));
    put(L"strs", VStrings({L"one", L"\u0416\u0417", L""}));
    put(L"bytes", VArray(VT_UI1, {0, 255, 7}));
    put(L"ui2s", VArray(VT_UI2, {65535}));
}

inline std::string UnitsOf(BSTR s)
{
    if (!s) return "null";
    std::string text = "\"";
    char cell[8];
    for (UINT i = 0; i < SysStringLen(s); ++i) {
        OLECHAR c = s[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            text += static_cast<char>(c);
        } else {
            snprintf(cell, sizeof(cell), "\\u%04X", c);
            text += cell;
        }
    }
    return text + "\"";
}

// The bytes of a stream from its position to its end; the position is kept.
inline std::string StreamContent(IUnknown* object)
{
    ComPtr<IStream> stream;
    if (FAILED(object->QueryInterface(IID_IStream, stream.ReceiveVoid()))) return "no stream";
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    ByteVector bytes;
    BYTE buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got) bytes.insert(bytes.end(), buffer, buffer + got);
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(at.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return "@" + std::to_string(at.QuadPart) + ":" + HexOf(bytes);
}

inline std::string ValueOf(const VARIANT& v)
{
    char cell[32];
    VARTYPE type = V_VT(&v);
    switch (type) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: return "I2:" + std::to_string(V_I2(&v));
    case VT_I4: return "I4:" + std::to_string(V_I4(&v));
    case VT_BOOL: return "BOOL:" + std::to_string(static_cast<USHORT>(V_BOOL(&v)));
    case VT_ERROR: snprintf(cell, sizeof(cell), "ERROR:%08lX", static_cast<unsigned long>(V_ERROR(&v))); return cell;
    case VT_BSTR: return "BSTR:" + UnitsOf(V_BSTR(&v));
    case VT_UNKNOWN: return "STREAM" + StreamContent(V_UNKNOWN(&v));
    default: break;
    }
    if (!(type & VT_ARRAY)) return "type " + std::to_string(type);
    SAFEARRAY* array = V_ARRAY(&v);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    std::string text = "ARRAY" + std::to_string(type & VT_TYPEMASK) + "@" + std::to_string(lower) + "[";
    SafeArrayData data(array, E_FAIL);
    for (LONG i = 0; i <= upper - lower; ++i) {
        if (i) text += ",";
        switch (type & VT_TYPEMASK) {
        case VT_UI1: text += std::to_string(data.Data<BYTE>()[i]); break;
        case VT_I2: text += std::to_string(data.Data<SHORT>()[i]); break;
        case VT_UI2: text += std::to_string(data.Data<USHORT>()[i]); break;
        case VT_BSTR: text += UnitsOf(data.Data<BSTR>()[i]); break;
        default: text += "?"; break;
        }
    }
    return text + "]";
}

inline std::string BagOf(IDovraPropertyBag* bag)
{
    LONG count = -1;
    EXPECT_EQ(bag->get_PropCount(&count), S_OK);
    std::string text = "{";
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        EXPECT_EQ(bag->get_PropName(i, name.Receive()), S_OK);
        Variant value;
        EXPECT_EQ(bag->get_Property(name.Get(), &value), S_OK);
        text += (i ? " " : "") + UnitsOf(name.Get()) + "=" + ValueOf(value.Get());
    }
    return text + "}";
}

inline std::string RangeOf(IDovraRange* range)
{
    LONG s = 0, l = 0, os = 0, ol = 0;
    EXPECT_EQ(range->get_Start(&s), S_OK);
    EXPECT_EQ(range->get_Length(&l), S_OK);
    EXPECT_EQ(range->get_OriginStart(&os), S_OK);
    EXPECT_EQ(range->get_OriginLength(&ol), S_OK);
    return "[" + std::to_string(s) + "," + std::to_string(l) + ")[" + std::to_string(os) + "," + std::to_string(ol) +
           ")" + BagOf(range);
}

// Everything a collection record holds, as one comparable line per part.
inline std::string StateOf(IDovraRanges5* ranges)
{
    Bstr text, origin;
    EXPECT_EQ(ranges->get_Text(text.Receive()), S_OK);
    EXPECT_EQ(ranges->get_OriginText(origin.Receive()), S_OK);
    std::string state = "bag " + BagOf(ranges) + "\ntext " + UnitsOf(text.Get()) + "\norigin " + UnitsOf(origin.Get());
    LONG count = -1;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(i, range.Receive()), S_OK);
        state += "\nrange " + RangeOf(range.Get());
    }
    return state;
}

inline ByteVector SavedBy(IDovraRanges5* ranges)
{
    ComPtr<HostStream> stream = HostStream::New();
    EXPECT_EQ(ranges->Save(static_cast<IStream*>(stream.Get())), S_OK);
    return stream->data;
}

inline ByteVector DataOf(IDovraRanges5* ranges)
{
    Variant data;
    EXPECT_EQ(ranges->get_Data(&data), S_OK);
    if (data.Type() != (VT_ARRAY | VT_UI1)) return {};
    LONG lower = -1, upper = -2;
    SafeArrayGetLBound(V_ARRAY(&data), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&data), 1, &upper);
    EXPECT_EQ(lower, 0);
    SafeArrayData bytes(V_ARRAY(&data), E_FAIL);
    return ByteVector(bytes.Data<BYTE>(), bytes.Data<BYTE>() + (upper - lower + 1));
}

inline HRESULT PutData(IDovraRanges5* ranges, const ByteVector& bytes, LONG lowerBound = 0)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(bytes.size()), lowerBound};
    Variant data;
    V_VT(&data) = VT_ARRAY | VT_UI1;
    V_ARRAY(&data) = SafeArrayCreate(VT_UI1, 1, &bound);
    if (!bytes.empty()) {
        SafeArrayData target(V_ARRAY(&data), E_FAIL);
        memcpy(target.Data(), bytes.data(), bytes.size());
    }
    return ranges->put_Data(data.Get());
}

inline HRESULT LoadFrom(IDovraRanges5* ranges, const ByteVector& bytes)
{
    ComPtr<HostStream> stream = HostStream::New(bytes);
    return ranges->Load(static_cast<IStream*>(stream.Get()));
}

// True when a thread other than this one gets through a call on the object:
// the object's re-entrant lock cannot be checked from the thread that holds it.
template <class Interface>
bool LockIsFree(Interface* object)
{
    struct Call {
        Interface* object;
        HRESULT result;
        static DWORD WINAPI Run(void* p)
        {
            auto* call = static_cast<Call*>(p);
            LONG count = 0;
            call->result = call->object->get_PropCount(&count);
            return 0;
        }
    };
    auto* call = new Call{object, E_FAIL};
    HANDLE thread = CreateThread(nullptr, 0, &Call::Run, call, 0, nullptr);
    if (!thread) return false;
    bool finished = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!finished) return false;  // the thread is stuck; its call record is left to it
    bool ok = call->result == S_OK;
    delete call;
    return ok;
}
