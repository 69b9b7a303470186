#!/usr/bin/env python3
"""Golden SigV4 Authorization values made by botocore for the signer tests.

python3 make_sigv4_golden.py > sigv4_golden.txt
Each line: case name, TAB, Authorization. Time 2020-10-02T10:11:12Z, keys
AKIDEXAMPLE / wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY; only the headers the
signer signs (host, content-type, x-amz-*) are given to botocore.
"""
import hashlib

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

STAMP = "20201002T101112Z"
EMPTY = hashlib.sha256(b"").hexdigest()
CASES = [
    # name, method, host, path?query, region, token, extra headers
    ("get_range", "GET", "b.s3.us-east-1.amazonaws.com", "/a/b.bam", "us-east-1", None, {}),
    ("head_token", "HEAD", "b.s3.eu-west-1.amazonaws.com", "/dir/a%20b%2Bc%3Dd%26e%25.bam",
     "eu-west-1", "TOKEN/EXAMPLE+1", {}),
    ("query_meta", "GET", "b.s3.us-east-1.amazonaws.com", "/k?prefix=a%2Fb&list-type=2", "us-east-1",
     None, {"content-type": "text/plain", "x-amz-meta-note": "a b"}),
    ("endpoint_port", "GET", "127.0.0.1:9000", "/bucket/%C3%BC.bam", "us-east-1", None, {}),
]


def main():
    for name, method, host, target, region, token, extra in CASES:
        headers = {"host": host, "x-amz-date": STAMP, "x-amz-content-sha256": EMPTY}
        if token:
            headers["x-amz-security-token"] = token
        headers.update(extra)
        req = AWSRequest(method=method, url="http://" + host + target, headers=headers)
        req.context["timestamp"] = STAMP
        auth = S3SigV4Auth(Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token),
                           "s3", region)
        cr = auth.canonical_request(req)
        sig = auth.signature(auth.string_to_sign(req, cr), req)
        value = "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (
            auth.scope(req), auth.signed_headers(auth.headers_to_sign(req)), sig)
        print(name + "\t" + value)


main()
