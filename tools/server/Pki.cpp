/*
 * Builds a throwaway certificate chain with OpenSSL: makeCa makes a self-signed CA, and makeLeaf
 * makes a server certificate with its own key, signed by that CA's key. Both use shared helpers
 * for a P-256 key, a random serial, the subject name and extensions. Each returns an empty CertKey
 * on any failure, and the smart pointers free whatever was built so far. writePem saves a
 * certificate, and lastSslError turns OpenSSL's next queued error into text.
 */
#include "Pki.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

KeyPtr makeKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

void setSerial(X509* cert) {
    // Random serial numbers: browsers and OpenSSL reject reuse of a serial under one issuer.
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // Clearing the top bit keeps the 128-bit value positive, because an ASN.1 INTEGER is signed.
    bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are given for the key identifier extensions; subject key identifier
    // hashes the subject's public key, so the key must be set before that extension is added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

void setName(X509_NAME* name, const std::string& commonName) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("KORVANE test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
}

} // namespace

CertKey makeCa(const std::string& commonName) {
    CertKey ca;
    ca.key = makeKey();
    ca.cert.reset(X509_new());
    if (!ca.key || !ca.cert)
        return {};
    X509* cert = ca.cert.get();
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert, 2);
    setSerial(cert);
    // Valid from one day ago until 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    setName(X509_get_subject_name(cert), commonName);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, ca.key.get());
    if (!addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(cert, cert, NID_subject_key_identifier, "hash") ||
        X509_sign(cert, ca.key.get(), EVP_sha256()) == 0)
        return {};
    return ca;
}

CertKey makeLeaf(const CertKey& ca, const LeafSpec& spec) {
    CertKey leaf;
    leaf.key = makeKey();
    leaf.cert.reset(X509_new());
    if (!leaf.key || !leaf.cert || !ca.cert)
        return {};
    X509* cert = leaf.cert.get();
    X509_set_version(cert, 2);
    setSerial(cert);
    X509_gmtime_adj(X509_getm_notBefore(cert), spec.notBeforeOffsetSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.notAfterOffsetSeconds);
    setName(X509_get_subject_name(cert), spec.commonName);
    X509_set_issuer_name(cert, X509_get_subject_name(ca.cert.get()));
    X509_set_pubkey(cert, leaf.key.get());
    std::string san;
    for (const std::string& dns : spec.dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : spec.ipAddresses)
        san += (san.empty() ? "IP:" : ",IP:") + ip;
    // keyid:always copies the CA's subject key identifier into the leaf, so it depends on makeCa
    // having added one.
    if (!addExtension(cert, ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert, ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(cert, ca.cert.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(cert, ca.cert.get(), NID_authority_key_identifier, "keyid:always") ||
        (!san.empty() && !addExtension(cert, ca.cert.get(), NID_subject_alt_name, san)) ||
        X509_sign(cert, ca.key.get(), EVP_sha256()) == 0)
        return {};
    return leaf;
}

bool writePem(const X509* cert, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = PEM_write_X509(f, const_cast<X509*>(cert)) == 1;
    // The file is closed even when writing failed; success needs both the write and the close.
    return std::fclose(f) == 0 && ok;
}

std::string lastSslError() {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}
