// JScript as a real host of the range editor: batches of edits given as
// JScript arrays (an Array(...) call, a literal, a variable), the emptied
// ranges turned into a JScript array with VBArray and walked, by name through
// the registered type library. Prints "host checks passed" and exits 0 only
// when every check held. The checks (fail, same, throws, runGroups) and the
// helpers names and namedRanges are those of checks.js, which the build puts
// in front of this script.

function spans(rs) {
    var s = "";
    for (var i = 0; i < rs.Count; i++) s += "[" + rs.item(i).Start + ", " + rs.item(i).Length + ")";
    return s;
}

// 'The cat sat.' with A [4, 3) "cat", B [8, 3) "sat", C [0, 12) the sentence,
// D [12, 0) empty; origin 'cat sat' with A [0, 3), B [4, 3), C [0, 7), D [7, 0).
function sentence() {
    return namedRanges("The cat sat.", "cat sat", [["A", 4, 3, 0, 3], ["B", 8, 3, 4, 3], ["C", 0, 12, 0, 7], ["D", 12, 0, 7, 0]]);
}

var groups = [
    ["arrays", function () {
        var e = new ActiveXObject("DvrRange.RangeEditor.R1"), c = sentence();
        var emptied = new VBArray(e.ApplyEdits(c, Array(8, 3, "ran", 4, 3, "dog", 11, 0, " off"), false)).toArray();
        same(emptied.length, 2, "the emptied ranges as a JScript array");
        same(emptied[0].Property("name") + emptied[1].Property("name"), "AB", "cat and sat, in array order");
        same(c.Text, "The dog ran off.", "the text");
        same(spans(c), "[4, 0)[8, 0)[0, 16)[16, 0)", "the ranges");

        c = sentence();
        same(names(e.ApplyEdits(c, [0, 4, ""], true)), "A", "a literal, on the origin pair");
        same(c.OriginText, "sat", "the origin text");
        same(c.Text, "The cat sat.", "the text is not touched");

        var edits = [4, 3, "", 0, 4, "A "];
        same(names(e.ApplyEdits(c, edits, false)), "A", "edits in a variable");
        same(c.Text, "A  sat.", "the text after them");
        var pos = 2;
        same(names(e.ApplyEdits(c, [pos, 1, ""], false)), "", "a position from a variable");
        same(c.Text, "A sat.", "the text after it");
        same(new VBArray(e.ApplyEdits(c, [], false)).toArray().length, 0, "no edits: an empty array");
    }],
    ["refusals", function () {
        var e = new ActiveXObject("DvrRange.RangeEditor.R1"), c = sentence();
        throws(E_INVALIDARG, "a count not a multiple of 3", function () { return e.ApplyEdits(c, [1, 1], false); });
        throws(E_INVALIDARG, "stretches that overlap", function () {
            return e.ApplyEdits(c, [4, 3, "", 5, 1, ""], false);
        });
        throws(E_INVALIDARG, "a position past the text", function () { return e.ApplyEdits(c, [13, 0, "x"], false); });
        throws(E_INVALIDARG, "a fraction", function () { return e.ApplyEdits(c, [1.5, 0, "x"], false); });
        throws(E_INVALIDARG, "a text that is a number", function () { return e.ApplyEdits(c, [1, 0, 7], false); });
        same(c.Text, "The cat sat.", "nothing changed by the refusals");
    }]
];

runGroups(groups);
