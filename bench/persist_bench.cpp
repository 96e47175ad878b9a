// How fast collections turn into bytes and back.
//
// Two collections: (a) a typical segment, texts of 200 code units and 10 ranges
// with 2 properties each; (b) a large one, texts of 1,000,000 code units and
// 100,000 ranges with one string property each. Timed: Data get and put, and
// Save/Load on a platform memory stream and on a file stream. Printed: MB/s of
// the image and the ratio of each time to copying the same number of bytes
// with memcpy in this process. For the host streams, "one write" is the time
// to write the whole image in one call: what any write buffer could reach.
// (c) one stream property of 128 MB, loaded from a platform memory stream and
// put as Data, against copying the same bytes into a platform memory stream
// sized first.
//
// Then the two Data targets on (b): Data get against a fresh byte array of the
// image's size filled by memcpy, and Data put into a collection that already
// holds the 100,000 ranges (so the old ones are released) against memcpy of
// the image plus one 64-byte heap block freed and allocated per range.
//
// (d) storages: texts of 1,000,000 code units and 100,000 ranges with two
// string properties each, saved with Save2 into, and loaded with Load from,
// a compound file in memory (on an HGlobal lock-bytes) and a compound file on
// disk. The floor of a save is creating "RANGES" in an identical storage,
// writing the record in one Write, closing the stream and committing the
// storage; of a load, opening "RANGES" and reading it in one Read. Load is
// also set beside Data put of the same collection's image into a new one.
//
//   persist_bench [--quick] [--stream-only] [--data-only] [--storage-only] [--stream-mb N]
//       --quick skips the file stream of (b); --stream-only runs (c) alone;
//       --data-only runs the Data targets of (b) alone; --storage-only runs (d)
//       alone; --stream-mb sets the size of (c)

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/Module.h"
#include "com/SafeArrayData.h"

namespace {

using bench::Check;
using bench::CoreCount;
using bench::Now;

// Best times of several runs taken in turns, so that each meets the same
// machine and the same heap as the others; prepare runs untimed before each.
std::vector<double> BestInTurns(const std::vector<std::function<void()>>& runs, double budget,
                                const std::function<void()>& prepare)
{
    std::vector<double> best(runs.size(), 1e30);
    const double begun = Now();
    for (int round = 0; round < 3 || (Now() - begun < budget && round < 100000); ++round)
        for (size_t i = 0; i < runs.size(); ++i) {
            if (prepare) prepare();
            const double start = Now();
            runs[i]();
            best[i] = std::min(best[i], Now() - start);
        }
    return best;
}

// Best time of one run, over enough repetitions to fill about the given time;
// prepare runs untimed before each.
double BestSeconds(const std::function<void()>& run, double budget, const std::function<void()>& prepare = {})
{
    return BestInTurns({run}, budget, prepare)[0];
}

BSTR Words(size_t units, std::mt19937& random)
{
    static const wchar_t* words[] = {L"the ", L"cat ", L"sat ", L"on ", L"a ", L"mat, ", L"and ", L"then ", L"slept. "};
    std::wstring text;
    while (text.size() < units) text += words[random() % 9];
    text.resize(units);
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

ComPtr<IDovraRanges5> Collection(size_t textUnits, int rangeCount, int propertiesPerRange)
{
    std::mt19937 random(42);
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "create");
    BSTR text = Words(textUnits, random);
    Check(ranges->put_Text(text), "Text");
    Check(ranges->put_OriginText(text), "OriginText");
    SysFreeString(text);
    for (int i = 0; i < rangeCount; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        LONG start = static_cast<LONG>(random() % textUnits);
        range->put_Start(start);
        range->put_Length(5);
        range->put_OriginStart(start);
        range->put_OriginLength(5);
        for (int p = 0; p < propertiesPerRange; ++p) {
            wchar_t name[16], value[32];
            swprintf(name, 16, L"prop%d", p);
            swprintf(value, 32, L"value %d", i);
            VARIANT v;
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = SysAllocString(value);
            BSTR n = SysAllocString(name);
            Check(range->put_Property(n, v), "Property");
            SysFreeString(n);
            VariantClear(&v);
        }
    }
    return ranges;
}

ComPtr<IStream> MemoryStream()
{
    ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), "CreateStreamOnHGlobal");
    return stream;
}

ComPtr<IStream> FileStream(const std::wstring& path, bool create)
{
    ComPtr<IStream> stream;
    Check(SHCreateStreamOnFileEx(path.c_str(), create ? STGM_CREATE | STGM_READWRITE : STGM_READ,
                                 FILE_ATTRIBUTE_NORMAL, create, nullptr, stream.Receive()),
          "SHCreateStreamOnFileEx");
    return stream;
}

ULONGLONG Position(IStream* stream)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}

struct Row {
    const char* label;
    double seconds;
};

void Report(const char* title, size_t bytes, double budget, const std::vector<Row>& rows)
{
    // Copies are timed in batches long enough for the timer's resolution.
    std::vector<BYTE> from(bytes, 1), to(bytes);
    const int batch = static_cast<int>(std::max<size_t>(1, (size_t{1} << 24) / bytes));
    double copy = BestSeconds([&] {
        for (int i = 0; i < batch; ++i) {
            memcpy(to.data(), from.data(), bytes);
            from[(bytes / 2 + i) % bytes] ^= to[bytes / 3];
        }
    }, budget) / batch;
    printf("\n%s: image %zu bytes, memcpy %.2f us (%.0f MB/s)\n", title, bytes, copy * 1e6, bytes / copy / 1e6);
    printf("  %-28s %12s %10s %12s\n", "operation", "time", "MB/s", "x memcpy");
    for (const Row& row : rows)
        printf("  %-28s %9.1f us %10.1f %12.1f\n", row.label, row.seconds * 1e6, bytes / row.seconds / 1e6,
               row.seconds / copy);
}

// The byte count of the image a Data get handed back.
size_t ImageBytes(const VARIANT& data)
{
    LONG upper = 0;
    SafeArrayGetUBound(V_ARRAY(&data), 1, &upper);
    return static_cast<size_t>(upper) + 1;
}

void Measure(const char* title, IDovraRanges5* source, double budget, bool withFile)
{
    // Loads go into a new, empty collection each time: releasing the ranges
    // of the one before is not part of the figure.
    ComPtr<IDovraRanges5> target;
    auto freshTarget = [&] {
        target.Reset();
        Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, target.ReceiveVoid()), "create");
    };
    std::vector<Row> rows;

    VARIANT data;
    VariantInit(&data);
    Check(source->get_Data(&data), "Data get");
    const size_t dataBytes = ImageBytes(data);
    rows.push_back({"Data get", BestSeconds([&] {
                        VARIANT v;
                        Check(source->get_Data(&v), "Data get");
                        VariantClear(&v);
                    }, budget)});
    rows.push_back({"Data put", BestSeconds([&] { Check(target->put_Data(data), "Data put"); }, budget, freshTarget)});
    Report((std::string(title) + ", Data").c_str(), dataBytes, budget, rows);
    VariantClear(&data);

    ComPtr<IStream> saved = MemoryStream();
    Check(source->Save(saved.Get()), "Save");
    const size_t streamBytes = static_cast<size_t>(Position(saved.Get()));
    std::vector<BYTE> image(streamBytes);
    LARGE_INTEGER zero{};
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    saved->Read(image.data(), static_cast<ULONG>(streamBytes), nullptr);

    rows.clear();
    rows.push_back({"Save, memory stream", BestSeconds([&] {
                        ComPtr<IStream> stream = MemoryStream();
                        Check(source->Save(stream.Get()), "Save");
                    }, budget)});
    rows.push_back({"  one write, memory stream", BestSeconds([&] {
                        ComPtr<IStream> stream = MemoryStream();
                        Check(stream->Write(image.data(), static_cast<ULONG>(streamBytes), nullptr), "Write");
                    }, budget)});
    rows.push_back({"Load, memory stream",
                    BestSeconds([&] { Check(target->Load(saved.Get()), "Load"); }, budget, freshTarget)});
    if (withFile) {
        wchar_t directory[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        std::wstring path = std::wstring(directory) + L"dvr-persist-bench.bin";
        rows.push_back({"Save, file stream", BestSeconds([&] {
                            ComPtr<IStream> stream = FileStream(path, true);
                            Check(source->Save(stream.Get()), "Save");
                        }, budget)});
        rows.push_back({"  one write, file stream", BestSeconds([&] {
                            ComPtr<IStream> stream = FileStream(path, true);
                            Check(stream->Write(image.data(), static_cast<ULONG>(streamBytes), nullptr), "Write");
                        }, budget)});
        rows.push_back({"Load, file stream", BestSeconds([&] {
                            ComPtr<IStream> stream = FileStream(path, false);
                            Check(target->Load(stream.Get()), "Load");
                        }, budget, freshTarget)});
        DeleteFileW(path.c_str());
    }
    Report((std::string(title) + ", host streams").c_str(), streamBytes, budget, rows);
    target.Reset();
}

// A collection whose bag holds one stream property of the given size.
void MeasureStreamProperty(size_t bytes, double budget)
{
    std::vector<BYTE> content(bytes);
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<BYTE>(i * 7);
    auto sizedStream = [&](size_t size) {
        ComPtr<IStream> stream = MemoryStream();
        ULARGE_INTEGER length;
        length.QuadPart = size;
        Check(stream->SetSize(length), "SetSize");
        return stream;
    };
    ComPtr<IStream> value = sizedStream(bytes);
    Check(value->Write(content.data(), static_cast<ULONG>(bytes), nullptr), "Write");
    LARGE_INTEGER zero{};
    value->Seek(zero, STREAM_SEEK_SET, nullptr);

    ComPtr<IDovraRanges5> source;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, source.ReceiveVoid()), "create");
    VARIANT v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = value.Get();
    BSTR name = SysAllocString(L"blob");
    Check(source->put_Property(name, v), "Property");
    SysFreeString(name);

    // The carrier is sized first too, so that saving it costs no more than the copy.
    ComPtr<IStream> saved = sizedStream(bytes + 64);
    Check(source->Save(saved.Get()), "Save");
    VARIANT data;
    VariantInit(&data);
    Check(source->get_Data(&data), "Data get");

    ComPtr<IDovraRanges5> target;
    auto freshTarget = [&] {
        target.Reset();
        Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, target.ReceiveVoid()), "create");
    };
    double copy = BestSeconds([&] {
        ComPtr<IStream> stream = sizedStream(bytes);
        Check(stream->Write(content.data(), static_cast<ULONG>(bytes), nullptr), "Write");
    }, budget);
    double load = BestSeconds([&] { Check(target->Load(saved.Get()), "Load"); }, budget, freshTarget);
    double put = BestSeconds([&] { Check(target->put_Data(data), "Data put"); }, budget, freshTarget);
    VariantClear(&data);
    target.Reset();

    printf("\n(c) one stream property of %zu bytes: copy into a stream sized first %.1f ms\n", bytes, copy * 1e3);
    printf("  %-28s %12s %10s %12s\n", "operation", "time", "MB/s", "x copy");
    for (const Row& row : {Row{"Load, memory stream", load}, Row{"Data put", put}})
        printf("  %-28s %9.1f ms %10.1f %12.2f\n", row.label, row.seconds * 1e3, bytes / row.seconds / 1e6,
               row.seconds / copy);
}

void MeasureDataTargets(IDovraRanges5* source, LONG rangeCount)
{
    VARIANT data;
    VariantInit(&data);
    Check(source->get_Data(&data), "Data get");
    const size_t bytes = ImageBytes(data);
    std::vector<BYTE> image(bytes);
    {
        void* raw = nullptr;
        SafeArrayAccessData(V_ARRAY(&data), &raw);
        memcpy(image.data(), raw, bytes);
        SafeArrayUnaccessData(V_ARRAY(&data));
    }
    const double budget = 3.0;
    const double get = BestSeconds([&] {
        VARIANT v;
        Check(source->get_Data(&v), "Data get");
        VariantClear(&v);
    }, budget);
    const double fresh = BestSeconds([&] {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes));
        void* raw = nullptr;
        SafeArrayAccessData(array, &raw);
        memcpy(raw, image.data(), bytes);
        SafeArrayUnaccessData(array);
        SafeArrayDestroy(array);
    }, budget);

    ComPtr<IDovraRanges5> target;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, target.ReceiveVoid()), "create");
    Check(target->put_Data(data), "Data put");
    const double put = BestSeconds([&] { Check(target->put_Data(data), "Data put"); }, budget);
    HANDLE heap = GetProcessHeap();
    std::vector<void*> blocks(static_cast<size_t>(rangeCount));
    for (void*& b : blocks) b = HeapAlloc(heap, 0, 64);
    std::vector<BYTE> copy(bytes);
    const double blocksTime = BestSeconds([&] {
        memcpy(copy.data(), image.data(), bytes);
        for (void*& b : blocks) {
            HeapFree(heap, 0, b);
            b = HeapAlloc(heap, 0, 64);
        }
    }, budget);
    for (void* b : blocks) HeapFree(heap, 0, b);
    target.Reset();
    VariantClear(&data);

    printf("\n(b) Data targets: image %zu bytes, %ld ranges\n", bytes, static_cast<long>(rangeCount));
    printf("  Data get %.1f ms, fresh byte array + memcpy %.1f ms: %.2fx\n", get * 1e3, fresh * 1e3, get / fresh);
    printf("  Data put over %ld ranges %.1f ms, memcpy + a heap block per range %.1f ms: %.2fx\n",
           static_cast<long>(rangeCount), put * 1e3, blocksTime * 1e3, put / blocksTime);
}

const OLECHAR kRangesStream[] = L"RANGES";

ComPtr<IStorage> MemoryStorage()
{
    ComPtr<ILockBytes> bytes;
    Check(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Receive()), "CreateILockBytesOnHGlobal");
    ComPtr<IStorage> storage;
    Check(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                       storage.Receive()),
          "StgCreateDocfileOnILockBytes");
    return storage;
}

ComPtr<IStorage> FileStorage(const std::wstring& path)
{
    ComPtr<IStorage> storage;
    Check(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Receive()),
          "StgCreateDocfile");
    return storage;
}

// The floor of a save: the record written whole into a new "RANGES".
void WriteWhole(IStorage* storage, const std::vector<BYTE>& image)
{
    {
        ComPtr<IStream> stream;
        Check(storage->CreateStream(kRangesStream, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                    stream.Receive()),
              "CreateStream");
        ULONG written = 0;
        Check(stream->Write(image.data(), static_cast<ULONG>(image.size()), &written), "Write");
        Check(written == image.size() ? S_OK : E_FAIL, "Write whole");
    }
    storage->Commit(STGC_DEFAULT);
}

// The floor of a load: "RANGES" read whole in one Read.
void ReadWhole(IStorage* storage, std::vector<BYTE>& image)
{
    ComPtr<IStream> stream;
    Check(storage->OpenStream(kRangesStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive()),
          "OpenStream");
    ULONG read = 0;
    Check(stream->Read(image.data(), static_cast<ULONG>(image.size()), &read), "Read");
    Check(read == image.size() ? S_OK : E_FAIL, "Read whole");
}

void MeasureStorages(IDovraRanges5* source, double budget)
{
    ComPtr<IDovraRanges4> saver;
    Check(source->QueryInterface(IID_IDovraRanges4, saver.ReceiveVoid()), "IDovraRanges4");
    ComPtr<IStream> saved = MemoryStream();
    Check(source->Save(saved.Get()), "Save");
    std::vector<BYTE> image(static_cast<size_t>(Position(saved.Get())));
    LARGE_INTEGER zero{};
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    saved->Read(image.data(), static_cast<ULONG>(image.size()), nullptr);
    std::vector<BYTE> arrived(image.size());

    VARIANT data;
    VariantInit(&data);
    Check(source->get_Data(&data), "Data get");
    ComPtr<IDovraRanges5> target;
    ComPtr<IDovraRanges4> loader;
    auto freshTarget = [&] {
        loader.Reset();
        target.Reset();
        Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, target.ReceiveVoid()), "create");
        Check(target->QueryInterface(IID_IDovraRanges4, loader.ReceiveVoid()), "IDovraRanges4");
    };

    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::wstring path = std::wstring(directory) + L"dvr-persist-bench.stg";
    struct Carrier {
        const char* name;
        std::function<ComPtr<IStorage>()> make;
    };
    const Carrier carriers[] = {{"in memory", MemoryStorage}, {"on disk", [&] { return FileStorage(path); }}};

    printf("\n(d) storages: record %zu bytes; each time beside its floor, taken in turns with it\n", image.size());
    printf("  %-22s %10s %10s %8s %11s %10s\n", "operation", "server", "floor", "x floor", "Data put", "x put");
    for (const Carrier& carrier : carriers) {
        ComPtr<IStorage> storage;
        auto freshStorage = [&] {
            storage.Reset();
            storage = carrier.make();
        };
        const std::vector<double> save =
            BestInTurns({[&] { Check(saver->Save2(storage.Get(), 0), "Save2"); }, [&] { WriteWhole(storage.Get(), image); }},
                        budget, freshStorage);

        freshStorage();
        WriteWhole(storage.Get(), image);
        const std::vector<double> load =
            BestInTurns({[&] { Check(loader->Load(storage.Get()), "Load"); }, [&] { ReadWhole(storage.Get(), arrived); },
                         [&] { Check(target->put_Data(data), "Data put"); }},
                        budget, freshTarget);
        Check(arrived == image ? S_OK : E_FAIL, "the bytes read back");
        freshTarget();
        storage.Reset();

        char label[64];
        snprintf(label, sizeof(label), "Save2, %s", carrier.name);
        printf("  %-22s %7.1f ms %7.1f ms %8.1f\n", label, save[0] * 1e3, save[1] * 1e3, save[0] / save[1]);
        snprintf(label, sizeof(label), "Load, %s", carrier.name);
        printf("  %-22s %7.1f ms %7.1f ms %8.1f %8.1f ms %10.2f\n", label, load[0] * 1e3, load[1] * 1e3,
               load[0] / load[1], load[2] * 1e3, load[0] / load[2]);
    }
    VariantClear(&data);
    DeleteFileW(path.c_str());
    target.Reset();
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false, streamOnly = false, dataOnly = false, storageOnly = false;
    size_t streamMegabytes = 128;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) quick = true;
        if (strcmp(argv[i], "--stream-only") == 0) streamOnly = true;
        if (strcmp(argv[i], "--data-only") == 0) dataOnly = true;
        if (strcmp(argv[i], "--storage-only") == 0) storageOnly = true;
        if (strcmp(argv[i], "--stream-mb") == 0 && i + 1 < argc) streamMegabytes = strtoul(argv[++i], nullptr, 0);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#ifdef _WIN64
    printf("persist_bench x64, %u cores\n", CoreCount());
#else
    printf("persist_bench x86, %u cores\n", CoreCount());
#endif
    if (storageOnly) {
        MeasureStorages(Collection(1000000, 100000, 2).Get(), 3.0);
    } else if (dataOnly) {
        ComPtr<IDovraRanges5> large = Collection(1000000, 100000, 1);
        MeasureDataTargets(large.Get(), 100000);
    } else if (!streamOnly) {
        ComPtr<IDovraRanges5> typical = Collection(200, 10, 2);
        Measure("(a) typical segment", typical.Get(), 0.3, true);
        ComPtr<IDovraRanges5> large = Collection(1000000, 100000, 1);
        Measure("(b) large collection", large.Get(), 3.0, !quick);
        MeasureDataTargets(large.Get(), 100000);
    }
    if (!dataOnly && !storageOnly) {
        MeasureStreamProperty(streamMegabytes << 20, 1.0);
        if (!streamOnly) MeasureStorages(Collection(1000000, 100000, 2).Get(), 3.0);
    }
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
