#pragma once
// The edits a host hands the range editor, read and checked before anything
// is locked or changed: triples of position, length removed and text
// inserted, in one VARIANT that holds a vector of VARIANTs (as a value or by
// reference, as scripts pass variables) or a script's array object (JScript's
// arrays reach a member as objects with a length and numbered elements).
// Anything else, and any triple out of shape, is refused with E_INVALIDARG.

#include <memory>
#include <vector>

#include "DvrRange.h"
#include "com/SafeArrayData.h"
#include "com/Variant.h"
#include "range/TextStore.h"

class EditList {
public:
    explicit EditList(const VARIANT& edits);

    // Sorted by position; no two at one position and no stretches that
    // overlap. Their texts point into the host's array (or into copies kept
    // here), valid while this list lives.
    const std::vector<TextEdit>& Edits() const noexcept { return m_edits; }

private:
    // The triples of count elements, element(i) giving the i-th, asked for
    // in order.
    template <class Element>
    void Read(size_t count, Element&& element);

    std::unique_ptr<SafeArrayData> m_access;  // the host's array, held for the call
    std::vector<Variant> m_copies;            // the elements of a script's array object, as fetched
    std::vector<TextEdit> m_edits;
};
