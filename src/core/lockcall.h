// The flock that FileLock calls, replaceable so that the refusals of file systems that lock only
// files open for writing, or a folder another program holds, can be had on any disk. Not for use
// outside the lock and its tests.
#pragma once

namespace velmora::detail {

// Takes ::flock's arguments, returns 0 or -1 with errno set, as it does.
using FlockCall = int (*)(int fd, int operation);

// Used for every flock of the folder, a file or the folder's lock file from now on, in every
// thread; nullptr restores ::flock. Returns the call used until now.
FlockCall SetFlockCall(FlockCall call);

}  // namespace velmora::detail
