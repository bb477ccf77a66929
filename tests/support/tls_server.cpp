#include "support/tls_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tarn_agents::testing {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate failed at ") + what);
}

struct SelfSigned {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;
};

// A P-256 key and a certificate for 127.0.0.1 signed with it, valid from a
// minute ago for an hour.
SelfSigned self_signed_certificate() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  std::unique_ptr<X509, CertFree> cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial number");
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr, "notAfter");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1, "common name");
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> alt_name(
      X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1"));
  check(alt_name != nullptr, "subjectAltName");
  check(X509_add_ext(cert.get(), alt_name.get(), -1) == 1, "X509_add_ext");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
  return {std::move(key), std::move(cert)};
}

// HTTP/1.1 where the client offers it; else no protocol chosen.
int choose_http11(SSL*, const unsigned char** chosen, unsigned char* chosen_length, const unsigned char* offered,
                  unsigned int offered_length, void*) {
  static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* out = nullptr;
  if (SSL_select_next_proto(&out, chosen_length, http11, sizeof http11, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *chosen = out;
  return SSL_TLSEXT_ERR_OK;
}

void use_self_signed_certificate(asio::ssl::context& tls) {
  const SelfSigned made = self_signed_certificate();
  check(SSL_CTX_use_certificate(tls.native_handle(), made.cert.get()) == 1, "SSL_CTX_use_certificate");
  check(SSL_CTX_use_PrivateKey(tls.native_handle(), made.key.get()) == 1, "SSL_CTX_use_PrivateKey");
  SSL_CTX_set_alpn_select_cb(tls.native_handle(), choose_http11, nullptr);
}

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

using Keeping = TlsServer::Keeping;

std::string answer_with(const std::string& body, Keeping keeping) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         (keeping == Keeping::no ? "Connection: close\r\n" : "") + "\r\n" + body;
}

asio::awaitable<void> answer(asio::ssl::stream<tcp::socket> stream, std::string response, Keeping keeping,
                             std::atomic<int>* received, std::atomic<int>* resumed) {
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    if (SSL_session_reused(stream.native_handle())) resumed->fetch_add(1);
    asio::streambuf request;
    do {
      const std::size_t head = co_await asio::async_read_until(stream, request, "\r\n\r\n", asio::use_awaitable);
      request.consume(head);
      received->fetch_add(1);  // before answering: the client may look as soon as it has the answer
      co_await asio::async_write(stream, asio::buffer(response), asio::use_awaitable);
      if (keeping == Keeping::with_stale_answers) {
        asio::steady_timer pause(stream.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::use_awaitable);
        static const std::string stale = "HTTP/1.1 299 Stale\r\nContent-Length: 5\r\n\r\nSTALE";
        co_await asio::async_write(stream, asio::buffer(stale), asio::use_awaitable);
      }
    } while (keeping != Keeping::no);
    co_await stream.async_shutdown(asio::use_awaitable);
  } catch (const std::exception&) {
    // A client that refuses the certificate ends the handshake, one that
    // leaves ends the reading; nothing to do.
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, asio::ssl::context* tls, std::string response,
                                  Keeping keeping, std::atomic<int>* received, std::atomic<int>* accepted,
                                  std::atomic<int>* resumed) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    accepted->fetch_add(1);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    asio::co_spawn(acceptor.get_executor(), answer(std::move(stream), response, keeping, received, resumed),
                   asio::detached);
  }
}

}  // namespace

TlsServer::TlsServer(std::string body, Keeping keeping) : TlsServer(Raw{answer_with(body, keeping)}, keeping) {}

TlsServer::TlsServer(Raw answer, Keeping keeping) : tls_(asio::ssl::context::tls_server) {
  use_self_signed_certificate(tls_);
  tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(io_,
                 accept_loop(std::move(acceptor), &tls_, std::move(answer.bytes), keeping, &received_, &accepted_,
                             &resumed_),
                 asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

SelfSignedFiles::SelfSignedFiles() {
  std::string pattern = std::filesystem::temp_directory_path() / "tls-test-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  directory_ = pattern;
  const SelfSigned made = self_signed_certificate();
  std::unique_ptr<FILE, FileClose> key(std::fopen(key_path().c_str(), "w"));
  check(key && PEM_write_PrivateKey(key.get(), made.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  std::unique_ptr<FILE, FileClose> cert(std::fopen(certificate_path().c_str(), "w"));
  check(cert && PEM_write_X509(cert.get(), made.cert.get()) == 1, "writing the certificate");
}

SelfSignedFiles::~SelfSignedFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

TlsServer::~TlsServer() {
  io_.stop();
  thread_.join();
}

}  // namespace tarn_agents::testing
