// first_contact.cpp: one collection, one range, one edit.
#include <windows.h>
#include <cstdio>
#include "DvrRange.h"

// Prints the call that failed and its HRESULT; true on success.
static bool Ok(HRESULT hr, const char* call)
{
    // A success code other than S_OK, such as S_FALSE, passes as well.
    if (FAILED(hr)) std::printf("%s failed: HRESULT 0x%08lX\n", call, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

static void ShowRange(IDovraRange* range, const char* name)
{
    LONG start = 0, length = 0;
    if (Ok(range->get_Start(&start), "get_Start") && Ok(range->get_Length(&length), "get_Length"))
        std::printf("range over '%s': start %ld, length %ld\n", name, static_cast<long>(start),
                    static_cast<long>(length));
}

static void ShowText(IDovraRanges* ranges)
{
    BSTR text = nullptr;
    // A null BSTR is a valid empty string, but printf needs a real pointer.
    if (Ok(ranges->get_Text(&text), "get_Text")) std::printf("Text: %ls\n", text ? text : L"");
    SysFreeString(text);
}

int main()
{
    // Must succeed before any object is created on this thread; each successful call, S_FALSE
    // included, needs its own CoUninitialize.
    if (!Ok(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx")) return 1;
    bool done = false;
    // Both pointers start null so that the cleanup below can tell which objects were obtained,
    // wherever the chain of calls stopped.
    IDovraRanges5* ranges = nullptr;
    IDovraRange* mat = nullptr;
    BSTR sentence = SysAllocString(L"The cat sat on the mat.");
    BSTR words = SysAllocString(L"quietly ");
    if (!sentence || !words) {
        std::printf("SysAllocString failed\n");
    } else if (Ok(CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRanges5,
                                   reinterpret_cast<void**>(&ranges)),
                  "CoCreateInstance(DovraRanges)")) {
        std::printf("DovraRanges created\n");
        // Counting from 0, "mat" takes up units 19 to 21 of the sentence, hence start 19 and
        // length 3.
        if (Ok(ranges->put_Text(sentence), "put_Text") && Ok(ranges->AddRange(-1, &mat), "AddRange") &&
            Ok(mat->put_Start(19), "put_Start") && Ok(mat->put_Length(3), "put_Length")) {
            ShowText(ranges);
            ShowRange(mat, "mat");
            std::printf("InsertString(8, \"quietly \")\n");
            // The eight units of "quietly " go in before "sat", so the word "mat" now begins at 19
            // + 8 = 27; the second ShowRange prints the range's own numbers to compare.
            if (Ok(ranges->InsertString(8, words), "InsertString")) {
                ShowText(ranges);
                ShowRange(mat, "mat");
                done = true;
            }
        }
    }
    // Interface pointers must be released before CoUninitialize, which may unload the server's
    // library.
    if (mat) mat->Release();
    if (ranges) ranges->Release();
    SysFreeString(words);
    SysFreeString(sentence);
    CoUninitialize();
    return done ? 0 : 1;
}
