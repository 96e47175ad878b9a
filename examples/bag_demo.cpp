// A host that keeps named values in a standalone bag object: put, read, list
// and delete, printing the bag after each step.

#include <cstdio>
#include <objbase.h>

#include "range/DovraPropertyBag.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Variant.h"

namespace {

// Prints no line break, so the caller can put text before and after it on the same line. A null
// BSTR stands for an empty string and is shown as "".
void Describe(const VARIANT& value)
{
    switch (V_VT(&value)) {
    case VT_I2: std::printf("%d (16-bit integer)", V_I2(&value)); break;
    case VT_I4: std::printf("%ld (32-bit integer)", static_cast<long>(V_I4(&value))); break;
    case VT_BSTR: std::printf("\"%ls\" (string)", V_BSTR(&value) ? V_BSTR(&value) : L""); break;
    case VT_BOOL: std::printf("%s (boolean)", V_BOOL(&value) ? "true" : "false"); break;
    case VT_EMPTY: std::printf("(empty)"); break;
    default: std::printf("(type %u)", V_VT(&value)); break;
    }
}

// Walks the indexes 0 to count - 1, fetching each name by index and then the value by that name.
// An empty bag gives the heading line alone.
void List(IDovraPropertyBag* bag, const char* step)
{
    LONG count = 0;
    bag->get_PropCount(&count);
    std::printf("%s: %ld value(s)\n", step, static_cast<long>(count));
    for (LONG i = 0; i < count; ++i) {
        // Declared inside the loop, so each pass receives into a fresh name and value.
        Bstr name;
        Variant value;
        bag->get_PropName(i, name.Receive());
        bag->get_Property(name.Get(), &value);
        std::printf("  [%ld] %ls = ", static_cast<long>(i), name.Get());
        Describe(value.Get());
        std::printf("\n");
    }
}

void Put(IDovraPropertyBag* bag, const wchar_t* name, Variant value)
{
    // The temporary Bstr lives until the end of the full expression, so the name stays valid for
    // the whole call.
    HRESULT hr = bag->put_Property(Bstr::FromText(name).Get(), value.Get());
    std::printf("put %ls -> 0x%08lx\n", name, static_cast<unsigned long>(hr));
}

}  // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner block releases the bag and the variants before Term and CoUninitialize run
        // below.
        ComPtr<IDovraPropertyBag> bag;
        if (FAILED(CreateComInstance<CDovraPropertyBag>(nullptr, IID_IDovraPropertyBag, bag.ReceiveVoid()))) return 1;

        Variant author;
        V_VT(&author) = VT_BSTR;
        // Detach hands the string over to the variant. Without it the temporary Bstr would free
        // the string at the end of this statement and leave the variant with a dangling pointer.
        V_BSTR(&author) = Bstr::FromText(L"Ada").Detach();
        Put(bag.Get(), L"author", std::move(author));
        Variant pages;
        V_VT(&pages) = VT_R8;
        V_R8(&pages) = 41.5;  // stored as the nearest 32-bit integer
        Put(bag.Get(), L"pages", std::move(pages));
        Variant draft;
        V_VT(&draft) = VT_BOOL;
        // VARIANT_TRUE is -1, with all 16 bits set, and not the C++ value 1.
        V_BOOL(&draft) = VARIANT_TRUE;
        Put(bag.Get(), L"draft", std::move(draft));
        List(bag.Get(), "after three puts");

        Variant pagesAgain;
        HRESULT hr = bag->get_Property(Bstr::FromText(L"pages").Get(), &pagesAgain);
        std::printf("read pages -> 0x%08lx, ", static_cast<unsigned long>(hr));
        Describe(pagesAgain.Get());
        std::printf("\n");
        Variant missing;
        // No property was put under this name, so only the result code is printed and the variant
        // is not described.
        hr = bag->get_Property(Bstr::FromText(L"title").Get(), &missing);
        std::printf("read title -> 0x%08lx (not there)\n", static_cast<unsigned long>(hr));

        hr = bag->DeleteProperty(Bstr::FromText(L"pages").Get());
        std::printf("delete pages -> 0x%08lx\n", static_cast<unsigned long>(hr));
        List(bag.Get(), "after the delete");
        bag->DeleteAll();
        List(bag.Get(), "after DeleteAll");
    }
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
