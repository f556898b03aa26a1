// Running an archiver job for a program that called a DLL with its window:
// the job runs on a worker thread while the calling thread keeps the
// program's windows alive, and the job window (jobwindow_win.h) shows its
// progress, asks its questions and lists what failed.
//
// With a window of this process as owner:
// - the job window is made at once, owned by the owner's top-level window
//   and hidden. It appears, and the owner is disabled as under a modal
//   dialog, when the job still runs 500 ms after the call began, or at once
//   when a question must be asked. A short job shows nothing.
// - until then the calling thread dispatches paint, sent, posted and timer
//   messages but leaves keyboard and mouse input queued: the program stays
//   drawn and answers, yet cannot start a second job from a click; input
//   that reached the owner in that time is dropped when it is disabled.
// - キャンセル, Esc, the close box and WM_CLOSE posted to the job window
//   request the job's cancel; so does WM_QUIT met by the loop, which is
//   posted again (the same exit code) just before run_job returns.
// - when members failed and the job was not cancelled, the job window lists
//   them, and run_job returns after the user has closed the list.
// - then the owner is enabled and activated again, the job window destroyed.
// The owner may belong to another thread of the process (a program that
// calls the DLL from a thread of its own); that thread must go on pumping
// messages meanwhile, as for a dialog owned across threads.
// With no owner (null, not a window, or another process's window) the work
// runs on the calling thread, nothing is shown, and a replace question has
// no answer: the command's switches decide. Nor has a password question:
// encrypted members fail as unsupported.
//
// No state is shared between two calls: several jobs may run at once, on
// any threads, for any windows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "common/events.h"
#include "common/result.h"

namespace common {

using JobWork = std::function<Result(JobEvents&)>;

// Runs work with the events of a job window owned by owner (see above) and
// returns its result. An exception thrown by work reaches the caller after
// the window is gone and the owner enabled again.
Result run_job(HWND owner, JobKind kind, const std::string& archive_utf8, const JobWork& work);

} // namespace common
