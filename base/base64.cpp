#include "base/base64.h"

#include <climits>
#include <new>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

std::string base64Encode(const void* data, int length, bool singleLine) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* sink = BIO_new(BIO_s_mem());
  if (!b64 || !sink) {
    BIO_free(b64);
    BIO_free(sink);
    throw std::bad_alloc();
  }
  if (singleLine) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(b64, sink);
  std::string out;
  bool ok = length <= 0 || BIO_write(chain, data, length) == length;
  ok = ok && BIO_flush(chain) == 1;
  if (ok) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(sink, &mem);
    if (mem && mem->length) out.assign(mem->data, mem->length);
  }
  BIO_free_all(chain);
  // The memory sink fails only when it cannot grow.
  if (!ok) throw std::bad_alloc();
  return out;
}

int base64Decode(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.resize(text.size());
  if (text.empty()) return 0;
  if (text.size() > INT_MAX) return -1;
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!b64 || !source) {
    BIO_free(b64);
    BIO_free(source);
    throw std::bad_alloc();
  }
  if (text.find('\n') == std::string::npos) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(b64, source);
  int n = BIO_read(chain, bytes.data(), static_cast<int>(text.size()));
  BIO_free_all(chain);
  return n;
}
