#pragma once
// The standalone bag object: named values a host keeps for itself. All it
// does is the six bag members; the class object creates it through
// CreateComInstance<CDovraPropertyBag>.

#include "DvrRange.h"
#include "range/PropertyBagMembers.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"

class CDovraPropertyBag : public ObjectRoot,
                          public PropertyBagMembers<IDovraPropertyBag, CDovraPropertyBag> {
public:
    using Interfaces = InterfaceMap<IDovraPropertyBag, IDispatch>;
};
