' VBScript as a real host of the range query: each result iterated with
' For Each, by name through the registered type library.
' Prints "host checks passed" and exits 0 only when every check held. The
' checks (Fail, Same, ExpectError, Finish) and the helpers Names and
' NamedRanges are those of checks.vbs, which the build puts in front of this
' script.

' 'The cat sat on the mat.' with A [4, 3) "cat", B [8, 3) "sat", C [0, 23)
' the sentence, D [10, 0) empty; origin pairs A [0, 3), B [4, 3), C, D [10, 0).
Function Sentence()
    Set Sentence = NamedRanges("The cat sat on the mat.", "cat sat", Array("A", 4, 3, 0, 3, "B", 8, 3, 4, 3, "C", 0, 23, 0, 7, "D", 10, 0, 10, 0))
End Function

Sub Positions()
    Dim q, c, r, n, pos
    Set q = CreateObject("DvrRange.RangeQuery.R1")
    Set c = Sentence()

    n = 0
    For Each r In q.RangesAt(c, 10, False)
        n = n + 1
        If Not IsObject(r) Then Fail "each element is an object"
    Next
    Same n, 3, "For Each over RangesAt"
    Same Names(q.RangesAt(c, 10, False)), "BCD", "at 10: sat, the sentence, the empty range"
    Same Names(q.RangesAt(c, 4, True)), "BC", "at origin 4"
    Same Names(q.RangesIn(c, 6, 3, False)), "ABC", "stretch [6, 9)"
    Same Names(q.RangesIn(c, 11, 0, False)), "BC", "empty stretch on B's end"
    Same Names(q.RangesIn(c, 2147483647, 2147483647, False)), "", "a stretch past the text"

    pos = 5
    Same Names(q.RangesAt(c, pos, False)), "AC", "a position held in a variable"

    ' No match: the loop runs zero times.
    n = 0
    For Each r In q.RangesAt(c, 100, False)
        n = n + 1
    Next
    Same n, 0, "no match"
    Same UBound(q.RangesAt(c, 100, False)), -1, "an empty array"

    ' The elements are the collection's own ranges.
    For Each r In q.RangesAt(c, 4, False)
        If r.Property("name") = "A" Then r.Length = 7
    Next
    Same c.item(0).Length, 7, "a change through a result"

    On Error Resume Next
    q.RangesIn c, 0, -1, False
    ExpectError E_INVALIDARG, "a negative length"
    q.RangesAt Nothing, 0, False
    ExpectError E_POINTER, "no collection"
    On Error GoTo 0
End Sub

Sub Properties()
    Dim q, c, name, value
    Set q = CreateObject("DvrRange.RangeQuery.R1")
    Set c = Sentence()
    c.item(0).Property("kind") = "noun"
    c.item(1).Property("kind") = "verb"
    c.item(3).Property("kind") = "noun"

    Same Names(q.RangesWith(c, "kind")), "ABD", "by name"
    Same Names(q.RangesWith(c, "kind", "noun")), "AD", "by name and value"
    Same Names(q.RangesWith(c, "")), "ABCD", "an empty name: every range"
    Same Names(q.RangesWith(c, "kind", "Noun")), "", "values compare case-sensitively"
    ' Variables arrive by reference and are taken as their values.
    name = "kind"
    value = "verb"
    Same Names(q.RangesWith(c, name, value)), "B", "name and value in variables"

    On Error Resume Next
    q.RangesWith c, 5
    ExpectError E_INVALIDARG, "a name that is no string"
    On Error GoTo 0
End Sub

group = "positions": Positions
group = "properties": Properties

Finish
