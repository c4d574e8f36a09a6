// The account client over TLS against a loopback HTTPS service whose
// certificate the test makes on the spot.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "account/client.h"
#include "account/loopback_service.h"

namespace corvane::account {
namespace {

using corvane::testing::Json;
using corvane::testing::LoopbackService;
using corvane::testing::Raw;
using corvane::testing::ServiceRequest;

// One deleter overloaded for both OpenSSL types, so Key and Cert can share it. unique_ptr calls it
// only when it holds a non-null pointer.
struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer>;
using Cert = std::unique_ptr<X509, Freer>;

// Turns OpenSSL's textual extension syntax into an extension of the certificate. The context names
// the certificate as both issuer and subject, since it signs itself. The function returns void
// because ASSERT_NE needs that.
void addExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  // Position -1 appends. X509_add_ext stores its own duplicate, so the extension made here still
  // has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for the given subject alternative names.
struct Identity {
  Key key;
  Cert cert;
  std::filesystem::path pemFile;

  // Fills in every field before signing: the signature covers names, validity, public key and
  // extensions, so a change after X509_sign would make it invalid. Only the certificate goes to
  // the PEM file; the private key stays in memory.
  explicit Identity(const char* altNames, const std::string& fileName) {
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour before now until one hour after, so the certificate is already in force
    // when the first handshake checks it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("account test"), -1, -1, 0);
    // Issuer equals subject, and the key that signs is the one certified, so the PEM file can
    // serve a client as its own trust anchor.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    addExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), NID_subject_alt_name, altNames);
    X509_sign(cert.get(), key.get(), EVP_sha256());

    // Unique per process: CTest runs the tests of this file side by side.
    pemFile = std::filesystem::path(::testing::TempDir()) /
              (std::to_string(std::random_device{}()) + "-" + fileName);
    FILE* f = std::fopen(pemFile.c_str(), "w");
    PEM_write_X509(f, cert.get());
    std::fclose(f);
  }
  // The PEM file lives as long as the Identity. The unique_ptr members rule out copies, so no
  // second object can delete the file early.
  ~Identity() { std::filesystem::remove(pemFile); }

  // Builds a server context that holds its own references to certificate and key, as OpenSSL
  // counts them. A null group list leaves the library's default key exchange groups in place.
  boost::asio::ssl::context serverContext(const char* groups = nullptr) const {
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_server);
    SSL_CTX_use_certificate(ctx.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(ctx.native_handle(), key.get());
    if (groups) SSL_CTX_set1_groups_list(ctx.native_handle(), groups);
    return ctx;
  }
};

corvane::testing::ServiceReply okRefresh(const ServiceRequest&) {
  return Json(200, R"({"access_token":"at","refresh_token":"rt-2"})");
}

class AccountTls : public ::testing::Test {
 protected:
  Identity local_{"DNS:localhost,IP:127.0.0.1", "account-tls-local.pem"};
};

TEST_F(AccountTls, AnswersFromAServiceWhoseCertificateNamesTheHost) {
  auto ctx = local_.serverContext();
  LoopbackService svc(okRefresh, &ctx);
  const std::string port = std::to_string(svc.Port());
  // The address must match the certificate's IP entry and the name its DNS entry, so the two
  // rounds exercise both kinds of alternative name.
  for (const std::string& base : {"https://127.0.0.1:" + port, "https://localhost:" + port}) {
    Client client(base, {.extraCAFile = local_.pemFile});
    auto r = client.Refresh({}, "rt-1");
    ASSERT_TRUE(r) << base << ": " << r.error().Msg;
    EXPECT_EQ(r->refresh_token, "rt-2");
  }
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, R"({"refresh_token":"rt-1"})");
}

TEST_F(AccountTls, RefusesUntrustedOrMisnamedCertificates) {
  Identity elsewhere("DNS:accounts.example", "account-tls-elsewhere.pem");
  auto localCtx = local_.serverContext();
  auto elsewhereCtx = elsewhere.serverContext();
  LoopbackService untrusted(okRefresh, &localCtx);
  LoopbackService misnamed(okRefresh, &elsewhereCtx);

  Client noAnchor(untrusted.BaseURL());  // the system's anchors do not know it
  auto a = noAnchor.Refresh({}, "rt");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), ErrUnreachable());

  // The client trusts this certificate's issuer here, so only the name can fail: the URL says
  // localhost while the certificate names accounts.example.
  Client wrongName("https://localhost:" + std::to_string(misnamed.Port()),
                   {.extraCAFile = elsewhere.pemFile});
  auto b = wrongName.Refresh({}, "rt");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), ErrUnreachable());
  // Neither service saw a request: the connection was given up during the handshake, before the
  // refresh token was sent.
  EXPECT_EQ(misnamed.RequestCount(), 0u);
  EXPECT_EQ(untrusted.RequestCount(), 0u);
}

TEST_F(AccountTls, OffersOnlyX25519AndP256KeyShares) {
  struct Case {
    const char* serverGroups;
    bool works;
  };
  // Each server accepts a single group, so the handshake works only if the client offers that one.
  // With P-384 alone the two sides share no group and Refresh fails.
  for (const Case& c : {Case{"X25519", true}, Case{"P-256", true}, Case{"P-384", false}}) {
    auto ctx = local_.serverContext(c.serverGroups);
    LoopbackService svc(okRefresh, &ctx);
    Client client(svc.BaseURL(), {.extraCAFile = local_.pemFile});
    EXPECT_EQ(client.Refresh({}, "rt").has_value(), c.works) << c.serverGroups;
  }
}

// Without a close_notify, TLS cannot tell a finished answer from a cut one, so HTTP framing
// decides. A body with neither length nor chunking runs to the close and is taken; one that
// announces 50 bytes and delivers 2 is an error.
TEST_F(AccountTls, AnAnswerEndedByClosingWithoutCloseNotify) {
  struct Case {
    std::string name;
    std::string raw;
    bool works;
  };
  const Case cases[] = {
      {"body up to the end",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"refresh_token\":\"r\"}", true},
      {"complete by length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{}", false},
  };
  for (const auto& c : cases) {
    // The context is declared before the service, so it is destroyed after the service that uses
    // it.
    auto ctx = local_.serverContext();
    LoopbackService svc([&](const ServiceRequest&) { return Raw(c.raw); }, &ctx);
    Client client(svc.BaseURL(), {.extraCAFile = local_.pemFile});
    auto r = client.Refresh({}, "rt");
    EXPECT_EQ(r.has_value(), c.works) << c.name << ": " << (r ? "" : r.error().Msg);
    if (!c.works && !r) {
      EXPECT_EQ(r.error(), ErrUnreachable()) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::account
