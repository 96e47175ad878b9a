// The checks that every JScript host script uses. The build puts this file in
// front of each script (tests/CMakeLists.txt), as it does for the VBScript
// ones, whose checks cannot be included as a script runs.

var E_NOTIMPL = 0x80004001, E_NOINTERFACE = 0x80004002, E_POINTER = 0x80004003, E_INVALIDARG = 0x80070057;

var failures = 0, group = "";

function fail(what) {
    failures++;
    WScript.Echo("FAIL [" + group + "] " + what);
}

function same(actual, expected, what) {
    if (actual !== expected) fail(what + ": got " + actual + ", expected " + expected);
}

function hex(n) { return (n >>> 0).toString(16); }

// The call must fail with the member's HRESULT. A property get whose value is
// not used goes out as a method call, which the type information refuses, so
// the calls return what they get.
function throws(hr, what, call) {
    try {
        call();
    } catch (e) {
        if ((e.number >>> 0) !== hr) fail(what + ": error " + hex(e.number) + ", expected " + hex(hr));
        return;
    }
    fail(what + ": no error");
}

// The names of the ranges a result holds, in its order.
function names(result) {
    var ranges = new VBArray(result).toArray(), s = "";
    for (var i = 0; i < ranges.length; i++) s += ranges[i].Property("name");
    return s;
}

// A collection over text and originText with one range per row of rows, each
// row [name property, start, length, origin start, origin length].
function namedRanges(text, originText, rows) {
    var rs = new ActiveXObject("DvrRange.Ranges.R5");
    rs.Text = text;
    rs.OriginText = originText;
    for (var i = 0; i < rows.length; i++) {
        var r = rs.AddRange(-1);
        r.Property("name") = rows[i][0];
        r.Start = rows[i][1];
        r.Length = rows[i][2];
        r.OriginStart = rows[i][3];
        r.OriginLength = rows[i][4];
    }
    return rs;
}

// Runs each [name, function] group, a script error ending only its own group,
// then ends the script: exit code 0 and "host checks passed" only when every
// check held.
function runGroups(groups) {
    for (var g = 0; g < groups.length; g++) {
        group = groups[g][0];
        try {
            groups[g][1]();
        } catch (e) {
            fail("unexpected error " + hex(e.number) + " " + e.description);
        }
    }
    if (failures > 0) {
        WScript.Echo(failures + " check(s) failed");
        WScript.Quit(1);
    }
    WScript.Echo("host checks passed");
    WScript.Quit(0);
}

