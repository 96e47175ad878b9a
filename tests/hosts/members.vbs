' VBScript as a real host: every member of every interface of the three
' classes, reached by name through the registered type library.
' Prints "host checks passed" and exits 0 only when every check held. The
' checks (Fail, Same, ExpectError, Finish) are those of checks.vbs, which the
' build puts in front of this script.

' Returns its argument: a function result reaches a member by value.
Function ValueOf(v)
    ValueOf = v
End Function

Function Span(r)
    Span = "[" & r.Start & ", " & r.Length & ")"
End Function

Function OriginSpan(r)
    OriginSpan = "[" & r.OriginStart & ", " & r.OriginLength & ")"
End Function

Function NewRanges()
    Set NewRanges = CreateObject("DvrRange.Ranges.R5")
End Function

' 'The cat sat.' with A [4, 3), B [8, 3), C [0, 12), D [12, 0).
Function CatSat()
    Dim rs, spans, i, r
    Set rs = NewRanges()
    rs.Text = "The cat sat."
    spans = Array(4, 3, 8, 3, 0, 12, 12, 0)
    For i = 0 To 6 Step 2
        Set r = rs.AddRange(-1)
        r.Start = spans(i)
        r.Length = spans(i + 1)
    Next
    Set CatSat = rs
End Function

Function AllSpans(rs)
    Dim i, s
    For i = 0 To rs.Count - 1
        s = s & Span(rs.item(i))
    Next
    AllSpans = s
End Function

' The bytes of a byte array as hex pairs. Not every script host can index a
' byte array or has LenB/MidB/AscB, so the array is read as a string: CStr
' packs two bytes into each character, a marker appended byte-wise shows an odd
' count, and a regular expression finds each character's code.
Dim codeTest
Set codeTest = New RegExp

Function Hex4(n)
    Hex4 = Right("000" & Hex(n), 4)
End Function

Function CodeOf(ch)
    Dim lo, hi, middle
    CodeOf = 0
    If ch = Chr(0) Then Exit Function  ' a class holding only \u0000 matches nothing here
    lo = 1
    hi = 65535
    Do While lo < hi
        middle = (lo + hi) \ 2
        codeTest.Pattern = "^[\u" & Hex4(lo) & "-\u" & Hex4(middle) & "]$"
        If codeTest.Test(ch) Then hi = middle Else lo = middle + 1
    Loop
    CodeOf = lo
End Function

Function HexOf(bytes)
    Dim s, n, i, code, out
    s = CStr(bytes) & Chr(255)
    n = Len(s)
    For i = 1 To n
        code = CodeOf(Mid(s, i, 1))
        If i < n Then
            out = out & " " & Right("0" & Hex(code And 255), 2) & " " & Right("0" & Hex(code \ 256), 2)
        ElseIf code >= 256 Then
            out = out & " " & Right("0" & Hex(code And 255), 2)
        End If
    Next
    HexOf = Mid(out, 2)
End Function

Sub BagObject()
    Dim bag, v
    group = "DovraPropertyBag"
    Set bag = CreateObject("DvrRange.PropertyBag.R4")
    Same bag.PropCount, 0, "new bag PropCount"
    bag.Property("b") = 1
    bag.Property("a") = "two"
    bag.Property("c") = True
    bag.Property("a") = 2.5
    Same bag.PropCount, 3, "PropCount"
    Same bag.PropName(0) & bag.PropName(1) & bag.PropName(2), "bac", "names in order of insertion"
    Same VarType(bag.Property("a")), vbLong, "a double is stored as a long"
    Same bag.Property("a"), 2, "rounded as the platform rounds"
    Same bag.Property("b"), 1, "Property get"
    Same VarType(bag.Property("missing")), vbError, "a missing name gives the missing value"
    bag.Property("B") = "upper"
    Same bag.PropCount, 4, "names are case-sensitive"
    bag.DeleteProperty "a"
    Same bag.PropCount, 3, "DeleteProperty"
    Same bag.PropName(1), "c", "order after a deletion"
    bag.DeleteProperty "a"
    Same bag.PropCount, 3, "deleting a missing name is no failure"
    On Error Resume Next
    v = bag.PropName(3)
    ExpectError E_INVALIDARG, "PropName past the end"
    bag.Property("n") = Null
    ExpectError E_INVALIDARG, "a Null value is refused"
    On Error GoTo 0
    bag.DeleteAll
    Same bag.PropCount, 0, "DeleteAll"
End Sub

Sub RangeObject()
    Dim r, other
    group = "DovraRange"
    Set r = CreateObject("DovrRange.Range.R4")
    Same Span(r) & OriginSpan(r), "[0, 0)[0, 0)", "new range"
    r.Start = -5
    r.Length = 7
    r.OriginStart = 2147483647
    r.OriginLength = -2147483647
    Same Span(r) & OriginSpan(r), "[-5, 7)[2147483647, -2147483647)", "positions are stored as given"
    r.Property("k") = "v"
    Same r.PropCount & r.PropName(0) & r.Property("k"), "1kv", "the range's own bag"
    Set other = NewRanges()
    On Error Resume Next
    r.Save Nothing
    ExpectError E_POINTER, "Save without a stream"
    r.Load Nothing
    ExpectError E_POINTER, "Load without a stream"
    r.Save other
    ExpectError E_NOINTERFACE, "Save to an object that is no stream"
    r.Load other
    ExpectError E_NOINTERFACE, "Load from an object that is no stream"
    On Error GoTo 0
    Same Span(r), "[-5, 7)", "failed loads change nothing"
End Sub

Sub CollectionCore()
    Dim rs, r, first, copy, fresh, v
    group = "DovraRanges core"
    Set rs = NewRanges()
    Same rs.Count & "/" & rs.Text & "/" & rs.OriginText & "/" & rs.RemoveOnPutText, "0///1", "new collection"
    rs.Text = "The cat sat."
    rs.OriginText = "Le chat"
    Set first = rs.AddRange(-1)
    Set r = rs.AddRange(0)
    Same rs.Count, 2, "AddRange"
    Same rs.item(1) Is first, True, "AddRange(0) puts the new range in front"
    Same rs.item(0) Is r, True, "item returns the objects themselves"
    r.Start = 4
    Same rs.item(0).Start, 4, "a change through one reference is seen through item"

    ' Objects passed back: item put replaces and appends.
    Set copy = CreateObject("DovrRange.Range.R4")
    copy.Start = 9
    rs.item(1) = copy
    Same rs.item(1).Start, 9, "item put replaces"
    rs.item(rs.Count) = first
    Same rs.Count, 3, "item put at Count appends"
    Same rs.item(2) Is first, True, "the appended range"
    On Error Resume Next
    rs.item(9) = first
    ExpectError E_INVALIDARG, "item put past Count"
    Set v = rs.item(3)
    ExpectError E_INVALIDARG, "item get at Count"
    Set v = rs.AddRange(-2)
    ExpectError E_INVALIDARG, "AddRange(-2)"
    rs.RemoveRange 3
    ExpectError E_INVALIDARG, "RemoveRange at Count"
    On Error GoTo 0
    rs.RemoveRange 0
    Same rs.Count, 2, "RemoveRange"
    Same r.Start, 4, "a removed range lives on while the host holds it"

    rs.RemoveOnPutText = 0
    rs.Text = "Another text"
    Same rs.Count, 2, "Text put keeps the ranges with RemoveOnPutText 0"
    rs.RemoveOnPutText = 1
    rs.Text = "Another text"
    Same rs.Count, 2, "putting the same Text changes nothing"
    rs.Text = "Third text"
    Same rs.Count, 0, "Text put removes the ranges with RemoveOnPutText 1"
    Set r = rs.AddRange(-1)
    rs.RemoveAllRanges
    Same rs.Count & rs.Text, "0Third text", "RemoveAllRanges keeps the texts"

    rs.Property("p") = 1
    Set r = rs.AddRange(-1)
    rs.Clear
    Same rs.Count & "/" & rs.PropCount & "/" & rs.Text & "/" & rs.OriginText, "0/0//", "Clear"

    rs.Text = "keep"
    Set fresh = rs.CreateRanges()
    Same fresh.Count & "/" & fresh.Text, "0/", "CreateRanges makes a separate collection"
    Set r = rs.CreateRange()
    Same Span(r) & rs.Count, "[0, 0)0", "CreateRange makes a separate range"
End Sub

Sub Edits()
    Dim rs
    group = "edits"
    Set rs = CatSat()
    rs.InsertString 4, "big "
    Same rs.Text, "The big cat sat.", "InsertString"
    Same AllSpans(rs), "[8, 3)[12, 3)[0, 16)[16, 0)", "ranges after InsertString"
    rs.RemoveString 4, 4
    Same rs.Text & AllSpans(rs), "The cat sat.[4, 3)[8, 3)[0, 12)[12, 0)", "RemoveString gives everything back"
    rs.InsertString 4, ""
    Same rs.Text, "The cat sat.", "inserting nothing"
    On Error Resume Next
    rs.InsertString 13, "x"
    ExpectError E_INVALIDARG, "InsertString past the end"
    rs.RemoveString 0, -1
    ExpectError E_INVALIDARG, "RemoveString with a negative length"
    On Error GoTo 0

    rs.OriginText = "Le chat"
    rs.item(0).OriginStart = 3
    rs.item(0).OriginLength = 4
    rs.InsertOriginString 0, "Oui, "
    Same rs.OriginText & OriginSpan(rs.item(0)), "Oui, Le chat[8, 4)", "InsertOriginString"
    Same rs.Text & Span(rs.item(0)), "The cat sat.[4, 3)", "the text pair is untouched"
    rs.RemoveOriginString 0, 5
    Same rs.OriginText & OriginSpan(rs.item(0)), "Le chat[3, 4)", "RemoveOriginString"
    On Error Resume Next
    rs.InsertOriginString 8, "x"
    ExpectError E_INVALIDARG, "InsertOriginString past the end"
    On Error GoTo 0
End Sub

Sub RangeTexts()
    Dim rs, v
    group = "range text"
    Set rs = CatSat()
    Same rs.RangeText(0) & "|" & rs.RangeText(2) & "|" & rs.RangeText(3), "cat|The cat sat.|", "RangeText"
    rs.ReplaceText4Range 0, "tiger"
    Same rs.Text & AllSpans(rs), "The tiger sat.[4, 5)[10, 3)[0, 14)[14, 0)", "ReplaceText4Range"
    On Error Resume Next
    v = rs.RangeText(4)
    ExpectError E_INVALIDARG, "RangeText past Count"
    rs.ReplaceText4Range 9, "x"
    ExpectError E_INVALIDARG, "ReplaceText4Range past Count"
    rs.ReplaceOriginText4Range 0, "x"
    ExpectError E_NOTIMPL, "ReplaceOriginText4Range on an empty origin text"
    On Error GoTo 0

    rs.OriginText = "Le chat dort."
    rs.item(0).OriginStart = 3
    rs.item(0).OriginLength = 4
    Same rs.RangeOriginText(0), "chat", "RangeOriginText"
    rs.ReplaceOriginText4Range 0, "chien"
    Same rs.OriginText & OriginSpan(rs.item(0)), "Le chien dort.[3, 5)", "ReplaceOriginText4Range"
End Sub

Sub Tags()
    Dim rs, tag
    group = "tags"
    Set rs = NewRanges()
    rs.Text = "abc"
    tag = rs.InsertTag(3)
    Same tag, " ZQYW1P ", "InsertTag without its optional parameter"
    Same rs.Text & rs.Count & Span(rs.item(0)), "abc ZQYW1P 1[3, 8)", "the tag and its range"
    tag = rs.InsertTag(0, 42)
    Same tag, " ZQYW2P42 ", "InsertTag with a number"
    Same rs.Text & Span(rs.item(1)), " ZQYW2P42 abc ZQYW1P [13, 8)", "the first tag moved"
    tag = rs.InsertTag(0, "x")
    Same tag, " ZQYW3Px ", "InsertTag with a string"
    rs.RemoveTag 0
    Same rs.Text & rs.Count, " ZQYW2P42 abc ZQYW1P 2", "RemoveTag"
    rs.RemoveTag 1
    Same rs.Count, 2, "RemoveTag where there is no tag"
    On Error Resume Next
    tag = rs.InsertTag(0, True)
    ExpectError E_INVALIDARG, "a Boolean tag parameter"
    rs.RemoveTag 99
    ExpectError E_INVALIDARG, "RemoveTag past the end"
    On Error GoTo 0
End Sub

Sub Enumeration()
    Dim rs, a, b, e
    group = "EnumRanges"
    Set rs = NewRanges()
    Set e = rs.EnumRanges()
    Same e Is Nothing, True, "nothing to enumerate gives Nothing"
    rs.Text = "two words"
    Set a = rs.AddRange(-1)
    Set b = rs.AddRange(-1)
    a.Property("kind") = "word"
    b.Property("kind") = "name"
    Set e = rs.EnumRanges()
    Same e Is Nothing, False, "both arguments missing"
    Set e = rs.EnumRanges("kind")
    Same e Is Nothing, False, "a name only"
    Set e = rs.EnumRanges("kind", "name")
    Same e Is Nothing, False, "a name and a value"
    Set e = rs.EnumRanges("kind", "Name")
    Same e Is Nothing, True, "values compare case-sensitively"
    Set e = rs.EnumRanges("other")
    Same e Is Nothing, True, "a name no range has"
    On Error Resume Next
    Set e = rs.EnumRanges(5)
    ExpectError E_INVALIDARG, "a name that is no string"
    ' Variables arrive by reference: a name so is refused, a value so finds
    ' nothing; passed through a function they arrive as values.
    Dim kindName, wanted
    kindName = "kind"
    wanted = "name"
    Set e = rs.EnumRanges(kindName)
    ExpectError E_INVALIDARG, "a name held in a variable"
    On Error GoTo 0
    Set e = rs.EnumRanges(ValueOf(kindName))
    Same e Is Nothing, False, "a name passed through a function"
    Set e = rs.EnumRanges("kind", wanted)
    Same e Is Nothing, True, "a value held in a variable finds nothing"
    Set e = rs.EnumRanges("kind", ValueOf(wanted))
    Same e Is Nothing, False, "a value passed through a function"
End Sub

Sub CombineCollections()
    Dim rs, other, r, dims, dst
    group = "Concatenate, ExtractRanges"
    Set rs = NewRanges()
    rs.Text = "ab"
    rs.OriginText = "xyz"
    Set other = NewRanges()
    other.Text = "cd"
    other.OriginText = "uv"
    Set r = other.AddRange(-1)
    r.Length = 2
    r.OriginLength = 2
    r.Property("k") = 1
    rs.Concatenate other
    Same rs.Text & "/" & rs.OriginText & "/" & rs.Count, "abcd/xyzuv/1", "Concatenate"
    Same Span(rs.item(0)) & OriginSpan(rs.item(0)) & rs.item(0).Property("k"), "[2, 2)[3, 2)1", "the copied range"
    Same rs.item(0) Is r, False, "ranges are copied, not shared"
    rs.Concatenate rs
    Same rs.Text & rs.Count, "abcdabcd2", "Concatenate with itself"

    Set rs = NewRanges()
    rs.Text = "Hello big world"
    rs.OriginText = "Hallo grosse Welt"
    Set r = rs.AddRange(-1)
    r.Start = 6
    r.Length = 3
    r.OriginStart = 6
    r.OriginLength = 6
    Set dims = CreateObject("DovrRange.Range.R4")
    dims.Start = 6
    dims.Length = 9
    dims.OriginStart = 6
    dims.OriginLength = 11
    Set dst = NewRanges()
    rs.ExtractRanges dims, dst
    Same dst.Text & "/" & dst.OriginText & "/" & dst.Count, "big world/grosse Welt/1", "ExtractRanges"
    Same Span(dst.item(0)) & OriginSpan(dst.item(0)), "[0, 3)[0, 6)", "the extracted range"
    On Error Resume Next
    rs.Concatenate Nothing
    ExpectError E_POINTER, "Concatenate Nothing"
    rs.ExtractRanges dims, Nothing
    ExpectError E_POINTER, "ExtractRanges into Nothing"
    dims.Length = 11
    rs.ExtractRanges dims, dst
    ExpectError E_INVALIDARG, "ExtractRanges past the end of the text"
    On Error GoTo 0
End Sub

Sub Persistence()
    Dim rs, copy, saved, r
    group = "Data, Load, Save"
    Set rs = NewRanges()
    rs.Text = "AB"
    Same VarType(rs.Data), vbArray + vbByte, "Data is a byte array"
    Same HexOf(rs.Data), "00 00 00 00 00 00 02 00 00 00 41 00 42 00 00 00 00", "the bytes of Data"

    Set r = rs.AddRange(-1)
    r.Start = 1
    r.Length = 1
    r.Property("k") = "v"
    rs.Property("owner") = "me"
    Set copy = NewRanges()
    copy.Data = rs.Data
    Same copy.Text & copy.Count & Span(copy.item(0)) & copy.item(0).Property("k") & copy.Property("owner"), _
         "AB1[1, 1)vme", "Data put of a returned array"
    ' VBScript hands a variable over by reference (VT_BYREF | VT_VARIANT), and
    ' Data put takes exactly a byte array: the variable is refused, nothing changes.
    saved = rs.Data
    Set copy = NewRanges()
    copy.Text = "kept"
    On Error Resume Next
    copy.Data = saved
    ExpectError E_INVALIDARG, "Data put of an array held in a variable"
    On Error GoTo 0
    Same copy.Text & copy.Count, "kept0", "a refused Data put changes nothing"
    ' The way round it that the reference gives: a function result passes by value.
    copy.Data = ValueOf(saved)
    Same copy.Text & copy.Count, "AB1", "Data put of a variable passed through a function"

    On Error Resume Next
    copy.Data = "not bytes"
    ExpectError E_INVALIDARG, "Data put of a string"
    rs.Save Nothing
    ExpectError E_POINTER, "Save without a carrier"
    rs.Load Nothing
    ExpectError E_POINTER, "Load without a carrier"
    rs.Save2 Nothing, 0
    ExpectError E_POINTER, "Save2 without a carrier"
    rs.Load2 Nothing, 0
    ExpectError E_POINTER, "Load2 without a carrier"
    rs.Save copy
    ExpectError E_NOINTERFACE, "Save to an object that is neither stream nor storage"
    rs.Load2 r, 1
    ExpectError E_NOINTERFACE, "Load2 from an object that is neither stream nor storage"
    On Error GoTo 0
    Same rs.Count & rs.Text, "1AB", "failed loads and saves leave the collection"
End Sub

' A script error ends the script at once; the last group named is where it happened.
WScript.Echo "-- bag object": BagObject
WScript.Echo "-- range object": RangeObject
WScript.Echo "-- collection core": CollectionCore
WScript.Echo "-- edits": Edits
WScript.Echo "-- range text": RangeTexts
WScript.Echo "-- tags": Tags
WScript.Echo "-- enumeration": Enumeration
WScript.Echo "-- Concatenate, ExtractRanges": CombineCollections
WScript.Echo "-- persistence": Persistence

Finish
