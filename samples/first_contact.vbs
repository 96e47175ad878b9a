' first_contact.vbs: one collection, one range, one edit, by name.
' Needs DvrRange.dll registered (regsvr32 DvrRange.dll, or for the current
' user only: regsvr32 /n /i:user DvrRange.dll). Run it with
'     cscript //nologo first_contact.vbs
' (the 32-bit cscript, %WINDIR%\SysWOW64\cscript.exe, for the x86 DLL).
Option Explicit
Dim ranges, mat
Set ranges = Create("DvrRange.Ranges.R5")
ranges.Text = "The cat sat on the mat."
Set mat = ranges.AddRange(-1)
mat.Start = 19
mat.Length = 3
ranges.InsertString 8, "quietly "
WScript.Echo ranges.Text
WScript.Echo "mat: start " & mat.Start & ", length " & mat.Length & " '" & ranges.RangeText(0) & "'"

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
