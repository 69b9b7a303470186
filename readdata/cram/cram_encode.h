// Encoding side of the CRAM codec: a container of queued BAM records becomes
// a compression header, slice headers and compressed blocks.
#pragma once

#include "readdata/cram/cram_structs.h"

// Encodes one complete container, ready for the container writer: 0 or -1.
[[nodiscard]] int cram_encode_container(CramFd* fd, CramContainer* c);
