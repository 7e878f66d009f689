#include "support/certificate_authority.h"

#include <cstdlib>

#include "support/process.h"

namespace kelvo::test {
namespace {

constexpr const char* kTrustVariable = "SSL_CERT_FILE";

std::string AlternativeName(const std::string& host) {
  const bool is_address = host.find_first_not_of("0123456789.") == std::string::npos;
  return (is_address ? "IP:" : "DNS:") + host;
}

}  // namespace

CertificateAuthority::CertificateAuthority() {
  MakeCertificate("ca", "-addext basicConstraints=critical,CA:TRUE");
}

CertificateAuthority::~CertificateAuthority() {
  if (trusted_) unsetenv(kTrustVariable);
}

CertificateAuthority::Identity CertificateAuthority::Issue(const std::vector<std::string>& hosts) {
  std::string names;
  for (const std::string& host : hosts) names += (names.empty() ? "" : ",") + AlternativeName(host);
  const std::string name = "server" + std::to_string(++issued_);
  MakeCertificate(name, "-CA ca.pem -CAkey ca.key -addext subjectAltName=" + names);
  return {folder_ / (name + ".pem"), folder_ / (name + ".key")};
}

void CertificateAuthority::Trust() {
  trusted_ = true;
  setenv(kTrustVariable, certificate().c_str(), /*replace=*/1);
}

void CertificateAuthority::MakeCertificate(const std::string& name,
                                           const std::string& options) const {
  Shell("cd '" + folder_.path() + "' && openssl req -config /dev/null -x509 -days 2 -noenc" +
        " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -subj /CN=kelvo-test-" + name + " -keyout " +
        name + ".key -out " + name + ".pem " + options);
}

}  // namespace kelvo::test
