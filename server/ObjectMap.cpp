#include "server/ObjectMap.h"
#include "server/Module.h"

void ReleaseClassObjects(ObjectMapEntry* map, size_t mapSize)
{
    for (size_t i = 0; i < mapSize; ++i) {
        if (IUnknown* object = map[i].classObject) {
            map[i].classObject = nullptr;
            object->Release();
        }
    }
}
