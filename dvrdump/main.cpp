// dvrdump: prints a saved collection as JSON, and writes a Data image from
// such JSON. A host of DvrRange.dll through its public interfaces, activated
// registration-free (the DLL stands beside this program; see dvrdump.manifest).
//
//   dvrdump <image file> [-o <json file>]                 a Data byte image
//   dvrdump --record <file> <offset> [-o <json file>]     a collection record saved to a stream at that byte offset
//   dvrdump --storage <compound file> [-o <json file>]    the record in the storage's stream "RANGES"
//   dvrdump --to-image <json file> -o <image file>        a Data image from JSON
//
// Bad input gets one line on the standard error, naming the byte offset and
// the field (or the JSON pointer) and what is wrong, and exit status 1; a
// wrong command line gets the usage and exit status 2. A compound file that
// cannot be read within DVRDUMP_STORAGE_TIMEOUT seconds (5 unless set) is
// given up on the same way.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "DvrRange.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/HResultError.h"
#include "com/Variant.h"
#include "dvrdump/BoundedRun.h"
#include "dvrdump/CollectionJson.h"
#include "dvrdump/JsonReader.h"
#include "dvrdump/SavedLayout.h"

namespace {

using dvrdump::Json;

const char kUsage[] =
    "usage: dvrdump <image file> [-o <json file>]\n"
    "       dvrdump --record <file> <offset> [-o <json file>]\n"
    "       dvrdump --storage <compound file> [-o <json file>]\n"
    "       dvrdump --to-image <json file> -o <image file>\n";

// One line of complaint about the input, then exit status 1.
struct Refusal {
    std::string line;
};

// One line of complaint about how dvrdump was run, then exit status 2.
struct Usage {
    std::string line;
};

// Converts to UTF-8 in two calls, the first for the size and the second for the bytes. Empty text
// returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string HResultText(HRESULT hr)
{
    // The text needs 11 characters: "0x", eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Closes the file on every way out, so the functions below can throw without cleaning up. It
// cannot be copied, since two owners would close the same file twice.
class FileHandle {
public:
    explicit FileHandle(FILE* file) noexcept : m_file(file) {}
    ~FileHandle() { if (m_file) std::fclose(m_file); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FILE* Get() const noexcept { return m_file; }

private:
    FILE* m_file;
};

std::vector<uint8_t> ReadWholeFile(const std::wstring& path)
{
    FileHandle file(_wfopen(path.c_str(), L"rb"));
    if (!file.Get()) throw Refusal{Narrow(path) + ": cannot be opened"};
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.Get())) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. An empty file gives an empty vector.
    if (std::ferror(file.Get())) throw Refusal{Narrow(path) + ": cannot be read"};
    return bytes;
}

// Opening with "wb" discards what the file held, so callers have their data complete before they
// call this.
void WriteWholeFile(const std::wstring& path, const void* data, size_t size)
{
    FileHandle file(_wfopen(path.c_str(), L"wb"));
    if (!file.Get() || std::fwrite(data, 1, size, file.Get()) != size)
        throw Refusal{Narrow(path) + ": cannot be written"};
}

// Builds the one-line form for a fault in the bytes, for example "a.bin: offset 2, range count: -1
// is negative".
std::string Where(const std::wstring& path, const dvrdump::LayoutFault& fault)
{
    return Narrow(path) + ": offset " + std::to_string(fault.offset) + ", " + fault.field + ": " + fault.problem;
}

// Needs COM initialized on the calling thread, which main does before Run.
ComPtr<IDovraRanges2> NewCollection()
{
    ComPtr<IDovraRanges2> ranges;
    const HRESULT hr = CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRanges2,
                                        ranges.ReceiveVoid());
    if (FAILED(hr))
        throw Refusal{"cannot create a DovraRanges collection (HRESULT " + HResultText(hr) +
                      "): DvrRange.dll must stand beside dvrdump.exe"};
    return ranges;
}

// An HRESULT carries no position, so the message names offset 0 and the whole collection. It is
// called after Walk has accepted the bytes, so a refusal here concerns something the walk does not
// check.
void Loaded(HRESULT hr, const std::wstring& path)
{
    if (FAILED(hr))
        throw Refusal{Narrow(path) + ": offset 0, collection: the library refused it (HRESULT " + HResultText(hr) + ")"};
}

// Turns the returned fault into a Refusal, so that callers can use the layout without testing a
// result.
dvrdump::SavedLayout Walk(const std::wstring& path, const std::vector<uint8_t>& bytes, size_t offset, bool compact)
{
    dvrdump::SavedLayout layout;
    dvrdump::LayoutFault fault;
    if (!dvrdump::WalkCollection(bytes, offset, compact, layout, fault)) throw Refusal{Where(path, fault)};
    return layout;
}

// A Data image: the whole file is one compact collection record.
Json DumpImage(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    const dvrdump::SavedLayout layout = Walk(path, bytes, 0, true);
    // The record has to fill the file. If it ends at offset 40 of 41 bytes, the message names
    // offset 40 and says that 1 byte follows.
    if (layout.end != bytes.size())
        throw Refusal{Where(path, {layout.end, "end of image",
                                   std::to_string(bytes.size() - layout.end) +
                                       (bytes.size() - layout.end == 1 ? " byte follows" : " bytes follow") +
                                       " the collection record"})};
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) Raise(E_OUTOFMEMORY);
    Variant data;
    V_VT(&data.Get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(&data.Get()) = array;
    // The array was made just above and has not been handed to anyone, so its data is filled
    // directly without locking it.
    if (!bytes.empty()) memcpy(array->pvData, bytes.data(), bytes.size());
    ComPtr<IDovraRanges2> ranges = NewCollection();
    Loaded(ranges->put_Data(data.Get()), path);
    return dvrdump::CollectionToJson(ranges.Get(), layout);
}

// A record saved by Save or Save2 to a host's stream, at a byte offset of the file.
Json DumpRecord(const std::wstring& path, const std::wstring& offsetText)
{
    wchar_t* end = nullptr;
    // Base 0 lets the prefix choose the notation: "16", "0x10" and "020" are the same offset. A
    // number too large for the type comes back as ULLONG_MAX, which Walk then refuses as past the
    // end.
    const unsigned long long offset = std::wcstoull(offsetText.c_str(), &end, 0);
    // *end is not zero when something follows the digits, as in "12k". The minus sign needs its
    // own test because wcstoull accepts it and wraps the number around.
    if (offsetText.empty() || *end || offsetText[0] == L'-')
        throw Refusal{"the offset \"" + Narrow(offsetText) + "\" is not a byte offset"};
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    // Strings are walked in the plain form here. layout.end is not compared with the file size, so
    // other data may follow the record.
    const dvrdump::SavedLayout layout = Walk(path, bytes, static_cast<size_t>(offset), false);
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory block when it is released.
    RaiseIfFailed(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()));
    // The whole file goes into the stream, not just the record, so that offset means the same
    // place in both.
    RaiseIfFailed(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // Writing left the position at the end, and Load2 has to start reading at the record.
    RaiseIfFailed(stream->Seek(at, STREAM_SEEK_SET, nullptr));
    ComPtr<IDovraRanges2> ranges = NewCollection();
    ComPtr<IDovraRanges4> ranges4;
    // Load2 is called through IDovraRanges4, but it fills the same object that ranges points to,
    // and that one goes to CollectionToJson.
    RaiseIfFailed(ranges.As(ranges4));
    Loaded(ranges4->Load2(stream.Get(), 0), path);
    return dvrdump::CollectionToJson(ranges.Get(), layout);
}

// How long reading a compound file may take before dvrdump gives up on it,
// unless DVRDUMP_STORAGE_TIMEOUT gives a number of seconds.
const DWORD kStorageTimeoutSeconds = 5;
const DWORD kLongestStorageTimeoutSeconds = 3600;

DWORD StorageTimeoutSeconds()
{
    const wchar_t* setting = _wgetenv(L"DVRDUMP_STORAGE_TIMEOUT");
    if (!setting || !*setting) return kStorageTimeoutSeconds;
    wchar_t* end = nullptr;
    const unsigned long seconds = std::wcstoul(setting, &end, 10);
    if (*end || setting[0] == L'-' || seconds < 1 || seconds > kLongestStorageTimeoutSeconds)
        throw Usage{"DVRDUMP_STORAGE_TIMEOUT=\"" + Narrow(setting) + "\" is not a whole number of seconds from 1 to " +
                    std::to_string(kLongestStorageTimeoutSeconds)};
    return static_cast<DWORD>(seconds);
}

// The record in the storage's stream "RANGES" and the collection the library loads from the storage.
struct LoadedStorage {
    dvrdump::SavedLayout layout;
    ComPtr<IDovraRanges2> ranges;
};

LoadedStorage LoadStorage(const std::wstring& path)
{
    ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Receive());
    if (FAILED(hr))
        throw Refusal{Narrow(path) + ": offset 0, storage: not a compound file that can be read (HRESULT " +
                      HResultText(hr) + ")"};
    const std::wstring streamPath = path + L" (stream RANGES)";
    std::vector<uint8_t> bytes;
    {
        ComPtr<IStream> stream;
        hr = storage->OpenStream(L"RANGES", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive());
        if (FAILED(hr))
            throw Refusal{Narrow(path) + ": offset 0, storage: no stream \"RANGES\" (HRESULT " + HResultText(hr) + ")"};
        uint8_t chunk[65536];
        for (;;) {
            ULONG got = 0;
            hr = stream->Read(chunk, sizeof chunk, &got);
            if (FAILED(hr))
                throw Refusal{Narrow(streamPath) + ": offset " + std::to_string(bytes.size()) +
                              ", storage: the stream cannot be read (HRESULT " + HResultText(hr) + ")"};
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    }
    LoadedStorage loaded;
    loaded.layout = Walk(streamPath, bytes, 0, false);
    loaded.ranges = NewCollection();
    Loaded(loaded.ranges->Load(storage.Get()), path);
    return loaded;
}

// A compound file: the record is the content of its top-level stream "RANGES".
Json DumpStorage(const std::wstring& path)
{
    const DWORD seconds = StorageTimeoutSeconds();
    LoadedStorage loaded;
    const std::string giveUp = "dvrdump: " + Narrow(path) +
                               ": offset 0, storage: the compound file could not be read within " +
                               std::to_string(seconds) + " s";
    dvrdump::RunWithinOrGiveUp([&] { loaded = LoadStorage(path); }, seconds * 1000, giveUp, 1);
    return dvrdump::CollectionToJson(loaded.ranges.Get(), loaded.layout);
}

void ToImage(const std::wstring& jsonPath, const std::wstring& imagePath)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(jsonPath);
    ComPtr<IDovraRanges2> ranges;
    try {
        const Json document = dvrdump::ReadJson(bytes);
        ranges = NewCollection();
        dvrdump::CollectionFromJson(document, ranges.Get());
    } catch (const dvrdump::JsonSyntaxError& error) {
        throw Refusal{Narrow(jsonPath) + ": offset " + std::to_string(error.offset) +
                      (error.where.empty() ? "" : " (" + error.where + ")") + ", JSON: " + error.problem};
    } catch (const dvrdump::JsonShapeError& error) {
        throw Refusal{Narrow(jsonPath) + ": " + error.pointer + ": " + error.problem};
    }
    Variant data;
    RaiseIfFailed(ranges->get_Data(&data));
    SAFEARRAY* array = V_ARRAY(&data.Get());
    WriteWholeFile(imagePath, array->pvData, array->rgsabound[0].cElements);
}

// Returns 0 on success and -1 for a wrong command line, which main answers with the usage.
// Failures in the work itself are thrown.
int Run(const std::vector<std::wstring>& args)
{
    std::vector<std::wstring> positional;
    std::wstring mode, out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // The argument after -o is taken as it stands, even if it starts with a minus, and a later
        // -o replaces an earlier one. A final -o with nothing after it falls to the minus branch
        // below and is refused.
        if (arg == L"-o" && i + 1 < args.size()) {
            out = args[++i];
        } else if (arg == L"--record" || arg == L"--storage" || arg == L"--to-image") {
            // A second mode is refused, even if it repeats the first.
            if (!mode.empty()) return -1;
            mode = arg;
        } else if (!arg.empty() && arg[0] == L'-') {
            return -1;
        } else {
            positional.push_back(arg);
        }
    }
    // --record takes a file and an offset. The other modes, and an empty mode, which means a Data
    // image, take one path.
    const size_t wanted = mode == L"--record" ? 2 : 1;
    if (positional.size() != wanted || (mode == L"--to-image" && out.empty())) return -1;

    if (mode == L"--to-image") {
        ToImage(positional[0], out);
        return 0;
    }
    const Json document = mode == L"--record"    ? DumpRecord(positional[0], positional[1])
                          : mode == L"--storage" ? DumpStorage(positional[0])
                                                 : DumpImage(positional[0]);
    // The text is complete before any output begins, so an exception from dump leaves the output
    // file unopened.
    const std::string text = document.dump(2) + "\n";
    if (out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        WriteWholeFile(out, text.data(), text.size());
    }
    return 0;
}

// The library's objects are released before the apartment ends.
class Apartment {
public:
    Apartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    // Only a successful CoInitializeEx may be balanced. S_FALSE, for a thread already initialized,
    // counts as success too.
    ~Apartment() { if (SUCCEEDED(m_hr)) CoUninitialize(); }
    HRESULT Result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

}  // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i) args.push_back(argv[i]);
    LocalFree(argv);

    Apartment apartment;
    if (FAILED(apartment.Result())) {
        std::fprintf(stderr, "dvrdump: CoInitializeEx failed with HRESULT %s\n", HResultText(apartment.Result()).c_str());
        return 1;
    }
    try {
        const int status = Run(args);
        if (status < 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return status;
    } catch (const Usage& usage) {
        std::fprintf(stderr, "dvrdump: %s\n", usage.line.c_str());
        return 2;
    } catch (const Refusal& refusal) {
        std::fprintf(stderr, "dvrdump: %s\n", refusal.line.c_str());
    } catch (const dvrdump::LibraryError& error) {
        std::fprintf(stderr, "dvrdump: %s\n", error.what.c_str());
    } catch (const HResultError& error) {
        std::fprintf(stderr, "dvrdump: failed with HRESULT %s\n", HResultText(error.Result()).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dvrdump: %s\n", error.what());
    }
    return 1;
}
