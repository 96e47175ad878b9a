' VBScript as a real host of the range editor: batches of edits given as an
' Array(...) literal and as a variable, the emptied ranges iterated with For
' Each, by name through the registered type library.
' Prints "host checks passed" and exits 0 only when every check held. The
' checks (Fail, Same, ExpectError, Finish) and the helpers Names and
' NamedRanges are those of checks.vbs, which the build puts in front of this
' script.

Function Spans(rs)
    Dim i, s
    For i = 0 To rs.Count - 1
        s = s & "[" & rs.item(i).Start & ", " & rs.item(i).Length & ")"
    Next
    Spans = s
End Function

' 'The cat sat.' with A [4, 3) "cat", B [8, 3) "sat", C [0, 12) the sentence,
' D [12, 0) empty; origin 'cat sat' with A [0, 3), B [4, 3), C [0, 7), D [7, 0).
Function Sentence()
    Set Sentence = NamedRanges("The cat sat.", "cat sat", Array("A", 4, 3, 0, 3, "B", 8, 3, 4, 3, "C", 0, 12, 0, 7, "D", 12, 0, 7, 0))
End Function

Sub Literals()
    Dim e, c, n, r
    Set e = CreateObject("DvrRange.RangeEditor.R1")
    Set c = Sentence()
    n = 0
    For Each r In e.ApplyEdits(c, Array(8, 3, "ran", 4, 3, "dog", 11, 0, " off"), False)
        n = n + 1
        If Not IsObject(r) Then Fail "each element is an object"
    Next
    Same n, 2, "For Each over the emptied ranges"
    Same c.Text, "The dog ran off.", "the text"
    Same Spans(c), "[4, 0)[8, 0)[0, 16)[16, 0)", "the ranges"

    Set c = Sentence()
    Same Names(e.ApplyEdits(c, Array(0, 4, ""), True)), "A", "the origin pair: 'cat ' goes"
    Same c.OriginText, "sat", "the origin text"
    Same c.Text, "The cat sat.", "the text is not touched"

    Same UBound(e.ApplyEdits(c, Array(), False)), -1, "no edits: an empty array"
    Same Names(e.ApplyEdits(c, Array(3, 0, ""), False)), "", "an edit that changes nothing"
End Sub

Sub Variables()
    Dim e, c, edits, pos, emptied
    Set e = CreateObject("DvrRange.RangeEditor.R1")
    Set c = Sentence()
    ' A variable reaches the member by reference.
    edits = Array(4, 3, "", 0, 4, "A ")
    Same Names(e.ApplyEdits(c, edits, False)), "A", "edits in a variable"
    Same c.Text, "A  sat.", "the text"
    pos = 2
    edits = Array(pos, 1, "")
    emptied = e.ApplyEdits(c, edits, False)
    Same UBound(emptied), -1, "the result kept in a variable"
    Same c.Text, "A sat.", "a position from a variable"
    ' Whole numbers from arithmetic arrive as doubles.
    Same Names(e.ApplyEdits(c, Array(6 / 2, 0, "t"), False)), "", "a position worked out"
    Same c.Text, "A stat.", "the text after it"

    On Error Resume Next
    e.ApplyEdits c, Array(1, 1), False
    ExpectError E_INVALIDARG, "a count not a multiple of 3"
    e.ApplyEdits c, Array(0, 0, "x", 0, 1, ""), False
    ExpectError E_INVALIDARG, "two edits at one place"
    e.ApplyEdits c, Array(100, 0, "x"), False
    ExpectError E_INVALIDARG, "a position past the text"
    e.ApplyEdits c, Array(1.5, 0, "x"), False
    ExpectError E_INVALIDARG, "a fraction"
    e.ApplyEdits Nothing, Array(0, 0, "x"), False
    ExpectError E_POINTER, "no collection"
    On Error GoTo 0
    Same c.Text, "A stat.", "nothing changed by the refusals"
End Sub

group = "literals": Literals
group = "variables": Variables
Finish
