#pragma once
// The standalone bag object: named values a host keeps for itself.

#include "DvrRange.h"
#include "range/PropertyBagMembers.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"

class CDovraPropertyBag : public ObjectRoot,
                          public PropertyBagMembers<IDovraPropertyBag, CDovraPropertyBag> {
public:
    using Interfaces = InterfaceMap<IDovraPropertyBag, IDispatch>;
};
