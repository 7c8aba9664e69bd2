/*
 * Supplies Leptonica with an allocator that keeps a few large freed buffers for reuse.
 * UsePixBufferPool installs it; from then on Allocate records large buffers in given, and Release
 * moves them to free or returns them to malloc's heap. One mutex guards both lists, and malloc and
 * free of large buffers run outside it.
 */
#include "PixMemory.h"

#include <leptonica/allheaders.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace billscan {

namespace {

constexpr size_t kPooledFrom = 4u << 20;   // buffers from this size on are kept
constexpr size_t kKept = 2;                 // at most this many free ones

struct Pool {
    std::mutex mutex;
    std::unordered_map<void*, size_t> given;        // pooled-size buffers in use
    std::vector<std::pair<void*, size_t>> free;     // kept for reuse
};

Pool& ThePool()
{
    static Pool* pool = new Pool;   // never destroyed: Leptonica may free at exit
    return *pool;
}

void* Allocate(size_t size)
{
    if (size < kPooledFrom)
        return std::malloc(size);
    Pool& pool = ThePool();
    {
        std::lock_guard lock(pool.mutex);
        // The smallest kept buffer that fits, if it is not much larger.
        size_t best = pool.free.size();
        for (size_t i = 0; i < pool.free.size(); ++i) {
            const size_t have = pool.free[i].second;
            // A request for 20 MiB accepts a kept buffer of 24 but not one of 26, since the limit
            // is a quarter more. Of 22 and 24 it takes 22.
            if (have >= size && have <= size + size / 4 && (best == pool.free.size() || have < pool.free[best].second))
                best = i;
        }
        if (best != pool.free.size()) {
            const auto [buffer, have] = pool.free[best];
            pool.free.erase(pool.free.begin() + long(best));
            // Records the buffer's real size, not the smaller one asked for, so that it is matched
            // by its full capacity next time.
            pool.given.emplace(buffer, have);
            return buffer;
        }
    }
    void* buffer = std::malloc(size);
    if (buffer) {
        std::lock_guard lock(pool.mutex);
        pool.given.emplace(buffer, size);
    }
    return buffer;
}

void Release(void* buffer)
{
    if (!buffer)
        return;
    Pool& pool = ThePool();
    void* drop = buffer;
    {
        std::lock_guard lock(pool.mutex);
        // Release is told no size, so this lookup decides: a buffer not found here was small or
        // came from before the pool, and is simply freed.
        const auto it = pool.given.find(buffer);
        if (it != pool.given.end()) {
            const size_t size = it->second;
            pool.given.erase(it);
            pool.free.emplace_back(buffer, size);
            drop = nullptr;
            if (pool.free.size() > kKept) {
                drop = pool.free.front().first;   // the oldest goes
                pool.free.erase(pool.free.begin());
            }
        }
    }
    std::free(drop);
}

} // namespace

void ReleasePixBufferPool()
{
    std::vector<std::pair<void*, size_t>> kept;
    {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        // Buffers still in use stay in given and can enter the free list again when released
        // later.
        kept.swap(pool.free);
    }
    for (const auto& buffer : kept)
        std::free(buffer.first);
}

void UsePixBufferPool()
{
    static std::once_flag once;
    std::call_once(once, [] { setPixMemoryManager(Allocate, Release); });
}

} // namespace billscan
