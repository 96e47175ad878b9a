// first_contact.js: one collection, one range, one edit, by name.
// Needs DvrRange.dll registered (as for first_contact.vbs). Run it with
//     cscript //nologo first_contact.js
var ranges = new ActiveXObject("DvrRange.Ranges.R5");
ranges.Text = "The cat sat on the mat.";
var mat = ranges.AddRange(-1);
mat.Start = 19;
mat.Length = 3;
ranges.InsertString(8, "quietly ");
WScript.Echo(ranges.Text);
WScript.Echo("mat: start " + mat.Start + ", length " + mat.Length + " '" + ranges.RangeText(0) + "'");
