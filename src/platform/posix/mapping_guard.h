// Files mapped for reading that another program may cut while they are
// read: a page past the file's new end would raise SIGBUS and end the
// process. A guarded mapping reads as zeros from that page on instead, and
// says it was cut, so that what was read from it can be thrown away.
#pragma once

#include <cstddef>

namespace tarnwick::posix {

// Watches [area, area + span) until Unguard; the slot it took, or -1 when
// every slot is taken (the file is then better read than mapped). Installs
// the SIGBUS handler on first use; a SIGBUS anywhere else still ends the
// process as it would have.
int GuardMapping(void* area, std::size_t span);
// Whether the file was cut while the slot's mapping was read.
bool MappingCut(int slot);
// Called before the mapping is unmapped.
void UnguardMapping(int slot);

}  // namespace tarnwick::posix
