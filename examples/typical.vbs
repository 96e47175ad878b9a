' The typical request, end to end: a collection, a sentence, two ranges over
' two words, an insertion between them, a tag, and the collection's bytes.
' After each step it prints the text, every range with its start, its length
' and the text it covers, and the collection's saved form (its Data bytes) in
' hex, so you can watch the ranges follow the edits.
'
' Needs DvrRange.dll registered (regsvr32 DvrRange.dll); run it with
'     cscript //nologo typical.vbs
Option Explicit

Dim ranges
Set ranges = Create("DvrRange.Ranges.R5")

' CreateObject, or the reason it failed and exit code 1: a script stopped by
' an error may print nothing and still end with 0.
Function Create(progId)
    On Error Resume Next
    Set Create = CreateObject(progId)
    If Err.Number <> 0 Then
        WScript.Echo "CreateObject(""" & progId & """) failed: error " & Err.Number & " (" & Err.Description & ")"
        WScript.Echo "Is DvrRange.dll registered for the architecture of this cscript?"
        WScript.Quit 1
    End If
End Function

' --- Printing -----------------------------------------------------------------

Sub Show(stepTitle)
    Dim i, r, bytes
    WScript.Echo "== " & stepTitle
    WScript.Echo "   Text:  '" & ranges.Text & "'"
    For i = 0 To ranges.Count - 1
        Set r = ranges.item(i)
        WScript.Echo "   range " & i & ": start " & r.Start & ", length " & r.Length & " '" & ranges.RangeText(i) & "'"
    Next
    bytes = HexOf(ranges.Data)
    WScript.Echo "   Data:  " & (Len(bytes) + 1) \ 3 & " bytes: " & bytes
    WScript.Echo ""
End Sub

' The bytes of a byte array as hex pairs. Not every script host can index a
' byte array or offers LenB/MidB/AscB, so the array is read as a string: CStr
' packs two bytes into each character, a marker appended byte-wise shows an odd
' count, and a regular expression finds each character's code.
Dim codeTest
Set codeTest = New RegExp

Function CodeOf(ch)
    Dim lo, hi, middle
    CodeOf = 0
    If ch = Chr(0) Then Exit Function
    lo = 1
    hi = 65535
    Do While lo < hi
        middle = (lo + hi) \ 2
        codeTest.Pattern = "^[\u" & Right("000" & Hex(lo), 4) & "-\u" & Right("000" & Hex(middle), 4) & "]$"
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

' --- The request ----------------------------------------------------------------

WScript.Echo "Data, shown in hex after each step, is the collection saved as bytes: texts, properties, ranges."
WScript.Echo ""
Show "a new collection"

ranges.Text = "The cat sat on the mat."
Show "Text set to a sentence"

Dim cat, mat
Set cat = ranges.AddRange(-1)
cat.Start = 4
cat.Length = 3
Set mat = ranges.AddRange(-1)
mat.Start = 19
mat.Length = 3
Show "two ranges over 'cat' and 'mat'"

ranges.InsertString 8, "quietly "
Show "InsertString(8, 'quietly '): 'mat' moves right, 'cat' stays"

Dim tag
tag = ranges.InsertTag(0, 1)
Show "InsertTag(0, 1) added '" & tag & "' and its range at index 0"

Dim copy
Set copy = Create("DvrRange.Ranges.R5")
copy.Data = ranges.Data
WScript.Echo "== a second collection made from those bytes"
WScript.Echo "   Text:  '" & copy.Text & "', " & copy.Count & " ranges, range 2 covers '" & copy.RangeText(2) & "'"

' run-demo.sh looks for this line: the script host exits with 0 even when a
' script error stopped the script before it got here.
WScript.Echo ""
WScript.Echo "demo finished"
