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

' Ends the script: exit code 0 and "host checks passed" only when every check held.
Sub Finish()
    If failures > 0 Then
        WScript.Echo failures & " check(s) failed"
        WScript.Quit 1
    End If
    WScript.Echo "host checks passed"
    WScript.Quit 0
End Sub

