#include "base/url_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlMask, MasksUserInformationAndCredentialParameters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"driver -i in.bam -r ref.fa", "driver -i in.bam -r ref.fa"},
      {"-i s3://bucket/a.bam", "-i s3://bucket/a.bam"},
      {"-i https://user:pass@host.org/a.bam -t 2", "-i https://***@host.org/a.bam -t 2"},
      {"-i http://token@host/x", "-i http://***@host/x"},
      // "@" after the authority is part of the path, not a credential.
      {"-i http://host/a@b.bam", "-i http://host/a@b.bam"},
      {"https://h/a.bam?X-Amz-Algorithm=AWS4&X-Amz-Credential=AK%2F1&X-Amz-Signature=ab12&x=1",
       "https://h/a.bam?X-Amz-Algorithm=AWS4&X-Amz-Credential=***&X-Amz-Signature=***&x=1"},
      {"oss://b/k?OSSAccessKeyId=K&Expires=9&Signature=S#frag",
       "oss://b/k?OSSAccessKeyId=***&Expires=9&Signature=***#frag"},
      {"https://acct.blob/c?sv=1&sig=abc", "https://acct.blob/c?sv=1&sig=***"},
      {"a http://u:p@h/x?token=t b https://v:q@g/y", "a http://***@h/x?token=*** b https://***@g/y"},
      {"://nohost and x://", "://nohost and x://"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskUrlCredentials(c.in), c.out) << c.in;
}

}  // namespace
