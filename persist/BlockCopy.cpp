/*
 * Moves a counted run of bytes between streams in chunks, raising on a failed or short transfer
 * and committing the destination last. The new-stream copy first tries to write straight from the
 * source's memory image. Failing that, it runs a buffered loop that sets the destination's size
 * ahead of its writes.
 */
#include "persist/BlockCopy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "com/HResultError.h"
#include "persist/RangesStream.h"

void CopyBlock(StreamAdapter& from, StreamAdapter& to, ULONG count)
{
    // A zero count returns before the commit, so the destination is not touched at all.
    if (count == 0) return;
    ULONG bufferSize = std::min(count, kBlockCopyBuffer);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
    if (!buffer) Raise(E_OUTOFMEMORY);
    for (ULONG left = count; left > 0;) {
        ULONG chunk = std::min(left, bufferSize);
        if (from.Read(buffer.get(), chunk, E_UNEXPECTED) != chunk) Raise(E_FAIL);
        to.Write(buffer.get(), chunk, E_UNEXPECTED);
        left -= chunk;
    }
    to.Commit(E_UNEXPECTED);
}

namespace {

void SetStreamSize(IStream* stream, ULONG size)
{
    ULARGE_INTEGER length;
    length.QuadPart = size;
    if (FAILED(stream->SetSize(length))) Raise(E_OUTOFMEMORY);
}

void WriteToNewStream(IStream* to, const void* data, ULONG size)
{
    ULONG written = 0;
    if (FAILED(to->Write(data, size, &written)) || written != size) Raise(E_UNEXPECTED);
}

}  // namespace

void CopyBlockToNewStream(StreamAdapter& from, IStream* to, ULONG count)
{
    if (count == 0) return;
    if (CRangesStream* memory = from.OwnMemoryStream()) {
        ULONG available;
        const BYTE* bytes = memory->Unread(available);
        if (count <= available) {
            SetStreamSize(to, count);
            WriteToNewStream(to, bytes, count);
            // The bytes were taken without Read, so the source is moved past them here, once the
            // write has succeeded.
            memory->Skip(count);
            if (FAILED(to->Commit(STGC_DEFAULT))) Raise(E_UNEXPECTED);
            return;
        }
    }
    ULONG bufferSize = std::min(count, kBlockCopyBuffer);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
    if (!buffer) Raise(E_OUTOFMEMORY);
    ULONG reserved = 0;
    for (ULONG done = 0; done < count;) {
        ULONG chunk = std::min(count - done, bufferSize);
        if (from.Read(buffer.get(), chunk, E_UNEXPECTED) != chunk) Raise(E_FAIL);
        if (done + chunk > reserved) {
            // For count 200000 the sizes set are 65536, 131072, then 200000: doubling would give
            // 262144, but the cap at count leaves no unused tail. The 64-bit product keeps
            // doubling from wrapping.
            reserved = static_cast<ULONG>(std::min<ULONGLONG>(count, std::max<ULONGLONG>(done + chunk, 2ull * reserved)));
            SetStreamSize(to, reserved);
        }
        WriteToNewStream(to, buffer.get(), chunk);
        done += chunk;
    }
    if (FAILED(to->Commit(STGC_DEFAULT))) Raise(E_UNEXPECTED);
}
