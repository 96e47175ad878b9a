' first_contact.vbs: one collection, one range, one edit, by name.
' Needs DvrRange.dll registered (regsvr32 DvrRange.dll, or for the current
' user only: regsvr32 /n /i:user DvrRange.dll). Run it with
'     cscript //nologo first_contact.vbs
' (the 32-bit cscript, %WINDIR%\SysWOW64\cscript.exe, for the x86 DLL).
Option Explicit
Dim ranges, mat
Set ranges = CreateObject("DvrRange.Ranges.R5")
ranges.Text = "The cat sat on the mat."
Set mat = ranges.AddRange(-1)
mat.Start = 19
mat.Length = 3
ranges.InsertString 8, "quietly "
WScript.Echo ranges.Text
WScript.Echo "mat: start " & mat.Start & ", length " & mat.Length & " '" & ranges.RangeText(0) & "'"
