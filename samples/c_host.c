/* c_host.c: the first contact from C, through the interface tables (lpVtbl).
 * One collection, two ranges, one edit, and the collection's Data bytes.
 *
 *   x86_64-w64-mingw32-gcc -Wall -Wextra -static -I../include -o c_host.exe c_host.c ../include/DvrRange_i.c -lole32 -loleaut32
 *
 * (i686-w64-mingw32-gcc for 32 bits.) Every call's HRESULT is checked. */
#include <windows.h>
#include <stdio.h>
#include "DvrRange.h"

static int Ok(HRESULT hr, const char* call)
{
    if (FAILED(hr)) printf("%s failed: HRESULT 0x%08lX\n", call, (unsigned long)hr);
    return SUCCEEDED(hr);
}

/* Adds a range over [start, start + length) of the text. */
static IDovraRange* AddWord(IDovraRanges2* ranges, LONG start, LONG length)
{
    IDovraRange* range = NULL;
    if (!Ok(ranges->lpVtbl->AddRange(ranges, -1, &range), "AddRange")) return NULL;
    if (Ok(range->lpVtbl->put_Start(range, start), "put_Start") &&
        Ok(range->lpVtbl->put_Length(range, length), "put_Length"))
        return range;
    range->lpVtbl->Release(range);
    return NULL;
}

static void ShowRange(IDovraRange* range, const char* name)
{
    LONG start = 0, length = 0;
    if (Ok(range->lpVtbl->get_Start(range, &start), "get_Start") &&
        Ok(range->lpVtbl->get_Length(range, &length), "get_Length"))
        printf("%s: start %ld, length %ld\n", name, (long)start, (long)length);
}

int main(void)
{
    IDovraRanges2* ranges = NULL;
    IDovraRange* cat = NULL;
    IDovraRange* mat = NULL;
    BSTR sentence = SysAllocString(L"The cat sat on the mat.");
    BSTR words = SysAllocString(L"black ");
    VARIANT data;
    int done = 0;

    VariantInit(&data);
    if (!Ok(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), "CoInitializeEx")) return 1;
    if (sentence && words &&
        Ok(CoCreateInstance(&CLSID_DovraRanges, NULL, CLSCTX_INPROC_SERVER, &IID_IDovraRanges2, (void**)&ranges),
           "CoCreateInstance(DovraRanges)") &&
        Ok(ranges->lpVtbl->put_Text(ranges, sentence), "put_Text") &&
        (cat = AddWord(ranges, 4, 3)) != NULL && (mat = AddWord(ranges, 19, 3)) != NULL) {
        printf("InsertString(4, \"black \")\n");
        if (Ok(ranges->lpVtbl->InsertString(ranges, 4, words), "InsertString") &&
            Ok(ranges->lpVtbl->get_Data(ranges, &data), "get_Data")) {
            ShowRange(cat, "cat");
            ShowRange(mat, "mat");
            printf("Data: %lu bytes\n", (unsigned long)data.parray->rgsabound[0].cElements);
            done = 1;
        }
    }
    VariantClear(&data);
    if (mat) mat->lpVtbl->Release(mat);
    if (cat) cat->lpVtbl->Release(cat);
    if (ranges) ranges->lpVtbl->Release(ranges);
    SysFreeString(words);
    SysFreeString(sentence);
    CoUninitialize();
    return done ? 0 : 1;
}
