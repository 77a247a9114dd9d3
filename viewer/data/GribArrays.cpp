#include "GribArrays.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>
#include <map>

#include <sys/mman.h>

namespace {

constexpr std::size_t kGribArrayLarge = std::size_t(1) << 20;
constexpr std::size_t kGribArrayHugePage = std::size_t(2) << 20;
constexpr std::size_t kGribArrayKeepLimit = std::size_t(256) << 20;

// Under AddressSanitizer every array comes from the heap, where overruns are caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGribArrayMapped = false;
#else
constexpr bool kGribArrayMapped = true;
#endif

struct TGribArrayPool {
    QMutex Lock;
    std::multimap<std::size_t, void*> Kept;  // by mapped size
    std::size_t KeptBytes = 0;
};

TGribArrayPool& GribArrayPool()
{
    // Never destroyed: arrays of static objects may still be freed at exit.
    static auto* pool = new TGribArrayPool;
    return *pool;
}

std::size_t GribMappedSize(std::size_t bytes)
{
    return (bytes + kGribArrayHugePage - 1) / kGribArrayHugePage * kGribArrayHugePage;
}

// A mapping of the size on a huge-page boundary, so that the kernel can back it with huge pages.
void* GribMapBlock(std::size_t size)
{
    const std::size_t span = size + kGribArrayHugePage;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<quintptr>(mapped);
    const quintptr aligned = (start + kGribArrayHugePage - 1) & ~quintptr(kGribArrayHugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const quintptr end = start + span;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

}  // namespace

void* GribArrayAllocate(std::size_t bytes)
{
    if (!kGribArrayMapped || bytes < kGribArrayLarge)
        return ::operator new(bytes);
    const std::size_t size = GribMappedSize(bytes);
    {
        TGribArrayPool& pool = GribArrayPool();
        QMutexLocker locker(&pool.Lock);
        const auto found = pool.Kept.find(size);
        if (found != pool.Kept.end()) {
            void* block = found->second;
            pool.Kept.erase(found);
            pool.KeptBytes -= size;
            return block;
        }
    }
    return GribMapBlock(size);
}

void GribArrayFree(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (!kGribArrayMapped || bytes < kGribArrayLarge) {
        ::operator delete(block);
        return;
    }
    const std::size_t size = GribMappedSize(bytes);
    {
        TGribArrayPool& pool = GribArrayPool();
        QMutexLocker locker(&pool.Lock);
        if (pool.KeptBytes + size <= kGribArrayKeepLimit) {
            try {
                pool.Kept.emplace(size, block);
                pool.KeptBytes += size;
                return;
            } catch (...) {
                // No room to note it: the block goes back to the system.
            }
        }
    }
    ::munmap(block, size);
}

std::size_t GribArrayKeptBytes()
{
    TGribArrayPool& pool = GribArrayPool();
    QMutexLocker locker(&pool.Lock);
    return pool.KeptBytes;
}
