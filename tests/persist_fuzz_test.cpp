// Mutations of valid images fed to Data put, to Load from a host's stream and
// to Load from a host's storage holding them, for a fixed time with a fixed
// seed: every call returns an HRESULT, nothing
// crashes or hangs, memory stays bounded, and the collection stays usable.
// The host's stream is now and then one that breaks the rules of a read: it
// reports more than it was asked for, or hands over a few bytes at a time and
// answers S_FALSE or E_PENDING for the rest. Now and then the collection holds
// a stream value and a host's range that call back into it from their own
// code while it is loaded, edited and saved. The slowest call is printed.
//
//   DVR_FUZZ_SECONDS  how long to run (default 20)
//   DVR_FUZZ_SEED     the seed (default 20240611)

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "tests/persist_support.h"


namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback)
{
    const char* text = getenv(name);
    return text && *text ? strtoul(text, nullptr, 0) : fallback;
}

// A valid image and where its integer fields lie (each write of 2 or 4 bytes).
struct SeedImage {
    ByteVector bytes;
    std::vector<std::pair<size_t, ULONG>> integers;
    bool compact;
};

SeedImage ImageOf(IDovraRanges5* ranges, bool compact)
{
    ComPtr<HostStream> stream = HostStream::New();
    stream->answersMarker = compact;
    EXPECT_EQ(ranges->Save(static_cast<IStream*>(stream.Get())), S_OK);
    SeedImage seed{stream->data, {}, compact};
    for (size_t i = 0; i < stream->writeSizes.size(); ++i) {
        ULONG size = stream->writeSizes[i];
        if (size == 2 || size == 4) seed.integers.emplace_back(static_cast<size_t>(stream->writeOffsets[i]), size);
    }
    return seed;
}

void Put(IDovraPropertyBag* bag, const wchar_t* name, const Variant& value)
{
    EXPECT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
}

std::vector<ComPtr<IDovraRanges5>> SeedCollections()
{
    std::vector<ComPtr<IDovraRanges5>> seeds;
    seeds.push_back(NewRanges());

    ComPtr<IDovraRanges5> every = NewRanges();
    ComPtr<IStream> content;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, content.Receive()), S_OK);
    const BYTE bytes[] = {1, 2, 3, 4, 5, 6, 7};
    content->Write(bytes, sizeof(bytes), nullptr);
    LARGE_INTEGER zero{};
    content->Seek(zero, STREAM_SEEK_SET, nullptr);
    Put(every.Get(), L"empty", Variant());
    Put(every.Get(), L"i2", VI2(-3));
    Put(every.Get(), L"i4", VI4(123456));
    Put(every.Get(), L"s", VStr(L"a\u0416b\u00FC"));
    Put(every.Get(), L"e", VError(E_FAIL));
    Put(every.Get(), L"b", VBool(true));
    Put(every.Get(), L"o", VStream(content.Get()));
    Put(every.Get(), L"ai2", VArray(VT_I2, {1, 2}));
    Put(every.Get(), L"as", VStrings({L"x", L"\u0416\u0417", L""}));
    Put(every.Get(), L"au1", VArray(VT_UI1, {9, 8, 7}));
    Put(every.Get(), L"au2", VArray(VT_UI2, {65535, 1}));
    EXPECT_EQ(every->put_Text(B(L"The cat s\u00E4t.").Get()), S_OK);
    EXPECT_EQ(every->put_OriginText(B(L"Die Katze").Get()), S_OK);
    for (int i = 0; i < 3; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(every->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i * 4, 3, i, -1);
        Put(range.Get(), L"w", VStr(L"cat"));
        if (i == 1) Put(range.Get(), L"a", VStrings({L"q"}));
    }
    seeds.push_back(every);

    ComPtr<IDovraRanges5> ranges = NewRanges();
    EXPECT_EQ(ranges->put_Text(B(L"ranges only").Get()), S_OK);
    for (int i = 0; i < 6; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i, 1, i, 1);
    }
    seeds.push_back(ranges);
    return seeds;
}

// Images that once got through: arrays whose byte size wraps the platform's
// 32-bit arithmetic, with elements behind the count (the type code and the
// count are the integers to mutate), and a long text for the streams that lie.
std::vector<SeedImage> HostileImages()
{
    std::vector<SeedImage> images;
    const char* heads[] = {
        "01 00  01 00 00 00 6E  12 20 00 00 00 80",  // UI2, 2^31 elements
        "01 00  01 00 00 00 6E  02 20 FF FF FF 7F",  // I2, 2^31 - 1 elements
        "01 00  01 00 00 00 6E  08 20 00 00 00 40",  // strings, 2^30 elements
        "01 00  01 00 00 00 6E  08 20 00 00 00 20",  // strings, 2^29 elements
    };
    for (const char* head : heads) {
        ByteVector bytes = Hex(head) + ByteVector(4096, 0);
        images.push_back({bytes, {{7, 2}, {9, 4}}, false});
        images.push_back({bytes, {{7, 2}, {9, 4}}, true});
    }
    ComPtr<IDovraRanges5> longText = NewRanges();
    EXPECT_EQ(longText->put_Text(B(std::wstring(5000, L'q')).Get()), S_OK);
    images.push_back(ImageOf(longText.Get(), false));
    return images;
}

// How the host's stream of one call behaves.
void MisbehaveNowAndThen(HostStream& stream, size_t choice, size_t at)
{
    switch (choice) {
    case 0: stream.lieFromRead = static_cast<int>(at % 16); break;
    case 1: stream.deliverAtMost = static_cast<ULONG>(1 + at % 7); stream.cutResult = S_FALSE; break;
    case 2: stream.deliverAtMost = static_cast<ULONG>(1 + at % 7); stream.cutResult = E_PENDING; break;
    default: break;  // an honest stream
    }
}

double Seconds()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class Mutator {
public:
    explicit Mutator(unsigned long seed) : m_random(seed) {}

    ByteVector Mutate(const SeedImage& seed)
    {
        ByteVector bytes = seed.bytes;
        for (int rounds = 1 + Below(3); rounds > 0; --rounds) {
            switch (Below(7)) {
            case 0:  // bit flip
                if (!bytes.empty()) bytes[Below(bytes.size())] ^= static_cast<BYTE>(1u << Below(8));
                break;
            case 1:  // truncation
                bytes.resize(Below(bytes.size() + 1));
                break;
            case 2: {  // a 32-bit count set to an edge value
                static const ULONG edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                SetInteger(bytes, seed, 4, edges[Below(5)]);
                break;
            }
            case 3: {  // a 16-bit count set to an edge value
                static const ULONG edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
                SetInteger(bytes, seed, 2, edges[Below(5)]);
                break;
            }
            case 4: {  // a random type code
                static const ULONG codes[] = {0, 2, 3, 5, 8, 9, 10, 11, 12, 13, 14, 16, 17, 20,
                                              0x2002, 0x2003, 0x2008, 0x200C, 0x2011, 0x2012, 0x4003, 0x6011};
                SetInteger(bytes, seed, 2, Below(4) ? codes[Below(sizeof(codes) / sizeof(codes[0]))] : Below(0x10000));
                break;
            }
            case 5:  // a byte inserted or removed
                if (Below(2) && !bytes.empty())
                    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(Below(bytes.size())));
                else
                    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(Below(bytes.size() + 1)),
                                 static_cast<BYTE>(Below(256)));
                break;
            default:  // a random byte
                if (!bytes.empty()) bytes[Below(bytes.size())] = static_cast<BYTE>(Below(256));
                break;
            }
        }
        return bytes;
    }

    size_t Below(size_t bound) { return bound ? static_cast<size_t>(m_random() % bound) : 0; }

private:
    void SetInteger(ByteVector& bytes, const SeedImage& seed, ULONG size, ULONG value)
    {
        std::vector<size_t> fitting;
        for (const auto& field : seed.integers)
            if (field.second == size && field.first + size <= bytes.size()) fitting.push_back(field.first);
        if (fitting.empty()) return;
        size_t at = fitting[Below(fitting.size())];
        for (ULONG i = 0; i < size; ++i) bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
    }

    std::mt19937 m_random;
};

// Host objects that call back into the collection from their own code: a
// stream value (its Read, Write, Seek, Stat and last Release) and a host's
// range (its accessors, its Save and its last Release). Now and then one of
// their calls makes one call of its own on the collection: a put, a delete,
// a removal, an addition, an edit, a load or a save. The calls they make do
// not call back in turn. Disarmed, they call nothing.
class CallBacks {
public:
    CallBacks(IDovraRanges5* target, Mutator& random, const ByteVector& clean)
        : m_state(std::make_shared<State>(State{target, random, clean}))
    {
    }
    ~CallBacks() { m_state->armed = false; }

    // A stream value in the collection's bag or in one of its ranges', and
    // a host's range at some place of its array, each held only by the collection.
    void Arm()
    {
        State& state = *m_state;
        state.armed = true;
        IDovraRanges5* target = state.target;
        ComPtr<HostStream> value = HostStream::New(Hex("01 02 03 04"));
        std::shared_ptr<State> shared = m_state;
        value->onCall = [shared](const char*) { shared->MaybeCallBack(); };
        value->onFinalRelease = [shared] { shared->MaybeCallBack(); };
        LONG count = 0;
        EXPECT_EQ(target->get_Count(&count), S_OK);
        ComPtr<IDovraRange> holder;
        if (count && state.random.Below(2)) {
            EXPECT_EQ(target->get_item(static_cast<LONG>(state.random.Below(static_cast<size_t>(count))),
                                       holder.Receive()),
                      S_OK);
        }
        IDovraPropertyBag* bag = holder ? static_cast<IDovraPropertyBag*>(holder.Get()) : target;
        EXPECT_EQ(bag->put_Property(B(L"host").Get(), VStream(value.Get()).Get()), S_OK);

        ComPtr<HostSavingRange> range = HostSavingRange::New(1, 2, 0, 1);
        range->onCall = [shared](const char*) { shared->MaybeCallBack(); };
        range->onFinalRelease = [shared] { shared->MaybeCallBack(); };
        EXPECT_EQ(target->get_Count(&count), S_OK);
        EXPECT_EQ(target->put_item(static_cast<LONG>(state.random.Below(count + 1)), range.Get()), S_OK);
    }
    void Disarm() { m_state->armed = false; }
    unsigned long Made() const { return m_state->made; }

private:
    struct State {
        IDovraRanges5* target;
        Mutator& random;
        const ByteVector& clean;
        bool armed = false;
        bool inside = false;
        unsigned long made = 0;

        void MaybeCallBack()
        {
            if (!armed || inside || random.Below(3)) return;
            inside = true;
            ++made;
            LONG count = 0;
            switch (random.Below(10)) {
            case 0: target->put_Property(B(L"p" + std::to_wstring(random.Below(4))).Get(), VI4(1).Get()); break;
            case 1: target->DeleteProperty(B(L"p" + std::to_wstring(random.Below(4))).Get()); break;
            case 2: target->DeleteAll(); break;
            case 3:
                if (SUCCEEDED(target->get_Count(&count)) && count)
                    target->RemoveRange(static_cast<LONG>(random.Below(static_cast<size_t>(count))));
                break;
            case 4: target->RemoveAllRanges(); break;
            case 5: {
                ComPtr<IDovraRange> added;
                target->AddRange(-1, added.Receive());
                break;
            }
            case 6: target->put_Text(B(L"called back").Get()); break;
            case 7: PutData(target, clean); break;
            case 8: {
                Variant data;
                target->get_Data(&data);
                break;
            }
            default: target->Clear(); break;
            }
            inside = false;
        }
    };
    std::shared_ptr<State> m_state;
};

// Ends the process, showing the input, if one call runs for too long.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    void Begin(const ByteVector& input)
    {
        m_input = input;
        m_started = GetTickCount64();
    }
    void End() { m_started = 0; }

private:
    void Watch()
    {
        while (!m_stop) {
            ULONGLONG started = m_started;
            if (started && GetTickCount64() - started > 10000) {
                fprintf(stderr, "a call hangs on input %s\n", HexOf(m_input).c_str());
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            Sleep(100);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<ULONGLONG> m_started{0};
    ByteVector m_input;
    std::thread m_thread;
};

class Fuzz : public ComTest {};

TEST_F(Fuzz, MutatedImagesOnlyEverGetAnHResult)
{
    const unsigned long seconds = EnvNumber("DVR_FUZZ_SECONDS", 20);
    const unsigned long seed = EnvNumber("DVR_FUZZ_SEED", 20240611);
    const SIZE_T memoryBound = SIZE_T{128} << 20;

    std::vector<SeedImage> images;
    {
        std::vector<ComPtr<IDovraRanges5>> collections = SeedCollections();
        for (auto& collection : collections) {
            images.push_back(ImageOf(collection.Get(), false));
            images.push_back(ImageOf(collection.Get(), true));
            ASSERT_TRUE(images.back().bytes == DataOf(collection.Get())) << "the marker makes the Data image";
        }
    }
    const ByteVector clean = images.back().bytes;  // the Data image of the collection of ranges
    for (SeedImage& hostile : HostileImages()) images.push_back(std::move(hostile));

    ComPtr<IDovraRanges5> target = NewRanges();
    ComPtr<IDovraRanges5> witness = NewRanges();
    Mutator mutator(seed);
    CallBacks callBacks(target.Get(), mutator, clean);
    std::map<HRESULT, unsigned long> savesCalledBack;
    Watchdog watchdog;
    std::map<HRESULT, unsigned long> results;
    const SIZE_T baseline = PeakCommit();
    const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
    unsigned long iterations = 0;
    double slowest = 0;
    ByteVector slowestInput;

    for (; GetTickCount64() < end; ++iterations) {
        const SeedImage& image = images[mutator.Below(images.size())];
        ByteVector input = mutator.Mutate(image);
        SCOPED_TRACE(HexOf(input));

        HRESULT hr;
        double took;
        if (image.compact) {
            watchdog.Begin(input);
            const double began = Seconds();
            hr = PutData(target.Get(), input);
            took = Seconds() - began;
            watchdog.End();
        } else {
            ComPtr<HostStream> stream = HostStream::New(input);
            const size_t misbehaviour = mutator.Below(12);
            MisbehaveNowAndThen(*stream.Get(), misbehaviour, mutator.Below(1000));
            // Load, Load2, or Load from a storage whose "RANGES" is the stream.
            const size_t way = mutator.Below(3);
            ComPtr<HostStorage> storage = way == 2 ? HostStorage::Holding(stream) : ComPtr<HostStorage>();
            IUnknown* carrier = storage ? static_cast<IUnknown*>(static_cast<IStorage*>(storage.Get()))
                                        : static_cast<IUnknown*>(static_cast<IStream*>(stream.Get()));
            watchdog.Begin(input);
            const double began = Seconds();
            hr = way == 1 ? target->Load2(carrier, 0) : target->Load(carrier);
            took = Seconds() - began;
            watchdog.End();
            ASSERT_EQ(stream->Refs(), storage ? 2u : 1u) << "the carrier's references are all given back";
            // From an honest storage, a new collection loads what it loads
            // from an honest stream of the same bytes.
            if (storage && misbehaviour > 2) {
                ComPtr<IDovraRanges5> fromStorage = NewRanges(), fromStream = NewRanges();
                watchdog.Begin(input);
                const HRESULT stored = fromStorage->Load(static_cast<IStorage*>(storage.Get()));
                ASSERT_EQ(stored, LoadFrom(fromStream.Get(), input));
                watchdog.End();
                ASSERT_EQ(StateOf(fromStorage.Get()), StateOf(fromStream.Get()));
            }
        }
        if (took > slowest) {
            slowest = took;
            slowestInput = input;
        }
        ++results[hr];
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_UNEXPECTED) << std::hex << hr;

        // Whatever loads saves again, and the second image it saves is a fixed
        // point (the first may still turn an empty array or value into the
        // missing value).
        if (hr == S_OK) {
            ASSERT_EQ(PutData(witness.Get(), DataOf(target.Get())), S_OK);
            ByteVector saved = DataOf(witness.Get());
            ASSERT_EQ(PutData(witness.Get(), saved), S_OK);
            ASSERT_TRUE(DataOf(witness.Get()) == saved);
        }
        // Now and then the collection holds host objects that call back into
        // it while it is edited and saved; the next load releases them. What
        // a save that calls back reports as saved loads.
        if (mutator.Below(4) == 0) {
            callBacks.Arm();
            watchdog.Begin(input);
            EXPECT_EQ(target->InsertString(0, B(L"x").Get()), S_OK);
            Variant data;
            const HRESULT saved = target->get_Data(&data);
            watchdog.End();
            ++savesCalledBack[saved];
            ASSERT_TRUE(saved == S_OK || saved == E_FAIL) << std::hex << saved;
            if (saved == S_OK) {
                callBacks.Disarm();
                ASSERT_EQ(witness->put_Data(data.Get()), S_OK) << "a save that calls back loads";
            }
        }
        if (iterations % 256 == 0) {
            ASSERT_TRUE(LockIsFree(target.Get()));
            ASSERT_LT(PeakCommit() - baseline, memoryBound);
        }
    }

    // Still usable: an edit of its own and a clean image.
    callBacks.Disarm();
    ASSERT_EQ(target->put_Text(B(L"usable").Get()), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(target->AddRange(-1, range.Receive()), S_OK);
    ASSERT_EQ(PutData(target.Get(), clean), S_OK);
    EXPECT_TRUE(DataOf(target.Get()) == clean);
    EXPECT_LT(PeakCommit() - baseline, memoryBound);

    printf("fuzz: seed %lu, %lu calls in %lu s:", seed, iterations, seconds);
    for (const auto& result : results) printf(" %08lX x %lu", static_cast<unsigned long>(result.first), result.second);
    printf("\n");
    printf("fuzz: %lu calls back into the collection; saves that called back:", callBacks.Made());
    for (const auto& result : savesCalledBack)
        printf(" %08lX x %lu", static_cast<unsigned long>(result.first), result.second);
    printf("\n");
    printf("fuzz: slowest call %.1f ms, on %zu bytes: %s\n", slowest * 1e3, slowestInput.size(),
           HexOf(ByteVector(slowestInput.begin(), slowestInput.begin() + std::min<size_t>(slowestInput.size(), 48)))
               .c_str());
}

}  // namespace
