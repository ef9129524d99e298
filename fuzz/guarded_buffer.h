// Host buffers for the plug-in fuzz targets: the last byte of a buffer lies right before an
// inaccessible page, and everything before its first byte is poisoned for AddressSanitizer, so
// the library reading or writing one byte outside it is reported at once.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_host {

class GuardedBuffer {
  public:
    static constexpr size_t CAPACITY = size_t{1} << 20;
    static constexpr size_t GUARD = size_t{1} << 16;  // inaccessible bytes on either side

    GuardedBuffer() {
        void* region = ::mmap(nullptr, CAPACITY + 2 * GUARD, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            std::perror("mmap");
            std::abort();
        }
        base_ = static_cast<uint8_t*>(region);
        ::mprotect(base_, GUARD, PROT_NONE);
        ::mprotect(base_ + GUARD + CAPACITY, GUARD, PROT_NONE);
        ASAN_POISON_MEMORY_REGION(base_ + GUARD, CAPACITY);
    }
    ~GuardedBuffer() { ::munmap(base_, CAPACITY + 2 * GUARD); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // `size` usable bytes (at most CAPACITY) that end where the guard page begins; the rest of
    // the region is poisoned. A size of 0 gives an address at which no byte may be touched.
    uint8_t* place(size_t size) {
        uint8_t* const end = base_ + GUARD + CAPACITY;
        ASAN_POISON_MEMORY_REGION(end - placed_, placed_);  // the rest is poisoned already
        ASAN_UNPOISON_MEMORY_REGION(end - size, size);
        placed_ = size;
        return end - size;
    }

  private:
    uint8_t* base_ = nullptr;
    size_t placed_ = 0;
};

}  // namespace fuzz_host
