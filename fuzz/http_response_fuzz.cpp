// libFuzzer target for the HTTP answer reader: arbitrary bytes as what a
// server sends, read through a memory BIO under a buffering layer, with and
// without headOnly.
#include <openssl/bio.h>

#include <cstdint>

#include "base/http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (const bool headOnly : {false, true}) {
    BIO* mem = BIO_new_mem_buf(data, static_cast<int>(size));
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (mem == nullptr || buffer == nullptr) {
      BIO_free(mem);
      BIO_free(buffer);
      return 0;
    }
    BIO* chain = BIO_push(buffer, mem);
    HTTPResponse response;
    (void)readResponse(chain, response, headOnly);
    BIO_free_all(chain);
  }
  return 0;
}
