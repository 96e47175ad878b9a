// The saved bytes, exactly: fields, bag records, range records and collection
// records, each written and read back.

#include <functional>
#include <random>

#include "persist/BagRecord.h"
#include "persist/BlockCopy.h"
#include "persist/CompactCodec.h"
#include "persist/CountedString.h"
#include "persist/FieldCodec.h"
#include "persist/NameString.h"
#include "persist/RangesStream.h"
#include "tests/persist_support.h"

namespace {

// Turns the outcome of a call into an HRESULT that the tests can compare: S_OK when the work
// returns, the carried code when it throws HResultError. Other exception types pass through and
// end the test as an unexpected throw.
template <class Work>
HRESULT Raised(Work&& work)
{
    try {
        work();
        return S_OK;
    } catch (const HResultError& error) {
        return error.Result();
    }
}

// Runs the writer against a fresh host stream and returns a copy of the bytes it holds afterwards.
// The adapter and the stream end with this call, so the writer must not keep the reference it is
// given.
ByteVector Written(const std::function<void(StreamAdapter&)>& write)
{
    ComPtr<HostStream> stream = HostStream::New();
    StreamAdapter carrier(stream.Get());
    write(carrier);
    return stream->data;
}

// The explicit count keeps embedded zeros. Built from the bare literal, L"a\0b" would end at its
// first zero and give one unit instead of three.
std::wstring Units(const wchar_t* units, size_t count) { return std::wstring(units, count); }

class FieldEncoding : public ComTest {};

// One string with its saved bytes. When null is set a null Bstr is written, while units still
// names what the read must return, which is the empty string.
struct StringCase {
    const char* label;
    std::wstring units;
    bool null;
    bool compact;
    const char* hex;
};

TEST_F(FieldEncoding, CountedStringsAreWrittenAndReadByteForByte)
{
    // The count is four bytes, low byte first, and counts code units. Plain form gives each unit
    // two bytes. Compact form writes the first unit whole, then one low byte per unit while the
    // high byte stays the same; a zero byte announces a whole unit. So a, U+0416, b becomes 61 00,
    // then 00 16 04, then 00 62 00. A unit whose low byte is zero also needs the whole form, since
    // its single byte would read as that announcement.
    const StringCase cases[] = {
        {"abc plain", L"abc", false, false, "03 00 00 00 61 00 62 00 63 00"},
        {"abc compact", L"abc", false, true, "03 00 00 00 61 00 62 63"},
        {"high byte changes and returns", L"a\u0416b", false, true, "03 00 00 00 61 00 00 16 04 00 62 00"},
        {"shared high byte", L"\u0416\u0417", false, true, "02 00 00 00 16 04 17"},
        {"zero unit", Units(L"a\0b", 3), false, true, "03 00 00 00 61 00 00 00 00 62"},
        {"low byte zero", L"\u0100\u0101", false, true, "02 00 00 00 00 01 01"},
        {"empty plain", L"", false, false, "00 00 00 00"},
        {"empty compact", L"", false, true, "00 00 00 00"},
        {"null plain", L"", true, false, "00 00 00 00"},
        {"null compact", L"", true, true, "00 00 00 00"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.label);
        Bstr text = c.null ? Bstr() : B(c.units);
        EXPECT_EQ(HexOf(Written([&](StreamAdapter& out) { WriteCountedString(out, text.Get(), c.compact); })),
                  HexOf(Hex(c.hex)));

        ComPtr<HostStream> in = HostStream::New(Hex(c.hex));
        StreamAdapter carrier(in.Get());
        Bstr read = ReadCountedString(carrier, c.compact);
        // Null and empty share the same four zero bytes, so the difference is lost on saving and
        // both come back as an empty string that is not null.
        EXPECT_FALSE(read.IsNull());
        EXPECT_EQ(W(read), c.units);
        EXPECT_EQ(in->position, in->data.size());
    }
}

// Long strings cross the encoder's and decoder's internal batches; a string
// must consume exactly its own bytes, so a field written after it reads back.
TEST_F(FieldEncoding, LongStringsRoundTripAndStopAtTheirLastByte)
{
    // The fixed seed and the plain modulus make the same strings on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    // The units are picked to switch between the compact forms: neighbours that share a high byte
    // (0x0416 and 0x0417, or a, z and 0x00FF), units with a zero low byte (0x0100 and 0), and high
    // bytes found once in the list.
    const OLECHAR alphabet[] = {L'a', L'z', 0x0416, 0x0417, 0x0100, 0, 0x4E2D, 0xFFFF, 0x00FF};
    for (UINT length : {1u, 2u, 16383u, 16384u, 16385u, 32768u, 32769u, 100000u}) {
        std::wstring units;
        for (UINT i = 0; i < length; ++i) units += alphabet[random() % (sizeof(alphabet) / sizeof(alphabet[0]))];
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (compact ? " compact" : " plain"));
            Bstr text = B(units);
            ComPtr<HostStream> stream = HostStream::New();
            StreamAdapter carrier(stream.Get());
            WriteCountedString(carrier, text.Get(), compact);
            // A marker behind the string. If the read took one byte too many or too few, the four
            // bytes read next would not make 0x12345678.
            WriteInt32(carrier, 0x12345678, E_FAIL);
            // The host stream has one position for reading and writing, so it must go back to the
            // start before the read.
            stream->position = 0;
            EXPECT_EQ(W(ReadCountedString(carrier, compact)), units);
            EXPECT_EQ(ReadInt32(carrier, {E_FAIL, E_FAIL}), 0x12345678u);
        }
    }
}

// The compact form over buffers alone, bytes against code units. Each case is
// also decoded with bytes to spare (it takes its own and no more), from every
// shorter prefix of its bytes (fewer units, only whole ones, nothing written
// past them) and from its bytes cut in two anywhere and resumed, as the
// reader of a host's stream meets them batch by batch. This file is built
// without SSE2 on x86, so the x86 suite checks the codec's portable form and
// the x64 suite its SSE2 form.
TEST(CompactCodec, BytesAgainstCodeUnits)
{
    // Joins copies of a hex fragment. The fragments passed in end with a space, which keeps the
    // byte pairs apart.
    auto repeat = [](const std::string& hex, int times) {
        std::string all;
        for (int i = 0; i < times; ++i) all += hex;
        return all;
    };
    // The first unit of a run takes two bytes and the rest one each, so x20 is 78 00 and 19 more
    // bytes. After the foreign unit U+0416 the x must be written whole again, as 00 78 00. After a
    // zero unit the y needs no such step, because the high byte is still zero: 17 single bytes
    // follow.
    const std::wstring x20(20, L'x'), y17(17, L'y');
    const struct {
        const char* label;
        std::wstring units;
        std::string hex;
    } cases[] = {
        {"one unit", L"a", "61 00"},
        {"one byte a unit under the first unit's high byte", L"abc", "61 00 62 63"},
        {"a new high byte, then back", L"a\u0416b", "61 00 00 16 04 00 62 00"},
        {"a shared high byte other than zero", L"\u0416\u0417", "16 04 17"},
        {"a zero unit", Units(L"a\0b", 3), "61 00 00 00 00 62"},
        {"a zero first unit", Units(L"\0a", 2), "00 00 61"},
        {"a zero low byte under the same high byte", L"\u0100\u0101\u0100", "00 01 01 00 00 01"},
        {"the highest units", L"\uFFFF\uFFFE\u00FF", "FF FF FE 00 FF 00"},
        {"a run of whole blocks", std::wstring(40, L'x'), "78 00 " + repeat("78 ", 39)},
        {"a run broken by a new high byte", x20 + L"\u0416" + x20,
         "78 00 " + repeat("78 ", 19) + "00 16 04 " + "00 78 00 " + repeat("78 ", 19)},
        {"a run broken by a zero unit", y17 + Units(L"\0", 1) + y17,
         "79 00 " + repeat("79 ", 16) + "00 00 00 " + repeat("79 ", 17)},
        {"a run under a high byte other than zero", std::wstring(33, L'\u0416'), "16 04 " + repeat("16 ", 32)},
    };
    // A filler that occurs in none of the cases, so a slot still holding it was not written.
    constexpr OLECHAR kUntouched = 0xBEEF;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ByteVector bytes = Hex(c.hex.c_str());
        const size_t count = c.units.size();

        // The encoder is given no buffer size, so the room for its output must be there
        // beforehand. It returns the position after its last byte, and the buffer is then cut to
        // that length.
        ByteVector encoded(CompactBound(count));
        const BYTE* end = EncodeCompact(c.units.data(), count, encoded.data());
        encoded.resize(static_cast<size_t>(end - encoded.data()));
        EXPECT_EQ(HexOf(encoded), HexOf(bytes));

        ByteVector spare = bytes;
        // The extra bytes would themselves decode, 0xAA as a one-byte unit and 0x00 as the start
        // of a whole one. A decoder that ran past its unit count would therefore report more bytes
        // than the case has.
        spare.insert(spare.end(), {0xAA, 0x00, 0xBB});
        // One slot more than the decoder may fill, to show a write past the end.
        std::wstring out(count + 1, kUntouched);
        CompactDecoded decoded = DecodeCompact(spare.data(), spare.size(), &out[0], count);
        EXPECT_EQ(decoded.units, count);
        EXPECT_EQ(decoded.bytes, bytes.size());
        EXPECT_EQ(out, c.units + kUntouched);
        EXPECT_TRUE(CompactFitsIn(spare.data(), spare.size(), count));

        // With the first four bytes of a, U+0416, b, which are 61 00 00 16, one unit is whole and
        // the second lacks its high byte. The decoder may report one unit, and the other three of
        // the four slots must still hold the filler. Size 0 is included and must yield no units.
        for (size_t size = 0; size < bytes.size(); ++size) {
            SCOPED_TRACE("first " + std::to_string(size) + " bytes");
            EXPECT_FALSE(CompactFitsIn(bytes.data(), size, count));
            std::wstring part(count + 1, kUntouched);
            decoded = DecodeCompact(bytes.data(), size, &part[0], count);
            // An assertion that stops the test, because the substr calls below use this number as
            // an offset and as a subtrahend.
            ASSERT_LT(decoded.units, count);
            EXPECT_LE(decoded.bytes, size);
            EXPECT_EQ(part.substr(0, decoded.units), c.units.substr(0, decoded.units));
            EXPECT_EQ(part.substr(decoded.units), std::wstring(count + 1 - decoded.units, kUntouched));
        }

        // Cut after the first unit's two bytes and k more, then resumed with
        // the bytes the first part left over.
        for (size_t k = 0; k + 2 <= bytes.size(); ++k) {
            SCOPED_TRACE("cut after " + std::to_string(k + 2) + " bytes");
            std::wstring resumed(count, kUntouched);
            // One-byte units take their high byte from this value, and the same variable goes to
            // both calls so the second carries on from where the first stood. For 16 04 17 cut
            // after two bytes, the second call sees just 17 and needs 0x0416 to make 0x0417.
            OLECHAR lastFull = c.units[0];
            resumed[0] = lastFull;
            // In the case of a single unit the limit is 0 and the output pointer is the string's
            // terminator, so nothing may be written through it.
            const CompactDecoded first = DecodeCompactFollowing(bytes.data() + 2, k, &resumed[1], count - 1, lastFull);
            // An unfinished unit is either 00 or 00 and a low byte, hence two at most. The
            // difference is unsigned, so a decoder claiming more than k bytes fails here too.
            ASSERT_LE(k - first.bytes, 2u) << "only the start of one unit is left over";
            if (first.bytes < k) {
                EXPECT_EQ(bytes[2 + first.bytes], 0) << "what is left over starts a whole unit";
            }
            // The second call starts at the first byte not taken and the first slot not filled.
            // For 61 00 00 16 04 00 62 00 with k = 4, the first call takes 00 16 04 and leaves the
            // last 00; the second gets 00 62 00 from offset 5, fills slot 2 and has a limit of one
            // unit.
            const CompactDecoded rest = DecodeCompactFollowing(bytes.data() + 2 + first.bytes,
                                                               bytes.size() - 2 - first.bytes, &resumed[1 + first.units],
                                                               count - 1 - first.units, lastFull);
            EXPECT_EQ(first.units + rest.units, count - 1);
            EXPECT_EQ(first.bytes + rest.bytes, bytes.size() - 2);
            EXPECT_EQ(resumed, c.units);
        }
    }
}

TEST_F(FieldEncoding, ShortStringsAreRefusedWithNoString)
{
    // The records end inside the count, inside a unit, or between units. The large count is 65536
    // with one or two units of data behind it, which must fail like the small ones.
    const struct {
        const char* label;
        bool compact;
        const char* hex;
    } cases[] = {
        {"count cut", false, "03 00"},
        {"plain units cut", false, "03 00 00 00 61 00 62 00 63"},
        {"compact first unit cut", true, "03 00 00 00 61"},
        {"compact units cut", true, "03 00 00 00 61 00 62"},
        {"compact full unit cut", true, "03 00 00 00 61 00 00 16"},
        {"large count, little data", false, "00 00 01 00 61 00"},
        {"large count, little data, compact", true, "00 00 01 00 61 00 62"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<HostStream> in = HostStream::New(Hex(c.hex));
        StreamAdapter carrier(in.Get());
        Bstr read;
        // The exception leaves before the assignment, so read keeps its initial null and no
        // partial string reaches the caller.
        EXPECT_EQ(Raised([&] { read = ReadCountedString(carrier, c.compact); }), E_FAIL);
        EXPECT_TRUE(read.IsNull());
        EXPECT_EQ(in->position, in->data.size()) << "the carrier stands after what arrived";
    }
}

TEST_F(FieldEncoding, NameStringsUseTheAnsiCodePage)
{
    // The count here is in bytes of the code page, one per character in this table: the euro sign
    // is the single byte 80. The last row loses its character on writing, so its read-back differs
    // from the name.
    const struct {
        std::wstring name;
        const char* hex;
        std::wstring readBack;
    } cases[] = {
        {L"Type", "04 00 00 00 54 79 70 65", L"Type"},
        {L"", "00 00 00 00", L""},
        {L"Gr\u00F6\u00DFe", "05 00 00 00 47 72 F6 DF 65", L"Gr\u00F6\u00DFe"},
        {L"\u20AC", "01 00 00 00 80", L"\u20AC"},
        // What the code page lacks becomes its default character.
        {L"\u0416", "01 00 00 00 3F", L"?"},
    };
    // The bytes F6, DF and 80 hold for this code page alone, so under another one the test stops
    // here instead of reporting wrong bytes.
    ASSERT_EQ(GetACP(), 1252u) << "the table is for Windows-1252";
    for (const auto& c : cases) {
        SCOPED_TRACE(HexOf(Hex(c.hex)));
        EXPECT_EQ(HexOf(Written([&](StreamAdapter& out) { WriteNameString(out, c.name); })), HexOf(Hex(c.hex)));
        ComPtr<HostStream> in = HostStream::New(Hex(c.hex));
        StreamAdapter carrier(in.Get());
        EXPECT_EQ(ReadNameString(carrier), c.readBack);
    }
    // A name read ends at its first zero byte; the whole count is consumed.
    ComPtr<HostStream> in = HostStream::New(Hex("03 00 00 00 61 00 62"));
    StreamAdapter carrier(in.Get());
    EXPECT_EQ(ReadNameString(carrier), L"a");
    EXPECT_EQ(in->position, 7u);
    ComPtr<HostStream> cut = HostStream::New(Hex("03 00 00 00 61"));
    StreamAdapter cutCarrier(cut.Get());
    EXPECT_EQ(Raised([&] { ReadNameString(cutCarrier); }), E_FAIL);
}

TEST_F(FieldEncoding, BlockCopyMovesChunksOfAtMost65536AndCommits)
{
    // 70000 bytes need two chunks: a full one of 65536 and a rest of 4464.
    ByteVector bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
    ComPtr<HostStream> source = HostStream::New(bytes);
    ComPtr<HostStream> target = HostStream::New();
    StreamAdapter from(source.Get()), to(target.Get());
    CopyBlock(from, to, 70000);
    EXPECT_EQ(target->writeSizes, (std::vector<ULONG>{65536, 4464}));
    // One commit for the whole copy, not one per chunk.
    EXPECT_EQ(target->commits, 1);
    EXPECT_TRUE(target->data == bytes);

    ComPtr<HostStream> untouched = HostStream::New();
    StreamAdapter none(untouched.Get());
    // A copy of zero bytes neither writes nor commits, so it also asks nothing of the source,
    // which stands at its end by now.
    CopyBlock(from, none, 0);
    EXPECT_TRUE(untouched->writeSizes.empty());
    EXPECT_EQ(untouched->commits, 0);

    // Results of a copy that cannot finish.
    ComPtr<HostStream> shortSource = HostStream::New(ByteVector(10));
    StreamAdapter shortFrom(shortSource.Get());
    // Running out of source bytes gives E_FAIL, while a stream call that itself fails, as in the
    // two cases below, gives E_UNEXPECTED. Callers can tell a short source from a broken stream.
    EXPECT_EQ(Raised([&] { CopyBlock(shortFrom, to, 11); }), E_FAIL);
    ComPtr<HostStream> badSource = HostStream::New(ByteVector(10));
    badSource->failAt = 5;
    StreamAdapter badFrom(badSource.Get());
    EXPECT_EQ(Raised([&] { CopyBlock(badFrom, to, 10); }), E_UNEXPECTED);
    ComPtr<HostStream> badTarget = HostStream::New();
    badTarget->failCommit = true;
    StreamAdapter badTo(badTarget.Get());
    // The failed copy above has moved this source. Rewinding makes its ten bytes available again,
    // so the commit is what fails and not the read.
    shortSource->position = 0;
    EXPECT_EQ(Raised([&] { CopyBlock(shortFrom, badTo, 10); }), E_UNEXPECTED);
}

// Range records hold a bag and four positions; a memory stream of the server
// makes them compact.
class RecordFormat : public ComTest {
protected:
    // Saves to a stream of the wanted kind; the range picks plain or compact strings from the
    // stream it is given, not from a flag.
    static ByteVector SaveRange(IDovraRange* range, bool compact)
    {
        if (!compact) {
            ComPtr<HostStream> stream = HostStream::New();
            EXPECT_EQ(range->Save(static_cast<IStream*>(stream.Get())), S_OK);
            return stream->data;
        }
        ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
        EXPECT_EQ(range->Save(stream.Get()), S_OK);
        // The stream was new, so its position after the save equals the number of bytes written.
        ByteVector bytes(static_cast<size_t>(stream->Position()));
        stream->CopyPrefix(bytes.data(), stream->Position());
        return bytes;
    }
    // Loads from the same kind of stream that SaveRange writes. The result of Load is returned
    // unchecked because some tests expect it to fail.
    static HRESULT LoadRange(IDovraRange* range, const ByteVector& bytes, bool compact)
    {
        if (!compact) {
            ComPtr<HostStream> stream = HostStream::New(bytes);
            return range->Load(static_cast<IStream*>(stream.Get()));
        }
        ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
        // Writing left the position behind the record; without the seek Load would start at the
        // end.
        LARGE_INTEGER zero{};
        EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
        return range->Load(stream.Get());
    }
};

// Start, Length, OriginStart and OriginLength of an untouched range, four bytes each. They follow
// the bag directly in a range record.
const char kNoPositions[] = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// One property bag taken through save, load and save again. The second record has its own field
// because some values change on loading and then save differently.
struct BagCase {
    const char* label;
    std::function<void(IDovraRange*)> fill;
    bool compact;
    const char* saved;       // the bag record
    const char* loadedBag;   // the bag after loading it
    const char* savedAgain;  // the bag record saved from the loaded bag (null: as saved)
};

// A failed assertion in this helper leaves the helper, not the test that called it, so the test
// goes on with the property unset.
void Put(IDovraRange* range, const wchar_t* name, const Variant& value)
{
    ASSERT_EQ(range->put_Property(B(name).Get(), value.Get()), S_OK);
}

TEST_F(RecordFormat, BagRecordsOfEveryValueType)
{
    // A bag is a two-byte entry count, then for each entry a counted name, a two-byte type and the
    // value. The VT_I4 row reads as 01 00, one entry; 01 00 00 00 6E, the name n; 03 00, the type;
    // 05 00 00 00, the value. Arrays add 0x2000 to the type and store a count but no lower bound,
    // so 5 comes back as 0. Empty values and empty arrays load as something else: VT_EMPTY as
    // error 80020004, an empty array as VT_EMPTY. A true boolean held as 1 loads as 0xFFFF.
    const BagCase cases[] = {
        {"empty bag", [](IDovraRange*) {}, false, "00 00", "{}", nullptr},
        {"VT_I4", [](IDovraRange* r) { Put(r, L"n", VI4(5)); }, false, "01 00 01 00 00 00 6E 03 00 05 00 00 00",
         "{\"n\"=I4:5}", nullptr},
        {"VT_I2", [](IDovraRange* r) { Put(r, L"i", VI2(-2)); }, false, "01 00 01 00 00 00 69 02 00 FE FF",
         "{\"i\"=I2:-2}", nullptr},
        {"VT_ERROR", [](IDovraRange* r) { Put(r, L"r", VError(E_FAIL)); }, false,
         "01 00 01 00 00 00 72 0A 00 05 40 00 80", "{\"r\"=ERROR:80004005}", nullptr},
        {"VT_BSTR plain", [](IDovraRange* r) { Put(r, L"s", VStr(L"ab")); }, false,
         "01 00 01 00 00 00 73 08 00 02 00 00 00 61 00 62 00", "{\"s\"=BSTR:\"ab\"}", nullptr},
        {"VT_BSTR compact", [](IDovraRange* r) { Put(r, L"s", VStr(L"ab")); }, true,
         "01 00 01 00 00 00 73 08 00 02 00 00 00 61 00 62", "{\"s\"=BSTR:\"ab\"}", nullptr},
        {"null VT_BSTR",
         [](IDovraRange* r) {
             // Filled in by hand to get a VT_BSTR whose pointer is null, as opposed to an empty
             // string. It saves as a zero count and loads as "".
             Variant v;
             V_VT(&v) = VT_BSTR;
             V_BSTR(&v) = nullptr;
             Put(r, L"s", v);
         },
         false, "01 00 01 00 00 00 73 08 00 00 00 00 00", "{\"s\"=BSTR:\"\"}", nullptr},
        {"VT_EMPTY", [](IDovraRange* r) { Put(r, L"e", Variant()); }, false, "01 00 01 00 00 00 65 00 00",
         "{\"e\"=ERROR:80020004}", "01 00 01 00 00 00 65 0A 00 04 00 02 80"},
        {"VT_BOOL held as 1", [](IDovraRange* r) { Put(r, L"b", VRawBool(1)); }, false,
         "01 00 01 00 00 00 62 0B 00 01 00", "{\"b\"=BOOL:65535}", "01 00 01 00 00 00 62 0B 00 FF FF"},
        {"VT_BOOL false", [](IDovraRange* r) { Put(r, L"b", VBool(false)); }, false,
         "01 00 01 00 00 00 62 0B 00 00 00", "{\"b\"=BOOL:0}", nullptr},
        {"VT_UI1 array, lower bound 5", [](IDovraRange* r) { Put(r, L"a", VArray(VT_UI1, {1, 2, 3}, 5)); }, false,
         "01 00 01 00 00 00 61 11 20 03 00 00 00 01 02 03", "{\"a\"=ARRAY17@0[1,2,3]}", nullptr},
        {"VT_I2 array", [](IDovraRange* r) { Put(r, L"a", VArray(VT_I2, {-1, 2})); }, false,
         "01 00 01 00 00 00 61 02 20 02 00 00 00 FF FF 02 00", "{\"a\"=ARRAY2@0[-1,2]}", nullptr},
        {"VT_UI2 array", [](IDovraRange* r) { Put(r, L"a", VArray(VT_UI2, {1, 65535})); }, false,
         "01 00 01 00 00 00 61 12 20 02 00 00 00 01 00 FF FF", "{\"a\"=ARRAY18@0[1,65535]}", nullptr},
        {"empty VT_I2 array", [](IDovraRange* r) { Put(r, L"a", VArray(VT_I2, {})); }, false,
         "01 00 01 00 00 00 61 02 20 00 00 00 00", "{\"a\"=EMPTY}", "01 00 01 00 00 00 61 00 00"},
        {"VT_BSTR array is compact on a host stream",
         [](IDovraRange* r) { Put(r, L"t", VStrings({L"ab", L"\u0416", L""})); }, false,
         "01 00 01 00 00 00 74 08 20 03 00 00 00 02 00 00 00 61 00 62 01 00 00 00 16 04 00 00 00 00",
         "{\"t\"=ARRAY8@0[\"ab\",\"\\u0416\",\"\"]}", nullptr},
        {"order kept", [](IDovraRange* r) { Put(r, L"b", VI4(1)); Put(r, L"a", VI2(2)); }, false,
         "02 00 01 00 00 00 62 03 00 01 00 00 00 01 00 00 00 61 02 00 02 00", "{\"b\"=I4:1 \"a\"=I2:2}", nullptr},
    };
    for (const BagCase& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRange> range = NewRange();
        c.fill(range.Get());
        EXPECT_EQ(HexOf(SaveRange(range.Get(), c.compact)), HexOf(Hex(c.saved) + Hex(kNoPositions)));

        ComPtr<IDovraRange> loaded = NewRange();
        ASSERT_EQ(LoadRange(loaded.Get(), Hex(c.saved) + Hex(kNoPositions), c.compact), S_OK);
        EXPECT_EQ(BagOf(loaded.Get()), c.loadedBag);
        // Saving the loaded range shows what the load really stored, including changes that the
        // printed bag might hide.
        EXPECT_EQ(HexOf(SaveRange(loaded.Get(), c.compact)),
                  HexOf(Hex(c.savedAgain ? c.savedAgain : c.saved) + Hex(kNoPositions)));
    }
}

TEST_F(RecordFormat, BagRecordsAsTheyAreRead)
{
    // A repeated name stays as two entries, and the listing shows the value 1 twice because the
    // value is looked up by name. Type code 5 stops the load with the entries before it already in
    // the bag. Counts with the top bit set load no entries, and the positions are then read right
    // after the two count bytes.
    const struct {
        const char* label;
        const char* bag;
        HRESULT result;
        const char* loadedBag;
    } cases[] = {
        {"the same name twice", "02 00 01 00 00 00 6E 03 00 01 00 00 00 01 00 00 00 6E 03 00 02 00 00 00", S_OK,
         "{\"n\"=I4:1 \"n\"=I4:1}"},
        {"type code 5", "02 00 01 00 00 00 6E 03 00 01 00 00 00 01 00 00 00 78 05 00", E_UNEXPECTED,
         "{\"n\"=I4:1}"},
        {"count 0x8000", "00 80", S_OK, "{}"},
        {"count 0xFFFF", "FF FF", S_OK, "{}"},
        {"a name's zero byte ends it", "01 00 03 00 00 00 6E 00 6D 03 00 07 00 00 00", S_OK, "{\"n\"=I4:7}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRange> range = NewRange();
        // This entry must be gone after each load, also after the failing one: the old bag is
        // dropped before the new entries are known to be good.
        Put(range.Get(), L"old", VI4(1));
        // Four different positions, so a bag that took too many or too few bytes shows up as
        // shifted numbers.
        ByteVector record = Hex(c.bag) + Hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00");
        EXPECT_EQ(LoadRange(range.Get(), record, false), c.result);
        EXPECT_EQ(BagOf(range.Get()), c.loadedBag);
        if (c.result == S_OK) {
            EXPECT_EQ(RangeOf(range.Get()), std::string("[1,2)[3,4)") + c.loadedBag);
        }
    }
    // A lookup in a bag that holds a name twice finds the first; the second
    // shows once the first is gone.
    ComPtr<IDovraRange> range = NewRange();
    ASSERT_EQ(LoadRange(range.Get(), Hex(cases[0].bag) + Hex(kNoPositions), false), S_OK);
    // Removes a single entry, not all entries of that name.
    ASSERT_EQ(range->DeleteProperty(B(L"n").Get()), S_OK);
    EXPECT_EQ(BagOf(range.Get()), "{\"n\"=I4:2}");
}

TEST_F(RecordFormat, StreamValuesAreSavedFromTheirPositionAndKeepIt)
{
    ByteVector content(30);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(0xA0 + i);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    ASSERT_EQ(stream->Write(content.data(), 30, nullptr), S_OK);
    LARGE_INTEGER ten;
    ten.QuadPart = 10;
    // Ten bytes in, so the saved value must be the 20 bytes from there to the end and not the
    // whole 30.
    ASSERT_EQ(stream->Seek(ten, STREAM_SEEK_SET, nullptr), S_OK);

    ComPtr<IDovraRange> range = NewRange();
    Put(range.Get(), L"o", VStream(stream.Get()));
    // Type 0D 00 is VT_UNKNOWN, followed by the length 0x14 = 20 and the raw bytes. No string
    // value is involved, so the plain and compact records are the same.
    ByteVector expected = Hex("01 00 01 00 00 00 6F 0D 00 14 00 00 00") +
                          ByteVector(content.begin() + 10, content.end()) + Hex(kNoPositions);
    // The second pass relies on the first having put the position back to 10. Left at the end, the
    // stream would save with no bytes.
    for (bool compact : {false, true}) {
        EXPECT_EQ(HexOf(SaveRange(range.Get(), compact)), HexOf(expected));
        EXPECT_EQ(StreamContent(stream.Get()), "@10:" + HexOf(ByteVector(content.begin() + 10, content.end())));
    }

    ComPtr<IDovraRange> loaded = NewRange();
    ASSERT_EQ(LoadRange(loaded.Get(), expected, false), S_OK);
    Variant value;
    ASSERT_EQ(loaded->get_Property(B(L"o").Get(), &value), S_OK);
    ASSERT_EQ(value.Type(), VT_UNKNOWN);
    EXPECT_NE(V_UNKNOWN(&value), static_cast<IUnknown*>(stream.Get())) << "a fresh memory stream";
    // The new stream holds just the saved bytes and stands at its start, so the original offset of
    // 10 is not kept.
    EXPECT_EQ(StreamContent(V_UNKNOWN(&value)), "@0:" + HexOf(ByteVector(content.begin() + 10, content.end())));
}

TEST_F(RecordFormat, RangeRecords)
{
    ComPtr<IDovraRange> fresh = NewRange();
    // 18 zero bytes: two for the empty bag's count and sixteen for the positions.
    EXPECT_EQ(HexOf(SaveRange(fresh.Get(), false)), HexOf(ByteVector(18)));

    ComPtr<IDovraRange> range = NewRange();
    ASSERT_EQ(range->put_Start(1), S_OK);
    ASSERT_EQ(range->put_Length(2), S_OK);
    ASSERT_EQ(range->put_OriginStart(3), S_OK);
    ASSERT_EQ(range->put_OriginLength(-1), S_OK);
    // The -1 is stored as FF FF FF FF and loads as -1 again; neither the setter nor the load
    // rejects a negative length.
    const char* record = "00 00 01 00 00 00 02 00 00 00 03 00 00 00 FF FF FF FF";
    EXPECT_EQ(HexOf(SaveRange(range.Get(), false)), HexOf(Hex(record)));
    ComPtr<IDovraRange> loaded = NewRange();
    ASSERT_EQ(LoadRange(loaded.Get(), Hex(record), false), S_OK);
    EXPECT_EQ(RangeOf(loaded.Get()), "[1,2)[3,-1){}");

    // Two records on one stream load back in order, each Load leaving the stream at the next.
    ComPtr<HostStream> stream = HostStream::New();
    ASSERT_EQ(range->Save(static_cast<IStream*>(stream.Get())), S_OK);
    ASSERT_EQ(fresh->Save(static_cast<IStream*>(stream.Get())), S_OK);
    // Loading right after saving reads past the end.
    EXPECT_EQ(loaded->Load(static_cast<IStream*>(stream.Get())), E_FAIL);
    stream->position = 0;
    ComPtr<IDovraRange> first = NewRange(), second = NewRange();
    ASSERT_EQ(first->Load(static_cast<IStream*>(stream.Get())), S_OK);
    // The load takes exactly one record, 2 + 16 bytes, which leaves the stream at the start of the
    // second.
    EXPECT_EQ(stream->position, 18u);
    ASSERT_EQ(second->Load(static_cast<IStream*>(stream.Get())), S_OK);
    EXPECT_EQ(RangeOf(first.Get()), "[1,2)[3,-1){}");
    EXPECT_EQ(RangeOf(second.Get()), "[0,0)[0,0){}");

    // A stream that ends after Start and Length keeps those two.
    ComPtr<IDovraRange> partial = NewRange();
    ASSERT_EQ(partial->put_OriginStart(77), S_OK);
    ASSERT_EQ(partial->put_OriginLength(88), S_OK);
    // The record breaks off two bytes into OriginStart. Each position is stored as it is read, so
    // 5 and 6 replace the old values while 77 and 88 remain. The result is E_UNEXPECTED here, but
    // E_FAIL above, where the bag count itself was missing.
    EXPECT_EQ(LoadRange(partial.Get(), Hex("00 00 05 00 00 00 06 00 00 00 07 00"), false), E_UNEXPECTED);
    EXPECT_EQ(RangeOf(partial.Get()), "[5,6)[77,88){}");
}

TEST_F(RecordFormat, CollectionRecords)
{
    ComPtr<IDovraRanges5> fresh = NewRanges();
    // 14 zero bytes: two for the bag count and four each for the range count, the text length and
    // the origin text length.
    EXPECT_EQ(HexOf(SavedBy(fresh.Get())), HexOf(ByteVector(14)));
    EXPECT_EQ(HexOf(DataOf(fresh.Get())), HexOf(ByteVector(14)));

    ComPtr<IDovraRanges5> ab = NewRanges();
    ASSERT_EQ(ab->put_Text(B(L"AB").Get()), S_OK);
    // After the empty bag and a range count of zero comes the text, 02 00 00 00 and then 41 00 42,
    // or 41 00 42 00 in plain form, and last the origin text's zero length. The data property uses
    // the compact form, saving to a host stream the plain one.
    const char* compact = "00 00 00 00 00 00 02 00 00 00 41 00 42 00 00 00 00";
    const char* plain = "00 00 00 00 00 00 02 00 00 00 41 00 42 00 00 00 00 00";
    EXPECT_EQ(HexOf(DataOf(ab.Get())), HexOf(Hex(compact)));
    EXPECT_EQ(HexOf(SavedBy(ab.Get())), HexOf(Hex(plain)));

    ComPtr<IDovraRanges5> fromData = NewRanges(), fromStream = NewRanges();
    ASSERT_EQ(PutData(fromData.Get(), Hex(compact)), S_OK);
    ASSERT_EQ(LoadFrom(fromStream.Get(), Hex(plain)), S_OK);
    // The unset origin text comes back as the empty string.
    EXPECT_EQ(StateOf(fromData.Get()), "bag {}\ntext \"AB\"\norigin \"\"");
    EXPECT_EQ(StateOf(fromStream.Get()), "bag {}\ntext \"AB\"\norigin \"\"");

    // A full record: bag, count, both texts, then each range's own record.
    ComPtr<IDovraRanges5> full = NewRanges();
    ASSERT_EQ(full->put_Property(B(L"k").Get(), VStr(L"v").Get()), S_OK);
    ASSERT_EQ(full->put_Text(B(L"Hi").Get()), S_OK);
    ASSERT_EQ(full->put_OriginText(B(L"H\u0416").Get()), S_OK);
    ComPtr<IDovraRange> range;
    // The range handed back is the collection's own, so the changes made to it below appear in the
    // collection's record.
    ASSERT_EQ(full->AddRange(-1, range.Receive()), S_OK);
    ASSERT_EQ(range->put_Start(1), S_OK);
    ASSERT_EQ(range->put_Property(B(L"r").Get(), VStr(L"x").Get()), S_OK);
    const char* fullPlain =
        "01 00 01 00 00 00 6B 08 00 01 00 00 00 76 00  01 00 00 00  02 00 00 00 48 00 69 00"
        "  02 00 00 00 48 00 16 04"
        "  01 00 01 00 00 00 72 08 00 01 00 00 00 78 00  01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    // Compact is not always shorter. "Hi" loses a byte, but the U+0416 after H needs the leading
    // zero and gains one, so both records have the same length. The one-unit strings "v" and "x"
    // are equal in both forms.
    const char* fullCompact =
        "01 00 01 00 00 00 6B 08 00 01 00 00 00 76 00  01 00 00 00  02 00 00 00 48 00 69"
        "  02 00 00 00 48 00 00 16 04"
        "  01 00 01 00 00 00 72 08 00 01 00 00 00 78 00  01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(HexOf(SavedBy(full.Get())), HexOf(Hex(fullPlain)));
    EXPECT_EQ(HexOf(DataOf(full.Get())), HexOf(Hex(fullCompact)));
    ComPtr<IDovraRanges5> fullAgain = NewRanges();
    ASSERT_EQ(LoadFrom(fullAgain.Get(), Hex(fullPlain)), S_OK);
    EXPECT_EQ(StateOf(fullAgain.Get()), StateOf(full.Get()));
    // The target is already filled from the plain record. An equal state afterwards shows that
    // loading replaces the properties, texts and ranges and does not add to them.
    ASSERT_EQ(PutData(fullAgain.Get(), Hex(fullCompact)), S_OK);
    EXPECT_EQ(StateOf(fullAgain.Get()), StateOf(full.Get()));
}

}  // namespace
