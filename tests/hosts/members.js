// JScript as a real host: every member of every interface of the three
// classes, reached by name through the registered type library.
// Prints "host checks passed" and exits 0 only when every check held. The
// checks (fail, same, throws, runGroups) are those of checks.js, which the
// build puts in front of this script.
//
// What this host cannot express is left to members.vbs and cpp_host: JScript
// has no null object argument (null arrives as VT_NULL, a type mismatch), and
// JScript here cannot hold a VT_ERROR value (a missing property's value) or a
// non-null VT_UNKNOWN (the enumerator EnumRanges returns).

function newRanges() { return new ActiveXObject("DvrRange.Ranges.R5"); }
function span(r) { return "[" + r.Start + ", " + r.Length + ")"; }
function originSpan(r) { return "[" + r.OriginStart + ", " + r.OriginLength + ")"; }

function allSpans(rs) {
    var s = "";
    for (var i = 0; i < rs.Count; i++) s += span(rs.item(i));
    return s;
}

// 'The cat sat.' with A [4, 3), B [8, 3), C [0, 12), D [12, 0).
function catSat() {
    var rs = newRanges();
    rs.Text = "The cat sat.";
    var spans = [[4, 3], [8, 3], [0, 12], [12, 0]];
    for (var i = 0; i < spans.length; i++) {
        var r = rs.AddRange(-1);
        r.Start = spans[i][0];
        r.Length = spans[i][1];
    }
    return rs;
}

var groups = [
    ["DovraPropertyBag", function () {
        var bag = new ActiveXObject("DvrRange.PropertyBag.R4");
        same(bag.PropCount, 0, "new bag");
        bag.Property("b") = 1;
        bag.Property("a") = "two";
        bag.Property("c") = true;
        bag.Property("a") = 3.5;
        same(bag.PropCount, 3, "PropCount");
        same(bag.PropName(0) + bag.PropName(1) + bag.PropName(2), "bac", "names in order of insertion");
        same(bag.Property("a"), 4, "a double is stored rounded as a long");
        same(bag.Property("c"), true, "a Boolean");
        bag.DeleteProperty("a");
        same(bag.PropName(1), "c", "DeleteProperty");
        bag.DeleteProperty("a");
        same(bag.PropCount, 2, "deleting a missing name is no failure");
        throws(E_INVALIDARG, "PropName past the end", function () { return bag.PropName(2); });
        throws(E_INVALIDARG, "a null value", function () { bag.Property("n") = null; });
        throws(E_INVALIDARG, "NaN", function () { bag.Property("n") = NaN; });
        throws(E_INVALIDARG, "an infinity", function () { bag.Property("n") = -Infinity; });
        same(bag.PropCount, 2, "nothing stored for NaN or an infinity");
        bag.DeleteAll();
        same(bag.PropCount, 0, "DeleteAll");
    }],
    ["DovraRange", function () {
        var r = new ActiveXObject("DovrRange.Range.R4");
        same(span(r) + originSpan(r), "[0, 0)[0, 0)", "new range");
        r.Start = -5;
        r.Length = 7;
        r.OriginStart = 2147483647;
        r.OriginLength = -2147483648;
        same(span(r) + originSpan(r), "[-5, 7)[2147483647, -2147483648)", "positions are stored as given");
        r.Property("k") = "v";
        same(r.PropCount + r.PropName(0) + r.Property("k"), "1kv", "the range's own bag");
        var notStream = newRanges();
        throws(E_NOINTERFACE, "Save to an object that is no stream", function () { r.Save(notStream); });
        throws(E_NOINTERFACE, "Load from an object that is no stream", function () { r.Load(notStream); });
    }],
    ["DovraRanges core", function () {
        var rs = newRanges();
        same(rs.Count + "/" + rs.RemoveOnPutText, "0/1", "new collection");
        rs.Text = "The cat sat.";
        rs.OriginText = "Le chat";
        same(rs.Text + "/" + rs.OriginText, "The cat sat./Le chat", "texts");
        var first = rs.AddRange(-1);
        var r = rs.AddRange(0);
        same(rs.item(1) === first && rs.item(0) === r, true, "AddRange(0) puts the new range in front");
        var other = new ActiveXObject("DovrRange.Range.R4");
        other.Start = 9;
        rs.item(1) = other;
        same(rs.item(1).Start, 9, "item put replaces");
        rs.item(rs.Count) = first;
        same(rs.Count, 3, "item put at Count appends");
        throws(E_INVALIDARG, "item put past Count", function () { rs.item(9) = first; });
        throws(E_INVALIDARG, "item get at Count", function () { return rs.item(3); });
        throws(E_INVALIDARG, "AddRange(-2)", function () { return rs.AddRange(-2); });
        rs.RemoveRange(0);
        same(rs.Count, 2, "RemoveRange");
        throws(E_INVALIDARG, "RemoveRange at Count", function () { rs.RemoveRange(2); });
        rs.RemoveOnPutText = 0;
        rs.Text = "Another";
        same(rs.Count, 2, "Text put with RemoveOnPutText 0");
        rs.RemoveOnPutText = 1;
        rs.Text = "Third";
        same(rs.Count, 0, "Text put with RemoveOnPutText 1");
        rs.AddRange(-1);
        rs.RemoveAllRanges();
        same(rs.Count + rs.Text, "0Third", "RemoveAllRanges");
        rs.Property("p") = 1;
        rs.Clear();
        same(rs.Count + "/" + rs.PropCount + "/" + rs.Text, "0/0/", "Clear");
        same(rs.CreateRanges().Count, 0, "CreateRanges");
        same(span(rs.CreateRange()) + rs.Count, "[0, 0)0", "CreateRange");
    }],
    ["edits", function () {
        var rs = catSat();
        rs.InsertString(4, "big ");
        same(rs.Text + allSpans(rs), "The big cat sat.[8, 3)[12, 3)[0, 16)[16, 0)", "InsertString");
        rs.RemoveString(4, 4);
        same(rs.Text + allSpans(rs), "The cat sat.[4, 3)[8, 3)[0, 12)[12, 0)", "RemoveString");
        throws(E_INVALIDARG, "InsertString past the end", function () { rs.InsertString(13, "x"); });
        throws(E_INVALIDARG, "RemoveString with a negative length", function () { rs.RemoveString(0, -1); });
        rs.OriginText = "Le chat";
        rs.item(0).OriginStart = 3;
        rs.item(0).OriginLength = 4;
        rs.InsertOriginString(0, "Oui, ");
        same(rs.OriginText + originSpan(rs.item(0)), "Oui, Le chat[8, 4)", "InsertOriginString");
        rs.RemoveOriginString(0, 5);
        same(rs.OriginText + originSpan(rs.item(0)) + span(rs.item(0)), "Le chat[3, 4)[4, 3)", "RemoveOriginString");
    }],
    ["range text", function () {
        var rs = catSat();
        same(rs.RangeText(0) + "|" + rs.RangeText(2), "cat|The cat sat.", "RangeText");
        rs.ReplaceText4Range(0, "tiger");
        same(rs.Text + allSpans(rs), "The tiger sat.[4, 5)[10, 3)[0, 14)[14, 0)", "ReplaceText4Range");
        throws(E_INVALIDARG, "RangeText past Count", function () { return rs.RangeText(4); });
        throws(E_NOTIMPL, "ReplaceOriginText4Range on an empty origin text",
               function () { rs.ReplaceOriginText4Range(0, "x"); });
        rs.OriginText = "Le chat dort.";
        rs.item(0).OriginStart = 3;
        rs.item(0).OriginLength = 4;
        same(rs.RangeOriginText(0), "chat", "RangeOriginText");
        rs.ReplaceOriginText4Range(0, "chien");
        same(rs.OriginText + originSpan(rs.item(0)), "Le chien dort.[3, 5)", "ReplaceOriginText4Range");
    }],
    ["tags", function () {
        var rs = newRanges();
        rs.Text = "abc";
        same(rs.InsertTag(3), " ZQYW1P ", "InsertTag without its optional parameter");
        same(rs.InsertTag(0, 42), " ZQYW2P42 ", "InsertTag with a number");
        same(rs.InsertTag(0, "x"), " ZQYW3Px ", "InsertTag with a string");
        same(rs.Text + allSpans(rs), " ZQYW3Px  ZQYW2P42 abc ZQYW1P [0, 9)[9, 10)[22, 8)", "tags and their ranges");
        rs.RemoveTag(0);
        same(rs.Text + rs.Count, " ZQYW2P42 abc ZQYW1P 2", "RemoveTag");
        throws(E_INVALIDARG, "a Boolean tag parameter", function () { return rs.InsertTag(0, false); });
        throws(E_INVALIDARG, "RemoveTag past the end", function () { rs.RemoveTag(99); });
    }],
    ["EnumRanges", function () {
        var rs = newRanges();
        same(rs.EnumRanges, null, "nothing to enumerate");
        rs.Text = "word";
        rs.AddRange(-1).Property("kind") = "word";
        same(rs.EnumRanges("other"), null, "a name no range has");
        same(rs.EnumRanges("kind", "Word"), null, "values compare case-sensitively");
        throws(E_INVALIDARG, "a name that is no string", function () { return rs.EnumRanges(5); });
    }],
    ["Concatenate, ExtractRanges", function () {
        var rs = newRanges(), other = newRanges();
        rs.Text = "ab";
        rs.OriginText = "xyz";
        other.Text = "cd";
        other.OriginText = "uv";
        var r = other.AddRange(-1);
        r.Length = 2;
        r.OriginLength = 2;
        r.Property("k") = 1;
        rs.Concatenate(other);
        same(rs.Text + "/" + rs.OriginText + "/" + span(rs.item(0)) + originSpan(rs.item(0)) + rs.item(0).Property("k"),
             "abcd/xyzuv/[2, 2)[3, 2)1", "Concatenate");
        same(rs.item(0) === r, false, "ranges are copied, not shared");

        rs = newRanges();
        rs.Text = "Hello big world";
        rs.OriginText = "Hallo grosse Welt";
        r = rs.AddRange(-1);
        r.Start = 6; r.Length = 3; r.OriginStart = 6; r.OriginLength = 6;
        var dims = new ActiveXObject("DovrRange.Range.R4");
        dims.Start = 6; dims.Length = 9; dims.OriginStart = 6; dims.OriginLength = 11;
        var dst = newRanges();
        rs.ExtractRanges(dims, dst);
        same(dst.Text + "/" + dst.OriginText + "/" + span(dst.item(0)) + originSpan(dst.item(0)),
             "big world/grosse Welt/[0, 3)[0, 6)", "ExtractRanges");
        dims.Length = 11;
        throws(E_INVALIDARG, "ExtractRanges past the end", function () { rs.ExtractRanges(dims, dst); });
        throws(E_NOINTERFACE, "Concatenate with a range", function () { rs.Concatenate(dims); });
    }],
    ["Data, Load, Save", function () {
        var rs = newRanges();
        rs.Text = "AB";
        var r = rs.AddRange(-1);
        r.Start = 1; r.Length = 1;
        r.Property("k") = "v";
        rs.Property("owner") = "me";
        var copy = newRanges();
        copy.Data = rs.Data;
        same(copy.Text + copy.Count + span(copy.item(0)) + copy.item(0).Property("k") + copy.Property("owner"),
             "AB1[1, 1)vme", "Data put of a returned array");
        var saved = rs.Data;
        copy = newRanges();
        copy.Data = saved;
        same(copy.Text + copy.Count, "AB1", "Data put of an array held in a variable");
        throws(E_INVALIDARG, "Data put of a string", function () { copy.Data = "not bytes"; });
        throws(E_NOINTERFACE, "Save to a collection", function () { rs.Save(copy); });
        throws(E_NOINTERFACE, "Load from a range", function () { rs.Load(r); });
        throws(E_NOINTERFACE, "Save2 to a collection", function () { rs.Save2(copy, 1); });
        throws(E_NOINTERFACE, "Load2 from a range", function () { rs.Load2(r, -1); });
        same(rs.Count + rs.Text, "1AB", "failed loads and saves leave the collection");
    }]
];

runGroups(groups);
