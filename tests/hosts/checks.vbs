' The checks that every VBScript host script uses. The build puts this file
' in front of each script (tests/CMakeLists.txt): cscript here runs no .wsf
' job and its VBScript has no ExecuteGlobal, so a script cannot include
' another as it runs.
Option Explicit

Const E_NOTIMPL = &H80004001
Const E_NOINTERFACE = &H80004002
Const E_POINTER = &H80004003
Const E_INVALIDARG = &H80070057

Dim failures, group
failures = 0

Sub Fail(what)
    failures = failures + 1
    WScript.Echo "FAIL [" & group & "] " & what
End Sub

Sub Same(actual, expected, what)
    If actual <> expected Then Fail what & ": got " & actual & ", expected " & expected
End Sub

' VBScript reports some HRESULTs under numbers of its own.
Function ScriptNumber(hr)
    Select Case hr
        Case E_INVALIDARG: ScriptNumber = 5
        Case E_NOINTERFACE: ScriptNumber = 430
        Case E_NOTIMPL: ScriptNumber = 445
        Case Else: ScriptNumber = hr
    End Select
End Function

' Right after a statement run under On Error Resume Next.
Sub ExpectError(hr, what)
    Dim got
    got = Err.Number
    Err.Clear
    If got <> ScriptNumber(hr) Then Fail what & ": error " & Hex(got) & ", expected the error of " & Hex(hr)
End Sub

' The names of the ranges a result holds, in its order, met through For Each.
Function Names(result)
    Dim r, s
    For Each r In result
        s = s & r.Property("name")
    Next
    Names = s
End Function

' A collection over text and originText with one range per row of rows, each
' row five items: the name property, start, length, origin start, origin length.
Function NamedRanges(text, originText, rows)
    Dim rs, i, r
    Set rs = CreateObject("DvrRange.Ranges.R5")
    rs.Text = text
    rs.OriginText = originText
    For i = 0 To UBound(rows) Step 5
        Set r = rs.AddRange(-1)
        r.Property("name") = rows(i)
        r.Start = rows(i + 1)
        r.Length = rows(i + 2)
        r.OriginStart = rows(i + 3)
        r.OriginLength = rows(i + 4)
    Next
    Set NamedRanges = rs
End Function

' Ends the script: exit code 0 and "host checks passed" only when every check held.
Sub Finish()
    If failures > 0 Then
        WScript.Echo failures & " check(s) failed"
        WScript.Quit 1
    End If
    WScript.Echo "host checks passed"
    WScript.Quit 0
End Sub

