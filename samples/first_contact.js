// first_contact.js: one collection, one range, one edit, by name.
// Needs DvrRange.dll registered (as for first_contact.vbs). Run it with
//     cscript //nologo first_contact.js
var ranges = create("DvrRange.Ranges.R5");
ranges.Text = "The cat sat on the mat.";
var mat = ranges.AddRange(-1);
mat.Start = 19;
mat.Length = 3;
ranges.InsertString(8, "quietly ");
WScript.Echo(ranges.Text);
WScript.Echo("mat: start " + mat.Start + ", length " + mat.Length + " '" + ranges.RangeText(0) + "'");

// new ActiveXObject, or the reason it failed and exit code 1: a script
// stopped by an error may print nothing and still end with 0.
function create(progId) {
    try {
        return new ActiveXObject(progId);
    } catch (e) {
        WScript.Echo("new ActiveXObject(\"" + progId + "\") failed: error 0x" + (e.number >>> 0).toString(16) +
                     " (" + e.description + ")");
        WScript.Echo("Is DvrRange.dll registered for the architecture of this cscript?");
        WScript.Quit(1);
    }
}
