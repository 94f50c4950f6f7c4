/*
 * Decides from a PE file's signatures which blocked certificates they carry and whether one of
 * them vouches for the file. AuthenticodeDigest is fed first: start with the file's layout, then
 * add for the blocks in file order, while it leaves out the parts that signing changes.
 * checkAuthenticode then walks the certificate table and gives each signed-data entry to
 * checkSignature, which gathers blocked names and then compares digests, verifies the signer and
 * climbs the chain. The small DER reader at the top serves the fields that are read straight from
 * the bytes, and OpenSSL, loaded at run time, does the rest.
 */
#include "tools/scanner/authenticode.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

// Bounds the climb in chainTrusted: certificates that issued one another in a circle would
// otherwise keep it going for ever.
constexpr std::size_t kMaxChain = 16;
constexpr std::uint16_t kSignedData = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA

// The calls the certificate rules make into OpenSSL, loaded the first time a signed file meets
// them.
struct CertLibrary {
  decltype(&::OPENSSL_init_crypto) init;
  decltype(&::d2i_PKCS7) d2iPkcs7;
  decltype(&::PKCS7_free) pkcs7Free;
  decltype(&::OBJ_obj2nid) objectNid;
  decltype(&::OBJ_obj2txt) objectText;
  decltype(&::OPENSSL_sk_num) skNum;
  decltype(&::OPENSSL_sk_value) skValue;
  decltype(&::X509_get_subject_name) subjectName;
  decltype(&::X509_get_issuer_name) issuerName;
  decltype(&::i2d_X509_NAME) nameDer;
  decltype(&::X509_get_serialNumber) serialNumber;
  decltype(&::ASN1_STRING_get0_data) stringData;
  decltype(&::ASN1_STRING_length) stringLength;
  decltype(&::X509_get0_pubkey) publicKey;
  decltype(&::EVP_PKEY_get_bn_param) keyNumber;
  decltype(&::BN_bn2bin) bnToBytes;
  decltype(&::BN_num_bits) bnBits;
  decltype(&::BN_bin2bn) bnFromBytes;
  decltype(&::BN_free) bnFree;
  decltype(&::X509_verify) verify;
  decltype(&::OSSL_PARAM_BLD_new) paramsNew;
  decltype(&::OSSL_PARAM_BLD_push_BN) paramsPush;
  decltype(&::OSSL_PARAM_BLD_to_param) paramsMake;
  decltype(&::OSSL_PARAM_BLD_free) paramsBuilderFree;
  decltype(&::OSSL_PARAM_free) paramsFree;
  decltype(&::EVP_PKEY_CTX_new_from_name) keyContext;
  decltype(&::EVP_PKEY_fromdata_init) fromDataInit;
  decltype(&::EVP_PKEY_fromdata) fromData;
  decltype(&::EVP_PKEY_CTX_free) keyContextFree;
  decltype(&::EVP_PKEY_free) keyFree;
  decltype(&::EVP_MD_CTX_new) mdNew;
  decltype(&::EVP_MD_CTX_free) mdFree;
  decltype(&::EVP_DigestVerifyInit) verifyInit;
  decltype(&::EVP_DigestVerify) verifyData;
  decltype(&::EVP_sha1) sha1;
  decltype(&::EVP_sha256) sha256;
};

// Gives the filled table, or nullptr when the library, one call or its initialisation fails. The
// table is static because the pointer outlives this call.
const CertLibrary* load() {
  void* lib = openLibrary(FENRU_LIBCRYPTO);
  if (!lib) return nullptr;
  static CertLibrary c;
  bool ok = bindCall(lib, "OPENSSL_init_crypto", c.init);
  ok = bindCall(lib, "d2i_PKCS7", c.d2iPkcs7) && ok;
  ok = bindCall(lib, "PKCS7_free", c.pkcs7Free) && ok;
  ok = bindCall(lib, "OBJ_obj2nid", c.objectNid) && ok;
  ok = bindCall(lib, "OBJ_obj2txt", c.objectText) && ok;
  ok = bindCall(lib, "OPENSSL_sk_num", c.skNum) && ok;
  ok = bindCall(lib, "OPENSSL_sk_value", c.skValue) && ok;
  ok = bindCall(lib, "X509_get_subject_name", c.subjectName) && ok;
  ok = bindCall(lib, "X509_get_issuer_name", c.issuerName) && ok;
  ok = bindCall(lib, "i2d_X509_NAME", c.nameDer) && ok;
  ok = bindCall(lib, "X509_get_serialNumber", c.serialNumber) && ok;
  ok = bindCall(lib, "ASN1_STRING_get0_data", c.stringData) && ok;
  ok = bindCall(lib, "ASN1_STRING_length", c.stringLength) && ok;
  ok = bindCall(lib, "X509_get0_pubkey", c.publicKey) && ok;
  ok = bindCall(lib, "EVP_PKEY_get_bn_param", c.keyNumber) && ok;
  ok = bindCall(lib, "BN_bn2bin", c.bnToBytes) && ok;
  ok = bindCall(lib, "BN_num_bits", c.bnBits) && ok;
  ok = bindCall(lib, "BN_bin2bn", c.bnFromBytes) && ok;
  ok = bindCall(lib, "BN_free", c.bnFree) && ok;
  ok = bindCall(lib, "X509_verify", c.verify) && ok;
  ok = bindCall(lib, "OSSL_PARAM_BLD_new", c.paramsNew) && ok;
  ok = bindCall(lib, "OSSL_PARAM_BLD_push_BN", c.paramsPush) && ok;
  ok = bindCall(lib, "OSSL_PARAM_BLD_to_param", c.paramsMake) && ok;
  ok = bindCall(lib, "OSSL_PARAM_BLD_free", c.paramsBuilderFree) && ok;
  ok = bindCall(lib, "OSSL_PARAM_free", c.paramsFree) && ok;
  ok = bindCall(lib, "EVP_PKEY_CTX_new_from_name", c.keyContext) && ok;
  ok = bindCall(lib, "EVP_PKEY_fromdata_init", c.fromDataInit) && ok;
  ok = bindCall(lib, "EVP_PKEY_fromdata", c.fromData) && ok;
  ok = bindCall(lib, "EVP_PKEY_CTX_free", c.keyContextFree) && ok;
  ok = bindCall(lib, "EVP_PKEY_free", c.keyFree) && ok;
  ok = bindCall(lib, "EVP_MD_CTX_new", c.mdNew) && ok;
  ok = bindCall(lib, "EVP_MD_CTX_free", c.mdFree) && ok;
  ok = bindCall(lib, "EVP_DigestVerifyInit", c.verifyInit) && ok;
  ok = bindCall(lib, "EVP_DigestVerify", c.verifyData) && ok;
  ok = bindCall(lib, "EVP_sha1", c.sha1) && ok;
  ok = bindCall(lib, "EVP_sha256", c.sha256) && ok;
  // init is reached only when all the lookups succeeded, so it is not called through an unbound
  // pointer. The option keeps OpenSSL from reading its configuration file.
  if (!ok || c.init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return nullptr;
  return &c;
}

const CertLibrary* certLibrary() { return loadedOnce(&load); }

// The digest comes back as a string of raw bytes; its size is checked before the copy into the
// fixed array.
std::optional<std::array<std::uint8_t, 20>> sha1Of(std::span<const std::uint8_t> bytes) {
  RunningDigest d;
  if (!d.start(kSha1) || !d.add(bytes.data(), bytes.size())) return std::nullopt;
  auto out = d.done();
  if (!out || out->size() != 20) return std::nullopt;
  std::array<std::uint8_t, 20> a;
  std::memcpy(a.data(), out->data(), 20);
  return a;
}

// A DER element at `at`: where its contents start and how long they are.
struct Der {
  std::uint8_t tag = 0;
  // contents is an offset into the whole buffer given to derAt, not into the element, so the end
  // of one element, contents + length, is directly where the next one starts.
  std::size_t contents = 0, length = 0;
};
// Reads the tag and length at an offset; nullopt when the header or the contents would pass the
// end of the buffer. For the bytes 30 82 01 0A at 0, the low bits of 82 announce two length bytes,
// which give 0x010A = 266, and the contents start at 4.
std::optional<Der> derAt(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  Der d{b[at], at + 2, b[at + 1]};
  if (d.length & 0x80) {
    const std::size_t n = d.length & 0x7f;
    // A count of 0 is BER's indefinite length, which DER does not allow. More than four length
    // bytes are refused too, which keeps the shifted value within 32 bits.
    if (n == 0 || n > 4 || at + 2 + n > b.size()) return std::nullopt;
    d.length = 0;
    for (std::size_t i = 0; i < n; ++i) d.length = d.length << 8 | b[at + 2 + i];
    d.contents = at + 2 + n;
  }
  // Compared by subtraction, so a huge length cannot wrap the sum. Every element returned lies
  // inside the buffer, and callers may take a subspan of it without another check.
  if (d.contents > b.size() || d.length > b.size() - d.contents) return std::nullopt;
  return d;
}

// The digest an algorithm identifier's OID names (kSha1, kSha256), or -1.
int digestKindOf(std::span<const std::uint8_t> oid) {
  static const std::uint8_t kSha1Oid[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
  static const std::uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  // Both ends are given to std::equal, so a shorter or longer OID does not match on a common
  // beginning.
  if (std::equal(oid.begin(), oid.end(), std::begin(kSha1Oid), std::end(kSha1Oid))) return kSha1;
  if (std::equal(oid.begin(), oid.end(), std::begin(kSha256Oid), std::end(kSha256Oid))) return kSha256;
  return -1;
}

// The elements inside a constructed one, in order.
std::vector<Der> children(std::span<const std::uint8_t> b, const Der& d) {
  // One unreadable child, or one that runs past its parent, empties the whole list. Callers
  // therefore see damage as missing children and catch it with their size checks. The loop moves
  // on at each turn because a header takes at least two bytes.
  std::vector<Der> out;
  for (std::size_t at = d.contents; at < d.contents + d.length;) {
    auto c = derAt(b, at);
    if (!c || c->contents + c->length > d.contents + d.length) return {};
    out.push_back(*c);
    at = c->contents + c->length;
  }
  return out;
}

// The parts of a signature's first SignerInfo that its verification needs: the digest it
// names, the attributes it signed (as the SET they are signed as) with the content's digest
// among them, and the signature.
struct Signer {
  int kind = -1;
  std::vector<std::uint8_t> attributes;
  // Both are views into the bytes given to signerOf, which must outlive them; attributes is a copy
  // because its first byte gets changed.
  std::span<const std::uint8_t> contentDigest, signature;
};
// Goes down by position through the nested elements, checking the tags where another kind of
// element could stand. nullopt when the structure does not fit, the digest is of another kind, or
// the signed attributes hold no content digest.
std::optional<Signer> signerOf(std::span<const std::uint8_t> der) {
  static const std::uint8_t kMessageDigest[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x04};
  // ContentInfo { OID, [0] { SignedData { version, algorithms, content, [0] certificates,
  // [1] CRLs, SignerInfos } } }
  auto info = derAt(der, 0);
  if (!info) return std::nullopt;
  auto top = children(der, *info);
  if (top.size() < 2 || top[1].tag != 0xa0) return std::nullopt;
  auto wrapped = children(der, top[1]);
  if (wrapped.empty()) return std::nullopt;
  auto signedData = children(der, wrapped[0]);
  // The certificates and CRLs are optional, so the SignerInfos have no fixed index; they are the
  // last element, a SET.
  if (signedData.empty() || signedData.back().tag != 0x31) return std::nullopt;
  auto infos = children(der, signedData.back());
  if (infos.empty()) return std::nullopt;
  // SignerInfo { version, issuerAndSerial, digestAlgorithm, [0] attributes, algorithm, signature }
  auto f = children(der, infos[0]);
  // The signed attributes are optional in the format but required here: without them the algorithm
  // would stand at index 3 and the tag would not be 0xa0.
  if (f.size() < 6 || f[3].tag != 0xa0 || f[5].tag != 0x04) return std::nullopt;
  Signer s;
  auto algorithm = children(der, f[2]);
  if (algorithm.empty() || algorithm[0].tag != 0x06) return std::nullopt;
  s.kind = digestKindOf(der.subspan(algorithm[0].contents, algorithm[0].length));
  // The attributes element whole, its header included: it starts where the algorithm ends.
  const std::size_t from = f[2].contents + f[2].length;
  // With an algorithm at contents 100, length 9, from is 109. Attributes with contents at 111,
  // length 80, end at 191, so 82 bytes are taken: two of header and 80 of contents. The signature
  // covers the header too.
  const auto whole = der.subspan(from, f[3].contents + f[3].length - from);
  s.attributes.assign(whole.begin(), whole.end());
  s.attributes[0] = 0x31;  // signed as a SET, stored under [0]
  for (const auto& attribute : children(der, f[3])) {
    auto a = children(der, attribute);
    // An attribute that cannot be read is passed over; if it was the content's digest, the check
    // at the end refuses the signer.
    if (a.size() < 2 || a[0].tag != 0x06) continue;
    const auto oid = der.subspan(a[0].contents, a[0].length);
    if (!std::equal(oid.begin(), oid.end(), std::begin(kMessageDigest), std::end(kMessageDigest))) continue;
    auto values = children(der, a[1]);
    if (!values.empty() && values[0].tag == 0x04) s.contentDigest = der.subspan(values[0].contents, values[0].length);
  }
  s.signature = der.subspan(f[5].contents, f[5].length);
  if (s.kind < 0 || s.contentDigest.empty()) return std::nullopt;
  return s;
}

// What SpcIndirectDataContent says the file's digest is: the digest's kind and bytes.
struct Claimed {
  int kind = -1;
  // A view into the content passed to claimedDigest, valid only as long as that is.
  std::span<const std::uint8_t> digest;
};
std::optional<Claimed> claimedDigest(std::span<const std::uint8_t> content) {
  // SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo { AlgorithmIdentifier, OCTET STRING } }
  auto outer = derAt(content, 0);
  if (!outer || outer->tag != 0x30) return std::nullopt;
  auto data = derAt(content, outer->contents);
  if (!data) return std::nullopt;
  // The first element's contents are of no interest here; only its end is needed, where DigestInfo
  // starts.
  auto info = derAt(content, data->contents + data->length);
  if (!info || info->tag != 0x30) return std::nullopt;
  auto algorithm = derAt(content, info->contents);
  if (!algorithm || algorithm->tag != 0x30) return std::nullopt;
  auto oid = derAt(content, algorithm->contents);
  // Found from the end of the whole algorithm identifier, so parameters after the OID are stepped
  // over.
  auto digest = derAt(content, algorithm->contents + algorithm->length);
  if (!oid || oid->tag != 0x06 || !digest || digest->tag != 0x04) return std::nullopt;
  Claimed c;
  // An unknown algorithm leaves -1 here and still returns a value; checkSignature tests for it.
  c.kind = digestKindOf(content.subspan(oid->contents, oid->length));
  c.digest = content.subspan(digest->contents, digest->length);
  return c;
}

// A certificate as the rules know it.
struct Known {
  // SHA-1 digests of the name contents and of the serial's bytes, the form in which sameCert
  // compares them with a rule.
  std::array<std::uint8_t, 20> subject{}, issuer{}, serial{};
  // The RSA modulus, big-endian with no leading zero byte; it stays empty when the key gives no
  // such number.
  std::vector<std::uint8_t> modulus;
};
// Turns a certificate into the values the rules compare. nullopt when a name or the serial cannot
// be had or digested, while a key without an RSA modulus is no failure.
std::optional<Known> knownOf(const CertLibrary& c, X509* x) {
  auto nameSha = [&](const X509_NAME* n) -> std::optional<std::array<std::uint8_t, 20>> {
    // The first call, with no buffer, only returns the length; the second writes. It moves the
    // pointer it is given, hence the separate p.
    const int len = c.nameDer(n, nullptr);
    if (len <= 0) return std::nullopt;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    c.nameDer(n, &p);
    // The name's contents, without the header of its sequence, as the rules give it.
    auto outer = derAt(der, 0);
    if (!outer) return std::nullopt;
    return sha1Of(std::span(der).subspan(outer->contents, outer->length));
  };
  Known k;
  auto subject = nameSha(c.subjectName(x));
  auto issuer = nameSha(c.issuerName(x));
  const ASN1_INTEGER* serial = c.serialNumber(x);
  if (!subject || !issuer || !serial) return std::nullopt;
  // The serial as its DER integer holds it: with the 0 before a first byte of 0x80 or more.
  std::vector<std::uint8_t> serialBytes(c.stringData(serial), c.stringData(serial) + c.stringLength(serial));
  // OpenSSL keeps the number's bytes without that padding: a serial held as 9F 01 is digested as
  // 00 9F 01, while 1F 01 stays as it is.
  if (!serialBytes.empty() && serialBytes[0] & 0x80) serialBytes.insert(serialBytes.begin(), 0);
  auto s = sha1Of(serialBytes);
  if (!s) return std::nullopt;
  k.subject = *subject;
  k.issuer = *issuer;
  k.serial = *s;
  BIGNUM* n = nullptr;
  // The key still belongs to the certificate and is not freed, but n is newly allocated by
  // keyNumber and is freed below.
  if (EVP_PKEY* key = c.publicKey(x); key && c.keyNumber(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 && n) {
    // Bits rounded up to bytes: 2048 bits give (2048 + 7) / 8 = 256.
    k.modulus.resize(std::size_t((c.bnBits(n) + 7) / 8));
    c.bnToBytes(n, k.modulus.data());
    c.bnFree(n);
  }
  return k;
}

// A rule without a serial matches no certificate here; chainTrusted can still use it as an issuer,
// by its subject and key. The issuer's digest takes no part in the comparison.
bool sameCert(const CertRule& r, const Known& k) {
  return r.subject == k.subject && r.serialGiven && r.serial == k.serial && r.modulus == k.modulus;
}

// An RSA key of a rule's modulus, with the exponent the rules take for all.
EVP_PKEY* ruleKey(const CertLibrary& c, const CertRule& r) {
  // Big-endian 0x010001, that is 65537.
  static const std::uint8_t kExponent[] = {0x01, 0x00, 0x01};
  // Stays nullptr unless every step below succeeds; the caller owns the key and frees it with
  // keyFree.
  EVP_PKEY* key = nullptr;
  BIGNUM* n = c.bnFromBytes(r.modulus.data(), int(r.modulus.size()), nullptr);
  BIGNUM* e = c.bnFromBytes(kExponent, 3, nullptr);
  OSSL_PARAM_BLD* b = c.paramsNew();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = c.keyContext(nullptr, "RSA", nullptr);
  // The steps depend on one another, so the chain stops at the first that fails. params is
  // assigned within the condition, which is why it is declared outside and freed below whatever
  // the outcome.
  if (n && e && b && ctx && c.paramsPush(b, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      c.paramsPush(b, OSSL_PKEY_PARAM_RSA_E, e) == 1 && (params = c.paramsMake(b)) &&
      c.fromDataInit(ctx) == 1 && c.fromData(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  // The builder refers to the two numbers until paramsMake has run, so they may be freed only
  // after it.
  if (params) c.paramsFree(params);
  if (ctx) c.keyContextFree(ctx);
  if (b) c.paramsBuilderFree(b);
  if (n) c.bnFree(n);
  if (e) c.bnFree(e);
  return key;
}

// Whether the signer's certificate leads up to one the rules trust: itself, trusted to sign
// code, or an issuer trusted to sign code and certificates that signed the one below it (one
// in the signature, or known to the rules alone by its subject and key).
bool chainTrusted(const CertLibrary& c, STACK_OF(X509)* certs, X509* signer, std::span<const CertRule> rules) {
  // cert climbs from the signer towards a root. At each step the rules are tried on the
  // certificate itself, then as its issuer, and only then is the next certificate sought in the
  // signature. The pointers are borrowed from the signature and must not outlive it.
  X509* cert = signer;
  for (std::size_t depth = 0; cert && depth < kMaxChain; ++depth) {
    auto k = knownOf(c, cert);
    if (!k) return false;
    // The signer needs only a rule that trusts it to sign code; a certificate higher up must also
    // be trusted to sign certificates.
    const bool leaf = cert == signer;
    for (const auto& r : rules)
      if (r.trusted && r.codeSign && (leaf || r.certSign) && sameCert(r, *k)) return true;
    for (const auto& r : rules) {
      // A matching subject only selects the rule. The name proves nothing by itself, so the rule's
      // key must also verify the certificate's signature.
      if (!r.trusted || !r.codeSign || !r.certSign || r.subject != k->issuer) continue;
      EVP_PKEY* key = ruleKey(c, r);
      const bool signedByIt = key && c.verify(cert, key) == 1;
      if (key) c.keyFree(key);
      if (signedByIt) return true;
    }
    // Up to the issuer in the signature, when it signed this one.
    X509* next = nullptr;
    // The typed sk_X509 macros would call libcrypto directly, so the stack is cast to its untyped
    // form and read through the loaded pointers.
    const int n = c.skNum(reinterpret_cast<const OPENSSL_STACK*>(certs));
    for (int i = 0; i < n && !next; ++i) {
      auto* candidate = static_cast<X509*>(c.skValue(reinterpret_cast<const OPENSSL_STACK*>(certs), i));
      // A self-signed root names itself as issuer; without this the climb would stay on it until
      // the depth ran out.
      if (candidate == cert) continue;
      auto ck = knownOf(c, candidate);
      if (ck && ck->subject == k->issuer && c.verify(cert, c.publicKey(candidate)) == 1) next = candidate;
    }
    // nullptr when no issuer was found, which ends the loop and leaves the chain untrusted.
    cert = next;
  }
  return false;
}

// One signature: the blocked rules it meets, and whether it vouches for the file.
void checkSignature(const CertLibrary& c, std::span<const std::uint8_t> der, AuthenticodeDigest& digest,
                    std::span<const CertRule> rules, CertVerdict& out) {
  // d2i_PKCS7 moves the pointer it reads through, so it gets a copy.
  const unsigned char* p = der.data();
  PKCS7* p7 = c.d2iPkcs7(nullptr, &p, long(der.size()));
  if (!p7) return;
  // Releases the parsed signature on every return below. The certificates and content taken from
  // p7 are borrowed from it and live just as long.
  struct Free {
    const CertLibrary& c;
    PKCS7* p;
    ~Free() { c.pkcs7Free(p); }
  } release{c, p7};
  // Only signed data has the parts read below (a union of other kinds' parts otherwise).
  if (p7->type == nullptr || c.objectNid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr ||
      p7->d.sign->cert == nullptr)
    return;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(certs);
  // Looks at every certificate the signature carries, not only the signer's, and before any digest
  // or signature is checked: a blocked one counts even when the signature does not hold. One that
  // cannot be read is skipped. The search of out.blocked lists a name once, even across several
  // signatures.
  for (int i = 0; i < c.skNum(stack); ++i) {
    auto k = knownOf(c, static_cast<X509*>(c.skValue(stack, i)));
    if (!k) continue;
    for (const auto& r : rules)
      if (!r.trusted && sameCert(r, *k) && std::find(out.blocked.begin(), out.blocked.end(), r.name) == out.blocked.end())
        out.blocked.push_back(r.name);
  }
  // One vouching signature is enough, and without a trusted rule none could vouch, so the costlier
  // checks are left out. The blocked names have to be gathered before this return.
  if (out.trusted || std::none_of(rules.begin(), rules.end(), [](const CertRule& r) { return r.trusted; })) return;
  // The signed content: SpcIndirectDataContent, whose digest must be the file's.
  PKCS7* inner = p7->d.sign->contents;
  // The last argument of the call asks for the dotted number even when OpenSSL knows a name for
  // the type, so the comparison does not depend on its table of names.
  char type[64] = {};
  if (!inner || !inner->type || c.objectText(type, sizeof type, inner->type, 1) <= 0 ||
      std::string_view(type) != "1.3.6.1.4.1.311.2.1.4")  // SPC_INDIRECT_DATA, held as "other"
    return;
  // The value is a union, so its type is checked before the sequence is read. The string holds the
  // encoded sequence with its header, which claimedDigest and derAt below expect.
  if (!inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE || !inner->d.other->value.sequence) return;
  const ASN1_STRING* seq = inner->d.other->value.sequence;
  const std::span<const std::uint8_t> content(c.stringData(seq), std::size_t(c.stringLength(seq)));
  auto claimed = claimedDigest(content);
  if (!claimed || claimed->kind < 0) return;
  // This finishes the running digest, so the whole file must have passed through add by now. The
  // sizes are compared before memcmp, which keeps it within the claimed bytes.
  auto actual = digest.done(claimed->kind);
  if (!actual || actual->size() != claimed->digest.size() ||
      std::memcmp(actual->data(), claimed->digest.data(), actual->size()) != 0)
    return;
  // The signer's signature: over the attributes it signed, among them the digest of that
  // content without the header of its sequence.
  auto signer = signerOf(der);
  auto outer = derAt(content, 0);
  if (!signer || !outer) return;
  // A second link, separate from the file's digest: it ties the content to the signed attributes
  // and uses the signer's own kind of digest, which need not be the one claimed for the file.
  RunningDigest d;
  std::optional<std::string> digestOfContent;
  if (d.start(signer->kind) && d.add(content.data() + outer->contents, outer->length)) digestOfContent = d.done();
  if (!digestOfContent || digestOfContent->size() != signer->contentDigest.size() ||
      std::memcmp(digestOfContent->data(), signer->contentDigest.data(), signer->contentDigest.size()) != 0)
    return;
  // The signer's certificate is the one whose key verifies the signature.
  X509* signerCert = nullptr;
  // Tries the certificates in turn, each with a fresh context, and stops at the first whose key
  // fits. The kind is SHA-1 or SHA-256 by now, since signerOf refuses others. verifyData digests
  // the attributes itself, so they are passed whole.
  for (int i = 0; i < c.skNum(stack) && !signerCert; ++i) {
    auto* x = static_cast<X509*>(c.skValue(stack, i));
    EVP_MD_CTX* ctx = c.mdNew();
    EVP_PKEY* key = c.publicKey(x);
    const EVP_MD* md = signer->kind == kSha1 ? c.sha1() : c.sha256();
    if (ctx && key && c.verifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
        c.verifyData(ctx, signer->signature.data(), signer->signature.size(), signer->attributes.data(),
                     signer->attributes.size()) == 1)
      signerCert = x;
    if (ctx) c.mdFree(ctx);
  }
  // Only ever set to true, so a later signature that fails does not take back an earlier one's
  // trust.
  if (signerCert && chainTrusted(c, certs, signerCert, rules)) out.trusted = true;
}

}  // namespace

// Resets the object for a new file. False when the file has no certificate table or a digest
// cannot start; add then does nothing and done gives nullopt.
bool AuthenticodeDigest::start(const PeLayout& pe) {
  *this = AuthenticodeDigest();
  const auto table = pe.directory(PeLayout::kCertificates);
  if (table.rva == 0 || table.size == 0 || pe.certificateEntryAt == 0) return false;
  // The table's "address" is a file offset.
  tableFrom_ = table.rva;
  // Widened before the addition, so the sum is made in 64 bits.
  tableTo_ = std::uint64_t(table.rva) + table.size;
  // Half-open ranges left out of the digest: the checksum, the directory entry of the certificate
  // table, and the table itself. Writing a signature into a file changes all three, so a digest
  // over them could not match the one signed.
  skip_ = {{pe.checksumAt, pe.checksumAt + 4}, {pe.certificateEntryAt, pe.certificateEntryAt + 8}, {tableFrom_, tableTo_}};
  // add goes through the ranges once from low to high, so they must be in order.
  std::sort(skip_.begin(), skip_.end());
  active_ = sha1_.start(kSha1) && sha256_.start(kSha256);
  return active_;
}

// Digests a block without the skipped ranges. A block of 100 bytes at 200, with ranges 216-220 and
// 280-288, gives 200-216, 220-280 and 288-300. Blocks must come in file order without gaps or
// repeats: at only places the skipped ranges and does not reorder anything.
void AuthenticodeDigest::add(std::uint64_t at, std::span<const std::uint8_t> block) {
  if (!active_) return;
  std::uint64_t from = at;
  const std::uint64_t end = at + block.size();
  auto take = [&](std::uint64_t a, std::uint64_t b) {
    if (a >= b) return;
    const auto* p = block.data() + (a - at);
    // A failure sticks: later blocks cannot mend a digest that lacks some bytes, so done refuses
    // both kinds.
    if (!sha1_.add(p, std::size_t(b - a)) || !sha256_.add(p, std::size_t(b - a))) failed_ = true;
  };
  for (const auto& [s, e] : skip_) {
    if (e <= from || s >= end) continue;
    // When a range began in an earlier block, s lies before from and nothing is taken; from then
    // moves past the range's end, which may lie beyond this block.
    take(from, std::max(from, s));
    from = std::max(from, e);
  }
  take(from, end);
}

std::optional<std::string> AuthenticodeDigest::done(int kind) {
  if (!active_ || failed_ || (kind != kSha1 && kind != kSha256)) return std::nullopt;
  // The finished digest is kept, so several signatures in one file can ask for the same kind.
  auto& slot = kind == kSha1 ? sha1Done_ : sha256Done_;
  if (!slot) slot = (kind == kSha1 ? sha1_ : sha256_).done();
  return slot;
}

CertVerdict checkAuthenticode(std::span<const std::uint8_t> table, AuthenticodeDigest& digest,
                              std::span<const CertRule> rules) {
  CertVerdict out;
  const CertLibrary* c = certLibrary();
  // Without OpenSSL the verdict is neither blocked nor trusted, and problem tells why.
  if (!c) {
    out.problem = "cannot load the library of certificates";
    return out;
  }
  // WIN_CERTIFICATE entries, each on an 8-byte boundary.
  for (std::size_t at = 0; at + 8 <= table.size();) {
    // Little-endian, and it counts the eight header bytes as well as the signature.
    const std::size_t length = std::size_t(table[at]) | std::size_t(table[at + 1]) << 8 |
                               std::size_t(table[at + 2]) << 16 | std::size_t(table[at + 3]) << 24;
    const std::uint16_t type = std::uint16_t(table[at + 6] | table[at + 7] << 8);
    // A length that cannot be right leaves no way to find the next entry, so the walk ends and
    // keeps what it has found.
    if (length < 8 || length > table.size() - at) break;
    if (type == kSignedData) checkSignature(*c, table.subspan(at + 8, length - 8), digest, rules, out);
    // Rounds up to the next boundary: a length of 1236 moves on by 1240. The length is at least 8
    // here, so the loop advances.
    at += (length + 7) & ~std::size_t(7);
  }
  return out;
}

}  // namespace fenru::scanner
