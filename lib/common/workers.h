// Threads for an extraction job: how many a job may use, and handing its
// members to them. Each member is a self-contained piece of work on the
// shared archive (positioned reads only) and the shared common::Extraction;
// the caller keeps each member's outcome in its own slot and reports them
// in archive order afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace common {

// Threads for a job over these member names (UTF-8, the paths the members
// land under below the destination): one for a small job, and one for a job
// that writes files when two members would land on the same file, so that
// their archive order decides which one stays (see collision_key). At most
// 8, and no more than the processors.
unsigned worker_count(const std::vector<std::string>& names, bool writes_files);

// The name a target is known by on a file system that ignores case: ASCII
// folded, every letter of the other cased ranges Windows upper-cases taken
// as one and the same letter. Only ever an over-estimate of collisions.
std::string collision_key(const std::string& utf8);

// Calls work(i, worker) for every i below n, on `workers` threads
// including this one, which is worker 0 (threads that cannot be started are
// done without); worker tells the thread, below `workers`, for whatever it
// keeps per thread. work must not throw.
//
// Members of one folder sit together in an archive, and creating files in
// one folder serialises in the file system. So each thread takes long runs
// of neighbouring members (two runs per thread leave some room for
// balancing), handed out in a strided order that keeps the threads in
// different parts of the archive.
void for_each_in_runs(size_t n, unsigned workers, const std::function<void(size_t, unsigned)>& work);

} // namespace common
