// The built DvrRange.dll on many threads: class objects made once, objects in
// single- and multithreaded apartments, one collection under eight threads,
// eight collections that do not wait for each other. Every wait is bounded,
// so a deadlock fails the run instead of hanging it.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DvrRange.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "tests/hosts/ServerLibrary.h"
#include "testkit/HostRange.h"

namespace {

const DWORD kDeadlockMs = 120000;

// Threads running body, each in the given apartment; joined with a bound.
class Threads {
public:
    Threads(int count, COINIT apartment, std::function<void(int)> body) : m_apartment(apartment), m_body(std::move(body))
    {
        for (int i = 0; i < count; ++i) {
            m_args.push_back({this, i});
        }
        for (auto& arg : m_args) m_handles.push_back(CreateThread(nullptr, 0, &Run, &arg, 0, nullptr));
    }
    ~Threads()
    {
        Join();
        for (HANDLE h : m_handles) if (h) CloseHandle(h);
    }

    void Join()
    {
        if (m_joined) return;
        m_joined = true;
        DWORD result = WaitForMultipleObjects(static_cast<DWORD>(m_handles.size()), m_handles.data(), TRUE, kDeadlockMs);
        if (result == WAIT_TIMEOUT) {
            // Threads stuck in the library cannot be unwound; end the run with a clear failure.
            std::fprintf(stderr, "threads did not finish within %lu ms: deadlock\n", kDeadlockMs);
            std::fflush(stderr);
            ServerLibrary::Instance().Unregister();  // the suites after this one expect no registration
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

private:
    struct Arg {
        Threads* owner;
        int index;
    };

    static DWORD WINAPI Run(void* raw)
    {
        Arg* arg = static_cast<Arg*>(raw);
        CoInitializeEx(nullptr, arg->owner->m_apartment);
        arg->owner->m_body(arg->index);
        CoUninitialize();
        return 0;
    }

    COINIT m_apartment;
    std::function<void(int)> m_body;
    std::vector<Arg> m_args;
    std::vector<HANDLE> m_handles;
    bool m_joined = false;
};

Bstr Text(const wchar_t* s) { return Bstr::FromText(s); }

std::wstring TextOf(IDovraRanges* rs)
{
    Bstr text;
    EXPECT_EQ(rs->get_Text(text.Receive()), S_OK);
    return text.IsNull() ? std::wstring() : std::wstring(text.Get(), text.Length());
}

std::string SpanOf(IDovraRanges* rs, LONG index)
{
    ComPtr<IDovraRange> range;
    if (FAILED(rs->get_item(index, range.Receive()))) return "missing";
    LONG start = 0, length = 0;
    range->get_Start(&start);
    range->get_Length(&length);
    return "[" + std::to_string(start) + ", " + std::to_string(length) + ")";
}

ComPtr<IDovraRanges5> NewRanges()
{
    ComPtr<IDovraRanges5> rs;
    EXPECT_EQ(CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRanges5,
                               rs.ReceiveVoid()),
              S_OK);
    return rs;
}

VARIANT Missing()
{
    VARIANT v;
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

// One round of the mixed work every thread does on a collection whose text
// begins with a run of "ab" pairs followed by `tail`: an insertion, one other
// member, and the removal that undoes the insertion.
void MixedRound(IDovraRanges5* rs, int round, const std::wstring& tail, std::atomic<int>& added)
{
    Bstr ab = Text(L"ab");
    EXPECT_EQ(rs->InsertString(0, ab.Get()), S_OK);
    switch (round % 3) {
    case 0: {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(rs->AddRange(-1, range.Receive()), S_OK);
        ++added;
        break;
    }
    case 1: {
        // A snapshot made while others edit is one whole, consistent collection.
        VARIANT data;
        VariantInit(&data);
        EXPECT_EQ(rs->get_Data(&data), S_OK);
        ComPtr<IDovraRanges5> copy = NewRanges();
        if (copy) {
            EXPECT_EQ(copy->put_Data(data), S_OK);
            std::wstring text = TextOf(copy.Get());
            size_t pairs = (text.size() - tail.size()) / 2;
            EXPECT_GE(pairs, 1u);
            EXPECT_EQ(text, [&] { std::wstring t; for (size_t i = 0; i < pairs; ++i) t += L"ab"; return t + tail; }());
        }
        VariantClear(&data);
        break;
    }
    default: {
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(rs->get_EnumRanges(Missing(), Missing(), unknown.Receive()), S_OK);
        ComPtr<IEnumVARIANT> items;
        if (unknown) {
            EXPECT_EQ(unknown.As(items), S_OK);
        }
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0, seen = 0;
        while (items && items->Next(1, &item, &fetched) == S_OK) {
            EXPECT_EQ(V_VT(&item), VT_DISPATCH);
            VariantClear(&item);
            ++seen;
        }
        EXPECT_GE(seen, 4u);
        break;
    }
    }
    EXPECT_EQ(rs->RemoveString(0, 2), S_OK);
}

class ThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_registered = ServerLibrary::Instance().Register(); }
    static void TearDownTestSuite() { ServerLibrary::Instance().Unregister(); }

    void SetUp() override
    {
        ASSERT_NE(ServerLibrary::Instance().Module(), nullptr) << "cannot load DVR_DLL";
        ASSERT_EQ(s_registered, S_OK);
    }
    void TearDown() override { EXPECT_EQ(ServerLibrary::Instance().CanUnloadNow(), S_OK); }

    static HRESULT s_registered;
};

HRESULT ThreadsTest::s_registered = E_FAIL;

// First in this process: nothing has asked for this class object yet.
TEST_F(ThreadsTest, RacingThreadsGetTheOneClassObject)
{
    const int count = 8;
    std::vector<IUnknown*> seen(count, nullptr);
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        Threads threads(count, COINIT_MULTITHREADED, [&](int i) {
            WaitForSingleObject(start, kDeadlockMs);
            EXPECT_EQ(ServerLibrary::Instance().GetClassObject(CLSID_DovraRanges, IID_IUnknown,
                                                              reinterpret_cast<void**>(&seen[i])),
                      S_OK);
        });
        SetEvent(start);
    }
    CloseHandle(start);
    for (IUnknown* object : seen) {
        EXPECT_EQ(object, seen[0]);
        if (object) object->Release();
    }
}

TEST_F(ThreadsTest, ObjectsWorkInBothApartments)
{
    for (COINIT apartment : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        SCOPED_TRACE(apartment == COINIT_MULTITHREADED ? "multithreaded" : "single-threaded");
        Threads threads(2, apartment, [](int) {
            ComPtr<IDovraRanges5> rs = NewRanges();
            ASSERT_TRUE(rs);
            EXPECT_EQ(rs->put_Text(Text(L"The cat sat.").Get()), S_OK);
            ComPtr<IDovraRange> cat;
            ASSERT_EQ(rs->AddRange(-1, cat.Receive()), S_OK);
            cat->put_Start(4);
            cat->put_Length(3);
            EXPECT_EQ(rs->InsertString(0, Text(L"Oh, ").Get()), S_OK);
            EXPECT_EQ(SpanOf(rs.Get(), 0), "[8, 3)");
            ComPtr<IDovraPropertyBag> bag;
            EXPECT_EQ(CoCreateInstance(CLSID_DovraPropertyBag, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraPropertyBag,
                                       bag.ReceiveVoid()),
                      S_OK);
            VARIANT data;
            VariantInit(&data);
            EXPECT_EQ(rs->get_Data(&data), S_OK);
            if (bag) {
                EXPECT_EQ(bag->put_Property(Text(L"data").Get(), data), S_OK);
            }
            VariantClear(&data);
        });
    }
}

// An object of the multithreaded apartment called from a single-threaded one
// goes through the proxy that the registered type library provides.
TEST_F(ThreadsTest, AnObjectIsCalledFromAnotherApartmentThroughItsProxy)
{
    ComPtr<IDovraRanges5> rs = NewRanges();
    ASSERT_TRUE(rs);
    IStream* marshaled = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDovraRanges5, rs.Get(), &marshaled), S_OK);
    Threads threads(1, COINIT_APARTMENTTHREADED, [&](int) {
        ComPtr<IDovraRanges5> proxy;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(marshaled, IID_IDovraRanges5, proxy.ReceiveVoid()), S_OK);
        EXPECT_NE(proxy.Get(), rs.Get()) << "a proxy, not the object";
        EXPECT_EQ(proxy->put_Text(Text(L"across apartments").Get()), S_OK);
        ComPtr<IDovraRange> range;
        EXPECT_EQ(proxy->AddRange(-1, range.Receive()), S_OK);
        if (range) {
            EXPECT_EQ(range->put_Length(6), S_OK);
        }
        EXPECT_EQ(proxy->RemoveString(0, 1), S_OK);
        EXPECT_EQ(proxy->InsertString(99, Text(L"x").Get()), E_INVALIDARG) << "a failure crosses as its HRESULT";
    });
    threads.Join();
    EXPECT_EQ(TextOf(rs.Get()), L"cross apartments");
    EXPECT_EQ(SpanOf(rs.Get(), 0), "[0, 5)");
}

TEST_F(ThreadsTest, EightThreadsOnOneCollectionLeaveItConsistent)
{
    ComPtr<IDovraRanges5> rs = NewRanges();
    ASSERT_TRUE(rs);
    const std::wstring tail(100, L'x');
    ASSERT_EQ(rs->put_Text(Bstr::FromUnits(tail.data(), static_cast<UINT>(tail.size())).Get()), S_OK);
    const LONG fixed[][2] = {{10, 5}, {50, 10}, {90, 10}, {0, 100}};
    for (const auto& span : fixed) {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(rs->AddRange(-1, range.Receive()), S_OK);
        range->put_Start(span[0]);
        range->put_Length(span[1]);
    }

    std::atomic<int> added{0};
    Threads threads(8, COINIT_MULTITHREADED, [&](int) {
        for (int round = 0; round < 60; ++round) MixedRound(rs.Get(), round, tail, added);
    });
    threads.Join();

    // Every insertion was undone; the ranges are back and the added ones are counted.
    EXPECT_EQ(TextOf(rs.Get()), tail);
    EXPECT_EQ(SpanOf(rs.Get(), 0) + SpanOf(rs.Get(), 1) + SpanOf(rs.Get(), 2) + SpanOf(rs.Get(), 3),
              "[10, 5)[50, 10)[90, 10)[0, 100)");
    LONG count = 0;
    EXPECT_EQ(rs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4 + added.load());
}

// A host's own range whose Start blocks the thread that reads it, so that the
// collection holding it stays locked for as long as the test wants.
class BlockingRange final : public HostRangeBase {
public:
    BlockingRange() : m_entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                      m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~BlockingRange() { CloseHandle(m_entered); CloseHandle(m_release); }

    HANDLE Entered() const { return m_entered; }
    void Unblock() { SetEvent(m_release); }

    // It lives on the test's stack: references are not counted.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP get_Start(LONG* value) override
    {
        SetEvent(m_entered);
        WaitForSingleObject(m_release, kDeadlockMs);
        *value = 0;
        return S_OK;
    }
    STDMETHODIMP put_Start(LONG) override { return S_OK; }
    STDMETHODIMP get_Length(LONG* value) override { *value = 0; return S_OK; }
    STDMETHODIMP put_Length(LONG) override { return S_OK; }
    STDMETHODIMP get_OriginStart(LONG* value) override { *value = 0; return S_OK; }
    STDMETHODIMP put_OriginStart(LONG) override { return S_OK; }
    STDMETHODIMP get_OriginLength(LONG* value) override { *value = 0; return S_OK; }
    STDMETHODIMP put_OriginLength(LONG) override { return S_OK; }

private:
    HANDLE m_entered;
    HANDLE m_release;
};

TEST_F(ThreadsTest, EightCollectionsDoNotWaitForEachOther)
{
    const std::wstring tail = L"some text that stays";
    BlockingRange blocker;  // outlives the collections that hold it
    std::vector<ComPtr<IDovraRanges5>> collections;
    for (int i = 0; i < 8; ++i) {
        ComPtr<IDovraRanges5> rs = NewRanges();
        ASSERT_TRUE(rs);
        ASSERT_EQ(rs->put_Text(Bstr::FromUnits(tail.data(), static_cast<UINT>(tail.size())).Get()), S_OK);
        for (int k = 0; k < 4; ++k) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(rs->AddRange(-1, range.Receive()), S_OK);
        }
        collections.push_back(rs);
    }
    ASSERT_EQ(collections[0]->put_item(0, &blocker), S_OK);

    // Thread 0 is held inside collection 0, which stays locked meanwhile.
    Threads held(1, COINIT_MULTITHREADED, [&](int) {
        EXPECT_EQ(collections[0]->InsertString(0, Text(L"ab").Get()), S_OK);
    });
    ASSERT_EQ(WaitForSingleObject(blocker.Entered(), kDeadlockMs), WAIT_OBJECT_0);

    std::atomic<int> added{0};
    {
        Threads others(7, COINIT_MULTITHREADED, [&](int i) {
            for (int round = 0; round < 30; ++round) MixedRound(collections[i + 1].Get(), round, tail, added);
        });
        others.Join();  // bounded: had they waited for collection 0 this would never end
    }
    blocker.Unblock();
    held.Join();
    for (int i = 1; i < 8; ++i) EXPECT_EQ(TextOf(collections[i].Get()), tail);
    EXPECT_EQ(collections[0]->RemoveAllRanges(), S_OK);
}

}  // namespace
