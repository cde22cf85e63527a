// The processes below one process, as /proc shows them, and ending them all: what the
// filter host uses so that nothing a plug-in starts outlives the call that started it.
//
// A process that marks itself the reaper of its descendants (PR_SET_CHILD_SUBREAPER)
// keeps every one of them below itself, also those that forked twice or called setsid:
// an orphan goes to its nearest reaper. So "below root" is then "started from root".
#pragma once

#include <sys/types.h>
#include <vector>

namespace qm {

// The processes below root (its children, theirs, ...) that still run; ended ones not
// yet collected are left out.
std::vector<pid_t> LiveDescendants(pid_t root);

// Kills every process below root (SIGKILL), again until none runs or waitMs have passed
// (a process stuck in the kernel ends when it leaves it). With reap, root is this
// process and its ended children are collected as they go. True when none runs.
bool EndDescendants(pid_t root, int waitMs, bool reap);

// Whether this process has a child, running or ended and not yet collected: without
// one, a reaper of its descendants has none.
bool HasChildren();

} // namespace qm
