#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

// Keys and certificates made in memory for one server run.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct CertKey {
    CertPtr cert;
    KeyPtr key;
};

// A self-signed CA certificate with a fresh P-256 key.
CertKey makeCa(const std::string& commonName);

struct LeafSpec {
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    long notBeforeOffsetSeconds = -3600;      // relative to now
    long notAfterOffsetSeconds = 30L * 86400; // relative to now
};

// A server certificate signed by the CA.
CertKey makeLeaf(const CertKey& ca, const LeafSpec& spec);

bool writePem(const X509* cert, const std::string& path);
std::string lastSslError();
