#include "range/DovraPropertyBag.h"

// Everything the bag object does is its six bag members; the class object
// creates it through CreateComInstance<CDovraPropertyBag>.
