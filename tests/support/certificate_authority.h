#pragma once

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace kelvo::test {

// A throwaway certificate authority, made with the openssl command. Its files go when it does.
class CertificateAuthority {
 public:
  // The paths of a server's PEM files.
  struct Identity {
    std::string certificate;
    std::string key;
  };

  CertificateAuthority();
  // Withdraws the trust.
  ~CertificateAuthority();

  // The path of the authority's own certificate.
  std::string certificate() const { return folder_ / "ca.pem"; }

  // A server certificate for `hosts`, each an IPv4 address or a host name.
  Identity Issue(const std::vector<std::string>& hosts);

  // Makes this process, and those it starts from now on, trust the authority through SSL_CERT_FILE.
  // The environment has no lock: call it before other threads run, and let the authority outlive
  // them.
  void Trust();

 private:
  // Makes `name`.pem and `name`.key.
  void MakeCertificate(const std::string& name, const std::string& options) const;

  ScratchDir folder_;
  int issued_ = 0;
  bool trusted_ = false;
};

}  // namespace kelvo::test
