// JScript as a real host of the range query: each result turned into a
// JScript array with VBArray and walked, by name through the registered type
// library. Prints "host checks passed" and exits 0 only when every check held.
// The checks (fail, same, throws, runGroups) and the helpers names and
// namedRanges are those of checks.js, which the build puts in front of this
// script.

// 'The cat sat on the mat.' with A [4, 3) "cat", B [8, 3) "sat", C [0, 23)
// the sentence, D [10, 0) empty; origin pairs A [0, 3), B [4, 3), C, D [10, 0).
function sentence() {
    return namedRanges("The cat sat on the mat.", "cat sat", [["A", 4, 3, 0, 3], ["B", 8, 3, 4, 3], ["C", 0, 23, 0, 7], ["D", 10, 0, 10, 0]]);
}

var groups = [
    ["positions", function () {
        var q = new ActiveXObject("DvrRange.RangeQuery.R1"), c = sentence();
        var found = new VBArray(q.RangesAt(c, 10, false)).toArray();
        same(found.length, 3, "RangesAt as a JScript array");
        same(names(q.RangesAt(c, 10, false)), "BCD", "at 10: sat, the sentence, the empty range");
        same(names(q.RangesAt(c, 4, true)), "BC", "at origin 4");
        same(names(q.RangesIn(c, 6, 3, false)), "ABC", "stretch [6, 9)");
        same(names(q.RangesIn(c, 11, 0, false)), "BC", "empty stretch on B's end");
        same(new VBArray(q.RangesAt(c, 100, false)).toArray().length, 0, "no match: an empty array");

        same(names(q.RangesIn(c, 0, 5, false)), "AC", "stretch [0, 5)");
        var pos = 5;
        same(names(q.RangesAt(c, pos, false)), "AC", "a position held in a variable");

        found[0].Length = 5;
        same(c.item(1).Length, 5, "a change through a result");
        throws(E_INVALIDARG, "a negative length", function () { return q.RangesIn(c, 0, -1, false); });
    }],
    ["properties", function () {
        var q = new ActiveXObject("DvrRange.RangeQuery.R1"), c = sentence();
        c.item(0).Property("kind") = "noun";
        c.item(1).Property("kind") = "verb";
        c.item(3).Property("kind") = "noun";
        same(names(q.RangesWith(c, "kind")), "ABD", "by name");
        same(names(q.RangesWith(c, "kind", "noun")), "AD", "by name and value");
        same(names(q.RangesWith(c, "")), "ABCD", "an empty name: every range");
        same(names(q.RangesWith(c, "kind", "Noun")), "", "values compare case-sensitively");
        throws(E_INVALIDARG, "a name that is no string", function () { return q.RangesWith(c, 5); });
    }]
];

runGroups(groups);
