/*
 * Keeps one process-wide pointer to the table of file calls, which a scoped object swaps and later
 * restores. Nested scopes must end in reverse order, since each puts back the table it found.
 */
#include "Oskavel/Storage/FileSystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace Oskavel {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const FileSystemCalls kSystemCalls = {SystemOpen, ::fchmod, ::fsync, ::close, ::rename, ::unlink};

std::atomic<const FileSystemCalls*> g_current{&kSystemCalls};

}  // namespace

const FileSystemCalls& SystemFileSystemCalls() { return kSystemCalls; }

const FileSystemCalls& CurrentFileSystemCalls() { return *g_current.load(std::memory_order_acquire); }

// The table is kept by address, not copied, so it must outlive this object.
ScopedFileSystemCalls::ScopedFileSystemCalls(const FileSystemCalls& calls)
    : previous_(g_current.exchange(&calls, std::memory_order_acq_rel)) {}

ScopedFileSystemCalls::~ScopedFileSystemCalls() { g_current.store(previous_, std::memory_order_release); }

}  // namespace Oskavel
