// dvrdump.exe as a user runs it, from dist/<arch> beside the DLL
// (registration-free through its own manifest): Data images of collections
// holding every saved value type go to JSON and back to the same bytes; a
// record at an offset of a file and the stream "RANGES" of a compound file give
// the same JSON as the Data image of the same collection; broken images and
// broken JSON are refused with one line naming the offset and field (or the
// JSON pointer) and exit status 1; every truncation of an image is refused
// the same way, and no overwritten byte makes it crash.

#include <windows.h>
#include <objbase.h>
#include <cstdio>
#include <string>
#include <vector>

#include "support/ComTest.h"
#include "tests/hosts/ServerLibrary.h"

namespace {

using Bytes = std::vector<BYTE>;

std::wstring DvrdumpPath()
{
    // Without DVR_DIST_DIR the program is looked for in the current directory.
    const wchar_t* dist = _wgetenv(L"DVR_DIST_DIR");
    return std::wstring(dist ? dist : L".") + L"\\dvrdump.exe";
}

// The test's files, in dvrdump_work of the working directory: main() starts
// every test program in its own directory of the build tree.
std::wstring WorkFile(const std::wstring& name)
{
    // The call fails when the directory is already there, which does no harm as its result is not
    // used. Any helper may therefore be the first to ask for a file.
    CreateDirectoryW(L"dvrdump_work", nullptr);
    return L"dvrdump_work\\" + name;
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that has to
// tell the two apart must check for the file itself.
Bytes ReadBytes(const std::wstring& path)
{
    Bytes bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return bytes;
    BYTE chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

// The bytes are read in binary mode, so line ends reach the tests untranslated. The expected texts
// with a bare "\n" therefore also fix the line ends that dvrdump writes.
std::string ReadText(const std::wstring& path)
{
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Opening with "wb" empties an older file first, so a shorter image leaves no tail of a longer
// one. The ASSERT ends only this helper; the calling test goes on.
void WriteBytes(const std::wstring& path, const Bytes& bytes)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    // An empty vector may have a null data pointer, so nothing is written then. The file is still
    // created with length 0, which the empty file and the truncation to 0 bytes rely on.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

void WriteText(const std::wstring& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

struct DumpRun {
    // Starts at a value that no test expects, so a run that was never made cannot pass for a
    // success.
    DWORD exitCode = ~0u;
    std::string out;
    std::string err;
};

// Runs dvrdump with the arguments, its standard output and error each in a file.
DumpRun Dvrdump(const std::wstring& arguments)
{
    DumpRun run;
    // Every run writes to the same two files, so both are read into the result before the function
    // returns and the next run replaces them.
    const std::wstring outFile = WorkFile(L"stdout.txt"), errFile = WorkFile(L"stderr.txt");
    // The program's path is quoted here, but the arguments are passed on as they are: a caller has
    // to quote a file name with a blank in it.
    run.exitCode = RunProgramWithOutput(L"\"" + DvrdumpPath() + L"\" " + arguments, outFile, errFile, 60000);
    run.out = ReadText(outFile);
    run.err = ReadText(errFile);
    return run;
}

// Copies the image out of the SAFEARRAY, so the result does not depend on the variant or the
// collection. The element count is the byte count only because the array has one dimension of
// single bytes.
Bytes DataOf(IDovraRanges2* ranges)
{
    Variant data;
    EXPECT_EQ(ranges->get_Data(&data), S_OK);
    SAFEARRAY* array = V_ARRAY(&data.Get());
    const BYTE* first = static_cast<const BYTE*>(array->pvData);
    return Bytes(first, first + array->rgsabound[0].cElements);
}

// A refused value is reported with its property name, and the rest of the bag is still filled.
void Put(IDovraPropertyBag* bag, const wchar_t* name, Variant value)
{
    EXPECT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK) << "put " << W(B(name));
}

// Builds a one-dimensional array by copying raw memory, so size has to be the element size of
// type: three VT_I2 elements of size 2 copy 6 bytes. With count 0 the array is made but elements
// is not read.
Variant Vector(VARTYPE type, const void* elements, ULONG count, ULONG size)
{
    Variant v;
    V_VT(&v) = VT_ARRAY | type;
    V_ARRAY(&v) = SafeArrayCreateVector(type, 0, count);
    if (count) memcpy(V_ARRAY(&v)->pvData, elements, count * size);
    return v;
}

// The strings are stored straight into the array's memory, without the extra copy that
// SafeArrayPutElement makes. From then on they belong to the array and are freed when it is
// destroyed. An empty literal gives a BSTR of length 0, not a null pointer.
Variant StringVector(std::initializer_list<const wchar_t*> strings)
{
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    BSTR* data = static_cast<BSTR*>(V_ARRAY(&v)->pvData);
    for (const wchar_t* s : strings) *data++ = SysAllocString(s);
    return v;
}

Variant StreamOf(const Bytes& bytes)
{
    ComPtr<IStream> stream;
    // TRUE ties the memory block to the stream, so it is freed with the stream's last reference.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end, where a reader that starts at the current position
    // would find no bytes, so the stream is set back to its start.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    Variant v;
    V_VT(&v) = VT_UNKNOWN;
    // Detach hands the stream's reference over to the variant, so it is not released a second time
    // when the ComPtr goes.
    V_UNKNOWN(&v) = stream.Detach();
    return v;
}

Variant Typed(VARTYPE type, LONG value)
{
    Variant v;
    V_VT(&v) = type;
    // Only VT_ERROR stores the value. Any other type gets the type tag alone, and value is
    // ignored.
    if (type == VT_ERROR) V_ERROR(&v) = value;
    return v;
}

// Every saved value type, in one bag.
void PutEveryType(IDovraPropertyBag* bag)
{
    // The arrays hold the ends of each element type's range, so a conversion through the wrong
    // sign or width would show up in the bytes.
    const SHORT shorts[] = {-32768, 0, 32767};
    const USHORT units[] = {0, 0x416, 0xFFFF};
    const BYTE bytes[] = {0x00, 0x7F, 0xFF};
    Put(bag, L"empty", Variant());
    Put(bag, L"i2", VI2(-2));
    // The literal 2147483648 does not fit a LONG, so the lowest value is reached by a subtraction.
    Put(bag, L"i4", VI4(-2147483647 - 1));
    Put(bag, L"bstr", VStr(L"Zürich \x0416\x0417"));
    // The top bit is set, so as a LONG the value is negative. All 32 bits have to survive the way
    // through JSON.
    Put(bag, L"error", Typed(VT_ERROR, static_cast<LONG>(0x80020004)));
    Put(bag, L"true", VBool(true));
    Put(bag, L"false", VBool(false));
    Put(bag, L"stream", StreamOf({1, 2, 3, 0, 255}));
    // A stream without bytes and, below, an array without elements are the zero-length cases: they
    // have to come back as a value of their type and not as an empty property.
    Put(bag, L"no stream bytes", StreamOf({}));
    Put(bag, L"i2s", Vector(VT_I2, shorts, 3, 2));
    Put(bag, L"no i2s", Vector(VT_I2, shorts, 0, 2));
    Put(bag, L"strings", StringVector({L"a", L"", L"\x0416"}));
    Put(bag, L"bytes", Vector(VT_UI1, bytes, 3, 1));
    Put(bag, L"ui2s", Vector(VT_UI2, units, 3, 2));
}

class DvrdumpTest : public ComTest {};

// fill is a plain function pointer, so the lambdas in the table cannot capture anything and get
// all they need through the collection.
struct ImageCase {
    const char* name;
    void (*fill)(IDovraRanges5* ranges);
};

// The test of records and storages takes its collection from here by index, kImages[4]. A row
// added before that one or a change of order gives it another collection.
const ImageCase kImages[] = {
    {"a new collection", [](IDovraRanges5*) {}},
    {"texts only",
     [](IDovraRanges5* ranges) {
         EXPECT_EQ(ranges->put_Text(B(L"The cat sat on the mat.").Get()), S_OK);
         // The explicit length of 4 keeps the null character inside the text; built from the
         // pointer alone, the string would end after "a".
         EXPECT_EQ(ranges->put_OriginText(B(std::wstring(L"a\0b\x0416", 4)).Get()), S_OK);
     }},
    {"texts that are not well-formed UTF-16",
     [](IDovraRanges5* ranges) {
         // A surrogate without its partner has no valid UTF-8 form, so such a text cannot go into
         // JSON as an ordinary string. The round trip needs the array of code units instead.
         EXPECT_EQ(ranges->put_Text(B(L"lone \xD800 high").Get()), S_OK);
         EXPECT_EQ(ranges->put_OriginText(B(L"\xDC00").Get()), S_OK);
     }},
    {"every value type in the collection's bag", [](IDovraRanges5* ranges) { PutEveryType(ranges); }},
    {"ranges with every value type and extreme positions",
     [](IDovraRanges5* ranges) {
         EXPECT_EQ(ranges->put_Text(B(L"\x0416 cat").Get()), S_OK);
         // The middle range has the lowest start and the greatest length, the outer two have small
         // positions. The last range also carries a full bag, so each value type is tested in a
         // range's bag as well as in the collection's.
         for (LONG i = 0; i < 3; ++i) {
             ComPtr<IDovraRange> range;
             // Inside a lambda the ASSERT leaves only the lambda; the test that called it goes on
             // with what has been filled in so far.
             ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             range->put_Start(i == 1 ? -2147483647 - 1 : i);
             range->put_Length(i == 1 ? 2147483647 : 3);
             range->put_OriginStart(-1);
             range->put_OriginLength(i);
             if (i == 2) PutEveryType(range.Get());
         }
         Put(ranges, L"kind", VStr(L"sentence"));
     }},
};

// Takes each collection from image to JSON and back and compares the bytes, so a value that JSON
// held only roughly would fail here. On a mismatch the JSON is printed, which shows on which half
// of the way the value was lost.
TEST_F(DvrdumpTest, DataImagesOfEveryValueTypeGoToJsonAndBackToTheSameBytes)
{
    for (const ImageCase& image : kImages) {
        SCOPED_TRACE(image.name);
        ComPtr<IDovraRanges5> ranges = NewRanges();
        image.fill(ranges.Get());
        const Bytes original = DataOf(ranges.Get());
        ranges.Reset();
        WriteBytes(WorkFile(L"image.bin"), original);

        DumpRun dump = Dvrdump(L"dvrdump_work\\image.bin -o dvrdump_work\\image.json");
        ASSERT_EQ(dump.exitCode, 0u) << dump.err;
        EXPECT_EQ(dump.err, "");
        DumpRun back = Dvrdump(L"--to-image dvrdump_work\\image.json -o dvrdump_work\\again.bin");
        ASSERT_EQ(back.exitCode, 0u) << back.err;
        EXPECT_EQ(ReadBytes(WorkFile(L"again.bin")), original) << ReadText(WorkFile(L"image.json"));

        // Without -o the JSON goes to the standard output, the same text.
        DumpRun toStdout = Dvrdump(L"dvrdump_work\\image.bin");
        EXPECT_EQ(toStdout.exitCode, 0u);
        // image.json is still the file written by the first run of this turn, so both outputs come
        // from the same image.
        EXPECT_EQ(toStdout.out, ReadText(WorkFile(L"image.json")));
    }
}

// Fixes the exact text of the JSON, including indentation and the order of members, so any change
// of the output format has to be made here too.
TEST_F(DvrdumpTest, TheJsonNamesEachValueTypeAndKeepsBagOrder)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    EXPECT_EQ(ranges->put_Text(B(L"ab").Get()), S_OK);
    Put(ranges.Get(), L"n", VI4(5));
    Put(ranges.Get(), L"gone", Variant());
    ComPtr<IDovraRange> range;
    ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    range->put_Start(1);
    range->put_Length(-1);
    const BYTE bytes[] = {0xAB, 0x01};
    Put(range.Get(), L"raw", Vector(VT_UI1, bytes, 2, 1));
    Put(range.Get(), L"lone", VStr(L"\xD800"));
    range.Reset();
    WriteBytes(WorkFile(L"shape.bin"), DataOf(ranges.Get()));
    ranges.Reset();

    DumpRun dump = Dvrdump(L"dvrdump_work\\shape.bin");
    ASSERT_EQ(dump.exitCode, 0u) << dump.err;
    // "n" stands before "gone" because it was put first; sorting by name would turn them round. An
    // empty value has no "value" member, bytes become hexadecimal digits (0xAB, 0x01 give "ab01"),
    // and the lone surrogate 0xD800 is written as its code unit, 55296. The length of -1 is
    // written as it is.
    EXPECT_EQ(dump.out,
              "{\n"
              "  \"text\": \"ab\",\n"
              "  \"originText\": \"\",\n"
              "  \"properties\": [\n"
              "    {\n      \"name\": \"n\",\n      \"type\": \"VT_I4\",\n      \"value\": 5\n    },\n"
              "    {\n      \"name\": \"gone\",\n      \"type\": \"VT_EMPTY\"\n    }\n"
              "  ],\n"
              "  \"ranges\": [\n"
              "    {\n"
              "      \"start\": 1,\n      \"length\": -1,\n      \"originStart\": 0,\n      \"originLength\": 0,\n"
              "      \"properties\": [\n"
              "        {\n          \"name\": \"raw\",\n          \"type\": \"VT_ARRAY|VT_UI1\",\n"
              "          \"value\": \"ab01\"\n        },\n"
              "        {\n          \"name\": \"lone\",\n          \"type\": \"VT_BSTR\",\n"
              "          \"value\": [\n            55296\n          ]\n        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST_F(DvrdumpTest, ARecordAtAnOffsetAndAStorageGiveTheJsonOfTheDataImage)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    kImages[4].fill(ranges.Get());
    WriteBytes(WorkFile(L"same.bin"), DataOf(ranges.Get()));

    // The plain form of a host's stream, 100 bytes into a file, with bytes after it.
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    // The filler is not zero, so a reader that starts at the wrong offset meets bytes that do not
    // look like an empty collection.
    const Bytes filler(100, 0xEE);
    stream->Write(filler.data(), 100, nullptr);
    // Save writes at the stream's current position, so the record begins at byte 100, the offset
    // given to --record below.
    ASSERT_EQ(ranges->Save(stream.Get()), S_OK);
    // Bytes after the record are accepted with --record, while a plain image with a byte left over
    // is refused, as the table of broken images shows.
    stream->Write(filler.data(), 7, nullptr);
    STATSTG stat{};
    // Only the size is wanted; STATFLAG_NONAME saves having to free a name.
    stream->Stat(&stat, STATFLAG_NONAME);
    Bytes record(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    stream->Read(record.data(), static_cast<ULONG>(record.size()), nullptr);
    stream.Reset();
    WriteBytes(WorkFile(L"record.bin"), record);

    const std::wstring storagePath = WorkFile(L"saved.stg");
    {
        // The block releases the storage before dvrdump runs, because the file is open for
        // exclusive use until then. The storage is not opened in transacted mode, so no Commit is
        // needed.
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(storagePath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   storage.Receive()),
                  S_OK);
        ASSERT_EQ(ranges->Save(storage.Get()), S_OK);
    }
    ranges.Reset();

    DumpRun fromImage = Dvrdump(L"dvrdump_work\\same.bin");
    // The output of this run is what the other two are compared with, so the test stops here if it
    // failed.
    ASSERT_EQ(fromImage.exitCode, 0u) << fromImage.err;
    DumpRun fromRecord = Dvrdump(L"--record dvrdump_work\\record.bin 100");
    EXPECT_EQ(fromRecord.exitCode, 0u) << fromRecord.err;
    EXPECT_EQ(fromRecord.out, fromImage.out);
    DumpRun fromStorage = Dvrdump(L"--storage dvrdump_work\\saved.stg");
    EXPECT_EQ(fromStorage.exitCode, 0u) << fromStorage.err;
    EXPECT_EQ(fromStorage.out, fromImage.out);
}

struct Broken {
    const char* name;
    Bytes image;
    const char* message;  // after "dvrdump: dvrdump_work\broken.bin: "
};

// A name string: its byte count and bytes.
Bytes Name(const char* text)
{
    // The count takes four bytes, lowest first, and only the lowest is filled, so a name can have
    // at most 255 bytes. Name("k") gives 1, 0, 0, 0, 'k', five bytes in all.
    Bytes bytes = {static_cast<BYTE>(strlen(text)), 0, 0, 0};
    for (const char* c = text; *c; ++c) bytes.push_back(static_cast<BYTE>(*c));
    return bytes;
}

// Lets a broken image be written field by field, so the offset in the expected message can be
// added up from the lengths of the parts.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The counts of Text and OriginText, four bytes each and both 0.
const Bytes kNoTexts = {0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(DvrdumpTest, BrokenImagesAreRefusedWithTheOffsetAndTheField)
{
    // An empty collection takes 14 bytes: 2 for the property count, 4 for the range count and 8
    // for the two text counts. So of 15 zero bytes the one at offset 14 is left over. In the bag
    // with one name twice, the first property takes 5 bytes of name, 2 of type and 4 of value
    // after the count, which puts the second name at 2 + 11 = 13. The byte count of 8589934590 is
    // twice 4294967295 and does not fit in 32 bits.
    const Broken cases[] = {
        {"empty file", {}, "offset 0, collection bag property count: 2 bytes needed, 0 left"},
        {"a byte after the record", Bytes(15, 0), "offset 14, end of image: 1 byte follows the collection record"},
        {"negative range count", Join({{0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, kNoTexts}),
         "offset 2, range count: -1 is negative"},
        {"unknown type code", Join({{1, 0}, Name("n"), {5, 0}}),
         "offset 7, collection bag property 0 type code: 0x0005 is not a saved value type"},
        {"a name longer than the image", Join({{1, 0}, {9, 0, 0, 0}, {'a', 'b'}}),
         "offset 6, collection bag property 0 name: 9 bytes needed, 2 left"},
        {"one name twice", Join({{2, 0}, Name("k"), {3, 0, 1, 0, 0, 0}, Name("k"), {3, 0, 2, 0, 0, 0}}),
         "offset 13, collection bag property 1 name: \"k\" is named twice in one bag, and only the first can be read"},
        {"a text longer than the image", Join({{0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}, {0x41, 0, 0, 0}}),
         "offset 6, Text: 2147483647 code units cannot fit in the 4 bytes left"},
        {"a compact text cut inside a unit", Join({{0, 0, 0, 0, 0, 0}, {3, 0, 0, 0}, {0x41, 0, 0, 0x16}}),
         "offset 13, Text: code unit 1: 2 bytes needed, 1 left"},
        {"an array longer than the image", Join({{1, 0}, Name("a"), {0x02, 0x20}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0}}),
         "offset 13, collection bag property 0 value: 4294967295 elements: 8589934590 bytes needed, 2 left"},
        {"a stream value cut short", Join({{1, 0}, Name("s"), {0x0D, 0}, {20, 0, 0, 0}, {1, 2, 3}}),
         "offset 13, collection bag property 0 value: 20 stream bytes: 20 bytes needed, 3 left"},
        {"a range cut inside its positions", Join({{0, 0}, {1, 0, 0, 0}, kNoTexts, {0, 0}, Bytes(8, 0)}),
         "offset 24, range 0 OriginStart: 4 bytes needed, 0 left"},
        {"a range's bag with an unknown type", Join({{0, 0}, {1, 0, 0, 0}, kNoTexts, {1, 0}, Name("x"), {0x0C, 0}}),
         "offset 21, range 0 bag property 0 type code: 0x000C is not a saved value type"},
        {"a string array cut in an element",
         Join({{1, 0}, Name("a"), {0x08, 0x20}, {2, 0, 0, 0}, {1, 0, 0, 0, 0x41, 0}, {5, 0, 0, 0}}),
         "offset 19, collection bag property 0 value element 1: 5 code units cannot fit in the 0 bytes left"},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.name);
        WriteBytes(WorkFile(L"broken.bin"), broken.image);
        DumpRun run = Dvrdump(L"dvrdump_work\\broken.bin");
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.out, "");
        // The whole error output is compared, so a second line or a missing line end fails as
        // well.
        EXPECT_EQ(run.err, std::string("dvrdump: dvrdump_work\\broken.bin: ") + broken.message + "\n");
    }
}

// Uses a small image with a text, a string, an array and a range with a property of its own,
// because dvrdump is started twice for each byte of it.
TEST_F(DvrdumpTest, EveryTruncationOfAnImageIsRefusedInOneLineAndNoOverwrittenByteCrashesIt)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    EXPECT_EQ(ranges->put_Text(B(L"a\x0416").Get()), S_OK);
    Put(ranges.Get(), L"s", VStr(L"xy"));
    const SHORT shorts[] = {1, 2};
    Put(ranges.Get(), L"v", Vector(VT_I2, shorts, 2, 2));
    ComPtr<IDovraRange> range;
    ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    Put(range.Get(), L"t", VBool(true));
    range.Reset();
    const Bytes image = DataOf(ranges.Get());
    ranges.Reset();
    // The loop ends one byte short of the full image, which is the only length that is valid.
    for (size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(image.size()) + " bytes");
        WriteBytes(WorkFile(L"cut.bin"), Bytes(image.begin(), image.begin() + static_cast<ptrdiff_t>(length)));
        DumpRun run = Dvrdump(L"dvrdump_work\\cut.bin");
        EXPECT_EQ(run.exitCode, 1u);
        const std::string prefix = "dvrdump: dvrdump_work\\cut.bin: offset ";
        ASSERT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
        // The first line feed is also the last character, so the message is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // A byte of the image set to 0xFF: read (a count or value changed) or refused in one line.
    for (size_t at = 0; at < image.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " set to 0xFF");
        Bytes changed = image;
        // Each turn starts from a fresh copy, so no more than one byte differs from the valid
        // image.
        changed[at] = 0xFF;
        WriteBytes(WorkFile(L"changed.bin"), changed);
        DumpRun run = Dvrdump(L"dvrdump_work\\changed.bin");
        // Both answers are allowed, since 0xFF in a text or a position is just another value. A
        // process that ends on an exception reports a different exit code and fails here.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
        if (run.exitCode == 1) {
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        } else {
            EXPECT_EQ(run.out.compare(0, 1, "{"), 0) << run.out;
        }
    }
}

TEST_F(DvrdumpTest, BrokenJsonAndBadSourcesAreRefusedInOneLine)
{
    // Apart from the text that is not JSON, each document has a single fault, so the message can
    // name just one pointer. Offsets in a syntax error count from 1: in {"text": x} the x is the
    // tenth character.
    struct Case {
        const char* name;
        std::string json;
        const char* message;  // after "dvrdump: dvrdump_work\in.json: "
    } cases[] = {
        {"not JSON", "{\"text\": x}", "offset 10 (line 1, column 10), JSON: syntax error while parsing value - invalid literal; last read: '\"text\": x'"},
        {"a member missing", "{\"text\": \"\", \"originText\": \"\", \"properties\": []}", "/: \"ranges\" is missing"},
        {"an unknown member", "{\"text\": \"\", \"originText\": \"\", \"properties\": [], \"ranges\": [], \"extra\": 1}",
         "/extra: \"extra\" is not a member of this object"},
        {"a position out of range",
         "{\"text\": \"\", \"originText\": \"\", \"properties\": [], \"ranges\": [{\"start\": 2147483648, \"length\": 0, "
         "\"originStart\": 0, \"originLength\": 0, \"properties\": []}]}",
         "/ranges/0/start: a position is a whole number from -2147483648 to 2147483647"},
        {"an unknown type", "{\"text\": \"\", \"originText\": \"\", \"properties\": [{\"name\": \"a\", \"type\": \"VT_R8\", "
                            "\"value\": 1}], \"ranges\": []}",
         "/properties/0/type: not a saved value type (VT_EMPTY, VT_I2, VT_I4, VT_BSTR, VT_ERROR, VT_BOOL, VT_UNKNOWN, "
         "VT_ARRAY|VT_I2, VT_ARRAY|VT_BSTR, VT_ARRAY|VT_UI1, VT_ARRAY|VT_UI2)"},
        {"a VT_I2 too large", "{\"text\": \"\", \"originText\": \"\", \"properties\": [{\"name\": \"a\", \"type\": \"VT_I2\", "
                              "\"value\": 40000}], \"ranges\": []}",
         "/properties/0/value: a VT_I2 value is a whole number from -32768 to 32767"},
        {"a name twice", "{\"text\": \"\", \"originText\": \"\", \"properties\": [{\"name\": \"a\", \"type\": \"VT_EMPTY\"}, "
                         "{\"name\": \"a\", \"type\": \"VT_EMPTY\"}], \"ranges\": []}",
         "/properties/1/name: the bag names this property twice"},
        {"bad hexadecimal", "{\"text\": \"\", \"originText\": \"\", \"properties\": [{\"name\": \"a\", \"type\": "
                            "\"VT_UNKNOWN\", \"value\": \"0g\"}], \"ranges\": []}",
         "/properties/0/value: 'g' is not a hexadecimal digit"},
        {"a code unit out of range", "{\"text\": [65, 65536], \"originText\": \"\", \"properties\": [], \"ranges\": []}",
         "/text/1: a code unit is a whole number from 0 to 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(WorkFile(L"in.json"), c.json);
        // Removes the output of an earlier turn; otherwise an old file would look like an image
        // written from broken JSON.
        DeleteFileW(WorkFile(L"out.bin").c_str());
        DumpRun run = Dvrdump(L"--to-image dvrdump_work\\in.json -o dvrdump_work\\out.bin");
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.err, std::string("dvrdump: dvrdump_work\\in.json: ") + c.message + "\n");
        EXPECT_EQ(GetFileAttributesW(WorkFile(L"out.bin").c_str()), INVALID_FILE_ATTRIBUTES) << "no image is written";
    }

    // Fourteen zero bytes are a valid empty collection, so these runs are refused for the offset
    // or for the kind of file and not for the content.
    WriteBytes(WorkFile(L"small.bin"), Bytes(14, 0));
    WriteBytes(WorkFile(L"plain.bin"), Bytes(14, 0));
    // Exit status 2 answers a wrong command line and 1 an input that cannot be used. A null
    // message means that only the status is checked.
    const struct {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* message;
    } sources[] = {
        {L"--record dvrdump_work\\small.bin 500", 1,
         "dvrdump: dvrdump_work\\small.bin: offset 500, collection: the offset lies past the end (14 bytes)\n"},
        {L"--record dvrdump_work\\small.bin -3", 2, nullptr},
        {L"--storage dvrdump_work\\plain.bin", 1, "dvrdump: dvrdump_work\\plain.bin: offset 0, storage: "},
        {L"\"dvrdump_work\\no such file.bin\"", 1, "dvrdump: dvrdump_work\\no such file.bin: cannot be opened\n"},
        {L"", 2, "usage: dvrdump <image file> [-o <json file>]\n"},
        {L"--to-image dvrdump_work\\in.json", 2, "usage: "},
    };
    for (const auto& source : sources) {
        DumpRun run = Dvrdump(source.arguments);
        EXPECT_EQ(run.exitCode, source.exitCode) << run.err;
        if (source.message) {
            // Only the beginning is compared, because some of the expected messages are given
            // without their end.
            EXPECT_EQ(run.err.compare(0, strlen(source.message), source.message), 0) << run.err;
        }
    }
}

// --- Numbers no field can hold, and compound files the platform cannot read ---

std::string Narrowed(const std::wstring& path) { return std::string(path.begin(), path.end()); }

// The JSON of a collection with one range whose start is written as number.
std::string OneRangeStartingAt(const std::string& number)
{
    // The number goes in as text, exactly as given, so no conversion in the test rounds it before
    // dvrdump reads it.
    return "{\"text\": \"\", \"originText\": \"\", \"properties\": [], \"ranges\": [{\"start\": " + number +
           ", \"length\": 0, \"originStart\": 0, \"originLength\": 0, \"properties\": []}]}";
}

// dvrdump --to-image on the JSON text; the image is left in number.bin.
DumpRun ToImage(const std::string& json)
{
    WriteText(WorkFile(L"number.json"), json);
    // Removes the image of an earlier run, so a number.bin found afterwards was written by this
    // one.
    DeleteFileW(WorkFile(L"number.bin").c_str());
    return Dvrdump(L"--to-image " + WorkFile(L"number.json") + L" -o " + WorkFile(L"number.bin"));
}

TEST_F(DvrdumpTest, ANumberNoFieldCanHoldIsRefusedAtItsPointerAndCutShort)
{
    const std::string digits(100000, '7');
    const std::string position = "a position is a whole number from -2147483648 to 2147483647";
    // The rows fall into two groups. A number too large for a double is "out of range" wherever it
    // stands, even in a document that lacks required members, and a very long one is cut short and
    // given with its length. A number that can be read but does not suit the field gets the
    // field's own message: 2147483646.0000000001 would round to a valid position as a double, so
    // it has to be judged by its digits. In a pointer "~" is written ~0 and "/" is written ~1, so
    // the key a/b~ becomes a~1b~0.
    const struct {
        const char* name;
        std::string json;
        std::string message;  // after "dvrdump: <file>: "
    } cases[] = {
        {"beyond a double", OneRangeStartingAt("1e999"), "/ranges/0/start: the number 1e999 is out of range"},
        {"below a double", OneRangeStartingAt("-1e999"), "/ranges/0/start: the number -1e999 is out of range"},
        {"100,000 digits", OneRangeStartingAt(digits),
         "/ranges/0/start: the number 77777777777777777777... (100000 characters) is out of range"},
        {"an exponent of 22 digits", OneRangeStartingAt("1e9999999999999999999999"),
         "/ranges/0/start: the number 1e999999999999999999... (24 characters) is out of range"},
        {"in a text's code units", "{\"text\": [65, -1e999]}", "/text/1: the number -1e999 is out of range"},
        {"in a property value",
         "{\"text\": \"\", \"originText\": \"\", \"properties\": [{\"name\": \"n\", \"type\": \"VT_I4\", \"value\": 1e999}]}",
         "/properties/0/value: the number 1e999 is out of range"},
        {"under a key with / and ~", "{\"a/b~\": [1e999]}", "/a~1b~0/0: the number 1e999 is out of range"},
        {"the whole document", "1e999", "/: the number 1e999 is out of range"},
        // Read, then out of the field's range.
        {"one past 32 bits", OneRangeStartingAt("2147483648"), "/ranges/0/start: " + position},
        {"one below 32 bits", OneRangeStartingAt("-2147483649"), "/ranges/0/start: " + position},
        {"above 64 bits signed (was wrapped to -1)", OneRangeStartingAt("18446744073709551615"),
         "/ranges/0/start: " + position},
        {"above 64 bits", OneRangeStartingAt("18446744073709551616"), "/ranges/0/start: " + position},
        {"an exponent past 32 bits", OneRangeStartingAt("2.147483648E9"), "/ranges/0/start: " + position},
        {"a fraction", OneRangeStartingAt("4.5"), "/ranges/0/start: " + position},
        {"a negative exponent", OneRangeStartingAt("1E-1"), "/ranges/0/start: " + position},
        {"a fraction a double would round away", OneRangeStartingAt("2147483646.0000000001"),
         "/ranges/0/start: " + position},
        {"a key with / that is not a member",
         "{\"text\": \"\", \"originText\": \"\", \"properties\": [], \"ranges\": [], \"a/b\": 1}",
         "/a~1b: \"a/b\" is not a member of this object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DumpRun run = ToImage(c.json);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.err, "dvrdump: " + Narrowed(WorkFile(L"number.json")) + ": " + c.message + "\n");
        EXPECT_EQ(GetFileAttributesW(WorkFile(L"number.bin").c_str()), INVALID_FILE_ATTRIBUTES) << "no image is written";
    }
}

// JSON has one kind of number: a fraction or an exponent that leaves a whole
// value is that whole number, decided on the digits as written.
TEST_F(DvrdumpTest, ANumberWithAFractionOrAnExponentIsWholeWhenItsValueIs)
{
    const std::string plain =
        "{\"text\": [65, 66], \"originText\": \"\", \"properties\": [{\"name\": \"n\", \"type\": \"VT_ARRAY|VT_I2\", "
        "\"value\": [15, -32768, 0]}], \"ranges\": [{\"start\": 4, \"length\": 100, \"originStart\": -25, "
        "\"originLength\": 2147483647, \"properties\": []}]}";
    // The same values as in plain, written another way: 6.6E1 is 66, 1.5e1 is 15, -3.2768e+4 is
    // -32768, -0.0 is 0, 1E2 is 100 and -250e-1 is -25. Both documents must therefore give the
    // same image.
    const std::string written =
        "{\"text\": [65.0, 6.6E1], \"originText\": \"\", \"properties\": [{\"name\": \"n\", \"type\": \"VT_ARRAY|VT_I2\", "
        "\"value\": [1.5e1, -3.2768e+4, -0.0]}], \"ranges\": [{\"start\": 4.0, \"length\": 1E2, \"originStart\": -250e-1, "
        "\"originLength\": 2147483647.000000000000, \"properties\": []}]}";
    DumpRun fromPlain = ToImage(plain);
    ASSERT_EQ(fromPlain.exitCode, 0u) << fromPlain.err;
    // Read before the next call, because ToImage deletes number.bin and writes it anew.
    const Bytes image = ReadBytes(WorkFile(L"number.bin"));
    DumpRun fromWritten = ToImage(written);
    ASSERT_EQ(fromWritten.exitCode, 0u) << fromWritten.err;
    EXPECT_EQ(ReadBytes(WorkFile(L"number.bin")), image);
    DumpRun back = Dvrdump(WorkFile(L"number.bin"));
    EXPECT_NE(back.out.find("\"start\": 4,\n      \"length\": 100,"), std::string::npos) << back.out;
}

// The root entry of a compound file's directory whose child and siblings are
// the root entry itself: the platform's OpenStream looks for "RANGES" in that
// tree for ever.
void PointTheRootEntryAtItself(Bytes& file)
{
    // Reads four bytes, lowest first. Each is widened to an unsigned type before the shift, so a
    // high byte of 0x80 or more does not run into the sign bit of an int.
    auto at32 = [&](size_t offset) -> uint32_t {
        return uint32_t{file[offset]} | uint32_t{file[offset + 1]} << 8 | uint32_t{file[offset + 2]} << 16 |
               uint32_t{file[offset + 3]} << 24;
    };
    const unsigned sectorShift = file[0x1E] | file[0x1F] << 8;
    // The header fills the place of one sector, so sector n starts at (n + 1) << sectorShift: with
    // a shift of 9, sector 0 starts at byte 512 and sector 1 at 1024.
    const size_t root = (size_t{at32(0x30)} + 1) << sectorShift;  // the first directory sector's first entry
    // These fields hold the numbers of directory entries, and the root is entry 0, so four zero
    // bytes make each of them point back to the root.
    for (size_t field : {0x44, 0x48, 0x4C}) memset(&file[root + field], 0, 4);  // left, right, child
}

// The entry named RANGES gets a start sector past the end of the mini stream.
void StartRangesPastItsStream(Bytes& file)
{
    const unsigned sectorShift = file[0x1E] | file[0x1F] << 8;
    const uint32_t directorySector = file[0x30] | file[0x31] << 8 | file[0x32] << 16 | uint32_t{file[0x33]} << 24;
    const size_t directory = (size_t{directorySector} + 1) << sectorShift;
    // Entry names are stored in UTF-16, low byte first. The closing null is part of the
    // comparison, so a longer name that only begins with RANGES does not match.
    const BYTE name[] = {'R', 0, 'A', 0, 'N', 0, 'G', 0, 'E', 0, 'S', 0, 0, 0};
    // Entries are 128 bytes long, so a 512-byte sector holds four. The loop stays within the first
    // directory sector and reads an entry only when it lies wholly inside the file.
    for (size_t entry = directory; entry + 128 <= file.size() && entry < directory + (size_t{1} << sectorShift);
         entry += 128) {
        if (memcmp(&file[entry], name, sizeof name) == 0) {
            // Low byte first, 0xE8 and 0x03 make 0x03E8, which is 1000. With mini sectors of 64
            // bytes that is 64000 bytes in, far beyond what the small collection fills.
            const BYTE farAway[] = {0xE8, 0x03, 0, 0};  // mini sector 1000
            memcpy(&file[entry + 0x74], farAway, 4);
            return;
        }
    }
    ADD_FAILURE() << "no entry RANGES in the first directory sector";
}

// A compound file holding a small collection in its stream RANGES, then damaged.
std::wstring DamagedCompoundFile(const wchar_t* name, void (*damage)(Bytes&))
{
    const std::wstring path = WorkFile(name);
    {
        // The block releases the storage, and with it the exclusive hold on the file, before the
        // file is read back as plain bytes.
        ComPtr<IDovraRanges5> ranges = NewRanges();
        EXPECT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
        ComPtr<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   storage.Receive()),
                  S_OK);
        EXPECT_EQ(ranges->Save(storage.Get()), S_OK);
    }
    Bytes file = ReadBytes(path);
    // The damage functions index into the header and the directory without checking the size
    // themselves, so a file that is too short is reported and returned undamaged.
    if (file.size() < 0x800) {
        ADD_FAILURE() << "the compound file has " << file.size() << " bytes";
        return path;
    }
    damage(file);
    WriteBytes(path, file);
    return path;
}

// DVRDUMP_STORAGE_TIMEOUT for the programs this process starts, while in scope.
class StorageTimeout {
public:
    // A child process takes over the environment as it is when the child starts, so the object has
    // to exist before Dvrdump is called.
    explicit StorageTimeout(const wchar_t* seconds) { SetEnvironmentVariableW(L"DVRDUMP_STORAGE_TIMEOUT", seconds); }
    // A null value removes the variable; a setting from before the constructor is not brought
    // back.
    ~StorageTimeout() { SetEnvironmentVariableW(L"DVRDUMP_STORAGE_TIMEOUT", nullptr); }
    // A copy would remove the variable when it went, while the first object was still in scope.
    StorageTimeout(const StorageTimeout&) = delete;
    StorageTimeout& operator=(const StorageTimeout&) = delete;
};

TEST_F(DvrdumpTest, ACompoundFileThePlatformCannotReadIsGivenUpOnInOneLine)
{
    const std::wstring looping = DamagedCompoundFile(L"looping.stg", PointTheRootEntryAtItself);
    {
        // Lives only in this block, so the run on the unreadable file below has no setting in its
        // environment.
        StorageTimeout timeout(L"1");
        const ULONGLONG started = GetTickCount64();
        DumpRun run = Dvrdump(L"--storage " + looping);
        const ULONGLONG took = GetTickCount64() - started;
        EXPECT_EQ(run.exitCode, 1u) << "ended by dvrdump itself, not by the runner's timeout";
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "dvrdump: " + Narrowed(looping) +
                               ": offset 0, storage: the compound file could not be read within 1 s\n");
        // The lower bound shows that dvrdump waited for its whole limit of 1 s and did not fail at
        // once for another reason. The upper bound leaves room for a slow machine.
        EXPECT_GE(took, 1000u);
        EXPECT_LT(took, 30000u);
    }

    const std::wstring unreadable = DamagedCompoundFile(L"unreadable.stg", StartRangesPastItsStream);
    DumpRun run = Dvrdump(L"--storage " + unreadable);
    EXPECT_EQ(run.exitCode, 1u);
    // The expected text stops before the digits of the HRESULT, so the test does not depend on
    // which error the platform reports.
    const std::string expected =
        "dvrdump: " + Narrowed(unreadable) + " (stream RANGES): offset 0, storage: the stream cannot be read (HRESULT 0x";
    EXPECT_EQ(run.err.compare(0, expected.size(), expected), 0) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;

    // 0 and 3601 lie just outside the allowed range, "5s" has a letter after the number and "-1" a
    // sign. The same file gave exit status 1 above and gives 2 here, so the setting is judged
    // before the file's content is reported on.
    for (const wchar_t* setting : {L"0", L"3601", L"5s", L"-1"}) {
        StorageTimeout timeout(setting);
        DumpRun refused = Dvrdump(L"--storage " + unreadable);
        EXPECT_EQ(refused.exitCode, 2u);
        EXPECT_EQ(refused.err, "dvrdump: DVRDUMP_STORAGE_TIMEOUT=\"" + Narrowed(setting) +
                                   "\" is not a whole number of seconds from 1 to 3600\n");
    }
}

}  // namespace
