#pragma once
// Memory of the viewer's large value arrays (field values, integer codes). A block of 1 MiB or
// more is mapped on its own, asking for huge pages, and when freed is kept (up to 256 MiB in all)
// for the next array of the same size: a file loaded again, or the next file of the same grid,
// reuses memory the process already touched. Smaller arrays come from the heap. An array sized
// without a value (resize(n), a constructor with a count only) is not cleared. Any thread.

#include <QtGlobal>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

void* GribArrayAllocate(std::size_t bytes);
void GribArrayFree(void* block, std::size_t bytes) noexcept;
// Bytes now kept for reuse.
std::size_t GribArrayKeptBytes();

template <typename T>
struct TGribArrayAllocator {
    using value_type = T;
    TGribArrayAllocator() = default;
    template <typename U>
    TGribArrayAllocator(const TGribArrayAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(GribArrayAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { GribArrayFree(p, n * sizeof(T)); }
    // Elements made without a value are left as they are: every user writes each element it sized.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const TGribArrayAllocator<U>&) const noexcept
    {
        return true;
    }
};

using TArrayOfSingle = std::vector<float, TGribArrayAllocator<float>>;
using TUnpackedArray = std::vector<qint32, TGribArrayAllocator<qint32>>;
