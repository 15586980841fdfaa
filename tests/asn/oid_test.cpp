// SPDX-License-Identifier: Apache-2.0
// The OID table and the OID helpers, checked against OpenSSL's encoding of
// each dotted identifier.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <set>
#include <string>
#include <vector>

#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_io_testing.h"

namespace {

// The number is what ZVA_ASN_GetOID takes; the dotted text goes to OpenSSL, so the expected bytes
// are never typed by hand.
struct OidCase {
  int number;
  const char *dotted;
};

const OidCase kOidCases[] = {
    {ZVA_OID_SHA1, "1.3.14.3.2.26"},
    {ZVA_OID_SHA224, "2.16.840.1.101.3.4.2.4"},
    {ZVA_OID_SHA256, "2.16.840.1.101.3.4.2.1"},
    {ZVA_OID_SHA384, "2.16.840.1.101.3.4.2.2"},
    {ZVA_OID_SHA512, "2.16.840.1.101.3.4.2.3"},
    {ZVA_OID_SHA512_256, "2.16.840.1.101.3.4.2.6"},
    {ZVA_OID_SHA3_256, "2.16.840.1.101.3.4.2.8"},
    {ZVA_OID_SHA224_WITH_RSA, "1.2.840.113549.1.1.14"},
    {ZVA_OID_SHA256_WITH_RSA, "1.2.840.113549.1.1.11"},
    {ZVA_OID_SHA512_WITH_RSA, "1.2.840.113549.1.1.13"},
    {ZVA_OID_SHA512_256_WITH_RSA, "1.2.840.113549.1.1.16"},
    {ZVA_OID_SHA3_256_WITH_RSA, "2.16.840.1.101.3.4.3.14"},
    {ZVA_OID_DSA_WITH_SHA256, "2.16.840.1.101.3.4.3.2"},
    {ZVA_OID_ECDSA_WITH_SHA256, "1.2.840.10045.4.3.2"},
    {ZVA_OID_ECDSA_WITH_SHA384, "1.2.840.10045.4.3.3"},
    {ZVA_OID_RSA_ENCRYPTION, "1.2.840.113549.1.1.1"},
    {ZVA_OID_DSA, "1.2.840.10040.4.1"},
    {ZVA_OID_EC_PUBLIC_KEY, "1.2.840.10045.2.1"},
};

// The content octets OpenSSL writes for a dotted identifier.
std::vector<uint8_t> OpenSslOidContent(const char *dotted) {
  // The 1 makes OpenSSL accept only the numeric form, so a short or long name in the table would
  // give null here.
  ASN1_OBJECT *object = OBJ_txt2obj(dotted, 1);
  EXPECT_NE(object, nullptr) << dotted;
  if (object == nullptr) return {};
  const unsigned char *data = OBJ_get0_data(object);
  // The data pointer belongs to the object, so the bytes are copied before the object is freed.
  std::vector<uint8_t> bytes(data, data + OBJ_length(object));
  ASN1_OBJECT_free(object);
  return bytes;
}

class OidTest : public zva_test::LeakCheckedTest {};

TEST_F(OidTest, TableMatchesOpenSslEncodingAndNumbersAreDistinct) {
  std::set<std::vector<uint8_t>> seen;
  for (const OidCase &c : kOidCases) {
    SCOPED_TRACE(c.dotted);
    const ZVA_OID *oid = ZVA_ASN_GetOID(c.number);
    ASSERT_NE(oid, nullptr);
    // A second lookup must give the same pointer, not just equal content.
    EXPECT_EQ(oid, ZVA_ASN_GetOID(c.number));
    const std::vector<uint8_t> ours(oid->data, oid->data + oid->length);
    EXPECT_EQ(ours, OpenSslOidContent(c.dotted));
    // The insert reports false for content already in the set, so two numbers that share one
    // encoding fail on the later row.
    EXPECT_TRUE(seen.insert(ours).second);
  }
  // One entry for each row of kOidCases; a new row needs this number raised too.
  EXPECT_EQ(seen.size(), 18u);
}

TEST_F(OidTest, UnknownNumbersGiveNull) {
  for (int number : {0, -1, 1, 14, 195, 199, 249, 280, 350, 357, 100000}) {
    EXPECT_EQ(ZVA_ASN_GetOID(number), nullptr) << number;
  }
}

TEST_F(OidTest, CompareIsZeroOnlyForEqualContent) {
  const ZVA_OID *sha256 = ZVA_ASN_GetOID(ZVA_OID_SHA256);
  const ZVA_OID *sha384 = ZVA_ASN_GetOID(ZVA_OID_SHA384);
  const ZVA_OID *ec = ZVA_ASN_GetOID(ZVA_OID_EC_PUBLIC_KEY);
  uint8_t copy_bytes[9];
  // The content of 2.16.840.1.101.3.4.2.1 takes 9 octets: 96 for the first two arcs, two for 840
  // and one for each of the other six.
  std::copy(sha256->data, sha256->data + 9, copy_bytes);
  ZVA_OID same{9, copy_bytes};
  // The same bytes without the last arc: all 8 match, so only the length can tell them apart.
  ZVA_OID prefix{8, copy_bytes};
  ZVA_OID empty{0, nullptr};
  EXPECT_EQ(ZVA_ASN_CmpOID(sha256, &same), 0);
  // Equal lengths here, and just the last octet differs (1 against 2).
  EXPECT_NE(ZVA_ASN_CmpOID(sha256, sha384), 0);
  EXPECT_NE(ZVA_ASN_CmpOID(sha256, ec), 0);
  EXPECT_NE(ZVA_ASN_CmpOID(sha256, &prefix), 0);
  EXPECT_NE(ZVA_ASN_CmpOID(sha256, &empty), 0);
  EXPECT_NE(ZVA_ASN_CmpOID(nullptr, sha256), 0);
  EXPECT_NE(ZVA_ASN_CmpOID(sha256, nullptr), 0);
  EXPECT_EQ(ZVA_ASN_CmpOID(&empty, &empty), 0);
  // Two nulls count as equal, while one null against a real OID, as above, does not.
  EXPECT_EQ(ZVA_ASN_CmpOID(nullptr, nullptr), 0);
}

TEST_F(OidTest, CopyGivesOwnBlockAndReplacesTheOldOne) {
  ZVA_OID dst{};
  ASSERT_EQ(ZVA_ASN_CopyOID(&dst, ZVA_ASN_GetOID(ZVA_OID_SHA1)), 0);
  // The copy must have its own block, since ResetOID and a later copy release what dst holds.
  EXPECT_NE(dst.data, ZVA_ASN_GetOID(ZVA_OID_SHA1)->data);
  EXPECT_EQ(ZVA_ASN_CmpOID(&dst, ZVA_ASN_GetOID(ZVA_OID_SHA1)), 0);
  ASSERT_EQ(ZVA_ASN_CopyOID(&dst, ZVA_ASN_GetOID(ZVA_OID_DSA)), 0);
  EXPECT_EQ(ZVA_ASN_CmpOID(&dst, ZVA_ASN_GetOID(ZVA_OID_DSA)), 0);
  const ZVA_OID empty{};
  // Copying an empty OID releases the old block and takes none, so nothing is left to free at the
  // end.
  ASSERT_EQ(ZVA_ASN_CopyOID(&dst, &empty), 0);
  EXPECT_EQ(dst.length, 0u);
  EXPECT_EQ(dst.data, nullptr);
  ZVA_ASN_ResetOID(&dst);  // harmless on the empty one
  ZVA_ASN_ResetOID(nullptr);
}

TEST_F(OidTest, CopyFailuresLeaveNothingBehind) {
  ZVA_OID dst{};
  EXPECT_EQ(ZVA_ASN_CopyOID(nullptr, ZVA_ASN_GetOID(ZVA_OID_SHA1)), ZVA_ASN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_ASN_CopyOID(&dst, nullptr), ZVA_ASN_ERR_INVALID_ARGUMENT);
  // A length without data is refused, unlike the empty OID of the test above, which has length 0.
  const ZVA_OID broken{3, nullptr};
  EXPECT_EQ(ZVA_ASN_CopyOID(&dst, &broken), ZVA_ASN_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(ZVA_ASN_CopyOID(&dst, ZVA_ASN_GetOID(ZVA_OID_SHA1)), 0);
  // With 0 the very next allocation fails; -1 below turns the failures off again.
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_ASN_CopyOID(&dst, ZVA_ASN_GetOID(ZVA_OID_SHA256)), ZVA_ASN_ERR_OUT_OF_MEMORY);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(dst.length, 0u);  // the old copy went first
  EXPECT_EQ(dst.data, nullptr);
}

}  // namespace
