// A file as its document read it, and the check made at the moment of its
// replacement: the name, looked up in the directory the save began in and
// without following a link, must still lead to that file with that content.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tarnwick::posix {

// The stamp of an open regular file whose whole content was just read.
bool StampOf(int fd, const std::uint8_t* content, std::uint64_t size, FileStamp& out);

// The identity and modification time of a file by its path (no hash).
bool StampAfterCopy(const std::string& path, FileStamp& out);

// The identity of a directory by its path; false when it cannot be told.
bool DirectoryIdentity(const std::string& directory, std::uint64_t& volume, std::uint64_t& index);

// Opens the directory of `target` and checks that it is still the one the
// save began in; -1 (errno set, ESTALE for another directory) otherwise.
int OpenBegunDirectory(const std::string& target, std::uint64_t volume, std::uint64_t index);

// Whether the entry `name` of `directory` is still the file read: the same
// file (no link in its place), size and modification time, and content
// (its hash, else the bytes read when given). On success `held` is the
// file, open, for the caller to close; on a difference errno is ESTALE and
// ChangedWhileWorking() tells so.
bool StillAsRead(int directory, const std::string& name, const FileStamp& expected, const std::uint8_t* asRead,
                 std::uint64_t asReadSize, int& held);

// Puts `temporary` in place of `target` (both entries of `directory`) once
// StillAsRead has passed with `held` against `checked` (null when the file
// had no stamp: then as `held` is when this begins). The two names are exchanged in one
// step, so the original stays reachable: a write that reached it between
// the check and the exchange (another program appending, say) is seen, the
// original goes back to its name with what was written, and the save is
// refused as a change (ESTALE, TakeRefusal). Where the file system cannot
// exchange names, or nothing is held, a plain rename. A writer that keeps
// the original open across the exchange still writes into it afterwards,
// as with every save by rename.
bool ReplaceAsChecked(int directory, const std::string& temporary, const std::string& target, int held,
                      const FileStamp* checked);

// Waits a while (about two seconds) for the lock that Tarnwick runs take on
// a directory while they check a file of it and put its new content in
// place, so that no other run's replacement comes between the two; the
// lock goes with the descriptor. False (errno EWOULDBLOCK) when another
// run still holds it.
bool LockForReplacing(int directory);

// The text of the last refusal of StillAsRead or LockForReplacing on the
// calling thread (empty when the last failure was no refusal), cleared by
// asking.
std::u16string TakeRefusal();

// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace tarnwick::posix
