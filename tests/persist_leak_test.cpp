// The refusal paths of every record leave nothing allocated behind: loads of
// saved images with one byte flipped or cut short, from a host's stream, a
// host's storage and Data, into new objects and into one that loaded before,
// over one run of loads and over a second and a third run of as many. A leak
// on a bad-data path grows each run by as much as the one before.
//
// What is counted: the blocks and bytes allocated in the process's heaps,
// the C runtime's and the platform's (strings, arrays, memory streams). The
// platform's string cache is off for this program (OANOCACHE, set in
// tests/CMakeLists.txt): it keeps freed strings of each size it has seen, and
// corrupted counts ask for many sizes, so with it on the heaps grow slowly
// with no leak at all.

#include <random>

#include "tests/persist_support.h"

namespace {

struct HeapUse {
    LONGLONG blocks = 0;
    LONGLONG bytes = 0;
};

HeapUse HeapUseNow()
{
    HeapUse use;
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++use.blocks;
                use.bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return use;
}

ComPtr<IDovraRanges5> Source()
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ComPtr<HostStream> content = HostStream::New(Hex("DE AD BE EF 00 01"));
    PutEveryValueType(ranges.Get(), content.Get());
    EXPECT_EQ(ranges->put_Text(B(L"The cat sat on the mat \u0416\u4E2D").Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(L"origin").Get()), S_OK);
    for (int i = 0; i < 3; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i, 2, i, 1);
        if (i == 1) PutEveryValueType(range.Get(), content.Get());
    }
    return ranges;
}

class LeakLoop : public ComTest {};

TEST_F(LeakLoop, RefusedLoadsOfEveryRecordLeaveNothingAllocated)
{
    ComPtr<IDovraRanges5> source = Source();
    ByteVector rangeRecord;
    {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(source->get_item(1, range.Receive()), S_OK);
        ComPtr<HostStream> stream = HostStream::New();
        ASSERT_EQ(range->Save(static_cast<IStream*>(stream.Get())), S_OK);
        rangeRecord = stream->data;
    }
    const ByteVector collectionRecord = SavedBy(source.Get());
    const ByteVector image = DataOf(source.Get());
    source.Reset();

    // Each loads its bytes into the collection given, or into a new object
    // when there is none; the range record into a range.
    const struct {
        const char* label;
        const ByteVector* seed;
        HRESULT (*load)(IDovraRanges5* target, const ByteVector& bytes);
    } paths[] = {
        {"range record from a stream", &rangeRecord,
         [](IDovraRanges5* target, const ByteVector& bytes) {
             ComPtr<IDovraRange> range;
             if (target) {
                 EXPECT_EQ(target->get_item(0, range.Receive()), S_OK);
             }
             if (!range) range = NewRange();
             ComPtr<HostStream> stream = HostStream::New(bytes);
             return range->Load(static_cast<IStream*>(stream.Get()));
         }},
        {"collection record from a stream", &collectionRecord,
         [](IDovraRanges5* target, const ByteVector& bytes) {
             ComPtr<IDovraRanges5> fresh = target ? nullptr : NewRanges();
             return LoadFrom(target ? target : fresh.Get(), bytes);
         }},
        {"collection record from a storage", &collectionRecord,
         [](IDovraRanges5* target, const ByteVector& bytes) {
             ComPtr<IDovraRanges5> fresh = target ? nullptr : NewRanges();
             ComPtr<HostStorage> storage = HostStorage::Holding(HostStream::New(bytes));
             return (target ? target : fresh.Get())->Load(static_cast<IStorage*>(storage.Get()));
         }},
        {"Data image", &image,
         [](IDovraRanges5* target, const ByteVector& bytes) {
             ComPtr<IDovraRanges5> fresh = target ? nullptr : NewRanges();
             return PutData(target ? target : fresh.Get(), bytes);
         }},
    };
    constexpr int kLoads = 3000;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.label);
        std::mt19937 random(28);
        int refused = 0;
        // Half the loads go into one collection that loaded before (it
        // holds a range for the range record), released before counting.
        auto run = [&] {
            ComPtr<IDovraRanges5> loadedBefore = Source();
            for (int i = 0; i < kLoads; ++i) {
                ByteVector bytes = *path.seed;
                if (i % 4 == 3) {
                    bytes.resize(random() % bytes.size());
                } else {
                    bytes[random() % bytes.size()] ^= static_cast<BYTE>(1u << (random() % 8));
                }
                if (FAILED(path.load(i % 2 ? loadedBefore.Get() : nullptr, bytes))) ++refused;
            }
        };
        run();  // the heaps settle: blocks kept for reuse are made
        HeapUse before = HeapUseNow();
        for (int again = 0; again < 2; ++again) {
            run();
            const HeapUse after = HeapUseNow();
            EXPECT_LE(after.blocks - before.blocks, 0) << "blocks still allocated after " << kLoads << " more loads";
            EXPECT_LE(after.bytes - before.bytes, 0) << "bytes still allocated after " << kLoads << " more loads";
            before = after;
        }
        EXPECT_GT(refused, kLoads) << "the loop goes through refusals";
    }
}

}  // namespace
